/*
 * Measures what a submission costs its thread and writes the result to the gameplay trace. Four
 * host samples bound three intervals; they become three pairs of deltas, or an invalid result when
 * the samples can't be compared. The trace function then writes four records, and each begins with
 * the same three progress counts, so that the records of one submission can be matched. Samples,
 * step times and wait totals must be passed in the order they were taken.
 */
#include "graphics/internal/submit_profile.h"

#include <vector>

#include "platform/fault_handler.h"
#include "platform/thread_time.h"

namespace zvk::graphics {

HostSample take_host_sample() noexcept {
    // The id once per thread. The thread's processor-time clock is its kernel plus user time, so
    // one reading (one system call) gives both values; a separate usage query doubled the cost.
    thread_local const std::uint32_t thread = platform::current_thread_id();
    HostSample sample;
    sample.thread = thread;
    sample.valid = platform::thread_time(sample.cycles);
    // Whole units are kept and the rest dropped: 12,345 gives 123. A short step can therefore show
    // a cycle delta with no change here.
    sample.cpu_100ns = sample.cycles / 100;
    return sample;
}

SubmitThreadValues submit_thread_values(const std::array<HostSample, 4>& samples) noexcept {
    SubmitThreadValues values;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const HostSample& s = samples[i];
        if (!s.valid || s.thread != samples[0].thread) return {};
        // A clock may stand still but not go back, because the subtractions below are unsigned and
        // would wrap to huge values.
        if (i > 0 && (s.cycles < samples[i - 1].cycles || s.cpu_100ns < samples[i - 1].cpu_100ns)) return {};
    }
    for (std::size_t i = 0; i < 3; ++i) {
        values.cycles[i] = samples[i + 1].cycles - samples[i].cycles;
        values.cpu_100ns[i] = samples[i + 1].cpu_100ns - samples[i].cpu_100ns;
    }
    values.valid = true;
    return values;
}

/// A profiled submission's records: its thread's samples, its steps' steady-clock times, its
/// renderer sync waits and the frame matcher's words.
void trace_profiled_submission(diagnostics::GameplayTrace& trace, const execution::GuestProgress& progress,
                               const std::array<HostSample, 4>& samples, const std::array<std::int64_t, 4>& steps,
                               const SyncWaitTotals& before, const SyncWaitTotals& after,
                               const HookCounters& counters) {
    const std::vector<std::uint64_t> prefix{progress.vi_retraces, progress.controller_polls, progress.completed_updates};
    const SubmitThreadValues thread = submit_thread_values(samples);
    std::vector<std::uint64_t> values = prefix;
    // The flag tells a refused set of samples from steps that took no measurable time, since both
    // give zeros.
    values.insert(values.end(), {samples[0].thread, thread.valid ? 1u : 0u});
    values.insert(values.end(), thread.cycles.begin(), thread.cycles.end());
    values.insert(values.end(), thread.cpu_100ns.begin(), thread.cpu_100ns.end());
    trace.record("submit-thread", values);

    values = prefix;
    for (std::size_t i = 1; i < steps.size(); ++i) values.push_back(static_cast<std::uint64_t>(steps[i] - steps[i - 1]));
    trace.record("submit-host", values);

    values = prefix;
    for (std::size_t i = 0; i < after.wait_ns.size(); ++i) values.push_back(after.wait_ns[i] - before.wait_ns[i]);
    for (std::size_t i = 0; i < after.counts.size(); ++i) values.push_back(after.counts[i] - before.counts[i]);
    trace.record("submit-sync", values);

    values = prefix;
    values.insert(values.end(), {counters.matcher_us, counters.renderer_full_sync_us});
    values.insert(values.end(), counters.matcher_counters.begin(), counters.matcher_counters.end());
    values.insert(values.end(), {counters.vertices_loaded, counters.triangles_drawn});
    trace.record("submit-detail", values);
}

}  // namespace zvk::graphics
