// The native OS's controllers: osContInit reports the connected ports, osContStartReadData runs
// the host input poll and owes the game one SI completion (the interrupt side delivers it), and
// osContGetReadData copies the pad records into the game's pad array. __osSiRawStartDma runs its translated routine and answers
// the status commands the guest's own controller initialisation sends.

#include <cstdio>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/internal/service_journal.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// One record of the game's pad array holds the buttons' high and low bytes, stick x, stick y, an
// error byte and a zero. Four ports take 24 bytes, so port 2 starts at offset 12.
constexpr std::uint32_t pad_bytes = 6;
constexpr std::uint32_t controller_return_line_limit = 256;
constexpr std::uint8_t controller_type_low = 5;   // a standard controller
constexpr std::uint8_t no_controller_error = 8;
// The game's own copies of the input it saw, which the observations of a played run read.
constexpr std::uint32_t game_pressed_address = 0x800F'B0F0u;
constexpr std::uint32_t game_stick_address = 0x800F'B0C2u;
constexpr std::uint32_t menu_stick_x_address = 0x800F'F3D8u;
constexpr std::uint32_t menu_stick_y_address = 0x800F'F3DCu;

// Register 2 is v0, where MIPS code expects a result. The value is widened with its sign, so -1
// fills all 64 bits.
void set_result(DispatchCall& call, std::int32_t value) {
    call.ctx->gpr[2] = execution::sign_extend_32(static_cast<std::uint32_t>(value));
}

// Accepts the cached and the uncached view of the same RAM: 0x800FB0F0 and 0xA00FB0F0 both mean
// physical 0x000FB0F0. Any other segment, or a physical address at or past the RAM size, is
// refused.
bool in_ram(std::uint32_t address) noexcept {
    return (execution::is_kseg0(address) || execution::is_kseg1(address)) &&
           execution::physical_address(address) < execution::rdram_size;
}

// With a timing state the store goes through the execution layer and counts as done only when that
// answers 1. Without one the byte is range-checked and written directly. Failure is only reported,
// so that each caller can end the run under its own operation name.
bool store_byte(const DispatchCall& call, std::uint32_t address, std::uint8_t value) {
    if (call.session.timing != nullptr) return execution::store_guest_byte(*call.session.timing, address, value) == 1;
    if (!in_ram(address)) return false;
    call.rdram[execution::byte_lane(execution::physical_address(address))] = value;
    return true;
}

// Does no range check of its own, so callers must have passed the address through in_ram first.
std::uint8_t load_byte(const DispatchCall& call, std::uint32_t address) {
    return call.rdram[execution::byte_lane(execution::physical_address(address))];
}

bool replay_active(const DispatchSession& s) {
    return s.devices.input_replay_active != nullptr && *s.devices.input_replay_active;
}

// Played and replayed runs take their pad records from the host input.
bool host_input_drives(const DispatchSession& s) {
    // When neither holds, os_cont_get_read_data hands the game a neutral pad on port 0 and reports
    // no controller on the other three.
    return replay_active(s) || (s.timing != nullptr && s.timing->unbounded != 0);
}

// Either lets the game's translated routine do the work or answers natively. Both ways settle
// controller_initialized, without which later reads end the run.
void os_cont_init(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    if (d.guest_controller_init) {
        s.si_deadline_mode = d.si_count_probe;
        // Set before the body runs, because si_raw_start_dma answers status commands only while
        // this flag is on, and the body's own commands pass through there.
        d.guest_controller_init_used = true;
        const GuestFunction body = ::lookup_guest_function(call.guest_address);
        if (body == nullptr) s.fail(category::si, "controller-init-unavailable", call.guest_address);
        body(call.rdram, call.ctx);
        s.controller_initialized = call.ctx->gpr[2] == 0;
        return;
    }
    // The host refreshes its input devices first; the connected ports are its players' pads.
    const std::uint32_t queue = call.args[0], pattern = call.args[1], status = call.args[2];
    // The host is asked even during a replay, so its devices are still refreshed; only its mask is
    // then ignored in favour of port 0 alone.
    const std::uint32_t host_mask = s.host != nullptr ? s.host->initialise_controllers() : connected_controller_mask(d.pads);
    const std::uint32_t mask = replay_active(s) ? 1u : host_mask;
    // The store stands last in the chain, so the mask byte reaches the game's memory only once the
    // queue and both pointers have been accepted.
    if (s.scheduler == nullptr || !s.known_queues.contains(queue) || pattern == 0 || status == 0 ||
        !store_byte(call, pattern, static_cast<std::uint8_t>(mask)))
        s.fail(category::hle, "controller-init", call.guest_address);
    // Each port gets a four-byte status record: a two-byte type, a zero status and an error byte.
    // With mask 5, ports 0 and 2 receive 00 05 00 00 and ports 1 and 3 receive 00 00 00 08.
    for (std::uint32_t port = 0; port < 4; ++port) {
        const bool present = (mask >> port & 1u) != 0;
        const std::uint8_t bytes[4] = {0, present ? controller_type_low : std::uint8_t{0}, 0,
                                       present ? std::uint8_t{0} : no_controller_error};
        for (std::uint32_t b = 0; b < 4; ++b)
            if (!store_byte(call, status + 4 * port + b, bytes[b]))
                s.fail(category::hle, "controller-status", call.guest_address);
    }
    s.controller_initialized = true;
    append_journal_event(s.journal, journal_event::controller_call, 1, static_cast<std::int32_t>(queue), 0);
    set_result(call, 0);
}

