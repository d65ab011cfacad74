/*
 * Gathers the session's counters and rings of recent events into one progress document, and hands
 * it to the snapshot writer during the run and once more at its end. Values flow from the session
 * record through progress_values into the document text, which goes out under the session's
 * progress path. The periodic and the final write share last_progress_retrace, by which the final
 * one sees that its retrace is already covered. The actor traces draw on the same totals and audio
 * counters, through a callback that reads them on demand.
 */
#include "boot/session_progress.h"

#include <algorithm>

#include "boot/orderly_close.h"
#include "boot/play_session_end.h"
#include "boot/session_digest.h"

namespace zvk::boot::native::detail {
namespace {

// Index 0 of the ring is the oldest entry still held, so the newest is at kept - 1: after 5
// dispatches that is index 4, and once the ring is full it stays at capacity - 1. An empty ring
// gives 0, which also keeps kept - 1 from wrapping.
std::uint32_t newest_dispatch(const diagnostics::DispatchRing& ring) noexcept {
    const std::uint64_t kept = std::min<std::uint64_t>(ring.total(), diagnostics::DispatchRing::capacity);
    return kept == 0 ? 0 : ring.oldest(static_cast<std::size_t>(kept - 1));
}

// Oldest first, so the last element equals newest_dispatch; empty before the first dispatch.
std::vector<std::uint32_t> recent_dispatches(const diagnostics::DispatchRing& ring) {
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(ring.total(), diagnostics::DispatchRing::capacity));
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < kept; ++i) out.push_back(ring.oldest(i));
    return out;
}

// The watch log holds the last 64 changes; entry n went to slot n & 63.
std::vector<std::array<std::uint32_t, 7>> recent_watch_changes(const guest_os::WatchWords& watch) {
    constexpr std::uint64_t capacity = guest_os::WatchWords::log_entries;
    const std::uint64_t kept = std::min(watch.changes, capacity);
    // Number of the oldest change still in the log. After 70 changes kept is 64 and first is 6, so
    // the loop reads slots 6 to 63 and then 0 to 5; after 10 changes first is 0 and only the 10
    // filled slots are read.
    const std::uint64_t first = watch.changes - kept;
    std::vector<std::array<std::uint32_t, 7>> out;
    for (std::uint64_t i = 0; i < kept; ++i) {
        // The mask stands in for a modulo only while the capacity is a power of two.
        const guest_os::WatchLogEntry& e = watch.log[(first + i) & (capacity - 1)];
        // The columns are positional and carry no names, so their order is part of what the
        // document's reader relies on.
        out.push_back({e.address, e.old_value, e.new_value, e.previous_dispatch, e.dispatch_before_previous,
                       e.guest_address, e.ra});
    }
    return out;
}

// The graphics submission's ring: entry n went to slot n & 63.
std::vector<std::array<std::uint32_t, 7>> recent_graphics_targets(const GraphicsState& g) {
    // A literal here, so it has to agree with the size of recent_targets and with the mask used
    // where entries are stored. After 130 writes the oldest kept entry is number 66, in slot 2,
    // and the newest is 129, in slot 1.
    constexpr std::uint64_t capacity = 64;
    const std::uint64_t kept = std::min(g.recent_target_writes, capacity);
    const std::uint64_t first = g.recent_target_writes - kept;
    std::vector<std::array<std::uint32_t, 7>> out;
    for (std::uint64_t i = 0; i < kept; ++i) {
        const RecentGraphicsTarget& e = g.recent_targets[(first + i) & (capacity - 1)];
        out.push_back({e.data_pointer, e.color_image, e.vi_framebuffer, e.matrix_commands, e.vertices_loaded,
                       e.guard_band_vertices, e.triangles_drawn});
    }
    return out;
}

// What the session flushes beside its snapshot, so a watcher reads the traces in step with it.
void flush_session_traces(State& state) {
    // The four flushes share one try: when one throws, those after it are skipped for this call.
    try {
        state.timing_trace.flush();
        state.os_clock_trace.flush();
        state.gameplay_trace.flush();
        flush_diagnostic_streams(state.diagnostic_streams);
    } catch (...) {
        // A trace that cannot take its lines is the trace's loss, not the run's.
    }
}

}  // namespace

