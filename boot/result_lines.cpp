/*
 * Checks the text a child run printed against strict patterns for JSON result lines and returns
 * the accepted text with its final line ending normalised. accept_child_output picks one matcher
 * from the exit code, the play flag, the timing mode and the targets, and replaces the output on
 * success. The matchers run their regular expressions through on_validation_stack, with most
 * patterns assembled by Fields in the exact key order of the line. Original-OS records go further:
 * they are parsed into numbers, compared with the requested targets and printed again, and the
 * reprint must equal the received text.
 */
#include "boot/result_lines.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <regex>
#include <vector>

#include "platform/large_stack.h"

namespace zvk::boot {
namespace {

// Value patterns.
constexpr std::string_view N = "[0-9]+";
// Refuses zero and leading zeros: 7 and 10 match, 0 and 07 do not.
constexpr std::string_view P = "[1-9][0-9]*";
constexpr std::string_view S = "-?[0-9]+";
constexpr std::string_view X8 = "\"0x[0-9a-f]{8}\"";
constexpr std::string_view X4 = "\"0x[0-9a-f]{4}\"";
constexpr std::string_view W3 = "\"[0-9a-f]{8},[0-9a-f]{8},[0-9a-f]{8}\"";
constexpr std::string_view H64 = "\"[0-9a-f]{64}\"";
constexpr std::string_view B = "(?:true|false)";
// Matches whole numbers from 4 up without leading zeros: either one digit from 4 to 9, or two or
// more digits. A count of 3 fails here and is covered by the stable boot pattern.
constexpr std::string_view F = "(?:[4-9]|[1-9][0-9]+)";

// The backtracking engine recurses once per matched character; a 64 KiB line needs tens of
// MiB of stack under the sanitizers, more than a main thread is sure to have.
constexpr std::size_t validation_stack = std::size_t{256} << 20;
// An output the parent would read at most, plus the head the poll validator puts in front.
constexpr std::size_t max_validated = max_child_output + 256;

// The content goes in unescaped, so callers can pass either plain text or a regular expression; a
// literal containing special characters has to be escaped by the caller.
std::string quoted(std::string_view content) { return "\"" + std::string(content) + "\""; }

std::string field(std::string_view key, std::string_view value) {
    return "\"" + std::string(key) + "\":" + std::string(value);
}

// Fields separated by commas; several keys may share one value pattern.
class Fields {
public:
    // Call order becomes text order, because the pattern is one flat string: a line with the same
    // keys in another order, or with spaces between fields, does not match.
    Fields& add(std::string_view key, std::string_view value) {
        if (!m_text.empty()) m_text += ',';
        m_text += field(key, value);
        return *this;
    }
    // The keys still have to appear in the listed order, each with its own value. For example, two
    // keys x and y with N give "x":[0-9]+,"y":[0-9]+.
    Fields& add(std::initializer_list<std::string_view> keys, std::string_view value) {
        for (std::string_view key : keys) add(key, value);
        return *this;
    }
    const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
};

// Braces are escaped because a bare brace in a regular expression starts a repeat count.
std::string object(const Fields& fields) { return "\\{" + fields.text() + "\\}"; }
std::string line(const Fields& fields) { return object(fields) + "\\r?\\n"; }

// Builds a quoted list of count eight-digit hex words with commas between them. words(3) yields
// the same pattern as W3; the first word is the one without a leading comma.
std::string words(int count) {
    std::string text = "\"";
    for (int i = 0; i < count; ++i) text += i == 0 ? "[0-9a-f]{8}" : ",[0-9a-f]{8}";
    return text + "\"";
}

std::regex compile(const std::string& pattern) { return std::regex(pattern, std::regex::ECMAScript); }

// Like the other patterns here, this is a function-local static: it is compiled once, on first
// use, and that happens inside a validator's work, so compilation runs on the deep stack as well.
// A pattern that fails to compile would throw there and not at program start.
const std::regex& first_trap_pattern() {
    static const std::regex pattern = compile(line(Fields()
                                                       .add("kind", quoted("zvk-phase6-native-first-trap"))
                                                       .add("category", quoted("[a-z-]+"))
                                                       .add("guest_target", X8)
                                                       .add("operation", quoted("[A-Za-z_][A-Za-z0-9_-]*"))
                                                       .add("disposition", quoted("fail-closed-trap"))
                                                       .add("count", "1")));
    return pattern;
}

// unsupported_accesses is the literal 0, so a play line reporting even one such access is refused,
// while the other counters may hold any digits, including zero. journal_overflow may be true or
// false.
const std::regex& play_pattern() {
    static const std::regex pattern = compile(line(
        Fields()
            .add("kind", quoted("zvk-phase8-play"))
            .add("status", quoted("window-closed"))
            .add({"vi_retraces", "graphics_tasks", "presented_frames", "decoded_audio_tasks"}, N)
            .add({"audio_device_initialized", "audio_device_started"}, B)
            .add({"audio_device_frequency", "audio_device_buffers", "audio_device_consumed_bytes",
                  "audio_device_consumed_ms", "audio_device_underruns", "audio_device_overruns"},
                 N)
            .add("frame_captured", B)
            .add({"controller_samples", "non_neutral_controller_samples", "non_neutral_controller_writes",
                  "controller_disconnects", "controller_reconnects", "game_pressed_observations"},
                 N)
            .add("last_game_pressed_buttons", X4)
            .add("game_stick_observations", N)
            .add({"last_game_stick_x", "last_game_stick_y"}, S)
            .add("menu_stick_observations", N)
            .add({"last_menu_stick_x", "last_menu_stick_y"}, S)
            .add("front_mode", N)
            .add("unsupported_accesses", "0")
            .add("journal_overflow", B)));
    return pattern;
}

// The literal values are requirements, not samples: exactly 3 retraces, interrupts and delivered
// messages, and 4194304 bytes of memory, which is 4 MiB. The queue must have its top bit set, and
// the trace needs at least one entry, so an empty string there fails.
const std::regex& stable_boot_pattern() {
    static const std::regex pattern = compile(line(Fields()
                                                       .add("kind", quoted("zvk-phase6-native-boot"))
                                                       .add("status", quoted("stable-vi"))
                                                       .add("build_identity", quoted("[A-Za-z0-9_.+-]+"))
                                                       .add("sanitizer", quoted("(?:none|address)"))
                                                       .add("vi_retraces", "3")
                                                       .add("vi_frames", P)
                                                       .add("vi_interrupts", "3")
                                                       .add("vi_messages_delivered", "3")
                                                       .add("vi_queue", quoted("0x[89a-f][0-9a-f]{7}"))
                                                       .add("threads_created", P)
                                                       .add("rdram_bytes", "4194304")
                                                       .add("mmio_accesses", P)
                                                       .add("unsupported_accesses", "0")
                                                       .add("mmio_trace", quoted("[rw]:0x[a-f0-9]{8}(?:,[rw]:0x[a-f0-9]{8})*"))
                                                       .add("journal_entries", P)
                                                       .add("state_hash", H64)
                                                       .add("journal_hash", H64)));
    return pattern;
}

// The content of the actors array is not checked. In this grammar a dot does not match a line
// terminator, so the greedy part cannot run past the end of its own line into the probe line.
const std::regex& actor_trace_pattern() {
    static const std::regex pattern = compile("\\{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":\\[.*\\]\\}\\r?\\n");
    return pattern;
}

// The hint-character state to runlink fields of phase9_route, a comma before the first key.
const std::regex& route_fragment_pattern() {
    // This text is cut out before the main probe pattern runs. The leading comma goes with it, so
    // the route object left behind ends cleanly after hints_position_bits. Moving a field between
    // this list and the route below means changing both, as the two must stay adjacent and without
    // overlap.
    static const std::regex pattern = compile(
        "," + Fields()
                  .add("hints_state", X8)
                  .add("hints_state_words", words(12))
                  .add("orvo_tusk_control_calls", N)
                  .add("orvo_tusk_callback", X8)
                  .add("orvo_tusk_callback_section", N)
                  .add("orvo_tusk_callback_offset", X8)
                  .add("orvo_tusk_actor", X8)
                  .add("orvo_tusk_yaw", X4)
                  .add("orvo_tusk_position_bits", W3)
                  .add("orvo_tusk_state", X8)
                  .add("orvo_tusk_state_words", words(4))
                  .add({"hinttext_start_calls", "hinttext_stop_calls", "hinttext_active_calls",
                        "hinttext_active_zero_returns", "hinttext_active_nonzero_returns", "hinttext_active_last_return",
                        "hinttext_update_calls", "hinttext_advance_calls", "hinttext_accept_calls"},
                       N)
                  .add("hinttext_section_base", X8)
                  .add("hinttext_state_words", words(16))
                  .add("runlink_module7_words", words(8))
                  .text());
    return pattern;
}

const std::regex& retrace_probe_pattern() {
    static const std::regex pattern = [] {
        // The chained calls return a reference to the temporary, so route takes a copy that
        // outlives this statement. The list stops at hints_position_bits because
        // route_fragment_pattern covers the rest of the object.
        const Fields route = Fields()
                                 .add({"player_control_calls", "weapon_update_calls", "weapon_fire_held_updates",
                                       "weapon_fire_pressed_updates", "weapon_dummy_fire_calls", "weapon_fire_calls",
                                       "weapon_shot_calls", "weapon_hit_calls", "enemy_kill_calls", "weapon_stat_shots",
                                       "weapon_stat_hits", "weapon_stat_kills", "collision_calls",
                                       "particle_update_calls", "cutscene_active_calls", "cutscene_camera_calls",
                                       "level_change_calls", "death_restart_calls", "player_hit_check_calls"},
                                      N)
                                 .add("player_actor", X8)
                                 .add("player_yaw", X4)
                                 .add("player_position_bits", W3)
                                 .add({"hints_control_calls", "hints_talk_calls"}, N)
                                 .add("hints_actor", X8)
                                 .add("hints_yaw", X4)
                                 .add("hints_position_bits", W3);
        // Everything from mmio_accesses on also applies to poll probes, since poll_probe_record
        // swaps the head of its line and then uses this same pattern. A field added or moved here
        // has to change in both kinds of line. Unlike the play and boot lines, a nonzero
        // unsupported_accesses is allowed.
        return compile(line(
            Fields()
                .add("kind", quoted("zvk-phase8-native-probe"))
                .add("status", quoted("retrace-target"))
                .add("retrace_target", F)
                .add("vi_retraces", F)
                .add("vi_frames", P)
                .add({"vi_interrupts", "vi_messages_delivered"}, F)
                .add("mmio_accesses", P)
                .add({"unsupported_accesses", "dispatches", "pi_dma", "overlay_publications"}, N)
                .add("overlay_sequence", quoted("[0-9,]*"))
                .add("phase9_route", object(route))
                .add({"controller_events", "generated_calls", "mapped_calls", "queue_create_calls", "queue_send_calls",
                      "queue_recv_calls", "sp_task_load_calls", "sp_task_start_calls", "controller_read_start_calls",
                      "controller_get_data_calls", "vi_swap_calls", "graphics_tasks", "graphics_commands",
                      "graphics_triangles", "presented_frames", "decoded_audio_tasks"},
                     N)
                .add({"audio_device_initialized", "audio_device_started"}, B)
                .add({"audio_device_frequency", "audio_device_buffers", "audio_device_queued_bytes",
                      "audio_device_consumed_bytes", "audio_device_consumed_ms", "audio_device_underruns",
                      "audio_device_overruns", "ai_submission_overflows"},
                     N)
                .add("frame_captured", B)
                .add({"input_replay_events", "controller_samples", "non_neutral_controller_samples",
                      "controller_disconnects", "controller_reconnects", "game_pressed_observations",
                      "game_stick_observations"},
                     N)
                .add({"last_game_stick_x", "last_game_stick_y"}, S)
                .add("menu_stick_observations", N)
                .add({"last_menu_stick_x", "last_menu_stick_y"}, S)
                .add("front_mode", N)
                .add({"flash_path_configured", "flash_image_loaded", "flash_image_created"}, B)
                .add({"flash_persist_count", "threads_stopped", "threads_runnable", "threads_blocked", "threads_finished"},
                     N)
                .add("hle_counts", quoted("[A-Za-z0-9_=,]+"))
                .add("thread_summary", quoted("[0-9a-f:,]+"))
                .add("controller_read_thread", S)
                .add("si_queue", X8)
                .add({"si_queue_valid", "si_receive_calls"}, N)
                .add("last_si_receive_return", X8)
                .add("last_si_receive_block", N)
                .add("last_si_dispatch_trace", quoted("[0-9a-f,]+"))
                .add({"journal_events", "journal_entries"}, N)
                .add("journal_overflow", B)
                .add({"state_hash", "journal_hash"}, H64)));
    }();
    return pattern;
}

// Group 1 is the poll target; the four VI counts may be any digits, zero included. The match ends
// with the comma before mmio_accesses, which is where the shared tail begins.
const std::regex& poll_head_pattern() {
    static const std::regex pattern = compile(
        "^\\{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"poll-target\",\"poll_target\":([1-9][0-9]*),"
        "\"vi_retraces\":([0-9]+),\"vi_frames\":([0-9]+),\"vi_interrupts\":([0-9]+),\"vi_messages_delivered\":([0-9]+),");
    return pattern;
}

// The commas on both sides and the opening quote keep this from matching inside
// non_neutral_controller_samples.
const std::regex& poll_samples_pattern() {
    static const std::regex pattern = compile(",\"controller_samples\":([0-9]+),");
    return pattern;
}

// Group order matters to original_os_record: 1 is the status, 2 and 3 are the targets, 4 to 10 are
// the counters and 11 is the digest. The digit runs have no length limit here, so overflow is
// caught when they are converted.
const std::regex& original_os_pattern() {
    static const std::regex pattern = compile(
        "\\{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"(retrace-target|poll-target)\","
        "\"poll_target\":([0-9]+),\"retrace_target\":([0-9]+),\"vi_retraces\":([0-9]+),\"controller_samples\":([0-9]+),"
        "\"completed_updates\":([0-9]+),\"cpu_count\":([0-9]+),\"instructions\":([0-9]+),\"graphics_tasks\":([0-9]+),"
        "\"decoded_audio_tasks\":([0-9]+),\"unsupported_accesses\":0,\"runtime_snapshot_complete\":false,"
        "\"state_hash\":\"([0-9a-f]{64})\"\\}\\r?\\n");
    return pattern;
}

// The received text with the one carriage return before its final line feed removed.
std::string without_final_cr(std::string_view text) {
    // Just the last line ending changes: text ending in "}\r\n" becomes "}\n", while a carriage
    // return after an earlier actor trace line stays. Text shorter than two characters is returned
    // as it came.
    std::string out(text);
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.erase(out.size() - 2, 1);
    return out;
}

bool whole_match(std::string_view text, const std::regex& pattern) {
    // regex_match has to consume the entire range, so extra text before or after the record, even
    // one more blank line, makes it fail.
    return std::regex_match(text.begin(), text.end(), pattern);
}

// Runs a validator's regular-expression work on the deep validation stack.
template <typename Result>
Result on_validation_stack(std::string_view output, const std::function<Result()>& work) {
    // Too much text is turned away before any matching starts, because stack use grows with the
    // length of the input. The caller gets a default-constructed result, which for the optional
    // matchers is an empty optional.
    if (output.size() > max_validated) return Result{};
    Result result{};
    // The work lambda writes to result by reference, and this call has to finish before the return
    // reads it. If the call reports failure, whatever result holds is dropped for a default one.
    if (!platform::call_with_stack(validation_stack, [&] { result = work(); })) return Result{};
    return result;
}

std::optional<std::string> first_trap_record(std::string_view output) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(output.begin(), output.end(), match, first_trap_pattern())) return std::nullopt;
    // A search may find the record in the middle of other text, so the match must also start at 0
    // and be as long as the output. A trap line with anything before or after it is refused.
    if (match.position(0) != 0 || static_cast<std::size_t>(match.length(0)) != output.size()) return std::nullopt;
    return without_final_cr(output);
}

