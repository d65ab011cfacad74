/*
 * Drives ShaderCompiler against the fake DXC and the fake disk cache, and checks the arguments,
 * source bytes and names that reach them, the errors it throws or prints, and the cache entries it
 * accepts. Failing to create, pin or register something is printed to standard error, whereas a
 * failed compile or link operation throws with the compiler's text. The fakes are declared before
 * the compiler that uses them, so they are destroyed after it. The cache tests call loadCached,
 * which takes the device, before storeCached, which takes none.
 */
#include "render/resources/shader_compiler.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "render/resources/shader_compiler_fakes.h"

namespace Kiln {
namespace {

using test::dxilContainer;
using test::FakeDxc;
using test::FakeShaderCache;

std::vector<std::wstring> wide(const std::vector<const wchar_t*>& arguments) {
    return {arguments.begin(), arguments.end()};
}

TEST(ShaderCompileArguments, FollowTheFormatAndProfile) {
    using F = rhi::RenderShaderFormat;
    struct Case {
        F format;
        const wchar_t* profile;
        std::vector<std::wstring> arguments;
    };
    // In the SPIR-V rows the profile decides the tail of the list: vs_6_0 and lib_vs add
    // -fvk-invert-y, lib_6_3 adds the ray tracing environment and extension, and ps_6_0 adds
    // nothing. The lib_vs row shows that a leading lib is not enough to be treated as ray tracing.
    // A format that is neither DXIL nor SPIR-V gives an empty list.
    const Case cases[] = {
        {F::DXIL, L"lib_6_3", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {F::DXIL, L"vs_6_0", {L"-Qstrip_debug", L"-Qstrip_reflect"}},
        {F::SPIRV, L"vs_6_0", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {F::SPIRV, L"lib_vs", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}},
        {F::SPIRV,
         L"lib_6_3",
         {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
          L"-fspv-extension=SPV_KHR_ray_tracing"}},
        {F::SPIRV, L"ps_6_0", {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}},
        {F::UNKNOWN, L"ps_6_0", {}},
        {static_cast<F>(3), L"ps_6_0", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wide(shaderCompileArguments(c.format, c.profile)), c.arguments) << static_cast<int>(c.format);
    }
}

TEST(ShaderCompiler, ReportsCreationFailuresAndRefusesToCompileWithout) {
    FakeShaderCache cache;
    {
        FakeDxc dxc;
        dxc.compilerResult = static_cast<HResult>(0x80004005u);
        // Capturing starts before construction because the constructor itself creates the DXC
        // objects and prints the failure.
        testing::internal::CaptureStderr();
        ShaderCompiler compiler(dxc, cache);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcCompiler) failed with error code 0x80004005.\n");
        EXPECT_EQ(compiler.utilities(), nullptr) << "utilities are not attempted";
        ShaderBlobRef result;
        EXPECT_THROW(compiler.compileHlsl("x", L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, result),
                     std::runtime_error);
        EXPECT_EQ(result, nullptr);
    }
    {
        FakeDxc dxc;
        dxc.utilsResult = static_cast<HResult>(0x8007000Eu);
        testing::internal::CaptureStderr();
        ShaderCompiler compiler(dxc, cache);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcUtils) failed with error code 0x8007000E.\n");
    }
    {
        // This machine's own: no compiler at all.
        testing::internal::CaptureStderr();
        ShaderCompiler compiler;
        // 0x80040154 is hresultClassNotRegistered, the code the absent DXC returns, so this part
        // expects a build without the real one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcCompiler) failed with error code 0x80040154.\n");
        EXPECT_TRUE(compiler.loadCached(nullptr, {}).empty());
    }
}

TEST(ShaderCompiler, CompilesWithThePinnedSourceAndItsArguments) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    dxc.compileOutcome.output = test::blobOf("bytecode");
    ShaderBlobRef result;
    compiler.compileHlsl("float4 PSMain() : SV_TARGET { return 0; }", L"PSMain", L"lib_6_3",
                         rhi::RenderShaderFormat::DXIL, result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(result->data()), result->size()), "bytecode");
    EXPECT_EQ(dxc.compiledSource, "float4 PSMain() : SV_TARGET { return 0; }");
    EXPECT_EQ(dxc.compileEntry, L"PSMain");
    EXPECT_EQ(dxc.compileProfile, L"lib_6_3");
    EXPECT_EQ(dxc.compileArguments, (std::vector<std::wstring>{L"-Qstrip_debug", L"-Qstrip_reflect"}));

    // Formats that are not compiled: nothing happens, nothing is printed.
    for (const auto format : {rhi::RenderShaderFormat::UNKNOWN, static_cast<rhi::RenderShaderFormat>(3)}) {
        ShaderBlobRef none;
        testing::internal::CaptureStderr();
        compiler.compileHlsl("x", L"PSMain", L"ps_6_0", format, none);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(dxc.compiles, 1);

    dxc.pinnedResult = static_cast<HResult>(0x80070057u);
    // Filled beforehand to show that a failed pin leaves the caller's blob alone rather than
    // clearing it.
    ShaderBlobRef untouched = test::blobOf("before");
    testing::internal::CaptureStderr();
    compiler.compileHlsl("x", L"PSMain", L"ps_6_0", rhi::RenderShaderFormat::SPIRV, untouched);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateBlobFromPinned failed with error code 0x80070057.\n");
    EXPECT_EQ(std::string(static_cast<const char*>(untouched->data()), untouched->size()), "before");
}

