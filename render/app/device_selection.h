#pragma once
// How the application picks its graphics API and device: the Automatic rule, the one-step
// fallback between the two back ends, the vendor and driver workarounds and the antialiasing the
// device can give. Messages go where the set-up reports them; the results are its codes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "render/core/state.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// The API values `createdGraphicsAPI` holds.
inline constexpr std::int32_t createdD3D12 = 0;
inline constexpr std::int32_t createdVulkan = 1;

/// Any value but Automatic unchanged; Automatic is Vulkan under Wine, else Direct3D 12.
GraphicsAPI resolveGraphicsApi(GraphicsAPI api, bool underWine);
/// The same with the process's own answer, asked once.
GraphicsAPI resolveGraphicsApi(GraphicsAPI api);

/// The back ends' entry points; a factory that is empty, or returns nothing, means its back end
/// cannot start.
struct RenderInterfaceFactories {
    std::function<std::unique_ptr<rhi::RenderInterface>()> d3d12;
    std::function<std::unique_ptr<rhi::RenderInterface>()> vulkan;
};
/// This build's back ends: Vulkan; Direct3D 12 only in a Windows build. While a test program has
/// replaced them, the replacements.
RenderInterfaceFactories buildRenderInterfaceFactories();
/// Replaces the back ends of every application made afterwards, until called with empty
/// factories: where a test puts in a device that runs out of memory or is lost, which the renderer
/// then makes and uses as a real run would. Any thread.
void replaceRenderInterfaceFactories(RenderInterfaceFactories factories);
/// The replacements, or empty factories when there are none.
RenderInterfaceFactories replacedRenderInterfaceFactories();

/// Creates the interface and a device for the configured API, with one attempt of the other API
/// when the configuration says Automatic; `createdGraphicsAPI` holds the resolved API on entry and
/// the API in use on return. 0 with both made; 2 for Metal or an unknown value, 3 without an
/// interface, 4 without a device, each after printing its message on standard error.
std::int32_t createRenderDevice(GraphicsAPI configured, std::int32_t& createdGraphicsAPI,
                                const RenderInterfaceFactories& factories,
                                std::unique_ptr<rhi::RenderInterface>& renderInterface,
                                std::unique_ptr<rhi::RenderDevice>& device);

/// A Windows driver version's four 16-bit parts, from the high end.
constexpr std::uint64_t driverVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    return std::uint64_t{a} << 48 | std::uint64_t{b} << 32 | std::uint64_t{c} << 16 | d;
}

struct DeviceWorkaroundInput {
    std::uint32_t vendor = 0;
    std::uint64_t driverVersion = 0;
    std::string_view deviceName;
    std::int32_t createdGraphicsAPI = createdD3D12;
    GraphicsAPI configuredAPI = GraphicsAPI::Automatic;
    InternalColorFormat configuredColorFormat = InternalColorFormat::Automatic;
    HardwareResolve configuredHardwareResolve = HardwareResolve::Automatic;
    bool recommendsHighPrecision = false;
};
struct DeviceWorkarounds {
    bool hardwareResolve = true;
    bool fallBackToVulkan = false;
    friend bool operator==(const DeviceWorkarounds&, const DeviceWorkarounds&) = default;
};
/// The known driver faults of Direct3D 12 devices; under Vulkan the configured hardware resolve,
/// which Mesa's software rasteriser cannot do with the raster pipelines' bindings.
DeviceWorkarounds deviceWorkarounds(const DeviceWorkaroundInput& input);

/// Replaces the interface and device by Vulkan's after a workaround asked for it: prints "Falling
/// back to Vulkan due to device workaround.\n" on standard output; 0, or 3 or 4 with their
/// messages.
std::int32_t fallBackToVulkan(const RenderInterfaceFactories& factories, std::int32_t& createdGraphicsAPI,
                              std::unique_ptr<rhi::RenderInterface>& renderInterface,
                              std::unique_ptr<rhi::RenderDevice>& device);

/// The configured antialiasing when both the colour and the depth format support its sample count
/// (RenderSampleCount bit masks), else None.
Antialiasing supportedAntialiasing(Antialiasing configured, std::uint32_t colorSampleCounts,
                                   std::uint32_t depthSampleCounts);

/// The colour precision: Standard false, High true, Automatic the device's recommendation, any
/// other value false.
bool highPrecisionColor(InternalColorFormat format, bool recommended);

}  // namespace Kiln
