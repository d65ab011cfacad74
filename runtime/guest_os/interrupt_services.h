#pragma once
// The interrupt side of the native console OS: nothing raises real interrupts, so the runtime
// decides when an SI completion, a guest timer or a video retrace has happened and delivers each
// as the message the game registered for it. Every service runs on the thread that holds the
// baton; `guest_address` is the OS call being served and goes only into trace lines and traps.

#include <cstdint>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::console {
class FlashDevice;
class FlashStore;
}  // namespace zvk::console

namespace zvk::guest_os {

struct DispatchSession;

/// OS events of the console: the SI completion and the video retrace.
inline constexpr std::uint32_t os_event_si = 5;
inline constexpr std::uint32_t os_event_vi = 7;

/// What the timing trace's window lines read of the session.
diagnostics::TimingTraceState timing_trace_state(const DispatchSession& s);

/// Arms the SI completion 2,568 ticks from now for the one SI request owed.
void submit_si_deadline(DispatchSession& s, std::uint32_t guest_address);
/// Posts the SI completion once its deadline has passed. A full queue keeps it owed, so the
/// next retrace posts it again.
void deliver_si_deadline(DispatchSession& s, std::uint32_t guest_address);
/// Fires the guest timers due at the guest clock; a message lost to a full queue is counted and
/// recorded as "timer-message-dropped".
void deliver_due_timers(DispatchSession& s, std::uint32_t guest_address);
/// Both, in this order: what every native OS call delivers after its charge.
void deliver_due_guest_work(DispatchSession& s, std::uint32_t guest_address);
/// One video field: advances the guest clock to the next VI deadline, delivering every SI
/// completion and timer due on the way and running the guest threads after each.
void serve_vi_interval(DispatchSession& s, std::uint32_t guest_address);
/// A retrace: the field, the SI completion owed without deadline mode, and the VI interrupt
/// message on every retrace-count-th field.
void deliver_retrace(DispatchSession& s, std::uint32_t guest_address);

/// Binds the flash store's clock to the guest clock once at set-up: refused when already bound,
/// the store has a pending command, `mode` is not 0 or `frequency` is outside 1..999,999,999.
bool attach_guest_clock(console::FlashDevice& clock_record, console::FlashStore* store, std::uint32_t mode,
                        std::uint64_t frequency, std::uint64_t origin);

}  // namespace zvk::guest_os
