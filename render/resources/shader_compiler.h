#pragma once
// Turns HLSL the renderer generates at run time into shader bytecode, links DXIL libraries, and
// keeps linked shaders in a disk cache so that a later run skips both steps. One compiler serves
// every specialisation worker of the raster shader cache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "render/resources/shader_compiler_api.h"
#include "render/rhi/render_types.h"

namespace Kiln {

/// A disk-cache key: 32 bytes chosen by the caller.
using ShaderCompilerCacheKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t shaderCacheMinContainerSize = 32;
inline constexpr std::size_t shaderCacheMaxContainerSize = 1048576;
/// A DXIL container: "DXBC", its total size in the word at offset 24, 32 bytes to 1 MiB.
bool isCacheableDxilContainer(const std::uint8_t* bytes, std::size_t length);
/// The disk cache's value of a container: its bytes, then their XXH3-64, little-endian.
std::vector<std::uint8_t> shaderCacheValue(const std::uint8_t* container, std::size_t length);
/// The container of a cache value, empty when the value is damaged or foreign.
std::vector<std::uint8_t> shaderCacheContainer(std::vector<std::uint8_t> value);

/// The disk cache's description (its identifier, limits and version).
ShaderCacheSessionDesc shaderCompilerCacheDesc();

/// The arguments of a compile; empty for a format that is not compiled.
std::vector<const wchar_t*> shaderCompileArguments(rhi::RenderShaderFormat format, std::wstring_view targetProfile);

class ShaderCompiler {
public:
    /// With the system's compiler and shader cache.
    ShaderCompiler();
    ShaderCompiler(DxcApi& dxc, ShaderCacheApi& cacheApi);
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    /// Compiles `source` into `result`. Formats other than DXIL and SPIR-V compile nothing. Throws
    /// std::runtime_error on a compile error, or when the compiler could not be created.
    void compileHlsl(std::string_view source, const wchar_t* entryPoint, const wchar_t* targetProfile,
                     rhi::RenderShaderFormat format, ShaderBlobRef& result);
    /// Links `count` DXIL libraries, registered under `libraryNames`, into `result`. Throws
    /// std::runtime_error on a link error.
    void linkDxilLibraries(const wchar_t* entryPoint, const wchar_t* targetProfile, const ShaderBlobRef* libraries,
                           const wchar_t* const* libraryNames, std::uint32_t count, ShaderBlobRef& result);

    /// The container stored under `key`, empty when there is no usable entry. The first call opens
    /// the disk cache from `device`.
    std::vector<std::uint8_t> loadCached(rhi::RenderDevice* device, const ShaderCompilerCacheKey& key);
    /// Stores a container under `key` when the disk cache exists and the container is cacheable.
    void storeCached(const ShaderCompilerCacheKey& key, const std::uint8_t* container, std::size_t length);

    /// Null when it could not be created.
    DxcUtilsApi* utilities() const { return m_utilities.get(); }

private:
    DxcApi& m_dxc;
    ShaderCacheApi& m_cacheApi;
    std::once_flag m_cacheOnce;
    std::unique_ptr<ShaderCacheSessionApi> m_diskCache;
    std::unique_ptr<DxcCompilerApi> m_compiler;
    std::unique_ptr<DxcUtilsApi> m_utilities;
};

}  // namespace Kiln
