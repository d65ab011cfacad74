#pragma once
// Device event delivery: the deadline minimum, the RSP task launch, the flash step and the due
// events of one slow-path pass. Events are delivered only where the slow path allows it (after a
// branch's delay slot, or when forced), so a device never interrupts a straight run of code.

#include <cstdint>
#include <span>

#include "runtime/execution/execution_session.h"

namespace zvk::execution {

/// One armed source and its deadline.
struct ArmedSource {
    EventSource source;
    std::uint64_t deadline;
};

/// The armed sources in source order; the VI source is always listed.
std::span<const ArmedSource> list_armed_sources(const ExecutionSession& session, ArmedSource (&out)[event_source_count]) noexcept;

/// The earliest of the VI deadline and every armed PI, SI, COUNT/Compare, RSP, RDP, AI and
/// flash-completion deadline.
std::uint64_t device_deadline_minimum(const ExecutionSession& session) noexcept;

/// Cause IP bits pending: MI (bits and mask in common), the timer, and the software bits.
std::uint32_t pending_interrupt_bits(const ExecutionSession& session) noexcept;

/// Native delivery (budget mode or the scene path) takes every source due at the earliest due
/// deadline in one pass; exact delivery takes one.
bool native_event_delivery(const ExecutionSession& session) noexcept;

/// Completes a due flash command and persists a new completion; traps on refusal.
void run_flash_step(ExecutionSession& session, std::uint32_t pc);

/// Checks and schedules a pending RSP task launch; traps on an unqualified one.
void launch_pending_rsp_task(ExecutionSession& session, std::uint32_t pc);

/// Delivers the due events of one pass; traps on an unqualified tie.
void deliver_due_events(ExecutionSession& session, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word);

/// Delivers one source.
void deliver_event(ExecutionSession& session, EventSource source, std::uint32_t pc);

}  // namespace zvk::execution
