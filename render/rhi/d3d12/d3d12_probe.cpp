// Creates the Direct3D 12 interface and a device and says what it found: the Windows build's
// smoke test, run under Wine in CI.

#include <cstdio>
#include <string>

#include "render/rhi/d3d12/d3d12_backend.h"
#include "render/rhi/d3d12/d3d12_device_win.h"
#include "render/rhi/d3d12/device_interfaces.h"

// Goes from interface to adapter names to device, printing labelled lines as it goes and stopping
// at the first stage that yields nothing. An optional first argument is handed to createDevice as
// the preferred device name; without one an empty string is passed. A missing interface exits with
// 1, but a missing device prints "device: none" and still exits with 0, so a caller has to read
// the output to tell that run from a full one.
int main(int argc, char** argv) {
    const std::string preferred = argc > 1 ? argv[1] : "";
    std::unique_ptr<rhi::RenderInterface> renderInterface = rhi::CreateD3D12Interface();
    if (!renderInterface) {
        std::printf("interface: none\n");
        return 1;
    }
    for (const std::string& name : renderInterface->getDeviceNames()) {
        std::printf("adapter: %s\n", name.c_str());
    }
    // Adapter lines may still sit in the buffer when stdout is a pipe; flushing keeps them if
    // device creation crashes the process.
    std::fflush(stdout);
    std::unique_ptr<rhi::RenderDevice> device = renderInterface->createDevice(preferred);
    if (!device) {
        std::printf("device: none\n");
        return 0;
    }
    // Unchecked cast, valid only because the device came from the Direct3D 12 interface above.
    const auto& native = static_cast<const rhi::D3D12Device&>(*device);
    const rhi::RenderDeviceDescription& description = device->getDescription();
    const rhi::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    std::printf("device: %s vendor 0x%X memory %llu\n", description.name.c_str(), description.vendor,
                static_cast<unsigned long long>(description.dedicatedVideoMemory));
    std::printf("device interface: %s\n", rhi::d3d12::deviceInterfaceName(native.deviceInterface).c_str());
    std::printf("feature level: %s\n", rhi::d3d12::featureLevelName(native.featureLevel).c_str());
    std::printf("shader model: %s\n", rhi::d3d12::shaderModelName(native.shaderModel).c_str());
    std::printf("timestamp frequency: %llu\n", static_cast<unsigned long long>(native.timestampFrequency));
    std::printf("capabilities: raytracing %d sampleLocations %d uma %d gpuUploadHeap %d\n", capabilities.raytracing,
                capabilities.sampleLocations, capabilities.uma, capabilities.gpuUploadHeap);
    std::printf("sample counts of R8G8B8A8_UNORM: 0x%X\n",
                device->getSampleCountsSupported(rhi::RenderFormat::R8G8B8A8_UNORM));
    return 0;
}
