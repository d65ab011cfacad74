/*
 * Ends a probe run: picks one of three outcomes, refuses a session that did not finish in a sound
 * state, and otherwise builds the result text. Control enters through the noreturn functions at
 * the bottom, which hand the SessionEnd of an end function to conclude_session. An end function
 * checks the session, writes the saves and whatever audio and captures its outcome calls for, and
 * then fills a value struct for the formatter. Game data is read through a checked view, where a
 * failed read gives 0 or drops the item, so broken guest pointers do not stop the report.
 */
#include "boot/probe_outcome.h"

#include <algorithm>
#include <cstdio>
#include <istream>

#include "boot/build_identity.h"
#include "boot/play_session_end.h"
#include "boot/session_digest.h"

namespace zvk::boot::native::detail {
namespace {

namespace category = diagnostics::trap_category;

// The name as two big-endian words: 0x4F, 0x72, 0x76, 0x6F are O, r, v, o and 0x54, 0x75, 0x73,
// 0x6B are T, u, s, k. The view yields host-order words, so they compare directly with these.
constexpr std::uint32_t orvo_tusk_name_words[2] = {0x4F72'766F, 0x5475'736B};  // "OrvoTusk"
// This callback has a fixed answer in locate_callback, section 31 and offset 0x2E8, given without
// a search of the module table.
constexpr std::uint32_t known_orvo_tusk_callback = 0x0200'02E8;
// Bounds the search loop, so that a corrupt count word cannot send the probe far through guest
// memory. A table of 1,024 actors is still searched, one of 1,025 is not.
constexpr std::uint32_t max_searched_actors = 1'024;
// Stricter than the search limit: with 300 actors the route readout still looks for OrvoTusk, but
// the actor trace gives nothing.
constexpr std::uint32_t max_traced_actors = 256;
constexpr std::uint32_t si_event = 5;
// Offsets of the hint-text state words from the hint-text section's load address.
constexpr std::uint32_t hint_text_offsets[16] = {0x2A20, 0x2A24, 0x2A28, 0x2A2C, 0x2A38, 0x2A3C, 0x2A40, 0x2A44,
                                                 0x2A4C, 0x2A58, 0x2A5C, 0x2A70, 0x2C30, 0x2C34, 0x2C3C, 0x2C40};

/// A failed read leaves 0.
std::uint32_t word_at(const guest_os::GuestMemoryView& view, std::uint32_t address) noexcept {
    std::uint32_t value = 0;
    if (!guest_os::read_guest_word(view, address, value)) return 0;
    return value;
}

// A type past the end of the counter table counts as 0 instead of being read out of bounds. The
// counters are separate from the kept entries, so a count may exceed the number of entries of that
// type still held.
std::uint64_t journal_count(const JournalSnapshot& journal, std::uint32_t type) noexcept {
    return type < journal.counts.size() ? journal.counts[type] : 0;
}

// A missing monitor gives 0, the same as a monitor without accesses. The end functions rule that
// case out first: check_probe_start traps on a null monitor and end_stable_boot refuses it through
// mmio_clean.
std::uint64_t monitor_accesses(const State& state) noexcept {
    const console::MmioMonitor* monitor = state.os_state.mmio_monitor;
    return monitor != nullptr ? monitor->counters().all_accesses : 0;
}

// A nonzero count fails the stable-boot and original-OS ends; the native end reports it in its
// line without failing.
std::uint64_t monitor_unsupported(const State& state) noexcept {
    const console::MmioMonitor* monitor = state.os_state.mmio_monitor;
    return monitor != nullptr ? monitor->counters().invalid_accesses : 0;
}

// Walks the table in slot order and returns the first actor whose name record holds the two name
// words at +4 and +8, or 0 if there is none. Empty slots and actors without a name record are
// skipped, so holes do not end the search. An unreadable table pointer or count reads as 0 and
// stops it before the loop.
std::uint32_t orvo_tusk_actor(const guest_os::GuestMemoryView& view) noexcept {
    const std::uint32_t table = word_at(view, actor_table_address);
    const std::uint32_t count = word_at(view, actor_count_address);
    if (table == 0 || count == 0 || count > max_searched_actors) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t actor = word_at(view, table + 4 * i);
        if (actor == 0) continue;
        const std::uint32_t name = word_at(view, actor + 64);
        if (name == 0) continue;
        if (word_at(view, name + 4) == orvo_tusk_name_words[0] && word_at(view, name + 8) == orvo_tusk_name_words[1]) {
            return actor;
        }
    }
    return 0;
}

/// The translated-image section and offset of a recorded callback address.
void locate_callback(const guest_os::GuestMemoryView& view, std::uint32_t callback, RouteReadout& out) noexcept {
    // Section 0xFFFF'FFFF with offset 0 stands for an address that could not be placed. Setting it
    // first lets each early return below leave a complete answer that still shows the callback.
    out.orvo_tusk_callback = callback;
    out.orvo_tusk_callback_section = 0xFFFF'FFFFu;
    out.orvo_tusk_callback_offset = 0;
    if (callback == 0) return;
    if (callback == known_orvo_tusk_callback) {
        out.orvo_tusk_callback_section = 31;
        out.orvo_tusk_callback_offset = 0x2E8;
        return;
    }
    // Two steps lead from the address to a section: the module table gives the record that covers
    // the address, then the record's ROM offset and three sizes form the key into the translated
    // image's sections. If either step has no single match, the unplaced values stay.
    guest_os::CoveringRecord record;
    if (guest_os::find_guest_record_covering(view, guest_os::module_table_pointer, guest_os::module_table_rows, callback,
                                            record) != guest_os::CoverResult::found)
        return;
    std::uint32_t index = 0;
    execution::SectionRecord section{};
    if (guest_os::find_overlay_section({record.rom_offset, record.text_size, record.data_size, record.bss_size}, index,
                                      section) != guest_os::SectionKeyMatch::one)
        return;
    out.orvo_tusk_callback_section = index;
    out.orvo_tusk_callback_offset = record.offset;
}

// The comma goes in before each item but the first, so no match gives an empty string. Journal
// subjects are signed and the cast prints them unsigned: -1 would appear as 4294967295. Subjects 7
// and 31 give "7,31".
std::string decimal_list(std::span<const guest_os::JournalEntry> kept, std::uint32_t type) {
    std::string text;
    for (const guest_os::JournalEntry& entry : kept) {
        if (entry.type != type) continue;
        if (!text.empty()) text += ',';
        text += std::to_string(static_cast<std::uint32_t>(entry.subject));
    }
    return text;
}

/// Common start of the probe outcome: the prefix release, the clock tape and the monitor.
SessionEnd check_probe_start(State& state) {
    const ProbeRun& run = state.probe_run;
    // A release point of 0 means that there is no prefix to wait for; with any other value the
    // release must have happened before the run may end well.
    if (run.prefix_release_point != 0 && !run.prefix_released) {
        return SessionEnd::trap(category::native_clock_tape, "prefix-release-not-reached");
    }
    ClockRecord& tape = state.clock_record;
    const bool replaying = tape.input.is_open();
    if (replaying || tape.output.is_open()) {
        // A tape can be ended only once: the flag is read, then set whatever the checks below
        // give, so a second end on the same session traps. A tape that failed earlier traps here
        // too.
        ProbeRun& open_run = state.probe_run;
        bool sound = !open_run.tape_finished && !open_run.tape_failed;
        open_run.tape_finished = true;
        if (sound && replaying) {
            // A replayed tape must be used up exactly. peek returns end of file when no byte is
            // left, but also after a read error, so bad() is asked as well.
            sound = tape.input.peek() == std::istream::traits_type::eof() && !tape.input.bad();
        } else if (sound) {
            // Buffered writes can fail late, so the recording is flushed before its stream state
            // is judged.
            tape.output.flush();
            sound = tape.output.good();
        }
        if (!sound) return SessionEnd::trap(category::native_clock_tape, "incomplete-or-invalid-transcript");
        // Recorded only for a tape that passed; the last value tells a replay (1) from a recording
        // (0).
        if (state.gameplay_trace.recording()) {
            state.gameplay_trace.record("native-clock-tape",
                                        {run.tape_position, state.timing.clock, state.timing.retired, replaying ? 1u : 0u});
        }
    }
    // Later code relies on this: end_original_os_probe dereferences the monitor without testing
    // it.
    if (state.os_state.mmio_monitor == nullptr) return SessionEnd::trap(category::probe, "missing-mmio-trace");
    return {};
}

// Audio, saves and captures come first and the values last, so the counters and digests describe
// the session after those steps. Each step returns its own trap at once; when a capture fails, the
// saves have already been written.
SessionEnd end_native_probe(State& state) {
    if (!drain_host_audio(state)) return SessionEnd::trap(category::audio, "host-device-final");
    if (SessionEnd saves = write_end_saves(state); saves.failed()) return saves;
    const SessionTotals counters = session_totals(state);
    diagnostics::CaptureSession captures = capture_session(state, false);
    if (!diagnostics::write_frame_captures(captures, {counters.vi_retraces, counters.controller_samples, counters.presented_frames})) {
        return SessionEnd::trap(category::renderer, "frame-capture");
    }
    // Read after the write has succeeded. An empty path means that no frame capture was asked for,
    // and the line then says false.
    const bool frame_captured = !captures.frame_capture_path.empty();
    if (!diagnostics::write_rdram_capture(captures)) return SessionEnd::trap(category::runtime, "rdram-capture");

    const NativeProbeValues values = native_probe_values(state, frame_captured);
    SessionEnd end;
    // The actor trace is an extra: if the table cannot be read or is too long, its line is left
    // out and the probe still succeeds. When present it stands before the probe line, which is
    // appended to the same text.
    if (state.probe_run.actor_trace) {
        if (const auto items = read_actor_trace(guest_ram_view(state))) end.line = format_actor_trace_line(*items);
    }
    if (state.timing_trace.healthy()) {
        // The host stage timings belong to the audio microcode and the renderer, absent here.
        state.timing_trace << "totals\t" << counters.vi_retraces << "\t0\t0\t0\t0\n";
    }
    end.line += format_native_probe_line(values);
    return end;
}

// Stricter than the native end: the target must be met, with no invalid access and no device
// failure recorded. This is checked before anything is written, so a run that missed its target
// gets neither captures nor saves from here.
SessionEnd end_original_os_probe(State& state) {
    const ProbeRun& run = state.probe_run;
    const SessionTotals counters = session_totals(state);
    const console::MmioMonitor* monitor = state.os_state.mmio_monitor;
    // A nonzero poll target takes precedence and the retrace target is then ignored. The test is
    // for equality, so overshooting fails too: for a target of 9, both 8 and 10 polls trap.
    const bool target_met = run.poll_target != 0 ? counters.controller_samples == run.poll_target
                                                 : counters.vi_retraces == run.retrace_target;
    if (!target_met || monitor->counters().invalid_accesses != 0 || monitor->failure() != nullptr) {
        return SessionEnd::trap(category::guest_probe, "invalid-target");
    }
    diagnostics::CaptureSession captures = capture_session(state, false);
    // The drain runs first, and if it fails the RAM capture is not tried. Both failures share one
    // trap, whereas the native end names them separately.
    if (!drain_host_audio(state) || !diagnostics::write_rdram_capture(captures)) {
        return SessionEnd::trap(category::guest_capture, "final-state");
    }
    // Without a presented frame there is no image to write, so the step is skipped and not failed.
    if (counters.presented_frames > 0 &&
        !diagnostics::write_frame_captures(captures, {counters.vi_retraces, counters.controller_samples, counters.presented_frames})) {
        return SessionEnd::trap(category::guest_capture, "final-image");
    }
    // The controller pak is written here too: a pak the game wrote would be lost otherwise.
    if (SessionEnd saves = write_end_saves(state); saves.failed()) return saves;
    if (state.timing_trace.healthy()) {
        // What the session's fast-path hooks took over from the translated OS bodies.
        state.timing_trace << "fast-hook\t" << state.dispatch.host_replaced_bodies << '\t' << state.timing.retired
                           << '\n';
        state.timing_trace << "original-os-health\t" << counters.vi_frames << '\t' << counters.vi_retraces << '\t'
                           << counters.presented_frames << "\t0\t0\t" << monitor->counters().invalid_accesses << '\t'
                           << state.timing.retired << '\n';
    }
    DiagnosticStreams& streams = state.diagnostic_streams;
    // These streams are optional, hence the open test. The flushes come before the record is
    // formed, so the diagnostics are handed over even when the observation is refused below.
    for (std::ofstream* stream : {&streams.retrace_hash, &streams.update_hash, &streams.poll_hash}) {
        if (stream->is_open()) stream->flush();
    }
    state.os_clock_trace.flush();
    state.timing_trace.flush();
    state.gameplay_trace.flush();
    // The formatter answers a record it does not accept, such as one with no retired instructions,
    // with an empty string, which becomes a trap here.
    const std::string line = format_original_os_probe_record(original_os_probe_record(state));
    if (line.empty()) return SessionEnd::trap(category::guest_probe, "invalid-observation");
    return {{}, {}, line};
}

}  // namespace