// Samples what the game itself stored from earlier input. Zero values are skipped, so the counters
// count non-neutral samples and the last_ fields keep the latest non-neutral one.
void observe_game_input(DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    for (const std::uint32_t address : {game_pressed_address, game_stick_address, menu_stick_x_address, menu_stick_y_address})
        if (!in_ram(address + 1)) s.fail(category::controller, "pressed-observation", call.guest_address);
    // Guest halfwords are big-endian: bytes 0x80 and 0x01 give 0x8001.
    const auto pressed = static_cast<std::uint16_t>(load_byte(call, game_pressed_address) << 8 |
                                                    load_byte(call, game_pressed_address + 1));
    if (pressed != 0) {
        d.game_pressed_observations += 1;
        d.last_game_pressed = pressed;
    }
    // Stick bytes are signed, so 0xB0 reads as -80.
    const auto stick_x = static_cast<std::int8_t>(load_byte(call, game_stick_address));
    const auto stick_y = static_cast<std::int8_t>(load_byte(call, game_stick_address + 1));
    if (stick_x != 0 || stick_y != 0) {
        d.game_stick_observations += 1;
        d.last_game_stick_x = stick_x;
        d.last_game_stick_y = stick_y;
    }
    const auto menu_x = static_cast<std::int8_t>(load_byte(call, menu_stick_x_address));
    const auto menu_y = static_cast<std::int8_t>(load_byte(call, menu_stick_y_address));
    if (menu_x != 0 || menu_y != 0) {
        d.menu_stick_observations += 1;
        d.last_menu_stick_x = menu_x;
        d.last_menu_stick_y = menu_y;
    }
}

void os_cont_start_read_data(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    // An armed deadline means an earlier SI transfer is still under way. Answering -1 here, before
    // anything is counted, leaves the poll count and the owed completions as they were.
    if (s.si_deadline_mode && s.si_deadline.armed) {
        set_result(call, -1);
        return;
    }
    // Written before the count rises, while start-exit subtracts one afterwards, so both lines
    // carry the same zero-based poll number: 0 for the first read.
    if (s.host != nullptr) s.host->write_event_value_line("start-entry", s.progress().controller_polls);
    // The reads served are the session's controller poll count, which the poll target compares.
    s.progress().controller_polls += 1;
    d.controller_read_thread = s.scheduler != nullptr ? s.scheduler->current_thread() : -1;
    const std::uint32_t queue = call.args[0];
    const auto si = s.event_registrations.find(os_event_si);
    // The queue passed in must be the very one registered for the SI event, since the completion
    // is sent through that registration. The overflow test keeps the owed count from wrapping to
    // zero.
    if (!s.controller_initialized || s.scheduler == nullptr || !s.known_queues.contains(queue) ||
        si == s.event_registrations.end() || si->second.queue != queue || s.si_pending == si_pending_overflow)
        s.fail(category::hle, "controller-read-start", call.guest_address);
    s.si_pending += 1;
    if (s.si_deadline_mode) submit_si_deadline(s, call.guest_address);
    if (s.timing_trace != nullptr) diagnostics::trace_si_timing(*s.timing_trace, timing_trace_state(s), "read-start", queue, 0, 0);
    // Played and replayed runs observe what the game kept of the last input, then poll the host
    // input for the next read.
    if (host_input_drives(s)) {
        observe_game_input(call);
        if (s.host != nullptr) {
            s.host->controller_poll();
            s.host->write_event_value_line("start-exit", s.progress().controller_polls - 1);
        }
    }
    append_journal_event(s.journal, journal_event::controller_call, 2, static_cast<std::int32_t>(queue),
                         static_cast<std::int32_t>(si->second.message));
    set_result(call, 0);
    if (s.host != nullptr) s.host->controller_read_start_after(true);
}

