// The flight time step and the timing captures in real runs of the flight cartridge: its ship is
// flown with frame step 3 and, from frame 100, 6. Under the instruction budget the run with the
// time step on keeps the ship where the run without it does while the step is nominal, then
// moves it twice as far a call. The flight trace follows the ship's seven routines; the ground
// trace on level 118 follows the player, the creature, the displayed image and the RCP work.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::trace_records;

// Reads a trace field as hexadecimal, so "1e" is 30. Text without a number makes std::stoull
// throw, which googletest reports as a failure.
std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }
// The trace holds a float as the hex digits of its bit pattern, so the bits are copied and not
// converted: "3f800000" gives 1.0f, where a numeric cast would give 1065353216.
float as_float(const std::string& text) {
    const auto bits = static_cast<std::uint32_t>(hex(text));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// Skips the first line and returns the second tab-separated column of the next one. In an empty
// trace both searches return npos, adding 1 wraps start to 0, and the result is an empty string
// that fails the callers' comparison.
std::string first_record(const std::string& trace) {
    const std::size_t line = trace.find('\n');
    const std::size_t start = trace.find('\t', line) + 1;
    return trace.substr(start, trace.find('\t', start) - start);
}

struct TimingRun {
    platform::ProcessExit exit;
    std::string trace;
};

// `variable` picks the trace by naming the environment variable that receives its path; `extra` is
// a copy, so the run can append its own entries. The file name is the same for either trace, so
// two runs to be compared need a folder each.
TimingRun run_flight(const test_support::TempFolder& folder, const char* variable, test_support::Environment extra,
               const char* retraces, const char* program = ZVK_NATIVE_BOOT_FLIGHT_PATH,
               const char* rom = ZVK_TEST_CARTRIDGE_FLIGHT_PATH, const fs::path& capture = {}, bool native_os = false) {
    const fs::path trace = folder / "timing.tsv";
    extra.push_back({variable, trace.string()});
    extra.push_back({"SDL_AUDIODRIVER", "dummy"});
    TimingRun run;
    run.exit = graphics_run::run_probe(folder, native_os, capture, retraces, extra, program, rom);
    run.trace = read_file(trace);
    return run;
}

/// The ship's squaddie control records: the frame step it was called with and its x before it.
struct ShipStep {
    std::uint64_t step = 0;
    float x = 0;
};
// Keeps the records whose field 4 is 1, in trace order. Since x is taken before the call, the move
// made by call i shows only as x[i + 1] - x[i].
std::vector<ShipStep> ship_steps(const std::string& trace) {
    std::vector<ShipStep> steps;
    for (const auto& values : trace_records(trace, "flight-v1"))
        if (values.at(4) == "1") steps.push_back({hex(values.at(15)), as_float(values.at(9))});
    return steps;
}

// Runs the cartridge twice under the same clock setting, the second time with
// ZVK_DIAGNOSTIC_FLIGHT_ADAPTER at 0, and compares the ship's calls index by index. Only the first
// run is given a path for the gameplay trace that the factor check reads.
TEST(FlightTimingRun, TheTimeStepKeepsTheNominalFlightAndScalesTheDoubledStep) {
    const test_support::Environment budget{{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}};
    test_support::TempFolder on_folder, off_folder;
    test_support::Environment traced = budget;
    traced.push_back({"ZVK_GAMEPLAY_TRACE", (on_folder / "gameplay.tsv").string()});
    const TimingRun on = run_flight(on_folder, "ZVK_FLIGHT_TIMING_TRACE", traced, "130");
    test_support::Environment without = budget;
    without.push_back({"ZVK_DIAGNOSTIC_FLIGHT_ADAPTER", "0"});
    const TimingRun off = run_flight(off_folder, "ZVK_FLIGHT_TIMING_TRACE", without, "130");
    ASSERT_EQ(on.exit.exit_code, 0) << on.exit.stdout_text << on.exit.stderr_text;
    ASSERT_EQ(off.exit.exit_code, 0) << off.exit.stdout_text << off.exit.stderr_text;
    EXPECT_EQ(first_record(on.trace), "flight-session");

    const std::vector<ShipStep> a = ship_steps(on.trace), b = ship_steps(off.trace);
    std::size_t nominal = 0, doubled = 0;
    // Stops one short of the shorter list because the move of call i needs the x of call i + 1.
    // With an empty list the condition is 1 < 0, so nothing is read.
    for (std::size_t i = 0; i + 1 < std::min(a.size(), b.size()); ++i) {
        ASSERT_EQ(a[i].step, b[i].step) << "call " << i;
        if (a[i].step == 3) {
            EXPECT_EQ(a[i].x, b[i].x) << "call " << i;
            ++nominal;
        } else if (a[i + 1].step == 6) {
            // Velocity x is 1: one unit a call unscaled, two at factor 6 / 3.
            EXPECT_EQ(a[i + 1].x - a[i].x, 2.0f) << "call " << i;
            EXPECT_EQ(b[i + 1].x - b[i].x, 1.0f) << "call " << i;
            ++doubled;
        }
    }
    // The loop would pass without comparing anything, so these floors demand enough calls at both
    // steps.
    EXPECT_GT(nominal, 50u);
    EXPECT_GT(doubled, 10u);
    // Each collision move of the ship records its factor and displacement in the gameplay trace.
    std::set<std::uint64_t> factors;
    for (const auto& values : trace_records(read_file(on_folder / "gameplay.tsv"), "flight-time-step")) {
        ASSERT_EQ(values.size(), 7u);
        factors.insert(hex(values[2]));
        EXPECT_EQ(as_float(values[4]), as_float(values[2])) << "displacement x = velocity x factor";
    }
    // The bit patterns of 1.0f and 2.0f, the factors for steps 3 and 6. The set drops repeats, so
    // a third factor fails here as well as a missing one.
    EXPECT_EQ(factors, (std::set<std::uint64_t>{0x3F80'0000, 0x4000'0000}));
}

TEST(FlightTimingRun, TheFlightTraceFollowsTheShipsSevenRoutines) {
    test_support::TempFolder folder;
    const TimingRun run = run_flight(folder, "ZVK_FLIGHT_TIMING_TRACE", {}, "8");
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    EXPECT_EQ(first_record(run.trace), "flight-session");
    const std::uint64_t ship = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_FLIGHT_ELF_PATH, "flight_ship");
    std::set<std::uint64_t> kinds;
    std::uint64_t sequence = 0;
    for (const auto& values : trace_records(run.trace, "flight-v1")) {
        ASSERT_EQ(values.size(), 18u);
        // Numbering starts at 1 and rises by one a record, so a lost, repeated or reordered record
        // fails here.
        EXPECT_EQ(hex(values[0]), ++sequence);
        EXPECT_EQ(hex(values[5]), ship) << "only the ship is traced";
        // The level sits above the low byte: 118 * 256 + 1 = 30209, which is 7601 in hex.
        EXPECT_EQ(hex(values[16]), (118u << 8) | 1u) << "level 118, DragQuilmore";
        kinds.insert(hex(values[4]));
    }
    EXPECT_EQ(kinds, (std::set<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(trace_records(run.trace, "ground-v1").empty());
}

/// FNV-1a 64 of the 44 x 72 grid of the 320 x 240 image at `start`, coverage bits left out.
std::uint64_t image_hash(const std::string& capture, std::uint32_t start) {
    std::uint64_t hash = 0xCBF2'9CE4'8422'2325ull;
    for (std::uint32_t i = 0; i < 44; ++i)
        for (std::uint32_t j = 0; j < 72; ++j) {
            // Takes the pixel at the centre of each grid cell, column (j + 0.5) * 320 / 72 and row
            // (i + 0.5) * 240 / 44, in whole numbers rounded down. The first cell is pixel (2, 2),
            // at byte 2 * 2 + 640 * 2 = 1284; the last is column 317 of row 237. The mask strips
            // the segment bits, so 0x80100000 becomes offset 0x100000.
            const std::uint32_t at = (start & 0x1FFF'FFFFu) + 2 * ((640 * j + 320) / 144) + 640 * ((480 * i + 240) / 88);
            const auto b0 = static_cast<std::uint8_t>(capture.at(at)), b1 = static_cast<std::uint8_t>(capture.at(at + 1));
            // Packs the high byte and the upper seven bits of the low byte into 15 bits: f8 01
            // gives 0x7C00, as does f8 00. The pixel enters the hash as one value, so hashing its
            // two bytes in turn, as plain FNV-1a does, would not match.
            hash = (hash ^ ((std::uint32_t{b0} << 7) | ((b1 >> 1) & 0x7Fu))) * 0x100'0000'01B3ull;
        }
    return hash;
}

TEST(FlightTimingRun, TheGroundTraceFollowsThePlayerTheCreatureTheImageAndTheWork) {
    test_support::TempFolder folder;
    const fs::path capture = folder / "ram.bin";
    const TimingRun run = run_flight(folder, "ZVK_GROUND_TIMING_TRACE",
                               {{"ZVK_GROUND_WORKLOAD_TRACE", "1"}, {"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", "1"}}, "12",
                               ZVK_NATIVE_BOOT_FLIGHT_PATH, ZVK_TEST_CARTRIDGE_FLIGHT_PATH, capture);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    EXPECT_EQ(first_record(run.trace), "ground-session");
    const std::uint64_t zombie = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_FLIGHT_ELF_PATH, "flight_zombie");
    const std::uint64_t player = test_support::elf_symbol(ZVK_TEST_CARTRIDGE_FLIGHT_ELF_PATH, "player_actor");
    std::set<std::pair<std::uint64_t, std::uint64_t>> ground;   // {kind, actor}
    for (const auto& values : trace_records(run.trace, "ground-v1")) {
        ASSERT_EQ(values.size(), 18u);
        ground.insert({hex(values[4]), hex(values[5])});
        // 118 * 256 is 30208, so the player's kind 3 carries 4 in the low byte and the creature's
        // kind 1 carries 3.
        EXPECT_EQ(hex(values[16]), hex(values[4]) == 3 ? 30212u : 30211u);
    }
    EXPECT_EQ(ground, (std::set<std::pair<std::uint64_t, std::uint64_t>>{{1, zombie}, {3, player}}));
    const auto returns = trace_records(run.trace, "ground-player-return");
    ASSERT_FALSE(returns.empty());
    EXPECT_EQ(hex(returns[0][2]), player);
    for (const char* name : {"work-task-start", "work-sync-return", "work-wait-return"})
        EXPECT_FALSE(trace_records(run.trace, name).empty()) << name;
    EXPECT_TRUE(trace_records(run.trace, "flight-v1").empty());

    // One image record a retrace, the last one's hash that of the image the run ends with.
    const auto images = trace_records(run.trace, "ground-vi-image");
    ASSERT_GE(images.size(), 8u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        ASSERT_EQ(images[i].size(), 8u);
        EXPECT_EQ(hex(images[i][0]), i + 1) << "retrace count";
    }
    const std::string ram = read_file(capture);
    // image_hash indexes the capture by guest address, so the dump has to be complete before it is
    // used.
    ASSERT_EQ(ram.size(), execution::rdram_size);
    EXPECT_EQ(hex(images.back()[6]), image_hash(ram, static_cast<std::uint32_t>(hex(images.back()[4]))));
}

TEST(FlightTimingRun, TheNativeOsTracesEachTaskStartToo) {
    test_support::TempFolder folder;
    const TimingRun run = run_flight(folder, "ZVK_GROUND_TIMING_TRACE", {{"ZVK_GROUND_WORKLOAD_TRACE", "1"}}, "6",
                                     ZVK_NATIVE_BOOT_FLIGHT_PATH, ZVK_TEST_CARTRIDGE_FLIGHT_PATH, {}, true);
    ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
    const auto starts = trace_records(run.trace, "work-task-start");
    // Without this the loop below would pass on a trace with no task start.
    ASSERT_FALSE(starts.empty());
    for (const auto& values : starts) {
        ASSERT_EQ(values.size(), 9u);
        EXPECT_NE(hex(values[5]), 0u) << "the started task";
    }
}

TEST(FlightTimingRun, NoImageRecordsWithoutTheSwitchAndNoGroundRecordsOffLevel118) {
    {
        test_support::TempFolder folder;
        // The value "yes" does not turn the image records on. The ground-v1 records expected below
        // show that the trace itself was running.
        const TimingRun run = run_flight(folder, "ZVK_GROUND_TIMING_TRACE", {{"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", "yes"}}, "5");
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        EXPECT_TRUE(trace_records(run.trace, "ground-vi-image").empty());
        EXPECT_FALSE(trace_records(run.trace, "ground-v1").empty());
    }
    {
        test_support::TempFolder folder;
        // Here the switch is on, but this cartridge plays level 5. The session record still opens
        // the trace, which tells a trace without level records from one that was not written.
        const TimingRun run = run_flight(folder, "ZVK_GROUND_TIMING_TRACE", {{"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", "1"}}, "5",
                                   ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path);
        ASSERT_EQ(run.exit.exit_code, 0) << run.exit.stdout_text << run.exit.stderr_text;
        EXPECT_EQ(first_record(run.trace), "ground-session");
        for (const char* name : {"ground-v1", "ground-player-return", "ground-vi-image"})
            EXPECT_TRUE(trace_records(run.trace, name).empty()) << name << ": level 5";
    }
}

}  // namespace
}  // namespace zvk::boot::native
