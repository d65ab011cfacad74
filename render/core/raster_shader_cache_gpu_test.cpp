// The uber raster pipelines on lavapipe under validation: made by their creation threads, complete
// after the first wait, and rebuilt by the cache's set-up.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "render/core/raster_shader_cache.h"
#include "render/core/testing/gpu_rig.h"

namespace Kiln {
namespace {

struct UberFixture : GpuRig {
    void SetUpRig() { ASSERT_TRUE(openGpu("Uber Pipelines")); }
};

TEST(UberRasterPipelinesGpu, TheFirstWaitCompletesTheSetAndReleasesTheShaders) {
    UberFixture rig;
    rig.SetUpRig();
    for (const std::int32_t threads : {1, 3, 12}) {
        SCOPED_TRACE(threads);
        UberRasterPipelines uber(rig.device.get(), rhi::RenderShaderFormat::SPIRV, {}, *rig.library, threads);
        EXPECT_EQ(uber.creationThreadCount(), static_cast<std::size_t>(std::min(threads, 8)));
        EXPECT_NE(uber.ditherNoiseAdd, nullptr);
        EXPECT_NE(uber.ditherNoiseSubtract, nullptr);
        EXPECT_NE(uber.ditherNoiseSubtractNegated, nullptr);
        uber.waitForCreation();
        EXPECT_TRUE(uber.isCreated());
        EXPECT_FALSE(uber.holdsUberShaders());
        EXPECT_EQ(uber.creationThreadCount(), 0u);
        for (const auto& pipeline : uber.pipelines) EXPECT_NE(pipeline, nullptr);
        uber.waitForCreation();  // returns at once
        EXPECT_TRUE(uber.isCreated());
    }
}

// A set that is never waited for is joined by its destructor; set-up replaces the set.
TEST(UberRasterPipelinesGpu, SetUpReplacesTheSetAndTheDestructorJoins) {
    UberFixture rig;
    rig.SetUpRig();
    { UberRasterPipelines unwaited(rig.device.get(), rhi::RenderShaderFormat::SPIRV, {}, *rig.library, 4); }
    RasterShaderCache cache(1, 2);
    EXPECT_EQ(cache.getUberPipelines(), nullptr);
    EXPECT_FALSE(cache.uberPipelinesComplete());
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    const UberRasterPipelines* first = cache.getUberPipelines();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(cache.uberPipelinesComplete());
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    EXPECT_TRUE(cache.uberPipelinesComplete());
}

const RasterDescription smooth{0xFFFE793CFCFFFFFFull, 0x0F0A4000, 1u << 3};
const RasterDescription flat{0xFFFDF6FBFCFFFFFFull, 0x0F0A4030ull | (std::uint64_t{1} << 52), 0};

// A submitted description is specialised by a worker into a pipeline of its own, flat and smooth,
// both of its modules folded by the SPIR-V specialiser, which the first set-up parsed.
TEST(RasterShaderCacheGpu, WorkersSpecialiseSubmittedDescriptions) {
    UberFixture rig;
    rig.SetUpRig();
    RasterShaderCache cache(2, 2);
    EXPECT_EQ(cache.spirvModules(), nullptr);
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    const SpirvRasterModules* modules = cache.spirvModules();
    ASSERT_NE(modules, nullptr);
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    EXPECT_EQ(cache.spirvModules(), modules) << "parsed once per cache";
    cache.submit(smooth);
    cache.submit(flat);
    cache.waitUntilIdle();
    EXPECT_EQ(cache.shaderCount(), 2u);
    EXPECT_EQ(cache.submittedCount(), 2u);
    for (const RasterDescription& d : {smooth, flat}) {
        const RasterShader* shader = cache.getGPUShader(d);
        ASSERT_NE(shader, nullptr);
        EXPECT_NE(shader->pipeline, nullptr);
        EXPECT_EQ(shader->specializedStages, 2u);
    }
    cache.discardQueue();
    cache.reset();
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.submittedCount(), 0u);
}

// A module the specialiser refuses (here one with an OpNop) is named once, when it is parsed, and
// the driver specialises it for every description that uses it; the other stage is still folded.
TEST(RasterShaderCacheGpu, AModuleTheSpecialiserRefusesIsLeftToTheDriver) {
    UberFixture rig;
    rig.SetUpRig();
    const SpirvRasterModules::Source embedded = SpirvRasterModules::embedded(SpirvRasterModules::smoothPixel);
    std::vector<std::uint32_t> withNop(embedded.words, embedded.words + embedded.size / 4);
    // After the first block's label and variables.
    std::size_t at = 5;
    while ((withNop[at] & 0xFFFF) != 248) at += withNop[at] >> 16;
    do at += withNop[at] >> 16;
    while ((withNop[at] & 0xFFFF) == 59);
    withNop.insert(withNop.begin() + static_cast<std::ptrdiff_t>(at), 0x00010000u);
    auto modules = std::make_unique<SpirvRasterModules>();
    modules->sources[SpirvRasterModules::smoothPixel] = {withNop.data(), withNop.size() * 4, "rasterSpecPS"};
    testing::internal::CaptureStderr();
    modules->parse();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "raster shader module rasterSpecPS is left to the driver's specialisation: OpNop is not supported yet.\n");

