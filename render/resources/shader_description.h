#pragma once
// The RDP state a specialised raster shader has fixed at build time, and what both shader paths
// make of it: its hash, the HLSL text that carries it into a generated source, and the numbers
// of the specialisation constants that carry it into a SPIR-V module.

#include <cstdint>
#include <string>

namespace Kiln {

/// The five words a raster shader reads; hashed as its raw 20 bytes.
struct ShaderDescription {
    std::uint32_t ccL = 0;
    std::uint32_t ccH = 0;
    std::uint32_t omL = 0;
    std::uint32_t omH = 0;
    std::uint32_t flags = 0;

    bool operator==(const ShaderDescription&) const = default;
};
static_assert(sizeof(ShaderDescription) == 20);

/// SpecIds of the raster shaders' specialisation constants, in the order of the HLSL text.
enum RasterSpecConstant : std::uint32_t {
    rasterSpecConstantOmL = 0,
    rasterSpecConstantOmH = 1,
    rasterSpecConstantCcL = 2,
    rasterSpecConstantCcH = 3,
    rasterSpecConstantFlags = 4,
    rasterSpecConstantCount = 5,
};

/// The value of each raster specialisation constant, indexed by its SpecId.
std::uint32_t rasterSpecConstantValue(const ShaderDescription& description, std::uint32_t specId);

/// XXH3-64 with seed 0 of the 20 bytes.
std::uint64_t hashShaderDescription(const ShaderDescription& description);

/// HLSL statements declaring and filling a local `RenderParams rp` with the description.
std::string writeRasterSpecializationSource(const ShaderDescription& description);

}  // namespace Kiln
