// End-to-end runs of the game program on the test cartridge: each record the session's start-up,
// retrace, VI and trap paths write shows up in a real run.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/virtual_memory.h"
#include "platform/write_watch.h"
#include "runtime/execution/execution.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/elf_image.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;
using test_support::read_file;

// Rejects its audio task: a fail-closed trap after the first fields.
constexpr const char* audio_miss_program = ZVK_NATIVE_BOOT_AUDIO_MISS_PATH;
constexpr const char* audio_miss_cartridge = ZVK_TEST_CARTRIDGE_AUDIO_MISS_PATH;
// Hands osViSetMode a record that leaves RAM.
constexpr const char* vi_mode_edge_program = ZVK_NATIVE_BOOT_VI_MODE_EDGE_PATH;
constexpr const char* vi_mode_edge_cartridge = ZVK_TEST_CARTRIDGE_VI_MODE_EDGE_PATH;
// Loads its audio task a second time right after starting it.
constexpr const char* task_reload_program = ZVK_NATIVE_BOOT_TASK_RELOAD_PATH;
constexpr const char* task_reload_cartridge = ZVK_TEST_CARTRIDGE_TASK_RELOAD_PATH;
// Calls osStopThread at start-up.
constexpr const char* stop_thread_program = ZVK_NATIVE_BOOT_STOP_THREAD_PATH;
constexpr const char* stop_thread_cartridge = ZVK_TEST_CARTRIDGE_STOP_THREAD_PATH;
// Boots one thread through the native OS and returns while it waits on an empty queue.
constexpr const char* parked_program = ZVK_NATIVE_BOOT_PARKED_PATH;
constexpr const char* parked_cartridge = ZVK_TEST_CARTRIDGE_PARKED_PATH;
// Boots as a game does on the console OS: main thread, retrace queue, VI manager, a timer.
constexpr const char* native_boot_program = ZVK_NATIVE_BOOT_NATIVE_BOOT_PATH;
constexpr const char* native_boot_cartridge = ZVK_TEST_CARTRIDGE_NATIVE_BOOT_PATH;
// The same, whose first frame also starts a graphics task.
constexpr const char* native_gfx_program = ZVK_NATIVE_BOOT_NATIVE_GFX_PATH;
constexpr const char* native_gfx_cartridge = ZVK_TEST_CARTRIDGE_NATIVE_GFX_PATH;

// The tab-separated rows whose field `at` is `kind`.
std::vector<std::vector<std::string>> tsv_rows_at(const std::string& text, std::size_t at, std::string_view kind) {
    return test_support::tsv_rows(text, at, kind);
}

std::vector<std::vector<std::string>> tsv_rows(const std::string& text, std::string_view kind) {
    return tsv_rows_at(text, 0, kind);
}

using test_support::json_number;
using test_support::lines_of;

class SessionWiring : public ::testing::Test {
protected:
    fs::path folder() const { return m_temp.path(); }
    fs::path log() const { return folder() / "support.log"; }