// A null actor gives the default readout. Any other address is kept as given, and words that
// cannot be read become 0. The yaw is the upper half of the first word, so 0x4000'1234 gives
// 0x4000; the position words at +12, +16 and +20 are copied as raw bits without conversion.
ActorReadout read_actor(const guest_os::GuestMemoryView& view, std::uint32_t actor) noexcept {
    ActorReadout out;
    out.actor = actor;
    if (actor == 0) return out;
    out.yaw = word_at(view, actor) >> 16;
    for (std::uint32_t i = 0; i < 3; ++i) out.position_bits[i] = word_at(view, actor + 12 + 4 * i);
    return out;
}

// The readout is collected in independent blocks: a null or unreadable pointer leaves its block at
// the defaults and the others still run.
RouteReadout read_route(const guest_os::GuestMemoryView& view, const ProbeRun& run, std::uint32_t player_actor,
                        std::span<const std::uint32_t> section_addresses) noexcept {
    RouteReadout out;
    out.player = read_actor(view, player_actor);
    out.hints = read_actor(view, run.hint_actor);
    if (run.hint_actor != 0) {
        out.hints_state = word_at(view, run.hint_actor + 104);
        if (out.hints_state != 0) {
            for (std::uint32_t i = 0; i < 12; ++i) out.hints_state_words[i] = word_at(view, out.hints_state + 4 * i);
        }
    }
    out.orvo_tusk = read_actor(view, orvo_tusk_actor(view));
    if (out.orvo_tusk.actor != 0) {
        out.orvo_tusk_state = word_at(view, out.orvo_tusk.actor + 104);
        if (out.orvo_tusk_state != 0) {
            // Unlike the hint character's record, where twelve consecutive words are taken, only
            // these four byte offsets are read here.
            constexpr std::uint32_t offsets[4] = {0, 44, 48, 52};
            for (std::uint32_t i = 0; i < 4; ++i) out.orvo_tusk_state_words[i] = word_at(view, out.orvo_tusk_state + offsets[i]);
        }
    }
    locate_callback(view, run.orvo_tusk_callback, out);
    // Index 7 needs a table of at least eight addresses; a shorter or empty one gives base 0, and
    // then no state word is read.
    out.hinttext_section_base = hint_text_section < section_addresses.size() ? section_addresses[hint_text_section] : 0;
    if (out.hinttext_section_base != 0) {
        // Through the checked reader as everything else: an address outside guest RAM reads 0.
        for (std::uint32_t i = 0; i < 16; ++i) {
            out.hinttext_state_words[i] = word_at(view, out.hinttext_section_base + hint_text_offsets[i]);
        }
    }
    // 224 is 7 times 32, so the words at +224 to +252 fill the eighth 32-byte block of the table.
    if (const std::uint32_t runlink = word_at(view, runlink_table_address); runlink != 0) {
        for (std::uint32_t j = 0; j < 8; ++j) out.runlink_module7_words[j] = word_at(view, runlink + 224 + 4 * j);
    }
    // Three arrays of 16 words lie back to back: kills from +1076, shots from +1140 and hits from
    // +1204, each 64 bytes after the one before. The results are sums over the 16 words.
    if (const std::uint32_t stats = word_at(view, weapon_stats_address); stats != 0) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            out.weapon_stat_shots += word_at(view, stats + 1140 + 4 * k);
            out.weapon_stat_hits += word_at(view, stats + 1204 + 4 * k);
            out.weapon_stat_kills += word_at(view, stats + 1076 + 4 * k);
        }
    }
    return out;
}

