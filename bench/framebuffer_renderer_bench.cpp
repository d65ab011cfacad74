// The framebuffer renderer on lavapipe (no validation layer), with the stand-in raster pipelines:
// a pair of 1,000 triangle draws turned into instances by addFramebufferPair, and those instances
// recorded by recordPair (the list begun and ended around each recording, never executed).
// Targets: at most 200 ns per draw in addFramebufferPair, 500 ns per instance recorded when the
// draws keep their depth state.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <memory>

#include "render/core/core.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/testing/test_raster_pipelines.h"

namespace {

// Number of draw records in the one projection, and also the divisor of both per-item figures, so
// the loop that pushes the records and the counters have to keep using the same constant.
constexpr std::uint32_t drawCount = 1000;
constexpr std::uint32_t width = 320;
constexpr std::uint32_t height = 240;

// Everything one benchmark run needs. make() must return true before addPair() is called, since
// renderer stays null until its last step. The storage and the draw parameters hold plain pointers
// to members of this struct. Members are destroyed in reverse order, so the renderer, workload and
// storage go before the targets and pipelines, and the GpuRig base goes last.
struct Scene : Kiln::GpuRig {
    std::unique_ptr<Kiln::TestRasterPipelines> pipelines;
    Kiln::RasterShaderCache cache{0, 1};
    Kiln::TextureCache textures;
    std::unique_ptr<Kiln::RenderTarget> color;
    std::unique_ptr<Kiln::RenderTarget> depth;
    Kiln::FramebufferStorage storage;
    std::unique_ptr<Kiln::Workload> workload;
    std::unique_ptr<Kiln::FramebufferRenderer> renderer;

    bool make(bool alternateDecals = false) {
        // The final 0 keeps a VK_ICD_FILENAMES that is already set, so another driver can be
        // chosen from outside. It has to precede openGpu, because the Vulkan loader reads the
        // variable while it looks for drivers.
        setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 0);
        if (!openGpu("Bench")) return false;
        pipelines = std::make_unique<Kiln::TestRasterPipelines>(*renderInterface, *device, *library,
                                                                rhi::RenderMultisampling{});
        pipelines->install(cache);
        color = std::make_unique<Kiln::RenderTarget>(0x100000, Kiln::RenderTarget::colorUsage,
                                                     rhi::RenderMultisampling{}, false);
        depth = std::make_unique<Kiln::RenderTarget>(0x200000, Kiln::RenderTarget::depthUsage,
                                                     rhi::RenderMultisampling{}, false);
        color->resize(*worker, width, height);
        depth->resize(*worker, width, height);
        Kiln::FramebufferStorage::make(storage, *device, {}, color.get(), depth.get());

        workload = std::make_unique<Kiln::Workload>();
        // The two addresses are those given to the color and depth targets above, so the pair
        // names the same images that the storage was made from.
        workload->addFramebufferPair(0x100000, 0, 2, width, 0x200000);
        Kiln::FramebufferPair& pair = workload->currentPair();
        // Scissor rectangles count quarter pixels: 320 x 240 becomes 1280 x 960, which covers the
        // whole target.
        pair.scissorUnion = Kiln::IntRect(0, 0, width * 4, height * 4);
        workload->drawData.viewports.push_back({{160, 120, 0}, {160, 120, 0}});
        workload->drawData.clipRatios.push_back({1, 1, -1, -1});
        workload->drawData.viewportOrigins.push_back(2048);
        pair.addProjection(0, 1);
        Kiln::Projection& projection = pair.projections[pair.projectionCount - 1];
        projection.scissorUnion = pair.scissorUnion;
        for (std::uint32_t d = 0; d < drawCount; d++) {
            Kiln::DrawCallRecord record{};
            record.initialize();
            record.drawIndex = d;
            record.triangleCount = 1;
            record.scissor = Kiln::IntRect(0, 0, width * 4, height * 4);
            // With alternateDecals, even draws get 0x30 and odd ones 0xC30, so neighbouring draws
            // never share a depth mode. Without it all 1,000 carry 0x30 and the depth state stays
            // the same throughout.
            record.renderParams = {0, std::uint64_t{0x30} | (alternateDecals && d % 2 != 0 ? 0xC00u : 0u), 0};
            record.otherMode = record.renderParams.otherMode;
            projection.drawCalls.push_back(record);
        }
        // The count is a field apart from the vector, so push_back alone leaves it unchanged.
        projection.drawCallCount = drawCount;
        // A single triangle, vertices 0, 1 and 2 with world index 0, is all the geometry there is;
        // the records differ only in drawIndex and, when alternating, in mode.
        workload->drawData.worldIndices.assign(3, 0);
        workload->drawData.faceIndices = {0, 1, 2};
        workload->growGPUBuffers(*worker);
        renderer = std::make_unique<Kiln::FramebufferRenderer>(*worker, *library, false);
        return true;
    }

    // Starts a frame and adds the pair to it. In addFramebufferPair this whole body is timed, so
    // the cost per draw includes beginFrame and filling the parameters.
    void addPair() {
        Kiln::FramebufferDrawParams params;
        params.worker = worker.get();
        params.storage = &storage;
        params.workload = workload.get();
        params.framebufferWidth = width;
        params.framebufferHeight = height;
        params.targetWidth = width;
        params.targetHeight = height;
        params.shaderCache = &cache;
        params.ubershadersOnly = true;
        renderer->beginFrame(*worker, false, 1.0f, {});
        renderer->addFramebufferPair(params);
    }
};

void addFramebufferPair(benchmark::State& run) {
    Scene scene;
    if (!scene.make()) {
        run.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : run) {
        scene.addPair();
        benchmark::DoNotOptimize(scene.renderer->instances.data());
    }
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * drawCount));
    // Rate and invert together give seconds per draw: 1,000 draws in 200 us are 5,000,000 per
    // second, inverted 2e-7, which the console prints as 200n.
    run.counters["ns_per_draw"] = benchmark::Counter(static_cast<double>(run.iterations() * drawCount),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(addFramebufferPair)->Unit(benchmark::kMicrosecond)->UseRealTime();

void recordInstances(benchmark::State& run) {
    Scene scene;
    if (!scene.make(run.range(0) != 0)) {
        run.SkipWithError("no Vulkan device");
        return;
    }
    // From here to waitForUploads runs once, untimed; the loop then records pair 0, the one added
    // here, over and over.
    scene.addPair();
    scene.renderer->takeTextureCacheState(scene.textures);
    scene.renderer->uploadDrawData(*scene.worker, *scene.workload);
    {
        // The braces end this scope before the loop, which begins and ends the same worker's
        // command list itself.
        const Kiln::WorkerCommandScope setup(*scene.worker);
        scene.renderer->recordSetup(*scene.worker, {});
    }
    scene.renderer->waitForUploads();
    rhi::RenderCommandList& list = *scene.worker->commandList;
    for (auto _ : run) {
        list.begin();
        scene.renderer->recordPair(*scene.worker, 0);
        list.end();
    }
    // Counts one instance per draw, with the list's begin and end spread over the 1,000.
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * drawCount));
    run.counters["ns_per_instance"] = benchmark::Counter(static_cast<double>(run.iterations() * drawCount),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Argument 1: depth-updating and decal draws alternate, so every draw switches the depth layout
// and the framebuffer (the worst case, not held to the target).
BENCHMARK(recordInstances)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