// Only reads the session and returns a copy, so the document is built from values that no longer
// refer to the live record.
diagnostics::ProgressValues progress_values(const State& state) {
    const SessionTotals totals = session_totals(state);
    const GraphicsState& g = state.graphics_state;
    const graphics::MaterializeReject& reject = g.materialize_reject;
    const guest_os::DispatchSession& d = state.dispatch;
    const guest_os::NativeDeviceState& devices = d.devices;
    const AudioDeviceCounters audio = audio_device_counters(state);
    const ControllerCounters controller = controller_counters(state);
    // Without a monitor the audio interface fields keep these initial values.
    console::AiBookkeeping ai{};
    if (const console::MmioMonitor* monitor = state.os_state.mmio_monitor) ai = monitor->models().ai_books;
    const FrameGaps& gaps = state.frame_gaps;

    diagnostics::ProgressValues v;
    v.vi_retraces = totals.vi_retraces;
    v.front_mode = read_front_mode(state);
    v.dispatches = totals.dispatches;
    v.last_dispatch = newest_dispatch(d.recent_dispatch);
    v.generated_calls = totals.generated_calls;
    // The update probes are optional; without them the count is reported as 0.
    v.timing_game_updates = state.update_probes ? state.update_probes->game_update_sequence : 0;
    v.audio_device_underruns = audio.underruns;
    v.audio_device_overruns = audio.overruns;
    v.mapped_calls = totals.mapped_calls;
    v.receive_successes = d.successful_receives;
    v.receive_empties = d.failed_receives;
    v.receive_blocks = d.blocking_receives;
    v.last_receive_queue = d.last_receive_queue;
    v.last_receive_block = d.last_receive_flags;
    // Reported as signed, so a result word of 0xFFFFFFFF appears as -1.
    v.last_receive_result = static_cast<std::int32_t>(d.last_receive_result);
    v.graphics_tasks = totals.graphics_tasks;
    v.presented_frames = totals.presented_frames;
    v.vi_current_framebuffer = totals.vi.current_framebuffer;
    v.vi_next_framebuffer = totals.vi.next_framebuffer;
    v.graphics_color_image = g.color_image;
    v.recent_graphics_targets = recent_graphics_targets(g);
    v.decoded_audio_tasks = state.audio_graphics_state.decoded_audio_tasks;
    v.controller_samples = controller.samples;
    v.non_neutral_controller_samples = controller.non_neutral_samples;
    v.non_neutral_controller_writes = controller.non_neutral_writes;
    v.game_pressed_observations = controller.game_pressed_observations;
    v.game_stick_observations = controller.game_stick_observations;
    v.last_game_stick_x = controller.last_game_stick_x;
    v.last_game_stick_y = controller.last_game_stick_y;
    v.menu_stick_observations = controller.menu_stick_observations;
    v.last_menu_stick_x = controller.last_menu_stick_x;
    v.last_menu_stick_y = controller.last_menu_stick_y;
    v.ai_register_writes = ai.ai_register_writes;
    v.ai_buffer_submissions = ai.ai_buffer_submissions;
    v.ai_dram_address = ai.ai_dram_address;
    v.ai_length = ai.ai_length;
    v.ai_control = ai.ai_control;
    v.ai_dac_rate = ai.ai_dac_rate;
    v.ai_bit_rate = ai.ai_bit_rate;
    // The timings come from two records: audio task and prepare times from the device state,
    // submit and present times from the graphics state.
    v.audio_task_us = devices.audio_task_time_total;
    v.graphics_prepare_us = devices.prepare_time_total;
    v.graphics_submit_us = g.submit_us;
    v.graphics_present_us = g.present_us;
    v.host_frame_interval_max_us = gaps.largest_us;
    v.present_interval_max_us = g.present_interval_max_us;
    v.graphics_prepare_max_us = devices.prepare_time_max;
    v.graphics_submit_max_us = g.submit_max_us;
    v.graphics_present_max_us = g.present_max_us;
    v.host_frames_over = gaps.over;
    // Without the rings both matrix lists stay as the new record has them.
    if (state.matrix_call_rings != nullptr) {
        v.recent_matrix_conversions = state.matrix_call_rings->recent_conversions();
        v.recent_matrix_cats = state.matrix_call_rings->recent_cats();
    }
    v.recent_matrix_watch = recent_watch_changes(d.watch);
    const guest_os::ViewChange& view = d.watch.view_change;
    // Six positional values, in the order of the watch log's columns but without the leading
    // address.
    v.poison_matrix_watch = {view.old_value,     view.new_value,     view.previous_dispatch,
                             view.dispatch_before_previous, view.guest_address, view.ra};
    v.poison_dispatch_history.assign(view.recent.begin(), view.recent.end());
    v.materialize_reject_reason = reject.reason;
    v.materialize_reject_address = reject.address;
    v.materialize_reject_word0 = reject.word0;
    v.materialize_reject_word1 = reject.word1;
    v.materialize_parent_address = reject.parent_address;
    v.materialize_parent_word0 = reject.parent_word0;
    v.materialize_parent_word1 = reject.parent_word1;
    v.materialize_block_address = reject.block_address;
    v.materialize_parent_segment_base = reject.parent_segment_base;
    v.recent_dispatches = recent_dispatches(d.recent_dispatch);
    return v;
}

