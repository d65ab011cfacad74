// End to end: the day/night overlay of the test cartridge in a probe run, its fog queries and
// atmosphere records, and the function-stage profile of the frames of a VI window, as the gameplay
// trace holds them; and on the day/night cartridge the renderer's fog taking the queried word.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using graphics_run::run_probe;

constexpr std::uint64_t main_update = 0x8004'4FAC;
constexpr std::uint64_t day_update = 0x0170'015C, day_fog = 0x0170'066C, day_fade = 0x0170'06B0;
constexpr std::uint64_t first_vi = 10, last_vi = 20;

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

struct TracedRun {
    platform::ProcessExit exit;
    std::string trace;
};

TracedRun profiled_run(const test_support::TempFolder& folder, const char* profile) {
    const fs::path trace = folder.path() / "gameplay.tsv";
    test_support::Environment env{{"ZVK_GAMEPLAY_TRACE", trace.string()}, {"ZVK_GAMEPLAY_TRACE_MEMORY", "1"}};
    if (profile != nullptr) {
        env.push_back({"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", profile});
        env.push_back({"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", std::to_string(first_vi)});
        env.push_back({"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", std::to_string(last_vi)});
    }
    TracedRun run;
    run.exit = run_probe(folder, false, {}, "24", env);
    if (fs::exists(trace)) run.trace = test_support::read_file(trace);
    return run;
}

const char* const profile_events[] = {"function-profile",     "function-profile-wall", "function-profile-host",
                                      "function-profile-end", "function-profile-emission"};

