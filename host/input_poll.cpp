#include "host/input_poll.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <limits>

#include "game/bindings/navigation_poll.h"
#include "game/bindings/navigation_tick.h"
#include "host/controls_reload.h"
#include "host/host_window_service.h"
#include "host/input_devices.h"
#include "host/input_poll_modern.h"
#include "host/menu_page_step.h"
#include "host/modern_control_edits.h"
#include "host/rumble_session.h"
#include "platform/file.h"
#include "platform/window_messages.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::host {
namespace {

constexpr std::uint32_t escape_key = 0x1B;
// A poll at least this long leaves its "host-controller" line in the host timing file.
constexpr std::int64_t host_controller_slow_ns = 4'000'000;

// What gameplay-time replay asks of the game at the landmark poll.
class SessionLandmarkProbe final : public host::GameplayLandmarkProbe {
public:
    explicit SessionLandmarkProbe(const InputSession& state) : m_state(state) {}
    bool under_player_control() override {
        try {
            const game::GameMemoryContext memory(session_guest_ram(m_state), true);
            const std::uint32_t actor = memory.player_actor_for_port(0);
            return actor != 0 && memory.is_player_unlocked(actor) && !memory.is_static_camera_active(actor);
        } catch (...) {
            return false;
        }
    }
    std::uint32_t player_actor() override {
        try {
            return game::GameMemoryContext(session_guest_ram(m_state), true).player_actor_for_port(0);
        } catch (...) {
            return 0;
        }
    }
    std::uint32_t current_level() override {
        try {
            return game::GameMemoryContext(session_guest_ram(m_state), true).read_resident_u32("globals.currentLevel", 0);
        } catch (...) {
            return 0;
        }
    }

private:
    const InputSession& m_state;
};

bool is_released(const InputSession& state) noexcept {
    const InputState& input = state.input_state;
    for (std::size_t p = 0; p < player_count; ++p) {
        const host::PlayerPad& pad = input.pads[p];
        if (pad.buttons != 0 || pad.stick_x != 0 || pad.stick_y != 0) return false;
        if (has_modern_controls(state, p) && (!input.neutral[p] || input.look[p] != host::LookVector{})) return false;
    }
    return true;
}

void record(InputSession& state, const char* event, std::initializer_list<std::uint64_t> values) noexcept {
    if (!state.gameplay_trace.recording()) return;
    try {
        state.gameplay_trace.record_span(event, values.begin(), values.size());
    } catch (...) {
        // A trace that cannot take the record changes nothing in the poll.
    }
}

struct Focus {
    bool settings_open = false;
    bool unfocused = false;
};

// Settings count as open and the game as unfocused only when the session shows a game window: a
// hidden one (every probe run's) can neither take focus nor lose it.
Focus window_focus(const InputSession& state) {
    const platform::WindowHandle window = state.game_window.hwnd;
    if (window == 0 || !platform::window_visible(window)) return {};
    const platform::WindowHandle root = platform::window_root(window);
    Focus focus;
    focus.settings_open = root != 0 && platform::window_property(root, host::settings_open_property).has_value();
    focus.unfocused = root != platform::foreground_window() || focus.settings_open;
    return focus;
}

bool diagnostic_hold(const InputPoll& poll, bool replaying, std::uint64_t retrace) noexcept {
    if (!replaying || !poll.diagnostic_suspend) return false;
    return retrace >= poll.diagnostic_suspend->first && retrace <= poll.diagnostic_suspend->second;
}

using Eligibility = ModernEligibility;

// Which players the modern features may drive this poll; a player whose game memory cannot be
// read is none of them. A player out of play has its view's reset cause noted.
std::array<Eligibility, player_count> modern_eligibility(InputSession& state) {
    std::array<Eligibility, player_count> out{};
    if (!state.any_modern_controls || state.timing.rdram == nullptr) return out;
    try {
        const game::GameMemoryContext memory(session_guest_ram(state), true);
        const bool paused = memory.read_resident_u8("globals.pauseActive", 0) != 0;
        const game::SidekickJoinState join = game::read_sidekick_join_state(memory);
        const game::ModernControlSession session = modern_control_session(state);
        for (std::uint32_t p = 0; p < player_count; ++p) {
            if (!has_modern_controls(state, p)) continue;
            Eligibility& e = out[p];
            const std::uint32_t actor = memory.player_actor_for_port(p);
            const host::ModernSituation s = modern_situation(state, memory, p);
            const bool unlocked = memory.is_player_unlocked(actor);
            const bool movement = game::modern_movement_applies(session, actor);
            e.companion = s.companion && s.companion_mode;
            e.join = join;
            e.base = !paused && (s.race || !memory.is_static_camera_active(actor));
            e.eligible = e.base && (s.race || unlocked || s.boss || movement || e.companion);
            e.aimable = e.base && (unlocked || movement);
            e.wants_capture = e.eligible && state.input_state.devices[p] == -3 &&
                              effective_pc_input_settings(state, p).mouse_aim != 0 &&
                              state.input_state.pads[p].connected != 0;
            if (!e.eligible) record_view_reset_cause(state, memory, p, 2);
            if (!e.aimable) record_view_reset_cause(state, memory, p, 3);
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

// What "mouse.log" shows per player, chosen to tell why mouse aim does or does not reach the game:
//  0 eligible, 1 aimable, 2 wants the pointer capture, 3 assigned device + 3 (0 the mouse and
//  keyboard, 3 and up a pad), 4 port connected, 5 the mouse_aim setting in force, 6 its modern
//  setting, 7 pointer kind, 8 and 9 pointer x and y (their 16 bits), 10 modern flags, 11 input
//  suspended, 12 pointer capture active. Counter 13 counts the polls that turned mouse motion
//  into aim values.
void note_mouse_status(InputSession& state, const std::array<Eligibility, player_count>& eligibility) {
    const InputState& input = state.input_state;
    const bool captured = state.pointer_capture_active.load() != 0;
    bool mouse_aimed = false;
    for (std::size_t p = 0; p < player_count; ++p) {
        const host::ExtendedPortInput& port = state.input_poll.ports[p];
        const PcInputSettings settings = effective_pc_input_settings(state, p);
        const Eligibility& e = eligibility[p];
        state.player_mouse_status[p] = {
            e.eligible,
            e.aimable,
            e.wants_capture,
            static_cast<std::uint16_t>(input.devices[p] + 3),
            input.pads[p].connected,
            static_cast<std::uint16_t>(settings.mouse_aim != 0),
            static_cast<std::uint16_t>(settings.modern != 0),
            port.pointer_kind,
            static_cast<std::uint16_t>(port.pointer_x),
            static_cast<std::uint16_t>(port.pointer_y),
            port.modern_flags,
            state.input_suspended,
            captured,
        };
        mouse_aimed = mouse_aimed || port.pointer_kind == host::pointer_kind::modern_mouse ||
                      port.pointer_kind == host::pointer_kind::classic_mouse;
    }
    if (mouse_aimed) state.mouse_diagnostics.count(host::mouse_counter::poll_hook);
}

bool escape_down(const InputSession& state) noexcept {
    return state.window_keys[escape_key] != 0 || state.window_pressed[escape_key] != 0;
}

// The game's menu as the page readers see it, in the poll's terms: the page overlay's text and
// the page value are the menu's two context words.
host::MenuSnapshot poll_menu_snapshot(InputSession& state) {
    const game::MenuSnapshot menu = read_session_menu_snapshot(state, false);
    state.last_menu_snapshot = menu;
    return {static_cast<std::int32_t>(menu.kind), menu.index, menu.item_mask, menu.valid,
            std::uint64_t{menu.module_base} << 32 | menu.value};
}

// The picture the pointer is mapped onto: the VI mode's, else the window service's last one.
DisplayAspect pointer_picture(const InputSession& state) {
    if (state.menu_pointer_replay.version == 1) return {4, 3};
    return vi_display_aspect(state.vi_mode_registers).value_or(state.display_aspect);
}

host::MenuPointerSample window_pointer_sample(const host::PointerSample& p) noexcept {
    host::MenuPointerSample out;
    out.x = p.cursor_x;
    out.y = p.cursor_y;
    out.width = p.client_width;
    out.height = p.client_height;
    out.valid = p.client_width > 0 && p.client_height > 0;
    out.inside = p.cursor_inside;
    out.left = p.left_click;
    out.right = p.right_click;
    out.press_x = p.click_x;
    out.press_y = p.click_y;
    return out;
}

// The navigation mod's share of the poll over port 0; true when the controller's pad is its input.
bool navigation_poll(InputSession& state, host::PlayerPad& port0, bool replaying) {
    game::NavigationTickSession* live = state.live_mods;
    if (live == nullptr || live->navigation == nullptr || live->navigation->navigation_enabled == 0) return false;
    game::NavigationPollFacts facts;
    facts.escape = escape_down(state) || platform::async_key_down(escape_key);
    facts.replaying = replaying;
    facts.poll_count = state.input_poll.polls;
    facts.now_ms = live->now_ms ? live->now_ms() : 0;
    std::optional<game::GameMemoryContext> memory;
    try {
        memory.emplace(session_guest_ram(state), true);
        facts.level = memory->read_resident_u32("globals.currentLevel", 0);
        facts.prompt_paused = memory->read_resident_u8("globals.transitionPrompt", 0) == 1 &&
                              memory->read_resident_u8("globals.pauseActive", 0) == 1;
    } catch (const std::exception&) {
        memory.reset();  // no game state to read: the dialogue is unknown, the prompt closed
    }
    game::NavigationPollSources sources;
    sources.dialogue = [&]() -> game::DialogueSnapshot {
        if (!memory) return {};
        try {
            return game::read_dialogue_snapshot(*memory, live->overlays);
        } catch (const std::exception&) {
            return {};
        }
    };
    sources.read_file = [live](std::string_view name) -> std::optional<std::string> {
        if (live->live == nullptr) return std::nullopt;
        std::string text;
        if (platform::read_regular_file(live->live->folder / name, game::navigation_poll_file_limit, text) !=
            platform::ReadFileResult::read)
            return std::nullopt;
        return text;
    };
    game::NavigationPollPad pad{port0.buttons, port0.stick_x, port0.stick_y};
    const bool driven = game::run_navigation_poll(*live->navigation, pad, facts, sources);
    port0.buttons = pad.buttons;
    port0.stick_x = pad.stick_x;
    port0.stick_y = pad.stick_y;
    if (driven) port0.connected = 1;
    return driven;
}

constexpr std::uint16_t skip_buttons = host::console_button::a | host::console_button::b | host::console_button::start;

// The skip's clock: the steady clock in live play; during replay the retraces at 60 a second, so
// that a replayed hold confirms on the same poll.
std::uint64_t cutscene_clock_ms(InputSession& state, bool replaying) {
    if (!replaying) {
        const std::int64_t ns = state.controls_reload.steady_now_ns();
        return ns > 0 ? static_cast<std::uint64_t>(ns) / 1'000'000 : 0;
    }
    const std::uint64_t count = state.execution.progress.vi_retraces;
    if (count / 60 > std::numeric_limits<std::uint64_t>::max() / 1'000 - 1)
        diagnostics::fail_closed_trap(state.trap, "replay-clock", "skip-time-overflow", 0);
    return count / 60 * 1'000 + count % 60 * 1'000 / 60;
}

}  // namespace

bool apply_menu_select(InputSession& state, const host::MenuSnapshot& menu, std::int32_t type, std::int32_t item) {
    const std::int32_t limit = type == 5 ? 9 : type == 8 ? 8 : 6;
    if (!menu.valid || menu.type != type || item < 0 || item >= limit || (menu.mask >> item & 1u) == 0) return false;
    const host::MenuPointerState& context = state.menu_pointer;
    if (context.context[0] != host::menu_context_word(menu, 0) || context.context[1] != host::menu_context_word(menu, 1))
        return false;
    const std::int64_t previous = type == 2 ? state.input_poll.title_menu_item : std::int64_t{menu.item};
    if (type == 5 && item == 8) {
        // The confirm row: Z does the work, nothing is written.
    } else if (type == 2) {
        state.input_poll.title_menu_item = item;
    } else {
        // The save select, pause root and options pages keep the selection in their own bytes.
        bool written = false;
        try {
            const game::GameMemoryContext memory(session_guest_ram(state), true);
            written = game::write_menu_selection(memory, session_loaded_overlays(state), state.timing.rdram,
                                                 static_cast<std::uint32_t>(type), static_cast<std::uint8_t>(item));
        } catch (const std::exception&) {
            written = false;
        }
        if (!written) return false;
        if ((type == 5 || type == 8) && static_cast<std::uint32_t>(item) != menu.item) {
            // What the presentation's hover sound compares the page with once the game took it.
            host::MenuSnapshot chosen = menu;
            chosen.item = static_cast<std::uint32_t>(item);
            state.input_poll.menu_hover = chosen;
            state.input_poll.menu_hover_pending = true;
        }
    }
    record(state, "menu-select",
           {state.execution.progress.vi_retraces, static_cast<std::uint64_t>(type), static_cast<std::uint64_t>(previous),
            static_cast<std::uint64_t>(item)});
    return true;
}

void start_input_poll(InputSession& state, std::string_view record_header, bool play,
                      const std::optional<std::pair<std::uint32_t, std::uint32_t>>& diagnostic_suspend) {
    InputPoll& poll = state.input_poll;
    if (state.input_record.is_open()) poll.recorder.open(state.input_record, host::input_record_format(record_header));
    state.trap.flush_pending_input_row = [&state] { host::write_pending_record_line(state.input_poll.recorder); };
    poll.pointer_capture_allowed = play;
    poll.diagnostic_suspend = diagnostic_suspend;
}

void host_input_poll(InputSession& state, bool defer_record) {
    InputPoll& poll = state.input_poll;
    InputState& input = state.input_state;
    const execution::GuestProgress& progress = state.execution.progress;
    host::write_pending_record_line(poll.recorder);
    const diagnostics::HostStageScope stage(state.gameplay_trace, "host-profile-input",
                                            state.controls_reload.stage_profiling, progress.vi_retraces,
                                            progress.controller_polls);
    const bool replaying = state.replay_source.active;
    const std::uint64_t retrace = progress.vi_retraces;
    // Host-controller timing runs while the host timing file is open.
    const bool timed = state.timing_trace.is_open();
    const std::int64_t started_ns = timed ? state.controls_reload.steady_now_ns() : 0;

    host::WindowInputSnapshot snapshot;
    host::take_window_input_snapshot(state.window_input, snapshot, state.window_keys, state.window_pressed,
                                     state.stop_request, false);
    state.pointer_sample = host::pointer_sample_of(snapshot);
    fold_window_input(state, snapshot);

    const host::MenuSnapshot menu = poll_menu_snapshot(state);
    if (!poll.has_previous_menu || menu != input.menu_snapshot) {
        record(state, "menu-state",
               {retrace, static_cast<std::uint64_t>(menu.type), menu.item, menu.mask, menu.menu_word});
        poll.has_previous_menu = true;
    }
    input.menu_snapshot = menu;

    if (replaying)
        host_apply_controls_config(state);
    else
        update_input_devices(state, true);

    poll.ports.fill(host::neutral_port_input());
    poll.mouse_delta_consumed.fill(0);
    host::PlayerPad port0 = input.pads[0];
    host::ExtendedPortInput replayed = host::neutral_port_input();
    if (replaying) {
        SessionLandmarkProbe probe(state);
        replayed = host::replay_port_input(state.replay_source, poll.polls, retrace, probe, state.trap,
                                           &state.gameplay_trace);
        port0 = {replayed.buttons, replayed.stick_x, replayed.stick_y, replayed.enabled};
        if (state.any_modern_controls)
            poll.ports[0] = replayed;
        else
            poll.ports[0].device_class = replayed.device_class;
    }

    const Focus focus = window_focus(state);
    bool suspended = false;
    if (focus.unfocused) {
        state.controls_reload.controls_changed = true;
        suspended = true;
    } else if (state.controls_reload.controls_changed) {
        // Released against the poll's own port 0, which the replay may have decided.
        const host::PlayerPad kept = input.pads[0];
        input.pads[0] = port0;
        if (is_released(state))
            state.controls_reload.controls_changed = false;
        else
            suspended = true;
        input.pads[0] = kept;
    }
    const bool diagnostic = diagnostic_hold(poll, replaying, retrace);
    const bool now_suspended = (suspended && !replaying) || diagnostic;
    if (now_suspended != state.input_suspended) {
        state.input_suspended = now_suspended;
        record(state, "pc-input-suspended", {retrace, now_suspended ? 1u : 0u});
    }
    const bool focus_hold = focus.unfocused && !replaying;
    poll.focus_suspended = focus_hold;
    poll.settings_open = focus.settings_open;

    const std::array<Eligibility, player_count> eligibility = modern_eligibility(state);
    const bool record_allows_aim = poll.recorder.keeps_modern_input();
    bool wants_capture = false;
    for (const Eligibility& e : eligibility) wants_capture = wants_capture || e.wants_capture;
    if (wants_capture && poll.pointer_capture_allowed && !focus_hold && !replaying && record_allows_aim &&
        state.game_window.hwnd != 0) {
        state.pointer_capture_request.store(1);
    } else {
        state.pointer_capture_request.store(0);
        state.pointer_capture_active.store(0);
        state.mouse_look.x = 0.0;
        state.mouse_look.y = 0.0;
    }
    if (state.input_suspended) {
        input.look.fill({});
        state.mouse_look = {};
    }
    clear_out_of_play_records(state, eligibility);
    if (state.any_modern_controls && !replaying && record_allows_aim) {
        for (std::size_t p = 0; p < player_count; ++p) {
            host::ExtendedPortInput& port = poll.ports[p];
            port.modern_flags = input.modern_flags[p];
            const PcInputSettings settings = effective_pc_input_settings(state, p);
            const std::int32_t device = input.devices[p];
            if (focus_hold && eligibility[p].base && input.pads[p].connected != 0) {
                port.modern_flags = static_cast<std::uint8_t>((port.modern_flags & host::modern_flag::free_movement) |
                                                              host::modern_flag::modern_path);
                port.pointer_kind = device == -3 ? host::pointer_kind::modern_mouse : host::pointer_kind::modern_stick;
            } else if (device == -3 && settings.mouse_aim != 0 && state.pointer_capture_active.load() != 0) {
                port.pointer_kind = settings.modern != 0 ? host::pointer_kind::modern_mouse : host::pointer_kind::classic_mouse;
                const bool aiming = eligibility[p].companion || (input.pads[p].buttons & host::console_button::r) != 0;
                const host::MouseAim aim = host::convert_mouse_aim(port.pointer_kind, settings, aiming,
                                                                   state.mouse_look.x, state.mouse_look.y);
                port.pointer_x = aim.x;
                port.pointer_y = aim.y;
                state.mouse_look.x = aim.rest_x;
                state.mouse_look.y = aim.rest_y;
            } else if (device >= 0 && settings.dual_stick != 0) {
                port.pointer_kind = settings.modern != 0 ? host::pointer_kind::modern_stick : host::pointer_kind::classic_stick;
                port.pointer_x = static_cast<std::int16_t>(std::clamp(input.look[p].x, -32'768, 32'767));
                port.pointer_y = static_cast<std::int16_t>(std::clamp(input.look[p].y, -32'768, 32'767));
            }
        }
    }

    note_mouse_status(state, eligibility);

    if (focus_hold || diagnostic) {
        for (host::ExtendedPortInput& port : poll.ports) {
            port.pointer_x = 0;
            port.pointer_y = 0;
            port.modern_flags &= host::modern_flag::modern_path | host::modern_flag::free_movement;
        }
        port0.buttons = 0;
        port0.stick_x = 0;
        port0.stick_y = 0;
        for (host::PlayerPad& pad : input.pads) {
            pad.buttons = 0;
            pad.stick_x = 0;
            pad.stick_y = 0;
        }
    }

    std::uint8_t choice_type = replaying ? replayed.menu_type : 0;
    std::uint8_t choice_item = replaying ? replayed.menu_item : 0;
    {
        // A hidden game window (every probe run's) takes no pointer: the replay stands in for it.
        const bool pointer_replay = !state.menu_pointer_replay.entries.empty() && replaying &&
                                    (state.game_window.hwnd == 0 || !platform::window_visible(state.game_window.hwnd));
        host::MenuPointerSample sample;
        if (pointer_replay) {
            host::take_menu_pointer_sample(state.menu_pointer_replay, retrace, poll.replay_pointer);
            sample = poll.replay_pointer;
        } else {
            sample = window_pointer_sample(state.pointer_sample);
        }
        const bool pressed = sample.left || sample.right;
        const DisplayAspect picture = pointer_picture(state);
        const host::GamePointer pointer =
            host::map_menu_pointer(pressed ? sample.press_x : sample.x, pressed ? sample.press_y : sample.y, sample.width,
                                   sample.height, picture.width, picture.height, sample.valid);
        const bool pointer_mode = pointer_replay ||
                                  (!replaying && !focus_hold && state.any_modern_controls &&
                                   has_modern_controls(state, 0) && input.devices[0] == -3 && port0.connected != 0);
        const bool port0_input = port0.buttons != 0 || port0.stick_x != 0 || port0.stick_y != 0;
        const host::MenuPointerResult chosen = host::update_menu_pointer(
            state.menu_pointer, menu, pointer, {sample.left, sample.right, pointer_mode, port0_input});
        if (!chosen.empty()) {
            port0.buttons = chosen.buttons;
            port0.stick_x = chosen.stick_x;
            port0.stick_y = chosen.stick_y;
            if (chosen.item >= 0) {
                choice_type = static_cast<std::uint8_t>(menu.type);
                choice_item = static_cast<std::uint8_t>(chosen.item + 1);
            }
            record(state, "menu-pointer",
                   {retrace, static_cast<std::uint64_t>(menu.type), menu.item, chosen.buttons,
                    static_cast<std::uint64_t>(chosen.item + 1)});
        }
        if (choice_type != 0 && !apply_menu_select(state, menu, choice_type, std::int32_t{choice_item} - 1)) {
            choice_type = 0;
            choice_item = 0;
            port0.buttons = 0;
        }
        poll.ports[0].menu_type = choice_type;
        poll.ports[0].menu_item = choice_item;
    }

    poll.takeover = navigation_poll(state, port0, replaying) ? 1 : 0;

    if (focus.settings_open && !replaying) {
        port0.buttons = 0;
        port0.stick_x = 0;
        port0.stick_y = 0;
    }

    {
        CutsceneSkip& skip = state.cutscene_skip;
        const std::uint64_t now_ms = cutscene_clock_ms(state, replaying);
        const std::uint64_t word = skip.state.load(std::memory_order_acquire);
        skip.clock_ms.store(now_ms, std::memory_order_relaxed);
        const std::uint64_t requested = skip.request.load(std::memory_order_acquire);
        const bool has_cutscene = word != 0;
        const std::uint64_t bits = (focus.unfocused ? 1u : 0u) | (focus.settings_open ? 2u : 0u) |
                                   (focus_hold ? 4u : 0u) | (input.players[0].active ? 8u : 0u) |
                                   (input.neutral[0] ? 16u : 0u) | (port0.connected != 0 ? 32u : 0u) |
                                   std::uint64_t{static_cast<std::uint32_t>(menu.type)} << 8;
        const std::array<std::uint64_t, 5> now_input{word, requested, poll.cutscene_progress, port0.buttons, bits};
        if (now_input != poll.cutscene_input && (has_cutscene || poll.cutscene_input[0] != 0))
            record(state, "cutscene-skip-input",
                   {retrace, word, requested, poll.cutscene_progress, port0.buttons, bits});
        poll.cutscene_input = now_input;
        const bool a = (port0.buttons & host::console_button::a) != 0;
        const bool b_or_start = (port0.buttons & (host::console_button::b | host::console_button::start)) != 0;
        const bool allowed = !state.input_suspended && port0.connected != 0;
        if (host::confirm_cutscene_skip(poll.cutscene_record, word, has_cutscene, a, allowed, now_ms, b_or_start)) {
            skip.request_ms.store(now_ms, std::memory_order_relaxed);
            diagnostics::append_support_log(game::write_cutscene_log_line(
                {game::cutscene_event::request, static_cast<std::uint32_t>(word >> 48 & 0xFFFF),
                 static_cast<std::uint32_t>(word >> 32 & 0xFFFF), 0, 0, 0, 0}));
            skip.request.store(word, std::memory_order_release);
            poll.cutscene_suppress = true;
            record(state, "cutscene-skip-confirm", {retrace, word, now_ms});
        }
        const host::CutsceneSkipRecord& r = poll.cutscene_record;
        poll.cutscene_progress = !has_cutscene || !r.shown ? 0 : host::cutscene_skip_progress(r, now_ms);
        skip.progress.store(poll.cutscene_progress, std::memory_order_relaxed);
        const bool held = (port0.buttons & skip_buttons) != 0;
        if (has_cutscene || poll.cutscene_suppress) {
            if (held) poll.cutscene_suppress = true;
            port0.buttons = static_cast<std::uint16_t>(port0.buttons & ~skip_buttons);
        }
        if (!held) poll.cutscene_suppress = false;
    }

    input.pads[0] = port0;
    if (replaying)
        for (std::size_t p = 1; p < player_count; ++p) input.pads[p] = {};
    const bool connected = port0.connected != 0;
    if (connected != poll.port0_connected) {
        if (connected)
            ++poll.connects;
        else
            ++poll.disconnects;
        poll.port0_connected = connected;
    }

    if (!replaying) {
        for (std::size_t p = 0; p < player_count; ++p) {
            const std::int32_t device = input.devices[p];
            poll.ports[p].device_class = input.pads[p].connected == 0 ? host::device_class::none
                                         : device == -3               ? host::device_class::mouse_and_keyboard
                                         : device >= 0                ? host::device_class::game_pad
                                                                      : host::device_class::none;
        }
    }
    update_port_records(state, eligibility, {focus_hold, replaying, choice_type != 0, retrace, progress.controller_polls});

    sync_pc_rumble(state);
    if (state.update_records) state.update_records->event_line("input-poll");
    if (poll.ground_pad && state.flight_trace.recording()) {
        const std::uint64_t values[] = {retrace,
                                        poll.polls,
                                        static_cast<std::uint64_t>(std::int64_t{port0.stick_x}),
                                        static_cast<std::uint64_t>(std::int64_t{port0.stick_y}),
                                        port0.buttons,
                                        static_cast<std::uint64_t>(state.flight_trace.now() / 1'000)};
        try {
            state.flight_trace.record_span("ground-pad", values, std::size(values));
        } catch (...) {
            // A trace that cannot take the record changes nothing in the poll.
        }
    }

    if (poll.recorder.recording()) {
        host::ExtendedPortInput line = poll.ports[0];
        line.enabled = port0.connected;
        line.buttons = port0.buttons;
        line.stick_x = port0.stick_x;
        line.stick_y = port0.stick_y;
        poll.recorder.set_pending(retrace, line);
        if (!defer_record) host::write_pending_record_line(poll.recorder);
    }

    std::ofstream& poll_trace = state.poll_trace;
    if (poll_trace.is_open())
        host::write_poll_trace_line(poll_trace,
                                    {poll.polls, retrace, progress.vi_frames, port0.buttons, port0.stick_x, port0.stick_y},
                                    guest_os::session_ram_view(state.timing));
    ++poll.polls;
    record(state, "input",
           {retrace, poll.polls, port0.connected, port0.buttons, static_cast<std::uint64_t>(std::int64_t{port0.stick_x}),
            static_cast<std::uint64_t>(std::int64_t{port0.stick_y})});
    if (port0.buttons != 0 || port0.stick_x != 0 || port0.stick_y != 0) ++poll.active_polls;

    const bool navigation_mod = state.live_mods != nullptr && state.live_mods->navigation != nullptr &&
                                state.live_mods->navigation->navigation_enabled != 0;
    if (state.game_window.hwnd != 0 && !state.game_window.embedded && !replaying && !navigation_mod && escape_down(state))
        state.stop_request = true;
    state.window_pressed.fill(0);

    if (timed) {
        const std::int64_t elapsed_ns = state.controls_reload.steady_now_ns() - started_ns;
        if (elapsed_ns >= host_controller_slow_ns) {
            char line[96];
            const int n = std::snprintf(line, sizeof line, "host-controller\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\n",
                                        progress.vi_frames, retrace, elapsed_ns / 1'000);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
                try {
                    state.timing_trace.write(line, n);
                } catch (...) {
                    // The writer reports a failed stream through its health.
                }
            }
        }
    }
}

void copy_pads_to_controller_channels(const InputSession& state, console::SiDevice& si) noexcept {
    for (std::size_t p = 0; p < console::controller_channel_count; ++p) {
        const host::PlayerPad& pad = state.input_state.pads[p];
        si.channels[p] = {pad.buttons, static_cast<std::uint8_t>(pad.stick_x), static_cast<std::uint8_t>(pad.stick_y),
                          pad.connected};
    }
}

}  // namespace zvk::host
