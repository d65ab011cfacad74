// The shoulder view, the modern-control edits and the modern-controls observers in a real run of
// the game program: the cartridge's player update runs every frame and calls the Sarn animation
// and update, the camera-movement update and the walk-back and half-turn routines inside it, so
// the view's scope, both edits and the observers are reached on the translated-call path with the
// input poll's records of a replayed modern player.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/test_support/modern_probe.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/elf_image.h"

namespace zvk::boot::native {
namespace {

using test_support::modern_run::cartridge_symbol;
using test_support::modern_run::ModernProbe;

// A probe run of 32 controller polls.
void run_modern_probe(const std::string& script, ModernProbe& out) { test_support::modern_run::run_modern_probe(script, 32, out); }

// Player 1 with a modern profile on a game pad, modern actions and controller look on every
// poll, R held from poll 22. The shoulder view at the game's player update acquires the player,
// turns its camera by the stick look and the player with it; the cartridge's pause page (polls
// 5 to 19) takes the view away again; once R is held the cartridge's update aims (movement 3), so
// the edits inside the player update take off, run the manual aim and turn the cartridge's camera
// to the view's yaw and pitch.
TEST(ModernControlRun, TheShoulderViewOwnsAReplayedModernPlayerAndTheEditsWrite) {
    // Look x 800 and y -400 through pointer kind 5, the modern-actions flag; R (0x10) from poll 22.
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 60; ++i)
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + (i < 22 ? "0" : "10") +
                  ",0,0,5,800,-400,128,0,0,0,1\n";
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(script, probe));
    const std::string& text = probe.trace;
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    const auto yaw16 = [](std::int64_t v) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)); };
    const std::uint64_t actor = cartridge_symbol("player_actor"), control = cartridge_symbol("player_control");

    // Acquired at the first player update with the control record's heading and port 0's
    // camera pitch (0x400), again after the boot's level change forgot the modern view, and
    // after the pause.
    const auto acquired = test_support::trace_records(text, "pc-shoulder-acquire");
    ASSERT_EQ(acquired.size(), 3u) << text;
    for (const auto& a : acquired) {
        EXPECT_EQ(value(a[1]), actor);
        EXPECT_EQ(value(a[2]), control);
    }
    EXPECT_EQ(value(acquired[0][3]), 0u) << "heading";
    EXPECT_EQ(value(acquired[0][4]), 0x400u) << "pitch";

    // Each poll's stick look (800, -400) at scale 2 turns the view by (-200, +100), and the
    // player's facing and heading follow the yaw; a1 of the player update is traced.
    const auto shoulder = test_support::trace_records(text, "pc-shoulder");
    ASSERT_GE(shoulder.size(), 10u) << text;
    std::int64_t yaw = 0, pitch = 0x400;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& r = shoulder[i];
        ASSERT_EQ(r.size(), 15u);
        // The boot's level change (poll 3) forgot the view: it took the camera's pitch again.
        if (value(r[0]) == value(acquired[1][0])) pitch = 0x400;
        yaw -= 200;
        pitch += 100;
        EXPECT_EQ(value(r[0]), i + 1) << "poll";
        EXPECT_EQ(value(r[1]), actor);
        EXPECT_EQ(value(r[2]), 0u) << "standing";
        EXPECT_EQ(value(r[3]), static_cast<std::uint64_t>(yaw)) << i;
        EXPECT_EQ(value(r[4]), static_cast<std::uint64_t>(pitch)) << i;
        EXPECT_EQ(value(r[5]), yaw16(yaw)) << "actor yaw";
        EXPECT_EQ(value(r[6]), yaw16(yaw)) << "heading";
        EXPECT_EQ(value(r[14]), 2u) << "a1";
    }

    // The pause takes the view: the record is reset with cause 4, and no edit acts until the
    // view is back.
    const auto resets = test_support::trace_records(text, "pc-view-reset-cause");
    ASSERT_FALSE(resets.empty()) << text;
    EXPECT_EQ(value(resets[0][1]), 4u) << "cause";
    EXPECT_EQ(value(resets[0][3]), actor);

    // R: the take-off into the aim happens once, the shoulder pose and the manual aim follow, and
    // the camera takes the view's angles (yaw 0x8000 - yaw).
    const auto takeoff = test_support::trace_records(text, "pc-air-takeoff");
    ASSERT_EQ(takeoff.size(), 1u) << text;
    EXPECT_GE(value(takeoff[0][0]), 22u) << "R is held";
    EXPECT_EQ(test_support::trace_records(text, "pc-shoulder-transition").size(), 1u);
    const auto aims = test_support::trace_records(text, "pc-air-aim");
    const auto cameras = test_support::trace_records(text, "pc-aim-camera");
    ASSERT_FALSE(aims.empty());
    ASSERT_EQ(cameras.size(), aims.size());
    const auto& last = shoulder.back();
    EXPECT_EQ(value(last[2]), 3u) << "aiming";
    const std::uint64_t view_yaw = value(last[3]) & 0xFFFF, view_pitch = value(last[4]) & 0xFFFF;
    EXPECT_EQ(value(cameras.back()[5]), (0x8000 - view_yaw) & 0xFFFF);
    EXPECT_EQ(value(last[12]), (0x8000 - view_yaw) & 0xFFFF) << "the controlled camera's yaw after the call";

    // The player's pose routine, its weapon update and the player's fade meet the air aim: movement 11 and the view's yaw as the heading for the call, the aiming
    // movement again after it.
    const auto consumed = test_support::trace_records(text, "pc-air-aim-consumer");
    ASSERT_FALSE(consumed.empty()) << text;
    EXPECT_GE(value(consumed[0][0]), 22u) << "R is held";
    const char* const consumers[] = {"game_control_apply_pose", "game_control_update_weapon",
                                     "game_control_fade_player"};
    std::map<std::uint64_t, std::size_t> calls;
    for (const char* name : consumers) calls[cartridge_symbol(name)] = 0;
    for (const auto& c : consumed) {
        EXPECT_EQ(value(c[1]), actor);
        EXPECT_EQ(value(c[2]), 3u) << "the movement it saved";
        const auto found = calls.find(value(c[3]));
        ASSERT_NE(found, calls.end()) << value(c[3]);
        ++found->second;
    }
    for (const char* name : consumers) EXPECT_GT(calls[cartridge_symbol(name)], 0u) << name;
    const std::string& ram = probe.ram;
    for (const char* seen : {"apply_pose_seen", "fade_player_seen"}) {
        EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol(seen)), 11u) << seen;
        EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol(seen) + 4), view_yaw) << seen;
    }
    EXPECT_EQ(value(last[2]), 3u) << "the movement restored after the call";
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("camera_actors")),
              ((0x8000 - view_yaw) & 0xFFFF) << 16 | view_pitch)
        << "the camera's yaw and pitch";
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("manual_aim_seen") + 44), aims.size())
        << "manual-aim calls";
}