// One line of the controller-return trace for a poll inside its ranges: the line and poll
// numbers, the session's counts, the pad array's address and its 24 bytes.
void write_controller_return(DispatchCall& call, std::uint32_t pads) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    const std::uint64_t polls = s.progress().controller_polls;
    // The poll number is the count minus one, so a count of zero must leave before the subtraction
    // wraps.
    if (d.controller_return == nullptr || polls == 0) return;
    const std::uint64_t poll = polls - 1;
    bool inside = false;
    // Ranges include both ends and use zero-based poll numbers. A poll lying in several ranges
    // still writes one line.
    for (const auto& [first, last] : d.controller_return_ranges) inside = inside || (poll >= first && poll <= last);
    if (!inside) return;
    if (++d.controller_return_lines > controller_return_line_limit)
        s.fail(category::diagnostic, "controller-return-overflow", call.guest_address);
    // The longest line fits: 3 digits and a tab, four 20-digit counts with tabs (84), the address
    // and tab (11), 48 hex digits and the newline make 148 characters.
    char line[160];
    int n = std::snprintf(line, sizeof line, "%u\t%llu\t%llu\t%llu\t%llu\t0x%08x\t", d.controller_return_lines,
                          static_cast<unsigned long long>(poll), static_cast<unsigned long long>(s.progress().completed_updates),
                          static_cast<unsigned long long>(s.progress().vi_retraces),
                          static_cast<unsigned long long>(s.progress().vi_frames), pads);
    // The bytes are read back from guest RAM, so the line shows what the game will find there, not
    // what the service meant to store.
    for (std::uint32_t i = 0; i < 4 * pad_bytes; ++i) {
        if (!in_ram(pads + i)) s.fail(category::diagnostic, "controller-return-range", call.guest_address);
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "%02x", load_byte(call, pads + i));
    }
    // The newline replaces the terminating zero, which is not needed because the write is given
    // its length.
    line[n++] = '\n';
    d.controller_return->write(line, n);
}

void os_cont_get_read_data(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    s.controller_get_data_calls += 1;
    const std::uint64_t polls = s.progress().controller_polls;
    const std::uint64_t poll = polls != 0 ? polls - 1 : 0;
    if (s.host != nullptr) s.host->write_event_value_line("get-entry", poll);
    const std::uint32_t pads = call.args[0];
    if (!s.controller_initialized || pads == 0) s.fail(category::hle, "controller-read-data", call.guest_address);
    const bool host_input = host_input_drives(s);
    for (std::uint32_t port = 0; port < 4; ++port) {
        // The default is a connected, untouched pad on port 0 and error 8 elsewhere; host input
        // replaces it below.
        std::uint8_t bytes[pad_bytes] = {0, 0, 0, 0, port == 0 ? std::uint8_t{0} : no_controller_error, 0};
        if (host_input) {
            const PadRecord& pad = d.pads[port];
            if (pad.present == 0) {
                bytes[4] = no_controller_error;
            } else {
                // The button word is split high byte first: 0x9000 becomes 90 00, and a stick_x of
                // -5 becomes FB.
                bytes[0] = static_cast<std::uint8_t>(pad.buttons >> 8);
                bytes[1] = static_cast<std::uint8_t>(pad.buttons);
                bytes[2] = static_cast<std::uint8_t>(pad.stick_x);
                bytes[3] = static_cast<std::uint8_t>(pad.stick_y);
                bytes[4] = 0;
                // Counted per port, so one read with buttons held on two pads adds two.
                if (pad.buttons != 0) d.nonzero_button_reads += 1;
            }
        }
        for (std::uint32_t b = 0; b < pad_bytes; ++b)
            if (!store_byte(call, pads + pad_bytes * port + b, bytes[b]))
                s.fail(category::hle, "controller-pad-range", call.guest_address);
    }
    append_journal_event(s.journal, journal_event::controller_call, 3, static_cast<std::int32_t>(pads), 0);
    if (s.host != nullptr) {
        s.host->write_event_value_line("get-exit", poll);
        // The records other subsystems keep of a delivered pad array, as after the game's own routine.
        s.host->os_call_returned(SdkRoutine::cont_get_read_data, call, call.ctx->gpr[2]);
    }
    write_controller_return(call, pads);
}

// Copies 64 bytes one way or the other, checking every address. A failure part way leaves the
// earlier bytes copied, which is acceptable only because both callers then end the run.
bool copy_block(const DispatchCall& call, std::uint32_t address, std::array<std::uint8_t, 64>& block, bool to_guest) {
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t at = address + i;
        if (!in_ram(at)) return false;
        std::uint8_t& guest = call.rdram[execution::byte_lane(execution::physical_address(at))];
        if (to_guest) {
            guest = block[i];
        } else {
            block[i] = guest;
        }
    }
    return true;
}