std::optional<std::string> retrace_probe_record(std::string_view output) {
    // Actor trace lines are dropped from a working copy; the text returned at the end is the
    // received one and still contains them.
    const std::string without_actors = std::regex_replace(std::string(output), actor_trace_pattern(), "");
    // The route fragment cannot match nothing, so removing it shortens the text. Equal sizes below
    // therefore mean that it was absent.
    const std::string remaining = std::regex_replace(without_actors, route_fragment_pattern(), "");
    if (remaining.size() == without_actors.size()) return std::nullopt;  // the fragment is required
    if (!whole_match(remaining, retrace_probe_pattern())) return std::nullopt;
    return without_final_cr(output);
}

// Stands in for the head of a poll line so that the retrace pattern can judge the rest. The value
// 4 is the smallest that F accepts, and it satisfies the nonzero vi_frames pattern too.
constexpr std::string_view poll_as_retrace_head =
    "{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\",\"retrace_target\":4,\"vi_retraces\":4,"
    "\"vi_frames\":4,\"vi_interrupts\":4,\"vi_messages_delivered\":4,";
// The 153 characters stay below the 256 that max_validated adds for this head; a longer head has
// to be weighed against that allowance.
static_assert(poll_as_retrace_head.size() == 153);

std::optional<std::string> poll_probe_record(std::uint32_t poll_target, std::string_view output) {
    // Target and sample count are compared as text with this decimal form, so for a target of 7
    // the spelling 07 in controller_samples is refused without any number conversion.
    const std::string expected = std::to_string(poll_target);
    std::match_results<std::string_view::const_iterator> head;
    if (!std::regex_search(output.begin(), output.end(), head, poll_head_pattern())) return std::nullopt;
    if (head.str(1) != expected) return std::nullopt;
    std::match_results<std::string_view::const_iterator> samples;
    if (!std::regex_search(output.begin(), output.end(), samples, poll_samples_pattern())) return std::nullopt;
    if (samples.str(1) != expected) return std::nullopt;
    std::string as_retrace(poll_as_retrace_head);
    // The tail starts right after the matched head. With a target of 7 and 30 retraces, the
    // received head gives way to the one with 4s, and the text from mmio_accesses on is kept. This
    // rebuilt string serves the check alone; the caller gets the received text.
    as_retrace.append(output.substr(static_cast<std::size_t>(head.position(0) + head.length(0))));
    if (!retrace_probe_record(as_retrace)) return std::nullopt;
    return without_final_cr(output);
}

