/*
 * Runs the host side of one game field on the guest thread, and writes the mouse log. A field
 * takes the window input first, then measures its gap to the last field, reads the picture's
 * aspect and the game's widescreen bit, holds the game if the launcher asks, and last waits for
 * its pacing deadline. The order matters: the snapshot can raise the stop request that the pause
 * checks, and a pause clears the gap and pacer baselines that later steps use. State lives in the
 * InputSession; the helpers here keep none of their own. The mouse log is separate, with its own
 * one-second limit and a ring in the same session.
 */
#include "host/host_window_service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "game/bindings/bindings.h"
#include "game/bindings/navigation_tick.h"
#include "platform/crash_signal_io.h"
#include "platform/window_messages.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {

namespace {

namespace category = diagnostics::trap_category;

/// The field and frame counts a timing line shows, from their owners.
struct FieldCounts {
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t presented_frames = 0;
};

// Frames and retraces come from the dispatcher, presented frames from the graphics bridge; a
// session without a bridge shows 0 rather than failing.
FieldCounts field_counts(const InputSession& state) noexcept {
    const execution::GuestProgress& progress = state.dispatch.progress();
    return {progress.vi_frames, progress.vi_retraces,
            state.presentation != nullptr ? state.presentation->presented_frames() : 0};
}

/// The tasks the graphics bridge holds prepared for the next submission.
std::size_t pending_graphics_tasks(const InputSession& state) noexcept {
    // Without a bridge this is 0, so such a session can be paused at any field.
    return state.presentation != nullptr ? state.presentation->pending_tasks() : 0;
}

bool timing_log_open(const InputSession& state) { return state.timing_trace.is_open(); }

// Takes snprintf's result as it is: zero or a negative error writes nothing. No exception leaves
// here, which the destructor of TimingLogScope relies on.
void write_timing_line(InputSession& state, const char* text, int length) {
    if (length <= 0) return;
    try {
        state.timing_trace.write(text, length);
    } catch (...) {
        // The writer reports a failed stream through its health; the field goes on.
    }
}

void record_event(InputSession& state, const char* event, std::vector<std::uint64_t> values) {
    if (!state.gameplay_trace.recording()) return;
    state.gameplay_trace.record(event, values);
}

/// Sleeps on the session's clock until `deadline_ns`; a failed wait falls back to whole
/// milliseconds.
void wait_until(execution::HostClock& clock, std::int64_t deadline_ns) {
    if (clock.wait_until(deadline_ns)) return;
    const std::int64_t left = deadline_ns - clock.now_ns();
    // Rounds up so that the fallback does not wake before the deadline: 1,500,000 ns left gives
    // (1,500,000 + 999,999) / 1,000,000 = 2 ms. The cast is reached for a positive remainder
    // alone.
    if (left > 0) clock.sleep_ms(static_cast<std::uint32_t>((left + 999'999) / 1'000'000));
}

bool native_clock_in_use(const InputSession& state) { return state.timing.budget_mode != 0; }

/// The clock the pause records show: the native clock's count when it runs the guest, else the
/// guest cycle clock.
std::uint64_t pause_clock(InputSession& state, std::int64_t now_ns) {
    if (!native_clock_in_use(state)) return state.timing.clock;
    const execution::GuestCount count = execution::guest_count_at(state.execution.clock_boundary, now_ns);
    // A count that cannot be given is recorded as the largest value; a trace record does not end
    // the run the way freeze_native_clock does.
    return count.ok ? count.count : std::numeric_limits<std::uint64_t>::max();
}

void fold_snapshot(InputSession& state, const host::WindowInputSnapshot& snapshot) { fold_window_input(state, snapshot); }

// Needs a previous field: the first one, and the first after reset_frame_timing_baselines, stores
// its time and counts nothing. A clock that did not advance gives a gap of 0, since the unsigned
// cast would turn a negative one into a huge gap.
void measure_frame_gap(InputSession& state, std::int64_t now_ns) {
    FrameGaps& gaps = state.frame_gaps;
    if (gaps.previous_valid) {
        const std::uint64_t gap_us =
            now_ns > gaps.previous_ns ? static_cast<std::uint64_t>(now_ns - gaps.previous_ns) / 1'000 : 0;
        gaps.largest_us = std::max(gaps.largest_us, gap_us);
        // The bounds are exclusive and each is checked, so one long gap counts under every bound
        // it passes: over[0] includes the fields that over[1] counts.
        for (std::size_t i = 0; i < gaps.over.size(); ++i)
            if (gap_us > FrameGaps::bounds_us[i]) ++gaps.over[i];
        if (timing_log_open(state) && state.timing_trace.good()) {
            const FieldCounts totals = field_counts(state);
            char line[160];
            // At most 5 + 5 tabs + 5 numbers of 20 digits + 1 newline = 111 characters, so the
            // 160-byte line is not cut and n is its true length.
            const int n = std::snprintf(line, sizeof line, "frame\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64
                                                           "\t%zu\n",
                                        totals.vi_frames, totals.vi_retraces, gap_us, totals.presented_frames,
                                        pending_graphics_tasks(state));
            write_timing_line(state, line, n);
        }
    }
    gaps.previous_ns = now_ns;
    gaps.previous_valid = true;
}

void follow_widescreen(InputSession& state) {
    // Without guest RAM there is no game to ask.
    if (state.timing.rdram == nullptr) return;
    // The size is clamped to the console's RAM size, so the read stays within guest memory however
    // large the session's buffer is.
    const game::GameMemoryContext memory({state.timing.rdram, std::min<std::uint64_t>(state.timing.rdram_size,
                                                                                      execution::rdram_size)},
                                         true);
    const bool widescreen =
        (memory.read_resident_u32(frontend_display_flags_binding, 0) & widescreen_display_flag) != 0;
    const platform::WindowHandle window = state.game_window.hwnd;
    // The choice is stored below once a window exists. Storing it without one would lose the
    // message, because later fields would see no change to post.
    if (window == 0 || widescreen == state.widescreen_canvas) return;
    state.widescreen_canvas = widescreen;
    // 320 by 180 is 16:9 and 320 by 240 is 4:3; the width stays the same.
    const std::uint32_t height = widescreen ? 180 : 240;
    platform::post_window_message(window, host::frontend_message::game_canvas, 320, height);
    record_event(state, "display-canvas", {field_counts(state).vi_retraces, 320, height});
}

/// The launcher's root window while it still exists and asks for a pause; 0 otherwise.
platform::WindowHandle pausing_root(const InputSession& state) {
    // A stop request counts as no pause. That is how closing the window gets the game out of
    // hold_while_paused while the launcher still asks.
    if (state.stop_request || state.game_window.hwnd == 0) return 0;
    const platform::WindowHandle root = platform::window_root(state.game_window.hwnd);
    if (root == 0 || !platform::is_window(root)) return 0;
    // The property's presence is the request; its value is not looked at.
    return platform::window_property(root, frontend_pause_property) ? root : 0;
}

// Must run before the pause is recorded. The clock has to be started and, unless it is already
// frozen, able to give a count for this moment; otherwise the run ends with a trap instead of
// pausing on an unknown time.
void freeze_native_clock(InputSession& state, std::int64_t now_ns) {
    if (!native_clock_in_use(state)) return;
    execution::NativeClockBoundary& clock = state.execution.clock_boundary;
    if (clock.started == 0) diagnostics::fail_closed_trap(state.trap, category::native_clock, "pause", 0);
    if (clock.frozen == 0 && !execution::guest_count_at(clock, now_ns).ok)
        diagnostics::fail_closed_trap(state.trap, category::native_clock, "pause", 0);
    clock.frozen = 1;
}

/// The paused time never reaches the guest clock: the clock goes on from where it stood.
void thaw_native_clock(InputSession& state, std::int64_t now_ns) {
    if (!native_clock_in_use(state)) return;
    execution::NativeClockBoundary& clock = state.execution.clock_boundary;
    if (clock.started == 0 || clock.frozen == 0)
        diagnostics::fail_closed_trap(state.trap, category::native_clock, "resume", 0);
    // Restarts from the last count at the present host time. If the game was held for 500 ms,
    // those 500 ms lie before the new anchor and add nothing to the count.
    clock.anchor_count = clock.last_count;
    clock.anchor_host_ns = now_ns;
    clock.frozen = 0;
}

/// Holds the game while the launcher asks, with input still taken every 10 ms.
void hold_while_paused(InputSession& state, execution::HostClock& clock) {
    platform::WindowHandle root = pausing_root(state);
    if (root == 0) return;
    const std::int64_t paused_at = clock.now_ns();
    freeze_native_clock(state, paused_at);
    record_event(state, "host-pause", {field_counts(state).vi_retraces, pause_clock(state, paused_at)});
    state.host_audio.set_paused(true);
    platform::set_window_property(root, frontend_paused_property, 1);
    // The loop ends with root set to 0 when the launcher lets go, so the handle is kept to take
    // the "paused" property off again.
    const platform::WindowHandle launcher = root;
    while (root != 0) {
        host::WindowInputSnapshot snapshot;
        // Also takes a close request into stop_request, which pausing_root reads at the end of the
        // pass.
        host::take_window_input_snapshot(state.window_input, snapshot, state.window_keys, state.window_pressed,
                                         state.stop_request, true);
        // Cleared before the fold, so a click or menu movement made during the pause does not
        // reach the game's next input poll.
        state.pointer_sample = {};
        state.menu_pointer = {};
        fold_snapshot(state, snapshot);
        // No tick runs while paused: gift and video requests are handled here, gifts written to
        // live.json at once.
        if (state.presentation != nullptr) state.presentation->apply_live_video_request();
        if (state.live_mods != nullptr) game::apply_live_mod_requests(*state.live_mods, true);
        wait_until(clock, clock.now_ns() + pause_pass_ns);
        // Prepared graphics tasks end the pause even while the launcher asks. A later field takes
        // the request up again once none are pending.
        if (pending_graphics_tasks(state) != 0) break;
        root = pausing_root(state);
    }
    platform::remove_window_property(launcher, frontend_paused_property);
    const std::int64_t resumed_at = clock.now_ns();
    // Thawed before the record, so "host-resume" reads the running clock.
    thaw_native_clock(state, resumed_at);
    record_event(state, "host-resume", {field_counts(state).vi_retraces, pause_clock(state, resumed_at)});
    state.host_audio.set_paused(false);
    // Without this the whole pause would count as one frame gap, and the pacer would find its
    // deadline long past.
    reset_frame_timing_baselines(state);
}

// Deadlines advance by a fixed step from the first, so a field that wakes a little late does not
// shift those after it. A start at 1,000 ms waits for 1,016.667 ms, and the next for 1,033.334 ms
// even if its work began at 1,020 ms.
void pace_field(InputSession& state, execution::HostClock& clock) {
    FieldPacer& pacer = state.field_pacer;
    std::int64_t now = clock.now_ns();
    if (!pacer.started) {
        pacer.deadline_ns = now;
        pacer.started = true;
    }
    pacer.deadline_ns += field_period_ns;
    if (pacer.deadline_ns > now) {
        // Between the two branches lies a field late by up to 66.668 ms, four periods: it neither
        // waits nor moves the deadline, so the following fields run without waiting until they
        // have caught up.
        wait_until(clock, pacer.deadline_ns);
    } else if (now - pacer.deadline_ns > pacer_catch_up_limit_ns) {
        pacer.deadline_ns = now;
    }
}

}  // namespace

// An inactive scope reads no clock. The kind is kept as a pointer, so its text must outlive the
// scope.
TimingLogScope::TimingLogScope(InputSession& state, const char* kind, bool active)
    : m_state(state), m_kind(kind), m_active(active), m_start_ns(active ? state.execution.clock().now_ns() : 0) {}

TimingLogScope::~TimingLogScope() {
    if (!m_active) return;
    const std::int64_t elapsed_us = (m_state.execution.clock().now_ns() - m_start_ns) / 1'000;
    // The threshold is inclusive: 4,000 µs is written, 3,999 µs is not.
    if (elapsed_us < timing_log_threshold_us) return;
    const FieldCounts totals = field_counts(m_state);
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\n", m_kind,
                                totals.vi_frames, totals.vi_retraces, elapsed_us);
    write_timing_line(m_state, line, n);
}

// Start and end are 10-bit halves of one word. With h_start 0x006C02EC the line runs from 108 to
// 748, so the width is 640 / 2 = 320. With v_start 0x002501FF the picture runs from 37 to 511, so
// the height is 237, rounded to 240.
std::optional<DisplayAspect> vi_display_aspect(const ViModeRegisters& r) noexcept {
    const std::uint32_t hs = (r.h_start >> 16) & 0x3FFu;
    const std::uint32_t he = r.h_start & 0x3FFu;
    const std::uint32_t vs = (r.v_start >> 16) & 0x3FFu;
    const std::uint32_t ve = r.v_start & 0x3FFu;
    const std::uint32_t lines = r.v_sync & 0x3FFu;
    const bool ntsc = lines >= 500 && lines <= 550;
    const bool pal = lines >= 600 && lines <= 650;
    // Ends must lie past their starts before the unsigned subtractions below, which would
    // otherwise wrap. The total line count tells NTSC (500 to 550) from PAL (600 to 650); others
    // give no aspect.
    if (hs == 0 || he <= hs || ve <= vs || (!ntsc && !pal)) return std::nullopt;
    const std::uint32_t w = (he - hs) / 2;
    // Goes to the next multiple of four, and past an exact one: 237 and 236 both give 240.
    const std::uint32_t h = ((ve - vs) / 2 + 4) & ~3u;
    // PAL proportions are scaled by 6:5, so 320 by 240 becomes 1,920 by 1,200, which is 8:5.
    DisplayAspect aspect = pal ? DisplayAspect{w * 6, h * 5} : DisplayAspect{w, h};
    // A line one unit long halves to a width of 0 and is refused here.
    if (aspect.width == 0 || aspect.height == 0) return std::nullopt;
    return aspect;
}

// Capture is read at the moment of the fold, not when the motion arrived. The references let the
// fold change the session's fields in place.
void fold_window_input(InputSession& state, const host::WindowInputSnapshot& snapshot) noexcept {
    host::fold_window_snapshot(snapshot, state.pointer_capture_active.load() != 0,
                               {state.menu_pointer, state.rumble_envelopes, state.mouse_look, state.input_suspended,
                                state.controls_reload.controls_changed},
                               state.mouse_diagnostics);
}

// Clears the "valid" marks alone; the largest gap and the counts gathered so far stay.
void reset_frame_timing_baselines(InputSession& state) noexcept {
    // The slow path anchors the audio again on its next VI event.
    state.host_audio_pump.anchored = false;
    state.field_pacer.started = false;
    state.frame_gaps.previous_valid = false;
}

void service_host_window(InputSession& state) {
    diagnostics::HostStageScope stage(state.gameplay_trace, "host-profile-window",
                                      state.controls_reload.stage_profiling && state.gameplay_trace.recording(),
                                      state.execution.progress.vi_retraces, state.execution.progress.controller_polls);
    execution::HostClock& clock = state.execution.clock();

    host::WindowInputSnapshot snapshot;
    host::take_window_input_snapshot(state.window_input, snapshot, state.window_keys, state.window_pressed,
                                     state.stop_request, false);
    state.pointer_sample = host::pointer_sample_of(snapshot);
    fold_snapshot(state, snapshot);

    // Declared after the snapshot and fold, so their time is not in the span, while a pause and
    // the pacer's wait are: its line is written as the function returns.
    const TimingLogScope timing(state, "host-window-service", timing_log_open(state));
    measure_frame_gap(state, clock.now_ns());
    // Registers that describe no picture leave the last known aspect in place.
    if (const std::optional<DisplayAspect> aspect = vi_display_aspect(state.vi_mode_registers))
        state.display_aspect = *aspect;
    // Runs before the pause, so a canvas change is posted even if this field is then held.
    follow_widescreen(state);
    if (state.presentation != nullptr) state.presentation->apply_live_video_request();
    if (pending_graphics_tasks(state) == 0) hold_while_paused(state, clock);
    // With vi_pacing set, the console OS paces the fields; a second wait here would slow them.
    // After a pause the pacer starts anew and waits one full period from the resume.
    if (state.execution.vi_pacing == nullptr) pace_field(state, clock);
}

// ---- The mouse log --------------------------------------------------------------------------

namespace {

constexpr std::uint64_t mouse_log_spacing_ms = 1'000;
constexpr std::size_t mouse_entry_bytes = 1'024;

/// Appends to a fixed buffer; once something does not fit, nothing more is taken.
class EntryText {
public:
    void line(std::string_view key) { append(key); }
    void value(std::uint64_t v, bool first) {
        if (!first) append("/");
        // The largest 64-bit value has 20 digits, so the conversion fits and its error code needs
        // no check.
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
        append(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
    }
    void end() { append("\n"); }
    // An entry that did not fit comes back empty, not cut short, so no half line enters the log.
    std::string text() const { return m_fits ? std::string(m_buffer.data(), m_length) : std::string(); }

private:
    void append(std::string_view part) {
        if (!m_fits) return;
        // m_length never passes the buffer's size, so the subtraction cannot wrap.
        if (part.size() > m_buffer.size() - m_length) {
            m_fits = false;
            return;
        }
        std::copy(part.begin(), part.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_length));
        m_length += part.size();
    }

    std::array<char, mouse_entry_bytes> m_buffer{};
    std::size_t m_length = 0;
    bool m_fits = true;
};

template <typename Values>
void values_line(EntryText& out, const char* key, const Values& values, std::size_t first, std::size_t last) {
    out.line(key);
    for (std::size_t i = first; i < last; ++i) out.value(values[i], i == first);
    out.end();
}

MouseLogEntry mouse_log_entry(const InputSession& state, std::uint64_t elapsed_ms) {
    MouseLogEntry entry;
    const host::MouseDiagnostics& d = state.mouse_diagnostics;
    for (std::size_t i = 0; i < entry.counters.size(); ++i) entry.counters[i] = d.counter(i);
    entry.elapsed_ms = elapsed_ms;
    const platform::WindowHandle window = state.game_window.hwnd;
    const platform::WindowHandle root = window != 0 ? platform::window_root(window) : 0;
    std::array<std::uint32_t, mouse_state_values>& s = entry.state;
    s[0] = d.raw_input_registered.load();
    s[1] = d.raw_input_registration_error.load();
    s[2] = d.raw_input_read_error.load();
    s[3] = state.pointer_capture_active.load() != 0 ? 1 : 0;
    // The game window sits inside the launcher, so the foreground test compares the root window,
    // not the game's own.
    s[4] = root != 0 && platform::foreground_window() == root ? 1 : 0;
    // The window layer keeps the focus its window thread last saw, which is what the thread's
    // own information would tell.
    s[5] = window != 0 && platform::window_has_focus(window) ? 1 : 0;
    s[6] = window != 0 ? 1 : 0;
    s[7] = root != 0 && platform::window_property(root, host::settings_open_property) ? 1 : 0;
    s[8] = state.input_suspended ? 1 : 0;
    s[9] = state.replay_source.active ? 1 : 0;
    // 10: the extended input-record format has no flag yet, and reads 0.
    // 11 to 13: the window's one registration of relative motion is the only one there is; it
    // targets the window when it was registered, with no background flag.
    s[11] = window != 0 ? 1 : 0;
    s[12] = window != 0 && d.raw_input_registered.load() != 0 ? 1 : 0;
    for (std::size_t i = 0; i < entry.capture.size(); ++i) entry.capture[i] = d.capture[i].load();
    entry.players = state.player_mouse_status;
    return entry;
}

}  // namespace

std::string format_mouse_log_entry(const MouseLogEntry& entry) {
    EntryText out;
    out.line("mouse_schema=1");
    out.end();
    // The 14 counters are one array shown as two lines: 0 to 7 as counts, 8 to 13 as flow.
    values_line(out, "mouse_counts=", entry.counters, 0, 8);
    values_line(out, "mouse_flow=", entry.counters, 8, 14);
    out.line("mouse_state=");
    // The elapsed time leads the state line, so state value 0 is the second number on it.
    out.value(entry.elapsed_ms, true);
    for (const std::uint32_t v : entry.state) out.value(v, false);
    out.end();
    values_line(out, "mouse_capture=", entry.capture, 0, entry.capture.size());
    for (const MousePlayerStatus& player : entry.players) values_line(out, "mouse_player=", player, 0, player.size());
    return out.text();
}

void write_mouse_diagnostics(InputSession& state) noexcept {
    try {
        MouseLog& log = state.mouse_log;
        const std::uint64_t now = log.tick_ms();
        // 0 stands for "not written yet", which lets the first call through.
        if (log.last_write_ms != 0 && now - log.last_write_ms < mouse_log_spacing_ms) return;
        // Stamped before the path is looked up, so a run without a support log also tries just
        // once a second.
        log.last_write_ms = now;
        std::string path;
        if (!diagnostics::support_log_sibling_path("mouse.log", path)) return;
        // Set after the path check: elapsed times count from the first entry kept, which itself
        // shows 0.
        if (log.first_entry_ms == 0) log.first_entry_ms = now;

        log.entries[log.write_index] = mouse_log_entry(state, now - log.first_entry_ms);
        log.write_index = (log.write_index + 1) % mouse_log_entries;
        log.count = std::min(log.count + 1, mouse_log_entries);

        platform::SignalSafeFile file = platform::create_for_write(path.c_str());
        if (!file.is_open()) return;
        for (std::size_t i = 0; i < log.count; ++i) {
            const MouseLogEntry& entry =
                log.entries[(log.write_index + mouse_log_entries - log.count + i) % mouse_log_entries];
            const std::string text = format_mouse_log_entry(entry);
            if (text.empty() || !platform::write_all(file, text.data(), text.size())) break;
        }
        platform::close_file(file);
    } catch (...) {
        // A log that cannot be formed is not written; the run goes on.
    }
}

}  // namespace zvk::host
