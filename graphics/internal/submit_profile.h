#pragma once
// The host samples a profiled graphics submission takes around its three renderer steps, and the
// thread values derived from them.

#include <array>
#include <cstdint>

#include "graphics/game_hooks.h"
#include "graphics/renderer_host.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/guest_progress.h"

namespace zvk::graphics {

/// One reading of the submitting thread. This platform has no thread cycle counter: the thread's
/// processor time in nanoseconds stands for it, and its kernel plus user time (100 ns units) is
/// the CPU time.
struct HostSample {
    std::uint32_t thread = 0;
    std::uint64_t cycles = 0;
    std::uint64_t cpu_100ns = 0;
    bool valid = false;  // both readings succeeded
};

HostSample take_host_sample() noexcept;

/// The "submit-thread" values: the deltas 2-1, 3-2 and 4-3 of both clocks, all zero and not
/// valid unless the four samples are valid, of one thread, and neither clock goes back.
struct SubmitThreadValues {
    bool valid = false;
    std::array<std::uint64_t, 3> cycles{};
    std::array<std::uint64_t, 3> cpu_100ns{};
};

SubmitThreadValues submit_thread_values(const std::array<HostSample, 4>& samples) noexcept;

/// A profiled submission's records ("submit-thread", "submit-host", "submit-sync",
/// "submit-detail"): its thread's samples, its steps' steady-clock times (nanoseconds), its
/// renderer sync waits and the frame matcher's words.
void trace_profiled_submission(diagnostics::GameplayTrace& trace, const execution::GuestProgress& progress,
                               const std::array<HostSample, 4>& samples, const std::array<std::int64_t, 4>& steps,
                               const SyncWaitTotals& before, const SyncWaitTotals& after, const HookCounters& counters);

}  // namespace zvk::graphics
