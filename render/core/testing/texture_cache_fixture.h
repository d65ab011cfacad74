#pragma once
// The fixture of the texture cache's GPU tests: a GPU rig, a worker on the copy queue and a cache
// with one upload worker over them, torn down before the rig. Its stream workers are
// `streamThreads` (none unless a test's fixture sets it: most tests serve stream requests
// themselves, as a stream worker would).

#include <gtest/gtest.h>

#include <memory>

#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/texture_cache.h"

namespace Kiln {

class TextureCacheGpuTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        ASSERT_TRUE(openGpu("Texture Direct", deviceSeams));
        copyWorker = std::make_unique<RenderWorker>(device.get(), "Texture Copy", rhi::RenderCommandListType::COPY);
        cache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), streamThreads, library.get());
    }
    void TearDown() override {
        cache.reset();
        copyWorker.reset();
    }

    std::uint32_t streamThreads = 0;
    rhi::VulkanDeviceSeams deviceSeams;  // the driver's own unless a test sets them
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> cache;
};

}  // namespace Kiln
