/*
 * Pins down the generated raster sources, the vertex variant index, the cache key layout and the
 * DXIL build. The text tests compare exact pieces, because every byte of the pixel source feeds
 * the cache key. The build tests run buildDxilRasterShaders against a fake compiler, a fake cache
 * and a device that records the bytes it is given, so each result can be traced back to the binary
 * it came from. Counters on the fakes show whether a build compiled, linked or stored anything.
 */
#include "render/resources/raster_shader_source.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <stdexcept>

#include "render/core/host_device_fixture.h"
#include "render/resources/shader_compiler.h"
#include "render/resources/shader_compiler_fakes.h"

namespace Kiln {
namespace {

using test::dxilContainer;
using test::FakeDxc;
using test::FakeShaderCache;

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(RasterShaderSource, PreambleIsItsFixedText) {
    const std::string_view preamble = rasterShaderPreamble();
    // 313 line ends of two bytes plus 350 bytes of text.
    EXPECT_EQ(preamble.size(), 976u);
    EXPECT_EQ(preamble.substr(0, 34), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n#pragma once\r\n");
    EXPECT_TRUE(preamble.ends_with("        RenderFlags flags;\r\n    };\r\n\r\n\r\n\r\n\r\n"));
    EXPECT_NE(preamble.find("\r\n\r\nint select_int(bool cond, int val1, int val2) {\r\n"), std::string_view::npos);
    std::size_t bareLineFeeds = 0;
    for (std::size_t i = 0; i < preamble.size(); i++) {
        // Adds 1 for a line feed without a carriage return before it. The test for i == 0 comes
        // first so that preamble[i - 1] is not read before the start.
        bareLineFeeds += preamble[i] == '\n' && (i == 0 || preamble[i - 1] != '\r');
    }
    EXPECT_EQ(bareLineFeeds, 0u);
}

TEST(RasterShaderSource, SourcesFollowTheFlatColourFlag) {
    // Distinct values in the four words would expose a mix-up between them, and flags = 0 leaves
    // bit 3 clear, which selects the flat colour variant.
    const ShaderDescription flat{.ccL = 1, .ccH = 2, .omL = 3, .omH = 4, .flags = 0};
    const RasterShaderSources flatSources = writeRasterShaderSources(flat);
    const std::string body = "RenderParams getRenderParams() {" + writeRasterSpecializationSource(flat) + "; return rp; }";
    for (const std::string* source : {&flatSources.vertexShader, &flatSources.pixelShader}) {
        // Both stages must start with the same preamble and the same getRenderParams body, with
        // nothing between them.
        EXPECT_TRUE(source->starts_with(std::string(rasterShaderPreamble()) + body));
        EXPECT_TRUE(contains(*source, "rp.flags = 0;; return rp; }")) << "an empty statement before the return";
    }
    // Checks the seam where the open declaration, the flag-dependent part and the fixed body are
    // joined.
    EXPECT_TRUE(contains(flatSources.vertexShader, "TEXCOORD1, out float4 oFlatColor : COLOR1) {   RasterVS("));
    EXPECT_TRUE(flatSources.vertexShader.ends_with("oFlatColor);   oLinearAlpha = oSmoothColor.a;}"));
    EXPECT_TRUE(contains(flatSources.pixelShader,
                         "TEXCOORD1, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor : "
                         "SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {   float4 resultColor;"));
    EXPECT_FALSE(contains(flatSources.pixelShader, "float4 vertexFlatColor = vertexSmoothColor;"));

    // 8 is bit 3 of `flags`, so the flat colour is gone from the interface between the stages and
    // becomes a local variable in each.
    const RasterShaderSources smooth = writeRasterShaderSources({.flags = 8});
    EXPECT_TRUE(contains(smooth.vertexShader, "TEXCOORD1) { float4 oFlatColor;   RasterVS("));
    EXPECT_FALSE(contains(smooth.pixelShader, ", nointerpolation in float4 vertexFlatColor : COLOR1"));
    EXPECT_TRUE(contains(smooth.pixelShader,
                         "SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;"));
    EXPECT_TRUE(smooth.pixelShader.ends_with("pixelColor = resultColor;   pixelAlpha = resultAlpha;}"));
}

TEST(RasterShaderSource, VertexVariantIndex) {
    // Cycle type 2 in bits 20 and 21 of omH, the one value that cancels the primitive depth bit.
    constexpr std::uint32_t copyCycle = 2u << 20;
    const struct {
        ShaderDescription description;
        // Expected sum of 4 (smooth only), 2 (depth) and 1 (bit 0 of `flags`). The last case sets
        // all three: flags = 9 is 8 + 1, and cycle type 3 keeps the depth bit, giving 7.
        std::uint32_t variant;
    } cases[] = {
        {{}, 0},
        {{.omL = 4}, 2},
        {{.omL = 4, .omH = copyCycle}, 0},
        {{.omL = 4, .omH = 1u << 20}, 2},
        {{.flags = 1}, 1},
        {{.flags = 8}, 4},
        {{.omL = 4, .omH = 3u << 20, .flags = 9}, 7},
    };
    for (const auto& c : cases) {
        // The specialization text is printed on failure to identify the case.
        EXPECT_EQ(rasterVertexVariantIndex(c.description), c.variant) << writeRasterSpecializationSource(c.description);
    }
}

TEST(RasterShaderSource, CacheKeyIsBothHashesLowHalfFirst) {
    const std::string source = writeRasterShaderSources({.omL = 4}).pixelShader;
    // Its bytes count up from 0x01 to 0x10 in key order, so a swapped half or a reversed byte
    // order shows at once.
    const Hash128 library{0x0807060504030201ULL, 0x100F0E0D0C0B0A09ULL};
    const ShaderCacheKey key = rasterShaderCacheKey(source, library);
    // Calls the seeded function with 0, while the code under test calls the unseeded one; the two
    // must agree.
    const XXH128_hash_t sourceHash = XXH3_128bits_withSeed(source.data(), source.size(), 0);
    std::uint64_t halves[4];
    // Reading the key back as 64-bit words gives the hash halves on a little-endian host.
    std::memcpy(halves, key.data(), 32);
    EXPECT_EQ(halves[0], sourceHash.low64);
    EXPECT_EQ(halves[1], sourceHash.high64);
    EXPECT_EQ(key[16], 0x01);
    EXPECT_EQ(key[31], 0x10);
}

// A device that keeps the bytes of the shaders it makes.
struct RecordedShader final : rhi::RenderShader {
    // Copies the bytes, because on a cache hit the buffer passed to createShader is a local of the
    // build function and is gone by the time a test looks.
    RecordedShader(const void* data, std::uint64_t size, std::string entryPoint, rhi::RenderShaderFormat shaderFormat)
        : bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size),
          entry(std::move(entryPoint)), format(shaderFormat) {}
    void reserved() override {}
    std::vector<std::uint8_t> bytes;
    std::string entry;
    rhi::RenderShaderFormat format;
};
struct RecordingDevice final : test::HostDevice {
    std::unique_ptr<rhi::RenderShader> createShader(const void* data, std::uint64_t size, const char* entryPoint,
                                                    rhi::RenderShaderFormat format) override {
        return std::make_unique<RecordedShader>(data, size, entryPoint, format);
    }
};
// The cast holds because the shaders come from RecordingDevice, which creates nothing but
// RecordedShader. The pointer must not be null.
const RecordedShader& recorded(const std::unique_ptr<rhi::RenderShader>& shader) {
    return static_cast<const RecordedShader&>(*shader);
}

// Supplies a complete set of binaries and a fake compiler whose compile and link both succeed; a
// test then breaks the one step it is about.
class DxilRasterBuild : public testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < 8; i++) {
            m_vertexBytes[i] = dxilContainer(48, static_cast<std::uint8_t>(i));
            // The span refers to the vector's storage, so the vectors are members that live as
            // long as m_binaries and must not be resized after this.
            m_binaries.vertexShaders[i] = m_vertexBytes[i];
        }
        m_libraryBytes[0] = dxilContainer(64, 100);
        // Has to differ from the first library, or both would hash alike and the multisampled
        // build would hit the single-sample cache entry.
        m_libraryBytes[1] = dxilContainer(64, 200);
        m_binaries.pixelLibraries = {m_libraryBytes[0], m_libraryBytes[1]};
        m_dxc.compileOutcome.output = std::make_shared<test::BytesBlob>(dxilContainer(40, 7));
        m_dxc.linkOutcome.output = std::make_shared<test::BytesBlob>(m_linked);
    }

    RecordingDevice m_device;
    FakeDxc m_dxc;
    FakeShaderCache m_cache;
    std::array<std::vector<std::uint8_t>, 8> m_vertexBytes;
    std::array<std::vector<std::uint8_t>, 2> m_libraryBytes;
    std::vector<std::uint8_t> m_linked = dxilContainer(96, 50);
    DxilRasterBinaries m_binaries;
};

