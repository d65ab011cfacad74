#include "boot/child_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "host/host.h"
#include "game/bindings/bindings.h"
#include "platform/process.h"
#include "runtime/console/console.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::Environment;

// Game-program builds over the cartridge variants: "returning" has a main routine that comes
// back, "stub_budget" an entry stub that never reaches its jump.
constexpr const char* returning_program = ZVK_NATIVE_BOOT_RETURNING_PATH;
constexpr const char* returning_cartridge = ZVK_TEST_CARTRIDGE_RETURNING_PATH;
constexpr const char* stub_budget_program = ZVK_NATIVE_BOOT_STUB_BUDGET_PATH;
constexpr const char* stub_budget_cartridge = ZVK_TEST_CARTRIDGE_STUB_BUDGET_PATH;
// "stack_edge" calls its frame routine with sp + 20 past the end of RAM.
constexpr const char* stack_edge_program = ZVK_NATIVE_BOOT_STACK_EDGE_PATH;
constexpr const char* stack_edge_cartridge = ZVK_TEST_CARTRIDGE_STACK_EDGE_PATH;
constexpr const char* stack_edge_data = ZVK_TEST_CARTRIDGE_STACK_EDGE_DATA;
// The entry address of both runnable cartridges: their main routine right after a short stub.
constexpr const char* cartridge_entry = "0x80000438";
constexpr const char* returning_entry = "0x80000414";
// The cartridge's frame-counter store, the first instruction after the retrace receive returns.

using test_support::read_file;

std::string first_trap(const std::string& category, const std::string& target, const std::string& operation) {
    return "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"" + category + "\",\"guest_target\":\"" +
           target + "\",\"operation\":\"" + operation + "\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n";
}

class ChildSessionRun : public ::testing::Test {
protected:
    fs::path log() const { return m_folder / "support.log"; }
    fs::path folder() const { return m_folder; }

    /// The game program as the user starts it: the parent checks the image and supervises.
    platform::ProcessExit run_program(const char* program, const char* rom, std::vector<std::string> args,
                                      Environment env = {}) {
        args.insert(args.begin(), {"--rom", rom});
        args = test_support::with_run_test_watchdog(std::move(args));
        return run(program, std::move(args), std::move(env));
    }
    /// The real child session under a parent that does not check the image first, so that the
    /// child's own checks are reached.
    platform::ProcessExit run_child_of(const char* program, const std::string& rom, Environment env = {}) {
        env.emplace_back("ZVK_TEST_CHILD_MODE", "boot");
        env.emplace_back("ZVK_TEST_CHILD_PROGRAM", program);
        return run(ZVK_SUPERVISOR_TEST_CHILD_PATH,
                   {"--supervise", rom, test_support::run_test_watchdog_ms, "3", "0", "0", "80000438"}, std::move(env));
    }

private:
    platform::ProcessExit run(const fs::path& program, std::vector<std::string> args, Environment env) {
        env.emplace_back("ZVK_SUPPORT_LOG", log().string());
        env.emplace_back("XDG_CONFIG_HOME", (m_folder / "config").string());
        return test_support::run_child(program, std::move(args), std::move(env),
                                       {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                        "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"});
    }
    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
};

TEST_F(ChildSessionRun, WrongRevisionEndsTheChildWithTwoBeforeAnythingIsBuilt) {
    const auto exit = run_child_of(ZVK_NATIVE_BOOT_PATH, returning_cartridge);
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_EQ(exit.stdout_text, "");
    EXPECT_EQ(exit.stderr_text,
              "native boot setup failed: ROM does not match the revision linked into this executable\n"
              "native boot child rejected: exit=0x00000002\n");
    // The child logs its boot and nothing of a session.
    EXPECT_EQ(read_file(log()), "native=boot\nnative_exit=0x00000002\n");
}

TEST_F(ChildSessionRun, EntryStubOutOfBudgetIsAResetHandoffFailure) {
    const auto exit = run_child_of(stub_budget_program, stub_budget_cartridge);
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_EQ(exit.stdout_text, "");
    EXPECT_EQ(exit.stderr_text,
              "native boot setup failed: reset handoff budget\nnative boot child rejected: exit=0x00000003\n");
    EXPECT_EQ(read_file(log()), "native=boot\nnative_exit=0x00000003\n");
}

