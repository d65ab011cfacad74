// End to end: the cost records of the translated-call path in a probe run of the test cartridge
// under an input replay, as the gameplay trace holds them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

// Runs the boot program on the test cartridge as a child process and judges it by the trace file
// it leaves. Each test hands its diagnostic variables to run, checks the exit code, has read_trace
// turn the file into records and walks them in file order, since the checks often depend on which
// record follows which. Values are known by their position alone, so a change to a record's layout
// has to be made here too. The lower bounds on the counts keep a trace without the expected
// records from passing.
struct TraceRecord {
    std::string event;
    std::vector<std::uint64_t> values;
};

// Fields are split at tabs: the first, the time, is dropped, the second is the event and the rest
// are read as hexadecimal. A line with the fields 5, update-work, a and 1e gives the event
// update-work with the values 10 and 30. A field that does not start with a hexadecimal number
// makes stoull throw, which fails the test.
std::vector<TraceRecord> read_trace(const fs::path& path) {
    std::vector<TraceRecord> records;
    std::istringstream lines(read_file(path));
    std::string line;
    std::getline(lines, line);   // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string time;
        TraceRecord r;
        std::getline(fields, time, '\t');
        std::getline(fields, r.event, '\t');
        for (std::string value; std::getline(fields, value, '\t');) r.values.push_back(std::stoull(value, nullptr, 16));
        records.push_back(std::move(r));
    }
    return records;
}

class CallProfilingRun : public ::testing::Test {
protected:
    // env is taken by value, so the caller's list stays as it was and can serve another run. The
    // trace is to be read after this returns.
    platform::ProcessExit run(Environment env, const char* retraces = "6") {
        const fs::path script = m_temp.path() / "script.txt";
        // The temporary stream is closed at the end of this statement, so the whole script is
        // written before the child starts.
        std::ofstream(script, std::ios::binary) << "zvk-phase8-input-v9\n"
                                                   "0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n"
                                                   "0,1,1,0,0,0,0,0,0,0,0,0,0,0\n"
                                                   "1,2,1,0,0,0,3,4,-4,128,0,0,0,2\n";
        env.emplace_back("ZVK_GAMEPLAY_TRACE", trace().string());
        env.emplace_back("ZVK_PHASE8_INPUT_REPLAY", script.string());
        env.emplace_back("ZVK_PHASE9_REPLAY_BY_POLL", "1");
        env.emplace_back("ZVK_SUPPORT_LOG", (m_temp.path() / "support.log").string());
        // Keeps the child away from the user's own configuration; the dummy driver below lets it
        // run without a sound device.
        env.emplace_back("XDG_CONFIG_HOME", (m_temp.path() / "config").string());
        env.emplace_back("SDL_AUDIODRIVER", "dummy");
        return test_support::run_child(ZVK_NATIVE_BOOT_PATH,
                                       {"--rom", cartridge::test_cartridge_path, "--probe-retraces", retraces,
                                        "--watchdog-ms", test_support::run_test_watchdog_ms},
                                       std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"});
    }
    fs::path trace() const { return m_temp.path() / "gameplay.tsv"; }
    fs::path folder() const { return m_temp.path(); }

private:
    // googletest makes a new fixture for each test, so tests do not share files. Runs within one
    // test do share the folder and the trace's path, so each trace has to be read before the next
    // run starts.
    test_support::TempFolder m_temp;
};

// For each update-work record the inner loop takes the block of function-self-cost records right
// behind it. With the work at index 10 and three costs at 11 to 13, costs ends as 3 and
// host-cpu-cost has to be at 10 + 3 + 1 = 14.
TEST_F(CallProfilingRun, EveryUpdateWritesItsWorkAndAtMostTwentyFunctionCostsLargestFirst) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_CPU_COSTS", "1"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::vector<TraceRecord> records = read_trace(trace());
    std::size_t updates = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].event != "update-work") continue;
        ++updates;
        const TraceRecord& work = records[i];
        ASSERT_EQ(work.values.size(), 7u);
        EXPECT_GT(work.values[2], 0u) << "the update took guest time";
        EXPECT_GT(work.values[4], 0u) << "and retired instructions";
        std::size_t costs = 0;
        // The largest 64-bit value, so that the first cost passes the order check whatever it is.
        std::uint64_t last = ~0ull;
        bool main_update = false;
        for (std::size_t j = i + 1; j < records.size() && records[j].event == "function-self-cost"; ++j, ++costs) {
            const std::vector<std::uint64_t>& v = records[j].values;
            ASSERT_EQ(v.size(), 6u);
            EXPECT_EQ(v[0], work.values[0]) << "the update's retrace count";
            EXPECT_LE(v[3], last) << "largest self time first";
            EXPECT_LE(v[3], v[4]) << "self within total";
            last = v[3];
            main_update = main_update || v[2] == 0x8004'4FACu;
        }
        EXPECT_GE(costs, 1u);
        EXPECT_LE(costs, 20u);
        EXPECT_TRUE(main_update) << "the update itself is measured";
        ASSERT_LT(i + costs + 1, records.size());
        EXPECT_EQ(records[i + costs + 1].event, "host-cpu-cost");
    }
    EXPECT_GE(updates, 4u);
}