// Player 1 with a modern profile on mouse and keyboard: pointer kind 3 with look deltas and the
// modern-actions flag on every poll, and the key of weapon 3 at poll 24, after the cartridge's
// pause page. Modern actions put the modern set into both control tables for each player update
// and the game's sets back after it; the key's fresh request asks the control record for weapon
// 3, the cartridge's player update selects it, and the request is used once. The Sarn animation
// routine's control finalisation is traced for the player the view owns.
TEST(ModernControlRun, ModernActionsTheWeaponKeyAndTheLocomotionOfAReplayedMousePlayer) {
    constexpr int weapon_poll = 24;
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 40; ++i)
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,0,0,0,3,40,-20,128,0,0," +
                  (i == weapon_poll ? "4" : "0") + ",2\n";
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(script, probe));
    const std::string& text = probe.trace;
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    const std::uint64_t actor = cartridge_symbol("player_actor"), control = cartridge_symbol("player_control");

    // Every player update the view may drive, outside the pause page.
    const auto actions = test_support::trace_records(text, "modern-actions");
    ASSERT_GE(actions.size(), 10u) << text;
    for (const auto& a : actions) {
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(value(a[1]), actor);
        EXPECT_EQ(value(a[2]), 0x80u) << "action flags";
    }
    EXPECT_EQ(test_support::trace_records(text, "pc-shoulder").size(), actions.size()) << "beside the shoulder records";

    // The key's request, used once: weapon 3 asked of the control record, then selected.
    const auto requests = test_support::trace_records(text, "weapon-key-request");
    ASSERT_EQ(requests.size(), 1u) << text;
    EXPECT_GE(value(requests[0][0]), static_cast<std::uint64_t>(weapon_poll)) << "poll";
    EXPECT_LE(value(requests[0][0]), static_cast<std::uint64_t>(weapon_poll) + 7);
    EXPECT_EQ(value(requests[0][1]), actor);
    EXPECT_EQ(value(requests[0][2]), 0u) << "previous";
    EXPECT_EQ(value(requests[0][3]), 3u) << "requested";
    EXPECT_EQ(value(requests[0][4]), control + 0x585) << "the control record's weapon request";
    const auto results = test_support::trace_records(text, "weapon-key-result");
    ASSERT_EQ(results.size(), 1u) << text;
    EXPECT_EQ(value(results[0][0]), value(requests[0][0]));
    EXPECT_EQ(value(results[0][3]), 3u) << "the game selected it during the call";

    // The animation routine's control finalisation of the owned player, standing.
    const auto locomotion = test_support::trace_records(text, "pc-locomotion");
    ASSERT_FALSE(locomotion.empty()) << text;
    for (const auto& l : locomotion) {
        ASSERT_EQ(l.size(), 12u);
        EXPECT_EQ(value(l[1]), actor);
        EXPECT_EQ(value(l[10]), 4u) << "the animation asked for";
        if (value(l[2]) == 0) {
            EXPECT_EQ(value(l[4]), 4u) << "a standing player without speed keeps it";
        }
    }

    // After the run both tables hold the game's sets and the selected weapon is the key's.
    const std::string& ram = probe.ram;
    constexpr std::uint32_t normal[] = {8192, 8, 4, 32768, 16384, 2, 1, 32768, 16384};
    constexpr std::uint32_t expert[] = {8192, 16384, 32768, 8, 4, 2, 1, 8, 4};
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(test_support::captured_word(ram, 0x800A18B4u + 4 * i), normal[i]) << i;
        EXPECT_EQ(test_support::captured_word(ram, 0x800A18D8u + 4 * i), expert[i]) << i;
    }
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("control_mode_table")), 0x800A18B4u);
    EXPECT_EQ(test_support::captured_word(ram, cartridge_symbol("save_game") + 348 + 112) >> 24, 3u)
        << "the save character's selected weapon";
}

