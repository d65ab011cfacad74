#pragma once
// The generated HLSL of a specialised raster shader on the Direct3D 12 path, and its build: the
// vertex shader is one of eight precompiled variants, the pixel shader is the generated entry
// point compiled and linked with the precompiled raster pixel library, the result kept in the
// compiler's disk cache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "render/resources/shader_description.h"

namespace rhi {
class RenderDevice;
class RenderShader;
}  // namespace rhi

namespace Kiln {

class ShaderCompiler;

struct RasterShaderSources {
    std::string vertexShader;
    std::string pixelShader;
};

/// The fixed text every generated raster source starts with (976 bytes, CR LF line ends).
std::string_view rasterShaderPreamble();

/// The vertex and pixel sources of a description; they do not depend on the multisampling.
RasterShaderSources writeRasterShaderSources(const ShaderDescription& description);

/// Which of the eight precompiled raster vertex shaders a description draws with.
std::uint32_t rasterVertexVariantIndex(const ShaderDescription& description);

/// XXH3-128 with seed 0.
struct Hash128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const Hash128&) const = default;
};
Hash128 xxh3Hash128(const void* data, std::size_t size);

using ShaderCacheKey = std::array<std::uint8_t, 32>;
/// The disk-cache key of a linked pixel shader: the hash of its source, then the hash of the
/// library it was linked with, each low half first, little-endian.
ShaderCacheKey rasterShaderCacheKey(std::string_view pixelSource, const Hash128& libraryHash);

/// The precompiled DXIL raster shaders: eight vertex variants ("VSMain") and the pixel library
/// ("lib_6_3") for single-sample and for multisampled background depth.
struct DxilRasterBinaries {
    std::array<std::span<const std::uint8_t>, 8> vertexShaders;
    std::array<std::span<const std::uint8_t>, 2> pixelLibraries;

    bool complete() const;
    /// The libraries' hashes, computed by the first caller.
    const std::array<Hash128, 2>& pixelLibraryHashes() const;

private:
    mutable std::once_flag m_hashOnce;
    mutable std::array<Hash128, 2> m_pixelLibraryHashes{};
};

/// The DXIL raster shaders this build embeds; empty where no DXIL compiler was available to the
/// build (every POSIX build).
const DxilRasterBinaries& embeddedDxilRasterBinaries();

struct RasterShaders {
    std::unique_ptr<rhi::RenderShader> vertexShader;
    std::unique_ptr<rhi::RenderShader> pixelShader;
};

inline constexpr const char* rasterLibraryLoadError = "Unable to load the Kiln pixel shader library";
inline constexpr const char* rasterCompileError = "Unable to compile the Kiln pixel shader";
inline constexpr const char* rasterLinkError = "Unable to link the Kiln pixel shader";

/// Builds the two DXIL shaders of a specialised raster pipeline; throws std::runtime_error with one
/// of the texts above (or the compiler's own) when the pixel shader cannot be made. `pixelSource`
/// is the pixel text of writeRasterShaderSources.
RasterShaders buildDxilRasterShaders(rhi::RenderDevice* device, const ShaderDescription& description,
                                     bool multisampled, ShaderCompiler& compiler, const std::string& pixelSource,
                                     const DxilRasterBinaries& binaries = embeddedDxilRasterBinaries());

}  // namespace Kiln
