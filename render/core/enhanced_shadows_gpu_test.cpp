// The enhanced shadows on lavapipe under validation: one ellipsoid proxy above a ground quad, its
// height mask and the receiver that darkens the quad under it on a 64 x 64 target.

#include "render/core/enhanced_shadows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/core/raster_instances.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/testing/enhanced_shadow_frames.h"
#include "render/core/testing/gpu_rig.h"

namespace Kiln {
namespace {

// With 64 pixels across 10 world units, one unit is 6.4 pixels, and the target's centre (32, 32)
// is world (5, 5).
constexpr std::uint32_t side = 64;
constexpr float worldSize = 10.0f;
// The three channels differ so that a darkening that is not proportional in each channel shows up
// in the comparison.
constexpr std::array<std::uint8_t, 3> ground{200, 150, 100};

class EnhancedShadowsGpuTest : public ::testing::Test, protected GpuRig {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, so it
        // has to cope with members that were not filled.
        ASSERT_TRUE(openGpu("Enhanced Shadows"));
        // The ground quad's six corners in target pixels at depth 0.5.
        std::vector<std::array<float, 4>> screen;
        // World x and z become screen x and y, so a corner at (10, 10) lands on pixel (64, 64).
        for (const zvk::diagnostics::ShadowVertex& v : test::groundQuad(worldSize))
            screen.push_back({v.x * side / worldSize, v.z * side / worldSize, 0.5f, 1.0f});
        GPUBufferSlot& positions = workload.vertexOutputs[VertexOutput::positions];
        // The capacity is set first because it is also the byte count handed to the buffer upload
        // below.
        positions.capacity = screen.size() * sizeof(screen[0]);
        positions.buffer =
            makeFilledBuffer(*device, *worker, screen.data(), positions.capacity, rhi::RenderBufferFlag::STORAGE);
        // The constants fill only the front of the block; the rest stays zero.
        std::array<std::uint8_t, 256> block{};
        const PairConstants constants{float(side), float(side), 1.0f, 1.0f, 0.0f};
        std::memcpy(block.data(), &constants, sizeof constants);
        framebufferParams =
            makeFilledBuffer(*device, *worker, block.data(), block.size(), rhi::RenderBufferFlag::CONSTANT);
    }
    void TearDown() override {
        // The renderer goes first, so its masks, pipelines and descriptor sets are gone before the
        // buffers it was given to draw with.
        renderer.reset();
        framebufferParams.reset();
        workload.vertexOutputs.release();
    }

    // Members are destroyed in reverse order, so the framebuffer goes before the targets whose
    // textures it was made from.
    struct Targets {
        std::unique_ptr<RenderTarget> color;
        std::unique_ptr<RenderTarget> depth;
        std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    };
    // Both targets take the same sample count, as the attachments of one framebuffer must agree on
    // it.
    Targets makeTargets(std::uint32_t samples) {
        rhi::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        Targets t;
        t.color = std::make_unique<RenderTarget>(0x100, RenderTarget::colorUsage, multisampling, false);
        t.color->setupColor(*worker, side, side);
        t.depth = std::make_unique<RenderTarget>(0x200, RenderTarget::depthUsage, multisampling, false);
        t.depth->setupDepth(*worker, side, side);
        // The description takes an array of texture pointers; the address of this local serves as
        // an array of one and has to stay valid until createFramebuffer returns.
        const rhi::RenderTexture* color = t.color->texture.get();
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = &color;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = t.depth->texture.get();
        t.framebuffer = device->createFramebuffer(desc);
        return t;
    }

    /// One display frame: the ground colour and far depth, the masks, then the receiver draw.
    void drawFrame(Targets& t, float weight) {
        // The masks and the receiver are recorded on one open command list, so the scope spans the
        // whole function.
        const WorkerCommandScope scope(*worker);
        rhi::RenderCommandList& list = *worker->commandList;
        // Used before the clears and again after the masks, because the mask pass records its own
        // work on the same list in between.
        const auto toTargets = [&] {
            const rhi::RenderTextureBarrier barriers[] = {
                {t.color->texture.get(), rhi::RenderTextureLayout::COLOR_WRITE},
                {t.depth->texture.get(), rhi::RenderTextureLayout::DEPTH_WRITE}};
            list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        };
        toTargets();
        list.setFramebuffer(t.framebuffer.get());
        list.clearColor(0, {ground[0] / 255.0f, ground[1] / 255.0f, ground[2] / 255.0f, 1.0f});
        // Only depth is cleared. At the far value 1.0 the quad at depth 0.5 lies in front of what
        // the target holds.
        list.clearDepth(true, false, 1.0f);
        // This has to come before drawReceiver, which accepts only keys that the current frame
        // registered or suppressed.
        renderEnhancedShadows(*renderer, *worker, false, workload, weight);
        toTargets();
        const rhi::RenderViewport viewport{0.0f, 0.0f, float(side), float(side), 0.0f, 1.0f};
        // Two triangles from index 0 give the key {0, 6}, which is the one the proxy frame
        // registers.
        RasterInstance draw = test::receiverDraw(0, 2);
        draw.viewportScale[0] = draw.viewportScale[1] = 1.0f;
        // True only means the draw was handled, which also holds after a failure; whether anything
        // was drawn is for the pixel checks to tell.
        EXPECT_TRUE(renderer->drawReceiver(*worker, t.color.get(), t.depth.get(), t.framebuffer.get(),
                                           framebufferParams.get(), viewport, draw));
        list.setFramebuffer(nullptr);
    }