// The same mouse player crawling with a sidestep to the left held (action flags 0x88): Z from
// poll 22 with the stick pulled back, then from poll 27 C-down too, the crawl's turn. Inside each
// player update the crawl's movement routine meets C-left ORed into the buttons; the settled
// crawl walks back (direction 1, the turn timeout cleared); the turning crawl's walk-back and
// half-turn routines meet the stick at rest, the turn cleared and the heading, and the game's
// stick is back after them. The control globals lie at the game's addresses.
TEST(ModernControlRun, TheRemapsAndTheWalkBackActOnTheCrawlOfAReplayedMousePlayer) {
    constexpr int crawl_poll = 22, turn_poll = 27;
    constexpr int stick_x = 30, stick_y = -40;
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 40; ++i) {
        const char* buttons = i < crawl_poll ? "0" : i < turn_poll ? "2000" : "2004";
        const bool crawl = i >= crawl_poll;
        script += std::to_string(i) + "," + std::to_string(i + 1) + ",1," + buttons + "," +
                  std::to_string(crawl ? stick_x : 0) + "," + std::to_string(crawl ? stick_y : 0) + ",3,40,-20,136,0,0,0,2\n";
    }
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(script, probe));
    const std::string& text = probe.trace;
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    EXPECT_EQ(cartridge_symbol("control_buttons"), 0x800F6DA0u);
    EXPECT_EQ(cartridge_symbol("control_stick_x"), 0x800F6DACu);
    EXPECT_EQ(cartridge_symbol("control_stick_y"), 0x800F6DB0u);

    // Modern actions install the context the remaps read, with the sidestep's flags; the
    // player update of the last polls crawls.
    const auto actions = test_support::trace_records(text, "modern-actions");
    ASSERT_GE(actions.size(), 10u) << text;
    for (const auto& a : actions) EXPECT_EQ(value(a[2]), 0x88u) << "action flags";
    const auto shoulder = test_support::trace_records(text, "pc-shoulder");
    ASSERT_FALSE(shoulder.empty()) << text;
    EXPECT_EQ(value(shoulder.back()[2]), 2u) << "crawling";

    const std::string& ram = probe.ram;
    const auto word = [&](const char* name, std::uint32_t offset = 0) {
        return test_support::captured_word(ram, cartridge_symbol(name) + offset);
    };
    constexpr std::uint32_t pad_buttons = 0x2004, c_left = 0x0002;
    EXPECT_EQ(word("movement_buttons_seen"), pad_buttons | c_left) << "the button remap's sidestep";
    EXPECT_EQ(word("control_buttons"), pad_buttons) << "the game's buttons after the call";
    EXPECT_EQ(word("crawl_walk_seen"), 1u) << "the settled crawl walks back";
    EXPECT_EQ(word("crawl_walk_seen", 4), 0u) << "the turn timeout cleared";
    const std::uint32_t heading = word("player_control", 284) >> 16;
    EXPECT_NE(heading, 0u) << "the view turned the player";
    EXPECT_EQ(word("walk_back_seen"), static_cast<std::uint32_t>(static_cast<std::int16_t>(heading)))
        << "the heading in a3";
    EXPECT_EQ(word("walk_back_seen", 4), 0u) << "the turn cleared";
    EXPECT_EQ(word("walk_back_seen", 8), 0u) << "stick y at rest for the walk-back";
    EXPECT_EQ(word("walk_back_seen", 12), heading) << "the heading for the half turn";
    EXPECT_EQ(word("walk_back_seen", 16), 0u) << "stick x at rest for the half turn";
    EXPECT_EQ(word("control_stick_x"), static_cast<std::uint32_t>(stick_x)) << "the game's stick after the calls";
    EXPECT_EQ(word("control_stick_y"), static_cast<std::uint32_t>(stick_y));
}