template <typename Value>
bool read_whole(const std::string& text, Value& out) {
    // from_chars reports a number too large for the type as an error, and the end check refuses
    // leftover characters. For a 32-bit field, 4294967295 is read and 4294967296 fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// The formatter accepts records from any caller, not just parsed ones, so the digest is checked
// here without relying on a pattern.
bool is_lower_hex_digest(std::string_view hash) {
    return hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

OriginalOsProbeRecord original_os_record(std::string_view output, std::uint32_t retrace_target,
                                         std::uint32_t poll_target) {
    OriginalOsProbeRecord record;
    // Each failure returns a fresh record, so a caller does not see fields filled in before the
    // check that failed.
    if (output.size() > 2048) return {};
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(output.begin(), output.end(), match, original_os_pattern())) return {};
    // The order must follow groups 4 to 10 of original_os_pattern, because the loop below pairs
    // entry i with group 4 + i. Swapping two entries would store a counter under the wrong field.
    std::uint64_t* const counts[] = {&record.vi_retraces,    &record.controller_samples, &record.completed_updates,
                                     &record.cpu_count,      &record.instructions,       &record.graphics_tasks,
                                     &record.decoded_audio_tasks};
    if (!read_whole(match.str(2), record.poll_target) || !read_whole(match.str(3), record.retrace_target)) return {};
    for (int i = 0; i < 7; ++i) {
        if (!read_whole(match.str(4 + i), *counts[i])) return {};
    }
    record.state_hash = match.str(11);
    // A poll target of 0 means the run was bounded by retraces. The status word has to agree with
    // the mode the caller asked for, not just with the numbers in the record.
    if (match.str(1) != (poll_target != 0 ? "poll-target" : "retrace-target")) return {};
    if (record.cpu_count == 0 || record.instructions == 0 || !is_lower_hex_digest(record.state_hash)) return {};
    if (record.poll_target != poll_target) return {};
    if (poll_target != 0) {
        // In poll mode the retrace_target argument is not used: the record must carry
        // no_retrace_target, and its sample count must equal the poll target. In retrace mode the
        // target must be at least 3, and both the recorded target and the retrace count must equal
        // it.
        if (record.retrace_target != no_retrace_target || record.controller_samples != poll_target) return {};
    } else if (retrace_target < 3 || record.retrace_target != retrace_target || record.vi_retraces != retrace_target) {
        return {};
    }
    // Leading zeros and every other non-canonical spelling stop here.
    if (without_final_cr(output) != format_original_os_probe_record(record)) return {};
    // Set last, after every check has passed, so a filled record alone does not mean an accepted
    // one.
    record.valid = true;
    return record;
}

}  // namespace

