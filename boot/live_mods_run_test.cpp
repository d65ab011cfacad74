// The live tools' mods in a probe run of the cartridge with the live output on, as the launcher's
// mods tool drives them: "mods.txt" switches all three mods on before the run; once live.json
// shows the player free (past the scripted camera of frames 40 to 47) the test writes the two gifts
// and the warp onto the level's exit; once the cartridge has taken the exit it writes a gift of the
// old generation. The RDRAM capture, the gameplay trace and live.json show what each did.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "game/bindings/bindings.h"
#include "game/bindings/navigation_tick.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/gameplay_trace.h"
#include "runtime/execution/execution.h"
#include "boot/live_run_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the mods in two ways. LiveModsRun starts the program on another thread and talks to it
// through files: it polls live.json, writes command files that name the level and generation it
// read there, and after the exit checks the last document, the trace and the captured memory.
// DiagnosticWarp runs the program once for its memory image, then calls the navigation tick in the
// test's own process on a changed copy of that image. In both, the order matters: a command needs
// values from a current document, and the memory must be prepared before the tick.
constexpr std::uint32_t exit_level = 263;
// The wait compares with >= because polling can miss the document of this very update and see a
// later one first.
constexpr std::uint64_t free_update = 54;  // the first sixth tick past the scripted camera

using live_run::now_ms;
using live_run::read_live;
using live_run::write_command;

// The member order matters. Members are destroyed in reverse, and the destructor of a future from
// std::async waits for its task, so a test that stops early still lets the child end before the
// folder and the paths it uses go away.
class LiveModsRun : public ::testing::Test {
protected:
    test_support::TempFolder folder;
    fs::path live = folder.path() / "live";
    fs::path capture = folder.path() / "rdram.bin";
    fs::path trace = folder.path() / "gameplay.tsv";
    std::future<platform::ProcessExit> run;
    bool level_change_seen = false;

