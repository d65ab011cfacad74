#pragma once
// The session side of the guest-thread transport: the translated-OS mode gives each guest thread
// a participant of its own (a host thread or a fiber, so that its translated call frames survive
// a switch) and moves the baton at every ERET that changes threads. The run loop and the
// continuations are runtime/guest_os's; this adds the session's callbacks, the one-start rule,
// the ERET boundary flag the transfer probe relies on, and the MI-mask owner switch.

#include <cstdint>
#include <functional>
#include <string_view>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::console {
class MmioMonitor;
}

namespace zvk::boot {

inline constexpr std::string_view invalid_transport_start = "invalid transport start";
inline constexpr std::string_view thread_returned_without_cleanup = "guest thread returned without cleanup";

/// The guest-thread transport of one session. Exactly one guest thread runs at any time; the
/// thread that calls `run` drives the hand-offs.
class SessionGuestTransport final : public execution::EretContinuations {
public:
    using Transport = zvk::guest_os::GuestThreadTransport<zadezo_context>;
    using EretBoundary = Transport::EretBoundary;
    /// Runs the guest function at a PC with a context; a participant's whole life.
    using Entry = std::function<void(unsigned, zadezo_context&)>;
    /// Prepares a context before a participant starts or continues.
    using ContextRestore = std::function<void(zadezo_context&)>;
    using BoundaryCallback = std::function<void(const EretBoundary&, const zadezo_context&)>;

    SessionGuestTransport(Entry entry, ContextRestore restore, BoundaryCallback boundary);
    SessionGuestTransport(const SessionGuestTransport&) = delete;
    SessionGuestTransport& operator=(const SessionGuestTransport&) = delete;

    // Executor configuration, before `run`.
    void configure_timing(bool on) { m_transport.executor.configure_timing(on); }
    void configure_fiber_mode(bool on) { m_transport.executor.configure_fiber_mode(on); }
    void configure_spin_budget(std::uint32_t microseconds) { m_transport.executor.configure_spin_budget(microseconds); }

    /// Runs the boot context from `entry_pc` with a copy of `initial`, then every guest thread
    /// the ERETs name, until the process ends. `handoff_limit` counts every hand-off including
    /// the first; the one past it throws "guest handoff limit". Contract faults throw
    /// std::logic_error; a second call, or a limit of 0, throws "invalid transport start".
    void run(std::uint32_t entry_pc, const zadezo_context& initial, std::uint64_t handoff_limit);

    /// The ERET of the hardware handler: the guest goes on in `ctx` once `thread` holds the baton.
    void handle_eret_continuation(std::uint32_t thread, std::uint32_t resume_pc, zadezo_context& ctx) override;
    /// At an exception entry: the running thread can be continued at `resume_pc`.
    void park_eret_continuation(std::uint32_t resume_pc) override;

    /// Set while an ERET of the hardware handler is being handed over: the boundary the transfer
    /// probe sees is then a committed return.
    bool eret_boundary_pending() const noexcept { return m_eret_boundary_pending; }
    bool started() const noexcept { return m_started; }
    const Transport& transport() const noexcept { return m_transport; }
    Transport& transport() noexcept { return m_transport; }

private:
    Entry m_entry;
    bool m_started = false;
    bool m_eret_boundary_pending = false;
    Transport m_transport;   // last: its executor finishes the participants before the rest goes
};

namespace native::detail {

struct State;

/// The entry callback of the session: runs the translated function at `pc` on guest RAM; a PC
/// without one ends the session ("guest-os"/"thread-entry-unavailable").
void enter_guest_thread(State& state, unsigned pc, zadezo_context& ctx);
/// The context-restore callback: the odd-FPR view from the MIPS3 float flag and the host
/// rounding mode from FCSR bits 0-1.
void restore_guest_context(zadezo_context& ctx) noexcept;
/// The ERET transfer probe, the boundary callback of the session.
void probe_eret_transfer(State& state, const SessionGuestTransport::EretBoundary& boundary,
                         const zadezo_context& ctx);
/// Builds the session's transport with its three callbacks into the `State`, and makes it the
/// hardware handler's ERET service.
SessionGuestTransport& make_session_transport(State& state);

inline constexpr std::string_view transport_failure_prefix = "guest OS transport failure: ";

/// The guest run of the translated-OS mode: runs the session's transport and turns a broken
/// transport contract into the fail-closed trap ("guest-os"/"transport-contract") after
/// printing "guest OS transport failure: <reason>". Comes back only if the run loop does.
void run_guest_transport(State& state, std::uint32_t entry_pc, const zadezo_context& initial,
                         std::uint64_t handoff_limit);

/// The `ThreadScheduler`'s thread-switch callback: saves the MI mask of a thread switched out
/// into its entry of the per-thread mask table and restores it for a thread switched in.
std::function<void(std::int32_t, bool)> make_thread_mask_callback(State& state, console::MmioMonitor& monitor);

inline constexpr std::uint32_t thread_mask_policy_word = 0x800A'9A6C;
inline constexpr std::uint32_t thread_mask_policy_value = 0x003F'FF01;
inline constexpr std::uint32_t thread_mask_limit = 63;

}  // namespace native::detail
}  // namespace zvk::boot