// Two kinds of failure are kept apart: an unreadable table pointer or count, or more than 256
// actors, gives no result, while a bad slot is only left out. An empty vector thus means that the
// header was read but no slot gave a usable actor. Items keep their slot number, so gaps stay
// visible.
std::optional<std::vector<ActorTraceItem>> read_actor_trace(const guest_os::GuestMemoryView& view) {
    std::uint32_t table = 0;
    std::uint32_t count = 0;
    if (!guest_os::read_guest_word(view, actor_table_address, table) || !guest_os::read_guest_word(view, actor_count_address, count) ||
        count > max_traced_actors) {
        return std::nullopt;
    }
    std::vector<ActorTraceItem> items;
    for (std::uint32_t i = 0; i < count; ++i) {
        ActorTraceItem item;
        item.index = i;
        std::uint32_t name = 0;
        if (!guest_os::read_guest_word(view, table + 4 * i, item.actor) || !guest_os::read_guest_word(view, item.actor + 64, name) ||
            !guest_os::read_guest_word(view, name + 4, item.name_words[0]) ||
            !guest_os::read_guest_word(view, name + 8, item.name_words[1])) {
            continue;
        }
        bool positions = true;
        for (std::uint32_t p = 0; p < 3; ++p) {
            // After a failed read the remaining words are not tried, and the partly filled item is
            // dropped below.
            positions = positions && guest_os::read_guest_word(view, item.actor + 12 + 4 * p, item.position_words[p]);
        }
        if (!positions || item.actor == 0 || name == 0) continue;
        items.push_back(item);
    }
    return items;
}