TEST_F(DxilRasterBuild, CompilesLinksAndCachesThePixelShader) {
    ShaderCompiler compiler(m_dxc, m_cache);
    const ShaderDescription description{.omL = 4, .flags = 1};
    const std::string source = writeRasterShaderSources(description).pixelShader;
    RasterShaders shaders = buildDxilRasterShaders(&m_device, description, false, compiler, source, m_binaries);
    // omL = 4 gives 2 and flags = 1 gives 1, hence variant 3.
    EXPECT_EQ(recorded(shaders.vertexShader).bytes, m_vertexBytes[3]);
    EXPECT_EQ(recorded(shaders.vertexShader).entry, "VSMain");
    EXPECT_EQ(recorded(shaders.vertexShader).format, rhi::RenderShaderFormat::DXIL);
    EXPECT_EQ(recorded(shaders.pixelShader).bytes, m_linked);
    EXPECT_EQ(recorded(shaders.pixelShader).entry, "PSMain");
    EXPECT_EQ(m_dxc.compiledSource, source);
    EXPECT_EQ(m_dxc.compileProfile, L"lib_6_3");
    EXPECT_EQ(m_dxc.linkProfile, L"ps_6_3");
    EXPECT_EQ(m_dxc.registeredNames, (std::vector<std::wstring>{L"RasterPSEntry", L"RasterPSLibrary"}));
    ASSERT_EQ(m_cache.stores, 1);
    // A build that is not multisampled uses library 0, and 64 is the size SetUp gave it.
    const ShaderCacheKey key = rasterShaderCacheKey(source, xxh3Hash128(m_libraryBytes[0].data(), 64));
    // Only one entry is stored so far, so the first one is the one just written.
    EXPECT_EQ(m_cache.values.begin()->first, std::vector<std::uint8_t>(key.begin(), key.end()));

    // A second build of the same description is a cache hit: nothing is compiled or linked.
    RasterShaders again = buildDxilRasterShaders(&m_device, description, false, compiler, source, m_binaries);
    EXPECT_EQ(recorded(again.pixelShader).bytes, m_linked);
    EXPECT_EQ(m_dxc.compiles, 1);
    EXPECT_EQ(m_dxc.links, 1);

    // Multisampled: same text, other library, other key.
    RasterShaders multisampled = buildDxilRasterShaders(&m_device, description, true, compiler, source, m_binaries);
    // The new key misses, so the pixel source is compiled again although its text is unchanged.
    EXPECT_EQ(m_dxc.compiles, 2);
    EXPECT_EQ(m_cache.stores, 2);
}

