/*
 * Serves the guest's video calls by checking their arguments, storing the outcome in the dispatch
 * session and telling the host about some of them when one is attached. The control and
 * horizontal-start registers derive from the mode record in guest RAM, so black-out and special
 * features build on the last osViSetMode. Results go back to the guest through register 2.
 */
#include "runtime/guest_os/vi_services.h"

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/internal/service_journal.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// The OSViMode record: its common registers follow the type word.
constexpr std::uint32_t mode_control_offset = 4;
// The seventh common register: six words past the control word at 4.
constexpr std::uint32_t mode_h_start_offset = 28;
constexpr std::uint32_t last_framebuffer = 0x803F'FFFFu;

// MIPS keeps 32-bit values sign-extended in 64-bit registers: 0x80200000 is returned as
// 0xFFFFFFFF80200000.
void set_result(DispatchCall& call, std::uint32_t value) { call.ctx->gpr[2] = execution::sign_extend_32(value); }

// A word of the mode in effect; 0 before any osViSetMode.
std::uint32_t mode_word(const DispatchCall& call, std::uint32_t offset) {
    // The record is read from guest RAM at each use, so nothing of it is cached in the session.
    std::uint32_t word = 0;
    if (call.session.vi_mode != 0) guest_os::read_guest_word(call.view(), call.session.vi_mode + offset, word);
    return word;
}

void os_vi_set_mode(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t mode = call.args[0];
    if (mode < 0x8000'0000u || mode > last_vi_mode_record || (s.host != nullptr && !s.host->validate_vi_mode(call.view(), mode)))
        s.fail(category::hle, "invalid-vi-mode", call.guest_address);
    // Must be stored before the two reads below, since mode_word goes through it; otherwise they
    // would take the previous mode's registers.
    s.vi_mode = mode;
    s.vi_registers.control = mode_word(call, mode_control_offset);
    s.vi_registers.h_start = mode_word(call, mode_h_start_offset);
}

void os_vi_black(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    s.vi_black = call.args[0] != 0;
    // Black-out overwrites the start value with 0, so lifting it has to fetch the value from the
    // mode again.
    s.vi_registers.h_start = s.vi_black ? 0 : mode_word(call, mode_h_start_offset);
    if (s.host != nullptr) s.host->apply_vi_black(s.vi_black);
}

void os_vi_set_event(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t queue = call.args[0], message = call.args[1], count = call.args[2];
    // The queue must already be known to the session, and a count of zero retraces per message is
    // refused.
    if (!s.known_queues.contains(queue) || count == 0) s.fail(category::hle, "invalid-vi-event", call.guest_address);
    s.vi_event = {queue, message, count};
    // The journal takes signed words, so a queue at 0x80100000 is logged as -2146435072.
    append_journal_event(s.journal, journal_event::retrace_target_set, static_cast<std::int32_t>(queue),
                         static_cast<std::int32_t>(message), static_cast<std::int32_t>(count));
}

void os_vi_swap_buffer(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t framebuffer = call.args[0];
    // Counted before the range check, so a refused address counts as a call too.
    s.vi_swap_calls += 1;
    if (framebuffer < 0x8000'0000u || framebuffer > last_framebuffer)
        s.fail(category::hle, "invalid-framebuffer", call.guest_address);
    // The order matters: after swaps to A and then B, current is A and next is B.
    s.current_framebuffer = s.next_framebuffer;
    s.next_framebuffer = framebuffer;
    if (s.host != nullptr) s.host->vi_buffer_swapped(framebuffer);
}

void os_vi_get_current_framebuffer(void*, DispatchCall& call) { set_result(call, call.session.current_framebuffer); }
void os_vi_get_next_framebuffer(void*, DispatchCall& call) { set_result(call, call.session.next_framebuffer); }

void os_vi_set_special_features(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t flags = call.args[0];
    s.vi_special_features = flags;
    // The mode's own control word is needed to bring anti-aliasing back. With mode and control
    // 0x311E, flag 0x40 gives 0x1301E, and a later 0x80 clears the filter bit and restores 0x311E.
    s.vi_registers.control = vi_special_features_control(s.vi_registers.control, mode_word(call, mode_control_offset), flags);
    // The host has the last word on the register, and the trace below records its answer.
    if (s.host != nullptr) s.vi_registers.control = s.host->apply_vi_special_features(flags, s.vi_registers.control);
    if (s.gameplay_trace != nullptr && s.gameplay_trace->recording()) {
        const std::uint64_t values[3] = {s.progress().vi_retraces, flags, s.vi_registers.control};
        s.gameplay_trace->record_span("vi-features", values, 3);
    }
}

}  // namespace

bool register_vi_services(NativeServiceTable& table) noexcept {
    // Stops at the first name refused; names registered before it are not withdrawn here.
    return table.register_service("osViSetMode", {&os_vi_set_mode, nullptr}) &&
           table.register_service("osViBlack", {&os_vi_black, nullptr}) &&
           table.register_service("osViSetEvent", {&os_vi_set_event, nullptr}) &&
           table.register_service("osViSwapBuffer", {&os_vi_swap_buffer, nullptr}) &&
           table.register_service("osViGetCurrentFramebuffer", {&os_vi_get_current_framebuffer, nullptr}) &&
           table.register_service("osViGetNextFramebuffer", {&os_vi_get_next_framebuffer, nullptr}) &&
           table.register_service("osViSetSpecialFeatures", {&os_vi_set_special_features, nullptr});
}

}  // namespace zvk::guest_os
