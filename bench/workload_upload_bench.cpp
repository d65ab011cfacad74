// The draw-data upload of a 10,000-vertex workload (every stream copied whole into its upload
// buffer through the uploader's thread, then waited for) beside a memcpy of the same bytes.
// Target: the upload takes at most twice the memcpy's time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/core/core.h"
#include "render/rhi/vulkan/vulkan.h"

namespace {

// Compares a whole upload of a workload's draw data with a plain copy of as many bytes. Both
// benchmarks fill a workload in the same way, and streamBytes gives the size of the copy and both
// byte rates, so the two reported speeds can be set side by side. The upload needs a device and is
// skipped without one; the baseline needs none.
constexpr std::size_t vertexCount = 10000;

void fill(Kiln::Workload& w) {
    Kiln::DrawData& d = w.drawData;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const auto f = static_cast<float>(v);
        d.positions.push_back({f, f + 1, f + 2});
        d.velocities.push_back({0, 0, 0});
        d.texcoords.push_back({f, f});
        d.extraPerVertex.push_back({0, 0});
        d.colors.push_back({1, 2, 3, 4});
        d.projectionIndices.push_back(0);
        // A hundred vertices share each world index: vertex 250 gets 2 and the last one, 9999,
        // gets 99.
        d.worldIndices.push_back(static_cast<std::uint16_t>(v / 100));
        d.fogIndices.push_back(0);
        d.lightIndices.push_back(0);
        d.lightCounts.push_back(0);
        d.lookAtIndices.push_back(0);
        d.faceIndices.push_back(static_cast<std::uint32_t>(v));
    }
    d.viewports.push_back({{1, 1, 1}, {0, 0, 0}});
    w.updateStreamRanges();
}

std::size_t streamBytes(Kiln::Workload& w) {
    std::size_t bytes = 0;
    for (const Kiln::BufferUpload& upload : w.drawDataUploads(false)) bytes += upload.range.count * upload.elementSize;
    return bytes;
}

struct Device {
    std::unique_ptr<rhi::RenderInterface> renderInterface = rhi::CreateVulkanInterface();
    // Initialisers run in the order of declaration, so renderInterface must stay above this line.
    // Without an interface the device is null too, and one test covers both.
    std::unique_ptr<rhi::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

void uploadDrawData(benchmark::State& run) {
    Device gpu;
    if (!gpu.device) {
        run.SkipWithError("no Vulkan device");
        return;
    }
    Kiln::RenderWorker worker(gpu.device.get(), "Bench", rhi::RenderCommandListType::DIRECT);
    Kiln::BufferUploader uploader(gpu.device.get());
    auto workload = std::make_unique<Kiln::Workload>();
    fill(*workload);
    workload->uploadDrawData(worker, uploader, false);  // builds the pairs once
    uploader.wait();
    for (auto _ : run) {
        for (Kiln::StreamRange& range : workload->streamRanges) range.uploaded = 0;  // everything is new
        workload->uploadDrawData(worker, uploader, false);
        // The copy runs on the uploader's thread, so without a wait inside the loop only the
        // handing over would be timed.
        uploader.wait();
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * streamBytes(*workload)));
}
// Wall time, because this thread's CPU time would leave out the copying done by the uploader's
// thread.
BENCHMARK(uploadDrawData)->Unit(benchmark::kMicrosecond)->UseRealTime();

void memcpyBaseline(benchmark::State& run) {
    auto workload = std::make_unique<Kiln::Workload>();
    fill(*workload);
    const std::size_t bytes = streamBytes(*workload);
    std::vector<std::uint8_t> source(bytes, 1);
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : run) {
        std::memcpy(target.data(), source.data(), bytes);
        // These two calls keep the compiler from dropping a copy whose result is never read.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes));
}
BENCHMARK(memcpyBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