    // The async policy is required: a deferred task would not start the child until get(), and
    // wait_for would poll without end because its status would not become ready. The lambda reads
    // the fixture's paths on the other thread, so they must not change while the run lasts.
    void start(int retraces) {
        run = std::async(std::launch::async, [this, retraces] {
            return test_support::run_child(
                ZVK_NATIVE_BOOT_PATH,
                test_support::with_run_test_watchdog(
                    {"--rom", cartridge::test_cartridge_path, "--probe-retraces", std::to_string(retraces)}),
                {{"ZVK_LIVE_OUTPUT", live.string()},
                 {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
                 {"ZVK_GAMEPLAY_TRACE", trace.string()},
                 {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
                 {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
                {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT"});
        });
    }

    /// The first live.json that `ready` accepts, read while the run goes on; none when it ended first.
    template <typename Ready>
    std::optional<json> wait_for(Ready ready) {
        for (;;) {
            // The end is sampled before the file is read, so a document written just before the
            // child ended is still offered to `ready` once. The 2 ms wait also sets the polling
            // pace. This needs a valid future, so no call may follow run.get().
            const bool ended = run.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready;
            if (const std::optional<json> document = read_live(live)) {
                // Noted for every document read, even one that `ready` turns down, because the
                // level change passes while the test is waiting for the level after it.
                if ((*document)["level"] == 0xFFFF'FFFFu) level_change_seen = true;
                if (ready(*document)) return document;
            }
            if (ended) return std::nullopt;
        }
    }
};

TEST_F(LiveModsRun, GiftsTheWarpAndTheHealthAndKillModsActOnTheCartridge) {
    // The folder and mods.txt must exist before the child starts, so that the mods are on from the
    // beginning of the run.
    fs::create_directories(live);
    write_command(live, "mods.txt", "ZVKMODS1 1 1 1\n");
    start(120);

    const std::optional<json> free = wait_for([](const json& d) {
        return d["update"] >= free_update && d["gameplay_active"] == true && !d["player"].is_null();
    });
    // An empty result means that the run has ended, so get() returns at once with the output that
    // explains why.
    if (!free) {
        const platform::ProcessExit ended = run.get();
        FAIL() << "the run ended before the player was free: " << ended.exit_code << ' ' << ended.stdout_text
               << ended.stderr_text;
    }
    const std::uint32_t level = (*free)["level"];
    const std::uint64_t generation = (*free)["generation"];
    ASSERT_EQ((*free)["exits"].size(), 1u);
    const std::uint32_t exit = (*free)["exits"][0]["address"];
    // The shared part of a command is level, generation, nonce and time in milliseconds. All three
    // files use nonce 1 and all must act, so this test relies on each command counting its own
    // nonces.
    const std::string head = std::to_string(level) + ' ' + std::to_string(generation) + " 1 " + std::to_string(now_ms());
    write_command(live, "give-weapons.txt", "ZVKWEAPONS1 " + head + '\n');
    write_command(live, "give-tavro.txt", "ZVKTAVRO1 " + head + '\n');
    write_command(live, "warp-exit.txt", "ZVKWARP1 " + head + ' ' + std::to_string(exit) + '\n');

    // Both conditions are needed: the new generation shows that a level change took place, and the
    // level shows that it led through the exit and is complete.
    const std::optional<json> after_exit =
        wait_for([&](const json& d) { return d["generation"] == generation + 1 && d["level"] == exit_level; });
    ASSERT_TRUE(after_exit) << "the run ended before the cartridge took the exit";
    EXPECT_TRUE(level_change_seen) << "the level change's own document";
    EXPECT_EQ((*after_exit)["weapon_grants"], 1);
    // A gift that still names the generation before the level change is refused; its nonce is used.
    write_command(live, "give-weapons.txt", "ZVKWEAPONS1 " + std::to_string(exit_level) + ' ' +
                                                std::to_string(generation) + " 2 " + std::to_string(now_ms()) + '\n');
    // A refused gift leaves the grant count as it was, so the nonce is the sign that the file was
    // read. Without this wait the checks below could pass on a document written before the
    // command.
    const std::optional<json> refused = wait_for([](const json& d) { return d["weapons_nonce"] == 2; });
    ASSERT_TRUE(refused) << "the run ended before the old-generation gift was read";
    EXPECT_EQ((*refused)["weapon_grants"], 1);
    EXPECT_EQ((*refused)["weapons_applied"], false);

    // Waits for all 120 retraces. The last live.json, the trace and the memory capture are read
    // after this, when the child can no longer write to them.
    const platform::ProcessExit exit_status = run.get();
    ASSERT_EQ(exit_status.exit_code, 0) << exit_status.stdout_text << exit_status.stderr_text;
    const std::optional<json> last = read_live(live);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["enemies_cleared"], 1) << "the one hostile squad member";
    EXPECT_EQ((*last)["first_clear_level"], 5);
    EXPECT_EQ((*last)["invalid_reads"], 0);
    EXPECT_EQ((*last)["player"]["health"], 4864);
    EXPECT_EQ((*last)["mod_infinite_health"], true);

    const std::string records = test_support::read_file(trace);
    EXPECT_EQ(test_support::trace_records(records, "mod-give-weapons").size(), 1u);
    EXPECT_EQ(test_support::trace_records(records, "mod-give-tavro").size(), 1u);
    ASSERT_EQ(test_support::trace_records(records, "exit-warp").size(), 1u);
    const auto consumed = test_support::trace_records(records, "exit-warp-consume");
    ASSERT_EQ(consumed.size(), 1u) << "the next player control takes the pending warp";
    ASSERT_EQ(consumed[0].size(), 5u);
    // The trace holds the address in lower-case hex without a prefix. A 32-bit value takes at most
    // 8 digits and the ending zero, so 16 bytes are enough.
    char exit_hex[16];
    std::snprintf(exit_hex, sizeof exit_hex, "%x", exit);
    EXPECT_EQ(consumed[0][4], exit_hex) << "the exit contact the consumption wrote";
    // The tracked player brings the track's mesh, exported again after the level change.
    EXPECT_TRUE(fs::exists(live / "mesh.json"));
    EXPECT_EQ((*last)["mesh_ready"], true);

    std::string ram = test_support::read_file(capture);
    // The size is checked before the context is laid over the bytes, since the reads below assume
    // a full memory image.
    ASSERT_EQ(ram.size(), execution::rdram_size);
    const game::GameMemoryContext m({reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()}, false);
    const std::uint32_t save = m.read_resident_u32("globals.selectedPlayer", 0);
    const std::uint32_t character = save + 348;
    // 0x7FFF has its low 15 bits set, one for each of the 15 weapons counted below.
    EXPECT_EQ(m.read_u16(character + m.member_offset("layout.saveCharacter.weapons")), 0x7FFF);
    // Entries are two bytes apart, and the expected capacity grows by ten: entry 0 holds 10, entry
    // 1 holds 20 and entry 14 holds 150. The ammunition must equal it, which shows that the gift
    // fills each weapon.
    for (std::uint32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(m.read_u16(character + m.member_offset("layout.saveCharacter.ammoCapacity") + 2 * i), 10 * (i + 1));
        EXPECT_EQ(m.read_u16(character + m.member_offset("layout.saveCharacter.ammo") + 2 * i), 10 * (i + 1))
            << "ammunition " << i << " at its capacity";
    }
    EXPECT_EQ(m.read_u8(character + m.member_offset("layout.saveCharacter.weaponCount")), 15);
    EXPECT_NE(m.read_u16(save + m.member_offset("layout.saveGame.flags")) & 0x0800, 0);
    EXPECT_EQ(m.read_u16(character), 4864) << "the save's health, full at level 3";
    EXPECT_EQ(m.read_resident_u32("globals.currentLevel", 0), exit_level);
    // Squad members: type 113 killed, type 112 and the friendly squad of type 285 kept.
    std::vector<std::pair<std::int16_t, std::int16_t>> squads;  // (squad type, health)
    // The first number of a pair is 1 for a hostile actor and 0 otherwise; actors whose side is
    // not known are left out. The order of the actors array is part of the comparison, so {1, 0}
    // is a hostile actor at health 0 in last place.
    for (const auto& actor : (*last)["actors"])
        if (actor["hostile_known"] == true)
            squads.emplace_back(actor["hostile"] == true ? 1 : 0, actor["health"].get<std::int16_t>());
    EXPECT_EQ(squads, (std::vector<std::pair<std::int16_t, std::int16_t>>{{0, 5}, {0, 30}, {1, 0}}));
}

// The diagnostic warp over the RAM of a probe run (frame 23: the player free and the game not
// paused), its level made 19 and its exit one of condition 23 to destination -75.
class DiagnosticWarp : public ::testing::Test {
protected:
    // Holds the image for the whole suite, so the program runs once and each test starts from its
    // own copy in `ram`. After a failed run it stays empty, and the size check in SetUp stops a
    // test from using it.
    static std::string& captured() {
        static std::string ram;
        return ram;
    }
    static void SetUpTestSuite() {
        test_support::TempFolder folder;
        const fs::path capture = folder.path() / "rdram.bin";
        const auto exit = test_support::run_child(
            ZVK_NATIVE_BOOT_PATH,
            test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "24"}),
            {{"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
            {"ZVK_SUPPORT_WER", "ZVK_NAVIGATION_MOD", "ZVK_MOD_OUTPUT", "ZVK_LIVE_OUTPUT"});
        ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
        captured() = test_support::read_file(capture);
    }

    // `m` and session.ram point into this string's bytes, so it is declared before `m` and must
    // not be resized or assigned again. What a test writes through `m` is what the tick reads.
    std::string ram = captured();
    game::GameMemoryContext m{{reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()}, false};
    game::NavigationState navigation;
    game::NavigationTickSession session;
    diagnostics::GameplayTrace trace;
    diagnostics::TrapSession trap;
    // The session holds a pointer to this counter, so a test moves time by assigning it. The
    // starting value equals diagnostic_warp_vi, which makes the warp due at the first tick unless
    // a test sets it back.
    std::uint64_t retraces = 1'500;
    std::uint64_t polls = 0;
    test_support::TempFolder folder;

    static std::uint32_t symbol(const char* name) { return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name); }
    void SetUp() override {
        ASSERT_EQ(ram.size(), execution::rdram_size);
        const std::uint32_t level = m.range_address("globals.currentLevel", 0, 4, 4);
        // The word is written as two halves, high half first: 0 and then 19 give 0x00000013.
        m.write_u16(level, 0);
        m.write_u16(level + 2, 19);
        const std::uint32_t control = m.read_u32(symbol("world_exit") + m.member_offset("layout.actor.control"));
        m.write_u16(control + m.member_offset("layout.exitControl.condition"), 23);
        const std::uint32_t definition =
            m.read_u32(symbol("world_exit") + m.member_offset("layout.actor.objectData"));
        // The destination is split into two bytes: 0xFF and 0xB5 form 0xFFB5, or 65461, which as a
        // signed 16-bit number is 65461 - 65536 = -75.
        m.write_u8(definition + m.member_offset("layout.exitDefinition.levelLow"), 0xB5);   // -75
        m.write_u8(definition + m.member_offset("layout.exitDefinition.levelHigh"), 0xFF);
        navigation.live_output_enabled = 1;
        navigation.mods_known = navigation.warp_exits = 1;
        navigation.player_actor = symbol("player_actor");
        ASSERT_TRUE(trace.open(folder.path() / "gameplay.tsv", 1 << 20, true));
        session.navigation = &navigation;
        session.ram = {reinterpret_cast<std::uint8_t*>(ram.data()), ram.size()};
        session.word_order = false;
        session.trace = &trace;
        session.vi_retraces = &retraces;
        session.controller_polls = &polls;
        session.now_ms = [] { return now_ms(); };
        session.diagnostic_warp_vi = 1'500;
        session.trap = &trap;
    }
};

TEST_F(DiagnosticWarp, TheOneQualifyingExitOfLevelNineteenIsWarpedToOnce) {
    // One retrace short of the 1500 set in SetUp, to show that the tick holds back until the count
    // is reached.
    retraces = 1'499;
    game::run_navigation_tick(session);
    EXPECT_FALSE(navigation.pending_exit_warp_present) << "not before its retrace";
    retraces = 1'500;
    game::run_navigation_tick(session);
    ASSERT_TRUE(navigation.pending_exit_warp_present);
    EXPECT_EQ(navigation.pending_exit_warp.exit_actor, symbol("world_exit"));
    EXPECT_EQ(navigation.warp_nonce, 1u);
    const std::uint32_t control = m.read_u32(symbol("player_actor") + m.member_offset("layout.actor.control"));
    EXPECT_EQ(m.read_u32(control + m.member_offset("layout.playerControl.exitContact")), symbol("world_exit"));
    // Closed before the file is read, so that the record is in it.
    trace.close();
    const auto records = test_support::trace_records(test_support::read_file(folder.path() / "gameplay.tsv"),
                                                     "fixture-exit-warp");
    ASSERT_EQ(records.size(), 1u);
    // Cleared by hand, since no player control runs here to take the warp. The retrace count still
    // stands at 1500, so if the flag came back, the tick would have warped a second time.
    navigation.pending_exit_warp_present = 0;
    game::run_navigation_tick(session);
    EXPECT_FALSE(navigation.pending_exit_warp_present) << "once";
}

TEST_F(DiagnosticWarp, TwoQualifyingExitsEndTheRunWithTheFirstTrap) {
    // The health pickup becomes a second exit of the same records.
    const std::uint32_t exit = symbol("world_exit"), second = symbol("world_health");
    m.write_u16(second + m.member_offset("layout.actor.type"), 8);
    // Copying the two pointers makes both actors share one control record and one definition, so
    // condition 23 and destination -75 from SetUp hold for the second exit too.
    for (const char* field : {"layout.actor.control", "layout.actor.objectData"}) {
        const std::uint32_t word = m.read_u32(exit + m.member_offset(field));
        // The pointer goes over in halves, high half first; 0x80123456 would be written as 0x8012
        // and then 0x3456.
        m.write_u16(second + m.member_offset(field), static_cast<std::uint16_t>(word >> 16));
        m.write_u16(second + m.member_offset(field) + 2, static_cast<std::uint16_t>(word));
    }
    // The first-trap line goes to standard output; the death test reads standard error.
    EXPECT_EXIT((::dup2(2, 1), game::run_navigation_tick(session)), ::testing::ExitedWithCode(4),
                "\"category\":\"image-fixture\".*\"operation\":\"quorl-exit-not-unique\"");
}

TEST_F(DiagnosticWarp, AWarpTheGameRefusesEndsTheRunWithTheFirstTrap) {
    navigation.warp_exits = 0;  // the mods tool's switch is off
    // The statement runs in a child process, so neither the redirected output nor the exit with
    // code 4 touches the test itself. SetUp leaves one qualifying exit at its due retrace, so the
    // switch cleared above is what makes the game refuse.
    EXPECT_EXIT((::dup2(2, 1), game::run_navigation_tick(session)), ::testing::ExitedWithCode(4),
                "\"category\":\"image-fixture\".*\"operation\":\"quorl-warp-rejected\"");
}

}  // namespace
}  // namespace zvk::boot::native