TEST_F(ChildSessionRun, ParentRefusesAStubThatNeverEnds) {
    // The parent's own entry check interprets the same stub: no child is started.
    const auto exit = run_program(stub_budget_program, stub_budget_cartridge, {"--probe-retraces", "3"});
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_EQ(exit.stdout_text, "");
    EXPECT_EQ(exit.stderr_text, "");
}

TEST_F(ChildSessionRun, EntryFunctionThatReturnsIsOneGeneratedReturnedTrap) {
    // Without the game's OS code the entry function runs directly on the main thread.
    const auto exit = run_program(returning_program, returning_cartridge, {"--probe-retraces", "3"},
                                  {{"ZVK_ORIGINAL_TIMING", "0"}});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text, first_trap("generated", returning_entry, "returned"));
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    EXPECT_EQ(read_file(log()),
              "native=boot\nnative=boot\nnative=rom-ready\ncapture_monitor=wer\n"
              "renderer_requested=auto\nrenderer_host=standalone\nrenderer_selected=vulkan\nrenderer_setup=ready\n"
              "native=renderer-ready\nnative=running\nfailure=generated/returned\nnative_exit=0x00000004\n");
}

TEST_F(ChildSessionRun, GuestThreadThatReturnsBreaksTheTransportContract) {
    // With the game's OS code the entry runs as a guest thread, which must never return.
    const auto exit = run_program(returning_program, returning_cartridge, {"--probe-retraces", "3"});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text, first_trap("guest-os", "0x8000042c", "transport-contract"));
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "guest OS transport failure: guest thread returned without cleanup\n");
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", address);
    return text;
}

// The frame routine of a cartridge variant, from the symbol row of its game data file.
std::uint32_t frame_routine_of(const char* game_data) {
    std::istringstream lines(read_file(game_data));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name, revision;
        std::uint32_t segment = 1, offset = 0;
        words >> kind >> name >> revision >> segment >> offset;
        if (kind == "symbol" && name == "game.frame" && segment == 0) return 0x8000'0400u + offset;
    }
    ADD_FAILURE() << "no game.frame in " << game_data;
    return 0;
}

std::vector<std::vector<std::string>> trace_records(const fs::path& path, std::string_view event) {
    return test_support::tsv_rows(read_file(path), 1, event);
}

// The calls of the traced frame routine are recorded as the game thread makes them, once a field;
// the entry address listed beside it is never called.
TEST_F(ChildSessionRun, TracedFrameRoutineWritesTracedCallRecords) {
    const console::GameBindings& bindings = *console::linked_game_data().bindings;
    std::optional<std::uint32_t> frame;
    for (const console::SymbolBinding& symbol : bindings.symbols)
        if (symbol.name == "game.frame")
            frame = console::resolve_entry_address(*console::linked_game_data().descriptor, symbol.reference);
    ASSERT_TRUE(frame);
    const fs::path trace = folder() / "gameplay.tsv";
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                  {{"ZVK_GAMEPLAY_TRACE", trace.string()},
                                   {"ZVK_DIAGNOSTIC_TRACE_CALLS", "80000400," + hex_address(*frame)}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const auto calls = trace_records(trace, "traced-call");
    ASSERT_GE(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].size(), 2u + 12u);
        EXPECT_EQ(calls[i][3], hex_address(*frame));
        EXPECT_EQ(calls[i][4], calls[0][4]) << "one call site, in the game thread's loop";
        EXPECT_EQ(calls[i].back(), hex_address(static_cast<std::uint32_t>(i + 1))) << "its count";
    }
    EXPECT_EQ(trace_records(trace, "traced-call-memory").size(), calls.size());
    EXPECT_EQ(trace_records(trace, "traced-call-block").size(), 2 * calls.size());
}

TEST_F(ChildSessionRun, ATracedCallWithItsStackPastRamIsAMemoryTrap) {
    const std::uint32_t frame = frame_routine_of(stack_edge_data);
    const fs::path trace = folder() / "gameplay.tsv";
    const auto exit = run_program(stack_edge_program, stack_edge_cartridge, {"--probe-retraces", "3"},
                                  {{"ZVK_GAMEPLAY_TRACE", trace.string()},
                                   {"ZVK_DIAGNOSTIC_TRACE_CALLS", hex_address(frame)}});
    EXPECT_EQ(exit.exit_code, 4) << "a trap, not an abort";
    EXPECT_EQ(exit.stdout_text, first_trap("memory", "0x" + std::string(8 - hex_address(frame).size(), '0') +
                                                         hex_address(frame), "invalid-mod-memory-range"));
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    EXPECT_NE(read_file(log()).find("failure=memory/invalid-mod-memory-range\n"), std::string::npos);
    EXPECT_TRUE(trace_records(trace, "traced-call").empty()) << "nothing recorded of the failed call";
}

