#pragma once
// The session record of the game program: one per process, built by the child session in its own
// frame, never moved or copied. Each subsystem keeps its group of members here; the CPU timing
// record comes first because translated code addresses it through `session_timing_pointer`.

#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {

struct State {
    State() noexcept {
        execution::attach_execution_session(timing, execution);
        // Last step of construction: no device deadline until the first slow-path pass sets one.
        timing.deadline = ~0ull;
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // ---- Guest CPU execution ----------------------------------------------------------------
    execution::CpuTimingState timing{};       // must stay first
    // COP0 and TLB, timing switches and counters, native clock, work buckets; registered as the
    // hardware handler's data.
    execution::ExecutionSession execution{};
};

}  // namespace zvk::boot::native::detail