std::optional<std::string> match_first_trap_record(std::string_view output) {
    return on_validation_stack<std::optional<std::string>>(output, [&] { return first_trap_record(output); });
}

std::optional<std::string> match_play_record(std::string_view output) {
    // The explicit return type is needed because the two returns have different types, nullopt and
    // a string, from which the lambda's type could not be deduced.
    return on_validation_stack<std::optional<std::string>>(output, [&]() -> std::optional<std::string> {
        if (!whole_match(output, play_pattern())) return std::nullopt;
        return without_final_cr(output);
    });
}

std::optional<std::string> match_stable_boot_record(std::string_view output) {
    return on_validation_stack<std::optional<std::string>>(output, [&]() -> std::optional<std::string> {
        if (!whole_match(output, stable_boot_pattern())) return std::nullopt;
        return without_final_cr(output);
    });
}

std::optional<std::string> match_retrace_probe_record(std::string_view output) {
    return on_validation_stack<std::optional<std::string>>(output, [&] { return retrace_probe_record(output); });
}

std::optional<std::string> match_poll_probe_record(std::uint32_t poll_target, std::string_view output) {
    return on_validation_stack<std::optional<std::string>>(output,
                                                          [&] { return poll_probe_record(poll_target, output); });
}

std::string format_original_os_probe_record(const OriginalOsProbeRecord& r) {
    // Applies the same consistency rules as the parser and answers a broken record with an empty
    // string. For example, retrace_target 5 with vi_retraces 4 prints nothing when poll_target is
    // 0.
    if (r.cpu_count == 0 || r.instructions == 0 || !is_lower_hex_digest(r.state_hash)) return {};
    if (r.poll_target == 0) {
        if (r.retrace_target < 3 || r.vi_retraces != r.retrace_target) return {};
    } else if (r.retrace_target != no_retrace_target || r.controller_samples != r.poll_target) {
        return {};
    }
    char buffer[1024];
    const int n = std::snprintf(
        buffer, sizeof buffer,
        "{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"%s\",\"poll_target\":%" PRIu32
        ",\"retrace_target\":%" PRIu32 ",\"vi_retraces\":%" PRIu64 ",\"controller_samples\":%" PRIu64
        ",\"completed_updates\":%" PRIu64 ",\"cpu_count\":%" PRIu64 ",\"instructions\":%" PRIu64
        ",\"graphics_tasks\":%" PRIu64 ",\"decoded_audio_tasks\":%" PRIu64
        ",\"unsupported_accesses\":0,\"runtime_snapshot_complete\":false,\"state_hash\":\"%s\"}\n",
        r.poll_target != 0 ? "poll-target" : "retrace-target", r.poll_target, r.retrace_target, r.vi_retraces,
        r.controller_samples, r.completed_updates, r.cpu_count, r.instructions, r.graphics_tasks, r.decoded_audio_tasks,
        r.state_hash.c_str());
    // snprintf returns the length the full text would have needed, so a value of 1024 or more
    // means the buffer holds a cut-off line; that is discarded instead of returned.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

OriginalOsProbeRecord parse_original_os_probe_record(std::string_view output, std::uint32_t retrace_target,
                                                     std::uint32_t poll_target) {
    return on_validation_stack<OriginalOsProbeRecord>(
        output, [&] { return original_os_record(output, retrace_target, poll_target); });
}

bool uses_original_os_timing(const native::Environment& env) {
    // This switch wins when it reads as 1: the result is then true whatever ZVK_ORIGINAL_TIMING
    // says.
    if (native::read_switch(env, native::env_variable("ZVK_PHASE9_GUEST_OS_PROBE")).is('1')) return true;
    const native::SwitchRead timing = native::read_switch(env, native::env_variable("ZVK_ORIGINAL_TIMING"));
    // Original timing is the default: a switch that was not given counts as on, and one that was
    // given turns it on only if it reads as 1.
    return !timing.given || timing.is('1');
}

// Returns true and stores the normalised text in outcome.output, or returns false and leaves the
// output as it was. The order of the branches sets priority: a nonzero exit code allows nothing
// but a first-trap record, even for a play run, and the play flag comes before the timing mode and
// the targets.
bool accept_child_output(ChildOutcome& outcome, bool original_os_timing) {
    if (outcome.output.size() > max_child_output) return false;
    std::optional<std::string> validated;
    if (outcome.exit_code != 0) {
        validated = match_first_trap_record(outcome.output);
    } else if (outcome.play) {
        validated = match_play_record(outcome.output);
    } else if (original_os_timing) {
        const OriginalOsProbeRecord record =
            parse_original_os_probe_record(outcome.output, outcome.retrace_target, outcome.poll_target);
        // The parser has already required the reprint to equal the received text without its final
        // carriage return, so this yields that same text.
        if (record.valid) validated = format_original_os_probe_record(record);
    } else if (outcome.poll_target != 0) {
        validated = match_poll_probe_record(outcome.poll_target, outcome.output);
    } else if (outcome.retrace_target == 3) {
        // A target of 3 has its own line format; the retrace probe pattern starts at 4 and would
        // refuse it. With a target of 30, control reaches the last branch.
        validated = match_stable_boot_record(outcome.output);
    } else {
        validated = match_retrace_probe_record(outcome.output);
    }
    if (!validated) return false;
    // Moving the string is fine here because validated is not used again.
    outcome.output = std::move(*validated);
    return true;
}


}  // namespace zvk::boot
