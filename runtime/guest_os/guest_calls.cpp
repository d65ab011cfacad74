/*
 * Moves control from native code into guest code, either as a nested call or as the body of a new
 * guest thread. A nested call works on a copy of the caller's registers, so just the result and
 * changes to memory or session outlive it. A thread body builds a fresh context, then goes through
 * its gate or its translated entry function. The bzero helper differs in running on the live
 * context it is given. Conditions that make a thread or bzero impossible to run end in a session
 * trap.
 */
#include "runtime/guest_os/guest_calls.h"

#include <ostream>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/dispatcher.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/internal/service_journal.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// The routine whose callers leave f12 undefined; it must see 0 there.
constexpr std::uint32_t clears_f12_routine = 0x8000'05F8u;
constexpr unsigned journal_vi_message = 8;

std::uint64_t zero_extend(std::uint32_t value) noexcept { return value; }

std::int32_t run_guest_call(const GuestCallClosure& closure, std::uint32_t function, const std::uint32_t (&a)[4],
                            std::uint64_t (*extend)(std::uint32_t) noexcept, std::uint32_t stack_word0,
                            std::uint32_t stack_word1, bool clear_f12) {
    // Copying the whole context lets the callee overwrite registers freely without disturbing the
    // guest call still in progress.
    zadezo_context copy = *closure.caller;
    // The odd-register view must point into the copy, not into the caller's cells.
    auto* cells = reinterpret_cast<std::uint32_t*>(copy.fpr);
    copy.odd_fpr_view = copy.mips3_float != 0 ? cells + 2 : cells + 1;
    if (clear_f12 && function == clears_f12_routine) copy.fpr[12] = 0;
    // The stack pointer comes through the closure rather than from the copied r29, so the callee's
    // frame starts below the stack as it stands now.
    const std::uint32_t sp = static_cast<std::uint32_t>(*closure.stack_pointer);
    copy.gpr[29] = execution::sign_extend_32(sp);
    // Registers 4 to 7 are a0 to a3. The extension shows for values with the top bit set:
    // 0x8000'0000 becomes 0xFFFF'FFFF'8000'0000 by sign, but stays 0x0000'0000'8000'0000 by zero.
    for (unsigned i = 0; i < 4; ++i) copy.gpr[4 + i] = extend(a[i]);
    // These are the fifth and sixth argument slots, above the 16 bytes the callee may use as home
    // space for a0 to a3. Whatever the guest stack held there is overwritten.
    guest_os::write_guest_word(closure.view, sp + 16, stack_word0);
    guest_os::write_guest_word(closure.view, sp + 20, stack_word1);
    // A native service gets the first chance; a return of 0 means none took the call, and the
    // translated routine runs on the same copy.
    if (guest_os::dispatch(closure.session, static_cast<std::int32_t>(function), closure.view.base, &copy) == 0) {
        if (const GuestFunction f = ::lookup_guest_function(function)) f(closure.view.base, &copy);
    }
    ::set_guest_rounding_mode(closure.caller->fcsr & 3u);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(copy.gpr[2]));
}

[[noreturn]] void retrace_loop(const ThreadEntryClosure& closure, ThreadScheduler& scheduler) {
    DispatchSession& s = *closure.session;
    // One retrace is taken from the manager queue before each delivery. The event registration is
    // read again after every receive, so a queue or message changed meanwhile applies from the
    // next retrace.
    scheduler.receive(closure.vi_manager_queue, 0);
    while (s.vi_event.queue != 0) {
        if (scheduler.post_message(s.vi_event.queue, s.vi_event.message, false) != 0) break;
        execution::GuestProgress& progress = s.progress();
        // Counted after the post succeeded, so the journal's last field numbers real deliveries:
        // the first one adds 1 to the earlier total.
        progress.vi_messages_delivered += 1;
        append_journal_event(s.journal, journal_vi_message, static_cast<std::int32_t>(s.vi_event.queue),
                             static_cast<std::int32_t>(s.vi_event.message),
                             static_cast<std::int32_t>(progress.vi_messages_delivered));
        scheduler.receive(closure.vi_manager_queue, 0);
    }
    s.fail(category::vi, "retrace-delivery", closure.entry);
}

}  // namespace

std::int32_t call_guest_function(const GuestCallClosure& closure, std::uint32_t function, std::uint32_t a0,
                                 std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t stack_word0,
                                 std::uint32_t stack_word1) {
    return run_guest_call(closure, function, {a0, a1, a2, a3}, &execution::sign_extend_32, stack_word0, stack_word1,
                          true);
}

std::int32_t call_guest_function_flagged(const GuestCallClosure& closure, std::uint32_t function, std::uint32_t a0,
                                         std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    return run_guest_call(closure, function, {a0, a1, a2, a3}, &zero_extend, 1, 0, false);
}

void write_guest_words3(const guest_os::GuestMemoryView& view, std::uint32_t address,
                        const std::array<std::uint32_t, 3>& words) {
    for (std::uint32_t i = 0; i < 3; ++i) guest_os::write_guest_word(view, address + 4 * i, words[i]);
}

void call_guest_bzero(const GuestBzeroClosure& closure) {
    DispatchSession& s = *closure.session;
    // Register 5 is a1, the byte count of bzero. It is compared before any memory is cleared, so a
    // mismatch traps with RAM untouched.
    if (static_cast<std::uint32_t>(closure.ctx->gpr[5]) != closure.expected_count)
        s.fail(category::guest_leaf, "bzero-length-extension", closure.call_address);
    const GuestFunction bzero = ::lookup_guest_function(closure.bzero_address);
    if (bzero == nullptr) s.fail(category::guest_leaf, "bzero-unavailable", closure.call_address);
    const auto window = [&](std::string_view point) {
        if (s.timing_trace != nullptr)
            diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), point, closure.call_address);
    };
    window("guest-memory-entry");
    bzero(closure.rdram, closure.ctx);
    window("guest-memory-return");
}

void guest_thread_entry(const ThreadEntryClosure& closure, ThreadScheduler& scheduler, std::int32_t) {
    // Does not come back, so a substituted thread needs neither a context nor an entry function.
    if (closure.substitute) retrace_loop(closure, scheduler);
    DispatchSession& s = *closure.session;
    zadezo_context ctx;
    // The status written next follows the rule of an exception return: 0xFF03 starts as 0xFF01
    // with EXL cleared, while 0xFF06 starts as 0xFF02, where ERL goes and EXL stays.
    execution::reset_thread_context(ctx, closure.argument, closure.stack_top);
    ::cop0_status_write(&ctx, thread_start_status(closure.initial_status));
    if (s.guest_leaf_checks && s.timing_trace != nullptr && s.rcp_interrupt_mask != nullptr) {
        *s.timing_trace << "thread-entry-status\t" << std::hex << closure.entry << '\t' << ::cop0_status_read(&ctx)
                        << '\t' << *s.rcp_interrupt_mask << '\n'
                        << std::dec;
    }
    // The gate is tried before the entry function is checked, so a gated thread may leave
    // `entry_function` null.
    if (closure.gate.invoke != nullptr) {
        if (!closure.gate.invoke(closure.gate.data, closure.rdram, &ctx))
            s.fail(category::generated, "invoke-failed", closure.entry);
        return;
    }
    if (closure.entry_function == nullptr) s.fail(category::guest_os, "thread-entry-unavailable", closure.entry);
    closure.entry_function(closure.rdram, &ctx);
}

}  // namespace zvk::guest_os