// Player 1 looking with the controller (800, -400 a poll), then from poll 22 aiming with R
// (movement 3) with the pad's stick at x 40: in the air the cartridge's Sarn update turns the body
// by the stick, 64 units a unit of x.
constexpr int air_poll = 22, air_stick_x = 40, air_turn = air_stick_x * 64;
std::string air_aim_script() {
    return test_support::modern_run::modern_script(
        {{0, air_poll - 1, 0, 0, 0, 5, 800, -400}, {air_poll, 40, 0x10, air_stick_x, 0, 5, 800, -400}}, 40);
}

// In the air the view faces the player along the heading of its take-off, while the stick's look
// turns the camera on; the game's update turns the body by the stick, and the character update's
// end turns it along the camera's yaw. Without modern controls the facing the update left stays.
TEST(ModernControlRun, TheCharacterUpdateFacesTheAirbornePlayerAlongTheCamera) {
    const std::string script = air_aim_script();
    const std::uint64_t seen = cartridge_symbol("character_update_seen");
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };

    ModernProbe modern;
    ASSERT_NO_FATAL_FAILURE(run_modern_probe(script, modern));
    const auto shoulder = test_support::trace_records(modern.trace, "pc-shoulder");
    ASSERT_FALSE(shoulder.empty()) << modern.trace;
    const auto& last = shoulder.back();
    ASSERT_EQ(value(last[2]), 3u) << "in the air";
    const std::uint32_t view_yaw = value(last[3]) & 0xFFFF;
    const std::uint64_t control = cartridge_symbol("player_control");
    const std::uint32_t heading = test_support::captured_word(modern.ram, control + 284) >> 16;
    EXPECT_NE(heading, view_yaw) << "the stick's look turns the view; the take-off's heading stays";
    const std::uint32_t left = test_support::captured_word(modern.ram, seen);
    EXPECT_EQ(left, (heading - air_turn) & 0xFFFF) << "the update turned the facing of the heading by the stick";
    EXPECT_EQ(test_support::captured_word(modern.ram, seen + 4), view_yaw) << "the camera's yaw after the update";
    EXPECT_EQ(test_support::captured_word(modern.ram, cartridge_symbol("player_actor")) >> 16, view_yaw);

    test_support::TempFolder plain;
    ModernProbe off;
    ASSERT_NO_FATAL_FAILURE(test_support::modern_run::run_modern_probe_with(
        test_support::write_file(plain.path() / "controller.ini", test_support::controller_settings_text(0)), script,
        32, off));
    EXPECT_TRUE(test_support::trace_records(off.trace, "pc-shoulder").empty()) << off.trace;
    const std::uint32_t off_left = test_support::captured_word(off.ram, seen);
    EXPECT_NE(off_left, 0u) << "the update turned the player";
    EXPECT_EQ(test_support::captured_word(off.ram, seen + 4), off_left) << "the facing the update left";
}

