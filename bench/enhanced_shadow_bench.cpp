// The enhanced shadows' recording on lavapipe (no validation layer): a frame of 8 proxy actors and
// 32 receiver draws, its masks and receivers recorded once per display frame (the list begun and
// ended around each recording, never executed). Target: at most 100 µs per display frame.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "render/core/enhanced_shadows.h"
#include "render/core/raster_instances.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/testing/enhanced_shadow_frames.h"
#include "render/core/testing/gpu_rig.h"

namespace {

constexpr std::uint32_t actors = 8;
constexpr std::uint32_t receivers = 32;
constexpr std::uint32_t side = 320;

// Owns everything one recording needs. Call make once and record only if it returned true. The
// device and worker come from the base class, which is destroyed after the members, so they
// outlive the resources created from them.
struct Scene : Kiln::GpuRig {
    Kiln::Workload workload;
    std::unique_ptr<Kiln::RenderTarget> color;
    std::unique_ptr<Kiln::RenderTarget> depth;
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderBuffer> framebufferParams;
    std::unique_ptr<Kiln::test::PublishedShadowFrame> published;
    std::unique_ptr<Kiln::EnhancedShadowRenderer> renderer;

    bool make() {
        // The last argument of 0 keeps a driver already chosen in the environment. The variable
        // must be set before openGpu, because the Vulkan loader reads it while looking for
        // drivers.
        setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 0);
        if (!openGpu("Bench")) return false;
        color = std::make_unique<Kiln::RenderTarget>(0x100000, Kiln::RenderTarget::colorUsage,
                                                     rhi::RenderMultisampling{}, false);
        depth = std::make_unique<Kiln::RenderTarget>(0x200000, Kiln::RenderTarget::depthUsage,
                                                     rhi::RenderMultisampling{}, false);
        // The setup calls come before the framebuffer is described, since its attachments are the
        // textures these targets hold.
        color->setupColor(*worker, side, side);
        depth->setupDepth(*worker, side, side);
        // The description stores the address of this local pointer, so it must stay in scope until
        // createFramebuffer returns.
        const rhi::RenderTexture* attachment = color->texture.get();
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = &attachment;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth->texture.get();
        framebuffer = device->createFramebuffer(desc);
        const std::vector<std::uint8_t> zeros(256);
        framebufferParams = Kiln::makeFilledBuffer(*device, *worker, zeros.data(), zeros.size(),
                                                   rhi::RenderBufferFlag::CONSTANT);
        Kiln::GPUBufferSlot& positions = workload.vertexOutputs[Kiln::VertexOutput::positions];
        positions.capacity = 6 * 16;
        // The 96-byte buffer gets no initial contents. The recorded lists are never executed, so
        // no shader reads it.
        positions.buffer = Kiln::makeFilledBuffer(*device, *worker, nullptr, positions.capacity,
                                                  rhi::RenderBufferFlag::STORAGE);

        Kiln::test::ProxyFrameShape shape;
        shape.actors = actors;
        shape.receiverIds.clear();
        // Replaces the shape's own receivers with ids 0, 6, 12 and so on up to 186. The draws in
        // record use the same 6 * j, and the two must stay in step to name the same receivers.
        for (std::uint32_t j = 0; j < receivers; ++j) shape.receiverIds.push_back(6 * j);
        published = std::make_unique<Kiln::test::PublishedShadowFrame>(workload, Kiln::test::proxyShadowFrame(shape));
        renderer = std::make_unique<Kiln::EnhancedShadowRenderer>();
        return true;
    }
    // Drops the renderer and the published frame before releasing the workload's buffers they were
    // used with. It also runs when make failed early, where resetting the empty pointers does
    // nothing.
    ~Scene() {
        renderer.reset();
        published.reset();
        workload.vertexOutputs.release();
    }

    // Records the masks first and then the 32 receiver draws into the worker's list. Nothing is
    // submitted, so the time is the processor's recording cost alone and the list can be begun
    // again at once.
    void record() {
        rhi::RenderCommandList& list = *worker->commandList;
        list.begin();
        Kiln::renderEnhancedShadows(*renderer, *worker, false, workload, 0.5f);
        const rhi::RenderViewport viewport{0.0f, 0.0f, float(side), float(side), 0.0f, 1.0f};
        for (std::uint32_t j = 0; j < receivers; ++j) {
            renderer->drawReceiver(*worker, color.get(), depth.get(), framebuffer.get(), framebufferParams.get(),
                                   viewport, Kiln::test::receiverDraw(6 * j, 2, side, side));
        }
        list.end();
    }
};

void BM_EnhancedShadowFrame(benchmark::State& state) {
    Scene scene;
    // Without a device the benchmark is reported as skipped, and record is not reached with its
    // pointers still null.
    if (!scene.make()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    scene.record();  // the resources and pipelines are made once
    for (auto _ : state) scene.record();
    state.counters["actors"] = actors;
    state.counters["receivers"] = receivers;
}
BENCHMARK(BM_EnhancedShadowFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