// The game records the cartridge builds at init, read from the RDRAM capture of a probe run through
// the cartridge's own binding tables, as the gates read them in a session.
class ChildSessionGameState : public ChildSessionRun {
protected:
    std::vector<std::uint8_t> capture_after(int retraces) {
        const fs::path capture = folder() / ("rdram-" + std::to_string(retraces) + ".bin");
        const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path,
                                      // Slow under the thread sanitizer on a loaded machine.
                                      {"--probe-retraces", std::to_string(retraces), "--watchdog-ms", test_support::run_test_watchdog_ms},
                                      {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()}});
        EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
        const std::string bytes = read_file(capture);
        EXPECT_EQ(bytes.size(), execution::rdram_size);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(ChildSessionGameState, ThePlayerIsFreeAfterThirtyRetraces) {
    std::vector<std::uint8_t> ram = capture_after(30);
    ASSERT_EQ(ram.size(), execution::rdram_size);
    const game::GameMemoryContext m({ram.data(), ram.size()}, false);
    EXPECT_LT(m.read_resident_u32("globals.frameCounter", 0), 40u);
    const std::uint32_t actor = m.read_u32(m.read_resident_u32("globals.playerList", 0));
    const std::uint32_t control = m.read_u32(actor + m.member_offset("layout.actor.control"));
    ASSERT_NE(actor, 0u);
    EXPECT_EQ(m.player_actor_for_port(0), actor);
    EXPECT_EQ(m.player_actor_for_port(1), 0u);
    EXPECT_TRUE(m.is_player_controllable(actor));
    EXPECT_TRUE(m.is_player_unlocked(actor));
    EXPECT_FALSE(m.is_static_camera_active(actor));
    EXPECT_FALSE(m.is_boss_encounter(actor));
    EXPECT_EQ(m.player_character(control), m.read_resident_u32("globals.selectedPlayer", 0) + 348);
    const game::SidekickJoinState join = game::read_sidekick_join_state(m);
    EXPECT_EQ(join.sidekick, m.read_resident_u32("globals.sidekickActor", 0));
    EXPECT_EQ(join.owner, actor);
    EXPECT_EQ(join.slot, 1u);
    EXPECT_FALSE(join.joined) << "a cooperative join in mode 0";
}

TEST_F(ChildSessionGameState, FromFrameFortyTheScriptedCameraHasThePlayer) {
    std::vector<std::uint8_t> ram = capture_after(45);
    ASSERT_EQ(ram.size(), execution::rdram_size);
    const game::GameMemoryContext m({ram.data(), ram.size()}, false);
    EXPECT_GE(m.read_resident_u32("globals.frameCounter", 0), 40u);
    const std::uint32_t actor = m.player_actor_for_port(0);
    ASSERT_NE(actor, 0u);
    EXPECT_FALSE(m.is_player_controllable(actor));
    EXPECT_TRUE(m.is_static_camera_active(actor));
    EXPECT_FALSE(m.is_player_unlocked(actor));
    EXPECT_EQ(game::read_sidekick_join_state(m).slot, 4u) << "no join while the camera is scripted";
}

