/*
 * Turns a configured graphics API into a live interface and device, and decides which driver
 * workarounds apply to the result. An Automatic setting must be resolved to a concrete API before
 * createRenderDevice runs; deviceWorkarounds then judges the device from plain values, and
 * fallBackToVulkan carries out the switch it may ask for. The creating functions report failure
 * through the same codes and leave the caller's interface, device and API value describing how far
 * they got. The only shared state is the set of replacement factories, guarded by a mutex.
 */
#include "render/app/device_selection.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "platform/wine.h"

namespace Kiln {

GraphicsAPI resolveGraphicsApi(GraphicsAPI api, bool underWine) {
    if (api != GraphicsAPI::Automatic) return api;
    return underWine ? GraphicsAPI::Vulkan : GraphicsAPI::D3D12;
}

GraphicsAPI resolveGraphicsApi(GraphicsAPI api) {
    if (api != GraphicsAPI::Automatic) return api;
    // Evaluated once, on the first Automatic request, with the language making that first run
    // thread-safe. Without native Direct3D 12 the Wine probe is skipped, and the platform counts
    // as Wine so that Vulkan is chosen.
    static const bool underWine = !zvk::platform::native_direct3d12 || zvk::platform::running_under_wine();
    return resolveGraphicsApi(api, underWine);
}

namespace {

// Made on first use: a test program may replace the factories from its own static initialisers.
struct ReplacedFactories {
    std::mutex mutex;
    RenderInterfaceFactories factories;
};
ReplacedFactories& replaced() {
    static ReplacedFactories instance;
    return instance;
}

}  // namespace

void replaceRenderInterfaceFactories(RenderInterfaceFactories factories) {
    ReplacedFactories& r = replaced();
    std::lock_guard lock(r.mutex);
    r.factories = std::move(factories);
}

RenderInterfaceFactories replacedRenderInterfaceFactories() {
    ReplacedFactories& r = replaced();
    std::lock_guard lock(r.mutex);
    // Returns a copy made under the lock, so the caller can run the factories while another thread
    // replaces them.
    return r.factories;
}

namespace {

std::unique_ptr<rhi::RenderInterface> make(const std::function<std::unique_ptr<rhi::RenderInterface>()>& factory) {
    // Calling an empty std::function would throw, so a back end that is absent looks the same as
    // one that failed to start.
    return factory ? factory() : nullptr;
}

}  // namespace

std::int32_t createRenderDevice(GraphicsAPI configured, std::int32_t& createdGraphicsAPI,
                                const RenderInterfaceFactories& factories,
                                std::unique_ptr<rhi::RenderInterface>& renderInterface,
                                std::unique_ptr<rhi::RenderDevice>& device) {
    const int attempts = configured == GraphicsAPI::Automatic ? 2 : 1;
    // The device must be null on entry, because a non-null one ends the loop before any interface
    // is made.
    for (int attempt = 0; attempt < attempts && device == nullptr; attempt++) {
        if (attempt == 1) {
            if (createdGraphicsAPI == createdD3D12) {
                std::fputs("Unable to initialize a D3D12 device. Falling back to Vulkan.\n", stderr);
                createdGraphicsAPI = createdVulkan;
            } else if (createdGraphicsAPI == createdVulkan) {
                std::fputs("Unable to initialize a Vulkan device. Falling back to D3D12.\n", stderr);
                createdGraphicsAPI = createdD3D12;
            }
            // An interface that started but gave no device is released before the other back end
            // starts, so the two never overlap here.
            renderInterface.reset();
        }
        switch (createdGraphicsAPI) {
        case createdD3D12: renderInterface = make(factories.d3d12); break;
        case createdVulkan: renderInterface = make(factories.vulkan); break;
        case static_cast<std::int32_t>(GraphicsAPI::Metal):
            std::fputs("Metal is not supported on this platform. Please select a different Graphics API.\n", stderr);
            return 2;
        // An Automatic value that was not resolved beforehand would also end here.
        default: std::fputs("Unknown Graphics API specified in configuration.\n", stderr); return 2;
        }
        if (renderInterface != nullptr) device = renderInterface->createDevice(std::string());
    }
    // After two attempts the code describes the second one only: if Direct3D 12 fails to start and
    // Vulkan starts without a device, the result is 4, not 3.
    if (renderInterface == nullptr) {
        std::fputs("Unable to initialize graphics API.\n", stderr);
        return 3;
    }
    if (device == nullptr) {
        std::fputs("Unable to find compatible graphics device.\n", stderr);
        return 4;
    }
    return 0;
}

DeviceWorkarounds deviceWorkarounds(const DeviceWorkaroundInput& in) {
    DeviceWorkarounds out;
    // Only Disabled switches it off here. The later rules act on Automatic alone, so an explicit
    // Enabled is kept.
    out.hardwareResolve = in.configuredHardwareResolve != HardwareResolve::Disabled;
    // Mesa's software rasteriser resolves through a blit that keeps at most 32 of the bound
    // fragment textures and overruns that table with the raster layout's texture arrays: it
    // crashes resolving a multisampled target a raster pipeline drew.
    if (in.createdGraphicsAPI == createdVulkan && in.configuredHardwareResolve == HardwareResolve::Automatic &&
        in.deviceName.find("llvmpipe") != std::string_view::npos) {
        out.hardwareResolve = false;
    }
    if (in.createdGraphicsAPI != createdD3D12) return out;
    const bool automaticAPI = in.configuredAPI == GraphicsAPI::Automatic;
    switch (in.vendor) {
    case rhi::RenderDeviceVendor::NVIDIA:
        // Packed versions compare as plain integers, part by part from the left: 32.0.15.6590
        // meets the limit and 32.0.15.6589 does not. The all-ones value would compare above every
        // real version, so it is excluded by name.
        if (in.configuredHardwareResolve == HardwareResolve::Automatic &&
            in.driverVersion >= driverVersion(32, 0, 15, 6590) && in.driverVersion != ~std::uint64_t{0}) {
            out.hardwareResolve = false;
        }
        if (automaticAPI && in.driverVersion <= driverVersion(30, 0, 14, 7514)) out.fallBackToVulkan = true;
        break;
    case rhi::RenderDeviceVendor::AMD:
        // The old-driver rule overrides even an explicit choice of Direct3D 12, unlike the rule
        // for the RX 7 names below, which needs both API and colour format left on Automatic.
        if (in.driverVersion <= driverVersion(24, 20, 11016, 4)) {
            out.fallBackToVulkan = true;
        } else if (automaticAPI &&
                   (in.deviceName.find("AMD Radeon RX 7") != std::string_view::npos ||
                    in.deviceName.find("AMD Radeon(TM) RX 7") != std::string_view::npos) &&
                   in.configuredColorFormat == InternalColorFormat::Automatic && in.recommendsHighPrecision) {
            out.fallBackToVulkan = true;
        }
        break;
    case rhi::RenderDeviceVendor::INTEL:
        if (in.driverVersion <= driverVersion(31, 0, 101, 2115)) out.fallBackToVulkan = true;
        break;
    default: break;
    }
    return out;
}

std::int32_t fallBackToVulkan(const RenderInterfaceFactories& factories, std::int32_t& createdGraphicsAPI,
                              std::unique_ptr<rhi::RenderInterface>& renderInterface,
                              std::unique_ptr<rhi::RenderDevice>& device) {
    std::fputs("Falling back to Vulkan due to device workaround.\n", stdout);
    // The device goes before the interface that created it.
    device.reset();
    renderInterface.reset();
    renderInterface = make(factories.vulkan);
    if (renderInterface == nullptr) {
        std::fputs("Unable to initialize graphics API.\n", stderr);
        return 3;
    }
    // Set only once a Vulkan interface exists: on result 3 the caller still sees the old API, on
    // result 4 it sees Vulkan.
    createdGraphicsAPI = createdVulkan;
    device = renderInterface->createDevice(std::string());
    if (device == nullptr) {
        std::fputs("Unable to find compatible graphics device.\n", stderr);
        return 4;
    }
    return 0;
}

Antialiasing supportedAntialiasing(Antialiasing configured, std::uint32_t colorSampleCounts,
                                   std::uint32_t depthSampleCounts) {
    const std::uint32_t samples = antialiasingSampleCount(configured);
    // The sample count doubles as its own mask bit. For 8 samples, masks 0x0F and 0x05 share no
    // bit 8, so the result is None; for 4 samples both hold bit 4 and the setting stays.
    return (colorSampleCounts & depthSampleCounts & samples) != 0 ? configured : Antialiasing::None;
}

bool highPrecisionColor(InternalColorFormat format, bool recommended) {
    switch (format) {
    case InternalColorFormat::High: return true;
    case InternalColorFormat::Automatic: return recommended;
    default: return false;
    }
}

}  // namespace Kiln
