// End to end: the cartridge's flight transition to level 15, cutscene group 1, in a probe run of
// zvk-native-boot. With the original-game bug fixes on (the launcher's default) the transition's
// tune query is answered natively and the level plays tune 7; with "fix_native_bugs=0" beside the
// video settings the game's own routines choose its wrong tune, 2.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

struct MusicRun {
    platform::ProcessExit exit;
    std::string trace;
    std::string capture;
};

MusicRun run_transition(const test_support::TempFolder& folder, const char* bug_fixes_file) {
    const fs::path settings = test_support::write_file(folder.path() / "video.ini", "version=1\nmode=original\nfps=60\nvsync=1\n");
    if (bug_fixes_file != nullptr) test_support::write_file(folder.path() / "original-bug-fixes.ini", bug_fixes_file);
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path capture = folder.path() / "rdram.bin";
    MusicRun run;
    run.exit = test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        {"--rom", cartridge::test_cartridge_path, "--probe-retraces", "6", "--watchdog-ms", test_support::run_test_watchdog_ms},
        {{"ZVK_VIDEO_CONFIG", settings.string()},
         {"ZVK_GAMEPLAY_TRACE", trace.string()},
         {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
         {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
         {"SDL_AUDIODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG", "ZVK_EXPERIMENTAL_RENDER_FPS", "ZVK_RENDER_VSYNC"});
    run.trace = test_support::read_file(trace);
    run.capture = test_support::read_file(capture);
    return run;
}

std::uint32_t cartridge_word(const MusicRun& run, const char* symbol) {
    return test_support::captured_word(run.capture, test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, symbol));
}

TEST(FlightMusicRun, WithTheBugFixesOnTheTransitionGetsTuneSevenAndTheLevelPlaysIt) {
    test_support::TempFolder folder;
    const MusicRun run = run_transition(folder, nullptr);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    const auto next = test_support::trace_records(run.trace, "flight-music-next");
    ASSERT_EQ(next.size(), 1u) << run.trace;
    ASSERT_EQ(next[0].size(), 4u);
    // {game-frame counter, level, cutscene group, tune}; the transition runs after the cartridge's
    // third frame, so at least two retraces have passed.
    EXPECT_GE(std::stoull(next[0][0], nullptr, 16), 2u);
    EXPECT_EQ(std::vector<std::string>(next[0].begin() + 1, next[0].end()), (std::vector<std::string>{"f", "1", "7"}));
    const auto correction = test_support::trace_records(run.trace, "flight-music-correction");
    ASSERT_EQ(correction.size(), 1u);
    ASSERT_EQ(correction[0].size(), 5u);
    EXPECT_EQ(correction[0][0], next[0][0]) << "the level starts in the same frame";
    EXPECT_EQ(std::vector<std::string>(correction[0].begin() + 1, correction[0].end()),
              (std::vector<std::string>{"f", "1", "2", "7"}));
    EXPECT_EQ(cartridge_word(run, "music_next"), 7u) << "what the query answered";
    EXPECT_EQ(cartridge_word(run, "music_playing"), 7u) << "what the level played";
}

TEST(FlightMusicRun, WithTheBugFixesOffTheGamePlaysItsOwnTune) {
    test_support::TempFolder folder;
    const MusicRun run = run_transition(folder, "version=1\nfix_native_bugs=0\n");
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    EXPECT_TRUE(test_support::trace_records(run.trace, "flight-music-next").empty());
    EXPECT_TRUE(test_support::trace_records(run.trace, "flight-music-correction").empty());
    EXPECT_EQ(cartridge_word(run, "music_next"), 2u);
    EXPECT_EQ(cartridge_word(run, "music_playing"), 2u);
}

}  // namespace
}  // namespace zvk::boot::native