// The cartridge's game thread takes one VI interrupt a field; its handler sends the retrace message
// that the frame loop receives, and the third one ends the probe.
TEST_F(ChildSessionRun, RetraceProbeReachesItsTargetAndTheParentRelaysOneOriginalOsLine) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"});
    EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    // The first field's audio task may still be running when the second retrace message is taken
    // (the cartridge's own work in its first fields decides), so one or two tasks are started
    // and decoded before the third; the auxiliary image's graphics task follows in each of the two
    // fields, the frame's in the first only (a game frame lasts two fields).
    const std::regex line(
        "\\{\"kind\":\"zvk-phase9-original-os-probe\",\"acceptance\":false,\"status\":\"retrace-target\","
        "\"poll_target\":0,\"retrace_target\":3,\"vi_retraces\":3,\"controller_samples\":3,"
        "\"completed_updates\":0,\"cpu_count\":[1-9][0-9]*,\"instructions\":[1-9][0-9]*,\"graphics_tasks\":3,"
        "\"decoded_audio_tasks\":[12],\"unsupported_accesses\":0,\"runtime_snapshot_complete\":false,"
        "\"state_hash\":\"[0-9a-f]{64}\"\\}\n");
    EXPECT_TRUE(std::regex_match(exit.stdout_text, line)) << exit.stdout_text;
    // Three fields of guest time at least: 525 half-lines of 3,094 video clocks, in COUNT ticks.
    const std::smatch count = [&] {
        std::smatch m;
        std::regex_search(exit.stdout_text, m, std::regex("\"cpu_count\":([0-9]+)"));
        return m;
    }();
    ASSERT_EQ(count.size(), 2u);
    EXPECT_GT(std::stoull(count[1].str()), 2u * 783'000u);
}

// The guest address of the cartridge's frame-counter store, from its linked bindings.
std::string frame_counter_store_pc() {
    for (const console::InstructionBinding& binding : console::linked_game_data().bindings->instructions)
        if (binding.name == "layout.frame.counterStore")
            if (const auto pc = console::resolve_instruction_address(*console::linked_game_data().descriptor,
                                                                     binding.reference))
                return "0x" + hex_address(*pc);
    return "";
}

std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::uint64_t json_number(const std::string& line, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"" + key + "\":([0-9]+)"))) return ~std::uint64_t{0};
    return std::stoull(m[1].str());
}