// Built from the kept entries, whereas overlay_publications comes from the counter table, so the
// list can be shorter than that count.
std::string overlay_sequence(std::span<const guest_os::JournalEntry> kept) { return decimal_list(kept, journal_overlay); }

// Writes index:priority:state:queue:entry for each thread the dispatcher recorded, the last two in
// hex, for example 0:1:0:00000000:80000450. Without a scheduler the summary is empty, and a thread
// the scheduler has no information on is left out.
ThreadSummary summarize_threads(const State& state) {
    ThreadSummary summary;
    if (!state.scheduler) return summary;
    const auto add = [&](std::int32_t index, std::uint32_t entry) {
        const std::optional<zvk::guest_os::GuestThreadInfo> info = state.scheduler->thread_info(index);
        if (!info) return;
        // The longest item has 11 characters of index, 10 each of priority and state, 8 for each
        // hex word and 4 colons: 51 plus the terminator, which fits.
        char item[64];
        std::snprintf(item, sizeof item, "%d:%u:%u:%08x:%08x", static_cast<int>(index),
                      static_cast<unsigned>(info->priority), static_cast<unsigned>(info->state),
                      static_cast<unsigned>(info->waited_queue), static_cast<unsigned>(entry));
        if (!summary.text.empty()) summary.text += ',';
        summary.text += item;
        // A state outside the four counted ones still shows in the text but in no counter.
        if (info->state < summary.by_state.size()) ++summary.by_state[info->state];
    };
    // The native OS's osCreateThread records its threads in the dispatcher.
    const zvk::guest_os::DispatchSession& d = state.dispatch;
    for (std::size_t i = 0; i < d.threads.size(); ++i)
        add(d.threads[i].index, i < d.thread_entries.size() ? d.thread_entries[i] : 0);
    return summary;
}

