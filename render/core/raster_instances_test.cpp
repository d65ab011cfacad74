/*
 * Checks how the draw records of a framebuffer pair become raster instances, and the scissor,
 * viewport and texture array arithmetic beside it, without a graphics device. A fixture holds one
 * workload, one pair and a shader cache filled with empty pipelines, so a test learns which
 * pipeline was picked by comparing addresses. The instance tests add projections and draws to the
 * fixture, call its build step and then read the instances, the draw index records and the list.
 * The arithmetic tests call their functions directly with numbers that can be worked out by hand.
 */
#include "render/core/raster_instances.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "render/core/color_decode.h"
#include "render/core/raster_shader_cache.h"

namespace Kiln {
namespace {

// Pipelines that are compared, never used.
struct FakePipeline : rhi::RenderPipeline {
    void setName(const std::string&) const override {}
    rhi::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Default-constructs the base, so no creation threads run and no device is needed. Every slot gets
// its own object, because the tests identify a slot by its address.
struct FakeUberPipelines : UberRasterPipelines {
    FakeUberPipelines() {
        for (auto& pipeline : pipelines) pipeline = std::make_unique<FakePipeline>();
        ditherNoiseAdd = std::make_unique<FakePipeline>();
        ditherNoiseSubtract = std::make_unique<FakePipeline>();
        ditherNoiseSubtractNegated = std::make_unique<FakePipeline>();
    }
};

struct FakePipelines {
    // Not owned. It is set by fill, which has to run before at or specialize, as both go through
    // this pointer.
    RasterShaderCache* cache = nullptr;
    rhi::RenderPipeline* at(std::size_t i) const { return cache->getUberPipelines()->pipelines[i].get(); }
    void fill(RasterShaderCache& target) {
        cache = &target;
        target.replaceUberPipelines(std::make_unique<FakeUberPipelines>());
    }
    /// A finished specialised shader for the description; its pipeline.
    rhi::RenderPipeline* specialize(const DrawRenderParams& description) const {
        auto shader = std::make_unique<RasterShader>(description, std::make_unique<FakePipeline>());
        // The address is taken before the shader moves into the cache. It stays good for
        // comparison as long as the cache keeps that shader, that is until a reset or another
        // store under the same description.
        rhi::RenderPipeline* pipeline = shader->pipeline.get();
        cache->storeShader(std::move(shader));
        return pipeline;
    }
};

// Bit 52 of the whole mode is bit 20 of its high word, where the pipeline code reads the two-bit
// cycle type. For example, cycleBits(3) gives a high word of 0x00300000.
constexpr std::uint64_t cycleBits(std::uint32_t cycle) { return static_cast<std::uint64_t>(cycle) << 52; }

// Builds a one-triangle draw covering the whole 320 x 240 target. Rectangles are in quarter
// pixels, so 320 is written as 1280.
DrawCallRecord drawRecord(std::uint32_t drawIndex, std::uint64_t otherMode) {
    DrawCallRecord record{};
    record.initialize();
    record.drawIndex = drawIndex;
    record.triangleCount = 1;
    record.rect = IntRect(0, 0, 320 * 4, 240 * 4);
    record.scissor = IntRect(0, 0, 320 * 4, 240 * 4);
    record.otherMode = otherMode;
    // The mode is held twice, in the record and in the parameters that key a specialised pipeline.
    // A test that changes one of them has to keep the other in step.
    record.renderParams = {0, otherMode, 0};
    return record;
}

struct PairFixture {
    Workload workload;
    FramebufferPair pair;
    // With zero workers nothing is compiled in the background, so a specialised pipeline exists
    // only if a test stores it through specialize.
    RasterShaderCache cache{0, 1};
    FakePipelines pipelines;
    PairInstanceParams params;
    std::vector<RasterInstance> instances;
    std::vector<DrawIndexRecord> drawIndexRecords;
    std::vector<std::uint32_t> list;