// The cartridge polls the controller once a frame before it waits for the retrace. Every reader
// of the retrace and poll counts sees the one record the dispatcher advances: the point probe
// after each receive, the gameplay trace's paced fields, the timing trace's health row and the
// probe line all agree.
TEST_F(ChildSessionRun, RetraceAndPollCountsAgreeInEveryTraceOfAProbeRun) {
    const fs::path folder = log().parent_path();
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                  {{"ZVK_PHASE9_RETRACE_HASH", (folder / "retrace.jsonl").string()},
                                   {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                                   {"ZVK_PHASE9_FOCUS_UPDATES", "1:2"},
                                   {"ZVK_PHASE9_POINT_PCS", frame_counter_store_pc()},
                                   {"ZVK_PHASE8_PROGRESS", (folder / "progress.json").string()},
                                   {"ZVK_GAMEPLAY_TRACE", (folder / "gameplay.tsv").string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::uint64_t retraces = json_number(exit.stdout_text, "vi_retraces");
    EXPECT_EQ(retraces, 3u) << exit.stdout_text;
    EXPECT_EQ(json_number(exit.stdout_text, "controller_samples"), retraces) << exit.stdout_text;

    // One point-probe row after each receive but the last, which ends the run inside it.
    const auto points = tsv_rows(read_file(folder / "point-probe.tsv"));
    ASSERT_EQ(points.size(), retraces);
    EXPECT_EQ(points[0][1], "vi_retraces");
    EXPECT_EQ(points[0][2], "controller_polls");
    for (std::size_t row = 1; row < points.size(); ++row) {
        EXPECT_EQ(points[row][1], std::to_string(row));
        EXPECT_EQ(points[row][2], std::to_string(row));
    }

    // The timing trace's health row: kind, vi_frames, vi_retraces, ...
    bool health = false;
    for (const auto& row : tsv_rows(read_file(folder / "progress.json.timing.tsv"))) {
        if (row.empty() || row[0] != "original-os-health") continue;
        health = true;
        ASSERT_GE(row.size(), 3u);
        EXPECT_NE(row[1], "0");
        EXPECT_EQ(row[2], std::to_string(retraces));
    }
    EXPECT_TRUE(health);

    // Each paced field's "vi-work" record starts with the retraces seen so far (hexadecimal).
    std::uint64_t previous = 0;
    std::size_t fields = 0;
    for (const auto& row : tsv_rows(read_file(folder / "gameplay.tsv"))) {
        if (row.size() < 3 || row[1] != "vi-work") continue;
        const std::uint64_t seen = std::stoull(row[2], nullptr, 16);
        EXPECT_GT(seen, previous);
        EXPECT_LE(seen, retraces);
        previous = seen;
        ++fields;
    }
    EXPECT_GT(fields, 0u);
}

// The cartridge plays one fixed AI buffer a field: frame k is left k x 64 and right its complement.
std::string cartridge_ai_buffer() {
    std::string bytes;
    for (std::uint32_t k = 0; k < 512; ++k) {
        for (const std::uint32_t sample : {k * 64, ~(k * 64)}) {
            bytes.push_back(static_cast<char>(sample & 0xFF));
            bytes.push_back(static_cast<char>((sample >> 8) & 0xFF));
        }
    }
    return bytes;
}

// The launcher's volume file reaches the output and its watcher runs for the whole session and
// stops with it; the capture keeps the game's samples whatever the volume.
TEST_F(ChildSessionRun, AMasterVolumeFileIsWatchedWithoutChangingTheCapture) {
    const fs::path pcm = folder() / "pcm.raw";
    const fs::path volume = folder() / "audio.ini";
    std::ofstream(volume, std::ios::binary) << "version=1\nvolume=50\nmuted=0\n";
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "12"},
                                  {{"ZVK_PHASE8_PCM_CAPTURE", pcm.string()},
                                   {"ZVK_MASTER_VOLUME_CONFIG", volume.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string buffer = cartridge_ai_buffer();
    const std::string captured = read_file(pcm);
    ASSERT_FALSE(captured.empty());
    ASSERT_EQ(captured.size() % buffer.size(), 0u);
    for (std::size_t n = 0; n < captured.size() / buffer.size(); ++n)
        EXPECT_EQ(captured.compare(n * buffer.size(), buffer.size(), buffer), 0) << "buffer " << n;
}

// Every AI buffer is captured and named by one "queue" line. The device starts once the first
// frame is rendered and the queue holds its start threshold; with the master volume at 50 the disk
// driver plays the captured samples halved (toward zero) from the first buffer on.
TEST_F(ChildSessionRun, PcmCaptureHoldsEveryAiBufferAndTheDevicePlaysThemAtTheMasterVolume) {
    const fs::path pcm = folder() / "pcm.raw";
    const fs::path disk = folder() / "disk.raw";
    const fs::path trace = folder() / "gameplay.tsv";
    const fs::path volume = folder() / "audio.ini";
    std::ofstream(volume, std::ios::binary) << "version=1\nvolume=50\nmuted=0\n";
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "30"},
                                  {{"ZVK_PHASE8_PCM_CAPTURE", pcm.string()},
                                   {"ZVK_GAMEPLAY_TRACE", trace.string()},
                                   {"ZVK_MASTER_VOLUME_CONFIG", volume.string()},
                                   {"SDL_AUDIODRIVER", "disk"},
                                   {"SDL_DISKAUDIOFILE", disk.string()}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string buffer = cartridge_ai_buffer();
    const std::string captured = read_file(pcm);
    ASSERT_EQ(captured.size() % buffer.size(), 0u);
    const std::size_t buffers = captured.size() / buffer.size();
    EXPECT_GE(buffers, 28u) << "one a field";
    for (std::size_t n = 0; n < buffers; ++n)
        EXPECT_EQ(captured.compare(n * buffer.size(), buffer.size(), buffer), 0) << "buffer " << n;

    std::istringstream events(read_file(folder() / "pcm.raw.events.csv"));
    std::string line;
    std::getline(events, line);
    EXPECT_EQ(line, "wall_us,event,queued_bytes,total_queued_bytes,consumed_bytes,vi,steady_us,delivered_frames,"
                    "missing_frames,stretched_frames");
    std::size_t queues = 0;
    std::size_t starts = 0;
    for (; std::getline(events, line);) {
        if (line.find(",queue,") != std::string::npos) {
            ++queues;
            EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+,queue,[0-9]+," + std::to_string(queues * 2048) +
                                                          ",[0-9]+,[0-9]+,[0-9]+,0,0,0")))
                << line;
        }
        if (line.find(",start,") != std::string::npos) ++starts;
    }
    EXPECT_EQ(queues, buffers);
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(trace_records(trace, "audio-payload").size(), buffers) << "AI record hashing is on with the capture";
    EXPECT_EQ(trace_records(trace, "audio-start").size(), 1u);

    // The first start plays the threshold's buffers in one piece: find them in the disk stream.
    constexpr std::size_t start_threshold = 14336;
    ASSERT_GE(captured.size(), start_threshold);
    std::string halved(start_threshold, '\0');
    for (std::size_t i = 0; i < start_threshold; i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, captured.data() + i, 2);
        sample = static_cast<std::int16_t>(sample / 2);
        std::memcpy(halved.data() + i, &sample, 2);
    }
    const std::string played = read_file(disk);
    const std::size_t first = played.find_first_not_of('\0');
    ASSERT_NE(first, std::string::npos) << "the device played";
    EXPECT_NE(played.find(halved), std::string::npos) << "the first buffers at half volume";
}