TEST(DayNightRun, FogQueriesAtmosphereAndTheProfileOfTheWindowsFrames) {
    test_support::TempFolder folder;
    const TracedRun run = profiled_run(folder, "2");
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;

    // The fog of the cartridge's state: valid, the game's and the precise word both 1828 / -1572.
    const auto queries = test_support::trace_records(run.trace, "daynight-fog-query");
    ASSERT_GE(queries.size(), 20u) << "one a frame";
    for (const auto& v : queries) {
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(hex(v[1]), 1u);
        EXPECT_EQ(hex(v[2]), 0x0724'F9DCu);
        EXPECT_EQ(hex(v[3]), 0x0724'F9DCu);
        EXPECT_EQ(hex(v[4]), 0x4050'60FFu) << "the overlay's colour";
    }
    // One record after each of the three routines, the overlay read through its mapped copy.
    const auto atmosphere = test_support::trace_records(run.trace, "daynight-atmosphere");
    std::set<std::uint64_t> routines;
    for (const auto& v : atmosphere) {
        ASSERT_EQ(v.size(), 27u);
        routines.insert(hex(v[2]));
        EXPECT_EQ(hex(v[4]), 0x0170'0000u) << "the overlay's load address";
        EXPECT_EQ(hex(v[9]), 3u) << "the phase";
        EXPECT_EQ(hex(v[18]), 930u) << "the game's near distance";
        if (hex(v[2]) == day_fog) {
            EXPECT_EQ(hex(v[22]), 930u) << "the near halfword handed out";
            EXPECT_EQ(hex(v[23]), 1000u);
            EXPECT_EQ(hex(v[24]), 0x40u);
            EXPECT_EQ(hex(v[25]), 0x50u);
            EXPECT_EQ(hex(v[26]), 0x60u);
        }
    }
    EXPECT_EQ(routines, (std::set<std::uint64_t>{day_update, day_fog, day_fade}));
    // The actor trace beside it: the table's three actors, the tagged one's animation record, the
    // moving one recorded again at every update.
    std::map<std::uint64_t, std::size_t> actor_records;
    for (const auto& v : test_support::trace_records(run.trace, "actor")) {
        ASSERT_GE(v.size(), 8u);
        actor_records[hex(v[2])] += 1;
        if (hex(v[2]) == 0) {
            EXPECT_EQ(hex(v[4]), 0x616E'696Du) << "anim";
            EXPECT_EQ(hex(v[5]), 0x426C'7565u) << "Blue";
        }
    }
    ASSERT_EQ(actor_records.size(), 3u);
    EXPECT_EQ(actor_records[0], 1u);
    EXPECT_EQ(actor_records[1], 1u);
    EXPECT_GE(actor_records[2], 20u);

    // Profile records only for frames that started inside the window; self times not below 0.
    std::set<std::uint64_t> profiled;
    for (const char* event : profile_events) {
        const auto records = test_support::trace_records(run.trace, event);
        EXPECT_FALSE(records.empty()) << event;
        for (const auto& v : records) {
            ASSERT_GE(v.size(), 5u) << event;
            EXPECT_GE(hex(v[2]), first_vi) << event;
            EXPECT_LT(hex(v[2]), last_vi) << event;
        }
    }
    for (const auto& v : test_support::trace_records(run.trace, "function-profile")) {
        ASSERT_EQ(v.size(), 17u);
        EXPECT_LE(hex(v[9]), hex(v[8])) << "wall self time within the whole";
        EXPECT_LE(hex(v[11]), hex(v[10])) << "host self time within the whole";
        profiled.insert(hex(v[5]));
    }
    EXPECT_TRUE(profiled.contains(main_update));
    EXPECT_TRUE(profiled.contains(day_update));
    EXPECT_TRUE(profiled.contains(day_fog));
    const auto ends = test_support::trace_records(run.trace, "function-profile-end");
    EXPECT_EQ(ends.size(), last_vi - first_vi) << "one frame a VI";
    for (const auto& v : ends) EXPECT_EQ(hex(v[5]), 2u) << "the mode";
}

TEST(DayNightRun, WithoutProfilingNoProfileRecords) {
    test_support::TempFolder folder;
    const TracedRun run = profiled_run(folder, nullptr);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    for (const char* event : profile_events) EXPECT_TRUE(test_support::trace_records(run.trace, event).empty()) << event;
    EXPECT_FALSE(test_support::trace_records(run.trace, "daynight-fog-query").empty());
}

// The day/night cartridge: its state a third of the way into a phase, whose whole distances give
// the game's fog word 1103 / 876 and the fixed-point ones 1097 / 870. Every frame's list begins
// with the overlay's fog colour and the game's word; the query deposited for the list at
// game.rcpFast3d reaches the renderer, whose fog command takes the precise word instead.
TEST(DayNightRun, TheFrameListsFogCommandTakesThePreciseWord) {
    constexpr std::uint32_t game_fog = 1103u << 16 | 876u, precise_fog = 1097u << 16 | 870u, colour = 0x4050'60FF;
    test_support::TempFolder folder;
    const fs::path gameplay = folder.path() / "gameplay.tsv", interpolation = folder.path() / "interpolation.tsv";
    const platform::ProcessExit exit =
        run_probe(folder, false, {}, "12",
                  {{"ZVK_GAMEPLAY_TRACE", gameplay.string()}, {"ZVK_KILN_INTERPOLATION_TRACE", interpolation.string()}},
                  ZVK_NATIVE_BOOT_DAYNIGHT_PATH, ZVK_TEST_CARTRIDGE_DAYNIGHT_PATH);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    const std::string records = test_support::read_file(gameplay);
    // The frame's task is the one whose data size is its list's 88 bytes.
    std::size_t frame_tasks = 0;
    for (const auto& v : test_support::trace_records(records, "submit")) {
        ASSERT_EQ(v.size(), 9u);
        if (hex(v[5]) == 88) ++frame_tasks;
    }
    ASSERT_GE(frame_tasks, 4u);
    const auto queries = test_support::trace_records(records, "daynight-fog-query");
    ASSERT_GE(queries.size(), frame_tasks) << "one a game update, each before its frame's list";
    for (const auto& v : queries) {
        ASSERT_EQ(v.size(), 5u);
        EXPECT_EQ(hex(v[1]), 1u);
        EXPECT_EQ(hex(v[2]), game_fog);
        EXPECT_EQ(hex(v[3]), precise_fog);
        EXPECT_EQ(hex(v[4]), colour);
    }

    // The renderer's fog records: name, time, frame, the list's word, the word it set, the fog
    // colour on top of the stack, whether that colour matched.
    const std::string trace = test_support::read_file(interpolation);
    const auto matches = test_support::tsv_rows(trace, 0, "daynight-fog-match");
    const auto substituted = test_support::tsv_rows(trace, 0, "daynight-fog");
    EXPECT_EQ(matches.size(), frame_tasks) << "every frame's list, the first included";
    EXPECT_EQ(substituted.size(), frame_tasks);
    std::set<std::uint64_t> frames;
    for (const auto* rows : {&matches, &substituted}) {
        for (const auto& row : *rows) {
            ASSERT_GE(row.size(), 7u);
            EXPECT_EQ(std::stoull(row[3]), game_fog) << "the list's own word";
            EXPECT_EQ(std::stoull(row[4]), precise_fog) << "the word the renderer's fog takes";
            EXPECT_EQ(std::stoull(row[5]), colour);
            EXPECT_EQ(std::stoull(row[6]), rows == &matches ? 1u : 0u);
            if (rows == &matches) frames.insert(std::stoull(row[2]));
        }
    }
    EXPECT_EQ(frames.size(), matches.size()) << "one fog command a frame";
}

}  // namespace
}  // namespace zvk::boot::native
