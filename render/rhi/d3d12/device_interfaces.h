#pragma once
// Which of the device's interfaces the runtime offers, and the names a report gives the device's
// levels. The back end creates the first device interface, which every runtime has, and asks for
// the later ones; an operation that needs one the runtime lacks refuses instead of calling it.

#include <cstdint>
#include <string>

namespace rhi::d3d12 {

/// ID3D12Device8: the newest device interface the back end knows.
inline constexpr std::uint32_t newestDeviceInterface = 8;
// The interfaces that carry ray tracing: state objects and structure sizes, then additions.
inline constexpr std::uint32_t stateObjectDeviceInterface = 5;
inline constexpr std::uint32_t stateObjectAdditionsDeviceInterface = 7;

/// The newest version n of ID3D12Device1 to ID3D12Device8 for which `offers(n)` holds, asked
/// from the newest down; 0 (the first interface) when none does.
template <typename Offers>
std::uint32_t newestOfferedDeviceInterface(Offers offers) {
    for (std::uint32_t version = newestDeviceInterface; version >= 1; version--) {
        if (offers(version)) {
            return version;
        }
    }
    return 0;
}

/// "ID3D12Device" for 0, else "ID3D12Device<n>".
std::string deviceInterfaceName(std::uint32_t version);
/// A D3D_FEATURE_LEVEL as "<major>_<minor>": 0xB000 is "11_0", 0xC100 "12_1".
std::string featureLevelName(std::uint32_t featureLevel);
/// A D3D_SHADER_MODEL as "<major>.<minor>": 0x51 is "5.1", 0x60 "6.0".
std::string shaderModelName(std::uint32_t shaderModel);

}  // namespace rhi::d3d12
