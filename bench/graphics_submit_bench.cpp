// A graphics task's RAM copy and its profiling. Preparation compares guest RAM with the task's
// buffer page by page and copies only the differing pages: over unchanged RAM it should cost at
// most 1.5 times a plain 4 MiB compare, and with 16 changed pages at most twice the compare plus
// their copy; through the write watch (the game program's path where the system has it) only the
// written pages are compared. With function profiling a submission takes four thread samples and writes four
// records: at most 4 µs more.

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <filesystem>
#include <vector>

#include "graphics/internal/submit_profile.h"
#include "graphics/materialize.h"
#include "graphics/ram_page_tracker.h"
#include "platform/file_mapping.h"

namespace {

namespace graphics = zvk::graphics;

constexpr std::size_t guest_span = 4u << 20;
constexpr std::size_t page = 4096;

std::vector<std::uint8_t> guest_ram() {
    std::vector<std::uint8_t> guest(guest_span);
    for (std::size_t i = 0; i < guest.size(); i++) guest[i] = static_cast<std::uint8_t>(i * 7);
    return guest;
}

void BM_CompareOf4MiB(benchmark::State& state) {  // the reference of the next two
    const std::vector<std::uint8_t> guest = guest_ram();
    const std::vector<std::uint8_t> buffer = guest;
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(guest.data(), buffer.data(), guest_span));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * guest_span));
}
BENCHMARK(BM_CompareOf4MiB);

/// Times `copy(changed)` over RAM nobody writes: it must report no changed range.
template <typename Copy>
void copyUnchangedRam(benchmark::State& state, Copy copy) {
    std::vector<graphics::ByteRange> changed;
    changed.reserve(1024);
    for (auto _ : state) {
        changed.clear();
        copy(changed);
        benchmark::DoNotOptimize(changed.data());
    }
    if (!changed.empty()) state.SkipWithError("unchanged RAM gave changed ranges");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * guest_span));
}

/// Times `copy(changed)` after a byte of 16 pages spread over `guest` changed, untimed.
template <typename Copy>
void copy16ChangedPages(benchmark::State& state, std::uint8_t* guest, Copy copy) {
    std::vector<graphics::ByteRange> changed;
    changed.reserve(1024);
    std::uint8_t stamp = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++stamp;
        for (std::size_t k = 0; k < 16; ++k) guest[(k * 61 + 3) * page + 100] = stamp;
        changed.clear();
        state.ResumeTiming();
        copy(changed);
        benchmark::DoNotOptimize(changed.data());
    }
    if (changed.size() != 16) state.SkipWithError("not 16 changed pages");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * guest_span));
}

void BM_PreparationCopyOfUnchangedRam(benchmark::State& state) {  // target: at most 1.5 times the compare
    const std::vector<std::uint8_t> guest = guest_ram();
    std::vector<std::uint8_t> buffer = guest;
    copyUnchangedRam(state, [&](std::vector<graphics::ByteRange>& changed) {
        graphics::copy_changed_pages(guest, buffer.data(), 0, &changed, nullptr);
    });
}
BENCHMARK(BM_PreparationCopyOfUnchangedRam);

void BM_PreparationCopyOf16ChangedPages(benchmark::State& state) {  // target: at most twice compare + copy
    std::vector<std::uint8_t> guest = guest_ram();
    std::vector<std::uint8_t> buffer = guest;
    copy16ChangedPages(state, guest.data(), [&](std::vector<graphics::ByteRange>& changed) {
        graphics::copy_changed_pages(guest, buffer.data(), 0, &changed, nullptr);
    });
}
BENCHMARK(BM_PreparationCopyOf16ChangedPages);

/// Guest RAM mapped as the game program maps it (shared memory, with its uncached mirror), under
/// the watch of the pages written since each sync; null where the system cannot watch.
struct WatchedGuest {
    zvk::platform::SharedMemory memory;
    std::uint8_t* base = nullptr;
    graphics::RamPageTracker tracker;
    std::shared_ptr<graphics::AlignedImage> image = std::make_shared<graphics::AlignedImage>();

    bool open() {
        if (!zvk::platform::SharedMemory::create("zvk-graphics-submit-bench", guest_span, memory)) return false;
        base = static_cast<std::uint8_t*>(zvk::platform::reserve_memory(2 * guest_span));
        if (base == nullptr || !memory.map_view_at(base, guest_span, zvk::platform::PageAccess::read_write) ||
            !memory.map_view_at(base + guest_span, guest_span, zvk::platform::PageAccess::read_write))
            return false;
        const std::vector<std::uint8_t> initial = guest_ram();
        std::memcpy(base, initial.data(), guest_span);
        const std::array<std::uint8_t*, 2> views = {base, base + guest_span};
        tracker.watch_guest(views);
        std::vector<graphics::ByteRange> changed;
        tracker.copy_changed({base, guest_span}, image, &changed);  // the first sync takes every page
        return tracker.watching();
    }
    ~WatchedGuest() {
        if (base != nullptr) zvk::platform::release_memory(base, 2 * guest_span);
    }
};

// The same two copies through the write watch: their cost follows the pages written.
void BM_WatchedCopyOfUnchangedRam(benchmark::State& state) {
    WatchedGuest guest;
    if (!guest.open()) {
        state.SkipWithError("this system cannot watch writes");
        return;
    }
    copyUnchangedRam(state, [&](std::vector<graphics::ByteRange>& changed) {
        guest.tracker.copy_changed({guest.base, guest_span}, guest.image, &changed);
    });
}
BENCHMARK(BM_WatchedCopyOfUnchangedRam);

void BM_WatchedCopyOf16ChangedPages(benchmark::State& state) {
    WatchedGuest guest;
    if (!guest.open()) {
        state.SkipWithError("this system cannot watch writes");
        return;
    }
    copy16ChangedPages(state, guest.base, [&](std::vector<graphics::ByteRange>& changed) {
        guest.tracker.copy_changed({guest.base, guest_span}, guest.image, &changed);
    });
}
BENCHMARK(BM_WatchedCopyOf16ChangedPages);

void BM_ProfiledSubmissionRecords(benchmark::State& state) {  // target: at most 4 µs
    zvk::diagnostics::GameplayTrace trace;
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "graphics_submit_bench.tsv";
    // Buffered, as a profiled run keeps its trace in memory; the iterations fit its limit.
    if (!trace.open(path, 64u << 20, true)) {
        state.SkipWithError("no trace");
        return;
    }
    const zvk::execution::GuestProgress progress{};
    const graphics::SyncWaitTotals totals{};
    const graphics::HookCounters counters{};
    for (auto _ : state) {
        std::array<graphics::HostSample, 4> samples{};
        std::array<std::int64_t, 4> steps{};
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = graphics::take_host_sample();
            steps[i] = static_cast<std::int64_t>(i);
        }
        graphics::trace_profiled_submission(trace, progress, samples, steps, totals, totals, counters);
    }
    if (!trace.recording()) state.SkipWithError("the trace reached its limit");
    std::filesystem::remove(path);
}
BENCHMARK(BM_ProfiledSubmissionRecords)->Iterations(20'000);

}  // namespace
