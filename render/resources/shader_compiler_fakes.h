/*
 * Tests set the result and outcome fields of a FakeDxc or FakeShaderCache, pass it to the code
 * under test and then read back what it recorded. The objects a fake creates keep a reference to
 * it, so settings are looked up at call time and may change between two calls, and the fake must
 * outlive what it created. Counters and records are plain fields without a lock, so calls that
 * write them from several threads must be serialised by the caller.
 */
#pragma once
// Stand-ins for the DirectX Shader Compiler and the Direct3D 12 shader cache, for the tests of
// the run-time shader compiler and of the DXIL raster shader build.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/resources/shader_compiler_api.h"

namespace Kiln::test {

// Owns a copy of its bytes, so it stays valid after the buffer it was made from is gone.
class BytesBlob final : public ShaderBlob {
public:
    explicit BytesBlob(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    BytesBlob(const void* data, std::size_t size)
        : m_bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}
    const void* data() const override { return m_bytes.data(); }
    std::size_t size() const override { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The length comes from the string, so zeros inside the text are kept and no terminator is added.
inline ShaderBlobRef blobOf(const std::string& text) { return std::make_shared<BytesBlob>(text.data(), text.size()); }

/// What a compile or link reports: success with an output, or failure with an error text.
struct FakeOutcome {
    // Delivered through the out parameter of getStatus, whose own return value stays hresultOk.
    HResult status = hresultOk;
    ShaderBlobRef output;
    // Returned by getErrorBuffer itself, to imitate a failure to fetch the error text.
    HResult errorBufferResult = hresultOk;
    ShaderBlobRef errors;
};

// Holds its own copy of the outcome, so reconfiguring the fake does not change an operation
// already handed out.
class FakeOperation final : public DxcOperationResult {
public:
    explicit FakeOperation(FakeOutcome outcome) : m_outcome(std::move(outcome)) {}
    HResult getStatus(HResult& status) override {
        status = m_outcome.status;
        return hresultOk;
    }
    HResult getResult(ShaderBlobRef& blob) override {
        blob = m_outcome.output;
        return hresultOk;
    }
    HResult getErrorBuffer(ShaderBlobRef& errors) override {
        // The text is handed over even when the returned code is a failure, so the caller has to
        // check the code and not the blob.
        errors = m_outcome.errors;
        return m_outcome.errorBufferResult;
    }

private:
    FakeOutcome m_outcome;
};

/// One fake compiler installation: records every call, answers as configured.
struct FakeDxc final : DxcApi {
    // A failure code in one of the three creation results makes that create call return it and
    // leave the caller's pointer unchanged.
    HResult compilerResult = hresultOk;
    HResult utilsResult = hresultOk;
    HResult linkerResult = hresultOk;
    HResult pinnedResult = hresultOk;
    HResult registerResult = hresultOk;
    FakeOutcome compileOutcome;
    FakeOutcome linkOutcome;

    // The compile and link records describe the latest call and are overwritten by the next one,
    // while registeredNames keeps growing.
    std::vector<std::wstring> compileArguments;
    std::wstring compileEntry, compileProfile;
    std::string compiledSource;
    int compiles = 0;
    std::vector<std::wstring> registeredNames;
    std::vector<std::wstring> linkNames;
    std::wstring linkEntry, linkProfile;
    int links = 0;
    int pinned = 0;

    struct Compiler final : DxcCompilerApi {
        explicit Compiler(FakeDxc& owner) : dxc(owner) {}
        HResult compile(const ShaderBlob& source, const wchar_t*, const wchar_t* entry, const wchar_t* profile,
                        const wchar_t* const* arguments, std::uint32_t count,
                        std::unique_ptr<DxcOperationResult>& result) override {
            dxc.compiles++;
            dxc.compiledSource.assign(static_cast<const char*>(source.data()), source.size());
            dxc.compileEntry = entry;
            dxc.compileProfile = profile;
            dxc.compileArguments.assign(arguments, arguments + count);
            result = std::make_unique<FakeOperation>(dxc.compileOutcome);
            // Success means only that an operation was produced; a configured compile error is
            // found through its getStatus.
            return hresultOk;
        }
        FakeDxc& dxc;
    };
    struct Utils final : DxcUtilsApi {
        explicit Utils(FakeDxc& owner) : dxc(owner) {}
        HResult createBlobFromPinned(const void* data, std::uint32_t size, std::uint32_t,
                                     ShaderBlobRef& blob) override {
            dxc.pinned++;
            if (!succeeded(dxc.pinnedResult)) {
                return dxc.pinnedResult;
            }
            // The bytes are copied, so a test cannot rely on this blob to notice a source buffer
            // freed too early.
            blob = std::make_shared<BytesBlob>(data, size);
            return hresultOk;
        }
        FakeDxc& dxc;
    };
    struct Linker final : DxcLinkerApi {
        explicit Linker(FakeDxc& owner) : dxc(owner) {}
        HResult registerLibrary(const wchar_t* name, const ShaderBlobRef&) override {
            // A refused library leaves no name behind, so registeredNames lists the accepted ones.
            if (!succeeded(dxc.registerResult)) {
                return dxc.registerResult;
            }
            dxc.registeredNames.emplace_back(name);
            return hresultOk;
        }
        HResult link(const wchar_t* entry, const wchar_t* profile, const wchar_t* const* names, std::uint32_t count,
                     const wchar_t* const*, std::uint32_t, std::unique_ptr<DxcOperationResult>& result) override {
            dxc.links++;
            dxc.linkEntry = entry;
            dxc.linkProfile = profile;
            dxc.linkNames.assign(names, names + count);
            result = std::make_unique<FakeOperation>(dxc.linkOutcome);
            return hresultOk;
        }
        FakeDxc& dxc;
    };

    HResult createCompiler(std::unique_ptr<DxcCompilerApi>& compiler) override {
        if (succeeded(compilerResult)) {
            compiler = std::make_unique<Compiler>(*this);
        }
        return compilerResult;
    }
    HResult createUtils(std::unique_ptr<DxcUtilsApi>& utils) override {
        if (succeeded(utilsResult)) {
            utils = std::make_unique<Utils>(*this);
        }
        return utilsResult;
    }
    HResult createLinker(std::unique_ptr<DxcLinkerApi>& linker) override {
        if (succeeded(linkerResult)) {
            linker = std::make_unique<Linker>(*this);
        }
        return linkerResult;
    }
};

/// A disk cache in memory, shared by the sessions it opens.
struct FakeShaderCache final : ShaderCacheApi {
    HResult sessionResult = hresultOk;
    int sessionsCreated = 0;
    ShaderCacheSessionDesc lastDesc;
    std::map<std::vector<std::uint8_t>, std::vector<std::uint8_t>> values;
    int reads = 0;
    int stores = 0;

    struct Session final : ShaderCacheSessionApi {
        explicit Session(FakeShaderCache& owner) : cache(owner) {}
        HResult findValue(const void* key, std::uint32_t keySize, void* value, std::uint32_t* valueSize) override {
            const auto* k = static_cast<const std::uint8_t*>(key);
            const auto found = cache.values.find(std::vector<std::uint8_t>(k, k + keySize));
            if (found == cache.values.end()) {
                return static_cast<HResult>(0x80070002u);  // not found
            }
            // A size query returns before the counter below, so reads counts only calls that
            // passed a buffer for an existing key.
            if (value == nullptr) {
                *valueSize = static_cast<std::uint32_t>(found->second.size());
                return hresultOk;
            }
            cache.reads++;
            // A short buffer yields hresultMoreData, with the buffer and *valueSize left as they
            // were.
            if (*valueSize < found->second.size()) {
                return hresultMoreData;
            }
            std::memcpy(value, found->second.data(), found->second.size());
            *valueSize = static_cast<std::uint32_t>(found->second.size());
            return hresultOk;
        }
        HResult storeValue(const void* key, std::uint32_t keySize, const void* value, std::uint32_t size) override {
            cache.stores++;
            const auto* k = static_cast<const std::uint8_t*>(key);
            const auto* v = static_cast<const std::uint8_t*>(value);
            cache.values[std::vector<std::uint8_t>(k, k + keySize)] = std::vector<std::uint8_t>(v, v + size);
            return hresultOk;
        }
        FakeShaderCache& cache;
    };

    HResult createSession(rhi::RenderDevice*, const ShaderCacheSessionDesc& desc,
                          std::unique_ptr<ShaderCacheSessionApi>& session) override {
        // Attempts are counted and their description kept even when sessionResult makes them fail,
        // which lets a test see that no retry took place.
        sessionsCreated++;
        lastDesc = desc;
        if (succeeded(sessionResult)) {
            session = std::make_unique<Session>(*this);
        }
        return sessionResult;
    }
};

/// A DXIL container of `size` bytes (at least 32) whose bytes after the header follow `seed`.
inline std::vector<std::uint8_t> dxilContainer(std::uint32_t size, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; i++) {
        // The cast wraps at 256: with seed 1 the byte at index 255 is 0.
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    }
    // Four bytes are copied, without the literal's terminating zero, over the pattern written
    // above.
    std::memcpy(bytes.data(), "DXBC", 4);
    for (int i = 0; i < 4; i++) {
        // Stores the size little-endian in bytes 24 to 27: 1048576, or 0x100000, becomes 00 00 10
        // 00.
        bytes[24 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return bytes;
}

}  // namespace Kiln::test
