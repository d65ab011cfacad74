/*
 * Runs the checks made for a dispatched guest call: it logs changed watch words, parks a thread
 * that dispatched the pause address, traps on an unsupported register access and then counts the
 * call. The watch goes first, so a change is logged even when a later check ends the run. Watch
 * state, journal and dispatch ring all live in the session.
 */
#include "runtime/guest_os/internal/per_call_checks.h"

#include <algorithm>
#include <cstring>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// The dispatched address `back` calls before the latest one (back = 1: the latest), 0 when
// there were not that many.
std::uint32_t dispatched_back(const diagnostics::DispatchRing& ring, std::uint64_t back) noexcept {
    // `back` must lie between 1 and the ring's capacity, or `kept - back` leaves the kept entries.
    // With two dispatches recorded, back = 1 reads `oldest(1)`, the latest.
    const std::uint64_t total = ring.total();
    if (total < back) return 0;
    const std::uint64_t kept = std::min<std::uint64_t>(total, diagnostics::DispatchRing::capacity);
    return ring.oldest(static_cast<std::size_t>(kept - back));
}

void pause_request(DispatchCall& call) {
    DispatchSession& s = call.session;
    if (s.scheduler != nullptr && s.native_threads && s.scheduler->current_thread() >= 0) {
        append_journal_event(s.journal, journal_event::thread_parked, static_cast<std::int32_t>(pause_request_address),
                             s.scheduler->current_thread(), 0);
        // The journal entry has to come first, as control is not expected back from here;
        // returning is itself a trap.
        s.scheduler->pause_current();
        s.fail(category::scheduler, "pause-resumed", call.guest_address);
    }
    s.fail(category::scheduler, "pause-outside-thread", pause_request_address);
}

}  // namespace

void check_watch_words(DispatchCall& call) noexcept {
    DispatchSession& s = call.session;
    WatchWords& w = s.watch;
    for (std::size_t slot = 0; slot < WatchWords::slots; ++slot) {
        if (s.progress_output == nullptr || s.progress_output->empty()) return;
        const std::uint32_t address = w.addresses[slot];
        // Only aligned words of the first 4 MiB in KSEG0 are read; 0 marks a free slot.
        if (address == 0 || address % 4 != 0 || address < 0x8000'0000u || address > 0x803F'FFFCu) continue;
        std::uint32_t value;
        std::memcpy(&value, call.rdram + (address - 0x8000'0000u), 4);
        if (value == w.last[slot]) continue;
        const std::uint32_t p1 = dispatched_back(s.recent_dispatch, 1);
        const std::uint32_t p2 = dispatched_back(s.recent_dispatch, 2);
        // The mask works as a modulo because the log size is a power of two: with 64 entries, the
        // 65th change (`changes` = 64) overwrites entry 0.
        w.log[w.changes & (WatchWords::log_entries - 1)] = {address, w.last[slot], value, p1, p2,
                                                            call.guest_address, call.ra()};
        if (address == camera_view_state_word) {
            ViewChange& v = w.view_change;
            v = {w.last[slot], value, p1, p2, call.guest_address, call.ra(), {}};
            const std::uint64_t total = s.recent_dispatch.total();
            const std::uint64_t n = std::min<std::uint64_t>(total, v.recent.size());
            // Fills oldest first; slots past `n` stay zero from the reset above.
            for (std::uint64_t k = 0; k < n; ++k) v.recent[k] = dispatched_back(s.recent_dispatch, n - k);
        }
        w.changes += 1;
        w.last[slot] = value;
    }
}

void run_per_call_checks(DispatchCall& call) {
    DispatchSession& s = call.session;
    check_watch_words(call);
    if (call.guest_address == pause_request_address) pause_request(call);
    if (s.mmio_unsupported_access != nullptr && *s.mmio_unsupported_access != 0)
        s.fail(category::mmio, "unsupported-register", call.guest_address);
    // Reached only by calls that passed, so a parked or trapped call is not counted.
    s.dispatches += 1;
}

}  // namespace zvk::guest_os