    RasterShaderCache cache(1, 2);
    cache.replaceSpirvModules(std::move(modules));
    testing::internal::CaptureStderr();
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    cache.submit(smooth);
    cache.submit(flat);
    cache.waitUntilIdle();
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const RasterShader* driver = cache.getGPUShader(smooth);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(driver->pipeline, nullptr);
    EXPECT_EQ(driver->specializedStages, 1u);
    const RasterShader* folded = cache.getGPUShader(flat);
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->specializedStages, 2u);
    cache.discardQueue();
    cache.reset();
}

// A description whose module the specialiser cannot fold stays on the uber pipelines: no shader
// is stored, and the cache says why once however many descriptions fail.
TEST(RasterShaderCacheGpu, ADescriptionThatCannotBeSpecialisedStaysOnTheUberPipelines) {
    UberFixture rig;
    rig.SetUpRig();
    // A SpecId on a plain constant: patching it fails.
    const std::vector<std::uint32_t> broken = {0x07230203, 0x00010300, 0,          4, 0,  // header, bound 4
                                               0x00040047, 2,          1,          0,     // OpDecorate %2 SpecId 0
                                               0x00040015, 1,          32,         0,     // %1 = OpTypeInt 32 0
                                               0x0004002B, 1,          2,          5};    // %2 = OpConstant %1 5
    auto modules = std::make_unique<SpirvRasterModules>();
    modules->sources[SpirvRasterModules::smoothPixel] = {broken.data(), broken.size() * 4, "rasterSpecPS"};
    modules->parse();
    ASSERT_TRUE(modules->usable[SpirvRasterModules::smoothPixel]);

    RasterShaderCache cache(1, 2);
    cache.replaceSpirvModules(std::move(modules));
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    const RasterDescription second{smooth.combine, smooth.otherMode | 0x10, smooth.drawStatusFlags};
    testing::internal::CaptureStderr();
    cache.submit(smooth);
    cache.submit(second);
    cache.waitUntilIdle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "raster shader specialisation failed: rasterSpecPS: Optimization error. Can't patch opCode 43.\n");
    EXPECT_EQ(cache.shaderCount(), 0u);
    EXPECT_EQ(cache.getGPUShader(smooth), nullptr);
    EXPECT_TRUE(cache.uberPipelinesComplete());
    cache.submit(flat);
    cache.waitUntilIdle();
    EXPECT_EQ(cache.shaderCount(), 1u) << "the other modules are still folded";
}

}  // namespace
}  // namespace Kiln