TEST_F(ChildSessionRun, APcmCaptureThatCannotBeCreatedStopsTheSetUp) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                  {{"ZVK_PHASE8_PCM_CAPTURE", (folder() / "missing" / "pcm.raw").string()}});
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_EQ(exit.stdout_text, "");
    EXPECT_EQ(exit.stderr_text,
              "native boot setup failed: PCM capture path\nnative boot child rejected: exit=0x00000003\n");
}

TEST_F(ChildSessionRun, RetraceHashRunWritesTheHashFileHeader) {
    const fs::path hash = log().parent_path() / "retrace.jsonl";
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                  {{"ZVK_PHASE9_RETRACE_HASH", hash.string()}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(read_file(hash).substr(0, 53), "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}\n");
}

// The three probe traces open beside the hash file for the window one update around the focus,
// each writing its header through the one handle the session keeps on its file.
TEST_F(ChildSessionRun, ProbeTraceRunWritesTheThreeProbeFilesBesideTheHashFile) {
    const fs::path folder = log().parent_path();
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                  {{"ZVK_PHASE9_RETRACE_HASH", (folder / "retrace.jsonl").string()},
                                   {"ZVK_PHASE9_UPDATE_HASHES", "1"},
                                   {"ZVK_PHASE9_FOCUS_UPDATES", "1:2"},
                                   {"ZVK_PHASE9_POINT_PCS", "0x80000400"},
                                   {"ZVK_PHASE9_DEVICE_EVENTS", "1"},
                                   {"ZVK_PHASE9_ERET_TRANSFERS", "1"},
                                   // Update 2 may take a retrace that was already waiting and see no ERET;
                                   // from update 3 on each update waits for its retrace.
                                   {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "3"}});
    EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "");
    EXPECT_TRUE(std::regex_match(exit.stdout_text,
                                 std::regex("\\{\"kind\":\"zvk-phase9-original-os-probe\",[^\n]*\"vi_retraces\":3,[^\n]*\\}\n")))
        << exit.stdout_text;

    std::string registers;
    for (int r = 0; r < 32; ++r) registers += "\tr" + std::to_string(r) + "_lo\tr" + std::to_string(r) + "_hi";
    const std::string device_header =
        "zvk-phase9-device-events-v1\tnative-pre-instruction-count\t1\t3\n"
        "sequence\tphase\tsource\tinvocation\tpc\topcode\tprevious_pc\tprevious_opcode\tclock_raw\t"
        "clock_anchor_pc\tdeadline_valid\tdeadline\tstatus\tcause\tmi_pending\tmi_mask\tthread" +
        registers + "\n";
    EXPECT_EQ(read_file(folder / "device-events.tsv").substr(0, device_header.size()), device_header);

    std::string eret_header =
        "zvk-native-eret-transfers-v1\t1\t3\n"
        "sequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount";
    for (int r = 0; r < 32; ++r) eret_header += "\tr" + std::to_string(r);
    eret_header += "\n";
    EXPECT_EQ(read_file(folder / "eret-transfers.tsv").substr(0, eret_header.size()), eret_header);

    const std::string effects = read_file(folder / "instruction-effects.bin");
    EXPECT_EQ(effects.substr(0, 12), std::string("ZVKEFX1\0\x03\0\0\0", 12));
}

