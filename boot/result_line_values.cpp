/*
 * Turns filled value structs into single lines of key-value text. The play and stable-boot lines
 * each go through one snprintf call with a format from boot/result_lines.h, and `printed` turns
 * the result into a string, empty if the buffer was too small. The native probe line formats only
 * its head that way, then chains its fields onto a LineBuilder, which places the commas and
 * braces. The actor trace formats one item at a time between a fixed head and tail. Argument order
 * and types here must change together with those formats, and no state is kept between calls.
 */
#include "boot/result_line_values.h"

#include <cstdio>
#include <string_view>

#include "boot/result_lines.h"

namespace zvk::boot::native::detail {
namespace {

using ull = unsigned long long;

// printf has no conversion for bool, so flags go through %s with these two words;
// LineBuilder::flag writes the same words without quotes.
const char* boolean(bool value) noexcept { return value ? "true" : "false"; }

/// Builds a line field by field: the key quoted, a colon and the value, separated by commas.
class LineBuilder {
public:
    /// `start` is the line up to its first field, which follows a comma.
    explicit LineBuilder(std::string start) : m_text(std::move(start)), m_first(false) {}
    // Writes plain unquoted decimal. The parameter is unsigned, so a negative argument would wrap:
    // -1 would print as 18446744073709551615. Values that can be negative go through
    // signed_number.
    LineBuilder& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    // For the stick positions and the thread number, which may be below zero: -5 prints as -5.
    LineBuilder& signed_number(std::string_view key, std::int64_t value) { return raw(key, std::to_string(value)); }
    LineBuilder& flag(std::string_view key, bool value) { return raw(key, boolean(value)); }
    // The hex value is a quoted string with leading zeros, so its width is fixed: 255 gives
    // "0x000000ff". That is 12 characters with the quotes, 13 with the terminator, within the
    // 16-byte buffer.
    LineBuilder& hex8(std::string_view key, std::uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\"0x%08x\"", static_cast<unsigned>(value));
        return raw(key, buffer);
    }
    // Keeps only the low 16 bits, since %04x sets a minimum width and would print a larger value
    // with more digits: 0x12345 gives "0x2345".
    LineBuilder& hex4(std::string_view key, std::uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\"0x%04x\"", static_cast<unsigned>(value & 0xFFFFu));
        return raw(key, buffer);
    }
    // Puts quotes around the value but copies it as it is, without escaping. A caller must pass
    // text free of quotes, backslashes and control characters, or the line no longer parses.
    LineBuilder& text(std::string_view key, std::string_view value) {
        std::string quoted;
        quoted.reserve(value.size() + 2);
        quoted.append("\"").append(value).append("\"");
        return raw(key, quoted);
    }
    // Writes the whole array as one quoted string, not as a list: {1, 255} gives
    // "00000001,000000ff". The length comes from the array type, so resizing an array in the
    // header changes the line without an edit here.
    template <std::size_t N>
    LineBuilder& words(std::string_view key, const std::array<std::uint32_t, N>& values) {
        return text(key, join_words(values.data(), N));
    }
    // Writes three fields whose keys share the prefix: "player" gives player_actor, player_yaw and
    // player_position_bits. The joined keys are temporaries passed as views, which works because
    // `raw` copies them into the text before the call returns.
    LineBuilder& actor(std::string_view prefix, const ActorReadout& readout) {
        const std::string p(prefix);
        hex8(p + "_actor", readout.actor);
        hex4(p + "_yaw", readout.yaw);
        return words(p + "_position_bits", readout.position_bits);
    }
    /// Opens a nested object under `key`; its fields follow until `close`.
    LineBuilder& open(std::string_view key) {
        // The object is itself a field, so it takes a comma from its predecessor. Setting m_first
        // afterwards keeps a comma from following the brace. For example, open("a").number("b",
        // 1).close().number("c", 2) appends ,"a":{"b":1},"c":2 to the start text.
        separator();
        m_text.append("\"").append(key).append("\":{");
        m_first = true;
        return *this;
    }
    // Clearing m_first makes the next field take a comma, even when the object just closed was
    // empty.
    LineBuilder& close() {
        m_text += '}';
        m_first = false;
        return *this;
    }
    // Adds the brace that ends the outermost object, and the line feed. Each `open` must have met
    // its `close` by then, as no depth is tracked. It moves the text out, so it can be called only
    // on an rvalue and the builder is spent afterwards.
    std::string finish() && { return std::move(m_text) + "}\n"; }

private:
    // Must run exactly once before each key; both `raw` and `open` call it first.
    void separator() {
        if (!m_first) m_text += ',';
        m_first = false;
    }
    // The value is appended without quotes, so a caller that wants a string has to pass the quotes
    // as part of it. The other field writers end here, which keeps the comma rule in one place.
    LineBuilder& raw(std::string_view key, std::string_view value) {
        separator();
        m_text.append("\"").append(key).append("\":").append(value);
        return *this;
    }

