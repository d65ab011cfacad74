/*
 * Turns version numbers into report text; major and minor levels are neighbouring four-bit fields,
 * so 0xC200 splits into 12 and 2, its low byte ignored.
 */
#include "render/rhi/d3d12/device_interfaces.h"

namespace rhi::d3d12 {

std::string deviceInterfaceName(std::uint32_t version) {
    return version == 0 ? std::string("ID3D12Device") : "ID3D12Device" + std::to_string(version);
}

std::string featureLevelName(std::uint32_t featureLevel) {
    return std::to_string((featureLevel >> 12) & 0xF) + "_" + std::to_string((featureLevel >> 8) & 0xF);
}

std::string shaderModelName(std::uint32_t shaderModel) {
    return std::to_string((shaderModel >> 4) & 0xF) + "." + std::to_string(shaderModel & 0xF);
}

}  // namespace rhi::d3d12