    platform::ProcessExit run_program(const fs::path& program, const char* rom, std::vector<std::string> args,
                                      Environment env = {}) {
        args.insert(args.begin(), {"--rom", rom});
        args = test_support::with_run_test_watchdog(std::move(args));
        env.emplace_back("ZVK_SUPPORT_LOG", log().string());
        env.emplace_back("XDG_CONFIG_HOME", (folder() / "config").string());
        return test_support::run_child(program, std::move(args), std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"});
    }

private:
    test_support::TempFolder m_temp;
};

// Every consumed retrace leaves a hash record and a breadcrumb; every delivered field a load-pc
// line; and the timing log's fast-hook row counts what the hooks took over (none on this cartridge).
TEST_F(SessionWiring, ThirtyRetraceProbeWritesItsHashRecordsBreadcrumbsAndLoadLines) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "30"},
                                  {{"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                                   {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    const std::vector<std::string> hashes = lines_of(read_file(folder() / "retrace.jsonl"));
    ASSERT_EQ(hashes.size(), 31u);
    EXPECT_EQ(hashes[0], "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}");
    for (std::size_t i = 1; i < hashes.size(); ++i) {
        const std::string start = "{\"kind\":\"zvk-phase9-retrace-hash\",\"schema\":1,\"retrace\":" + std::to_string(i) + ",";
        EXPECT_EQ(hashes[i].substr(0, start.size()), start);
        EXPECT_NE(hashes[i].find("\"globals_sha256\":\""), std::string::npos) << hashes[i];
    }

    // Spaced at least a second apart: the first retrace always leaves one.
    const std::vector<std::string> crumbs = lines_of(read_file(folder() / "breadcrumbs.log"));
    ASSERT_FALSE(crumbs.empty());
    for (const std::string& crumb : crumbs) EXPECT_TRUE(std::regex_match(crumb, std::regex("breadcrumb=\\d+/\\d+/\\d+/\\d+"))) << crumb;

    const std::string timing = read_file(folder() / "progress.json.timing.tsv");
    // One line per field the VI model delivered, as many as the health row counts.
    const auto health = tsv_rows(timing, "original-os-health");
    ASSERT_EQ(health.size(), 1u);
    const auto loads = tsv_rows(timing, "load-pc");
    ASSERT_EQ(std::to_string(loads.size()), health[0][1]);
    ASSERT_GE(loads.size(), 29u);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        ASSERT_EQ(loads[i].size(), 9u);
        EXPECT_EQ(loads[i][1], std::to_string(i + 1)) << "the field's own number";
        EXPECT_LE(std::stoull(loads[i][7]), std::stoull(loads[i][6])) << "batched instructions are retired ones";
    }
    const auto fast = tsv_rows(timing, "fast-hook");
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0][1], "0");
    EXPECT_EQ(fast[0][2], std::to_string(json_number(exit.stdout_text, "instructions")));
}

// In the cycle model the guest's busy wait in osRecvMesg (a load and two branches with their
// slots) is a poll loop: each turn that ran on fast paths alone is repeated by the loop hook up
// to the next device event, so most of a field's instructions go by batches; so are the turns
// of its waits for SP_STATUS and PI_STATUS, whose reads the MMIO monitor repeats without a
// fault each. The retired count, the clock and the state hash are those of the run that
// accounts every turn by single steps.
TEST_F(SessionWiring, CountedRunAccountsTheBusyWaitByLoopsWithTheSameOutcome) {
    struct Outcome {
        std::uint64_t instructions, clock, batched;
        std::string hash;
    };
    const auto run = [&](const char* loops) {
        const fs::path progress = folder() / (std::string("progress-") + loops + ".json");
        const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "10"},
                                      {{"ZVK_DIAGNOSTIC_CACHED_INTEGER_LOOPS", loops},
                                       {"ZVK_PHASE8_PROGRESS", progress.string()}});
        EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        const auto loads = tsv_rows(read_file(fs::path(progress.string() + ".timing.tsv")), "load-pc");
        EXPECT_FALSE(loads.empty());
        return Outcome{json_number(exit.stdout_text, "instructions"), json_number(exit.stdout_text, "cpu_count"),
                       loads.empty() ? 0 : std::stoull(loads.back()[7]),
                       test_support::json_value(exit.stdout_text, "state_hash")};
    };
    const Outcome loops = run("1");
    const Outcome steps = run("0");
    EXPECT_EQ(loops.instructions, steps.instructions);
    EXPECT_EQ(loops.clock, steps.clock);
    EXPECT_EQ(loops.hash, steps.hash);
    EXPECT_TRUE(std::regex_match(loops.hash, std::regex("\"[0-9a-f]{64}\""))) << loops.hash;
    // Without the loop hook only straight blocks are batched, a small share.
    EXPECT_GT(loops.batched, 2 * steps.batched) << "the loop hook took over the busy wait";
    EXPECT_GE(loops.batched * 2, loops.instructions) << "most instructions by batches";
}

