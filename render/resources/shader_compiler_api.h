#pragma once
// The DirectX Shader Compiler and the Direct3D 12 shader cache as the run-time shader compiler
// uses them: the few calls it makes, with the results they report as HRESULTs. Windows binds
// them to DxcCreateInstance, IDxcCompiler, IDxcUtils, IDxcLinker and ID3D12ShaderCacheSession;
// a build without them gets the stand-ins of systemDxcApi() and systemShaderCacheApi(), which
// report that the classes and interfaces do not exist.

#include <cstdint>
#include <memory>

namespace rhi {
class RenderDevice;
}

namespace Kiln {

using HResult = std::int32_t;
inline constexpr HResult hresultOk = 0;
inline constexpr HResult hresultNoInterface = static_cast<HResult>(0x80004002u);      // E_NOINTERFACE
inline constexpr HResult hresultClassNotRegistered = static_cast<HResult>(0x80040154u);  // REGDB_E_CLASSNOTREG
inline constexpr HResult hresultMoreData = static_cast<HResult>(0x887A0003u);         // DXGI_ERROR_MORE_DATA
inline constexpr bool succeeded(HResult result) { return result >= 0; }

/// Bytes the compiler made or was given (IDxcBlob); counted, so a result outlives its maker.
class ShaderBlob {
public:
    virtual ~ShaderBlob() = default;
    virtual const void* data() const = 0;
    virtual std::size_t size() const = 0;
};
using ShaderBlobRef = std::shared_ptr<ShaderBlob>;

/// The outcome of a compile or a link (IDxcOperationResult).
class DxcOperationResult {
public:
    virtual ~DxcOperationResult() = default;
    virtual HResult getStatus(HResult& status) = 0;
    virtual HResult getResult(ShaderBlobRef& blob) = 0;
    virtual HResult getErrorBuffer(ShaderBlobRef& errors) = 0;
};

class DxcCompilerApi {
public:
    virtual ~DxcCompilerApi() = default;
    virtual HResult compile(const ShaderBlob& source, const wchar_t* sourceName, const wchar_t* entryPoint,
                            const wchar_t* targetProfile, const wchar_t* const* arguments, std::uint32_t argumentCount,
                            std::unique_ptr<DxcOperationResult>& result) = 0;
};

class DxcUtilsApi {
public:
    virtual ~DxcUtilsApi() = default;
    /// A blob over the caller's bytes, which must outlive it.
    virtual HResult createBlobFromPinned(const void* data, std::uint32_t size, std::uint32_t codePage,
                                         ShaderBlobRef& blob) = 0;
};

class DxcLinkerApi {
public:
    virtual ~DxcLinkerApi() = default;
    virtual HResult registerLibrary(const wchar_t* name, const ShaderBlobRef& library) = 0;
    virtual HResult link(const wchar_t* entryPoint, const wchar_t* targetProfile, const wchar_t* const* libraryNames,
                         std::uint32_t libraryCount, const wchar_t* const* arguments, std::uint32_t argumentCount,
                         std::unique_ptr<DxcOperationResult>& result) = 0;
};

/// DxcCreateInstance for the three classes the compiler uses.
class DxcApi {
public:
    virtual ~DxcApi() = default;
    virtual HResult createCompiler(std::unique_ptr<DxcCompilerApi>& compiler) = 0;
    virtual HResult createUtils(std::unique_ptr<DxcUtilsApi>& utils) = 0;
    virtual HResult createLinker(std::unique_ptr<DxcLinkerApi>& linker) = 0;
};

/// D3D12_SHADER_CACHE_SESSION_DESC.
struct ShaderCacheSessionDesc {
    std::uint8_t identifier[16]{};  // GUID in its memory layout
    std::uint32_t mode = 0;
    std::uint32_t flags = 0;
    std::uint32_t maximumInMemoryCacheSizeBytes = 0;
    std::uint32_t maximumInMemoryCacheEntries = 0;
    std::uint32_t maximumValueFileSizeBytes = 0;
    std::uint64_t version = 0;
};

class ShaderCacheSessionApi {
public:
    virtual ~ShaderCacheSessionApi() = default;
    /// With `value` null reports the size in `valueSize`; otherwise reads up to `*valueSize` bytes.
    virtual HResult findValue(const void* key, std::uint32_t keySize, void* value, std::uint32_t* valueSize) = 0;
    virtual HResult storeValue(const void* key, std::uint32_t keySize, const void* value, std::uint32_t valueSize) = 0;
};

/// ID3D12Device9 of a render device and its CreateShaderCacheSession.
class ShaderCacheApi {
public:
    virtual ~ShaderCacheApi() = default;
    /// `hresultNoInterface` when the device has no ID3D12Device9.
    virtual HResult createSession(rhi::RenderDevice* device, const ShaderCacheSessionDesc& desc,
                                  std::unique_ptr<ShaderCacheSessionApi>& session) = 0;
};

DxcApi& systemDxcApi();
ShaderCacheApi& systemShaderCacheApi();

}  // namespace Kiln