// On the weapon_hud cartridge, whose segment 14 holds overlay.instruments.single, the player
// update calls it while R aims: the air aim's consumer meets it with the actor as a0, and for the
// call the actor's control record holds movement 11 and the view's yaw as its heading.
TEST(ModernControlRun, TheAirAimConsumerMeetsTheInstrumentsOfAnAimingPlayer) {
    const auto symbol = [](const char* name) {
        return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_WEAPON_HUD_ELF_PATH, name);
    };
    const std::uint64_t instruments = symbol("instruments_single");
    EXPECT_EQ(instruments, 0x00E00B30u);
    ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(test_support::modern_run::run_modern_probe(
        air_aim_script(), 32, probe, {}, {ZVK_NATIVE_BOOT_WEAPON_HUD_PATH, ZVK_TEST_CARTRIDGE_WEAPON_HUD_PATH}));
    const auto value = [](const std::string& field) { return std::stoull(field, nullptr, 16); };
    const auto shoulder = test_support::trace_records(probe.trace, "pc-shoulder");
    ASSERT_FALSE(shoulder.empty()) << probe.trace;
    ASSERT_EQ(value(shoulder.back()[2]), 3u) << "aiming after the calls";
    std::size_t met = 0;
    for (const auto& c : test_support::trace_records(probe.trace, "pc-air-aim-consumer")) {
        if (value(c[3]) != instruments) continue;
        ++met;
        EXPECT_GE(value(c[0]), static_cast<std::uint64_t>(air_poll)) << "R is held";
        EXPECT_EQ(value(c[1]), symbol("player_actor"));
        EXPECT_EQ(value(c[2]), 3u) << "the movement it saved";
    }
    EXPECT_GT(met, 0u) << probe.trace;
    const std::uint64_t seen = symbol("instruments_seen");
    EXPECT_EQ(test_support::captured_word(probe.ram, seen), 11u) << "the movement for the call";
    EXPECT_EQ(test_support::captured_word(probe.ram, seen + 4), value(shoulder.back()[3]) & 0xFFFF)
        << "the view's yaw as the heading";
}

}  // namespace
}  // namespace zvk::boot::native