// The per-call steps' counters under the result line's names; the cutscene-active and hint-text
// return counters belong to game-routine hooks this build does not have.
RouteCallCounters route_call_counters(const guest_os::RouteCounters& c) noexcept {
    // Fields without a source here keep their defaults; native_probe_values fills the hint-text
    // return counters when a call path exists.
    RouteCallCounters out;
    out.player_control = c.player_control_calls;
    out.weapon_update = c.weapon_update_calls;
    out.weapon_fire_held_updates = c.weapon_fire_held_updates;
    out.weapon_fire_pressed_updates = c.weapon_fire_pressed_updates;
    out.weapon_dummy_fire = c.weapon_dummy_fire_calls;
    out.weapon_fire = c.weapon_fire_calls;
    out.weapon_shot = c.weapon_shot_calls;
    out.weapon_hit = c.weapon_hit_calls;
    out.enemy_kill = c.enemy_kill_calls;
    out.collision = c.collision_calls;
    out.particle_update = c.particle_update_calls;
    out.cutscene_camera = c.cutscene_camera_calls;
    out.level_change = c.level_change_calls;
    out.death_restart = c.death_restart_calls;
    out.player_hit_check = c.player_hit_check_calls;
    out.hints_control = c.hints_control_calls;
    out.hints_talk = c.hints_talk_calls;
    out.hinttext_start = c.hinttext_start_calls;
    out.hinttext_stop = c.hinttext_stop_calls;
    out.hinttext_active = c.hinttext_active_calls;
    out.hinttext_update = c.hinttext_update_calls;
    out.hinttext_advance = c.hinttext_advance_calls;
    out.hinttext_accept = c.hinttext_accept_calls;
    return out;
}

