// End to end: the cartridge's cutscene in a probe run of zvk-native-boot. A replayed L starts level
// 87's scene; A held for a whole second (released first, as the poll asks) confirms the skip; the
// skip performs the script's tune, flag and joystick commands through the game's routines and
// changes to level 88, whose scene the chain skips unasked, dropping the sounds its interpreter
// starts meanwhile, on to the credits of level 360. Each level change's transition waits one
// frame instead of its 10 or 30. The chain ends the credits through their overlay, which ends
// them for level 0, where the skip settles.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cartridge/inflate_asset.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

// Polls [first, end) with `buttons` held; the rest released.
std::string replay_script(std::uint32_t polls, std::initializer_list<std::array<std::uint32_t, 3>> holds) {
    std::string text = "zvk-phase8-input-v9\n";
    for (std::uint32_t i = 0; i < polls; ++i) {
        std::uint32_t buttons = 0;
        for (const auto& h : holds)
            if (i >= h[0] && i < h[1]) buttons |= h[2];
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", buttons);
        text += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + hex + ",0,0,0,0,0,0,0,0,0,0\n";
    }
    return text;
}

std::vector<std::string> cutscene_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("cutscene=") != std::string::npos) lines.push_back(line.substr(line.find("cutscene=")));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(CutsceneSkipRun, AHeldASecondSkipsTheSceneThroughTheGamesRoutinesAndTheChainSettles) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path log = folder.path() / "support.log";
    const fs::path capture = folder.path() / "rdram.bin";
    const fs::path replay = test_support::write_file(
        folder.path() / "replay.txt", replay_script(96, {{3, 6, 0x0020}, {22, 90, 0x8000}}));
    const auto exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "96", "--watchdog-ms",
         test_support::run_test_watchdog_ms},
        {{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_SUPPORT_LOG", log.string()},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}, {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"ZVK_PHASE8_INPUT_REPLAY", replay.string()}, {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
         {"SDL_AUDIODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    // The request (the poll's), each skip of the chain and its end, in order. The chain's
    // milliseconds are the replay's clock, so they are not compared.
    const std::vector<std::string> lines = cutscene_lines(test_support::read_file(log));
    ASSERT_EQ(lines.size(), 5u) << test_support::read_file(log);
    EXPECT_EQ(lines[0], "cutscene=request_level=87_group=0_next=0_next_group=0_n=0_ms=0");
    const auto without_ms = [](const std::string& line) { return line.substr(0, line.find("_ms=")); };
    EXPECT_EQ(without_ms(lines[1]), "cutscene=complete_level=87_group=0_next=88_next_group=0_n=1");
    EXPECT_EQ(without_ms(lines[2]), "cutscene=complete_level=88_group=0_next=360_next_group=0_n=2");
    EXPECT_EQ(without_ms(lines[3]), "cutscene=complete_level=360_group=0_next=0_next_group=0_n=3");
    EXPECT_EQ(without_ms(lines[4]), "cutscene=settled_level=0_group=0_next=360_next_group=0_n=3");

    const std::string text = test_support::read_file(trace);
    const auto scenes = test_support::trace_records(text, "cutscene-skip-scene");
    ASSERT_GE(scenes.size(), 3u) << text;
    // {frame, level, group, parse status, offer, start, plan valid, settled, cursor, sequence}
    EXPECT_EQ(std::vector<std::string>(scenes[0].begin() + 1, scenes[0].begin() + 5),
              (std::vector<std::string>{"57", "0", "0", "1"}));
    EXPECT_EQ(scenes[1][1], "58");
    // The credits' script stops at their own opcode 126 (parse status 5).
    EXPECT_EQ(std::vector<std::string>(scenes[2].begin() + 1, scenes[2].begin() + 4),
              (std::vector<std::string>{"168", "0", "5"}));
    // {frame, level, group, destination, countdown, 1}: the transitions to 88 (10 frames) and to
    // the credits (30) each wait one frame.
    const auto waits = test_support::trace_records(text, "cutscene-transition-wait");
    ASSERT_EQ(waits.size(), 2u) << text;
    EXPECT_EQ(std::vector<std::string>(waits[0].begin() + 1, waits[0].end()),
              (std::vector<std::string>{"57", "0", "58", "a", "1"}));
    EXPECT_EQ(std::vector<std::string>(waits[1].begin() + 1, waits[1].end()),
              (std::vector<std::string>{"58", "0", "168", "1e", "1"}));
    const auto credits = test_support::trace_records(text, "cutscene-credits-complete");
    ASSERT_EQ(credits.size(), 1u) << text;
    EXPECT_EQ(std::vector<std::string>(credits[0].begin() + 1, credits[0].end()), (std::vector<std::string>{"168", "0"}));
    // The three sounds of level 88's interpreter: one from each site, with the handle forms
    // the sites pass (none, the last slot of the handle table, the command record's slot).
    const auto omitted = test_support::trace_records(text, "cutscene-skip-sound-omitted");
    ASSERT_EQ(omitted.size(), 3u) << text;
    const std::uint32_t snd = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "game_am_snd_play");
    const std::uint32_t xyz = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "game_am_snd_play_xyz");
    const std::uint32_t handles = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "cutscene_sound_handles");
    const std::uint32_t record = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "cutscene_command_record");
    const auto hex = [](std::uint64_t v) {
        char s[24];
        std::snprintf(s, sizeof s, "%llx", static_cast<unsigned long long>(v));
        return std::string(s);
    };
    const std::vector<std::vector<std::string>> expected{{"58", "0", hex(snd), "28", "0"},
                                                         {"58", "0", hex(snd), "29", hex(handles + 60)},
                                                         {"58", "0", hex(xyz), "2a", hex(record + 0x88)}};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(omitted[i].size(), 7u);
        EXPECT_EQ((std::vector<std::string>{omitted[i][1], omitted[i][2], omitted[i][3], omitted[i][4], omitted[i][6]}),
                  expected[i]);
    }
    const auto complete = test_support::trace_records(text, "cutscene-skip-complete");
    ASSERT_EQ(complete.size(), 3u);

    // The game's own routines did the script's work: tune 5 and its fade reset, flag 17 := 3,
    // port 1's joystick, then the level change to 88 with group 0 (and to 360 for its scene),
    // and the credits' end with the title page.
    const std::string ram = test_support::read_file(capture);
    const auto word = [&](const char* symbol, std::uint32_t offset = 0) {
        return test_support::captured_word(ram, test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, symbol) + offset);
    };
    const std::uint32_t calls = word("cutscene_call_count");
    using Call = std::array<std::uint32_t, 3>;
    std::vector<Call> seen;
    for (std::uint32_t i = 0; i < calls && i < 32; ++i)
        seen.push_back({word("cutscene_calls", 12 * i), word("cutscene_calls", 12 * i + 4), word("cutscene_calls", 12 * i + 8)});
    // {routine, a0, a1}: 14 tune play, 13 reset fade, 6 set flag, 10 joystick on, 3 the game
    // record, 4 the front-end mode, 2 the next character, 1 the animation group.
    const std::vector<Call> first_skip{{14, 5, 0}, {13, 0, 0}, {6, 17, 3}, {10, 1, 0},
                                                               {3, 0, 0},  {4, 0, 0},  {2, 0, 0},  {1, 0, 0}};
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(std::vector<Call>(seen.begin(), seen.begin() + 8), first_skip);
    EXPECT_EQ(seen.back(), (Call{18, 0, 0}));
    EXPECT_EQ(word("changed_level"), 360u) << "the last level change of the chain";
    EXPECT_EQ(word("current_level"), 0u);
    EXPECT_EQ(word("credits_ended"), 1u) << "the credits' tick ended them once";
    // The credits' skip leaves their cursor where it was, on their second command.
    const std::uint32_t script_360 = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "cutscene_script_360");
    EXPECT_EQ(word("cutscene_script_cursor"), script_360 + 4);
    EXPECT_EQ(word("cutscene_playing"), 0u);
    // Only level 87's first sounds, before any skip, reached the game.
    EXPECT_EQ(word("cutscene_sounds_played"), 3u);

    // The level changes of the chain inflated the level asset with the game's own inflate: native
    // decoding stays off in a session, so no native path announced itself.
    const std::string asset = cartridge::inflate_level_asset_text();
    const std::uint32_t output = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "inflate_level_output");
    for (std::uint32_t k = 0; k + 4 <= asset.size(); k += 4) {
        const std::uint32_t asset_word = std::uint32_t{static_cast<std::uint8_t>(asset[k])} << 24 |
                                       std::uint32_t{static_cast<std::uint8_t>(asset[k + 1])} << 16 |
                                       std::uint32_t{static_cast<std::uint8_t>(asset[k + 2])} << 8 |
                                       static_cast<std::uint8_t>(asset[k + 3]);
        ASSERT_EQ(test_support::captured_word(ram, output + k), asset_word) << "asset byte " << k;
    }
    // Each level change released the asset's pool block and fitted it again with the pool's routines
    // (set D's forms, the chain's thread being recorded): node 2, the first free block of exactly
    // its size, owned by the level asset (0x4C41) and in use.
    EXPECT_EQ(word("cutscene_pool_nodes", 40), 0x4C41u);
    EXPECT_EQ(word("cutscene_pool_nodes", 48) >> 16, 1u);
    EXPECT_EQ(test_support::read_file(log).find("assets=cutscene-native-"), std::string::npos);
    EXPECT_EQ(test_support::read_file(log).find("assets=cutscene-decodes_"), std::string::npos);
}

}  // namespace
}  // namespace zvk::boot::native
