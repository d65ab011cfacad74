// The input poll in a real run of the game program: a replay drives port 0, the SI model answers
// the cartridge's controller reads with it, and the poll writes its record lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot/session_state.h"
#include "host/input_poll_modern.h"
#include "host/host.h"
#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::uint32_t data_address(std::string_view name) {
    const console::LinkedGameData& data = console::linked_game_data();
    const auto reference = console::find_game_binding(*data.bindings, name, false);
    if (!reference) {
        ADD_FAILURE() << "no " << name;
        return 0;
    }
    return console::resolve_data_address(*data.descriptor, *reference, false).value_or(0);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A record line without its retrace range.
std::string input_of(const std::string& line) {
    const std::size_t first = line.find(',');
    return first == std::string::npos ? line : line.substr(line.find(',', first + 1) + 1);
}

struct PollRun {
    platform::ProcessExit exit;
    std::string record;
    std::string trace;
    std::string capture;
};

/// A probe run recording its input; with `replay` by poll for 20 polls, else live for 30 retraces.
PollRun run_polls(const fs::path& folder, const std::string& name, const std::string& replay,
                  const fs::path& program = ZVK_NATIVE_BOOT_PATH, test_support::Environment extra = {}) {
    const fs::path record = folder / (name + "-record.txt");
    const fs::path trace = folder / (name + "-gameplay.tsv");
    const fs::path capture = folder / (name + "-rdram.bin");
    test_support::Environment env{{"ZVK_GAMEPLAY_TRACE", trace.string()},
                                  {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
                                  {"XDG_CONFIG_HOME", (folder / "config").string()},
                                  {"ZVK_PHASE9_INPUT_RECORD", record.string()},
                                  {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}};
    std::vector<std::string> args{"--rom", cartridge::test_cartridge_path, "--watchdog-ms", test_support::run_test_watchdog_ms};
    if (replay.empty()) {
        args.insert(args.end(), {"--probe-retraces", "30"});
    } else {
        args.insert(args.end(), {"--probe-polls", "20"});
        env.insert(env.end(), {{"ZVK_PHASE8_INPUT_REPLAY", replay}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}});
    }
    env.insert(env.end(), extra.begin(), extra.end());
    PollRun run;
    run.exit = test_support::run_child(program, args, env,
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG",
                                        "ZVK_FAKE_SDL2_PAD"});
    run.record = test_support::read_file(record);
    run.trace = test_support::read_file(trace);
    run.capture = test_support::read_file(capture);
    return run;
}