NativeProbeValues native_probe_values(const State& state, bool frame_captured) {
    const ProbeRun& run = state.probe_run;
    const SessionTotals counters = session_totals(state);
    const guest_os::GuestMemoryView view = guest_ram_view(state);
    const JournalSnapshot journal = journal_snapshot(state);
    NativeProbeValues v;
    v.retrace_target = run.retrace_target;
    v.poll_target = run.poll_target;
    v.vi_retraces = counters.vi_retraces;
    v.vi_frames = counters.vi_frames;
    v.vi_interrupts = counters.vi_interrupts;
    v.vi_messages_delivered = counters.vi_messages_delivered;
    v.mmio_accesses = monitor_accesses(state);
    v.unsupported_accesses = monitor_unsupported(state);
    v.dispatches = counters.dispatches;
    v.pi_dma = journal_count(journal, journal_pi_dma);
    v.overlay_publications = journal_count(journal, journal_overlay);
    v.overlay_sequence = overlay_sequence(journal.kept);
    const guest_os::CallStepState& steps = state.dispatch.call_steps;
    v.route_calls = route_call_counters(steps.routes);
    // The other routine counters belong to the game-routine hooks, which this build does not have;
    // the hint-text and hints-talk counts are the translated-call path's.
    if (const guest_os::GameCallPath* path = state.call_path.get()) {
        // These assignments replace the values taken from route_call_counters and do not add to
        // them, so a call is not counted from both sources.
        RouteCallCounters& r = v.route_calls;
        const guest_os::HintTextCounters& h = path->hint_text;
        r.hints_talk = path->hints_talk_calls;
        r.hinttext_start = h.start_calls;
        r.hinttext_stop = h.stop_calls;
        r.hinttext_active = h.active_calls;
        r.hinttext_active_zero_returns = h.active_zero_returns;
        r.hinttext_active_nonzero_returns = h.active_nonzero_returns;
        r.hinttext_active_last_return = h.active_last_return;
        r.hinttext_update = h.update_calls;
        r.hinttext_advance = h.advance_calls;
        r.hinttext_accept = h.accept_calls;
    }
    // The live table may be missing; the empty span then makes read_route report no hint-text
    // section.
    const std::uint32_t* live = execution::live_section_addresses();
    v.route = read_route(view, run, steps.player_actor, live != nullptr ? std::span(live, ::section_count()) : std::span<const std::uint32_t>{});
    v.controller_events = journal_count(journal, journal_controller);
    v.generated_calls = counters.generated_calls;
    v.mapped_calls = counters.mapped_calls;
    {
        const guest_os::DispatchSession& dispatch = state.dispatch;
        // The values are positional, so their order must follow the fields of os_calls.
        v.os_calls = {dispatch.queue_create_calls,          dispatch.queue_send_calls,
                      dispatch.queue_recv_calls,            dispatch.sp_task_load_calls,
                      dispatch.sp_task_start_calls,         dispatch.progress().controller_polls,
                      dispatch.controller_get_data_calls,   dispatch.vi_swap_calls};
        v.hle_counts = format_hle_counts(dispatch);
        // Without a registration for the SI event the queue and its count keep their defaults.
        // With one, the address comes from the dispatcher and the message count from guest memory.
        if (const auto si = dispatch.event_registrations.find(si_event); si != dispatch.event_registrations.end()) {
            v.si_queue = si->second.queue;
            v.si_queue_valid = word_at(view, v.si_queue + guest_os::mesg_queue::valid_count);
        }
    }
    v.graphics_tasks = counters.graphics_tasks;
    v.graphics_commands = state.graphics_state.graphics_commands;
    v.graphics_triangles = state.graphics_state.graphics_triangles;
    v.presented_frames = counters.presented_frames;
    v.audio = audio_device_counters(state);
    v.ai_submission_overflows = 0;   // the AI model keeps no record ring overflow count yet
    v.frame_captured = frame_captured;
    v.input_replay_events = state.replay_source.entries.size();
    v.controller = controller_counters(state);
    v.front_mode = read_front_mode(state);
    v.flash_path_configured = !state.save_paths.flash.empty();
    v.flash_image_loaded = state.saves.flash_loaded;
    v.flash_image_created = state.saves.flash_created;
    v.flash_persist_count = state.saves.flash_saves;
    v.decoded_audio_tasks = state.audio_graphics_state.decoded_audio_tasks;
    const ThreadSummary threads = summarize_threads(state);
    v.threads_by_state = threads.by_state;
    v.thread_summary = threads.text;
    v.controller_read_thread = state.dispatch.devices.controller_read_thread;
    v.si_receive_calls = state.dispatch.si_receive_calls;
    v.last_si_receive_return = state.dispatch.last_si_receive_return;
    v.last_si_receive_block = state.dispatch.last_si_receive_block;
    v.last_si_dispatch_trace = state.dispatch.last_si_dispatch_trace;
    v.journal_events = journal.events;
    v.journal_entries = journal.kept.size();
    v.journal_overflow = journal.overflow;
    v.state_hash = session_state_digest(state);
    v.journal_hash = journal_digest(state);
    return v;
}

