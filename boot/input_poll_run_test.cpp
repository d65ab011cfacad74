// The input poll in a real run of the game program: a replay drives port 0, the SI model answers
// the cartridge's controller reads with it, and the poll writes its record lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/console/linked_game_data.h"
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

// The capture holds RAM in the console's byte order.
std::uint32_t captured_word(const std::string& capture, std::uint32_t address) {
    const std::size_t at = address & 0x1FFF'FFFFu;
    if (capture.size() < at + 4) return 0xDEAD'BEEFu;
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = word << 8 | static_cast<std::uint8_t>(capture[at + k]);
    return word;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::vector<std::string>> records_of(const std::string& text, std::string_view event) {
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : lines_of(text)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() > 2 && fields[1] == event) records.emplace_back(fields.begin() + 2, fields.end());
    }
    return records;
}

struct PollRun {
    platform::ProcessExit exit;
    std::string record;
    std::string trace;
    std::string capture;
};

PollRun run_polls(const fs::path& folder, const std::string& name, const std::string& replay) {
    const fs::path record = folder / (name + "-record.txt");
    const fs::path trace = folder / (name + "-gameplay.tsv");
    const fs::path capture = folder / (name + "-rdram.bin");
    PollRun run;
    run.exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-polls", "20", "--watchdog-ms", "300000"},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder / "config").string()}, {"ZVK_PHASE8_INPUT_REPLAY", replay},
         {"ZVK_PHASE9_REPLAY_BY_POLL", "1"}, {"ZVK_PHASE9_INPUT_RECORD", record.string()},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"});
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
    EXPECT_EQ(captured_word(first.capture, data_address("cartridge.lastPad")), 0x8000'5000u);

    const auto inputs = records_of(first.trace, "input");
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
    for (std::size_t i = 6; i < 20; ++i) EXPECT_EQ(lines[i].substr(lines[i].find(",1,")), ",1,8000,80,0") << i;

    const fs::path again = folder.path() / "again.txt";
    std::ofstream(again, std::ios::binary) << first.record;
    const PollRun second = run_polls(folder.path(), "second", again.string());
    ASSERT_EQ(second.exit.exit_code, 0) << second.exit.stderr_text;
    const std::vector<std::string> replayed = lines_of(second.record);
    ASSERT_GE(replayed.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(replayed[i], lines[i]) << "line " << i;
    EXPECT_EQ(captured_word(second.capture, data_address("cartridge.lastPad")), 0x8000'5000u);
}

}  // namespace
}  // namespace zvk::boot::native