TEST_F(CallProfilingRun, WithoutCpuCostsAnUpdateWritesItsWorkAlone) {
    const auto exit = run({});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::map<std::string, std::size_t> counts;
    // Indexing the map makes a zero entry for an event it does not hold, so the checks for 0 below
    // also work for names absent from the trace.
    for (const TraceRecord& r : read_trace(trace())) counts[r.event] += 1;
    EXPECT_GE(counts["update-work"], 4u);
    EXPECT_EQ(counts["function-self-cost"], 0u);
    EXPECT_EQ(counts["host-cpu-cost"], 0u);
    EXPECT_EQ(counts["dispatch-prefix-cost"], 0u);
}

TEST_F(CallProfilingRun, EveryFrameSyncIsFramedByItsEnterAndReturnRecords) {
    const auto exit = run({});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::size_t syncs = 0;
    // The enter record still waiting for its return, or null between syncs. It points into the
    // vector the loop goes over, which stays alive and unchanged until the loop ends.
    const TraceRecord* enter = nullptr;
    for (const TraceRecord& r : read_trace(trace())) {
        if (r.event == "vi-sync-enter") {
            EXPECT_EQ(enter, nullptr) << "one return for each enter";
            ASSERT_EQ(r.values.size(), 8u);
            EXPECT_EQ(r.values[2], 5u) << "the cartridge's level";
            EXPECT_EQ(r.values[3], 3u) << "its video delta time";
            EXPECT_EQ(r.values[4], 29u) << "and delta counter";
            EXPECT_EQ(r.values[6], 0u) << "no budget mode";
            EXPECT_EQ(r.values[7], 1u) << "native recovery on";
            enter = &r;
        } else if (r.event == "vi-sync-return") {
            // A return with no open enter ends the test here, before the pointer is read.
            ASSERT_NE(enter, nullptr);
            ASSERT_EQ(r.values.size(), 8u);
            EXPECT_EQ(r.values[0], enter->values[0]);
            EXPECT_EQ(r.values[3], 29u) << "the routine's v0";
            // With an enter at tick 1000 and a return at tick 1250, the last value has to be 250.
            EXPECT_EQ(r.values[1] - enter->values[1], r.values[7]) << "the guest ticks since the enter record";
            enter = nullptr;
            ++syncs;
        } else if (r.event == "vi-sync-cache-enter" || r.event == "vi-sync-cache-return") {
            EXPECT_EQ(r.values.size(), 14u);
        }
    }
    EXPECT_EQ(enter, nullptr);
    EXPECT_GE(syncs, 4u);
}

