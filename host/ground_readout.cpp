/*
 * Replaces the controller answers already lying in guest RAM with a later reading of the pads. For
 * each read, close_ground_readout_window runs before the game's start and notes the SI exchange
 * count, update_ground_readout_window runs after it and opens the window if that count moved, and
 * run_ground_readout runs at the fetch to wait, sample and patch. The three share the
 * GroundReadout record and the SI device's pending response, whose saved copy of the block shows
 * whether the game has written there since. When a check fails, the answers left by the start stay
 * as they are.
 */
#include "host/ground_readout.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "game/bindings/bindings.h"
#include "game/bindings/navigation_state.h"
#include "game/bindings/navigation_tick.h"
#include "host/input_devices.h"
#include "host/input_record.h"
#include "host/menu_page_step.h"
#include "host/pad_mapping.h"
#include "host/player_input.h"
#include "host/window_input.h"
#include "host/xinput_library.h"
#include "platform/window_messages.h"
#include "runtime/execution/execution.h"

namespace zvk::host {
namespace {

// Caps one sleep so that its count survives the cast to 32 bits: 86,400,000 is well below
// 4,294,967,295.
constexpr std::uint64_t longest_sleep_ms = 86'400'000;   // one day
constexpr std::uint64_t longest_wait_us = 1'000'000;
constexpr std::size_t answer_bytes = 4;

// A clock at or below zero reads as 0, so the cast cannot turn a negative time into a huge one;
// 1,999 ns gives 1.
std::uint64_t now_us(const GroundReadout& readout) noexcept {
    const std::int64_t ns = readout.wait.now_ns();
    return ns > 0 ? static_cast<std::uint64_t>(ns) / 1'000 : 0;
}

// An id that passes is a valid index into last_sample.
bool is_pad_device(std::int32_t device) noexcept {
    return device >= 0 && static_cast<std::size_t>(device) < device_slot_count;
}

bool ground_trace_on(const InputSession& state) noexcept {
    return state.input_poll.ground_pad && state.flight_trace.recording();
}

void trace(InputSession& state, const char* event, std::initializer_list<std::uint64_t> values) noexcept {
    if (!ground_trace_on(state)) return;
    try {
        state.flight_trace.record_span(event, values.begin(), values.size());
    } catch (...) {
        // A trace that cannot take the record changes nothing in the read.
    }
}

void clear_rows(GroundReadout& readout) noexcept { readout.rows.fill(GroundReadoutRow{}); }

void sleep_for_ms(const GroundReadout& readout, std::uint32_t ms) {
    if (readout.wait.sleep_ms != nullptr)
        readout.wait.sleep_ms(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The block in guest RAM, in guest byte order; false when it does not lie inside RAM.
bool read_block(const InputSession& state, std::uint32_t offset, std::array<std::uint8_t, execution::pif_ram_size>& out) {
    const std::uint8_t* ram = state.timing.rdram;
    const std::uint64_t size = std::min<std::uint64_t>(state.timing.rdram_size, execution::rdram_size);
    // Testing offset against size first keeps the subtraction from wrapping. With 0x1000 bytes of
    // RAM and a block at 0x200, 0xE00 bytes remain, so the 64 of the block fit.
    if (ram == nullptr || offset > size || size - offset < out.size()) return false;
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = ram[execution::byte_lane(static_cast<std::uint32_t>(offset + k))];
    return true;
}

// Compares by value with the copy saved at the exchange: one changed byte anywhere in the block
// rejects it, while a rewrite of the same bytes goes unnoticed. A response already taken or a
// transfer still running rejects it before RAM is read.
bool block_untouched(const InputSession& state, const console::SiDevice& si) {
    std::array<std::uint8_t, execution::pif_ram_size> block{};
    return si.response.pending != 0 && si.busy == 0 && read_block(state, si.response.block_offset, block) &&
           block == si.response.copy;
}

// The pads may be read again only while the game window's root is in front, the launcher's
// settings are closed and the poll holds nothing back.
bool devices_readable(const InputSession& state) {
    if (state.input_suspended || state.input_poll.focus_suspended) return false;
    const platform::WindowHandle window = state.game_window.hwnd;
    if (window == 0) return false;
    // The foreground window is a top-level one and the game window may be a child, so its root is
    // what gets compared.
    const platform::WindowHandle root = platform::window_root(window);
    if (root == 0 || root != platform::foreground_window()) return false;
    // The property's presence counts, not its value.
    return !platform::window_property(root, settings_open_property).has_value();
}

// A fresh reading of pad `device`; the SDL controllers are refreshed once per readout.
bool read_pad(InputSession& state, std::int32_t device, bool& sdl_refreshed, PadState& out) {
    // The id must have passed is_pad_device. Low ids are XInput pads and are polled directly; the
    // rest index device_slots.
    if (static_cast<std::size_t>(device) < xinput_pad_count) return poll_xinput_pad(session_xinput(state), static_cast<std::uint32_t>(device), out);
    if (!sdl_refreshed) {
        // Set before the library is asked, so one that is not ready is not tried again for the
        // next port.
        sdl_refreshed = true;
        if (state.controller_library.ready())
            update_sdl_device_slots(state.device_slots, state.controller_library.refresh_sdl_controllers());
    }
    const DeviceSlot& slot = state.device_slots[static_cast<std::size_t>(device)];
    if (!slot.connected || slot.session_only) return false;
    out = slot.pad;
    return true;
}

}  // namespace

bool ground_readout_play_state(InputSession& state) {
    const game::NavigationState* navigation = state.live_mods != nullptr ? state.live_mods->navigation : nullptr;
    const bool navigation_mod = navigation != nullptr && navigation->navigation_enabled != 0;
    const bool run_speed_mod = navigation != nullptr && navigation->run_speed_enabled != 0;
    try {
        const game::GameMemoryContext memory(session_guest_ram(state), true);
        return game::is_navigation_play_state(memory, navigation_play_facts(state, navigation_mod, run_speed_mod));
    } catch (...) {
        return false;   // game memory that cannot be read is no play state
    }
}

// Has to run before the start: the count noted here is the baseline for the next update, and a
// stale one would make an old exchange look new.
void close_ground_readout_window(GroundReadout& readout) {
    readout.window_open = false;
    clear_rows(readout);
    readout.exchanges_before = readout.si != nullptr ? readout.si->exchanges : 0;
}

void update_ground_readout_window(InputSession& state, GroundReadout& readout, bool returned_zero) {
    // False when there is no SI device, which is why the opening branch below can use readout.si
    // without a check of its own.
    const bool started = returned_zero && readout.si != nullptr && readout.si->exchanges != readout.exchanges_before;
    const GroundReadoutGate gate = readout.gate != nullptr ? readout.gate : &ground_readout_play_state;
    bool wanted = false;
    if (started && gate(state)) {
        const ReplayMode& mode = state.replay_source.mode;
        if (state.replay_source.active) {
            // Only a replay that goes purely by poll qualifies; either timed mode keeps the window
            // shut even with by_poll set.
            wanted = mode.by_poll && !mode.recorded_time && !mode.gameplay_time;
        } else {
            // One port on a pad is enough to open the window for live input.
            for (const std::int32_t device : state.input_state.devices) wanted = wanted || is_pad_device(device);
        }
    }
    // The early return leaves the pending record line unwritten, because run_ground_readout
    // flushes it at the fetch.
    if (wanted) {
        readout.window_open = true;
        readout.opened_at_retrace = state.execution.progress.vi_retraces;
        readout.opened_for_exchange = readout.si->exchanges;
        return;
    }
    // window_open is not reset here, so this path relies on the close before the start having done
    // it.
    clear_rows(readout);
    flush_ground_readout_row(state, readout);
}

std::uint64_t wait_for_read_deadline(GroundReadout& readout, std::uint64_t deadline_us) {
    std::uint64_t now = now_us(readout);
    // A deadline of 0, meaning none, also ends here, since the clock is never below 0.
    if (deadline_us <= now) return now;
    // A deadline further off than any frame's would hold the game thread for nothing.
    deadline_us = std::min(deadline_us, now + longest_wait_us);
    if (readout.wait.timer_allowed && !readout.timer_tried) {
        readout.timer_tried = true;
        readout.wait_timer = platform::AbsoluteTimer::create();
    }
    // The one-second cap above also keeps the conversion to nanoseconds from overflowing on a huge
    // deadline. A wait that reports failure falls through to the sleeps.
    const bool timed = readout.wait.timer_allowed && readout.wait_timer != nullptr &&
                       readout.wait_timer->wait_until(static_cast<std::int64_t>(deadline_us * 1'000));
    if (timed) return now_us(readout);
    // No usable timer: whole milliseconds, rounded up, until the clock has passed the deadline.
    for (now = now_us(readout); now < deadline_us; now = now_us(readout)) {
        // Rounding up means a wait of at least 1 ms, so the loop never spins on zero sleeps: 2,500
        // µs left gives (2,500 + 999) / 1,000 = 3, and 1 µs left gives 1.
        const std::uint64_t ms = std::min((deadline_us - now + 999) / 1'000, longest_sleep_ms);
        sleep_for_ms(readout, static_cast<std::uint32_t>(ms));
    }
    return now;
}

void run_ground_readout(InputSession& state, GroundReadout& readout) {
    if (!readout.window_open) return;
    // Closed before anything else, so a second fetch without a new start returns at the check
    // above.
    readout.window_open = false;
    console::SiDevice* si = readout.si;
    const GroundReadoutGate gate = readout.gate != nullptr ? readout.gate : &ground_readout_play_state;
    // The game may have run another exchange or written its block since the start: then the
    // block is the game's, not the answers the start left.
    if (si == nullptr || si->exchanges != readout.opened_for_exchange || !block_untouched(state, *si) || !gate(state)) {
        clear_rows(readout);
        flush_ground_readout_row(state, readout);
        return;
    }
    // Taken before the wait, so both trace records of one readout carry the same retrace number.
    const std::uint64_t retrace = state.execution.progress.vi_retraces;

    const std::uint64_t before = now_us(readout);
    const std::uint64_t deadline = readout.pacing != nullptr ? readout.pacing->read_deadline_us() : 0;
    const std::uint64_t after = wait_for_read_deadline(readout, deadline);
    trace(state, "ground-read-budget", {retrace, before, deadline, after});

    // The sample: the poll's pads, those on a pad read again.
    const bool replaying = state.replay_source.active;
    // Works on a copy, so the poll's own pads stay unchanged if the block turns out to be lost
    // after the wait.
    std::array<PlayerPad, player_count> pads = state.input_state.pads;
    clear_rows(readout);
    if (!replaying) {
        const bool readable = devices_readable(state);
        bool sdl_refreshed = false;
        for (std::size_t p = 0; p < player_count; ++p) {
            const std::int32_t device = state.input_state.devices[p];
            if (pads[p].connected == 0 || !is_pad_device(device)) continue;
            const std::uint16_t kept = pads[p].buttons;
            // Neutral comes first, so a pad that cannot be read now gives no buttons and a centred
            // stick instead of the poll's old values. The port stays connected.
            pads[p] = {0, 0, 0, pads[p].connected};
            PadState pad;
            if (!readable || !read_pad(state, device, sdl_refreshed, pad)) continue;
            const auto d = static_cast<std::size_t>(device);
            if (state.menu_shortcut_available) apply_back_start_latch(pad, state.input_state.back_start_latch[d]);
            // The mapping belongs to the port, while the latch and last_sample belong to the
            // device.
            const ConsoleInput fresh = map_pad_to_n64_input(state.controller_configs[p], pad);
            // Buttons the last late sample of this device did not give came from elsewhere.
            const auto buttons = static_cast<std::uint16_t>(fresh.buttons | (kept & ~readout.last_sample[d]));
            // Stores the pad's own buttons, not the merged ones. If the poll holds A and Z, the
            // last sample was A and the pad now gives nothing, only Z survives; had Z been stored
            // as the pad's, it would be dropped next time.
            readout.last_sample[d] = fresh.buttons;
            pads[p] = {buttons, fresh.stick_x, fresh.stick_y, pads[p].connected};
            readout.rows[p] = {device, buttons};
        }
    }

    bool patched = false;
    // Checked again because the wait and the pad reads lie between the first check and the write.
    if (block_untouched(state, *si)) {
        console::PendingControllerResponse& response = si->response;
        for (std::size_t p = 0; p < player_count; ++p) {
            const std::uint8_t offset = response.port_offsets[p];
            // Offset 0 marks a port without an answer. The bound keeps all four bytes in the
            // block: 60 still fits in 64, 61 does not.
            if (offset == 0 || offset + answer_bytes > response.copy.size()) continue;
            const PlayerPad& pad = pads[p].connected != 0 ? pads[p] : PlayerPad{};
            // Buttons go high byte first, then the two signed stick bytes, so a stick of -5 is
            // stored as 0xFB.
            const std::array<std::uint8_t, answer_bytes> answer{static_cast<std::uint8_t>(pad.buttons >> 8),
                                                                static_cast<std::uint8_t>(pad.buttons & 0xFF),
                                                                static_cast<std::uint8_t>(pad.stick_x),
                                                                static_cast<std::uint8_t>(pad.stick_y)};
            for (std::size_t k = 0; k < answer_bytes; ++k) {
                // The saved copy changes along with guest RAM, so the two still match after the
                // patch.
                response.copy[offset + k] = answer[k];
                state.timing.rdram[execution::byte_lane(static_cast<std::uint32_t>(response.block_offset + offset + k))] =
                    answer[k];
            }
        }
        // Marks the response as taken, so block_untouched refuses it until another exchange sets
        // it pending.
        response.pending = 0;
        patched = true;
        if (readout.pacing != nullptr) readout.pacing->devices_sampled(now_us(readout));
        // The poll's port 0 takes over the late sample, except in a replay, whose pads came from
        // the poll unchanged.
        if (!replaying) {
            PlayerPad& port0 = state.input_state.pads[0];
            port0.buttons = pads[0].buttons;
            port0.stick_x = pads[0].stick_x;
            port0.stick_y = pads[0].stick_y;
        }
    } else {
        // Rows report only samples that reached the game, so these are dropped.
        clear_rows(readout);
    }

    // Traces what the game will read on port 0: the late sample if patched, else the poll's.
    // Negative sticks are sign-extended to 64 bits.
    const PlayerPad& port0 = patched ? pads[0] : state.input_state.pads[0];
    trace(state, "ground-readout",
          {retrace, readout.opened_at_retrace, state.execution.progress.controller_polls, patched ? 1u : 0u, port0.buttons,
           static_cast<std::uint64_t>(std::int64_t{port0.stick_x}), static_cast<std::uint64_t>(std::int64_t{port0.stick_y}),
           now_us(readout)});
    flush_ground_readout_row(state, readout);
}

void flush_ground_readout_row(InputSession& state, GroundReadout&) {
    // The poll's pending input-record line goes out here too, so that a poll whose line waits
    // for the game's fetch loses none.
    write_pending_record_line(state.input_poll.recorder);
}

}  // namespace zvk::host
