/*
 * Runs the mods against a small game world built in guest RAM and checks both the bytes they write
 * and the counters they keep. ModScene sets up a state in which the requests are accepted, and the
 * table tests then change one thing per row to see what follows from it. Refusals are proven by
 * comparing memory before and after. HookScene puts the same scene behind the dispatcher's
 * navigation hooks, so the order of warp, tracking and kill is tested as the game's routines would
 * trigger it. The clock is a constant, and the time limits are reached by adding to it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "game/bindings/dispatch_edits.h"
#include "game/bindings/live_mods.h"
#include "game/bindings/navigation_tick.h"
#include "game/bindings/world_fixture.h"
#include "runtime/diagnostics/async_snapshots.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::game {
namespace {

using F = testing::WorldFixture;
using boot::services::ConfigFileStatus;
using boot::services::ConfigFileValue;

// Serves both as the stamp in the request texts and as the current time, so a request has age 0
// unless a test passes a later time.
constexpr std::int64_t now = 1'767'225'600'000;
// Written into the scene's memory and into the request head. The two must agree, or the request is
// refused for its level.
constexpr std::uint32_t level = 7;

/// A controllable player of character 0 (health level 3, weapons 0 and 3, capacities 10 to 150)
/// beside an exit to level 263, a friendly squad of type 112 and a hostile one of type 113; the
/// mods known and all on, with live output.
struct ModScene : F {
    NavigationState nav;
    std::uint32_t player = 0, control = record(20), properties = record(24), exit = 0, friendly = 0, hostile = 0;
    // The record of character 0, the first in the save. The player's character bits must stay 0
    // for the gifts and the health mod to land here.
    std::uint32_t character = save + 348;

    ModScene() {
        build_save();
        put_u32(current_level, level);
        player = add_actor(1, 5, 0, 5);
        put_field_u32(player, "layout.actor.control", control);
        put_field_u32(player, "layout.actor.properties", properties);
        // Above the limit of 255, so requests pass, and below the full health of level 3, so a
        // restore is visible.
        put_field_u16(properties, "layout.properties.health", 1024);
        put_field_u16(character, "layout.saveCharacter.weapons", 0x0009);
        // The health level is the second halfword of the character record.
        put_u16(character + 2, 3);
        // Fifteen different values, so ammunition copied from the wrong slot would show.
        for (std::uint32_t i = 0; i < 15; ++i)
            put_u16(character + offset("layout.saveCharacter.ammoCapacity") + 2 * i, static_cast<std::uint16_t>(10 * (i + 1)));
        exit = add_exit(1, 7, 2, 40);
        // Offset 12 is where an actor's position starts, the same place the warp writes in the
        // player.
        put_float(exit + 12, -100);
        friendly = add_squad_member(112, 30, 50);
        hostile = add_squad_member(113, 1, 60);
        // Live output alone is enough for navigation_active. The navigation mod stays off, so
        // tests that need it switch it on themselves.
        nav.live_output_enabled = 1;
        // mods_known has to be set with the switches; without it the two switches for health and
        // kills would be ignored in favour of navigation_enabled.
        nav.mods_known = nav.warp_exits = nav.infinite_health = nav.instant_kill = 1;
        nav.player_actor = player;
        // Matches the default generation in head.
        nav.generation = 3;
    }
    GameMemoryContext m() { return context(); }
    // Built anew at each call, so a change a test makes to the object list is seen by the next
    // request.
    GameObjectList objects() { return list_game_objects(context()); }
    // The fields shared by the three request texts, in order: level, generation, nonce and time
    // stamp. Each text puts its own keyword in front.
    static std::string head(std::uint64_t nonce, std::int64_t stamp = now, std::uint64_t generation = 3) {
        return std::to_string(level) + ' ' + std::to_string(generation) + ' ' + std::to_string(nonce) + ' ' +
               std::to_string(stamp);
    }
    bool weapons(const std::string& text) {
        std::istringstream in(text);
        return apply_weapons_request(nav, in, m(), objects(), now);
    }
    bool warp(const std::string& text, std::int64_t at = now) {
        std::istringstream in(text);
        return apply_warp_exit_command(nav, in, m(), objects(), at);
    }
    // The exit's address follows the common fields as a decimal number. It is read when the text
    // is built, so a test can name another object by changing exit first.
    std::string warp_text(std::uint64_t nonce) { return "ZVKWARP1 " + head(nonce) + ' ' + std::to_string(exit); }
    std::vector<std::uint8_t> bytes(std::uint32_t address, std::uint32_t n) const {
        std::vector<std::uint8_t> out;
        // The mask removes the segment bits of the address. RAM is held as 32-bit words in host
        // order, so the guest's byte 0 of a word lies at index 3, which the exclusive or with 3
        // accounts for.
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(ram[((address & 0x1FFF'FFFFu) + i) ^ 3]);
        return out;
    }
    // Guest halfwords are big-endian: bytes 0x88 and 0x5A give 0x885A.
    std::uint16_t u16(std::uint32_t address) const { return static_cast<std::uint16_t>(bytes(address, 2)[0] << 8 | bytes(address, 2)[1]); }
};

// One accepted gift is checked field by field, then each refusal is checked for unchanged
// character bytes, a used nonce and a cleared applied flag.
TEST(LiveMods, TheWeaponsGiftFillsTheCharacterAndRefusalsWriteNothing) {
    {
        ModScene f;
        ASSERT_TRUE(f.weapons("ZVKWEAPONS1 " + f.head(1)));
        EXPECT_EQ(f.u16(f.character + F::offset("layout.saveCharacter.weapons")), 0x7FFF);
        for (std::uint32_t i = 0; i < 15; ++i)
            EXPECT_EQ(f.u16(f.character + F::offset("layout.saveCharacter.ammo") + 2 * i), 10 * (i + 1));
        // One weapon for each of the 15 bits in 0x7FFF.
        EXPECT_EQ(f.bytes(f.character + F::offset("layout.saveCharacter.weaponCount"), 1)[0], 15);
        EXPECT_EQ(f.nav.weapons_gifts, 1u);
        EXPECT_EQ(f.nav.weapons_applied, 1);
    }
    struct Case {
        const char* name;
        void (*change)(ModScene&);
        bool nonce_used;
    };
    // The texts are well formed in all rows, so the nonce is used up and it is the game state that
    // refuses. Offset 14 in the capacities is slot 7, in the middle of the array, and 255 is the
    // highest health still refused. Writing the exit over the list entry takes the player out of
    // the object list.
    const Case cases[] = {
        {"paused", [](ModScene& f) { f.put_u8(F::pause_active, 1); }, true},
        {"one capacity 0", [](ModScene& f) { f.put_u16(f.character + F::offset("layout.saveCharacter.ammoCapacity") + 14, 0); }, true},
        {"health 255", [](ModScene& f) { f.put_field_u16(f.properties, "layout.properties.health", 255); }, true},
        {"no player", [](ModScene& f) { f.nav.player_actor = 0; }, true},
        {"another generation", [](ModScene& f) { f.nav.generation = 4; }, true},
        {"player not listed", [](ModScene& f) { f.put_u32(F::list, f.exit); }, true},
        {"scripted", [](ModScene& f) { f.put_field_u32(f.control, "layout.playerControl.scriptedMovement", 0x8000'1000); }, true},
    };
    for (const Case& c : cases) {
        ModScene f;
        c.change(f);
        // Taken after the row's change, so the comparison covers what the request does and not
        // what the test did.
        const std::vector<std::uint8_t> before = f.bytes(f.character, 118);
        // Set beforehand, so the 0 expected below proves that the refusal cleared it.
        f.nav.weapons_applied = 1;
        EXPECT_FALSE(f.weapons("ZVKWEAPONS1 " + f.head(5))) << c.name;
        EXPECT_EQ(f.bytes(f.character, 118), before) << c.name << ": the character is untouched";
        EXPECT_EQ(f.nav.weapons_nonce, c.nonce_used ? 5u : 0u) << c.name;
        EXPECT_EQ(f.nav.weapons_applied, 0) << c.name;
        EXPECT_EQ(f.nav.weapons_gifts, 0u) << c.name;
    }
}

// The game's weapon-count byte past RAM: every range is checked before the first write, so the
// refused gift leaves no weapon word or ammunition behind.
TEST(LiveMods, AWeaponCountOutsideRamLeavesNoHalfGift) {
    ModScene f;
    // Replaces the word from which the layout offset is taken, so that the weapon count lies far
    // behind the rest of the record.
    for (console::InstructionBinding& row : f.instructions)
        if (row.name == std::string_view("layout.saveCharacter.weaponCount")) row.expected_word = 0x8E02'7FF0u;
    // The bindings have to be linked again before the changed offset takes effect.
    f.relink();
    // The record starts at 0x803FFC00 + 348 = 0x803FFD5C, and its 118 bytes end at 0x803FFDD2.
    const std::uint32_t save = 0x803F'FC00;  // the character record ends inside RAM, its count byte past it
    f.put_u32(F::selected_player, save);
    // The gift also needs its inputs at the new place. A capacity of 0 there would refuse it with
    // false before the writes and hide what the count byte does.
    f.put_u16(save + 348 + F::offset("layout.saveCharacter.weapons"), 0x0009);
    for (std::uint32_t i = 0; i < 15; ++i)
        f.put_u16(save + 348 + F::offset("layout.saveCharacter.ammoCapacity") + 2 * i, 10);
    const std::vector<std::uint8_t> before = f.bytes(save + 348, 118);
    // A range failure leaves the function as an exception, unlike the refusals by game state,
    // which answer false.
    EXPECT_THROW(f.weapons("ZVKWEAPONS1 " + f.head(1)), GameMemoryError);
    EXPECT_EQ(f.bytes(save + 348, 118), before);
    EXPECT_EQ(f.nav.weapons_gifts, 0u);
}

TEST(LiveMods, TheTavroGiftSetsTheStoryFlagOfTheSave) {
    ModScene f;
    // The flag 0x0800 lies in the high byte of the halfword, which in the guest's order is the
    // byte at the field's own address. Clearing it makes sure the bit comes from the gift.
    f.put_u8(F::save + F::offset("layout.saveGame.flags"), 0);
    std::istringstream in("ZVKTAVRO1 " + f.head(2));
    ASSERT_TRUE(apply_tavro_request(f.nav, in, f.m(), f.objects(), now));
    EXPECT_EQ(f.u16(F::save + F::offset("layout.saveGame.flags")), 0x0800);
    EXPECT_EQ(f.nav.tavro_gifts, 1u);
}

/// The tick's gift files as the reader hands them over; identical content is handled once.
TEST(LiveMods, GiftFilesAreHandledOncePerContentAndANewNonceAppliesAgain) {
    ModScene f;
    // One value for each live command file, in the order of live_command. Entries that are not
    // filled in have an empty content.
    auto values = std::make_shared<std::vector<ConfigFileValue>>(5);
    NavigationTickSession s;
    // Holds the text last handled for each of the two gift files, against which the next one is
    // compared. It has to outlive the calls, as the session keeps just a pointer.
    std::array<std::string, 2> texts;
    s.navigation = &f.nav;
    s.ram = {f.ram.data(), f.ram.size()};
    s.check = &f.check;
    s.now_ms = [] { return now; };
    s.mod_texts = &texts;
    // Hands out the same shared vector at each call, so what give writes into it is seen by the
    // next run.
    s.command_values = [&] { return boot::services::ConfigFileValues(values); };
    const auto give = [&](const std::string& text) {
        (*values)[live_command::give_weapons] = {static_cast<std::uint32_t>(ConfigFileStatus::read), text};
        apply_live_mod_requests(s, false);
    };
    give("ZVKWEAPONS1 " + f.head(1));
    EXPECT_EQ(f.nav.weapons_gifts, 1u);
    // Takes the weapons away again, so a second gift would be visible in memory and not just in
    // the counter.
    f.put_field_u16(f.character, "layout.saveCharacter.weapons", 0x0001);
    give("ZVKWEAPONS1 " + f.head(1));
    EXPECT_EQ(f.nav.weapons_gifts, 1u) << "the same text again does nothing";
    EXPECT_EQ(f.u16(f.character + F::offset("layout.saveCharacter.weapons")), 0x0001);
    // The nonce is part of the text, so changing it alone makes the content new, and it also
    // passes the nonce check.
    give("ZVKWEAPONS1 " + f.head(2));
    EXPECT_EQ(f.nav.weapons_gifts, 2u) << "a new nonce with the same fields";
    EXPECT_EQ(f.u16(f.character + F::offset("layout.saveCharacter.weapons")), 0x7FFF);
    // A file that was not read changes nothing.
    (*values)[live_command::give_weapons] = {static_cast<std::uint32_t>(ConfigFileStatus::absent), ""};
    apply_live_mod_requests(s, false);
    EXPECT_EQ(f.nav.weapons_gifts, 2u);
}

// Follows one warp through both steps: the accepted request with its pending record, then the game
// clearing the contact, and last the consumption that writes it back.
TEST(LiveMods, TheWarpWritesThePlayerOntoTheExitAndItsConsumptionWritesTheContactAgain) {
    ModScene f;
    // A recognisable value in the byte after the state, which shares a halfword store with it.
    f.put_u8(f.control + F::offset("layout.playerControl.exitState") + 1, 0x5A);
    ASSERT_TRUE(f.warp(f.warp_text(1)));
    const std::vector<std::uint8_t> x = f.bytes(f.player + 12, 4);
    EXPECT_EQ(x, f.bytes(f.exit + 12, 4)) << "the player on the exit";
    EXPECT_EQ(f.ram_word(f.control + F::offset("layout.playerControl.exitContact")), f.exit);
    EXPECT_EQ(f.u16(f.control + F::offset("layout.playerControl.exitState")), 0x885A) << "the next byte stays";
    ASSERT_EQ(f.nav.pending_exit_warp_present, 1);
    // The label shows that the warp stopped the navigation controller.
    EXPECT_STREQ(f.nav.controller.label, navigation_label::exit_warp);
    EXPECT_EQ(f.nav.pending_exit_warp.destination, 263);

    // The game cleared the contact; the next player control within the window writes it again.
    f.put_u32(f.control + F::offset("layout.playerControl.exitContact"), 0);
    f.put_u8(f.control + F::offset("layout.playerControl.exitState"), 0);
    // Starts at 1, so the 0 expected below proves that it was assigned.
    std::uint32_t previous = 1;
    // 5,000 ms after the request is the last moment that still counts.
    ASSERT_TRUE(consume_exit_warp(f.nav, f.m(), f.objects(), f.player, now + 5'000, previous));
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(f.ram_word(f.control + F::offset("layout.playerControl.exitContact")), f.exit);
    EXPECT_EQ(f.nav.pending_exit_warp_present, 0);
    // The record was taken by the first call, so the second finds nothing pending although the
    // time and the actor are the same.
    EXPECT_FALSE(consume_exit_warp(f.nav, f.m(), f.objects(), f.player, now + 5'000, previous)) << "used once";
}

// Covers both halves of the warp: requests refused by the game's state, and a pending warp that
// has become too old.
TEST(LiveMods, RefusedWarpsAndStaleConsumptionsWriteNothing) {
    struct Case {
        const char* name;
        void (*change)(ModScene&);
    };
    // The guard row overwrites a checked instruction, so the game's exit code no longer matches.
    // The last row names a squad member, which is in the object list but is not found among the
    // exits.
    const Case refusals[] = {
        {"warp exits off", [](ModScene& f) { f.nav.warp_exits = 0; }},
        {"already at an exit", [](ModScene& f) { f.put_u32(f.control + F::offset("layout.playerControl.exitContact"), f.exit); }},
        {"another exit routine", [](ModScene& f) { f.put_u32(F::guard_address("guard.player.clear_exit"), 0); }},
        {"paused", [](ModScene& f) { f.put_u8(F::pause_active, 1); }},
        {"not an exit", [](ModScene& f) { f.exit = f.friendly; }},
    };
    for (const Case& c : refusals) {
        ModScene f;
        c.change(f);
        // The 24 bytes of the actor include the position, and the 408 bytes of the control record
        // include the contact and the state, so any write of the warp would show.
        const std::vector<std::uint8_t> player = f.bytes(f.player, 24), control = f.bytes(f.control, 408);
        EXPECT_FALSE(f.warp(f.warp_text(4))) << c.name;
        EXPECT_EQ(f.bytes(f.player, 24), player) << c.name;
        EXPECT_EQ(f.bytes(f.control, 408), control) << c.name;
        EXPECT_EQ(f.nav.pending_exit_warp_present, 0) << c.name;
        EXPECT_EQ(f.nav.warp_nonce, 4u) << c.name << ": the nonce is used";
    }
    // 5,001 ms after the command the pending warp is dropped without a write.
    ModScene f;
    ASSERT_TRUE(f.warp(f.warp_text(1)));
    // The accepted warp has already set the contact. It is cleared here so that a late second
    // write could be seen.
    f.put_u32(f.control + F::offset("layout.playerControl.exitContact"), 0);
    std::uint32_t previous = 0;
    EXPECT_FALSE(consume_exit_warp(f.nav, f.m(), f.objects(), f.player, now + 5'001, previous));
    EXPECT_EQ(f.ram_word(f.control + F::offset("layout.playerControl.exitContact")), 0u);
    EXPECT_EQ(f.nav.pending_exit_warp_present, 0) << "dropped";
}

// Fills the state a room change must remove, then shows that requests need the new generation
// afterwards.
TEST(LiveMods, ARoomChangeEndsTheWarpAndRefusesTheOldGeneration) {
    ModScene f;
    // Leaves a pending warp behind for the room change to drop.
    ASSERT_TRUE(f.warp(f.warp_text(1)));
    f.nav.controller.route.push_back({1, 2, 3});
    f.nav.controller.jump_id = 9;
    f.nav.mesh_level = level;
    on_room_changed(f.nav);
    EXPECT_EQ(f.nav.generation, 4u);
    EXPECT_EQ(f.nav.pending_exit_warp_present, 0);
    EXPECT_EQ(f.nav.player_actor, 0u);
    EXPECT_EQ(f.nav.mesh_level, 0xFFFF'FFFFu) << "the next live tick exports the mesh again";
    EXPECT_TRUE(f.nav.controller.route.empty());
    EXPECT_EQ(f.nav.controller.jump_id, 0u);
    EXPECT_STREQ(f.nav.controller.jump_label, navigation_label::room_changed);
    // The room change cleared the player, which alone would refuse the gift. With the player put
    // back, the old generation is what remains to refuse it.
    f.nav.player_actor = f.player;
    EXPECT_FALSE(f.weapons("ZVKWEAPONS1 " + f.head(2, now, 3)));
    // The refused text still used nonce 2, so the request below takes 3.
    EXPECT_EQ(f.nav.weapons_nonce, 2u);
    EXPECT_TRUE(f.weapons("ZVKWEAPONS1 " + f.head(3, now, 4)));
}

// Tests the listed types with neighbours on both sides: 101 and 113 beside single values, 289 just
// past the run from 284 to 288, and 342 and 344 around 343.
TEST(LiveMods, FriendlySquadTypes) {
    for (const std::uint16_t t : {102, 112, 144, 151, 165, 284, 285, 286, 287, 288, 343})
        EXPECT_TRUE(is_friendly_squad_type(t)) << t;
    for (const std::uint16_t t : {0, 101, 113, 289, 342, 344, 0xFFFF}) EXPECT_FALSE(is_friendly_squad_type(t)) << t;
}

// Checks the formula at level 3 and at both ends of the range, and that a level past the end
// writes nothing.
TEST(LiveMods, InfiniteHealthIsTheFullHealthOfTheSavedLevel) {
    struct Case {
        std::uint16_t health_level;
        std::int16_t health;
        bool written;
        std::uint16_t full;
        std::uint64_t restores;
    };
    // Level 3 gives 1024 + 3840 = 4864, and 24 gives 31744. Level 25 is refused, so its full
    // column holds the health that stays. The last row starts at full health: it is written, but
    // no restore is counted.
    const Case cases[] = {{3, 100, true, 4864, 1}, {24, 100, true, 31744, 1}, {25, 100, false, 100, 0},
                          {0, 1024, true, 1024, 0}};
    for (const Case& c : cases) {
        ModScene f;
        f.put_u16(f.character + 2, c.health_level);
        f.put_field_u16(f.properties, "layout.properties.health", static_cast<std::uint16_t>(c.health));
        // Cleared so that the check at the end of the loop shows the function setting it.
        f.nav.player_actor = 0;
        EXPECT_EQ(apply_infinite_health(f.nav, f.m(), f.player), c.written) << c.health_level;
        // Health lies at offset 6 of the properties record. It is checked for the refused row too.
        EXPECT_EQ(f.u16(f.properties + 6), c.full) << c.health_level;
        EXPECT_EQ(f.nav.health_restores, c.restores) << c.health_level;
        if (!c.written) continue;
        EXPECT_EQ(f.u16(f.character), c.full) << "the save's health";
        EXPECT_EQ(f.u16(f.control + F::offset("layout.playerControl.ledgeTimer")), 60);
        EXPECT_EQ(f.nav.player_actor, f.player) << "the player is known from the actor it wrote";
    }
}

TEST(LiveMods, ThePlayerControlTracksAControllablePlayableCharacterOnly) {
    struct Case {
        const char* what;
        void (*change)(ModScene&);
        bool tracked;
    };
    // The KSEG1 row names the same memory through its other segment, and it is still refused. The
    // last two rows show that either live output or the navigation mod is enough, but one of them
    // is needed.
    const Case cases[] = {
        {"a playable character", [](ModScene&) {}, true},
        {"Sarn", [](ModScene& f) { f.put_field_u8(f.control, "layout.playerControl.characterFlags", 1); }, true},
        {"character bits 3", [](ModScene& f) { f.put_field_u8(f.control, "layout.playerControl.characterFlags", 3); }, false},
        {"control record in KSEG1", [](ModScene& f) { f.put_field_u32(f.player, "layout.actor.control", f.control | 0x2000'0000u); }, false},
        {"properties outside RAM", [](ModScene& f) { f.put_field_u32(f.player, "layout.actor.properties", 0x807F'FFFCu); }, false},
        {"mods off", [](ModScene& f) { f.nav.live_output_enabled = 0; }, false},
        {"navigation alone", [](ModScene& f) { f.nav.live_output_enabled = 0; f.nav.navigation_enabled = 1; }, true},
    };
    for (const Case& c : cases) {
        ModScene f;
        // Differs from the scene's player, so a refused call that cleared or replaced the tracked
        // actor would show.
        constexpr std::uint32_t previous = 0x8010'0000u;
        f.nav.player_actor = previous;
        c.change(f);
        // Only the low byte of the result is compared, as that is the part with a defined meaning.
        EXPECT_EQ(track_player_actor(f.nav, f.m(), f.player) & 0xFF, c.tracked ? 1u : 0u) << c.what;
        EXPECT_EQ(f.nav.player_actor, c.tracked ? f.player : previous) << c.what << ": the previous player stays";
    }
}

TEST(LiveMods, TheRunSpeedDoublesSarnStandingAtSpeedsUpTo25) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float speed;
        void (*change)(ModScene&);
        float result;
    };
    const auto none = [](ModScene&) {};
    // The speeds lie on and just over the upper limit and at the excluded lower one. The other
    // rows use 10, which would be doubled if the changed condition did not stop it.
    const Case cases[] = {
        {"25", 25.0f, none, 50.0f},
        {"12.5", 12.5f, none, 25.0f},
        {"25.01", 25.01f, none, 25.01f},
        {"0", 0.0f, none, 0.0f},
        {"Mirv", 10.0f, [](ModScene& f) { f.put_field_u8(f.control, "layout.playerControl.characterFlags", 0); }, 10.0f},
        {"Kaddo", 10.0f, [](ModScene& f) { f.put_field_u8(f.control, "layout.playerControl.characterFlags", 2); }, 10.0f},
        {"moving", 10.0f, [](ModScene& f) { f.put_field_u8(f.control, "layout.playerControl.movement", 3); }, 10.0f},
        {"the mod off", 10.0f, [](ModScene& f) { f.nav.run_speed_enabled = 0; }, 10.0f},
        {"without the navigation mod", 10.0f, [](ModScene& f) { f.nav.navigation_enabled = 0; }, 10.0f},
    };
    for (const Case& c : cases) {
        ModScene f;
        // Live output is already on in the scene but is not enough for this mod, so both switches
        // are set here.
        f.nav.navigation_enabled = f.nav.run_speed_enabled = 1;
        f.put_field_u8(f.control, "layout.playerControl.characterFlags", 1);
        f.put_field_u8(f.control, "layout.playerControl.movement", 0);
        c.change(f);
        EXPECT_EQ(sarn_run_speed_2x(f.nav, f.m(), f.player, f.control, c.speed), c.result) << c.what;
        // The count follows from the result: it moves exactly when the speed was changed.
        EXPECT_EQ(f.nav.run_speed_applied_count, c.result != c.speed ? 1u : 0u) << c.what;
    }
    ModScene f;
    f.nav.navigation_enabled = f.nav.run_speed_enabled = 1;
    f.put_field_u8(f.control, "layout.playerControl.characterFlags", 1);
    // NaN is not equal to itself, so it cannot go through the table's comparison and is tested on
    // its own.
    EXPECT_TRUE(std::isnan(sarn_run_speed_2x(f.nav, f.m(), f.player, f.control, nan)));
    // The address plus 4 is still aligned, so it passes the first test and fails because the actor
    // points to another record.
    EXPECT_EQ(sarn_run_speed_2x(f.nav, f.m(), f.player, f.control + 4, 10.0f), 10.0f) << "a1 is not the actor's record";
    EXPECT_EQ(sarn_run_speed_2x(f.nav, f.m(), f.player + 2, f.control, 10.0f), 10.0f) << "an unaligned actor";
    EXPECT_EQ(f.nav.run_speed_applied_count, 0u);
}

// Goes through the dispatch edit instead of calling the function directly, to show which registers
// carry the actor, the control record and the speed.
TEST(LiveMods, SarnsMovementHandlerTakesTheDoubledSpeedInA2) {
    ModScene f;
    f.nav.navigation_enabled = f.nav.run_speed_enabled = 1;
    f.put_field_u8(f.control, "layout.playerControl.characterFlags", 1);
    execution::CpuTimingState timing{};
    timing.rdram = f.ram.data();
    guest_os::DispatchSession session;
    session.timing = &timing;
    DispatchEdits edits{session};
    edits.navigation = &f.nav;
    zadezo_context ctx{};
    // Registers 4, 5 and 6 are a0, a1 and a2 of the MIPS calling convention.
    ctx.gpr[4] = f.player;
    ctx.gpr[5] = f.control;
    // One speed on each side of the limit: 12.5 comes back as 25, and 30 stays as it is.
    for (const float speed : {12.5f, 30.0f}) {
        ctx.gpr[6] = std::bit_cast<std::uint32_t>(speed);
        guest_os::DispatchCall dispatch{session, overlay_sarn_movement_handler, f.ram.data(), &ctx};
        TranslatedCall call{dispatch};
        edits.double_run_speed(call);
        // The float travels as raw bits in an integer register, so the low word is cast back
        // before the comparison.
        EXPECT_EQ(std::bit_cast<float>(static_cast<std::uint32_t>(ctx.gpr[6])), speed <= 25.0f ? 2 * speed : speed);
    }
    // One of the two calls changed the speed, and both run on the same state.
    EXPECT_EQ(f.nav.run_speed_applied_count, 1u);
}

TEST(LiveMods, InstantKillTakesHostileSquadMembersOnly) {
    ModScene f;
    // Any recognisable tick will do; it must come back as the time of the first kill.
    f.nav.tick = 42;
    EXPECT_FALSE(apply_instant_kill(f.nav, f.m(), f.friendly)) << "type 112 is friendly";
    // The friendly member still has the 30 health it was built with.
    EXPECT_EQ(read_squad_health(f.m(), {f.friendly, actor_type::squad_member}).health, 30);
    EXPECT_FALSE(apply_instant_kill(f.nav, f.m(), f.player)) << "never the player";
    ASSERT_TRUE(apply_instant_kill(f.nav, f.m(), f.hostile));
    const SquadHealth killed = read_squad_health(f.m(), {f.hostile, actor_type::squad_member});
    EXPECT_TRUE(killed.hostile);
    EXPECT_EQ(killed.health, 0);
    EXPECT_EQ(f.nav.enemies_cleared, 1u);
    EXPECT_EQ(f.nav.first_clear_level, level);
    EXPECT_EQ(f.nav.first_clear_update, 42u);
    // A second call finds health 0 and refuses, so the count stays at 1 and a dead member is not
    // counted twice.
    EXPECT_FALSE(apply_instant_kill(f.nav, f.m(), f.hostile)) << "health 0 is left alone";
    EXPECT_EQ(f.nav.enemies_cleared, 1u);
}

TEST(LiveMods, TheSwitchesDecideWhetherTheModsAct) {
    struct Case {
        const char* name;
        std::uint8_t navigation, live, known, health, kill;
        bool acts_health, acts_kill;
    };
    // Before a mods.txt is known, the mods follow navigation_enabled, so live output alone runs
    // neither. Once it is known, each switch decides for its mod, but with navigation and live
    // output both off the switches have no effect.
    const Case cases[] = {
        {"live output alone, no mods.txt", 0, 1, 0, 0, 0, false, false},
        {"navigation, no mods.txt", 1, 0, 0, 0, 0, true, true},
        {"navigation, instant kill 0", 1, 0, 1, 1, 0, true, false},
        {"neither on", 0, 0, 1, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        ModScene f;
        f.nav.navigation_enabled = c.navigation;
        f.nav.live_output_enabled = c.live;
        f.nav.mods_known = c.known;
        f.nav.infinite_health = c.health;
        f.nav.instant_kill = c.kill;
        f.put_field_u16(f.properties, "layout.properties.health", 100);
        EXPECT_EQ(apply_infinite_health(f.nav, f.m(), f.player), c.acts_health) << c.name;
        // The scene sets the player itself, so the kill does not depend on the health call before
        // it.
        EXPECT_EQ(apply_instant_kill(f.nav, f.m(), f.hostile), c.acts_kill) << c.name;
        // 4864 is the full health of the scene's level 3; 100 is the value set above.
        EXPECT_EQ(f.u16(f.properties + 6), c.acts_health ? 4864 : 100) << c.name;
    }
}

using testing::RecordingSink;

/// The dispatcher's navigation step over the scene: the level change and the player control.
struct HookScene {
    ModScene f;
    // Declared ahead of snapshots, so it is built first and destroyed after the sink that records
    // into it.
    std::vector<std::string> log;
    diagnostics::AsyncSnapshots snapshots{std::make_unique<RecordingSink>(log), 1 << 20};
    LiveFiles files{&snapshots, "/live", nullptr};
    NavigationTickSession s;
    NavigationHooks hooks{s};
    guest_os::DispatchSession session;
    zadezo_context ctx{};
    HookScene() {
        s.navigation = &f.nav;
        s.live = &files;
        s.ram = {f.ram.data(), f.ram.size()};
        s.check = &f.check;
        s.now_ms = [] { return now; };
    }
    // Stands in for the game calling the routine at address with a0 as its first argument. The
    // hooks must be active, or the helper fails the test.
    void call(std::uint32_t address, std::uint32_t a0 = 0) {
        ctx.gpr[4] = a0;
        guest_os::DispatchCall c{session, address, f.ram.data(), &ctx};
        ASSERT_TRUE(hooks.active());
        hooks.run(c);
    }
};

TEST(NavigationHooks, ALevelChangeWritesLiveJsonAtOnceAndCountsWhatFails) {
    HookScene h;
    h.call(guest_os::game_routine::main_change_level, 214);
    // The document is written asynchronously, so the log may be read only after the queue has
    // drained.
    ASSERT_TRUE(h.snapshots.drain(std::chrono::seconds(30)));
    ASSERT_EQ(h.log.size(), 1u);
    // The level shown is 0xFFFFFFFF, the mark a room change leaves, and the generation has moved
    // from the scene's 3 to 4.
    EXPECT_NE(h.log[0].find("\"level\":4294967295,\"generation\":4,"), std::string::npos) << h.log[0];
    EXPECT_NE(h.log[0].find("\"actors\":[]}"), std::string::npos) << h.log[0];
    EXPECT_NE(h.log[0].find("\"mesh_ready\":false"), std::string::npos);
    EXPECT_EQ(h.f.nav.invalid_reads, 0u);
    // A document that cannot be built, and one that cannot be published: one count each.
    for (console::DataBinding& row : h.f.data)
        if (row.name == "globals.transitionPrompt") row.reference.size = 0;  // no byte to read
    // Building the document fails on the value without a size. The failure is counted, and the
    // room change itself still happens.
    h.call(guest_os::game_routine::main_change_level);
    EXPECT_EQ(h.f.nav.invalid_reads, 1u);
    // Restored, so that the next failure comes from publishing alone.
    for (console::DataBinding& row : h.f.data)
        if (row.name == "globals.transitionPrompt") row.reference.size = 1;
    // With the writer stopped, the document can be built but no longer handed over.
    h.snapshots.stop();
    h.call(guest_os::game_routine::main_change_level);
    EXPECT_EQ(h.f.nav.invalid_reads, 2u);
    // Three level changes from generation 3, including the two whose document failed.
    EXPECT_EQ(h.f.nav.generation, 6u);
}

TEST(NavigationHooks, ThePlayerControlTakesThePendingWarpAndTheSquaddieControlKills) {
    HookScene h;
    ASSERT_TRUE(h.f.warp(h.f.warp_text(1)));
    // A squad member reaching the player control routine is not the actor the warp was stored for.
    h.call(guest_os::game_routine::control_player, h.f.friendly);
    EXPECT_EQ(h.f.nav.pending_exit_warp_present, 1) << "another actor leaves the warp pending";
    h.call(guest_os::game_routine::control_player, h.f.player);
    EXPECT_EQ(h.f.nav.pending_exit_warp_present, 0);
    h.call(guest_os::game_routine::squaddie_control, h.f.hostile);
    EXPECT_EQ(h.f.nav.enemies_cleared, 1u);
    // The navigation mod was off from the start, so this turns off the last switch that kept the
    // hooks active.
    h.f.nav.live_output_enabled = 0;
    EXPECT_FALSE(h.hooks.active()) << "without live output or the navigation mod nothing runs";
}

}  // namespace
}  // namespace zvk::game