StableBootValues stable_boot_values(const State& state) {
    const SessionTotals counters = session_totals(state);
    StableBootValues v;
    v.build_identity = build_identity::label;
    v.vi_retraces = counters.vi_retraces;
    v.vi_frames = counters.vi_frames;
    v.vi_interrupts = counters.vi_interrupts;
    v.vi_messages_delivered = counters.vi_messages_delivered;
    v.vi_queue = counters.vi.event_queue;
    std::vector<std::uint32_t> distinct;
    // The native OS's osCreateThread records its threads in the dispatcher.
    for (const zvk::guest_os::NativeThread& thread : state.dispatch.threads) distinct.push_back(thread.address);
    // A thread structure created twice at one address counts once. std::unique removes only equal
    // neighbours, hence the sort before it.
    std::sort(distinct.begin(), distinct.end());
    v.threads_created = static_cast<std::size_t>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    v.mmio_accesses = monitor_accesses(state);
    v.unsupported_accesses = monitor_unsupported(state);
    v.mmio_trace = format_mmio_trace(state);
    v.journal_entries = journal_snapshot(state).kept.size();
    v.state_hash = session_state_digest(state);
    v.journal_hash = journal_digest(state);
    return v;
}

// Access and failure counts are not copied, because end_original_os_probe has by then refused a
// run in which there were any.
OriginalOsProbeRecord original_os_probe_record(const State& state) {
    const SessionTotals counters = session_totals(state);
    OriginalOsProbeRecord record;
    record.retrace_target = state.probe_run.retrace_target;
    record.poll_target = state.probe_run.poll_target;
    record.vi_retraces = counters.vi_retraces;
    record.controller_samples = counters.controller_samples;
    record.completed_updates = counters.completed_updates;
    record.cpu_count = state.timing.clock;
    record.instructions = state.timing.retired;
    record.graphics_tasks = counters.graphics_tasks;
    record.decoded_audio_tasks = state.audio_graphics_state.decoded_audio_tasks;
    record.state_hash = session_state_digest(state);
    return record;
}