// The task images are brought up to guest RAM through the pages written since their last sync
// (every writer: the CPU's stores, DMA, the audio task, the OS services, the renderer's
// write-back). The RAM the renderer sees at the last task, guest RAM and the run's outcome are
// those of the run that compares every page.
TEST_F(SessionWiring, TheWatchedRamImageSyncLeavesTheImagesOfTheWholeCompare) {
    struct Outcome {
        std::uint64_t instructions, clock;
        std::string hash, rdram, renderer_rdram;
    };
    const auto run = [&](const char* watch) {
        const fs::path capture = folder() / (std::string("rdram-") + watch + ".bin");
        const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "12"},
                                      {{"ZVK_DIAGNOSTIC_RAM_WRITE_WATCH", watch},
                                       {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}});
        EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        Outcome outcome{json_number(exit.stdout_text, "instructions"), json_number(exit.stdout_text, "cpu_count"),
                        test_support::json_value(exit.stdout_text, "state_hash"), read_file(capture),
                        read_file(fs::path(capture.string() + ".kiln"))};
        return outcome;
    };
    // The game program watches guest RAM as this process can watch a mapping of its own.
    void* page = platform::reserve_memory(4096);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(platform::commit_memory_at(page, 4096, platform::PageAccess::read_write));
    const bool watchable = platform::WriteWatch::open(page, 4096) != nullptr;
    platform::release_memory(page, 4096);
    if (!watchable) GTEST_SKIP() << "this system cannot watch writes: both runs would compare every page";
    const Outcome watched = run("1");
    const Outcome compared = run("0");
    EXPECT_EQ(watched.instructions, compared.instructions);
    EXPECT_EQ(watched.clock, compared.clock);
    EXPECT_EQ(watched.hash, compared.hash);
    EXPECT_EQ(watched.rdram.size(), execution::rdram_size);
    EXPECT_TRUE(watched.rdram == compared.rdram) << "guest RAM";
    EXPECT_EQ(watched.renderer_rdram.size(), 8u << 20);
    EXPECT_TRUE(watched.renderer_rdram == compared.renderer_rdram) << "the RAM the renderer saw";
}