    // The line so far, without its closing brace until `finish`.
    std::string m_text;
    // True only right after `open`, when the next field must go without a comma. It starts false
    // because the first field follows the start text.
    bool m_first;
};

// Takes snprintf's result, which is the length the full text needs without its terminator. A
// length equal to the capacity already means a cut text: with 2048 bytes, 2047 characters are kept
// and 2048 give an empty string. An error or empty output gives an empty string too, so a
// truncated line is never returned.
std::string printed(int n, const char* buffer, std::size_t capacity) {
    if (n <= 0 || static_cast<std::size_t>(n) >= capacity) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

// A count of 0 gives an empty string, and `words` is then not read.
std::string join_words(const std::uint32_t* words, std::size_t count) {
    std::string text;
    // Eight digits and a comma for each word, one character more than needed: three words reserve
    // 27 and use 26.
    text.reserve(count * 9);
    for (std::size_t i = 0; i < count; ++i) {
        char item[16];
        std::snprintf(item, sizeof item, i == 0 ? "%08x" : ",%08x", static_cast<unsigned>(words[i]));
        text += item;
    }
    return text;
}

// The arguments must match play_line_format in number, order and type, because variadic arguments
// are not converted to what the format expects. The casts to ull fit 64-bit counters to a long
// long conversion on platforms where uint64_t is another type. The stick values are widened to int
// so that they print as signed numbers. Gives an empty string if the line needs 2048 bytes or
// more.
std::string format_play_line(const PlayLineValues& v) {
    const AudioDeviceCounters& a = v.audio;
    const ControllerCounters& c = v.controller;
    char buffer[2048];
    const int n = std::snprintf(
        buffer, sizeof buffer, play_line_format, ull{v.vi_retraces}, ull{v.graphics_tasks}, ull{v.presented_frames},
        ull{v.decoded_audio_tasks}, boolean(a.initialized), boolean(a.started), static_cast<unsigned>(a.frequency),
        ull{a.buffers}, ull{a.consumed_bytes}, ull{a.consumed_ms}, ull{a.underruns}, ull{a.overruns},
        boolean(v.frame_captured), ull{c.samples}, ull{c.non_neutral_samples}, ull{c.non_neutral_writes},
        ull{c.disconnects}, ull{c.reconnects}, ull{c.game_pressed_observations},
        static_cast<unsigned>(c.last_game_pressed_buttons), ull{c.game_stick_observations},
        static_cast<int>(c.last_game_stick_x), static_cast<int>(c.last_game_stick_y), ull{c.menu_stick_observations},
        static_cast<int>(c.last_menu_stick_x), static_cast<int>(c.last_menu_stick_y), static_cast<unsigned>(v.front_mode),
        boolean(v.journal_overflow));
    return printed(n, buffer, sizeof buffer);
}

std::string format_stable_boot_line(const StableBootValues& v) {
    // The build identity and the MMIO trace have no fixed length, so they are counted in. The
    // remaining 1024 bytes must hold everything else: the fixed text, the numbers, both hashes and
    // the terminator. If they don't, the result is empty.
    std::string buffer(v.build_identity.size() + v.mmio_trace.size() + 1024, '\0');
    // threads_created and journal_entries are passed uncast as size_t, unlike the 64-bit counters,
    // so their conversions in the format must be those for size_t.
    const int n = std::snprintf(
        buffer.data(), buffer.size(), stable_boot_line_format, v.build_identity.c_str(), "none", ull{v.vi_retraces},
        ull{v.vi_frames}, ull{v.vi_interrupts}, ull{v.vi_messages_delivered}, static_cast<unsigned>(v.vi_queue),
        v.threads_created, std::size_t{4'194'304}, ull{v.mmio_accesses}, ull{v.unsupported_accesses},
        v.mmio_trace.c_str(), v.journal_entries, v.state_hash.c_str(), v.journal_hash.c_str());
    return printed(n, buffer.data(), buffer.size());
}

// Builds the line in two steps: a short head that tells the kind of run, then the fields in the
// order of the calls below.
std::string format_native_probe_line(const NativeProbeValues& v) {
    // A nonzero poll target decides the mode name, the key and the value together, and the retrace
    // target is then left out. With poll_target 3 and retrace_target 10 the head carries
    // "poll_target" and 3.
    const bool poll = v.poll_target != 0;
    char head[160];
    const int n = std::snprintf(head, sizeof head, native_probe_head_format, poll ? "poll-target" : "retrace-target",
                                poll ? "poll_target" : "retrace_target",
                                static_cast<unsigned>(poll ? v.poll_target : v.retrace_target));
    // LineBuilder writes a comma before its first field, so the head's own one is dropped, or
    // there would be two. pop_back needs a non-empty string, so the head's text must stay below
    // 160 characters.
    std::string start = printed(n, head, sizeof head);
    start.pop_back();  // the head ends in the comma before the first field
    const RouteCallCounters& r = v.route_calls;
    const RouteReadout& g = v.route;
    const AudioDeviceCounters& a = v.audio;
    const ControllerCounters& c = v.controller;
    LineBuilder line(std::move(start));
    // The calls between open("phase9_route") and close() land in the nested object, where
    // dispatcher counts and values read from the game are mixed. Moving a call across either one
    // changes the level its key is found at. Each key is a literal here, so a renamed struct field
    // leaves the line unchanged.
    line.number("vi_retraces", v.vi_retraces)
        .number("vi_frames", v.vi_frames)
        .number("vi_interrupts", v.vi_interrupts)
        .number("vi_messages_delivered", v.vi_messages_delivered)
        .number("mmio_accesses", v.mmio_accesses)
        .number("unsupported_accesses", v.unsupported_accesses)
        .number("dispatches", v.dispatches)
        .number("pi_dma", v.pi_dma)
        .number("overlay_publications", v.overlay_publications)
        .text("overlay_sequence", v.overlay_sequence)
        .open("phase9_route")
        .number("player_control_calls", r.player_control)
        .number("weapon_update_calls", r.weapon_update)
        .number("weapon_fire_held_updates", r.weapon_fire_held_updates)
        .number("weapon_fire_pressed_updates", r.weapon_fire_pressed_updates)
        .number("weapon_dummy_fire_calls", r.weapon_dummy_fire)
        .number("weapon_fire_calls", r.weapon_fire)
        .number("weapon_shot_calls", r.weapon_shot)
        .number("weapon_hit_calls", r.weapon_hit)
        .number("enemy_kill_calls", r.enemy_kill)
        .number("weapon_stat_shots", g.weapon_stat_shots)
        .number("weapon_stat_hits", g.weapon_stat_hits)
        .number("weapon_stat_kills", g.weapon_stat_kills)
        .number("collision_calls", r.collision)
        .number("particle_update_calls", r.particle_update)
        .number("cutscene_active_calls", r.cutscene_active)
        .number("cutscene_camera_calls", r.cutscene_camera)
        .number("level_change_calls", r.level_change)
        .number("death_restart_calls", r.death_restart)
        .number("player_hit_check_calls", r.player_hit_check)
        .actor("player", g.player)
        .number("hints_control_calls", r.hints_control)
        .number("hints_talk_calls", r.hints_talk)
        .actor("hints", g.hints)
        .hex8("hints_state", g.hints_state)
        .words("hints_state_words", g.hints_state_words)
        .number("orvo_tusk_control_calls", r.orvo_tusk_control)
        .hex8("orvo_tusk_callback", g.orvo_tusk_callback)
        .number("orvo_tusk_callback_section", g.orvo_tusk_callback_section)
        .hex8("orvo_tusk_callback_offset", g.orvo_tusk_callback_offset)
        .actor("orvo_tusk", g.orvo_tusk)
        .hex8("orvo_tusk_state", g.orvo_tusk_state)
        .words("orvo_tusk_state_words", g.orvo_tusk_state_words)
        .number("hinttext_start_calls", r.hinttext_start)
        .number("hinttext_stop_calls", r.hinttext_stop)
        .number("hinttext_active_calls", r.hinttext_active)
        .number("hinttext_active_zero_returns", r.hinttext_active_zero_returns)
        .number("hinttext_active_nonzero_returns", r.hinttext_active_nonzero_returns)
        .number("hinttext_active_last_return", r.hinttext_active_last_return)
        .number("hinttext_update_calls", r.hinttext_update)
        .number("hinttext_advance_calls", r.hinttext_advance)
        .number("hinttext_accept_calls", r.hinttext_accept)
        .hex8("hinttext_section_base", g.hinttext_section_base)
        .words("hinttext_state_words", g.hinttext_state_words)
        .words("runlink_module7_words", g.runlink_module7_words)
        .close()
        .number("controller_events", v.controller_events)
        .number("generated_calls", v.generated_calls)
        .number("mapped_calls", v.mapped_calls)
        .number("queue_create_calls", v.os_calls.queue_create)
        .number("queue_send_calls", v.os_calls.queue_send)
        .number("queue_recv_calls", v.os_calls.queue_recv)
        .number("sp_task_load_calls", v.os_calls.sp_task_load)
        .number("sp_task_start_calls", v.os_calls.sp_task_start)
        .number("controller_read_start_calls", v.os_calls.controller_read_start)
        .number("controller_get_data_calls", v.os_calls.controller_get_data)
        .number("vi_swap_calls", v.os_calls.vi_swap)
        .number("graphics_tasks", v.graphics_tasks)
        .number("graphics_commands", v.graphics_commands)
        .number("graphics_triangles", v.graphics_triangles)
        .number("presented_frames", v.presented_frames)
        .number("decoded_audio_tasks", v.decoded_audio_tasks)
        .flag("audio_device_initialized", a.initialized)
        .flag("audio_device_started", a.started)
        .number("audio_device_frequency", a.frequency)
        .number("audio_device_buffers", a.buffers)
        .number("audio_device_queued_bytes", a.queued_bytes)
        .number("audio_device_consumed_bytes", a.consumed_bytes)
        .number("audio_device_consumed_ms", a.consumed_ms)
        .number("audio_device_underruns", a.underruns)
        .number("audio_device_overruns", a.overruns)
        .number("ai_submission_overflows", v.ai_submission_overflows)
        .flag("frame_captured", v.frame_captured)
        .number("input_replay_events", v.input_replay_events)
        .number("controller_samples", c.samples)
        .number("non_neutral_controller_samples", c.non_neutral_samples)
        .number("controller_disconnects", c.disconnects)
        .number("controller_reconnects", c.reconnects)
        .number("game_pressed_observations", c.game_pressed_observations)
        .number("game_stick_observations", c.game_stick_observations)
        .signed_number("last_game_stick_x", c.last_game_stick_x)
        .signed_number("last_game_stick_y", c.last_game_stick_y)
        .number("menu_stick_observations", c.menu_stick_observations)
        .signed_number("last_menu_stick_x", c.last_menu_stick_x)
        .signed_number("last_menu_stick_y", c.last_menu_stick_y)
        .number("front_mode", v.front_mode)
        .flag("flash_path_configured", v.flash_path_configured)
        .flag("flash_image_loaded", v.flash_image_loaded)
        .flag("flash_image_created", v.flash_image_created)
        .number("flash_persist_count", v.flash_persist_count)
        .number("threads_stopped", v.threads_by_state[0])
        .number("threads_runnable", v.threads_by_state[1])
        .number("threads_blocked", v.threads_by_state[2])
        .number("threads_finished", v.threads_by_state[3])
        .text("hle_counts", v.hle_counts)
        .text("thread_summary", v.thread_summary)
        .signed_number("controller_read_thread", v.controller_read_thread)
        .hex8("si_queue", v.si_queue)
        .number("si_queue_valid", v.si_queue_valid)
        .number("si_receive_calls", v.si_receive_calls)
        .hex8("last_si_receive_return", v.last_si_receive_return)
        .number("last_si_receive_block", v.last_si_receive_block)
        .words("last_si_dispatch_trace", v.last_si_dispatch_trace)
        .number("journal_events", v.journal_events)
        .number("journal_entries", v.journal_entries)
        .flag("journal_overflow", v.journal_overflow)
        .text("state_hash", v.state_hash)
        .text("journal_hash", v.journal_hash);
    // The move is required: `finish` accepts only an rvalue, and `line` is a named object.
    return std::move(line).finish();
}

// An empty list gives the head followed directly by the tail. No line feed is added here, so it
// has to be part of the tail.
std::string format_actor_trace_line(const std::vector<ActorTraceItem>& items) {
    std::string text = actor_trace_head;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ActorTraceItem& item = items[i];
        // The buffer limits one item, not the line, which grows with the number of actors.
        char buffer[192];
        const int n = std::snprintf(buffer, sizeof buffer, actor_trace_item_format, static_cast<unsigned>(item.index),
                                    static_cast<unsigned>(item.actor), static_cast<unsigned>(item.name_words[0]),
                                    static_cast<unsigned>(item.name_words[1]), static_cast<unsigned>(item.position_words[0]),
                                    static_cast<unsigned>(item.position_words[1]),
                                    static_cast<unsigned>(item.position_words[2]));
        // Written before each item but the first, so that no comma precedes the tail.
        if (i != 0) text += ',';
        text += printed(n, buffer, sizeof buffer);
    }
    return text + actor_trace_tail;
}

}  // namespace zvk::boot::native::detail
