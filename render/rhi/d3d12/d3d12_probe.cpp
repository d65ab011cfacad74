// Creates the Direct3D 12 interface and a device and says what it found: the Windows build's
// smoke test, run under Wine in CI.

#include <cstdio>
#include <string>

#include "render/rhi/d3d12/d3d12_backend.h"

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
    std::fflush(stdout);
    std::unique_ptr<rhi::RenderDevice> device = renderInterface->createDevice(preferred);
    if (!device) {
        std::printf("device: none\n");
        return 0;
    }
    const rhi::RenderDeviceDescription& description = device->getDescription();
    std::printf("device: %s vendor 0x%X memory %llu\n", description.name.c_str(), description.vendor,
                static_cast<unsigned long long>(description.dedicatedVideoMemory));
    return 0;
}
