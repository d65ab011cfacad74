/*
 * Turns a set of session values into one line of JSON and hands it to the asynchronous snapshot
 * writer. A caller first asks progress_snapshot_due, which also records the retrace as used, then
 * builds the text with progress_document and passes it to submit_progress_document. The text is
 * built in a single stream by a small field writer that handles commas and number bases, while the
 * rings are formatted apart as hex strings and inserted as quoted text. Nothing is kept between
 * calls here: the last retrace belongs to the caller.
 */
#include "runtime/diagnostics/progress_snapshot.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "runtime/diagnostics/async_snapshots.h"

namespace zvk::diagnostics {
namespace {

/// Writes the document's fields: the key quoted, a colon and the value, separated by commas.
class ProgressFields {
public:
    // Keeps a reference to the stream, which must outlive this object. The caller writes the
    // opening and closing braces around the fields.
    explicit ProgressFields(std::ostringstream& out) : m_out(out) {}
    ProgressFields& number(std::string_view key, std::uint64_t value) {
        key_of(key) << value;
        return *this;
    }
    // Kept apart from number() so that negative values survive: a receive result of -1 prints as
    // -1, where the unsigned overload would turn it into a huge number.
    ProgressFields& signed_number(std::string_view key, std::int64_t value) {
        key_of(key) << value;
        return *this;
    }
    ProgressFields& hex(std::string_view key, std::uint32_t value) {
        // JSON has no hex numbers, so the value goes out as a string such as "0x800fe4b8". The
        // base of a stream is sticky: without std::dec the next number() would print 30 as 1e.
        key_of(key) << "\"0x" << std::hex << value << std::dec << '"';
        return *this;
    }
    ProgressFields& text(std::string_view key, std::string_view value) {
        // The value is written as it stands, with no escaping, so it must hold no quote, backslash
        // or control character. The ring strings meet this, being hex digits, colons and commas;
        // the stage name has to meet it too.
        key_of(key) << '"' << value << '"';
        return *this;
    }

private:
    // Returns the stream right after the colon, so each caller only has to append its value.
    std::ostream& key_of(std::string_view key) {
        // The comma goes before every field but the first, so no field needs to know whether it is
        // the last one.
        if (!m_first) m_out << ',';
        m_first = false;
        return m_out << '"' << key << "\":";
    }
    std::ostringstream& m_out;
    bool m_first = true;
};

/// Hex numbers without leading zeros, fields of an entry joined by `field` and entries by
/// `entry`; `at(i, f)` is field f of the i-th entry.
template <typename At>
std::string hex_ring(std::size_t entries, std::size_t fields, char field, char entry, At at) {
    // A stream of its own keeps the hex base away from the document's stream, where plain counters
    // must stay decimal.
    std::ostringstream out;
    out << std::hex;
    // Separators go before all but the first item. Two entries of two fields, {0xA, 0xB} and {0,
    // 0xFF}, give "a:b,0:ff" with ':' and ','; no entries give an empty string.
    for (std::size_t i = 0; i < entries; ++i) {
        if (i != 0) out << entry;
        for (std::size_t f = 0; f < fields; ++f) {
            if (f != 0) out << field;
            out << at(i, f);
        }
    }
    return out.str();
}

/// Records of N fields as "f:f:...:f" joined by commas.
template <std::size_t N>
std::string record_ring(const std::vector<std::array<std::uint32_t, N>>& ring) {
    // The lambda refers to the ring, which is enough because hex_ring calls it only before
    // returning. N fixes the number of fields, so each record has the same length.
    return hex_ring(ring.size(), N, ':', ',', [&](std::size_t i, std::size_t f) { return ring[i][f]; });
}

// Each word is an entry with a single field, so the ':' is never printed and only `separator`
// shows between words.
std::string word_ring(const std::vector<std::uint32_t>& ring, char separator) {
    return hex_ring(ring.size(), 1, ':', separator, [&](std::size_t i, std::size_t) { return ring[i]; });
}

}  // namespace

std::string progress_document(const ProgressValues& v, std::string_view stage) {
    std::ostringstream out;
    out << '{';
    // Created after the opening brace; its first-field state lasts for this one document.
    ProgressFields f(out);
    // The order of the calls is the order of the keys, and the test compares it with a full list,
    // so a key added, moved or renamed here must be changed there too. Addresses and raw words go
    // out as quoted hex, counters as plain decimals. The words of poison_matrix_watch are joined
    // by colons, like one record, and its array has a fixed size, so it shows "0:0:0:0:0:0" when
    // untouched where an empty ring shows "".
    f.text("stage", stage)
        .number("vi_retraces", v.vi_retraces)
        .number("front_mode", v.front_mode)
        .number("dispatches", v.dispatches)
        .hex("last_dispatch", v.last_dispatch)
        .number("generated_calls", v.generated_calls)
        .number("sound_queue_recoveries", 0)   // no sound-queue recovery in this build
        .number("timing_game_updates", v.timing_game_updates)
        .number("audio_device_underruns", v.audio_device_underruns)
        .number("audio_device_overruns", v.audio_device_overruns)
        .number("mapped_calls", v.mapped_calls)
        .number("interrupt_timeslices", 0)     // nothing in this build slices the interrupt side
        .number("receive_successes", v.receive_successes)
        .number("receive_empties", v.receive_empties)
        .number("receive_blocks", v.receive_blocks)
        .hex("last_receive_queue", v.last_receive_queue)
        .number("last_receive_block", v.last_receive_block)
        .signed_number("last_receive_result", v.last_receive_result)
        .number("graphics_tasks", v.graphics_tasks)
        .number("presented_frames", v.presented_frames)
        .hex("vi_current_framebuffer", v.vi_current_framebuffer)
        .hex("vi_next_framebuffer", v.vi_next_framebuffer)
        .hex("graphics_color_image", v.graphics_color_image)
        .text("recent_graphics_targets", record_ring(v.recent_graphics_targets))
        .number("decoded_audio_tasks", v.decoded_audio_tasks)
        .number("controller_samples", v.controller_samples)
        .number("non_neutral_controller_samples", v.non_neutral_controller_samples)
        .number("non_neutral_controller_writes", v.non_neutral_controller_writes)
        .number("game_pressed_observations", v.game_pressed_observations)
        .number("game_stick_observations", v.game_stick_observations)
        .signed_number("last_game_stick_x", v.last_game_stick_x)
        .signed_number("last_game_stick_y", v.last_game_stick_y)
        .number("menu_stick_observations", v.menu_stick_observations)
        .signed_number("last_menu_stick_x", v.last_menu_stick_x)
        .signed_number("last_menu_stick_y", v.last_menu_stick_y)
        .number("ai_register_writes", v.ai_register_writes)
        .number("ai_buffer_submissions", v.ai_buffer_submissions)
        .hex("ai_dram_address", v.ai_dram_address)
        .number("ai_length", v.ai_length)
        .number("ai_control", v.ai_control)
        .number("ai_dac_rate", v.ai_dac_rate)
        .number("ai_bit_rate", v.ai_bit_rate)
        .number("audio_task_us", v.audio_task_us)
        .number("graphics_prepare_us", v.graphics_prepare_us)
        .number("graphics_submit_us", v.graphics_submit_us)
        .number("graphics_present_us", v.graphics_present_us)
        .number("host_frame_interval_max_us", v.host_frame_interval_max_us)
        .number("present_interval_max_us", v.present_interval_max_us)
        .number("graphics_prepare_max_us", v.graphics_prepare_max_us)
        .number("graphics_submit_max_us", v.graphics_submit_max_us)
        .number("graphics_present_max_us", v.graphics_present_max_us)
        .number("host_frames_over_25ms", v.host_frames_over[0])
        .number("host_frames_over_50ms", v.host_frames_over[1])
        .number("host_frames_over_100ms", v.host_frames_over[2])
        .text("recent_matrix_conversions", record_ring(v.recent_matrix_conversions))
        .text("recent_matrix_cats", record_ring(v.recent_matrix_cats))
        .text("recent_matrix_watch", record_ring(v.recent_matrix_watch))
        .text("poison_matrix_watch",
              hex_ring(v.poison_matrix_watch.size(), 1, ':', ':',
                       [&](std::size_t i, std::size_t) { return v.poison_matrix_watch[i]; }))
        .text("poison_dispatch_history", word_ring(v.poison_dispatch_history, ','))
        .number("materialize_reject_reason", v.materialize_reject_reason)
        .hex("materialize_reject_address", v.materialize_reject_address)
        .hex("materialize_reject_word0", v.materialize_reject_word0)
        .hex("materialize_reject_word1", v.materialize_reject_word1)
        .hex("materialize_parent_address", v.materialize_parent_address)
        .hex("materialize_parent_word0", v.materialize_parent_word0)
        .hex("materialize_parent_word1", v.materialize_parent_word1)
        .hex("materialize_block_address", v.materialize_block_address)
        .hex("materialize_parent_segment_base", v.materialize_parent_segment_base)
        .text("recent_dispatches", word_ring(v.recent_dispatches, ','));
    out << "}\n";
    return out.str();
}

// The caller owns `last_retrace` and must pass the same variable each time. Starting from 0,
// retrace 0 is not due because it equals the mark, 60 is due once, a second call at 60 and one at
// 61 are not, and 90 is due again. A multiple that was never seen is not made up for later.
bool progress_snapshot_due(const std::string& path, std::uint64_t& last_retrace, std::uint64_t retrace) noexcept {
    // An answer of false leaves the mark untouched, so calls without a path do not use up a
    // retrace.
    if (path.empty() || retrace % progress_snapshot_interval != 0 || retrace == last_retrace) return false;
    // Marked before the document exists, so one that is lost afterwards is not tried again at the
    // same retrace.
    last_retrace = retrace;
    return true;
}

// Takes the document by value so that a caller's temporary can be moved through without copying
// the text.
void submit_progress_document(AsyncSnapshots& snapshots, const std::string& path, std::string document) noexcept {
    // Building the file list allocates and may throw, and an exception leaving a noexcept function
    // would end the program.
    try {
        std::vector<SnapshotFile> files;
        // The text is moved into a shared constant string, so it can live on after this call for
        // as long as the writer needs it.
        files.push_back({platform::to_file_path(path), std::make_shared<const std::string>(std::move(document))});
        (void)snapshots.submit(0, std::move(files));
    } catch (...) {
        // A document that cannot be handed over is lost; the next multiple of 30 writes again.
    }
}

}  // namespace zvk::diagnostics