    Workload workload;
    std::unique_ptr<rhi::RenderBuffer> framebufferParams;
    // Held by pointer so that TearDown can destroy it at a chosen moment, ahead of the buffers.
    std::unique_ptr<EnhancedShadowRenderer> renderer = std::make_unique<EnhancedShadowRenderer>();
};

TEST_F(EnhancedShadowsGpuTest, ProxyShadowDarkensWhatItsLightRaysMeet) {
    // The frame is found through the workload's history, so the publication has to stay in scope
    // while the frame is drawn.
    const test::PublishedShadowFrame published(workload, test::proxyShadowFrame());
    Targets t = makeTargets(1);
    drawFrame(t, 1.0f);
    ASSERT_EQ(renderer->receiverMap().size(), 1u);

    const std::vector<std::uint8_t> pixels = readRGBA8(t.color->texture.get(), side, side);
    // The proxy's centre (5, 5) has radius 2: 12.8 pixels around the target's centre.
    std::uint32_t darkened = 0, kept = 0, edge = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint8_t* p = &pixels[(y * side + x) * 4];
            // The half moves to the pixel's centre: pixel 32 gives 32.5 * 10 / 64 - 5 = 0.078
            // world units from the proxy's centre.
            const float dx = (x + 0.5f) * worldSize / side - 5.0f, dz = (y + 0.5f) * worldSize / side - 5.0f;
            const float distance = std::sqrt(dx * dx + dz * dz);
            // Darkened by at most one half, channel for channel alike.
            const float share = 1.0f - float(p[0]) / ground[0];
            // The extra 0.01 leaves room for rounding to 8 bits; a full shadow turns red 200 into
            // 100, a share of 0.5.
            EXPECT_LE(share, 0.51f);
            EXPECT_NEAR(p[1], ground[1] * (1.0f - share), 1.5f);
            // The bands keep half a unit away from the radius of 2 on both sides. Inside 1.5 the
            // shadow must be full, beyond 2.5 the ground must be untouched to the bit, and between
            // them only partly darkened pixels are counted.
            if (distance < 1.5f) {
                EXPECT_NEAR(share, 0.5f, 0.02f) << x << "," << y;
                darkened++;
            } else if (distance > 2.5f) {
                EXPECT_EQ(p[0], ground[0]) << x << "," << y;
                EXPECT_EQ(p[2], ground[2]) << x << "," << y;
                kept++;
            } else if (share > 0.05f && share < 0.45f) {
                edge++;
            }
        }
    }
    // The checks in the loop would pass unnoticed if no pixel fell into their band, so the bands
    // must not be empty.
    EXPECT_GT(darkened, 0u);
    EXPECT_GT(kept, 0u);
    EXPECT_GT(edge, 0u);  // the soft edge

    // The mask holds the ellipsoid's top where light rays meet it, the clear value elsewhere.
    const std::vector<std::uint8_t> bytes =
        readTextureBytes(*device, *worker, renderer->maskTexture(0), rhi::RenderFormat::R32_FLOAT, 4,
                         EnhancedShadowRenderer::maskSize, EnhancedShadowRenderer::maskSize);
    const auto texel = [&](std::uint32_t x, std::uint32_t y) {
        // Copied out byte by byte because the readback is a plain byte vector, not an array of
        // floats.
        float value;
        std::memcpy(&value, &bytes[(y * EnhancedShadowRenderer::maskSize + x) * 4], sizeof value);
        return value;
    };
    // Exact comparison works because the clear value is representable as a float and no draw
    // touches these texels.
    EXPECT_EQ(texel(0, 0), EnhancedShadowRenderer::maskClear);
    EXPECT_EQ(texel(511, 40), EnhancedShadowRenderer::maskClear);
    EXPECT_EQ(texel(256, 380), EnhancedShadowRenderer::maskClear);  // (5, 7.43): past the radius
    // Texel 256 of 512 is world 5, the proxy's centre, where the ellipsoid is highest.
    EXPECT_NEAR(texel(256, 256), 3.0f, 0.01f);
    // Row 300 is about 0.87 units from the centre, inside the radius, so it holds a height and not
    // the clear value.
    EXPECT_GT(texel(256, 300), 2.0f);
}

// Receiver pipelines are keyed by colour format, depth format and sample count, so only the change
// from one sample to four may add one.
TEST_F(EnhancedShadowsGpuTest, FourSamplesUseASecondCachedReceiverPipeline) {
    const test::PublishedShadowFrame published(workload, test::proxyShadowFrame());
    Targets single = makeTargets(1);
    drawFrame(single, 0.5f);
    // A second frame with another weight reuses the pipeline, since the weight is not part of the
    // key.
    drawFrame(single, 1.0f);
    EXPECT_EQ(renderer->receiverPipelineCount(), 1u);
    Targets four = makeTargets(4);
    drawFrame(four, 1.0f);
    EXPECT_EQ(renderer->receiverPipelineCount(), 2u);
    // The receiver draw changes the multisampled colour, so it has to leave the target marked for
    // a resolve.
    EXPECT_EQ(four.color->needsResolve, 1);
    // Three frames with one actor each share a single mask, because masks are kept from frame to
    // frame.
    EXPECT_EQ(renderer->actorMaskCount(), 1u);
}

}  // namespace
}  // namespace Kiln