// The host clock puts the run in budget mode, where straight blocks are accounted inline, and so
// is each turn of the guest's busy wait in osRecvMesg (a load and two branches with their slots).
// The game waits out most of every field there, so over the run most instructions go by blocks
// (nearly all on an idle machine; a field that the host is too slow to wait out has fewer).
TEST_F(SessionWiring, BudgetModeRunsTheInlineBlocks) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "5"},
                                  {{"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
                                   {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const auto loads = tsv_rows(read_file(folder() / "progress.json.timing.tsv"), "load-pc");
    ASSERT_GE(loads.size(), 2u);
    // A field the host spends entirely elsewhere (the first frame waits for the renderer's
    // pipelines) adds none; the counts never fall and grow over the run.
    std::uint64_t previous = 0;
    for (const auto& load : loads) {
        const std::uint64_t batches = std::stoull(load[8]);
        EXPECT_GE(batches, previous) << "the inline blocks are a running count";
        EXPECT_GE(std::stoull(load[7]), batches) << "each block at least one instruction";
        previous = batches;
    }
    EXPECT_GT(std::stoull(loads.back()[8]), std::stoull(loads.front()[8])) << "more inline blocks over the run";
    // The share falls with a slow host (a sanitizer build), which waits out fewer fields; without
    // the blocks it is none.
    EXPECT_GE(std::stoull(loads.back()[7]) * 4, std::stoull(loads.back()[6])) << "a large share of instructions by blocks";
}

// In play with the game's OS not pacing the fields, the window service holds each field to the
// display rate: the first waits a whole field period, which the window stage, and the video stage
// around it, record. The audio_miss variant's trap after its first fields ends the play session,
// which otherwise lasts until its window closes.
TEST_F(SessionWiring, PlayFieldsHeldByTheWindowServiceAreRecordedAsHostStages) {
    const fs::path replay = folder() / "replay.txt";
    std::ofstream(replay) << "zvk-phase8-input-v9\n0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n";
    const fs::path trace = folder() / "gameplay.tsv";
    const auto exit = run_program(audio_miss_program, audio_miss_cartridge, {"--play"},
                                  {{"ZVK_ORIGINAL_TIMING", "0"},
                                   {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"},
                                   {"ZVK_PHASE9_GUEST_OS_PROBE", "1"},
                                   {"ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", (folder() / "os-clock.tsv").string()},
                                   {"ZVK_PHASE8_INPUT_REPLAY", replay.string()},
                                   {"ZVK_GAMEPLAY_TRACE", trace.string()},
                                   {"ZVK_DIAGNOSTIC_HOST_STAGES", "1"},
                                   {"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"audio-task-rejected\""), std::string::npos) << exit.stdout_text;

    // Each record: time, stage, then VI retraces, controller polls, elapsed µs, thread time and
    // its valid flag, in hex.
    const std::string text = read_file(trace);
    const auto windows = tsv_rows_at(text, 1, "host-profile-window");
    const auto videos = tsv_rows_at(text, 1, "host-profile-video");
    ASSERT_FALSE(windows.empty()) << text;
    ASSERT_GE(videos.size(), windows.size()) << "the video stage holds the window stage";
    for (const auto& row : windows) {
        ASSERT_EQ(row.size(), 7u);
        EXPECT_GE(std::stoull(row[4], nullptr, 16), 1'000u);
        EXPECT_EQ(row[6], "1") << "the thread time was read";
    }
    EXPECT_GE(std::stoull(windows[0][4], nullptr, 16), 16'000u) << "the first field waits a whole period";
    EXPECT_GE(std::stoull(videos[0][4], nullptr, 16), std::stoull(windows[0][4], nullptr, 16));
}

// osViSetMode's record must lie whole in RAM; the game thread of this variant hands it one that
// runs 16 bytes past the end.
TEST_F(SessionWiring, ViModeRecordPastRamIsAnInvalidModeTrap) {
    const auto exit = run_program(vi_mode_edge_program, vi_mode_edge_cartridge, {"--probe-retraces", "3"});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-vi\",\"guest_target\":\"0x80098d50\","
              "\"operation\":\"invalid-mode\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_NE(read_file(log()).find("failure=guest-vi/invalid-mode\n"), std::string::npos);
}

// osSpTaskLoad while the SP model still holds the task just started (its launch pending or the
// task running) is refused at the load.
TEST_F(SessionWiring, TaskLoadWhileTheSpHoldsATaskIsATaskLoadStateTrap) {
    const auto exit = run_program(task_reload_program, task_reload_cartridge, {"--probe-retraces", "3"});
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_EQ(exit.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-rsp\",\"guest_target\":\"0x8009905c\","
              "\"operation\":\"task-load-state\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_NE(read_file(log()).find("failure=guest-rsp/task-load-state\n"), std::string::npos) << read_file(log());
}

// The native OS serves no osStopThread: the run stops there, stdout naming the routine as it is
// and the support log in lower case. The translated OS runs the cartridge's own and passes.
TEST_F(SessionWiring, OsStopThreadStopsTheNativeOsRun) {
    const auto native = run_program(stop_thread_program, stop_thread_cartridge, {"--probe-retraces", "3"},
                                    {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(native.exit_code, 4) << native.stderr_text;
    EXPECT_EQ(native.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"hle\",\"guest_target\":\"0x80096d30\","
              "\"operation\":\"osStopThread\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_NE(read_file(log()).find("failure=hle/osstopthread\n"), std::string::npos) << read_file(log());
    const auto translated = run_program(stop_thread_program, stop_thread_cartridge, {"--probe-retraces", "3"});
    EXPECT_EQ(translated.exit_code, 0) << translated.stdout_text << translated.stderr_text;
}

// The boot osStartThread returns once no thread is ready, and the boot code then returns with
// its thread still parked in `dispatch`: the run ends as a trap does, not in the thread's abort.
TEST_F(SessionWiring, ABootThatReturnsWithAParkedThreadEndsAsGeneratedReturned) {
    const auto exit = run_program(parked_program, parked_cartridge, {"--probe-retraces", "3"},
                                  {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_EQ(exit.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"generated\",\"guest_target\":\"0x80000414\","
              "\"operation\":\"returned\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    EXPECT_NE(read_file(log()).find("failure=generated/returned\nnative_exit=0x00000004\n"), std::string::npos)
        << read_file(log());
}

// The native OS boots the game: the boot osStartThread runs the main thread, the VI manager's
// substitute and the retraces, and the stable boot's line is the parent's to accept.
TEST_F(SessionWiring, TheNativeOsBootsTheGameToAStableBoot) {
    const auto exit = run_program(native_boot_program, native_boot_cartridge, {"--probe-retraces", "3"},
                                  {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string& line = exit.stdout_text;
    EXPECT_EQ(line.rfind("{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\"", 0), 0u) << line;
    for (const char* key : {"vi_retraces", "vi_interrupts", "vi_messages_delivered"}) {
        EXPECT_EQ(json_number(line, key), 3u) << key;
    }
    EXPECT_EQ(json_number(line, "threads_created"), 2u) << "the main thread and the VI manager";
    EXPECT_NE(line.find("\"mmio_trace\":\"r:0xa4400010,"), std::string::npos) << "VI_CURRENT after each receive";
    EXPECT_NE(line.find("\"vi_queue\":\"0x80300000\""), std::string::npos);

    // Past the stable boot's three retraces the probe line reports the native OS's calls and threads:
    // the main thread ready, the VI manager's substitute waiting on its event queue.
    const auto probe = run_program(native_boot_program, native_boot_cartridge, {"--probe-retraces", "5"},
                                   {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(probe.exit_code, 0) << probe.stdout_text << probe.stderr_text;
    EXPECT_EQ(probe.stdout_text.rfind("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\"", 0), 0u);
    EXPECT_NE(probe.stdout_text.find("\"hle_counts\":\"osCreatePiManager=1,osCreateThread=2,"), std::string::npos)
        << probe.stdout_text;
    EXPECT_NE(probe.stdout_text.find("\"thread_summary\":\"0:10:1:00000000:8000047c,1:254:2:80300040:80098bb8\""),
              std::string::npos)
        << probe.stdout_text;
}

// The default cartridge on the native OS: its own osInitialize is not run, so it starts its game
// thread through osCreateThread and osStartThread, and the thread registers the VI manager, SP
// and SI events before its loop. The stable boot is accepted and the probe line shows both threads.
TEST_F(SessionWiring, TheDefaultCartridgeBootsOnTheNativeOs) {
    const Environment native{{"ZVK_ORIGINAL_TIMING", "0"}};
    const auto stable = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"}, native);
    EXPECT_EQ(stable.exit_code, 0) << stable.stdout_text << stable.stderr_text;
    EXPECT_EQ(stable.stdout_text.rfind("{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\"", 0), 0u)
        << stable.stdout_text;
    EXPECT_EQ(json_number(stable.stdout_text, "threads_created"), 2u) << "the game thread and the VI manager";

    const auto probe = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "5"}, native);
    ASSERT_EQ(probe.exit_code, 0) << probe.stdout_text << probe.stderr_text;
    const std::string& line = probe.stdout_text;
    EXPECT_EQ(line.rfind("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"retrace-target\"", 0), 0u) << line;
    EXPECT_NE(line.find("\"hle_counts\":\"osCreateThread=2,"), std::string::npos) << line;
    EXPECT_TRUE(std::regex_search(line, std::regex("\"thread_summary\":\"0:10:1:00000000:[0-9a-f]{8},1:254:2:[0-9a-f]{8}:80098bb8\"")))
        << line;
    EXPECT_EQ(json_number(line, "decoded_audio_tasks"), 1u) << "the one audio task its loop starts on this OS";
}

// The devices of the native OS in the same boot: the main thread loads overlay section 1 by
// cartridge DMA and calls into it, reads the controllers each frame, runs an audio task a frame
// through the audio microcode and saves one flash page.
TEST_F(SessionWiring, TheNativeOsServesTheCartridgeDevices) {
    const auto probe = run_program(native_boot_program, native_boot_cartridge, {"--probe-retraces", "5"},
                                   {{"ZVK_ORIGINAL_TIMING", "0"}});
    ASSERT_EQ(probe.exit_code, 0) << probe.stdout_text << probe.stderr_text;
    const std::string& line = probe.stdout_text;
    EXPECT_GE(json_number(line, "pi_dma"), 1u);
    EXPECT_EQ(json_number(line, "overlay_publications"), 1u);
    EXPECT_NE(line.find("\"overlay_sequence\":\"1\""), std::string::npos) << line;
    EXPECT_GE(json_number(line, "controller_read_start_calls"), 4u);
    EXPECT_EQ(json_number(line, "controller_get_data_calls"), json_number(line, "controller_read_start_calls"));
    EXPECT_GE(json_number(line, "decoded_audio_tasks"), 3u) << "every started audio task ran";
    EXPECT_NE(line.find("osFlashWriteArray=1,osFlashReadArray=1,"), std::string::npos) << line;
    EXPECT_NE(line.find("bzero=1,osWritebackDCacheAll=1,"), std::string::npos) << line;

    // The poll target is met by the controller reads served; the flash page reaches the save file;
    // the reads of polls 1 and 2 leave their controller-return lines.
    const fs::path replay = folder() / "replay.txt";
    std::ofstream(replay) << "zvk-phase8-input-v9\n0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n";
    const fs::path save = folder() / "zvk.flash";
    const fs::path hashes = folder() / "retrace.jsonl";
    const auto polls = run_program(native_boot_program, native_boot_cartridge, {"--probe-polls", "4"},
                                   {{"ZVK_ORIGINAL_TIMING", "0"},
                                    {"ZVK_PHASE8_INPUT_REPLAY", replay.string()},
                                    {"ZVK_PHASE9_REPLAY_BY_POLL", "1"},
                                    {"ZVK_PHASE8_SAVE_PATH", save.string()},
                                    {"ZVK_PHASE9_RETRACE_HASH", hashes.string()},
                                    {"ZVK_PHASE9_POLL_HASHES", "1"},
                                    {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                                    {"ZVK_PHASE9_EVENT_TRACE_RANGE", "1:2"},
                                    {"ZVK_PHASE9_CONTROLLER_RETURN", "1"}});
    ASSERT_EQ(polls.exit_code, 0) << polls.stdout_text << polls.stderr_text;
    EXPECT_EQ(polls.stdout_text.rfind("{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"poll-target\",\"poll_target\":4,", 0),
              0u)
        << polls.stdout_text;
    EXPECT_EQ(json_number(polls.stdout_text, "flash_persist_count"), 1u);
    const std::vector<std::string> returns = lines_of(read_file(hashes.string() + ".controller-return.tsv"));
    ASSERT_EQ(returns.size(), 3u);
    for (std::size_t i = 1; i < returns.size(); ++i) {
        const auto row = tsv_rows(returns[i], std::to_string(i));
        ASSERT_EQ(row.size(), 1u) << returns[i];
        ASSERT_EQ(row[0].size(), 7u);
        EXPECT_EQ(row[0][1], std::to_string(i)) << "the poll";
        EXPECT_EQ(row[0][6].size(), 48u) << "the 24 bytes of the pad array";
    }
    const std::string image = read_file(save);
    ASSERT_EQ(image.size(), 131'072u);
    constexpr std::size_t page = 5 * 128;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const auto expected = static_cast<char>(i >= page && i < page + 128 ? ((i - page) * 3 + 7) & 0xFF : 0xFF);
        ASSERT_EQ(image[i], expected) << "byte " << i;
    }
}

// A graphics task goes to the graphics bridge, which prepares it and, for a data size of 27,
// submits it at once; this game registered no DP event, so the completion it would signal has
// nowhere to go and the run ends at the submission.
TEST_F(SessionWiring, AGraphicsTaskWithoutItsCompletionEventsEndsTheRunAtItsSubmission) {
    const auto exit = run_program(native_gfx_program, native_gfx_cartridge, {"--probe-retraces", "5"},
                                  {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_EQ(exit.stdout_text,
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"renderer\",\"guest_target\":\"0x800991bc\","
              "\"operation\":\"completion-events\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
}

// With the leaf probe the cartridge's own small OS routines run and are checked against the
// native services: osInitialize ends the PIF boot, the SP routines load and start each audio task
// on the SP model, and the completion leaves the SP halted. The stable boot is still accepted.
TEST_F(SessionWiring, TheLeafChecksKeepTheNativeBootStable) {
    const Environment leaf{{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_LEAF_PROBE", "1"}};
    const auto stable = run_program(native_boot_program, native_boot_cartridge, {"--probe-retraces", "3"}, leaf);
    EXPECT_EQ(stable.exit_code, 0) << stable.stdout_text << stable.stderr_text;
    EXPECT_EQ(stable.stdout_text.rfind("{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\"", 0), 0u)
        << stable.stdout_text;
    EXPECT_NE(stable.stdout_text.find("\"mmio_trace\":\"w:0xbfc007fc,"), std::string::npos) << "the PIF boot ended first";

    const auto probe = run_program(native_boot_program, native_boot_cartridge, {"--probe-retraces", "5"}, leaf);
    ASSERT_EQ(probe.exit_code, 0) << probe.stdout_text << probe.stderr_text;
    EXPECT_GE(json_number(probe.stdout_text, "decoded_audio_tasks"), 3u);
    EXPECT_EQ(json_number(probe.stdout_text, "decoded_audio_tasks"), json_number(probe.stdout_text, "sp_task_start_calls"));
}

// A trap keeps the guest RAM as it failed: the whole 4 MiB in the console's byte order.
TEST_F(SessionWiring, TrapWritesTheRdramCapture) {
    const fs::path capture = folder() / "trap.bin";
    const auto exit = run_program(audio_miss_program, audio_miss_cartridge, {"--probe-retraces", "3"},
                                  {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"audio-task-rejected\""), std::string::npos) << exit.stdout_text;
    const std::string image = read_file(capture);
    ASSERT_EQ(image.size(), execution::rdram_size);
    // The memory-size word the boot code left at 0x80000318: 4 MiB, most significant byte first.
    EXPECT_EQ(image.substr(0x318, 4), std::string("\x00\x40\x00\x00", 4));
}

// The value-check watch runs with the slow path and writes nothing while the pointer stays sound;
// the page and debug-register methods have their own runs with the model-watch cartridge.
TEST_F(SessionWiring, ModelPointerWatchRunsWithTheSlowPath) {
    const std::string capture = (folder() / "rdram.bin").string();
    const auto on = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                {{"ZVK_PHASE8_RDRAM_CAPTURE", capture}, {"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", "1"}});
    EXPECT_EQ(on.exit_code, 0) << on.stdout_text << on.stderr_text;
    EXPECT_FALSE(fs::exists(capture + ".fault.txt"));
}

// The crash-capture registration lasts as long as its process: orderly ends remove it, and a
// start sweeps the keys of processes that are gone.
TEST_F(SessionWiring, RunsLeaveTheCrashRegistrationSettingsAsTheyWere) {
    // A copy of the game program with a crash module beside it, so that the registration is made.
    const fs::path bin = folder() / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / "zvk-native-boot";
    fs::copy_file(ZVK_NATIVE_BOOT_PATH, program);
    std::ofstream(bin / "zvk-wer-capture.so").put('\0');

    // Ids never reach pid_max, so a key under it belongs to no process.
    const std::string dead = lines_of(read_file("/proc/sys/kernel/pid_max")).at(0);
    const fs::path settings = folder() / "config" / "zvk" / "settings";
    fs::create_directories(settings.parent_path());
    const std::string kept = "user/choice=kept\nwer/runtime-exception-helper-modules/" + (bin / "zvk-wer-capture.so").string() +
                             "=dword:0\n";
    std::ofstream(settings, std::ios::binary) << kept << "wer/runtime-exception-module/" << dead << "=x;0x1\n";

    // The first run sweeps the dead key; the later ones start over settings their predecessor
    // left, so a registration an orderly end kept would show.
    constexpr int runs = 3;
    for (int run = 0; run < runs; ++run) {
        const auto exit = run_program(program, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                      {{"ZVK_SUPPORT_WER", "1"}});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        EXPECT_EQ(read_file(settings), kept) << "after run " << run;
    }
    // The registration was made every time, not skipped.
    std::size_t registered = 0;
    for (const std::string& line : lines_of(read_file(log()))) registered += line == "capture_monitor=wer" ? 1 : 0;
    EXPECT_EQ(registered, static_cast<std::size_t>(runs));
}

// The cartridge's main update places overlay section 1 in RAM itself and calls it there; the
// overlay's step routine, reached at its linked address, is the entry probe's target and the
// frame counter both the watched and the update word.
std::uint32_t cartridge_symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }

std::string hex_word(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

TEST_F(SessionWiring, CompletedUpdatesWriteTheUpdateWindowProbes) {
    const std::string counter = hex_word(cartridge_symbol("frame_counter"));
    const std::uint32_t step = cartridge_symbol("ovl_step");
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "6"},
                                  {{"ZVK_PHASE9_RETRACE_HASH", (folder() / "retrace.jsonl").string()},
                                   {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                                   {"ZVK_PHASE9_FOCUS_UPDATES", "2:3"},
                                   {"ZVK_PHASE9_WATCH_WORD", counter},
                                   {"ZVK_PHASE9_ENTRY_TARGET", hex_word(step)},
                                   {"ZVK_PHASE9_UPDATE_WORD", counter},
                                   {"ZVK_PHASE8_PROGRESS", (folder() / "progress.json").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::uint64_t updates = json_number(exit.stdout_text, "completed_updates");
    ASSERT_GE(updates, 4u) << exit.stdout_text;
    // The timing trace numbers every update.
    const auto game_updates = tsv_rows(read_file(folder() / "progress.json.timing.tsv"), "game-update");
    ASSERT_EQ(game_updates.size(), updates);
    for (std::size_t u = 0; u < updates; ++u) EXPECT_EQ(game_updates[u][4], std::to_string(u + 1));

    // The overlay's step at its linked address, entered once an update, in updates 1 to 4.
    const std::vector<std::string> entries = lines_of(read_file(folder() / "entry-args.tsv"));
    ASSERT_EQ(entries.size(), 5u);
    char target[16];
    std::snprintf(target, sizeof target, "0x%x", step);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::vector<std::string> fields = tsv_rows(entries[i], std::to_string(i)).at(0);
        EXPECT_EQ(fields[3], target);
        EXPECT_EQ(fields[4], "0x" + std::to_string(i)) << "the frame counter of the update";
    }

    // The counter changes in the frame routine and again seen from the main update around it.
    const std::vector<std::string> watch = lines_of(read_file(folder() / "watch-word.tsv"));
    ASSERT_EQ(watch.size(), 1u + 2 * 4);
    for (std::size_t u = 1; u <= 4; ++u) {
        const auto inner = tsv_rows(watch[2 * u - 1], std::to_string(u)).at(0);
        const auto outer = tsv_rows(watch[2 * u], std::to_string(u)).at(0);
        EXPECT_EQ(std::stoul(inner[3]), std::stoul(outer[3]) + 1) << "the frame routine one call deeper";
        EXPECT_EQ(outer[4], "0x80044fac");
        EXPECT_EQ(outer[7], "0x" + std::to_string(u));
    }

    const std::vector<std::string> words = lines_of(read_file(folder() / "update-word.tsv"));
    ASSERT_EQ(words.size(), 1 + updates);
    for (std::size_t u = 1; u <= updates; ++u) {
        const auto fields = tsv_rows(words[u], std::to_string(u)).at(0);
        EXPECT_EQ(fields[4], counter);
        EXPECT_EQ(std::stoul(fields[5], nullptr, 16), u) << "the counter after update " << u;
    }
    const std::vector<std::string> hashes = lines_of(read_file(folder() / "retrace.jsonl.updates.jsonl"));
    ASSERT_EQ(hashes.size(), 1 + updates);
    for (std::size_t u = 1; u <= updates; ++u) {
        const std::string start = "{\"kind\":\"zvk-phase9-update-hash\",\"schema\":1,\"update\":" + std::to_string(u) + ",";
        EXPECT_EQ(hashes[u].substr(0, start.size()), start);
    }
    for (const char* image : {"focus-update-2.rdram", "focus-update-3.rdram"})
        EXPECT_EQ(fs::file_size(folder() / image), execution::rdram_size) << image;
    EXPECT_FALSE(fs::exists(folder() / "focus-update-1.rdram"));
    EXPECT_FALSE(fs::exists(folder() / "focus-update-4.rdram"));
}

// A call where neither a translated function nor a loaded module is ends the run at that address.
TEST_F(SessionWiring, ACallWhereNothingIsLoadedEndsTheRunUnresolved) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_UNRESOLVED_CALL_PATH, ZVK_TEST_CARTRIDGE_UNRESOLVED_CALL_PATH,
                                  {"--probe-retraces", "6"});
    EXPECT_EQ(exit.exit_code, 4) << exit.stdout_text << exit.stderr_text;
    char line[200];
    std::snprintf(line, sizeof line,
                  "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"generated\",\"guest_target\":\"%s\","
                  "\"operation\":\"unresolved\",",
                  hex_word(cartridge_symbol("overlay_work")).c_str());
    EXPECT_NE(exit.stdout_text.find(line), std::string::npos) << exit.stdout_text;
}

}  // namespace
}  // namespace zvk::boot::native
