/*
 * Drives the DXC compiler and linker and wraps finished DXIL containers for a disk cache that can
 * detect damage. A caller tries `loadCached` first; on an empty answer it compiles, links and
 * hands the container to `storeCached`. `loadCached` is also what opens the cache, so nothing is
 * stored before its first call. Compile and link errors are thrown with the compiler's text, while
 * failures to set up a DXC object are reported on stderr.
 */
#include "render/resources/shader_compiler.h"

#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Kiln {

namespace {

// Reads little-endian byte by byte, so neither alignment nor the host's byte order matters: 00 10
// 00 00 gives 4096.
std::uint32_t loadU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The step through 32 bits keeps a negative code from being sign-extended to 16 digits where
// `long` has 64 bits.
void reportFailure(const char* what, HResult result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", what,
                 static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
}

/// Stores the output of a successful operation in `result`; throws the compiler's text otherwise.
void checkOperationResult(DxcOperationResult* operation, ShaderBlobRef& result) {
    // Two results must both be good: that of asking for the status, and the status itself, which
    // tells whether the compile or link worked.
    HResult status = hresultOk;
    if (operation != nullptr && succeeded(operation->getStatus(status)) && succeeded(status)) {
        ShaderBlobRef output;
        if (succeeded(operation->getResult(output))) {
            result = std::move(output);
        }
        return;
    }
    ShaderBlobRef errors;
    // A null operation means the call itself failed, so there is no text to fetch and a general
    // message is thrown.
    if (operation == nullptr || !succeeded(operation->getErrorBuffer(errors)) || errors == nullptr) {
        throw std::runtime_error("Failed to get shader compiler error");
    }
    // The buffer need not be terminated.
    const auto* text = static_cast<const char*>(errors->data());
    std::size_t length = 0;
    while (length < errors->size() && text[length] != '\0') {
        length++;
    }
    throw std::runtime_error("Shader compilation error: " + std::string(text, length));
}

constexpr const char* compilerUnavailable = "The shader compiler could not be created";

}  // namespace

// The length test must come first: the minimum of 32 bytes is what keeps the reads at 0 to 3 and
// 24 to 27 in bounds. A truncated or padded container fails because its header size no longer
// equals `length`.
bool isCacheableDxilContainer(const std::uint8_t* bytes, std::size_t length) {
    return length >= shaderCacheMinContainerSize && length <= shaderCacheMaxContainerSize &&
           std::memcmp(bytes, "DXBC", 4) == 0 && loadU32(bytes + 24) == length;
}

// The lowest byte goes first: a hash of 0x1122334455667788 is appended as 88 77 66 55 44 33 22 11.
std::vector<std::uint8_t> shaderCacheValue(const std::uint8_t* container, std::size_t length) {
    std::vector<std::uint8_t> value(container, container + length);
    const std::uint64_t hash = XXH3_64bits(container, length);
    for (int i = 0; i < 8; i++) {
        value.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
    }
    return value;
}

std::vector<std::uint8_t> shaderCacheContainer(std::vector<std::uint8_t> value) {
    // At least 32 + 8 = 40 bytes are needed, which also keeps the subtraction below from wrapping
    // around.
    if (value.size() < shaderCacheMinContainerSize + 8) {
        return {};
    }
    const std::size_t length = value.size() - 8;
    std::uint64_t stored = 0;
    for (int i = 0; i < 8; i++) {
        stored |= static_cast<std::uint64_t>(value[length + i]) << (8 * i);
    }
    // The header check catches foreign data and wrong sizes, the hash catches changed bytes inside
    // a well-formed container.
    if (!isCacheableDxilContainer(value.data(), length) || XXH3_64bits(value.data(), length) != stored) {
        return {};
    }
    value.resize(length);
    return value;
}

