/*
 * Answers guest time calls from the session's clock. Setting the time stores a base together with
 * the clock at that moment, and reading it adds the clock ticks elapsed since then, so the clock
 * itself is not changed. Timers take their arguments from registers and the guest stack and are
 * handed to the session's queue with the current clock.
 */
#include "runtime/guest_os/time_services.h"

#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// The last stack word starts at sp + 28, and 0xFFFF'FFE3 + 28 is 0xFFFF'FFFF. A higher sp would
// wrap round to address 0.
constexpr std::uint32_t highest_timer_stack = 0xFFFF'FFE3u;

void set_result(DispatchCall& call, unsigned reg, std::uint32_t value) {
    call.ctx->gpr[reg] = execution::sign_extend_32(value);
}

void os_get_count(void*, DispatchCall& call) {
    // The guest gets the low 32 bits, so the count wraps: a clock of 0x1'0000'0005 reads as 5.
    set_result(call, 2, static_cast<std::uint32_t>(call.session.guest_clock()));
}

void os_set_time(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.time_base = (std::uint64_t{call.args[0]} << 32) | call.args[1];
    s.time_base_clock = s.guest_clock();
}

void os_get_time(void*, DispatchCall& call) {
    const DispatchSession& s = call.session;
    // With base 1000 set at clock 400, a read at clock 450 gives 1050. The unsigned sum stays
    // right even if an intermediate step wraps.
    const std::uint64_t t = s.time_base + s.guest_clock() - s.time_base_clock;
    set_result(call, 2, static_cast<std::uint32_t>(t >> 32));
    set_result(call, 3, static_cast<std::uint32_t>(t));
}

void os_set_timer(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const guest_os::GuestMemoryView view = call.view();
    const std::uint32_t sp = call.reg(29);
    std::uint32_t stack[4] = {};
    bool readable = sp <= highest_timer_stack;
    for (std::uint32_t i = 0; readable && i < 4; ++i) readable = guest_os::read_guest_word(view, sp + 16 + 4 * i, stack[i]);
    if (!readable) s.fail(category::timer, "invalid-timer-arguments", call.guest_address);
    // Argument 1 is skipped because a 64-bit value starts at an even register; the interval then
    // fills the first two stack words, high half first.
    const std::uint64_t countdown = (std::uint64_t{call.args[2]} << 32) | call.args[3];
    const std::uint64_t interval = (std::uint64_t{stack[0]} << 32) | stack[1];
    if (!s.timers.arm(view, s.guest_clock(), call.args[0], countdown, interval, stack[2], stack[3]))
        s.fail(category::timer, "invalid-timer-arguments", call.guest_address);
    set_result(call, 2, 0);
}

}  // namespace

bool register_time_services(NativeServiceTable& table) noexcept {
    return table.register_service("osGetCount", {&os_get_count, nullptr}) &&
           table.register_service("osSetTime", {&os_set_time, nullptr}) &&
           table.register_service("osGetTime", {&os_get_time, nullptr}) &&
           table.register_service("osSetTimer", {&os_set_timer, nullptr});
}

}  // namespace zvk::guest_os