TEST(ShaderCompiler, CompileAndLinkErrorsCarryTheCompilersText) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    // Returns the exception's text, or a marker when nothing was thrown, so a missing exception
    // shows up as a plain mismatch of strings.
    const auto message = [&](auto call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    ShaderBlobRef result;
    dxc.compileOutcome.status = static_cast<HResult>(0x80004005u);
    // The error buffer need not be terminated; a zero inside ends the text.
    dxc.compileOutcome.errors = test::blobOf(std::string("line 1: bad\0tail", 16));
    // The blob holds 16 bytes: 11 of text, the zero and four more. The message ends after the 11.
    EXPECT_EQ(message([&] { compiler.compileHlsl("x", L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, result); }),
              "Shader compilation error: line 1: bad");
    dxc.compileOutcome.errors = test::blobOf("unterminated");
    EXPECT_EQ(message([&] { compiler.compileHlsl("x", L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, result); }),
              "Shader compilation error: unterminated");
    // Now fetching the text fails as well. The fake still hands over the blob, so the expected
    // message shows that the returned code is what counts.
    dxc.compileOutcome.errorBufferResult = static_cast<HResult>(0x80004005u);
    EXPECT_EQ(message([&] { compiler.compileHlsl("x", L"PSMain", L"lib_6_3", rhi::RenderShaderFormat::DXIL, result); }),
              "Failed to get shader compiler error");
    EXPECT_EQ(result, nullptr);

    const ShaderBlobRef libraries[] = {test::blobOf("a"), test::blobOf("b")};
    const wchar_t* const names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    dxc.linkOutcome.status = static_cast<HResult>(0x80004005u);
    dxc.linkOutcome.errors = test::blobOf("undefined RasterPS");
    EXPECT_EQ(message([&] { compiler.linkDxilLibraries(L"PSMain", L"ps_6_3", libraries, names, 2, result); }),
              "Shader compilation error: undefined RasterPS");
    EXPECT_EQ(dxc.linkNames, (std::vector<std::wstring>{L"RasterPSEntry", L"RasterPSLibrary"}));
}

