// The late controller sampling's wait for the read deadline: how far past its deadline the wait
// ends, as the median of 1,000 waits of half a millisecond each with the high-resolution timer;
// target at most 200 µs. The millisecond sleeps it falls back to are measured beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/ground_readout.h"
#include "platform/timer.h"

namespace {

constexpr int waits = 1'000;
constexpr std::uint64_t ahead_us = 500;
constexpr double target_us = 200.0;

void wait_lateness(benchmark::State& state, bool timer) {
    zvk::host::GroundReadout readout;
    readout.wait.timer_allowed = timer;
    std::vector<std::int64_t> late_ns(waits);
    for (auto _ : state) {
        for (std::int64_t& late : late_ns) {
            const std::uint64_t deadline_us = static_cast<std::uint64_t>(zvk::platform::steady_now_ns()) / 1'000 + ahead_us;
            zvk::host::wait_for_read_deadline(readout, deadline_us);
            late = zvk::platform::steady_now_ns() - static_cast<std::int64_t>(deadline_us * 1'000);
        }
    }
    std::nth_element(late_ns.begin(), late_ns.begin() + waits / 2, late_ns.end());
    const double median_us = static_cast<double>(late_ns[waits / 2]) / 1'000.0;
    state.counters["median_late_us"] = median_us;
    if (median_us > target_us) state.SkipWithError("the median wait ends more than 200 us past its deadline");
}

void BM_ReadDeadlineWaitWithTheTimer(benchmark::State& state) { wait_lateness(state, true); }
BENCHMARK(BM_ReadDeadlineWaitWithTheTimer)->Iterations(1)->Unit(benchmark::kMillisecond);

// The sleeps round up to whole milliseconds: their lateness is reported, without a target.
void BM_ReadDeadlineWaitWithSleeps(benchmark::State& state) {
    zvk::host::GroundReadout readout;
    readout.wait.timer_allowed = false;
    std::vector<std::int64_t> late_ns(waits / 10);
    for (auto _ : state) {
        for (std::int64_t& late : late_ns) {
            const std::uint64_t deadline_us = static_cast<std::uint64_t>(zvk::platform::steady_now_ns()) / 1'000 + ahead_us;
            zvk::host::wait_for_read_deadline(readout, deadline_us);
            late = zvk::platform::steady_now_ns() - static_cast<std::int64_t>(deadline_us * 1'000);
        }
    }
    std::nth_element(late_ns.begin(), late_ns.begin() + late_ns.size() / 2, late_ns.end());
    state.counters["median_late_us"] = static_cast<double>(late_ns[late_ns.size() / 2]) / 1'000.0;
}
BENCHMARK(BM_ReadDeadlineWaitWithSleeps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
