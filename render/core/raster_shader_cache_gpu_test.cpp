// The uber raster pipelines on lavapipe under validation: made by their creation threads, complete
// after the first wait, and rebuilt by the cache's set-up.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// A submitted description is specialised by a worker into a pipeline of its own, flat and smooth.
TEST(RasterShaderCacheGpu, WorkersSpecialiseSubmittedDescriptions) {
    UberFixture rig;
    rig.SetUpRig();
    RasterShaderCache cache(2, 2);
    cache.setup(rig.device.get(), rhi::RenderShaderFormat::SPIRV, *rig.library, {});
    const RasterDescription smooth{0xFFFE793CFCFFFFFFull, 0x0F0A4000, 1u << 3};
    const RasterDescription flat{0xFFFDF6FBFCFFFFFFull, 0x0F0A4030ull | (std::uint64_t{1} << 52), 0};
    cache.submit(smooth);
    cache.submit(flat);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (cache.shaderCount() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const RasterDescription& d : {smooth, flat}) {
        const RasterShader* shader = cache.getGPUShader(d);
        ASSERT_NE(shader, nullptr);
        EXPECT_NE(shader->pipeline, nullptr);
    }
    cache.discardQueue();
    cache.reset();
    EXPECT_EQ(cache.shaderCount(), 0u);
}

}  // namespace
}  // namespace Kiln