// A script that presses A and pushes the stick right from poll 5 reaches the game through the SI:
// the cartridge's last pad word is A with stick x 80, the poll's "input" records show it from
// poll 5 on, and the record's lines equal the script's. Replaying the record gives the same lines.
TEST(InputPollRun, AReplayDrivesThePadTheGameReadsAndItsRecordReplaysTheSame) {
    test_support::TempFolder folder;
    std::string script = "zvk-phase8-input-v2\n";
    for (int i = 0; i < 40; ++i)
        script += std::to_string(i) + "," + std::to_string(i + 1) + (i >= 5 ? ",1,8000,80,0\n" : ",1,0,0,0\n");
    const fs::path replay = folder.path() / "replay.txt";
    std::ofstream(replay, std::ios::binary) << script;

    const PollRun first = run_polls(folder.path(), "first", replay.string());
    ASSERT_EQ(first.exit.exit_code, 0) << first.exit.stdout_text << first.exit.stderr_text;
    EXPECT_EQ(test_support::captured_word(first.capture, data_address("cartridge.lastPad")), 0x8000'5000u);

    const auto inputs = test_support::trace_records(first.trace, "input");
    ASSERT_GE(inputs.size(), 20u) << first.trace;
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_EQ(inputs[i].size(), 6u);
        EXPECT_EQ(inputs[i][1], (std::ostringstream() << std::hex << i + 1).str());
        EXPECT_EQ(inputs[i][2], "1");
        EXPECT_EQ(inputs[i][3], i >= 5 ? "8000" : "0") << "poll " << i;
        EXPECT_EQ(inputs[i][4], i >= 5 ? "50" : "0") << "poll " << i;
    }
    const std::vector<std::string> lines = lines_of(first.record);
    ASSERT_GE(lines.size(), 20u) << first.record;
    EXPECT_EQ(lines[0], "zvk-phase8-input-v2");
    EXPECT_EQ(lines[1], "0,1,1,0,0,0");
    for (std::size_t i = 6; i < 20; ++i) EXPECT_EQ(input_of(lines[i]), "1,8000,80,0") << i;

    const fs::path again = folder.path() / "again.txt";
    std::ofstream(again, std::ios::binary) << first.record;
    const PollRun second = run_polls(folder.path(), "second", again.string());
    ASSERT_EQ(second.exit.exit_code, 0) << second.exit.stderr_text;
    const std::vector<std::string> replayed = lines_of(second.record);
    ASSERT_GE(replayed.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(replayed[i], lines[i]) << "line " << i;
    EXPECT_EQ(test_support::captured_word(second.capture, data_address("cartridge.lastPad")), 0x8000'5000u);
}

// A ground timing session: every poll leaves its "ground-pad" record in the timing trace, with
// port 0's input as the game gets it.
TEST(InputPollRun, AGroundTimingSessionRecordsEveryPollsPad) {
    test_support::TempFolder folder;
    std::string script = "zvk-phase8-input-v2\n";
    for (int i = 0; i < 40; ++i)
        script += std::to_string(i) + "," + std::to_string(i + 1) + (i >= 5 ? ",1,8000,80,-3\n" : ",1,0,0,0\n");
    const fs::path replay = folder.path() / "replay.txt";
    std::ofstream(replay, std::ios::binary) << script;
    const fs::path timing = folder.path() / "ground.tsv";
    const PollRun run = run_polls(folder.path(), "ground", replay.string(), ZVK_NATIVE_BOOT_PATH,
                                  {{"ZVK_GROUND_TIMING_TRACE", timing.string()}});
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stderr_text;
    const auto pads = test_support::trace_records(test_support::read_file(timing), "ground-pad");
    ASSERT_GE(pads.size(), 20u) << test_support::read_file(timing);
    for (std::size_t i = 0; i < 20; ++i) {
        ASSERT_EQ(pads[i].size(), 6u);
        EXPECT_EQ(pads[i][1], (std::ostringstream() << std::hex << i).str()) << "the poll counter before its step";
        EXPECT_EQ(pads[i][2], i >= 5 ? "50" : "0") << i;
        EXPECT_EQ(pads[i][3], i >= 5 ? "fffffffffffffffd" : "0") << i;
        EXPECT_EQ(pads[i][4], i >= 5 ? "8000" : "0") << i;
    }
}

// A menu-pointer replay beside a neutral input replay, in a run whose window stays hidden: the pointer's
// right button on the cartridge's options page (menu 9, from retrace 5) is B on port 0 for that
// poll, recorded as "menu-pointer" and in the input record; each change of the game's menu is a
// "menu-state" record.
TEST(InputPollRun, AMenuPointerReplayPressesBInTheGamesMenu) {
    test_support::TempFolder folder;
    std::string script = "zvk-phase8-input-v2\n";
    for (int i = 0; i < 30; ++i) script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,0,0,0\n";
    const fs::path replay = folder.path() / "neutral.txt";
    std::ofstream(replay, std::ios::binary) << script;
    const fs::path pointer = folder.path() / "pointer.txt";
    std::ofstream(pointer, std::ios::binary) << "zvk-menu-pointer-v2\n8,160,120,2,320,240\n9,160,120,0,320,240\n";
    const PollRun run = run_polls(folder.path(), "pointer", replay.string(), ZVK_NATIVE_BOOT_PATH,
                                  {{"ZVK_PHASE9_MENU_POINTER_REPLAY", pointer.string()}});
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stderr_text;
    const auto pointers = test_support::trace_records(run.trace, "menu-pointer");
    ASSERT_EQ(pointers.size(), 1u) << run.trace;
    EXPECT_EQ(pointers[0], (std::vector<std::string>{"8", "9", "1", "4000", "0"}));
    const auto menus = test_support::trace_records(run.trace, "menu-state");
    ASSERT_GE(menus.size(), 2u);
    EXPECT_EQ(menus[1][0], "5");
    EXPECT_EQ(menus[1][1], "9");
    const std::vector<std::string> lines = lines_of(run.record);
    ASSERT_GE(lines.size(), 11u);
    for (std::size_t poll = 0; poll < 10; ++poll)
        EXPECT_EQ(input_of(lines[poll + 1]), poll == 8 ? "1,4000,0,0" : "1,0,0,0") << "poll " << poll;
}

// A modern replay: player 1's modern profile is on, so the replayed v9 record is port 0's whole,
// scope presses and a weapon shortcut included. The poll's modern records take them (the scope
// actions queue, the shortcut is the record's), and the record written during the replay keeps
// every field as the script gave it.
TEST(InputPollRun, AModernReplayKeepsEveryFieldOfItsRecord) {
    test_support::TempFolder folder;
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder.path() / name, std::ios::binary) << text;
        return (folder.path() / name).string();
    };
    const std::string controller = test_support::controller_settings_text(-3);
    host::PlayerInputSettings modern;
    modern.enabled = true;
    write("modern-controls.ini", host::format_modern_controls(modern));
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 40; ++i) {
        const char* tail = i % 4 == 1 ? ",3,120,-40,129,0,0,0,2\n"     // scope cycle pressed
                           : i == 6   ? ",3,0,0,128,0,0,2,2\n"         // weapon shortcut 2
                                      : ",3,16,8,128,0,0,0,2\n";
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,0,0,0" + tail;
    }
    const PollRun run = run_polls(folder.path(), "modern", write("replay.txt", script), ZVK_NATIVE_BOOT_PATH,
                                  {{"ZVK_CONTROLLER_CONFIG", write("controller.ini", controller)}});
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    const std::vector<std::string> recorded = lines_of(run.record);
    const std::vector<std::string> scripted = lines_of(script);
    ASSERT_GE(recorded.size(), 20u) << run.record;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(recorded[i], scripted[i]) << "line " << i;
}

