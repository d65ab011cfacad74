/*
 * Checks the path from a raster description (combiner words, mode words and flags) to pipeline
 * switches, from switches to a pipeline description, and from sample count and flags to a shader
 * module. It also exercises the two holders of finished pipelines: the eight numbered uber
 * pipelines and the cache that queues descriptions for worker threads. Fake pipelines and a
 * replaceable shader builder let the cache tests run without a graphics device. Tests that count
 * queued entries give the cache zero workers so that nothing drains the queue, while the threaded
 * ones synchronise through promises, joins and discardQueue.
 */
#include "render/core/raster_shader_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "render/core/host_device_fixture.h"
#include "render/core/shader_library.h"
#include "render/resources/testing/spirv_validation.h"
#include "shaders/rasterSpecFlatMSPS.h"
#include "shaders/rasterSpecFlatPS.h"
#include "shaders/rasterSpecFlatVS.h"
#include "shaders/rasterSpecMSPS.h"
#include "shaders/rasterSpecPS.h"
#include "shaders/rasterSpecVS.h"
#include "shaders/rasterUberMSPS.h"
#include "shaders/rasterUberPS.h"
#include "shaders/rasterUberVS.h"

namespace Kiln {
namespace {

// Unshifted values of the cycle field; description() moves them to bit 20 of the high mode word.
constexpr std::uint32_t oneCycle = 0, twoCycle = 1, copyCycle = 2, fillCycle = 3;

// Blender selectors as two-bit values. The two cycles interleave: p1 sits at bit 30 and p2 at bit
// 28, a1 at 26 and a2 at 24, and so on down to b2 at 16. Nothing is masked, so a selector above 3
// would spill into its neighbour.
struct Blender {
    std::uint32_t p1 = 0, a1 = 0, m1 = 0, b1 = 0, p2 = 0, a2 = 0, m2 = 0, b2 = 0;
    bool forced = false;
    // For example m1 = 1, b1 = 3 and forced give 0x400000 | 0xC0000 | 0x4000 = 0x4C4000.
    std::uint32_t word() const {
        return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16 |
               (forced ? 1u << 14 : 0u);
    }
};

RasterDescription description(std::uint32_t cycle, std::uint32_t low, std::uint32_t flags = 0) {
    // The shift by 20 happens in 32 bits and the widened result then moves up by 32, so twoCycle
    // sets bit 52 of the mode words. The combiner words stay 0 because the switches tested here do
    // not depend on them.
    return {0, static_cast<std::uint64_t>(cycle << 20) << 32 | low, flags};
}

// A row compares the whole switch set, so a switch that turns on unexpectedly fails it just as a
// missing one does.
TEST(RasterPipelineSwitches, FollowTheCycleTypeBlenderAndFlags) {
    struct Case {
        const char* name;
        RasterDescription description;
        RasterPipelineSwitches expected;
    };
    const auto blend = [](std::uint32_t cycle, Blender b) { return description(cycle, b.word()); };
    // Dual-source blending is expected where a blender cycle really reads memory. P = memory
    // counts even unforced; M = memory counts only when blending is forced, and a forced read
    // drops out when its factor selector is 3 (m1 = 1 with b1 = 3 expects no switch). Rows with
    // plain lists depend on the member order of RasterPipelineSwitches. Coverage needs both bits:
    // 0x300 accumulates alpha, 0x200 does not.
    const Case cases[] = {
        // Copy: no blending, culling or depth whatever the bits; coverage still accumulates.
        {"copy", description(copyCycle, 0x30 | 0x100 | Blender{.p1 = 1}.word(), 0x6),
         {false, false, true, false, false, true, false}},
        {"fill keeps culling", description(fillCycle, Blender{.p1 = 1}.word(), 0x4),
         {false, true, false, false, false, false, false}},
        {"decal depth is no test", description(oneCycle, 0x10 | 0xC00), {false, false, false, false, false, false, false}},
        {"depth test", description(oneCycle, 0x10), {false, false, false, true, false, false, false}},
        {"depth write alone", description(oneCycle, 0x20), {false, false, false, false, true, false, false}},
        {"coverage 3", description(oneCycle, 0x300), {false, false, false, false, false, true, false}},
        {"coverage 2", description(oneCycle, 0x200), {}},
        {"HDR", description(oneCycle, 0, 1u << 29), {false, false, false, false, false, false, true}},
        {"1 cycle: P1 memory", blend(oneCycle, {.p1 = 1, .a1 = 3}), {.dualSourceBlend = true}},
        {"1 cycle: M1 memory unforced", blend(oneCycle, {.m1 = 1}), {}},
        {"1 cycle forced: M1 memory", blend(oneCycle, {.m1 = 1, .forced = true}), {.dualSourceBlend = true}},
        {"1 cycle forced: M1 times zero", blend(oneCycle, {.m1 = 1, .b1 = 3, .forced = true}), {}},
        {"1 cycle forced: P1 times zero", blend(oneCycle, {.p1 = 1, .a1 = 3, .forced = true}), {}},
        {"2 cycle: P2 memory", blend(twoCycle, {.p2 = 1, .a2 = 3}), {.dualSourceBlend = true}},
        {"2 cycle: first cycle reads", blend(twoCycle, {.p1 = 1}), {.dualSourceBlend = true}},
        {"2 cycle: M2 memory unforced", blend(twoCycle, {.m2 = 1}), {}},
        {"2 cycle forced: M2 memory", blend(twoCycle, {.m2 = 1, .forced = true}), {.dualSourceBlend = true}},
        {"2 cycle forced: M2 times zero", blend(twoCycle, {.m2 = 1, .b2 = 3, .forced = true}), {}},
        {"2 cycle forced: P2 times zero", blend(twoCycle, {.p2 = 1, .a2 = 3, .forced = true}), {}},
        {"2 cycle forced: first cycle reads", blend(twoCycle, {.m1 = 1, .forced = true}), {.dualSourceBlend = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rasterPipelineSwitches(c.description), c.expected);
    }
}

// Graphics APIs write depth only while the depth stage is enabled, so a write without a test is
// expressed as an enabled stage whose comparison passes everything.
TEST(RasterPipelineSwitches, DepthWriteAloneAlwaysPassesAndDualSourceBlendsBySourceOneAlpha) {
    RasterPipelineOptions options;
    options.switches.depthWrite = true;
    options.switches.dualSourceBlend = true;
    options.switches.alphaAccumulate = true;
    const rhi::RenderGraphicsPipelineDesc desc = rasterPipelineDesc(options);
    EXPECT_TRUE(desc.depthEnabled);
    EXPECT_TRUE(desc.depthWriteEnabled);
    EXPECT_EQ(desc.depthFunction, rhi::RenderComparisonFunction::ALWAYS);
    EXPECT_TRUE(desc.depthClipEnabled);
    const rhi::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    EXPECT_TRUE(blend.blendEnabled);
    // Colour becomes source x a + target x (1 - a), where a is the alpha of the pixel shader's
    // second output.
    EXPECT_EQ(blend.srcBlend, rhi::RenderBlend::SRC1_ALPHA);
    EXPECT_EQ(blend.dstBlend, rhi::RenderBlend::INV_SRC1_ALPHA);
    // With alphaAccumulate the alpha channel is a plain sum of source and target, independent of
    // the colour factors.
    EXPECT_EQ(blend.srcBlendAlpha, rhi::RenderBlend::ONE);
    EXPECT_EQ(blend.dstBlendAlpha, rhi::RenderBlend::ONE);
    EXPECT_EQ(desc.inputSlotsCount, 3u);
    EXPECT_EQ(desc.depthTargetFormat, rhi::RenderFormat::D32_FLOAT);

    // Starting again from defaults keeps the depth write and blend switches of the first half out
    // of the second.
    options = {};
    options.switches.depthTest = true;
    options.switches.cullFront = true;
    options.switches.depthClipDisabled = true;
    const rhi::RenderGraphicsPipelineDesc tested = rasterPipelineDesc(options);
    EXPECT_EQ(tested.depthFunction, rhi::RenderComparisonFunction::LESS);
    EXPECT_FALSE(tested.depthWriteEnabled);
    EXPECT_FALSE(tested.depthClipEnabled);
    EXPECT_EQ(tested.cullMode, rhi::RenderCullMode::FRONT);
    // Neither dualSourceBlend nor alphaAccumulate is set here, so blending must be off altogether.
    EXPECT_FALSE(tested.renderTargetBlend[0].blendEnabled);
}

// Job j goes to list j modulo the thread count, one job for each of the eight uber pipelines.
TEST(UberRasterPipelines, JobsAreDealtOverAtMostEightThreads) {
    using Lists = std::vector<std::vector<std::uint32_t>>;
    EXPECT_EQ(dealUberJobs(1), (Lists{{0, 1, 2, 3, 4, 5, 6, 7}}));
    // With three threads job 7 lands in list 1, since 7 mod 3 = 1, and the last list is one job
    // short.
    EXPECT_EQ(dealUberJobs(3), (Lists{{0, 3, 6}, {1, 4, 7}, {2, 5}}));
    // Twelve threads are cut to eight, since a ninth list would have no job; list 7 then holds job
    // 7 alone.
    EXPECT_EQ(dealUberJobs(12).size(), 8u);
    EXPECT_EQ(dealUberJobs(12)[7], (std::vector<std::uint32_t>{7}));
}

// Stands in where a test needs a non-null pipeline with an address of its own but draws nothing.
struct FakePipeline : rhi::RenderPipeline {
    void setName(const std::string&) const override {}
    rhi::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
};

// Fills the slots without a device, so a returned pointer identifies the slot it came from.
struct NumberedUberPipelines : UberRasterPipelines {
    NumberedUberPipelines() {
        for (auto& pipeline : pipelines) pipeline = std::make_unique<FakePipeline>();
    }
};

// The three switches are the bits of the slot number: the outer two together give 4 + 1 = 5, the
// middle one alone gives 2, and all three give 7.
TEST(UberRasterPipelines, PipelinesAreNumberedByTheirSwitches) {
    NumberedUberPipelines uber;
    EXPECT_EQ(uber.getPipeline(true, false, true), uber.pipelines[5].get());
    EXPECT_EQ(uber.getPipeline(false, true, false), uber.pipelines[2].get());
    EXPECT_EQ(uber.getPipeline(true, true, true), uber.pipelines[7].get());
}

TEST(UberRasterPipelines, AFormatWithoutUberShadersStartsNothing) {
    const ShaderLibrary library(false, false);
    // The null device is acceptable because a format without uber shaders must return before any
    // device call; the four requested threads are not started either.
    UberRasterPipelines uber(nullptr, rhi::RenderShaderFormat::UNKNOWN, {}, library, 4);
    EXPECT_EQ(uber.creationThreadCount(), 0u);
    EXPECT_EQ(uber.pipelineLayout, nullptr);
    EXPECT_EQ(uber.getPipeline(false, false, false), nullptr);
    // Must return at once although no thread will ever report completion, otherwise a caller
    // waiting at start-up would hang.
    uber.waitForCreation();
    EXPECT_TRUE(uber.isCreated());
}

// Expected values are the embedded arrays themselves, so the comparisons are between addresses.
// Bit 3 of the flags picks the smooth forms and its absence the flat ones.
TEST(RasterShaders, SampleCountPicksTheBackgroundDepthForm) {
    namespace S = zvk::shaders;
    EXPECT_EQ(uberRasterShaders(rhi::RenderShaderFormat::SPIRV, 1).pixelShader, S::rasterUberPS);
    EXPECT_EQ(uberRasterShaders(rhi::RenderShaderFormat::SPIRV, 1).vertexShader, S::rasterUberVS);
    EXPECT_EQ(specializableRasterShaders(1u << 3, 1).pixelShader, S::rasterSpecPS);
    EXPECT_EQ(specializableRasterShaders(1u << 3, 1).vertexShader, S::rasterSpecVS);
    EXPECT_EQ(specializableRasterShaders(0, 1).pixelShader, S::rasterSpecFlatPS);
    EXPECT_EQ(specializableRasterShaders(0, 1).vertexShader, S::rasterSpecFlatVS);
    // Any count above one shares a single multisampled module; the count itself does not select
    // further variants.
    for (const std::uint32_t samples : {2u, 4u, 8u}) {
        SCOPED_TRACE(samples);
        EXPECT_EQ(uberRasterShaders(rhi::RenderShaderFormat::SPIRV, samples).pixelShader, S::rasterUberMSPS);
        EXPECT_EQ(uberRasterShaders(rhi::RenderShaderFormat::SPIRV, samples).pixelShaderSize, S::rasterUberMSPSSize);
        EXPECT_EQ(specializableRasterShaders(1u << 3, samples).pixelShader, S::rasterSpecMSPS);
        EXPECT_EQ(specializableRasterShaders(0, samples).pixelShader, S::rasterSpecFlatMSPS);
    }
    // An unsupported format is reported as a null shader, which callers can test for.
    EXPECT_EQ(uberRasterShaders(rhi::RenderShaderFormat::UNKNOWN, 1).vertexShader, nullptr);
}

// The six embedded modules parse as they are (their texture arrays are sized through an
// OpSpecConstantOp), and each description's words fold them into valid modules that keep only the
// texture arrays' length for the pipeline.
TEST(SpirvRasterModules, TheEmbeddedModulesSpecialiseIntoValidModules) {
    SpirvRasterModules modules;
    // Stderr is captured around parse() so that a complaint about a module fails the test even if
    // the module still counts as usable.
    testing::internal::CaptureStderr();
    modules.parse();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (std::uint32_t i = 0; i < SpirvRasterModules::count; i++) EXPECT_TRUE(modules.usable[i]) << i;

    constexpr std::uint32_t smooth = 1u << 3;
    // Two rows set flag bit 3 and two leave it clear, so smooth and flat modules are both folded.
    // Mode bits above 31 belong to the high word: bit 52 is the cycle field's lowest bit.
    const RasterDescription descriptions[] = {
        {0xFFFE793CFCFFFFFFull, 0x0F0A4000, smooth},                                          // shade, one cycle
        {0xFFFDF6FBFCFFFFFFull, 0x0F0A4030ull | (std::uint64_t{1} << 52), 0},                // flat, two cycles
        {0x00FFFFFFFFFCF9FCull, std::uint64_t{copyCycle << 20} << 32, smooth | (1u << 17)},  // copy, texel 0
        {0x00121824FF33FFFFull, 0x00552078ull | std::uint64_t{1u << 19} << 32, 1u << 2},     // perspective, cull
    };
    // Opcode numbers from the SPIR-V specification.
    constexpr std::uint32_t opSpecConstant = 50, opDecorate = 71, opBranchConditional = 250;
    std::vector<SpecConstant> constants;
    std::vector<std::uint8_t> output;
    for (const RasterDescription& d : descriptions) {
        // One set of constants serves both stages and both sample counts; the words do not include
        // the sample count.
        rasterSpecConstants(d, constants);
        for (const std::uint32_t samples : {1u, 4u}) {
            for (const SpirvRasterModules::Index index :
                 {SpirvRasterModules::vertexIndex(d.drawStatusFlags),
                  SpirvRasterModules::pixelIndex(d.drawStatusFlags, samples)}) {
                const SpirvRasterModules::Source source = modules.sources[index];
                SCOPED_TRACE(testing::Message() << source.name << " flags " << d.drawStatusFlags);
                // Fatal on failure, because the checks below read what this call left in output.
                ASSERT_TRUE(SpirvSpecializer::specialize(modules.modules[index], constants.data(),
                                                         static_cast<std::uint32_t>(constants.size()), output, true));
                const std::vector<std::uint32_t> words = spirvWords(output);
                EXPECT_EQ(validateSpirv(words), "");
                const std::vector<std::uint32_t> original(source.words, source.words + source.size / 4);
                // Strictly fewer conditional branches shows that the constants were folded into
                // control flow and not merely substituted.
                EXPECT_LT(countSpirvOpcode(words, opBranchConditional), countSpirvOpcode(original, opBranchConditional));
                // Relies on the index order placing the vertex modules before smoothPixel.
                const bool pixel = index >= SpirvRasterModules::smoothPixel;
                EXPECT_EQ(countSpirvOpcode(words, opSpecConstant), pixel ? 1u : 0u);
                std::size_t specIds = 0;
                // Instructions start after the five-word header. An instruction's first word holds
                // its length in words in the upper half and its opcode in the lower half, so the
                // walk advances by the upper half. Word 2 of OpDecorate is the decoration, and 1
                // is SpecId.
                for (std::size_t w = 5; w < words.size(); w += words[w] >> 16) {
                    specIds += (words[w] & 0xFFFF) == opDecorate && words[w + 2] == 1;
                }
                EXPECT_EQ(specIds, pixel ? 1u : 0u);
            }
        }
    }
}

// With no workers a queued description stays queued, which makes the counts exact.
TEST(RasterShaderCache, ADescriptionIsQueuedOnceUntilReset) {
    RasterShaderCache cache(0, 1);
    const RasterDescription d = description(oneCycle, 0x30);
    cache.submit(d);
    cache.submit(d);
    EXPECT_EQ(cache.queuedCount(), 1u);
    cache.submit(description(oneCycle, 0x20));
    EXPECT_EQ(cache.queuedCount(), 2u);
    cache.discardQueue();
    EXPECT_EQ(cache.queuedCount(), 0u);
    cache.submit(d);  // dropped, but still submitted
    EXPECT_EQ(cache.queuedCount(), 0u);

    cache.storeShader(std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>()));
    EXPECT_EQ(cache.shaderCount(), 1u);
    ASSERT_NE(cache.getGPUShader(d), nullptr);
    EXPECT_EQ(cache.getGPUShader(description(oneCycle, 0x20)), nullptr);
    // Unlike discardQueue, reset also forgets which descriptions were submitted, so the same one
    // can be queued again below.
    cache.reset();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShader(d), nullptr);
    cache.submit(d);
    EXPECT_EQ(cache.queuedCount(), 1u);
}

// A device that passes too few interpolant components for the specialised forms keeps every draw
// on the uber pipelines: nothing is queued, and set-up says why.
TEST(RasterShaderCache, ADeviceWithTooFewInterpolantsKeepsEveryDrawOnTheUberPipelines) {
    const ShaderLibrary library(false, false);
    test::HostDevice device;
    RasterShaderCache cache(0, 1);
    const struct {
        std::uint32_t components;
        std::size_t queued;
        const char* said;
    } cases[] = {
        {64, 0,
         "raster shaders stay on the uber pipelines: the device passes 64 interpolant components, the specialised "
         "forms need 120\n"},
        {120, 1, ""},
        {128, 1, ""},
    };
    for (const auto& c : cases) {
        // Set ahead of setup(), which is where the limit is expected to be read; 120 is itself
        // enough.
        device.capabilities.maxInterstageComponents = c.components;
        testing::internal::CaptureStderr();
        cache.setup(&device, rhi::RenderShaderFormat::UNKNOWN, library, {});
        cache.submit(description(oneCycle, 0x30));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.components;
        EXPECT_EQ(cache.queuedCount(), c.queued) << c.components;
        // Both calls are needed between rounds: discardQueue empties the queue, and reset makes
        // the same description acceptable again. Without the reset the second round would count 0.
        cache.discardQueue();
        cache.reset();
    }
}

// A worker in the middle of a shader holds `discardQueue` until the shader is stored; the queued
// descriptions behind it are dropped.
TEST(RasterShaderCache, DiscardQueueWaitsForABusyWorker) {
    // A single worker guarantees that the later two descriptions wait behind the first.
    RasterShaderCache cache(1, 1);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> built{0};
    cache.setShaderBuilder([&](const RasterDescription& d) {
        // Only the first build signals and blocks; a second set_value on the same promise would
        // throw.
        if (built++ == 0) {
            started.set_value();
            released.wait();
        }
        return std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>());
    });
    const RasterDescription first = description(oneCycle, 0x10);
    cache.submit(first);
    // Waits until the worker has taken the first description, so discardQueue finds it in progress
    // and not in the queue.
    started.get_future().wait();
    cache.submit(description(oneCycle, 0x20));
    cache.submit(description(oneCycle, 0x30));