SessionEnd end_stable_boot(State& state) {
    const SessionTotals counters = session_totals(state);
    // Interrupts and delivered messages may exceed the retraces but not fall short: with three
    // retraces, 3 of each pass and 2 of either fail. A refused run returns before the saves are
    // written.
    if (journal_snapshot(state).overflow || !mmio_clean(state) || counters.vi_interrupts < counters.vi_retraces ||
        counters.vi_messages_delivered < counters.vi_retraces) {
        return SessionEnd::trap(category::native, "invalid-stable-gate");
    }
    // The stable boot drains no audio and writes no capture; the controller pak is still written.
    if (SessionEnd saves = write_end_saves(state); saves.failed()) return saves;
    return {{}, {}, format_stable_boot_line(stable_boot_values(state))};
}

SessionEnd end_probe_outcome(State& state) {
    // The common checks come before the choice of timing, so both ends can count on a finished
    // tape and an existing monitor.
    if (SessionEnd start = check_probe_start(state); start.failed()) return start;
    return state.probe_run.original_os_timing ? end_original_os_probe(state) : end_native_probe(state);
}

SessionEnd end_finish_probe(State& state) {
    const ProbeRun& run = state.probe_run;
    // A poll target still set here means that the retrace target came first, which is a failure
    // whatever the timing. After that, only native timing with a target of exactly 3 selects the
    // stable boot, which skips check_probe_start and so does not look at the clock tape.
    if (run.poll_target != 0) return SessionEnd::trap(category::probe, "poll-not-reached");
    if (run.original_os_timing || run.retrace_target != 3) return end_probe_outcome(state);
    return end_stable_boot(state);
}

// Declared noreturn like the two below, so conclude_session must not return. Callers that need the
// result without ending the process use the end functions instead.
void finish_probe(State& state) { conclude_session(state, end_finish_probe(state)); }
void report_probe_outcome(State& state) { conclude_session(state, end_probe_outcome(state)); }
void report_stable_boot(State& state) { conclude_session(state, end_stable_boot(state)); }

}  // namespace zvk::boot::native::detail