// The port records over the game's own memory, as a 30-retrace run left it (in game, not
// paused, its player on port 0): a new D-pad press on a pad notes the retrace for the weapon
// shortcuts while they are on; a scoped player's mouse aim is scaled by its scope sensitivity
// and its scope press is queued for its actor.
TEST(InputPollRun, ThePortRecordsReadTheGamesOwnMemory) {
    test_support::TempFolder folder;
    const PollRun run = run_polls(folder.path(), "memory", "");
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stderr_text;
    ASSERT_GE(run.capture.size(), std::size_t{execution::rdram_size});
    std::vector<std::uint8_t> ram(execution::rdram_size);
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i ^ 3] = static_cast<std::uint8_t>(run.capture[i]);
    auto state = std::make_unique<detail::State>();
    state->timing.rdram = ram.data();
    state->timing.rdram_size = static_cast<std::uint32_t>(ram.size());
    const game::GameMemoryContext memory({ram.data(), ram.size()}, true);
    const std::uint32_t actor = memory.player_actor_for_port(0);
    ASSERT_NE(actor, 0u);

    host::InputPoll& poll = state->input_poll;
    poll.ports[0].device_class = host::device_class::game_pad;
    state->input_state.pads[0] = {host::console_button::d_up, 0, 0, 1};
    host::update_port_records(state->input, {}, {false, false, false, 77});
    EXPECT_EQ(poll.dpad_note, 77u);
    host::update_port_records(state->input, {}, {false, false, false, 78});
    EXPECT_EQ(poll.dpad_note, 77u) << "still held: no new press";
    host::live_game_settings().weapon_shortcuts.store(0);
    host::update_port_records(state->input, {}, {false, false, false, 79});
    host::live_game_settings().weapon_shortcuts.store(1);
    EXPECT_FALSE(poll.dpad_note) << "weapon shortcuts off";

    const std::uint32_t control = memory.read_u32(actor + memory.member_offset("layout.actor.control"));
    memory.write_u8(control + memory.member_offset("layout.playerControl.movement"), 3);
    state->player_input[0].mouse_scope_sensitivity = 50;
    poll.ports[0] = {1, 0, 0, 0, host::pointer_kind::modern_mouse, 101, -40, 0x81, 0, 0, 0, 2};
    host::update_port_records(state->input, {}, {false, true, false, 80});
    EXPECT_EQ(poll.players[0].scoped_aim.actor, actor);
    EXPECT_EQ(poll.players[0].scoped_aim.x, 50);
    EXPECT_EQ(poll.players[0].scoped_aim.y, -20);
    EXPECT_EQ(poll.players[0].scoped_aim.rest_x, 50);
    EXPECT_EQ(poll.players[0].scope_actions.actor, actor);
    EXPECT_EQ(poll.players[0].scope_actions.count, 1);
    EXPECT_EQ(poll.ports[0].pointer_x, 101) << "the port keeps what its record says";
    memory.write_u8(control + memory.member_offset("layout.playerControl.movement"), 0);
    host::update_port_records(state->input, {}, {false, true, false, 81});
    EXPECT_EQ(poll.players[0].scoped_aim, host::ScopedAim{}) << "out of the scope";
}