// Runs the translated DMA routine first and adds to its effect only when it returns 0. Direction 1
// sends a block from the game's buffer, and a status block among these gets a prepared reply. The
// next successful direction 0 call puts that reply in its own buffer. Every accepted transfer then
// owes one SI completion.
void si_raw_start_dma(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    if (s.si_deadline_mode && s.si_deadline.armed) {
        set_result(call, -1);
        return;
    }
    const std::uint32_t direction = call.args[0], buffer = call.args[1];
    const GuestFunction body = ::lookup_guest_function(call.guest_address);
    if (body == nullptr) s.fail(category::si, "raw-dma-unavailable", call.guest_address);
    body(call.rdram, call.ctx);
    if (call.ctx->gpr[2] != 0) return;
    if (direction > 1) s.fail(category::si, "raw-dma-direction", call.guest_address);
    if (direction == 1) {
        std::array<std::uint8_t, 64> block{};
        if (!copy_block(call, buffer, block, false)) s.fail(category::si, "raw-dma-range", call.guest_address);
        if (d.guest_controller_init_used && answer_pif_status_commands(block, connected_controller_mask(d.pads))) {
            d.pending_pif_reply = block;
            d.pending_pif_reply_valid = true;
        }
    } else if (d.pending_pif_reply_valid) {
        // Must follow the body, so that the prepared reply overwrites whatever the routine left in
        // the buffer. It is handed out once and then dropped.
        if (!copy_block(call, buffer, d.pending_pif_reply, true)) s.fail(category::si, "raw-dma-range", call.guest_address);
        d.pending_pif_reply_valid = false;
    }
    if (s.si_pending == si_pending_overflow) s.fail(category::si, "completion-overflow", call.guest_address);
    s.si_pending += 1;
    if (s.si_deadline_mode) submit_si_deadline(s, call.guest_address);
}

}  // namespace

// Bit i stands for port i: pads present in ports 0 and 2 give 1 + 4 = 5.
std::uint32_t connected_controller_mask(std::span<const PadRecord, 4> pads) noexcept {
    std::uint32_t mask = 0;
    for (std::uint32_t port = 0; port < 4; ++port)
        if (pads[port].present != 0) mask |= 1u << port;
    return mask;
}

// Walks the command block channel by channel and fills in the replies. With mask 1, the block FF
// 01 03 00 FF FF FF FE ending in 1 skips the padding, turns bytes 4 to 6 into 05 00 00, stops at
// FE and clears byte 63. False means the block is not purely status or reset commands.
bool answer_pif_status_commands(std::span<std::uint8_t, 64> block, std::uint32_t mask) noexcept {
    constexpr std::uint8_t end = 0xFE, padding = 0xFF, skip_channel = 0x00, absent = 0x80;
    if (block[63] != 1) return false;
    // Edits go to a copy, so a refusal half way leaves the caller's block untouched.
    std::array<std::uint8_t, 64> copy;
    std::copy(block.begin(), block.end(), copy.begin());
    std::uint32_t channel = 0, commands = 0, at = 0;
    while (at < 63) {
        const std::uint8_t byte = copy[at];
        if (byte == end) break;
        if (byte == padding) {
            ++at;
            continue;
        }
        // Unlike padding, a zero byte uses up a channel, so the next command belongs to the
        // following port.
        if (byte == skip_channel) {
            ++at;
            ++channel;
            continue;
        }
        // A status (or reset) command: transmit 1, receive 3, the command, three reply bytes.
        if (channel > 3 || at + 6 > 63 || copy[at] != 1 || copy[at + 1] != 3 ||
            (copy[at + 2] != 0x00 && copy[at + 2] != 0xFF))
            return false;
        if ((mask >> channel & 1u) != 0) {
            copy[at + 3] = 0x05;
            copy[at + 4] = 0x00;
            copy[at + 5] = 0x00;
        } else {
            // An absent port is flagged in the receive length, 03 becoming 83, and its reply bytes
            // stay as sent.
            copy[at + 1] = static_cast<std::uint8_t>(copy[at + 1] | absent);
        }
        at += 6;
        ++channel;
        ++commands;
    }
    // Reaching byte 63 means no end marker was found. A block without a single command is refused
    // too.
    if (at >= 63 || commands == 0) return false;
    copy[63] = 0;
    std::copy(copy.begin(), copy.end(), block.begin());
    return true;
}

// Stops at the first refused registration and answers false; those already made are not undone
// here.
bool register_controller_services(NativeServiceTable& table) noexcept {
    return table.register_service("osContInit", {&os_cont_init, nullptr}) &&
           table.register_service("osContStartReadData", {&os_cont_start_read_data, nullptr}) &&
           table.register_service("osContGetReadData", {&os_cont_get_read_data, nullptr}) &&
           table.register_service("__osSiRawStartDma", {&si_raw_start_dma, nullptr});
}

}  // namespace zvk::guest_os