TEST(ShaderCompiler, LinkFailuresBeforeLinkingAreOnlyReported) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    const ShaderBlobRef libraries[] = {test::blobOf("a"), test::blobOf("b")};
    const wchar_t* const names[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    ShaderBlobRef result;
    // The linker is created when linking is asked for, not in the constructor: this code is set
    // after the compiler exists and still takes effect.
    dxc.linkerResult = static_cast<HResult>(0x80040154u);
    testing::internal::CaptureStderr();
    compiler.linkDxilLibraries(L"PSMain", L"ps_6_3", libraries, names, 2, result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DxcCreateInstance(DxcLinker) failed with error code 0x80040154.\n");
    dxc.linkerResult = hresultOk;
    dxc.registerResult = static_cast<HResult>(0x80070057u);
    testing::internal::CaptureStderr();
    compiler.linkDxilLibraries(L"PSMain", L"ps_6_3", libraries, names, 2, result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RegisterLibrary failed with error code 0x80070057.\n");
    EXPECT_EQ(dxc.links, 0);
    EXPECT_EQ(result, nullptr);

    dxc.registerResult = hresultOk;
    dxc.linkOutcome.output = test::blobOf("linked");
    // The same compiler links once the fake stops failing, so an earlier failure is not
    // remembered, unlike that of a cache session.
    compiler.linkDxilLibraries(L"PSMain", L"ps_6_3", libraries, names, 2, result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(dxc.linkEntry, L"PSMain");
    EXPECT_EQ(dxc.linkProfile, L"ps_6_3");
}

TEST(ShaderCompilerCache, OpensOnceWithItsDescription) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        // Four threads race for the first load. The cache is empty, so findValue returns before it
        // touches the fake's unlocked counters; only the opening of the session has to be
        // serialised by the compiler.
        threads.emplace_back([&] { EXPECT_TRUE(compiler.loadCached(nullptr, {}).empty()); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(cache.sessionsCreated, 1);
    const ShaderCacheSessionDesc& desc = cache.lastDesc;
    const std::uint8_t guid[16] = {0x0B, 0x73, 0x08, 0x40, 0x73, 0xAF, 0xE3, 0x40,
                                   0xA3, 0x83, 0x9B, 0x3A, 0x17, 0x82, 0xDE, 0xBE};
    EXPECT_EQ(std::memcmp(desc.identifier, guid, 16), 0);
    EXPECT_EQ(desc.mode, 1u);
    EXPECT_EQ(desc.flags, 0u);
    EXPECT_EQ(desc.maximumInMemoryCacheSizeBytes, 4194304u);
    EXPECT_EQ(desc.maximumInMemoryCacheEntries, 0u);
    EXPECT_EQ(desc.maximumValueFileSizeBytes, 67108864u);
    EXPECT_EQ(desc.version, 0x4EB564538B241B55ULL);

    // A failed opening stays failed: nothing is stored, nothing is retried.
    FakeShaderCache refusing;
    refusing.sessionResult = hresultNoInterface;
    ShaderCompiler without(dxc, refusing);
    // A container that would otherwise be accepted, so that the missing session is the only reason
    // it is not stored.
    const std::vector<std::uint8_t> container = dxilContainer(64);
    EXPECT_TRUE(without.loadCached(nullptr, {}).empty());
    without.storeCached({}, container.data(), container.size());
    EXPECT_TRUE(without.loadCached(nullptr, {}).empty());
    EXPECT_EQ(refusing.sessionsCreated, 1);
    EXPECT_EQ(refusing.stores, 0);
}

TEST(ShaderCompilerCache, StoresOnlyWholeContainersAndReturnsThemIntact) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    ShaderCompilerCacheKey key{};
    key[0] = 7;
    // A missing entry gives an empty vector. This call also comes first because it supplies the
    // device for opening the session.
    EXPECT_TRUE(compiler.loadCached(nullptr, key).empty());

    std::vector<std::uint8_t> wrongSize = dxilContainer(64);
    // The size word at byte 24 now claims 65 bytes where there are 64.
    wrongSize[24] = 65;
    std::vector<std::uint8_t> wrongMagic = dxilContainer(64);
    wrongMagic[0] = 'X';
    std::vector<std::uint8_t> tooShort = dxilContainer(32);
    // Leaves 31 bytes, one below the smallest accepted container, while the size word still says
    // 32.
    tooShort.pop_back();
    // The container built in the list is one byte over the largest accepted size, 1048576.
    for (const auto& bad : {wrongSize, wrongMagic, tooShort, dxilContainer(1048577)}) {
        compiler.storeCached(key, bad.data(), bad.size());
    }
    EXPECT_EQ(cache.stores, 0);

    const std::vector<std::uint8_t> smallest = dxilContainer(32);
    compiler.storeCached(key, smallest.data(), smallest.size());
    ASSERT_EQ(cache.stores, 1);
    const std::vector<std::uint8_t>& value = cache.values.begin()->second;
    // 32 bytes of container followed by 8 bytes of hash.
    ASSERT_EQ(value.size(), 40u);
    std::uint64_t hash = 0;
    std::memcpy(&hash, value.data() + 32, 8);
    EXPECT_EQ(hash, XXH3_64bits(smallest.data(), 32));
    EXPECT_EQ(compiler.loadCached(nullptr, key), smallest);

    const std::vector<std::uint8_t> largest = dxilContainer(1048576, 9);
    // The upper limit is inclusive, and storing under the same key replaces the small container.
    compiler.storeCached(key, largest.data(), largest.size());
    EXPECT_EQ(compiler.loadCached(nullptr, key), largest);
}

TEST(ShaderCompilerCache, DamagedOrForeignEntriesAreAbsentAndOverwritten) {
    FakeDxc dxc;
    FakeShaderCache cache;
    ShaderCompiler compiler(dxc, cache);
    const ShaderCompilerCacheKey key{};
    // The fake indexes its map by the raw key bytes, so this vector reaches the entry the compiler
    // uses.
    const std::vector<std::uint8_t> keyBytes(key.begin(), key.end());
    const std::vector<std::uint8_t> container = dxilContainer(100);
    // The container followed by its hash, 108 bytes here; the test plants altered copies in the
    // cache directly.
    const std::vector<std::uint8_t> good = shaderCacheValue(container.data(), container.size());

    ASSERT_GT(good.size(), 24u);
    // The last byte flipped, built by appending: indexing the copy trips a false overflow warning.
    std::vector<std::uint8_t> badHash(good.begin(), good.end() - 1);
    // The last byte belongs to the hash, so the container is intact and just the hash disagrees.
    badHash.push_back(static_cast<std::uint8_t>(good.back() ^ 1));
    std::vector<std::uint8_t> badSizeWord = good;
    // Byte 24 held 100, so the container now states a size one less than it has.
    badSizeWord[24] = 99;
    // 39 is one below the smallest value, 32 + 8, and 1048585 below is one above the largest,
    // 1048576 + 8.
    std::vector<std::uint8_t> tooShort(39, 0);
    std::vector<std::uint8_t> tooLong(1048585, 0);
    // Pointers are used so that the check below can tell by address which value is being tried.
    for (const auto* value : {&badHash, &badSizeWord, &tooShort, &tooLong}) {
        cache.values[keyBytes] = *value;
        const int readsBefore = cache.reads;
        EXPECT_TRUE(compiler.loadCached(nullptr, key).empty()) << value->size();
        if (value == &tooShort || value == &tooLong) {
            // The fake counts a read only when a buffer is passed, so an unchanged count means the
            // size query was enough to refuse the entry.
            EXPECT_EQ(cache.reads, readsBefore) << "rejected without reading";
        }
    }
    compiler.storeCached(key, container.data(), container.size());
    EXPECT_EQ(cache.values[keyBytes], good);
    EXPECT_EQ(compiler.loadCached(nullptr, key), container);
}

}  // namespace
}  // namespace Kiln