#ifdef ZVK_FAKE_SDL2_PATH
// Live: a copy of the program beside the fake SDL2, whose pad (with a path) holds A and pushes the
// stick right from the fifth controller update, one a poll. The probe run's window stays hidden,
// so nothing suspends for focus. The game keeps A with stick x 80, and the record
// shows it from that poll on; replayed by poll without the pad, the record comes out the same.
TEST(InputPollRun, AGameControllerDrivesThePadTheGameReadsAndItsRecordReplaysTheSame) {
    test_support::TempFolder folder;
    const fs::path program = folder.path() / "zvk-native-boot";
    fs::copy_file(ZVK_NATIVE_BOOT_PATH, program);
    fs::copy_file(ZVK_FAKE_SDL2_PATH, folder.path() / "libSDL2-2.0.so.0");
    const PollRun live = run_polls(folder.path(), "live", "", program,
                                   {{"ZVK_FAKE_SDL2_PAD", "/dev/fake/pad0,5"}});
    ASSERT_EQ(live.exit.exit_code, 0) << live.exit.stdout_text << live.exit.stderr_text;
    EXPECT_EQ(test_support::captured_word(live.capture, data_address("cartridge.lastPad")), 0x8000'5000u);
    const std::vector<std::string> lines = lines_of(live.record);
    ASSERT_GE(lines.size(), 21u) << live.record;
    EXPECT_EQ(lines[0], "zvk-phase8-input-v2");
    for (std::size_t poll = 0; poll < 20; ++poll) {
        const std::string& line = lines[poll + 1];
        EXPECT_EQ(input_of(line), poll >= 4 ? "1,8000,80,0" : "1,0,0,0") << "poll " << poll;
    }

    const fs::path replay = folder.path() / "live-record.txt";
    const PollRun again = run_polls(folder.path(), "again", replay.string());
    ASSERT_EQ(again.exit.exit_code, 0) << again.exit.stderr_text;
    const std::vector<std::string> replayed = lines_of(again.record);
    ASSERT_GE(replayed.size(), 20u) << again.record;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(replayed[i], lines[i]) << "line " << i;
}
#endif

}  // namespace
}  // namespace zvk::boot::native