// Under the host clock the run is in budget mode, and the frame sync finds its delta counter
// floored to 30 unless native recovery is off.
TEST_F(CallProfilingRun, InBudgetModeTheFrameSyncSeesItsDeltaCounterFloored) {
    struct Case {
        const char* recovery;
        std::uint64_t counter;
    };
    // A null recovery leaves the variable unset, and the cartridge's counter of 29 is raised to
    // 30. With recovery set to 0 the counter stays 29.
    for (const Case c : {Case{nullptr, 30}, Case{"0", 29}}) {
        Environment env{{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}};
        if (c.recovery != nullptr) env.emplace_back("ZVK_DIAGNOSTIC_NATIVE_RECOVERY", c.recovery);
        const auto exit = run(env);
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::size_t syncs = 0;
        for (const TraceRecord& r : read_trace(trace())) {
            if (r.event == "vi-sync-enter") {
                ASSERT_EQ(r.values.size(), 8u);
                EXPECT_EQ(r.values[4], c.counter);
                EXPECT_EQ(r.values[6], 1u) << "budget mode";
                EXPECT_EQ(r.values[7], c.recovery == nullptr ? 1u : 0u);
                ++syncs;
            }
            if (r.event == "vi-sync-return") {
                EXPECT_EQ(r.values[3], c.counter) << "what the routine read";
            }
        }
        EXPECT_GE(syncs, 4u);
    }
}