TEST_F(DxilRasterBuild, FailuresRaiseTheirErrors) {
    const ShaderDescription description{};
    const std::string source = writeRasterShaderSources(description).pixelShader;
    // Runs one build and returns its error text. Only std::runtime_error is caught; an exception
    // of another type fails the test.
    const auto error = [&](ShaderCompiler& compiler, const DxilRasterBinaries& binaries) {
        try {
            buildDxilRasterShaders(&m_device, description, false, compiler, source, binaries);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    {
        // Within this block each failure lies at a later step than the one before. Nothing is ever
        // stored, so no call can be answered from the cache and skip the step under test.
        ShaderCompiler compiler(m_dxc, m_cache);
        // Empty spans are rejected by complete().
        EXPECT_EQ(error(compiler, DxilRasterBinaries{}), "Unable to load the Kiln pixel shader library");
        // Here the binaries are complete and creating the library blob fails, which gives the same
        // text.
        m_dxc.pinnedResult = static_cast<HResult>(0x80004005u);
        EXPECT_EQ(error(compiler, m_binaries), "Unable to load the Kiln pixel shader library");
        // Undone so that the next build gets past the library blob and reaches the compile step.
        m_dxc.pinnedResult = hresultOk;
        m_dxc.compileOutcome.output = nullptr;
        EXPECT_EQ(error(compiler, m_binaries), "Unable to compile the Kiln pixel shader");
        // A non-null compile result is all that is needed to reach the link.
        m_dxc.compileOutcome.output = test::blobOf("library");
        m_dxc.linkOutcome.output = nullptr;
        EXPECT_EQ(error(compiler, m_binaries), "Unable to link the Kiln pixel shader");
        // With a failed status and an error blob, the compiler's own text comes out instead of the
        // generic link error.
        m_dxc.linkOutcome.status = static_cast<HResult>(0x80004005u);
        m_dxc.linkOutcome.errors = test::blobOf("no RasterPS");
        EXPECT_EQ(error(compiler, m_binaries), "Shader compilation error: no RasterPS");
        EXPECT_EQ(m_cache.stores, 0);
    }
    {
        // This machine: no compiler and no embedded DXIL.
        testing::internal::CaptureStderr();
        // Standard error is captured around the constructor to keep what it prints out of the test
        // log.
        ShaderCompiler compiler;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error(compiler, embeddedDxilRasterBinaries()), "Unable to load the Kiln pixel shader library");
        // The binaries are complete this time, so the error comes from the missing compiler and
        // not from complete().
        EXPECT_EQ(error(compiler, m_binaries), "Unable to load the Kiln pixel shader library");
    }
}

}  // namespace
}  // namespace Kiln