    PairFixture() {
        pipelines.fill(cache);
        // Set before any projection is added, since projection() copies this rectangle into each
        // new one.
        pair.scissorUnion = IntRect(0, 0, 320 * 4, 240 * 4);
        params.framebufferWidth = 320;
        params.targetHeight = 240;
        // The half extents 160 and 120 about the point (160, 120) span 0 to 320 and 0 to 240, the
        // same area as the scissor.
        workload.drawData.viewports.push_back({{160, 120, 0}, {160, 120, 0}});
        workload.drawData.clipRatios.push_back({1, 1, -1, -1});
        workload.drawData.viewportOrigins.push_back(2048);
    }
    Projection& projection(std::uint32_t kind) {
        pair.addProjection(0, kind);
        // The live projections are counted by projectionCount, not by the container's size, so the
        // newest one is at the count less one.
        Projection& p = pair.projections[pair.projectionCount - 1];
        p.scissorUnion = pair.scissorUnion;
        return p;
    }
    void add(Projection& p, const DrawCallRecord& record) {
        // Storage grows only when the count has caught up with it. The count, not the container's
        // size, says how many draws are live.
        if (p.drawCalls.size() <= p.drawCallCount) p.drawCalls.resize(p.drawCallCount + 1);
        p.drawCalls[p.drawCallCount++] = record;
    }
    // Writes the two hook floats of one draw straight into its raw parameter record. Growing the
    // list also gives default records to the draws below drawIndex.
    void setHook(std::uint32_t drawIndex, float value, float index) {
        auto& records = workload.drawData.drawParams;
        if (records.size() <= drawIndex) records.resize(drawIndex + 1);
        // The record starts at primColor rather than at the start of DrawCall, so that member's
        // offset is taken off to get the position within the record.
        std::memcpy(records[drawIndex].data() + offsetof(DrawCall, hookValue) - offsetof(DrawCall, primColor), &value, 4);
        std::memcpy(records[drawIndex].data() + offsetof(DrawCall, hookIndex) - offsetof(DrawCall, primColor), &index, 4);
    }
    void build() {
        // Worked out anew on each build, because tests set hooks and add draws after the fixture
        // is made, and the instance builder takes the answer from params.
        params.usesDrawAlpha = pairHasDrawAlpha(workload, pair);
        buildPairInstances(workload, pair, params, cache, instances, drawIndexRecords, list);
    }
};

// Pins the byte sizes of the structures that are uploaded. A new field or changed padding fails
// here first; 20 bytes, for instance, is five 32-bit words.
TEST(RasterRecords, SizesAreTheUploadedOnes) {
    EXPECT_EQ(sizeof(DrawIndexRecord), 20u);
    EXPECT_EQ(sizeof(FrameConstants), 16u);
    EXPECT_EQ(sizeof(PairConstants), 20u);
    EXPECT_EQ(sizeof(RasterInstance::VertexTest), 24u);
}

TEST(RasterInstances, FillBecomesAClearOfTheDecodedFillColour) {
    struct Case {
        const char* name;
        std::uint8_t colorSize;
        bool colorTarget;
        std::uint32_t fillColor;
        std::uint32_t highlight;
        Vector4 expected;
    };
    // The 16-bit case uses just the low half of the fill word, 0xF801 out of 0x1234F801. A nonzero
    // highlight replaces the fill colour and is decoded as 32-bit even on a 16-bit target. Without
    // a colour target the low half, 0x1234, is decoded as depth into the first component.
    const Case cases[] = {
        {"16-bit", 2, true, 0x1234F801, 0, decodeColor16(0xF801)},
        {"32-bit", 3, true, 0x11223344, 0, decodeColor32(0x11223344)},
        {"highlight first", 2, true, 0xF801F801, 0xFF00FF00, decodeColor32(0xFF00FF00)},
        {"depth clear", 2, false, 0xFFFC1234, 0, {decodeDepth16(0x1234), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairFixture f;
        f.pair.colorSize = c.colorSize;
        f.params.hasColorTarget = c.colorTarget;
        DrawCallRecord record = drawRecord(0, cycleBits(3));
        record.fillColor = c.fillColor;
        record.reserved2 = c.highlight;
        f.add(f.projection(3), record);
        f.build();
        ASSERT_EQ(f.instances.size(), 1u);
        EXPECT_EQ(f.instances[0].kind, RasterInstanceKind::clear);
        // Exact comparison works because the expected values come from the same decode functions.
        for (int i = 0; i < 4; i++) EXPECT_EQ(f.instances[0].clear.color[i], c.expected[i]);
        // The whole 320 x 240 framebuffer at scale 1.
        EXPECT_EQ(f.instances[0].clear.rect[2], 320);
        EXPECT_EQ(f.instances[0].clear.rect[3], 240);
        // A clear takes up a draw index record as well, just as a triangle draw does.
        EXPECT_EQ(f.drawIndexRecords.size(), 1u);
    }
}

// Without the uber set a fill still becomes a clear, but a draw is refused rather than recorded
// with a null pipeline; a specialised pipeline still serves its own description.
TEST(RasterInstances, WithoutUberPipelinesOnlyClearsAndSpecialisedDrawsBuild) {
    PairFixture f;
    f.cache.replaceUberPipelines(nullptr);
    f.pair.colorSize = 2;
    f.params.hasColorTarget = true;
    f.add(f.projection(3), drawRecord(0, cycleBits(3)));
    // A pair holding nothing but fills can be built without any pipeline, so the query answers
    // false.
    EXPECT_FALSE(pairNeedsRasterPipelines(f.pair));
    f.build();
    ASSERT_EQ(f.instances.size(), 1u);
    EXPECT_EQ(f.instances[0].kind, RasterInstanceKind::clear);
    Projection& hidden = f.projection(1);
    // An empty scissor hides the projection. Its ordinary draw then neither calls for pipelines
    // nor yields an instance in the later builds.
    hidden.scissorUnion = IntRect();
    f.add(hidden, drawRecord(3, cycleBits(0)));
    EXPECT_FALSE(pairNeedsRasterPipelines(f.pair));

    DrawCallRecord specialised = drawRecord(1, cycleBits(0));
    // Gives this draw a description of its own, so that the stored pipeline matches it and not the
    // plain draw added further down.
    specialised.renderParams.combine = 7;
    rhi::RenderPipeline* const specialisedPipeline = f.pipelines.specialize(specialised.renderParams);
    f.add(f.projection(1), specialised);
    EXPECT_TRUE(pairNeedsRasterPipelines(f.pair));
    f.instances.clear();
    f.build();
    // One clear and one specialised draw; the hidden projection adds nothing.
    ASSERT_EQ(f.instances.size(), 2u);
    EXPECT_EQ(f.instances[1].draw.pipeline, specialisedPipeline);

    // Same mode as the specialised draw but with combine 0, so no stored pipeline matches and the
    // missing uber set is the only choice left.
    f.add(f.projection(1), drawRecord(2, cycleBits(0)));
    f.instances.clear();
    try {
        f.build();
        // Reached only if build returns normally; without this line a build that did not throw
        // would pass unnoticed.
        ADD_FAILURE() << "a draw without a raster pipeline was built";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "raster pipeline unavailable: the uber raster pipelines are not built");
    }
}

TEST(RasterInstances, HookValueTakesTheDepthTestAndWriteUberPipeline) {
    PairFixture f;
    Projection& p = f.projection(1);
    DrawCallRecord plain = drawRecord(0, cycleBits(0));
    DrawCallRecord hooked = drawRecord(1, cycleBits(0));
    hooked.renderParams.combine = 7;  // its own description, with a specialised pipeline
    f.pipelines.specialize(hooked.renderParams);
    f.add(p, plain);
    f.add(p, hooked);
    // Hooks draw 1 alone. Draw 0 gets a default record and serves as the unhooked comparison.
    f.setHook(1, 0.5f, 3.75f);
    f.build();
    ASSERT_EQ(f.instances.size(), 2u);
    // Slots are numbered depth test + 2 x depth write + 4 x alpha accumulate. The plain draw has
    // none of the three, hence slot 0.
    EXPECT_EQ(f.instances[0].draw.pipeline, f.pipelines.at(0));
    EXPECT_EQ(f.instances[0].drawAlpha, 0.0f);
    // The hook outranks both the draw's own mode, which has no depth bits, and the specialised
    // pipeline stored for its description.
    EXPECT_EQ(f.instances[1].draw.pipeline, f.cache.getUberPipelines()->getPipeline(true, true, false));
    EXPECT_EQ(f.instances[1].drawAlpha, 0.5f);
    // The group is the hook index with its fraction dropped: 3.75 gives 3.
    EXPECT_EQ(f.instances[1].alphaGroup, 3);
}

TEST(RasterInstances, SpecialisedPipelineServesUnlessUbershadersOnly) {
    for (bool ubershadersOnly : {false, true}) {
        PairFixture f;
        f.params.ubershadersOnly = ubershadersOnly;
        DrawCallRecord record = drawRecord(0, cycleBits(0) | 0x30);  // depth test and write
        rhi::RenderPipeline* const specialised = f.pipelines.specialize(record.renderParams);
        f.add(f.projection(1), record);
        f.build();
        // Test (0x10) and write (0x20) together select slot 1 + 2 = 3. The stored pipeline exists
        // in both rounds, so only the flag decides between them.
        EXPECT_EQ(f.instances[0].draw.pipeline, ubershadersOnly ? f.pipelines.at(3) : specialised);
        EXPECT_EQ(f.instances[0].kind, RasterInstanceKind::triangles);
    }
}

TEST(RasterInstances, DrawLimitCountsAcrossProjections) {
    PairFixture f;
    // Two projections of two draws make four. A limit of 3 drops the second draw of the second
    // projection, whereas a count restarted for each projection would keep all four.
    f.params.drawLimit = 3;
    for (int p = 0; p < 2; p++) {
        Projection& projection = f.projection(p == 0 ? 1 : 3);
        for (std::uint32_t d = 0; d < 2; d++) f.add(projection, drawRecord(d, cycleBits(0)));
    }
    f.build();
    EXPECT_EQ(f.instances.size(), 3u);
    EXPECT_EQ(f.drawIndexRecords.size(), 3u);
    EXPECT_EQ(f.list.size(), 3u);
}

TEST(RasterInstances, EmptyScissorsGiveNoInstances) {
    PairFixture f;
    Projection& p = f.projection(1);
    f.add(p, drawRecord(0, cycleBits(0)));
    // Emptied after the draw was added, while the draw's own scissor still covers the full target:
    // the projection's rectangle alone is enough to drop it.
    p.scissorUnion = IntRect();
    f.build();
    EXPECT_TRUE(f.instances.empty());
    EXPECT_TRUE(f.list.empty());
}

// A record with mode 1 opens a batch and one with mode 2 closes it. Draws in between read their
// indices from the batch's output, and draws after it go back to their own index start.
TEST(RasterInstances, VertexTestMarkersOpenAndCloseABatch) {
    PairFixture f;
    Projection& p = f.projection(1);
    DrawCallRecord begin = drawRecord(0, cycleBits(0));
    begin.vertexTestMode = 1;
    begin.vertexTestIndex = 9;
    begin.triangleIndexStart = 30;
    DrawCallRecord first = drawRecord(1, cycleBits(0));
    first.triangleCount = 2;
    DrawCallRecord second = drawRecord(2, cycleBits(0));
    second.triangleCount = 4;
    DrawCallRecord end = drawRecord(3, cycleBits(0));
    end.vertexTestMode = 2;
    DrawCallRecord after = drawRecord(4, cycleBits(0));
    after.triangleIndexStart = 90;
    for (const auto& record : {begin, first, second, end, after}) f.add(p, record);
    f.build();
    ASSERT_EQ(f.instances.size(), 5u);
    const RasterInstance& head = f.instances[0];
    EXPECT_EQ(head.kind, RasterInstanceKind::vertexTest);
    EXPECT_EQ(head.vertexTest.vertexTestIndex, 9u);
    // The batch begins behind the marker's own triangle: 30 + 3 x 1 = 33.
    EXPECT_EQ(head.vertexTest.indexStart, 33u);
    EXPECT_EQ(head.vertexTest.outputStart, 0u);
    // Three indices for each triangle of the two enclosed draws: 3 x (2 + 4) = 18. The markers'
    // triangles are not counted.
    EXPECT_EQ(head.vertexTest.outputCount, 18u);
    EXPECT_EQ(f.instances[1].first, 0u);
    // The second draw follows the first one's 3 x 2 output indices.
    EXPECT_EQ(f.instances[2].first, 6u);
    EXPECT_EQ(f.instances[2].flags & RasterInstanceFlag::vertexTestIndices, RasterInstanceFlag::vertexTestIndices);
    // The closing marker keeps an empty instance, so positions still line up with the draws and
    // the next draw is at 4.
    EXPECT_EQ(f.instances[3].kind, RasterInstanceKind::none);
    EXPECT_EQ(f.instances[4].first, 90u);
    EXPECT_EQ(f.instances[4].flags, 0u);
}

TEST(RasterArithmetic, ScissorAnchors) {
    const std::array<float, 4> scale{2.0f, 2.0f, 1.0f, 1.0f};
    const IntRect rect(40 * 4, 0, 280 * 4, 240 * 4);
    // Centred: 0.75 aspect about the centre 160.
    const IntRect centred = scaledScissorRect(rect, scale, 320, 0.75f, 0.0f, 0, 2048, 2048);
    // The left edge is 160 - 120 x 0.75 = 70 and the right edge 160 + 120 x 0.75 = 250, both then
    // doubled. Height takes the scale but not the aspect: 240 x 2 = 480.
    EXPECT_EQ(centred, IntRect(140, 0, 500, 480));
    EXPECT_EQ((centred.left + centred.right) / 2, 320);
    // Left edge anchored at 0 with full extension: about 0 instead of the centre, moving it by the
    // whole margin (160 x (1 - 0.75) x 2 = 80).
    const IntRect anchored = scaledScissorRect(rect, scale, 320, 0.75f, 1.0f, 0, 0, 2048);
    EXPECT_EQ(anchored.left, 60);
    // The right edge keeps origin 2048, so it stays where the centred case put it; each edge
    // follows its own anchor.
    EXPECT_EQ(anchored.right, 500);
    EXPECT_EQ(scaledScissorRect(IntRect(), scale, 320, 1.0f, 0.0f, 0, 2048, 2048), IntRect(0, 0, 0, 0));
}

TEST(RasterArithmetic, ScaleBelowHalfKeepsAWholePixel) {
    const std::array<float, 4> scale{0.4f, 0.4f, 1.0f, 1.0f};
    const IntRect rect(10 * 4, 0, 100 * 4, 50 * 4);
    const IntRect scaled = scaledScissorRect(rect, scale, 320, 1.0f, 0.0f, 1, 0, 0);
    // 10 x 0.4 = 4 and 100 x 0.4 = 40, and the offset argument of 1 is then taken from both edges.
    EXPECT_EQ(scaled.left, 4 - 1);
    EXPECT_EQ(scaled.right, 40 - 1);
    const rhi::RenderViewport viewport = scaledViewport(rect, scale, 320, 1.0f, 0.0f, 0.0f, 0, 0);
    // Infinity and NaN, which a division by a scale rounded down to zero would leave behind, both
    // fail here. The exact viewport is not pinned.
    EXPECT_TRUE(std::isfinite(viewport.x) && std::isfinite(viewport.width));
}

TEST(RasterArithmetic, ViewportFixedRect) {
    // The negative vertical half extent flips the axis, yet the resulting rectangle must still
    // have its top above its bottom.
    const ViewportRecord viewport{{160, -120, 0}, {160, 120, 0}};
    EXPECT_EQ(viewportFixedRect(viewport, {1, 1, -1, -1}), IntRect(0, 0, 320 * 4, 240 * 4));
}

TEST(RasterArithmetic, FixedNoiseSwitch) {
    EXPECT_TRUE(fixedRasterNoiseValue("1"));
    // Nothing but the exact string "1" switches it on, and a null pointer reads as off. The cast
    // lets the list deduce a single element type.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "1 ", "11"}) {
        EXPECT_FALSE(fixedRasterNoiseValue(value));
    }
}

TEST(RasterArithmetic, TextureArrayCapacityStaysInTheDeclaredCount) {
    // Capacity is rounded up to a power of two, at least 1, and then capped: 10 gives 16, while 60
    // would give 64 and is held to 61. The largest 32-bit count must reach the cap without
    // wrapping on the way.
    EXPECT_EQ(textureArrayCapacity(0, 8192), 1u);
    EXPECT_EQ(textureArrayCapacity(10, 8192), 16u);
    EXPECT_EQ(textureArrayCapacity(60, 61), 61u);
    EXPECT_EQ(textureArrayCapacity(0xFFFFFFFF, 8192), 8192u);
    rhi::RenderDeviceCapabilities capabilities;
    capabilities.descriptorIndexing = true;
    using rhi::RenderDeviceType;
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::DISCRETE, 10, 30), 8192u);
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::CPU, 10, 30), 8192u);
    capabilities.descriptorIndexing = false;
    capabilities.maxPerStageSampledImages = 128;
    capabilities.maxSetSampledImages = 768;
    capabilities.maxPerStageResources = 128;
    // Two texture arrays share what the limits leave. Resources allow (128 - 20) / 2 = 54 and
    // sampled images (128 - 6) / 2 = 61, and the smaller one wins. With only 2 other resources the
    // image limit decides, giving 61.
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::DISCRETE, 6, 20), 54u);
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::INTEGRATED, 6, 2), 61u);
    // A processor device keeps its compiles short; the limits still bound it.
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::CPU, 6, 20), processorTextureArrayCount);
    capabilities.maxPerStageResources = 12;
    // (12 - 2) / 2 = 5, below the processor device's usual count, so the limit takes over.
    EXPECT_EQ(textureArrayDeclaredCount(capabilities, RenderDeviceType::CPU, 6, 2), 5u);
}

}  // namespace
}  // namespace Kiln