TEST_F(ChildSessionRun, EndlessProbeEndsByTheWatchdog) {
    const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path,
                                  {"--probe-retraces", "1000000", "--watchdog-ms", "300"});
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text, first_trap("watchdog", cartridge_entry, "wall-clock"));
    EXPECT_EQ(test_support::without_surface_failure(exit.stderr_text), "") << "a run that gets as far as the renderer prints the surface line";
    // How far the child got in 300 ms depends on the machine; the end does not.
    const std::string text = read_file(log());
    const std::string end = "failure=watchdog/wall-clock\nnative_exit=0x00000004\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(ChildSessionRun, SettingsRefusalsEndTheChildWithTheirCodes) {
    struct Case {
        Environment env;
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {{{"ZVK_NAVIGATION_MOD", "1"}}, 2, "navigation mod requires ZVK_MOD_OUTPUT\n"},
        {{{"ZVK_ORIGINAL_TIMING", "0"}, {"ZVK_PHASE9_GUEST_OS_PROBE", "1"}},
         3,
         "native boot setup failed: guest OS probe requires the guest CPU root\n"},
        {{{"ZVK_GAMEPLAY_TRACE_ACTORS", "2"}}, 3, "native boot setup failed: gameplay trace actors\n"},
    };
    for (const Case& c : cases) {
        const auto exit = run_child_of(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, c.env);
        EXPECT_EQ(exit.exit_code, c.exit_code) << c.message;
        EXPECT_EQ(exit.stderr_text, c.message + "native boot child rejected: exit=0x0000000" +
                                        std::to_string(c.exit_code) + "\n");
    }
}

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Player 1's controller file is the one controls file that can stop a session.
constexpr const char* valid_controller_file =
    "version=1\ndevice=-3\nstick=0\ndeadzone=7849\nthreshold=8689\ntrigger=3855\ninvert_x=0\ninvert_y=0\n"
    "map0=0\nmap1=1\nmap2=23\nmap3=6\nmap4=11\nmap5=12\nmap6=13\nmap7=14\nmap8=9\nmap9=10\nmap10=22\n"
    "map11=21\nmap12=20\nmap13=19\n";

TEST_F(ChildSessionRun, ControllerFileThatDoesNotReadOrParseEndsTheChildWithTwo) {
    const fs::path folder = log().parent_path();
    write_file(folder / "empty.ini", "");
    write_file(folder / "large.ini", std::string(valid_controller_file) + std::string(4097, '#'));
    write_file(folder / "malformed.ini", std::string(valid_controller_file) + "deadzone=7849\n");
    for (const char* name : {"missing.ini", "empty.ini", "large.ini", "malformed.ini"}) {
        fs::remove(log());
        const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                      {{"ZVK_CONTROLLER_CONFIG", (folder / name).string()}});
        EXPECT_EQ(exit.exit_code, 2) << name << exit.stderr_text;
        EXPECT_EQ(exit.stdout_text, "") << name;
        EXPECT_NE(read_file(log()).find("native=rom-ready\nnative=controller-invalid\nnative_exit=0x00000002\n"),
                  std::string::npos)
            << name << read_file(log());
    }
}

// The input record's first line tells replay which controls were in force at start-up.
TEST_F(ChildSessionRun, ModernProfileBesideTheControllerFileMakesTheInputRecordVersionNine) {
    const fs::path folder = log().parent_path();
    write_file(folder / "controller.ini", valid_controller_file);
    const auto record_header = [&](const char* record) {
        const fs::path path = folder / record;
        const auto exit = run_program(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, {"--probe-retraces", "3"},
                                      {{"ZVK_CONTROLLER_CONFIG", (folder / "controller.ini").string()},
                                       {"ZVK_PHASE9_INPUT_RECORD", path.string()}});
        EXPECT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        return read_file(path).substr(0, 20);
    };
    EXPECT_EQ(record_header("without.txt"), "zvk-phase8-input-v2\n");
    host::PlayerInputSettings profile;
    write_file(folder / "modern-controls.ini", host::format_modern_controls(profile));
    EXPECT_EQ(record_header("disabled.txt"), "zvk-phase8-input-v2\n");
    profile.enabled = true;
    write_file(folder / "modern-controls.ini", host::format_modern_controls(profile));
    EXPECT_EQ(record_header("enabled.txt"), "zvk-phase8-input-v9\n");
}

class ChildSessionSaves : public ChildSessionRun {
protected:
    /// A retrace probe with both saves whose guest thread returns: the transport's trap ends it.
    platform::ProcessExit run_with_saves(const fs::path& flash, const fs::path& pak) {
        return run_program(returning_program, returning_cartridge,
                           {"--probe-retraces", "3", "--save", flash.string(), "--controller-pak", pak.string()});
    }
    fs::path folder() const { return log().parent_path(); }
};