// The thread cycle samples, the device pages' profile, the transport's wake timing and the cold
// overlay loads' key searches: each update's records carry what their owners counted.
TEST_F(CallProfilingRun, UpdatesCarryTheirThreadCyclesPageCostsTransportWakesAndOverlaySearches) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_CPU_COSTS", "1"},
                           {"ZVK_DIAGNOSTIC_MMIO_PROFILE", "1"},
                           {"ZVK_DIAGNOSTIC_UPDATE_CYCLES", "1"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::vector<TraceRecord> records = read_trace(trace());
    std::size_t metas = 0;
    std::size_t updates = 0;
    std::size_t wakes = 0;
    std::map<std::uint64_t, std::uint64_t> page_accesses;
    const TraceRecord* work = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TraceRecord& r = records[i];
        if (r.event == "mmio-profile-meta") {
            EXPECT_EQ(updates, 0u) << "written at set-up";
            EXPECT_EQ(r.values, (std::vector<std::uint64_t>{1'000'000'000, 12}));
            ++metas;
        } else if (r.event == "update-work") {
            work = &r;
            ++updates;
            ASSERT_LT(i + 1, records.size());
            const TraceRecord& cycles = records[i + 1];
            ASSERT_EQ(cycles.event, "update-thread-cycles") << "right after the update's work";
            ASSERT_EQ(cycles.values.size(), 6u);
            EXPECT_EQ(cycles.values[2], 1u) << "the update ran on one thread";
            EXPECT_NE(cycles.values[3], 0u) << "its thread id";
            EXPECT_GT(cycles.values[4], 0u) << "and cycles on it";
            EXPECT_EQ(cycles.values[5], r.values[4]) << "the update's retired instructions";
        } else if (r.event == "mmio-page-cost") {
            ASSERT_NE(work, nullptr);
            ASSERT_EQ(r.values.size(), 8u);
            EXPECT_EQ(r.values[0], work->values[0]) << "the update's retrace count";
            const std::uint64_t page = r.values[2];
            ASSERT_LT(page, 12u);
            // The page number in a record is an index into this list, so the order counts as much
            // as the addresses. The assertion above keeps that index in range.
            static constexpr std::uint32_t bases[12] = {0xA4040000, 0xA4100000, 0xA4300000, 0xA4400000,
                                                       0xA4500000, 0xA4600000, 0xA4700000, 0xA4800000,
                                                       0xA4080000, 0xBFC00000, 0xA8000000, 0xA8010000};
            EXPECT_EQ(r.values[3], bases[page]);
            // The counters run on from update to update, so a page's sum may rise or stay but not
            // fall: 5 + 3 = 8 may be followed by 8 or 12, not by 7. A page seen for the first time
            // is compared with 0.
            const std::uint64_t accesses = r.values[4] + r.values[5];
            EXPECT_GT(accesses, 0u);
            EXPECT_GE(accesses, page_accesses[page]) << "the counters are absolute";
            EXPECT_LE(r.values[7], r.values[6]) << "the longest access within the total";
            page_accesses[page] = accesses;
        } else if (r.event == "transport-wake-cost") {
            ASSERT_EQ(r.values.size(), 5u);
            EXPECT_EQ(records[i - 1].event, "host-cpu-cost");
            EXPECT_GT(r.values[4], 0u) << "the guest thread's first baton was measured";
            ++wakes;
        } else if (r.event == "dispatch-prefix-cost") {
            ASSERT_EQ(r.values.size(), 6u);
            EXPECT_GE(r.values[5], 1u) << "the overlay call's key search, every update";
            EXPECT_GT(r.values[4], 0u) << "and its time";
        }
    }
    EXPECT_EQ(metas, 1u);
    EXPECT_GE(updates, 4u);
    EXPECT_EQ(wakes, updates);
    // Pages 4 and 3 are 0xA4500000 and 0xA4400000 in bases. A page without any record reads as 0
    // from the map and fails.
    EXPECT_GT(page_accesses[4], 0u) << "the audio interface, written every frame";
    EXPECT_GT(page_accesses[3], 0u) << "and the video interface's acknowledgements";
}

// From its fourth update on (after its boot part) the cartridge's update makes one ROM DMA through
// the PI registers, reads the cartridge through osPiStartDma and writes the data cache back: the
// update's records show what the PI model, the native ROM read and the native cache walk counted.
TEST_F(CallProfilingRun, AnUpdatesRomDmaNativeRomReadAndCacheWalkAreCounted) {
    const Environment host_clock{{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"}};
    {
        // Nine retraces instead of the default six, because the first three updates make no
        // transfer and at least four that do are wanted.
        const auto exit = run({}, "9");
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::size_t updates = 0;
        std::size_t transfers = 0;
        // The transfer seen since the last update-work. It is cleared at each one, so a transfer
        // counts for the update whose work is written next.
        const TraceRecord* dma = nullptr;
        for (const TraceRecord& r : read_trace(trace())) {
            if (r.event == "rom-dma") {
                ASSERT_EQ(r.values.size(), 7u);
                EXPECT_EQ(r.values[2], 1u) << "one transfer";
                EXPECT_EQ(r.values[3], 16u) << "of 16 bytes";
                EXPECT_GT(r.values[4], 0u) << "timed on the cartridge bus";
                EXPECT_EQ(r.values[5], r.values[4]) << "and charged so";
                EXPECT_EQ(r.values[6], 0u) << "none instant";
                dma = &r;
            } else if (r.event == "update-work") {
                ++updates;
                // Checks both ways: updates 1 to 3 must have no transfer before their work, and
                // each one from the fourth on must have one.
                EXPECT_EQ(dma != nullptr, updates > 3) << "before the work of update " << updates;
                if (dma != nullptr) {
                    EXPECT_EQ(dma->values[0], r.values[0]);
                    ++transfers;
                }
                dma = nullptr;
            }
        }
        EXPECT_GE(transfers, 4u);
    }
    {
        Environment env = host_clock;
        env.insert(env.end(), {{"ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_ROM_API", "1"}});
        const auto exit = run(env, "9");
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        bool manager_running = false;
        std::size_t reads = 0;
        for (const TraceRecord& r : read_trace(trace())) {
            if (r.event == "native-rom-api-total") manager_running = true;
            if (r.event == "rom-dma") {
                // The first run required the charge to equal the bus time. Here it has to be 1
                // whatever the bus time was, and the last value, 0 in that run, becomes 1.
                EXPECT_EQ(r.values[5], 1u) << "a completed ROM DMA is charged one tick";
                EXPECT_EQ(r.values[6], 1u);
            }
            if (r.event != "native-rom-api") continue;
            EXPECT_TRUE(manager_running) << "the boot's read comes first, outside any update";
            // The first two expected values are taken from the record itself, so this checks the
            // length of four and the last two values, 1 and 20.
            EXPECT_EQ(r.values, (std::vector<std::uint64_t>{r.values[0], r.values[1], 1, 20}));
            ++reads;
        }
        EXPECT_GE(reads, 2u);
    }
    {
        Environment env = host_clock;
        env.insert(env.end(), {{"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"}, {"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", "1"}});
        const auto exit = run(env, "9");
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        std::size_t walks = 0;
        for (const TraceRecord& r : read_trace(trace())) {
            if (r.event != "native-cache-all") continue;
            ASSERT_EQ(r.values.size(), 3u);
            // Zero is accepted only until the first walk. A later zero fails, so once the walks
            // have begun each record has to show one.
            if (r.values[2] == 0) {
                EXPECT_EQ(walks, 0u) << "the updates before the boot part walk nothing";
                continue;
            }
            EXPECT_EQ(r.values[2], 1u) << "one walk an update";
            ++walks;
        }
        EXPECT_GE(walks, 4u);
    }
}

// Reverses the bytes of each group of four: ABCDEFGH becomes DCBAHGFE. The size should be a
// multiple of 4, as bytes left over come out as zero.
std::string host_word_order(const std::string& image) {
    std::string out(image.size(), '\0');
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4)
        for (std::size_t b = 0; b < 4; ++b) out[i + b] = image[i + 3 - b];
    return out;
}

// Finds the update at which the boundary fell, loads the memory image saved for that update and
// hashes it again here, so the digest in the record is checked outside the program that wrote it.
TEST_F(CallProfilingRun, TheClockBoundaryHappensOnceWithTheDigestOfItsUpdatesImage) {
    const auto exit = run({{"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", "2"},
                           {"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                           {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                           {"ZVK_PHASE9_FOCUS_UPDATES", "1:5"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    std::size_t updates = 0;
    std::vector<std::pair<std::size_t, TraceRecord>> boundaries;
    for (const TraceRecord& r : read_trace(trace())) {
        // Counted before the boundary is looked for, so a boundary that follows the second
        // update-work is paired with 2 and its image is focus-update-2.rdram.
        if (r.event == "update-work") ++updates;
        if (r.event == "clock-boundary") boundaries.emplace_back(updates, r);
    }
    EXPECT_GE(updates, 4u) << "the retrace count stays above the boundary's";
    ASSERT_EQ(boundaries.size(), 1u);
    const auto& [update, boundary] = boundaries[0];
    ASSERT_EQ(boundary.values.size(), 12u);
    EXPECT_GE(boundary.values[0], 2u);
    EXPECT_EQ(boundary.values[3], 0u) << "no reference play clock";

    const std::string image = read_file(folder() / ("focus-update-" + std::to_string(update) + ".rdram"));
    ASSERT_EQ(image.size(), 4'194'304u);
    diagnostics::Sha256 hash;
    hash.update(host_word_order(image));
    const diagnostics::Sha256::Digest digest = hash.finish();
    for (std::size_t w = 0; w < 8; ++w) {
        // Joins four digest bytes with the first one highest: 12, 34, 56 and 78 in hexadecimal
        // give 12345678. The eight words are values 4 to 11 of the record. Widening before the
        // shift keeps a byte of 80 or more from reaching the sign bit of an int.
        const std::uint64_t word = std::uint64_t{digest[4 * w]} << 24 | std::uint64_t{digest[4 * w + 1]} << 16 |
                                   std::uint64_t{digest[4 * w + 2]} << 8 | digest[4 * w + 3];
        EXPECT_EQ(boundary.values[4 + w], word) << "digest word " << w;
    }
}

}  // namespace
}  // namespace zvk::boot::native
