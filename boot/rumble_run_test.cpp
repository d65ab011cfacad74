// The game's rumble routines in a real run of the game program: the cartridge starts a rumble
// every fourth frame and stops it two frames later.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/console/linked_game_data.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

std::string hex(std::uint64_t v) {
    std::ostringstream out;
    out << std::hex << v;
    return out.str();
}

std::uint32_t routine_address(std::string_view name) {
    const console::LinkedGameData& data = console::linked_game_data();
    for (const console::SymbolBinding& symbol : data.bindings->symbols)
        if (symbol.name == name)
            if (const auto address = console::resolve_entry_address(*data.descriptor, symbol.reference)) return *address;
    ADD_FAILURE() << "no " << name;
    return 0;
}

std::vector<std::vector<std::string>> records_of(const std::string& text, std::string_view event) {
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() > 2 && fields[1] == event) records.emplace_back(fields.begin() + 2, fields.end());
    }
    return records;
}

TEST(RumbleRun, EachRumbleStartOfTheGameLeavesOneRequestRecord) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "gameplay.tsv";
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "12", "--watchdog-ms", "300000"},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::string text = test_support::read_file(trace);
    const std::string start = hex(routine_address("game.rumbleStart"));
    const std::string stop = hex(routine_address("game.rumbleStop"));
    std::vector<std::uint64_t> start_retraces;
    std::size_t stops = 0;
    for (const auto& r : records_of(text, "pc-rumble-request")) {
        ASSERT_EQ(r.size(), 8u);
        if (r[1] == stop) {
            stops += 1;
            continue;
        }
        ASSERT_EQ(r[1], start);
        // Player 0 at strength 70 for 0.5 s, rumble on, no pause, player 0 on port 0.
        EXPECT_EQ(std::vector<std::string>(r.begin() + 2, r.end()),
                  (std::vector<std::string>{"0", "46", "3f000000", "1", "0", "0"}));
        start_retraces.push_back(std::stoull(r[0], nullptr, 16));
    }
    ASSERT_GE(start_retraces.size(), 3u);
    for (std::size_t i = 1; i < start_retraces.size(); ++i)
        EXPECT_EQ(start_retraces[i] - start_retraces[i - 1], 4u) << "one start every fourth frame";
    EXPECT_GE(stops, 2u);
    EXPECT_TRUE(records_of(text, "pc-rumble-envelope").empty()) << "a probe run never rumbles";
}

}  // namespace
}  // namespace zvk::boot::native
