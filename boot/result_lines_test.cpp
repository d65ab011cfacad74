/*
 * Holds the child result lines to exact bytes, from the parent's side and the child's side. One
 * complete sample line per kind is the reference: the tables change it by one small edit, run the
 * result through the matching validator, and compare with the text or the rejection expected. The
 * writers' printf formats are filled with the samples' values and must reproduce the same samples,
 * so a change to a format, a validator or a sample shows up as a mismatch between them. Later
 * tests cover the choice of validator from the child's outcome and outputs near the size limit.
 */
#include "boot/result_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zvk::boot {
namespace {

// Both are 64 lower-case hex digits, but they differ so that replacing hash_a in a sample changes
// its state hash and leaves the journal hash alone. They must stay above the samples:
// namespace-scope strings in one source file are initialised in the order of their definitions,
// and the samples are joined from them.
const std::string hash_a(64, 'a');
const std::string hash_0(64, '0');

const std::string first_trap =
    "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"watchdog\",\"guest_target\":\"0x80000450\","
    "\"operation\":\"wall-clock\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n";

// The values are the arguments of the first snprintf in WriterFormatsMakeValidLines, in the same
// order, so both must change together. The negative stick value exercises a signed field next to
// the unsigned counters.
const std::string play =
    "{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",\"vi_retraces\":120,\"graphics_tasks\":60,"
    "\"presented_frames\":60,\"decoded_audio_tasks\":30,\"audio_device_initialized\":true,\"audio_device_started\":true,"
    "\"audio_device_frequency\":32000,\"audio_device_buffers\":30,\"audio_device_consumed_bytes\":1000,"
    "\"audio_device_consumed_ms\":15,\"audio_device_underruns\":0,\"audio_device_overruns\":1,\"frame_captured\":false,"
    "\"controller_samples\":60,\"non_neutral_controller_samples\":3,\"non_neutral_controller_writes\":3,"
    "\"controller_disconnects\":0,\"controller_reconnects\":0,\"game_pressed_observations\":2,"
    "\"last_game_pressed_buttons\":\"0x8000\",\"game_stick_observations\":1,\"last_game_stick_x\":-12,"
    "\"last_game_stick_y\":80,\"menu_stick_observations\":0,\"last_menu_stick_x\":0,\"last_menu_stick_y\":0,"
    "\"front_mode\":4,\"unsupported_accesses\":0,\"journal_overflow\":false}\n";

// The four VI counters are all 3, the retrace target that the stable-boot cases of the choice test
// use. Raising one of them to 4 is enough for a rejection.
const std::string stable_boot =
    "{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\",\"build_identity\":\"zvk-1.0+dev\","
    "\"sanitizer\":\"none\",\"vi_retraces\":3,\"vi_frames\":3,\"vi_interrupts\":3,\"vi_messages_delivered\":3,"
    "\"vi_queue\":\"0x800a1230\",\"threads_created\":4,\"rdram_bytes\":4194304,\"mmio_accesses\":120,"
    "\"unsupported_accesses\":0,\"mmio_trace\":\"r:0xa4400010,w:0xa4400004\",\"journal_entries\":40,\"state_hash\":\"" +
    hash_a + "\",\"journal_hash\":\"" + hash_0 + "\"}\n";

// Kept apart so that a case can cut it out of a probe line whole. It starts with a comma and ends
// without one, so the line is still well-formed JSON after the cut and the rejection comes from
// the absent fields. The word lists have fixed lengths here: 12 hint state words, 16 hint text
// state words and 8 module words.
const std::string route_fragment =
    ",\"hints_state\":\"0x80123400\",\"hints_state_words\":\"00000001,00000002,00000003,00000004,00000005,00000006,"
    "00000007,00000008,00000009,0000000a,0000000b,0000000c\",\"orvo_tusk_control_calls\":5,"
    "\"orvo_tusk_callback\":\"0x80200000\",\"orvo_tusk_callback_section\":4294967295,"
    "\"orvo_tusk_callback_offset\":\"0x00000000\",\"orvo_tusk_actor\":\"0x80300000\",\"orvo_tusk_yaw\":\"0x1234\","
    "\"orvo_tusk_position_bits\":\"3f800000,00000000,bf800000\",\"orvo_tusk_state\":\"0x80300100\","
    "\"orvo_tusk_state_words\":\"00000000,00000001,00000002,00000003\",\"hinttext_start_calls\":0,"
    "\"hinttext_stop_calls\":0,\"hinttext_active_calls\":9,\"hinttext_active_zero_returns\":9,"
    "\"hinttext_active_nonzero_returns\":0,\"hinttext_active_last_return\":0,\"hinttext_update_calls\":0,"
    "\"hinttext_advance_calls\":0,\"hinttext_accept_calls\":0,\"hinttext_section_base\":\"0x80400000\","
    "\"hinttext_state_words\":\"00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,"
    "00000000,00000000,00000000,00000000,00000000,00000000,00000000\",\"runlink_module7_words\":\"00000000,00000000,"
    "00000000,00000000,00000000,00000000,00000000,00000000\"";

// Shared by both probe samples and joined after the comma that follows vi_messages_delivered, so
// it must begin with a field and not with a comma. Its controller_samples of 7 is what makes the
// poll sample agree with poll target 7; the retrace sample carries the same 7 without depending on
// it.
const std::string probe_tail =
    "\"mmio_accesses\":500,\"unsupported_accesses\":0,\"dispatches\":9,\"pi_dma\":2,\"overlay_publications\":2,"
    "\"overlay_sequence\":\"3,7\",\"phase9_route\":{\"player_control_calls\":1,\"weapon_update_calls\":2,"
    "\"weapon_fire_held_updates\":0,\"weapon_fire_pressed_updates\":0,\"weapon_dummy_fire_calls\":0,"
    "\"weapon_fire_calls\":0,\"weapon_shot_calls\":0,\"weapon_hit_calls\":0,\"enemy_kill_calls\":0,"
    "\"weapon_stat_shots\":0,\"weapon_stat_hits\":0,\"weapon_stat_kills\":0,\"collision_calls\":7,"
    "\"particle_update_calls\":0,\"cutscene_active_calls\":0,\"cutscene_camera_calls\":0,\"level_change_calls\":1,"
    "\"death_restart_calls\":0,\"player_hit_check_calls\":0,\"player_actor\":\"0x80100000\",\"player_yaw\":\"0x8000\","
    "\"player_position_bits\":\"00000000,00000000,00000000\",\"hints_control_calls\":0,\"hints_talk_calls\":0,"
    "\"hints_actor\":\"0x00000000\",\"hints_yaw\":\"0x0000\",\"hints_position_bits\":\"00000000,00000000,00000000\"" +
    route_fragment +
    "},\"controller_events\":3,\"generated_calls\":100,\"mapped_calls\":50,\"queue_create_calls\":4,"
    "\"queue_send_calls\":10,\"queue_recv_calls\":10,\"sp_task_load_calls\":2,\"sp_task_start_calls\":2,"
    "\"controller_read_start_calls\":7,\"controller_get_data_calls\":7,\"vi_swap_calls\":10,\"graphics_tasks\":10,"
    "\"graphics_commands\":900,\"graphics_triangles\":300,\"presented_frames\":10,\"decoded_audio_tasks\":5,"
    "\"audio_device_initialized\":false,\"audio_device_started\":false,\"audio_device_frequency\":0,"
    "\"audio_device_buffers\":0,\"audio_device_queued_bytes\":0,\"audio_device_consumed_bytes\":0,"
    "\"audio_device_consumed_ms\":0,\"audio_device_underruns\":0,\"audio_device_overruns\":0,"
    "\"ai_submission_overflows\":0,\"frame_captured\":false,\"input_replay_events\":0,\"controller_samples\":7,"
    "\"non_neutral_controller_samples\":0,\"controller_disconnects\":0,\"controller_reconnects\":0,"
    "\"game_pressed_observations\":0,\"game_stick_observations\":0,\"last_game_stick_x\":0,\"last_game_stick_y\":-1,"
    "\"menu_stick_observations\":0,\"last_menu_stick_x\":0,\"last_menu_stick_y\":0,\"front_mode\":0,"
    "\"flash_path_configured\":true,\"flash_image_loaded\":false,\"flash_image_created\":true,"
    "\"flash_persist_count\":0,\"threads_stopped\":0,\"threads_runnable\":2,\"threads_blocked\":3,"
    "\"threads_finished\":0,\"hle_counts\":\"osCreateMesgQueue=4,osRecvMesg=10\",\"thread_summary\":\"1:10:1:00000000:80000500\","
    "\"controller_read_thread\":3,\"si_queue\":\"0x800a2000\",\"si_queue_valid\":1,\"si_receive_calls\":7,"
    "\"last_si_receive_return\":\"0x80001234\",\"last_si_receive_block\":1,\"last_si_dispatch_trace\":\"00000000,00000001\","
    "\"journal_events\":40,\"journal_entries\":40,\"journal_overflow\":false,\"state_hash\":\"" +
    hash_a + "\",\"journal_hash\":\"" + hash_0 + "\"}\n";

// The target and the four VI counters are all 10. Target 3 must be refused by this validator,
// because a run to 3 retraces is answered with the stable-boot line instead.
const std::string retrace_probe =
    "{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\",\"retrace_target\":10,\"vi_retraces\":10,"
    "\"vi_frames\":10,\"vi_interrupts\":10,\"vi_messages_delivered\":10," + probe_tail;

// In a poll run the VI counters need not equal the target: they are 2 here, while the target 7 is
// met by controller_samples in the tail.
const std::string poll_probe =
    "{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"poll-target\",\"poll_target\":7,\"vi_retraces\":2,"
    "\"vi_frames\":2,\"vi_interrupts\":2,\"vi_messages_delivered\":2," + probe_tail;

// May stand as a line of its own before a retrace probe line. It has a single actor, so the writer
// test can rebuild it from head, one item and tail without a separator between items.
const std::string actor_trace =
    "{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":[{\"index\":0,\"actor\":\"0x80100000\","
    "\"name_words\":\"504c4159,45520000\",\"position_words\":\"00000000,00000000,00000000\"}]}\n";

// A retrace run: the poll target is 0, and vi_retraces equals the retrace target of 3.
const std::string original_os_retrace =
    "{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"retrace-target\",\"poll_target\":0,"
    "\"retrace_target\":3,\"vi_retraces\":3,\"controller_samples\":0,\"completed_updates\":2,\"cpu_count\":1500000,"
    "\"instructions\":900000,\"graphics_tasks\":2,\"decoded_audio_tasks\":1,\"unsupported_accesses\":0,"
    "\"runtime_snapshot_complete\":false,\"state_hash\":\"" + hash_a + "\"}\n";

// A poll run: the retrace target holds the 4294967295 marker, controller_samples equals the poll
// target of 7, and vi_retraces is free to be another number, here 12.
const std::string original_os_poll =
    "{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"poll-target\",\"poll_target\":7,"
    "\"retrace_target\":4294967295,\"vi_retraces\":12,\"controller_samples\":7,\"completed_updates\":2,"
    "\"cpu_count\":1500000,\"instructions\":900000,\"graphics_tasks\":2,\"decoded_audio_tasks\":1,"
    "\"unsupported_accesses\":0,\"runtime_snapshot_complete\":false,\"state_hash\":\"" + hash_a + "\"}\n";

// Changes the first occurrence only. Callers therefore include the quotes and the key where a bare
// value could match earlier: "controller_samples" with its opening quote does not match inside
// "non_neutral_controller_samples".
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // A search text that has gone from the sample fails the test here. Otherwise the case would
    // quietly run on the unchanged sample.
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE does not stop the function, and replace at npos would throw std::out_of_range, so
    // the position is checked again.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Puts the CR just before the last character, so the text must be non-empty and end in a line
// feed: "}\n" becomes "}\r\n". Only the last line changes, which is why two-line outputs call it
// once per line.
std::string crlf(std::string text) { return text.insert(text.size() - 1, "\r"); }

// The digits in the names are the targets that validate passes: poll target 7, retrace target 3,
// and poll target 7 again.
enum class Kind { trap_line, play_line, stable_boot_line, retrace_probe_line, poll_probe_7, original_os_3, original_os_poll_7 };

// Brings every validator to one shape, so that a single table can hold all cases: the validated
// text, or nothing on rejection.
std::optional<std::string> validate(Kind kind, const std::string& output) {
    switch (kind) {
    case Kind::trap_line: return match_first_trap_record(output);
    case Kind::play_line: return match_play_record(output);
    case Kind::stable_boot_line: return match_stable_boot_record(output);
    case Kind::retrace_probe_line: return match_retrace_probe_record(output);
    case Kind::poll_probe_7: return match_poll_probe_record(7, output);
    // The original-OS kinds have no match function, so the line is parsed and then written again.
    // The result is the canonical line built from the record, which is how a CR before the line
    // feed disappears.
    case Kind::original_os_3: {
        const auto record = parse_original_os_probe_record(output, 3, 0);
        // The writer reports a bad record as empty text, and an optional holding empty text is not
        // the same as nothing. Rejection is therefore decided on the record before formatting.
        if (!record.valid) return std::nullopt;
        return format_original_os_probe_record(record);
    }
    case Kind::original_os_poll_7: {
        // The poll target of 7 makes this a poll run, so the 0 passed as retrace target is not
        // compared with the 4294967295 in the line.
        const auto record = parse_original_os_probe_record(output, 0, 7);
        if (!record.valid) return std::nullopt;
        return format_original_os_probe_record(record);
    }
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return std::nullopt;
}

TEST(ResultLines, AcceptedAndRejectedOutputs) {
    struct Case {
        const char* name;
        Kind kind;
        std::string output;
        std::optional<std::string> validated;  // nothing: rejected
    };
    // An accepted output usually comes back as the sample itself, with the CR before the last line
    // feed removed. With an actor trace in front, the trace line keeps its own CR and only the
    // probe line loses it. Leading zeros depend on the kind: the play line accepts 0120 and
    // returns it unchanged, while 03 in a stable boot, 04 as a retrace target and 02 in an
    // original-OS record are refused.
    const std::vector<Case> cases = {
        {"first trap", Kind::trap_line, first_trap, first_trap},
        {"first trap CR LF", Kind::trap_line, crlf(first_trap), first_trap},
        {"first trap two lines", Kind::trap_line, first_trap + first_trap, std::nullopt},
        {"first trap after a line", Kind::trap_line, "booting\n" + first_trap, std::nullopt},
        {"first trap trailing text", Kind::trap_line, first_trap + "x", std::nullopt},
        {"first trap no line feed", Kind::trap_line, first_trap.substr(0, first_trap.size() - 1), std::nullopt},
        {"first trap two CRs", Kind::trap_line, replaced(first_trap, "}\n", "}\r\r\n"), std::nullopt},
        {"first trap upper-case category", Kind::trap_line, replaced(first_trap, "watchdog", "Watchdog"), std::nullopt},
        {"first trap operation with digit first", Kind::trap_line, replaced(first_trap, "wall-clock", "1wall"),
         std::nullopt},
        {"first trap operation with underscore", Kind::trap_line, replaced(first_trap, "wall-clock", "_Wall_9"),
         replaced(first_trap, "wall-clock", "_Wall_9")},
        {"first trap target with 9 digits", Kind::trap_line, replaced(first_trap, "0x80000450", "0x080000450"),
         std::nullopt},
        {"first trap upper-case target", Kind::trap_line, replaced(first_trap, "0x80000450", "0x8000045A"),
         std::nullopt},
        {"first trap count 2", Kind::trap_line, replaced(first_trap, "\"count\":1", "\"count\":2"), std::nullopt},
        {"first trap with a blank", Kind::trap_line, replaced(first_trap, ",\"count\"", ", \"count\""), std::nullopt},

        {"play", Kind::play_line, play, play},
        {"play CR LF", Kind::play_line, crlf(play), play},
        {"play two lines", Kind::play_line, play + play, std::nullopt},
        {"play unsupported access", Kind::play_line,
         replaced(play, "\"unsupported_accesses\":0", "\"unsupported_accesses\":1"), std::nullopt},
        {"play boolean spelled True", Kind::play_line, replaced(play, "\"frame_captured\":false", "\"frame_captured\":True"),
         std::nullopt},
        {"play five-digit buttons", Kind::play_line, replaced(play, "\"0x8000\"", "\"0x80000\""), std::nullopt},
        {"play negative counter", Kind::play_line, replaced(play, "\"vi_retraces\":120", "\"vi_retraces\":-1"), std::nullopt},
        {"play leading zero counter", Kind::play_line, replaced(play, "\"vi_retraces\":120", "\"vi_retraces\":0120"),
         replaced(play, "\"vi_retraces\":120", "\"vi_retraces\":0120")},

        {"stable boot", Kind::stable_boot_line, stable_boot, stable_boot},
        {"stable boot CR LF", Kind::stable_boot_line, crlf(stable_boot), stable_boot},
        {"stable boot sanitizer address", Kind::stable_boot_line, replaced(stable_boot, "\"none\"", "\"address\""),
         replaced(stable_boot, "\"none\"", "\"address\"")},
        {"stable boot four interrupts", Kind::stable_boot_line,
         replaced(stable_boot, "\"vi_interrupts\":3", "\"vi_interrupts\":4"), std::nullopt},
        {"stable boot empty trace", Kind::stable_boot_line,
         replaced(stable_boot, "r:0xa4400010,w:0xa4400004", ""), std::nullopt},
        {"stable boot queue below kseg0", Kind::stable_boot_line, replaced(stable_boot, "0x800a1230", "0x700a1230"),
         std::nullopt},
        {"stable boot zero frames", Kind::stable_boot_line, replaced(stable_boot, "\"vi_frames\":3", "\"vi_frames\":0"),
         std::nullopt},
        {"stable boot leading zero frames", Kind::stable_boot_line,
         replaced(stable_boot, "\"vi_frames\":3", "\"vi_frames\":03"), std::nullopt},
        {"stable boot upper-case hash", Kind::stable_boot_line, replaced(stable_boot, hash_a, std::string(64, 'A')),
         std::nullopt},
        {"stable boot short hash", Kind::stable_boot_line, replaced(stable_boot, hash_a, std::string(63, 'a')), std::nullopt},

        {"retrace probe", Kind::retrace_probe_line, retrace_probe, retrace_probe},
        {"retrace probe CR LF", Kind::retrace_probe_line, crlf(retrace_probe), retrace_probe},
        {"retrace probe after actor trace", Kind::retrace_probe_line, actor_trace + retrace_probe, actor_trace + retrace_probe},
        {"retrace probe after actor trace CR LF", Kind::retrace_probe_line, crlf(actor_trace) + crlf(retrace_probe),
         crlf(actor_trace) + retrace_probe},
        {"retrace probe without fragment", Kind::retrace_probe_line, replaced(retrace_probe, route_fragment, ""),
         std::nullopt},
        {"retrace probe target 3", Kind::retrace_probe_line,
         replaced(retrace_probe, "\"retrace_target\":10", "\"retrace_target\":3"), std::nullopt},
        {"retrace probe target 04", Kind::retrace_probe_line,
         replaced(retrace_probe, "\"retrace_target\":10", "\"retrace_target\":04"), std::nullopt},
        {"retrace probe four-word position", Kind::retrace_probe_line,
         replaced(retrace_probe, "\"player_position_bits\":\"00000000,", "\"player_position_bits\":\"00000000,00000000,"),
         std::nullopt},
        {"retrace probe empty hle counts", Kind::retrace_probe_line,
         replaced(retrace_probe, "osCreateMesgQueue=4,osRecvMesg=10", ""), std::nullopt},
        {"retrace probe two probe lines", Kind::retrace_probe_line, retrace_probe + retrace_probe, std::nullopt},

        {"poll probe", Kind::poll_probe_7, poll_probe, poll_probe},
        {"poll probe CR LF", Kind::poll_probe_7, crlf(poll_probe), poll_probe},
        {"poll probe target 07", Kind::poll_probe_7, replaced(poll_probe, "\"poll_target\":7", "\"poll_target\":07"),
         std::nullopt},
        {"poll probe other target", Kind::poll_probe_7, replaced(poll_probe, "\"poll_target\":7", "\"poll_target\":8"),
         std::nullopt},
        {"poll probe 8 samples", Kind::poll_probe_7,
         replaced(poll_probe, "\"controller_samples\":7", "\"controller_samples\":8"), std::nullopt},
        {"poll probe without fragment", Kind::poll_probe_7, replaced(poll_probe, route_fragment, ""), std::nullopt},
        {"poll probe after a line", Kind::poll_probe_7, "x\n" + poll_probe, std::nullopt},

        {"original OS", Kind::original_os_3, original_os_retrace, original_os_retrace},
        {"original OS CR LF", Kind::original_os_3, crlf(original_os_retrace), original_os_retrace},
        {"original OS four retraces", Kind::original_os_3,
         replaced(original_os_retrace, "\"vi_retraces\":3", "\"vi_retraces\":4"), std::nullopt},
        {"original OS leading zero", Kind::original_os_3,
         replaced(original_os_retrace, "\"graphics_tasks\":2", "\"graphics_tasks\":02"), std::nullopt},
        {"original OS upper-case hash digit", Kind::original_os_3,
         replaced(original_os_retrace, hash_a, "A" + hash_a.substr(1)), std::nullopt},
        {"original OS byte after the line", Kind::original_os_3, original_os_retrace + " ", std::nullopt},
        {"original OS no count", Kind::original_os_3,
         replaced(original_os_retrace, "\"cpu_count\":1500000", "\"cpu_count\":0"), std::nullopt},
        {"original OS target overflow", Kind::original_os_3,
         replaced(original_os_retrace, "\"poll_target\":0", "\"poll_target\":4294967296"), std::nullopt},
        {"original OS poll", Kind::original_os_poll_7, original_os_poll, original_os_poll},
        {"original OS poll with retrace target", Kind::original_os_poll_7,
         replaced(original_os_poll, "4294967295", "3"), std::nullopt},
        {"original OS poll 8 samples", Kind::original_os_poll_7,
         replaced(original_os_poll, "\"controller_samples\":7", "\"controller_samples\":8"), std::nullopt},
        {"original OS poll status retrace", Kind::original_os_poll_7,
         replaced(original_os_poll, "\"poll-target\"", "\"retrace-target\""), std::nullopt},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the printed name tells which
    // one failed. Nothing equals only nothing, so one comparison checks both acceptance and text.
    for (const Case& c : cases) {
        EXPECT_EQ(validate(c.kind, c.output), c.validated) << c.name;
    }
}

TEST(ResultLines, WriterFormatsMakeValidLines) {
    // snprintf cuts a longer line off at 2047 characters, which would then appear below as a
    // mismatch with the sample, not as an overrun.
    char line[2048];
    // Variadic arguments are not converted to what the format asks for, so the suffixes matter:
    // ull for %llu, u for %u and %x, plain int for %d. The booleans are passed as the words true
    // and false because the format takes them with %s.
    std::snprintf(line, sizeof line, play_line_format, 120ull, 60ull, 60ull, 30ull, "true", "true", 32000u, 30ull,
                  1000ull, 15ull, 0ull, 1ull, "false", 60ull, 3ull, 3ull, 0ull, 0ull, 2ull, 0x8000u, 1ull, -12, 80,
                  0ull, 0, 0, 4u, "false");
    EXPECT_EQ(line, play);
    // The counts printed with %zu are built as std::size_t for the same reason; a plain 4 would
    // have the wrong type.
    std::snprintf(line, sizeof line, stable_boot_line_format, "zvk-1.0+dev", "none", 3ull, 3ull, 3ull, 3ull,
                  0x800a1230u, std::size_t{4}, std::size_t{4194304}, 120ull, 0ull, "r:0xa4400010,w:0xa4400004",
                  std::size_t{40}, hash_a.c_str(), hash_0.c_str());
    EXPECT_EQ(line, stable_boot);
    std::snprintf(line, sizeof line, native_probe_head_format, "poll-target", "poll_target", 7u);
    // The head format covers only the start of the line, so the sample must begin with it: rfind
    // with position 0 can match at the very start or not at all.
    EXPECT_EQ(poll_probe.rfind(line, 0), 0u);
    std::string trace = actor_trace_head;
    std::snprintf(line, sizeof line, actor_trace_item_format, 0u, 0x80100000u, 0x504c4159u, 0x45520000u, 0u, 0u, 0u);
    trace += line;
    trace += actor_trace_tail;
    EXPECT_EQ(trace, actor_trace);
}

TEST(ResultLines, OriginalOsRecordFormatKeepsItsRules) {
    // The poll target and the sample count keep their default 0, which a retrace run needs. The
    // valid flag also stays false, so the writer has to judge the fields themselves and not rely
    // on the flag.
    OriginalOsProbeRecord record;
    record.retrace_target = 3;
    record.vi_retraces = 3;
    record.completed_updates = 2;
    record.cpu_count = 1500000;
    record.instructions = 900000;
    record.graphics_tasks = 2;
    record.decoded_audio_tasks = 1;
    record.state_hash = hash_a;
    EXPECT_EQ(format_original_os_probe_record(record), original_os_retrace);
    // Each change is applied to a fresh copy of the good record, so an empty result can be blamed
    // on that change alone.
    const auto broken = [&](auto change) {
        OriginalOsProbeRecord copy = record;
        change(copy);
        return format_original_os_probe_record(copy);
    };
    EXPECT_EQ(broken([](auto& r) { r.cpu_count = 0; }), "");
    EXPECT_EQ(broken([](auto& r) { r.instructions = 0; }), "");
    EXPECT_EQ(broken([](auto& r) { r.state_hash[0] = 'A'; }), "");
    EXPECT_EQ(broken([](auto& r) { r.vi_retraces = 4; }), "");
    // Both numbers become 2 and still agree with each other, so this is refused for the small
    // target and not for a mismatch, unlike the line above.
    EXPECT_EQ(broken([](auto& r) { r.retrace_target = r.vi_retraces = 2; }), "");
    // Retrace target 3 together with poll target 7 fits neither kind of run, as a poll run needs
    // the 4294967295 marker.
    EXPECT_EQ(broken([](auto& r) { r.poll_target = 7; }), "");
    // The run is described with retrace target 0, yet the record must carry the marker that the
    // line holds, as checked below.
    const auto parsed = parse_original_os_probe_record(original_os_poll, 0, 7);
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.retrace_target, 4294967295u);
    EXPECT_EQ(parsed.vi_retraces, 12u);
    EXPECT_EQ(parsed.controller_samples, 7u);
    EXPECT_EQ(parsed.instructions, 900000u);
    EXPECT_EQ(parsed.state_hash, hash_a);
    EXPECT_FALSE(parse_original_os_probe_record(original_os_retrace, 4, 0).valid) << "the run's target must match";
    EXPECT_FALSE(parse_original_os_probe_record(original_os_poll, 0, 8).valid);
}

TEST(ResultLines, AcceptChildOutputChoosesOneValidator) {
    struct Case {
        const char* name;
        ChildOutcome outcome;
        bool original_os;
        std::optional<std::string> validated;
    };
    // The outcome's fields are output, exit code, retrace target, poll target and play. Together
    // the rows fix the precedence: exit code 4 wants a trap line even in a play run, and play is
    // chosen before original-OS timing. Without either, poll target 7 wins over retrace target 3;
    // with no poll target, 3 wants the stable-boot line and 10 the retrace probe.
    const std::vector<Case> cases = {
        {"trap with exit 4", {crlf(first_trap), 4, 3, 0, false}, true, first_trap},
        {"trap in a play run", {first_trap, 4, 0, 0, true}, false, first_trap},
        {"play line with exit 4", {play, 4, 0, 0, true}, false, std::nullopt},
        {"trap with exit 0", {first_trap, 0, 3, 0, false}, false, std::nullopt},
        {"play", {crlf(play), 0, 0, 0, true}, true, play},
        {"original OS in canonical form", {crlf(original_os_retrace), 0, 3, 0, false}, true, original_os_retrace},
        {"native stable boot under original OS timing", {stable_boot, 0, 3, 0, false}, true, std::nullopt},
        {"stable boot", {stable_boot, 0, 3, 0, false}, false, stable_boot},
        {"retrace probe with target 3 wants stable boot", {retrace_probe, 0, 3, 0, false}, false, std::nullopt},
        {"retrace probe", {actor_trace + retrace_probe, 0, 10, 0, false}, false, actor_trace + retrace_probe},
        {"poll probe", {poll_probe, 0, 3, 7, false}, false, poll_probe},
        {"poll probe, other target", {poll_probe, 0, 3, 8, false}, false, std::nullopt},
    };
    // Taken by value because accept_child_output rewrites the output in place and the table is
    // const.
    for (Case c : cases) {
        const bool accepted = accept_child_output(c.outcome, c.original_os);
        EXPECT_EQ(accepted, c.validated.has_value()) << c.name;
        // Both conditions are needed: after a wrong acceptance the expected text may be nothing,
        // and reading it would be undefined.
        if (accepted && c.validated) {
            EXPECT_EQ(c.outcome.output, *c.validated) << c.name;
        }
    }
}

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with this macro, while Clang answers through __has_feature, which
// expands to 1 or 0. A compiler with neither gets false.
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
constexpr bool thread_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool thread_sanitizer = false;
#endif

TEST(ResultLines, OversizedOutputsAreRejectedWithoutHarm) {
    // The regular-expression engine recurses per character, deeper than ThreadSanitizer's own
    // record of the call stack can follow.
    if (thread_sanitizer) GTEST_SKIP() << "call depth beyond ThreadSanitizer";
    // One line longer than any stack a main thread is sure to have for the regular-expression engine.
    std::string long_trace = "{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":[";
    // Fills the trace to 65336 characters whatever the length of its head. With the 3 closing
    // characters and the 100 of the probe line added below, the output is 65439 long, under the
    // 65536 limit, so the validator has to reject it for its content.
    long_trace.append(max_child_output - long_trace.size() - 200, 'a');
    long_trace += "]}\n";
    EXPECT_FALSE(match_retrace_probe_record(long_trace + retrace_probe.substr(0, 100)));
    EXPECT_FALSE(match_first_trap_record(std::string(max_child_output, '{')));
    // One byte over the limit, with exit code 4 so that the trap validator would be the one
    // chosen.
    ChildOutcome outcome{std::string(max_child_output + 1, 'x'), 4, 3, 0, false};
    EXPECT_FALSE(accept_child_output(outcome, true));
    // Length alone is no reason to refuse: with an operation of 60000 letters the line is still
    // shorter than max_child_output and keeps every rule of the trap line, so it must be accepted.
    std::string trap_with_long_operation = replaced(first_trap, "wall-clock", std::string(60000, 'w'));
    EXPECT_TRUE(match_first_trap_record(trap_with_long_operation));
}

}  // namespace
}  // namespace zvk::boot