std::string empty_pak_file() {
    const std::vector<std::uint8_t> image = console::ControllerPakStore(0x8000, 16).file_image();
    return std::string(image.begin(), image.end());
}

TEST_F(ChildSessionSaves, MissingSavesAreCreatedErasedAndEmpty) {
    const fs::path flash = folder() / "saves" / "new" / "korvanth.fla";
    const fs::path pak = folder() / "paks" / "port1.pak";
    const auto exit = run_with_saves(flash, pak);
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_EQ(exit.stdout_text, first_trap("guest-os", "0x8000042c", "transport-contract"));
    const std::string flash_bytes = read_file(flash);
    EXPECT_EQ(flash_bytes.size(), 131'072u);
    EXPECT_TRUE(flash_bytes == std::string(131'072, '\xFF')) << "an erased flash image";
    const std::string pak_bytes = read_file(pak);
    EXPECT_EQ(pak_bytes.size(), 32u);
    EXPECT_EQ(pak_bytes.substr(0, 8), "ZVKPAK01");
    EXPECT_EQ(pak_bytes, empty_pak_file());
}

TEST_F(ChildSessionSaves, ExistingValidSavesStayByteForByte) {
    const fs::path flash = folder() / "korvanth.fla";
    const fs::path pak = folder() / "port1.pak";
    const std::string flash_bytes = pattern_bytes(131'072);
    write_file(flash, flash_bytes);
    console::ControllerPakStore store(0x8000, 16);
    ASSERT_EQ(store.put_note("korvanth", {1, 2, 3, 4, 5}), console::SaveResult::done);
    ASSERT_EQ(store.write_file(pak), console::SaveResult::done);
    const std::string pak_bytes = read_file(pak);
    const fs::path old_pak = folder() / "port1.pak.before";
    fs::create_hard_link(pak, old_pak);

    const auto exit = run_with_saves(flash, pak);
    EXPECT_EQ(exit.exit_code, 4);
    EXPECT_TRUE(read_file(flash) == flash_bytes) << "the flash image is unchanged";
    EXPECT_EQ(read_file(pak), pak_bytes);
    // The trap wrote the pak back through the atomic writer: the same bytes in a new file.
    EXPECT_FALSE(fs::equivalent(pak, old_pak));
}

TEST_F(ChildSessionSaves, RefusedSaveFilesEndTheStartAndStayUntouched) {
    struct Case {
        std::string flash;
        std::optional<std::string> pak;  // none: no pak file exists
        std::string message;
    };
    const Case cases[] = {
        {pattern_bytes(131'071), std::nullopt, "native boot setup failed: save path\n"},
        {pattern_bytes(131'073), std::nullopt, "native boot setup failed: save path\n"},
        {pattern_bytes(131'072), "ZVKPAK01 but not a pak file at all", "native boot setup failed: controller pak path\n"},
    };
    const fs::path flash = folder() / "korvanth.fla";
    const fs::path pak = folder() / "port1.pak";
    for (const Case& c : cases) {
        write_file(flash, c.flash);
        if (c.pak) write_file(pak, *c.pak);
        const auto exit = run_with_saves(flash, pak);
        EXPECT_EQ(exit.exit_code, 3) << c.message;
        EXPECT_EQ(exit.stdout_text, "");
        EXPECT_EQ(exit.stderr_text, c.message + "native boot child rejected: exit=0x00000003\n");
        EXPECT_TRUE(read_file(flash) == c.flash) << c.message;
        // The pak row comes after the save row: a refused save makes no pak file.
        if (c.pak) EXPECT_EQ(read_file(pak), *c.pak);
        else EXPECT_FALSE(fs::exists(pak)) << c.message;
        fs::remove(flash);
        fs::remove(pak);
    }
}

TEST(ChildRetraceTarget, UnboundedInPlayAndPollRuns) {
    EXPECT_EQ(child_retrace_target(5, 0, false), 5u);
    EXPECT_EQ(child_retrace_target(5, 7, false), 0xFFFF'FFFFu);
    EXPECT_EQ(child_retrace_target(3, 0, true), 0xFFFF'FFFFu);
}

}  // namespace
}  // namespace zvk::boot::native
