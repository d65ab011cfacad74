// The presenting thread's cost of the frame diagnostics: one `on_frame_presented` that queues its
// record, and one whose ring is full and only counts the drop; target at most 100 ns each. And the
// VI import's pacing sample, `PresentPacingRecord::record_sample`, over a full ring of recent
// samples: at most 300 ns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "graphics/frame_diagnostics.h"
#include "graphics/vi_image.h"
#include "tools/test_support/test_support.h"

namespace {

using zvk::graphics::FrameDiagnostics;

/// A capture with logging on whose writer cannot open its folder (its base is a file): the ring
/// keeps what is queued and nothing is written, so the presents measured are the producer's alone.
struct HeldCapture {
    zvk::test_support::TempFolder folder;
    std::atomic<std::uint32_t> starts{0};
    zvk::diagnostics::SceneCounters scene;
    std::unique_ptr<FrameDiagnostics> diagnostics;

    HeldCapture() {
        const std::filesystem::path base = zvk::test_support::write_file(folder.path() / "base", "x");
        zvk::graphics::FrameDiagnosticsEnvironment e = zvk::graphics::process_frame_diagnostics_environment(base);
        e.starts = &starts;
        e.scene = &scene;
        diagnostics = std::make_unique<FrameDiagnostics>(std::move(e));
        diagnostics->start(nullptr, 144, false, true);
        diagnostics->toggle_logging();
        diagnostics->on_frame_presented(1, 144, 1);  // the record the writer fails on
        while (!diagnostics->writer_failed()) std::this_thread::yield();
    }
};

void BM_OnFramePresentedQueuesItsRecord(benchmark::State& state) {
    HeldCapture capture;
    std::uint64_t now = 1000;
    for (auto _ : state) {
        capture.diagnostics->on_frame_presented(now += 6944, 144, 1);
        benchmark::ClobberMemory();
    }
    if (capture.diagnostics->dropped() != 0) state.SkipWithError("the ring overflowed");
}
// The ring holds 8,191 waiting records.
BENCHMARK(BM_OnFramePresentedQueuesItsRecord)->Iterations(8000)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_OnFramePresentedWithAFullRing(benchmark::State& state) {
    HeldCapture capture;
    std::uint64_t now = 1000;
    for (std::uint32_t i = 0; i < FrameDiagnostics::ring_entries; i++)
        capture.diagnostics->on_frame_presented(now += 6944, 144, 1);
    for (auto _ : state) {
        capture.diagnostics->on_frame_presented(now += 6944, 144, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OnFramePresentedWithAFullRing);

void BM_PresentPacingRecordSample(benchmark::State& state) {
    zvk::graphics::PresentPacingRecord record;
    std::uint64_t id = 1, now = 0, ticks = 0, vi = 0;
    for (auto _ : state) {
        vi += 1;
        ticks += 781'250;  // one 60 Hz field
        record.record_sample(id++, now += 16'666, {vi, ticks, zvk::graphics::guest_clock_rate});
    }
    benchmark::DoNotOptimize(record.slack_us());
}
BENCHMARK(BM_PresentPacingRecordSample);

}  // namespace
