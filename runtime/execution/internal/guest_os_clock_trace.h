#pragma once
// The lines the timing slow path writes to the guest OS clock trace: SI and PI transfers as their
// counts move, the VI sites, the device state at a device error, and each exception entry.

#include <cstdint>

#include "runtime/execution/execution_session.h"

namespace zvk::execution {

/// The "call", "return" and "exception" lines stop once this many instructions have retired.
inline constexpr std::uint64_t os_clock_call_line_limit = 1'000'000;

/// The trace is open and still writes its call lines.
bool os_clock_call_lines_on(const ExecutionSession& session) noexcept;

/// The transfer, VI-site and device-error lines of one slow-path pass at `pc`; the device-error
/// lines are flushed, since the pass fails right after them.
void trace_os_clock_pass(ExecutionSession& session, std::uint32_t pc);

/// "exception\t" with the pc, the MI interrupt bits, Cause and the clock; flushed.
void trace_os_clock_exception(ExecutionSession& session, std::uint32_t pc);

}  // namespace zvk::execution
