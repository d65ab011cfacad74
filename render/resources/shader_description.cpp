/*
 * Gives a raster shader's fixed state as numbered constants, as a hash and as HLSL text. Numbers
 * and text both run omL, omH, ccL, ccH, flags, unlike the struct, which starts with ccL.
 */
#include "render/resources/shader_description.h"

#include <xxhash.h>

namespace Kiln {

std::uint32_t rasterSpecConstantValue(const ShaderDescription& description, std::uint32_t specId) {
    switch (specId) {
    case rasterSpecConstantOmL: return description.omL;
    case rasterSpecConstantOmH: return description.omH;
    case rasterSpecConstantCcL: return description.ccL;
    case rasterSpecConstantCcH: return description.ccH;
    case rasterSpecConstantFlags: return description.flags;
    default: return 0;
    }
}

std::uint64_t hashShaderDescription(const ShaderDescription& description) {
    // Hashing the memory directly is sound because five 32-bit words leave no padding.
    return XXH3_64bits(&description, sizeof(description));
}

std::string writeRasterSpecializationSource(const ShaderDescription& description) {
    std::string text = "RenderParams rp;";
    text += "rp.omL = " + std::to_string(description.omL) + "U;";
    text += "rp.omH = " + std::to_string(description.omH) + "U;";
    text += "rp.ccL = " + std::to_string(description.ccL) + "U;";
    text += "rp.ccH = " + std::to_string(description.ccH) + "U;";
    // Unlike the other four words, flags is written without the U suffix.
    text += "rp.flags = " + std::to_string(description.flags) + ";";
    return text;
}

}  // namespace Kiln
