/*
 * Fills value structs, prints them with the line formatters and compares the printed JSON with
 * text written out in the tests. Play, boot and probe lines then go through the match functions
 * that accept a child's output, so the formatter and the pattern must agree on keys, order and
 * number format. The fixture functions return a filled struct by value, and a test changes its own
 * copy to reach the poll and empty-trace cases. Fields a test leaves unset appear in the expected
 * text with their defaults.
 */
#include "boot/result_line_values.h"

#include <gtest/gtest.h>

#include "boot/result_lines.h"

namespace zvk::boot::native::detail {
namespace {

// Parentheses select the count-and-character constructor, giving 64 letters a; the digest pattern
// demands exactly 64 lowercase hex digits.
const std::string hash_a(64, 'a');
const std::string hash_b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ResultLineValues, PlayLineSpelledOutAndAccepted) {
    PlayLineValues v;
    v.vi_retraces = 120;
    v.graphics_tasks = 60;
    v.presented_frames = 59;
    v.controller.samples = 40;
    v.controller.game_pressed_observations = 2;
    v.controller.last_game_pressed_buttons = 0x9000;
    // The expected text shows -128, 127 and -1 as decimal numbers, so the stick fields need the
    // one value pattern that allows a minus sign.
    v.controller.last_game_stick_x = -128;
    v.controller.last_game_stick_y = 127;
    v.controller.last_menu_stick_x = -1;
    v.front_mode = 3;
    v.journal_overflow = true;
    const std::string line = format_play_line(v);
    EXPECT_EQ(line,
              "{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",\"vi_retraces\":120,\"graphics_tasks\":60,"
              "\"presented_frames\":59,\"decoded_audio_tasks\":0,\"audio_device_initialized\":false,"
              "\"audio_device_started\":false,\"audio_device_frequency\":0,\"audio_device_buffers\":0,"
              "\"audio_device_consumed_bytes\":0,\"audio_device_consumed_ms\":0,\"audio_device_underruns\":0,"
              "\"audio_device_overruns\":0,\"frame_captured\":false,\"controller_samples\":40,"
              "\"non_neutral_controller_samples\":0,\"non_neutral_controller_writes\":0,\"controller_disconnects\":0,"
              "\"controller_reconnects\":0,\"game_pressed_observations\":2,\"last_game_pressed_buttons\":\"0x9000\","
              "\"game_stick_observations\":0,\"last_game_stick_x\":-128,\"last_game_stick_y\":127,"
              "\"menu_stick_observations\":0,\"last_menu_stick_x\":-1,\"last_menu_stick_y\":0,\"front_mode\":3,"
              "\"unsupported_accesses\":0,\"journal_overflow\":true}\n");
    // The line already ends in a bare line feed, so the matcher must hand it back unchanged.
    EXPECT_EQ(match_play_record(line), line);
}

// The pattern fixes the retrace, interrupt and delivered-message counts at 3, while vi_frames,
// threads_created, mmio_accesses and journal_entries merely have to be nonzero. Changing one of
// the fixed counts here makes the match fail.
StableBootValues stable_boot() {
    StableBootValues v;
    v.build_identity = "zvk-1.0+dev";
    v.vi_retraces = 3;
    v.vi_frames = 4;
    v.vi_interrupts = 3;
    v.vi_messages_delivered = 3;
    // The first hex digit must be 8 to f, so a queue value below 0x80000000 would be refused.
    v.vi_queue = 0x8003'1000;
    v.threads_created = 2;
    v.mmio_accesses = 17;
    v.mmio_trace = "r:0xa4400010,w:0xa4400004";
    v.journal_entries = 9;
    v.state_hash = hash_a;
    v.journal_hash = hash_b;
    return v;
}

TEST(ResultLineValues, StableBootLineSpelledOutAndAccepted) {
    const std::string line = format_stable_boot_line(stable_boot());
    EXPECT_EQ(line, "{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\",\"build_identity\":\"zvk-1.0+dev\","
                    "\"sanitizer\":\"none\",\"vi_retraces\":3,\"vi_frames\":4,\"vi_interrupts\":3,"
                    "\"vi_messages_delivered\":3,\"vi_queue\":\"0x80031000\",\"threads_created\":2,"
                    "\"rdram_bytes\":4194304,\"mmio_accesses\":17,\"unsupported_accesses\":0,"
                    "\"mmio_trace\":\"r:0xa4400010,w:0xa4400004\",\"journal_entries\":9,\"state_hash\":\"" +
                        hash_a + "\",\"journal_hash\":\"" + hash_b + "\"}\n");
    EXPECT_EQ(match_stable_boot_record(line), line);
    // An empty trace prints as a pair of quotes, while the pattern wants at least one read or
    // write entry.
    StableBootValues empty_trace = stable_boot();
    empty_trace.mmio_trace.clear();
    EXPECT_FALSE(match_stable_boot_record(format_stable_boot_line(empty_trace)));
}

NativeProbeValues probe() {
    NativeProbeValues v;
    // A retrace probe needs a target of 4 or more; 3 belongs to the stable boot line.
    v.retrace_target = 30;
    v.vi_retraces = 30;
    v.vi_frames = 31;
    v.vi_interrupts = 30;
    v.vi_messages_delivered = 30;
    v.mmio_accesses = 500;
    v.overlay_sequence = "7,31";
    v.overlay_publications = 2;
    // The position holds raw float bits: 0x3F800000 is 1.0 and 0xBF800000 is -1.0, printed as hex
    // words without a prefix.
    v.route.player = {0x8012'0000, 0x4000, {0x3F80'0000, 0, 0xBF80'0000}};
    v.hle_counts = "osCreateThread=2";
    v.thread_summary = "0:10:1:00000000:80000450";
    v.state_hash = hash_a;
    v.journal_hash = hash_b;
    return v;
}

TEST(ResultLineValues, NativeProbeLineIsAcceptedAsRetraceAndPollProbe) {
    const std::string line = format_native_probe_line(probe());
    EXPECT_TRUE(line.starts_with("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\","
                                 "\"retrace_target\":30,\"vi_retraces\":30,\"vi_frames\":31,"));
    EXPECT_NE(line.find(",\"phase9_route\":{\"player_control_calls\":0,"), std::string::npos);
    EXPECT_NE(line.find(",\"player_actor\":\"0x80120000\",\"player_yaw\":\"0x4000\","
                        "\"player_position_bits\":\"3f800000,00000000,bf800000\","),
              std::string::npos);
    // The closing brace after these words shows that they end the phase9_route object.
    EXPECT_NE(line.find(",\"runlink_module7_words\":\"00000000,00000000,00000000,00000000,00000000,00000000,"
                        "00000000,00000000\"},\"controller_events\":0,"),
              std::string::npos);
    // 4294967295 is the largest unsigned 32-bit value, expected here for a section the fixture
    // leaves unset.
    EXPECT_NE(line.find(",\"orvo_tusk_callback_section\":4294967295,"), std::string::npos);
    EXPECT_EQ(match_retrace_probe_record(line), line);

    // A leading actor trace line is ignored by the check on the probe line, yet it must still be
    // present in the returned text.
    const std::string with_actors =
        format_actor_trace_line({{3, 0x8013'0000, {0x4F72'766F, 0x5475'736B}, {1, 2, 3}}}) + line;
    EXPECT_EQ(match_retrace_probe_record(with_actors), with_actors);

    NativeProbeValues poll = probe();
    // The poll target and the sample count must both be 7, because the matcher compares each with
    // its argument.
    poll.poll_target = 7;
    poll.retrace_target = no_retrace_target;
    poll.controller.samples = 7;
    const std::string poll_line = format_native_probe_line(poll);
    EXPECT_TRUE(poll_line.starts_with("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"poll-target\","
                                      "\"poll_target\":7,\"vi_retraces\":30,"));
    EXPECT_EQ(match_poll_probe_record(7, poll_line), poll_line);
}

TEST(ResultLineValues, ActorTraceLines) {
    EXPECT_EQ(format_actor_trace_line({}), "{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":[]}\n");
    // Indexes 0 and 5 show that the printed index comes from the entry and not from its place in
    // the list.
    EXPECT_EQ(format_actor_trace_line({{0, 1, {2, 3}, {4, 5, 6}}, {5, 0x8010'0000, {0, 0}, {0, 0, 0}}}),
              "{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":[{\"index\":0,\"actor\":\"0x00000001\","
              "\"name_words\":\"00000002,00000003\",\"position_words\":\"00000004,00000005,00000006\"},"
              "{\"index\":5,\"actor\":\"0x80100000\",\"name_words\":\"00000000,00000000\","
              "\"position_words\":\"00000000,00000000,00000000\"}]}\n");
}

}  // namespace
}  // namespace zvk::boot::native::detail