// The largest cacheable value, 1 MiB plus 8 hash bytes, is well below both the 4 MiB memory limit
// and the 64 MiB file limit.
ShaderCacheSessionDesc shaderCompilerCacheDesc() {
    // {4008730B-AF73-40E3-A383-9B3A1782DEBE}
    ShaderCacheSessionDesc desc{
        .identifier = {0x0B, 0x73, 0x08, 0x40, 0x73, 0xAF, 0xE3, 0x40, 0xA3, 0x83, 0x9B, 0x3A, 0x17, 0x82, 0xDE, 0xBE},
        .mode = 1,  // disk
        .flags = 0,
        .maximumInMemoryCacheSizeBytes = 4 * 1024 * 1024,
        .maximumInMemoryCacheEntries = 0,
        .maximumValueFileSizeBytes = 64 * 1024 * 1024,
        .version = 0x4EB564538B241B55ULL,
    };
    return desc;
}

// The profile is searched for "vs" and then "lib". Vertex shaders get their Y inverted because
// Vulkan's clip space points the other way, and libraries need SPIR-V 1.4 for ray tracing. The
// pointers refer to string literals, so they outlive the vector.
std::vector<const wchar_t*> shaderCompileArguments(rhi::RenderShaderFormat format, std::wstring_view targetProfile) {
    switch (format) {
    case rhi::RenderShaderFormat::DXIL: return {L"-Qstrip_debug", L"-Qstrip_reflect"};
    case rhi::RenderShaderFormat::SPIRV:
        if (targetProfile.find(L"vs") != std::wstring_view::npos) {
            return {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"};
        }
        if (targetProfile.find(L"lib") != std::wstring_view::npos) {
            return {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
                    L"-fspv-extension=SPV_KHR_ray_tracing"};
        }
        return {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"};
    default: return {};
    }
}

ShaderCompiler::ShaderCompiler() : ShaderCompiler(systemDxcApi(), systemShaderCacheApi()) {}

// Failure does not throw but leaves null members that `compileHlsl` checks. Without a compiler the
// utilities are not tried. Both interfaces are kept by reference and must outlive this object.
ShaderCompiler::ShaderCompiler(DxcApi& dxc, ShaderCacheApi& cacheApi) : m_dxc(dxc), m_cacheApi(cacheApi) {
    HResult result = m_dxc.createCompiler(m_compiler);
    if (!succeeded(result)) {
        m_compiler.reset();
        reportFailure("DxcCreateInstance(DxcCompiler)", result);
        return;
    }
    result = m_dxc.createUtils(m_utilities);
    if (!succeeded(result)) {
        m_utilities.reset();
        reportFailure("DxcCreateInstance(DxcUtils)", result);
    }
}

// Releases the compiler before the utilities; the members' own destruction would run the other way
// round.
ShaderCompiler::~ShaderCompiler() {
    m_compiler.reset();
    m_utilities.reset();
    m_diskCache.reset();
}

void ShaderCompiler::compileHlsl(std::string_view source, const wchar_t* entryPoint, const wchar_t* targetProfile,
                                 rhi::RenderShaderFormat format, ShaderBlobRef& result) {
    const std::vector<const wchar_t*> arguments = shaderCompileArguments(format, targetProfile);
    // Tested before the compiler's presence, so a format that is not compiled returns quietly even
    // when DXC is unavailable.
    if (arguments.empty()) {
        return;
    }
    if (m_compiler == nullptr || m_utilities == nullptr) {
        throw std::runtime_error(compilerUnavailable);
    }
    ShaderBlobRef sourceBlob;
    // A pinned blob refers to the caller's text without copying it, so `source` must stay alive
    // until the compile has returned.
    const HResult created = m_utilities->createBlobFromPinned(source.data(), static_cast<std::uint32_t>(source.size()),
                                                              0, sourceBlob);
    if (!succeeded(created) || sourceBlob == nullptr) {
        reportFailure("CreateBlobFromPinned", created);
        return;
    }
    std::unique_ptr<DxcOperationResult> operation;
    if (!succeeded(m_compiler->compile(*sourceBlob, L"", entryPoint, targetProfile, arguments.data(),
                                       static_cast<std::uint32_t>(arguments.size()), operation))) {
        // A failed call is turned into a null operation, which `checkOperationResult` reports by
        // throwing.
        operation.reset();
    }
    checkOperationResult(operation.get(), result);
}

void ShaderCompiler::linkDxilLibraries(const wchar_t* entryPoint, const wchar_t* targetProfile,
                                       const ShaderBlobRef* libraries, const wchar_t* const* libraryNames,
                                       std::uint32_t count, ShaderBlobRef& result) {
    // A fresh linker for each call keeps libraries registered for one link from showing up in
    // another. `m_compiler` is not needed here.
    std::unique_ptr<DxcLinkerApi> linker;
    const HResult created = m_dxc.createLinker(linker);
    if (!succeeded(created) || linker == nullptr) {
        reportFailure("DxcCreateInstance(DxcLinker)", created);
        return;
    }
    // Linking refers to libraries by name, so all of them must be registered first;
    // `libraryNames[i]` belongs to `libraries[i]`.
    for (std::uint32_t i = 0; i < count; i++) {
        const HResult registered = linker->registerLibrary(libraryNames[i], libraries[i]);
        if (!succeeded(registered)) {
            reportFailure("RegisterLibrary", registered);
            return;
        }
    }
    std::unique_ptr<DxcOperationResult> operation;
    if (!succeeded(linker->link(entryPoint, targetProfile, libraryNames, count, nullptr, 0, operation))) {
        operation.reset();
    }
    checkOperationResult(operation.get(), result);
}

std::vector<std::uint8_t> ShaderCompiler::loadCached(rhi::RenderDevice* device, const ShaderCompilerCacheKey& key) {
    // Concurrent first calls wait for one attempt to open the cache. A failed attempt is not
    // repeated, and the `device` of later calls is not used.
    std::call_once(m_cacheOnce, [&] {
        std::unique_ptr<ShaderCacheSessionApi> session;
        if (succeeded(m_cacheApi.createSession(device, shaderCompilerCacheDesc(), session))) {
            m_diskCache = std::move(session);
        }
    });
    if (m_diskCache == nullptr) {
        return {};
    }
    const auto keySize = static_cast<std::uint32_t>(key.size());
    std::uint32_t size = 0;
    // Without a buffer this asks only for the size, so "more data" is an expected answer here.
    const HResult sized = m_diskCache->findValue(key.data(), keySize, nullptr, &size);
    if (!succeeded(sized) && sized != hresultMoreData) {
        return {};
    }
    // Bounds the allocation below by what can be a valid value: 40 to 1048584 bytes.
    if (size < shaderCacheMinContainerSize + 8 || size > shaderCacheMaxContainerSize + 8) {
        return {};
    }
    std::vector<std::uint8_t> value(size, 0);
    std::uint32_t readSize = size;
    // The entry may change between the two calls; a different size the second time counts as a
    // miss.
    if (!succeeded(m_diskCache->findValue(key.data(), keySize, value.data(), &readSize)) || readSize != size) {
        return {};
    }
    return shaderCacheContainer(std::move(value));
}

void ShaderCompiler::storeCached(const ShaderCompilerCacheKey& key, const std::uint8_t* container, std::size_t length) {
    if (m_diskCache == nullptr || container == nullptr || !isCacheableDxilContainer(container, length)) {
        return;
    }
    const std::vector<std::uint8_t> value = shaderCacheValue(container, length);
    // The outcome is ignored: a value that was not stored only costs a later run the compile and
    // link again.
    m_diskCache->storeValue(key.data(), static_cast<std::uint32_t>(key.size()), value.data(),
                            static_cast<std::uint32_t>(value.size()));
}

}  // namespace Kiln