    auto discarded = std::async(std::launch::async, [&] { cache.discardQueue(); });
    // A timeout after 50 ms means the call is still blocked on the unfinished shader.
    EXPECT_EQ(discarded.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    discarded.wait();
    EXPECT_EQ(cache.queuedCount(), 0u);
    EXPECT_NE(cache.getGPUShader(first), nullptr);
    EXPECT_EQ(cache.shaderCount(), 1u);
    EXPECT_EQ(built, 1);
}

// Descriptions submitted from several threads are each built once by the workers.
TEST(RasterShaderCache, WorkersBuildEachSubmittedDescriptionOnce) {
    RasterShaderCache cache(3, 1);
    std::atomic<int> built{0};
    cache.setShaderBuilder([&](const RasterDescription& d) {
        built++;
        return std::make_unique<RasterShader>(d, std::make_unique<FakePipeline>());
    });
    std::vector<std::thread> submitters;
    // Four threads submit the same 64 low words, 256 submissions in all, so three out of four must
    // be recognised as duplicates.
    for (int t = 0; t < 4; t++) {
        submitters.emplace_back([&] {
            for (std::uint32_t i = 0; i < 64; i++) cache.submit(description(oneCycle, i));
        });
    }
    for (std::thread& thread : submitters) thread.join();
    while (cache.shaderCount() < 64) std::this_thread::yield();
    // Waits for shaders still being built, so a duplicate build in progress would show in the
    // count below.
    cache.discardQueue();
    EXPECT_EQ(built, 64);
}

}  // namespace
}  // namespace Kiln
