/*
 * Turns the live session state into one line of JSON and hands it to the snapshot writer at chosen
 * retraces. Control enters at write_progress_snapshot, which first feeds the gameplay trace and
 * then decides from the path, the retrace count and last_progress_retrace whether a document is
 * due. If so, progress_document gathers the totals and counters and streams them through
 * ProgressFields, while the ring helpers turn circular logs into hex strings by way of hex_ring.
 * Building the text takes the state as const; only the gate records which retrace was served.
 */
#include "boot/progress_snapshot.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "boot/gameplay_actor_trace.h"
#include "boot/orderly_close.h"
#include "boot/play_session_end.h"
#include "boot/session_digest.h"
#include "platform/path.h"

namespace zvk::boot::native::detail {
namespace {

/// Writes the document's fields: the key quoted, a colon and the value, separated by commas.
class ProgressFields {
public:
    // The stream is borrowed and must outlive this object. The braces around the fields are the
    // caller's to write.
    explicit ProgressFields(std::ostringstream& out) : m_out(out) {}
    // Relies on the stream being in decimal, which hex() restores after each of its values.
    ProgressFields& number(std::string_view key, std::uint64_t value) {
        key_of(key) << value;
        return *this;
    }
    ProgressFields& signed_number(std::string_view key, std::int64_t value) {
        key_of(key) << value;
        return *this;
    }
    // Quoted because JSON has no hexadecimal numbers. std::hex stays set on a stream, so std::dec
    // has to follow, or the next number() would print 30 as 1e.
    ProgressFields& hex(std::string_view key, std::uint32_t value) {
        key_of(key) << "\"0x" << std::hex << value << std::dec << '"';
        return *this;
    }
    // The value goes out as it is, with no escaping, so it must hold no quotes, backslashes or
    // control characters. The ring strings keep to hex digits, colons and commas.
    ProgressFields& text(std::string_view key, std::string_view value) {
        key_of(key) << '"' << value << '"';
        return *this;
    }

private:
    // Leaves the stream right after the colon, so the caller appends just the value. The comma
    // goes before a key rather than after a value, so none is left in front of the closing brace.
    std::ostream& key_of(std::string_view key) {
        if (!m_first) m_out << ',';
        m_first = false;
        return m_out << '"' << key << "\":";
    }
    std::ostringstream& m_out;
    // True until the first key is out. One object has to write all the fields of a document: a
    // second one on the same stream would leave out a comma.
    bool m_first = true;
};

/// Hex numbers without leading zeros, fields of an entry joined by `field` and entries by
/// `entry`; `at(i, f)` is field f of the i-th entry.
template <typename At>
std::string hex_ring(std::size_t entries, std::size_t fields, char field, char entry, At at) {
    // A stream of its own keeps std::hex away from the document's stream. Two entries of three
    // fields come out as "1:a:0,2:b:0", and no entries give an empty string.
    std::ostringstream out;
    out << std::hex;
    for (std::size_t i = 0; i < entries; ++i) {
        if (i != 0) out << entry;
        for (std::size_t f = 0; f < fields; ++f) {
            if (f != 0) out << field;
            // `at` has to return an integer wider than a character, since a stream prints a
            // char-sized value as a letter.
            out << at(i, f);
        }
    }
    return out.str();
}

// total() counts past the capacity while oldest(i) indexes the entries still held, so the count is
// capped first. After 33 pushes into 32 places, kept is 32 and oldest(31) is the newest. An empty
// ring returns 0 before kept - 1 can wrap.
std::uint32_t newest_dispatch(const diagnostics::DispatchRing& ring) noexcept {
    const std::uint64_t kept = std::min<std::uint64_t>(ring.total(), diagnostics::DispatchRing::capacity);
    return kept == 0 ? 0 : ring.oldest(static_cast<std::size_t>(kept - 1));
}

std::string recent_dispatches(const diagnostics::DispatchRing& ring) {
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(ring.total(), diagnostics::DispatchRing::capacity));
    return hex_ring(kept, 1, ':', ',', [&](std::size_t i, std::size_t) { return ring.oldest(i); });
}

// The watch log holds the last 64 changes; entry n went to slot n & 63.
std::string recent_watch_changes(const guest_os::WatchWords& watch) {
    // Has to be a power of two, because the mask below stands in for a remainder.
    constexpr std::uint64_t capacity = guest_os::WatchWords::log_entries;
    const std::uint64_t kept = std::min(watch.changes, capacity);
    // The running number of the oldest entry still held. After 65 changes kept is 64 and first is
    // 1, so slots 1 to 63 are read and then slot 0, where entry 64 went.
    const std::uint64_t first = watch.changes - kept;
    return hex_ring(static_cast<std::size_t>(kept), 7, ':', ',', [&](std::size_t i, std::size_t f) {
        const guest_os::WatchLogEntry& e = watch.log[(first + i) & (capacity - 1)];
        // The order here is the field order in the text, and the number of values must match the 7
        // passed to hex_ring.
        const std::uint32_t values[] = {e.address, e.old_value, e.new_value, e.previous_dispatch,
                                        e.dispatch_before_previous, e.guest_address, e.ra};
        return values[f];
    });
}

// The graphics submission's ring: entry n went to slot n & 63.
std::string recent_graphics_targets(const GraphicsState& g) {
    // A number of its own, so it has to change together with the size of recent_targets and the
    // code that fills it.
    constexpr std::uint64_t capacity = 64;
    const std::uint64_t kept = std::min(g.recent_target_writes, capacity);
    // After 100 writes kept is 64 and first is 36: reading starts at slot 36, wraps after 63 and
    // ends at slot 35 with entry 99.
    const std::uint64_t first = g.recent_target_writes - kept;
    return hex_ring(static_cast<std::size_t>(kept), 7, ':', ',', [&](std::size_t i, std::size_t f) {
        const RecentGraphicsTarget& e = g.recent_targets[(first + i) & (capacity - 1)];
        const std::uint32_t values[] = {e.data_pointer,    e.color_image,         e.vi_framebuffer, e.matrix_commands,
                                        e.vertices_loaded, e.guard_band_vertices, e.triangles_drawn};
        return values[f];
    });
}

// A single record and not a ring: its six words pass as six entries of one field, joined by the
// entry separator. An untouched record gives six zeros.
std::string view_change_words(const guest_os::ViewChange& v) {
    const std::uint32_t values[] = {v.old_value, v.new_value, v.previous_dispatch, v.dispatch_before_previous,
                                    v.guest_address, v.ra};
    return hex_ring(6, 1, ':', ':', [&](std::size_t i, std::size_t) { return values[i]; });
}

// Prints the whole array in its stored order, with no count to cut it short, so unused places show
// as 0.
std::string view_change_history(const guest_os::ViewChange& v) {
    return hex_ring(v.recent.size(), 1, ':', ',', [&](std::size_t i, std::size_t) { return v.recent[i]; });
}

// What the session flushes beside its snapshot, so a watcher reads the traces in step with it.
void flush_session_traces(State& state) {
    // One try covers all four, so the first failure skips the flushes after it until the next
    // document is due.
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

std::string progress_document(const State& state, std::string_view stage) {
    const SessionTotals totals = session_totals(state);
    const GraphicsState& g = state.graphics_state;
    const graphics::MaterializeReject& reject = g.materialize_reject;
    const guest_os::DispatchSession& d = state.dispatch;
    const guest_os::NativeDeviceState& devices = d.devices;
    const AudioDeviceCounters audio = audio_device_counters(state);
    const ControllerCounters controller = controller_counters(state);
    // Zeroed first, so a session without an MMIO monitor still writes its ai_ keys, with 0 as
    // their values.
    console::AiBookkeeping ai{};
    if (const console::MmioMonitor* monitor = state.os_state.mmio_monitor) ai = monitor->models().ai_books;
    const FrameGaps& gaps = state.frame_gaps;

    std::ostringstream out;
    out << '{';
    ProgressFields f(out);
    // The chain writes its keys in the order of the calls, and the tests compare the complete key
    // list, so a field added, dropped or moved here must change there too. Sources that may be
    // absent, such as update_probes, give 0 instead of losing their key. last_receive_result is
    // cast to 32 signed bits so that 0xFFFFFFFF reads -1.
    f.text("stage", stage)
        .number("vi_retraces", totals.vi_retraces)
        .number("front_mode", read_front_mode(state))
        .number("dispatches", totals.dispatches)
        .hex("last_dispatch", newest_dispatch(d.recent_dispatch))
        .number("generated_calls", totals.generated_calls)
        .number("sound_queue_recoveries", 0)   // no sound-queue recovery in this build
        .number("timing_game_updates", state.update_probes ? state.update_probes->game_update_sequence : 0)
        .number("audio_device_underruns", audio.underruns)
        .number("audio_device_overruns", audio.overruns)
        .number("mapped_calls", totals.mapped_calls)
        .number("interrupt_timeslices", 0)     // nothing in this build slices the interrupt side
        .number("receive_successes", d.successful_receives)
        .number("receive_empties", d.failed_receives)
        .number("receive_blocks", d.blocking_receives)
        .hex("last_receive_queue", d.last_receive_queue)
        .number("last_receive_block", d.last_receive_flags)
        .signed_number("last_receive_result", static_cast<std::int32_t>(d.last_receive_result))
        .number("graphics_tasks", totals.graphics_tasks)
        .number("presented_frames", totals.presented_frames)
        .hex("vi_current_framebuffer", totals.vi.current_framebuffer)
        .hex("vi_next_framebuffer", totals.vi.next_framebuffer)
        .hex("graphics_color_image", g.color_image)
        .text("recent_graphics_targets", recent_graphics_targets(g))
        .number("decoded_audio_tasks", state.audio_graphics_state.decoded_audio_tasks)
        .number("controller_samples", controller.samples)
        .number("non_neutral_controller_samples", controller.non_neutral_samples)
        .number("non_neutral_controller_writes", controller.non_neutral_writes)
        .number("game_pressed_observations", controller.game_pressed_observations)
        .number("game_stick_observations", controller.game_stick_observations)
        .signed_number("last_game_stick_x", controller.last_game_stick_x)
        .signed_number("last_game_stick_y", controller.last_game_stick_y)
        .number("menu_stick_observations", controller.menu_stick_observations)
        .signed_number("last_menu_stick_x", controller.last_menu_stick_x)
        .signed_number("last_menu_stick_y", controller.last_menu_stick_y)
        .number("ai_register_writes", ai.ai_register_writes)
        .number("ai_buffer_submissions", ai.ai_buffer_submissions)
        .hex("ai_dram_address", ai.ai_dram_address)
        .number("ai_length", ai.ai_length)
        .number("ai_control", ai.ai_control)
        .number("ai_dac_rate", ai.ai_dac_rate)
        .number("ai_bit_rate", ai.ai_bit_rate)
        .number("audio_task_us", devices.audio_task_time_total)
        .number("graphics_prepare_us", devices.prepare_time_total)
        .number("graphics_submit_us", g.submit_us)
        .number("graphics_present_us", g.present_us)
        .number("host_frame_interval_max_us", gaps.largest_us)
        .number("present_interval_max_us", g.present_interval_max_us)
        .number("graphics_prepare_max_us", devices.prepare_time_max)
        .number("graphics_submit_max_us", g.submit_max_us)
        .number("graphics_present_max_us", g.present_max_us)
        .number("host_frames_over_25ms", gaps.over[0])
        .number("host_frames_over_50ms", gaps.over[1])
        .number("host_frames_over_100ms", gaps.over[2])
        // The matrix call rings' producer is not in this build.
        .text("recent_matrix_conversions", "")
        .text("recent_matrix_cats", "")
        .text("recent_matrix_watch", recent_watch_changes(d.watch))
        .text("poison_matrix_watch", view_change_words(d.watch.view_change))
        .text("poison_dispatch_history", view_change_history(d.watch.view_change))
        .number("materialize_reject_reason", reject.reason)
        .hex("materialize_reject_address", reject.address)
        .hex("materialize_reject_word0", reject.word0)
        .hex("materialize_reject_word1", reject.word1)
        .hex("materialize_parent_address", reject.parent_address)
        .hex("materialize_parent_word0", reject.parent_word0)
        .hex("materialize_parent_word1", reject.parent_word1)
        .hex("materialize_block_address", reject.block_address)
        .hex("materialize_parent_segment_base", reject.parent_segment_base)
        .text("recent_dispatches", recent_dispatches(d.recent_dispatch));
    out << "}\n";
    return out.str();
}

void write_progress_snapshot(State& state, std::string_view stage) {
    // These two run at each stage point, ahead of the gate, so they depend neither on a progress
    // path nor on the step of 30.
    trace_gameplay_actors(state, false);
    dump_tagged_actors(state);
    const std::uint64_t retrace = state.dispatch.progress().vi_retraces;
    // Zero is also a multiple of 30, but last_progress_retrace starts at 0, so nothing is written
    // before the first retrace. Then 29 fails the remainder, 30 passes once, and a second call at
    // 30 stops at the last test.
    if (state.progress_path.empty() || retrace % progress_snapshot_interval != 0 || retrace == state.last_progress_retrace)
        return;
    // Recorded before the attempt, so a document that fails is not tried again by later stage
    // points of the same retrace.
    state.last_progress_retrace = retrace;
    try {
        // The text is built in full here and handed over as a shared constant string, so the
        // writer does not depend on state that goes on changing. The result of submit is dropped
        // on purpose: a refusal costs this document only.
        std::vector<diagnostics::SnapshotFile> files;
        files.push_back({platform::to_file_path(state.progress_path),
                         std::make_shared<const std::string>(progress_document(state, stage))});
        (void)state.snapshots.submit(0, std::move(files));
    } catch (...) {
        // A document that cannot be built is lost; the next multiple of 30 writes again.
    }
    // Also reached when the document was lost, since the catch ends the exception. Stage points
    // that were not due have returned above.
    flush_session_traces(state);
}

}  // namespace zvk::boot::native::detail