std::string progress_document(const State& state, std::string_view stage) {
    return diagnostics::progress_document(progress_values(state), stage);
}

// The result refers back to the session through its callback, so it must not outlive the state it
// was built from.
diagnostics::ActorTraceSession actor_trace_session(State& state) {
    const guest_os::GuestMemoryView view = guest_ram_view(state);
    return {state.actor_trace,
            state.gameplay_trace,
            state.timing_trace,
            view.base,
            view.size,
            state.dispatch.progress(),
            state.probe_run.actor_trace,
            [&state] {
                // Runs when the trace asks for its counters, so they show the session at that
                // moment and not when the record was built.
                const SessionTotals totals = session_totals(state);
                const AudioDeviceCounters audio = audio_device_counters(state);
                diagnostics::ActorTraceCounters c;
                c.controller_samples = totals.controller_samples;
                c.front_mode = read_front_mode(state);
                c.presented_frames = totals.presented_frames;
                c.graphics_tasks = totals.graphics_tasks;
                // The number of stages waiting now, unlike the running totals around it.
                c.pending_graphics_tasks = state.graphics_state.pending_stages.size();
                c.dispatches = totals.dispatches;
                c.audio_queued_bytes = audio.queued_bytes;
                c.audio_consumed_bytes = audio.consumed_bytes;
                c.audio_underruns = audio.underruns;
                c.audio_overruns = audio.overruns;
                return c;
            }};
}

void trace_gameplay_actors(State& state, bool update) { diagnostics::trace_gameplay_actors(actor_trace_session(state), update); }

// The actor trace and the tagged actor dump run on every call; only the document and the trace
// flush wait for a due retrace.
void write_progress_snapshot(State& state, std::string_view stage) {
    const diagnostics::ActorTraceSession actors = actor_trace_session(state);
    diagnostics::trace_gameplay_actors(actors, false);
    diagnostics::dump_tagged_actors(actors);
    if (!diagnostics::progress_snapshot_due(state.progress_path, state.last_progress_retrace,
                                            state.dispatch.progress().vi_retraces))
        return;
    try {
        diagnostics::submit_progress_document(state.snapshots, state.progress_path, progress_document(state, stage));
    } catch (...) {
        // A document that cannot be built is lost; the next multiple of 30 writes again.
    }
    // Reached even when the document failed, so the traces still go out at each due retrace.
    flush_session_traces(state);
}

void write_final_progress_document(State& state) {
    const std::uint64_t retraces = state.dispatch.progress().vi_retraces;
    // True when the periodic path has already taken this retrace. With an interval of 30, ending
    // at retrace 90 with 90 recorded skips the write, while ending at 95, or at 90 with 60
    // recorded, still writes. Retrace 0 never counts as written, so a run that ends before its
    // first retrace leaves a document too.
    const bool written = retraces != 0 && retraces % diagnostics::progress_snapshot_interval == 0 &&
                         state.last_progress_retrace == retraces;
    if (state.progress_path.empty() || written) return;
    // Recorded before the attempt, so it stands even if building the document throws.
    state.last_progress_retrace = retraces;
    try {
        diagnostics::submit_progress_document(state.snapshots, state.progress_path, progress_document(state, "session-end"));
    } catch (...) {
        // A document that cannot be built is lost with the session.
    }
}

}  // namespace zvk::boot::native::detail
