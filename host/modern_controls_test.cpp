/*
 * Checks the profile reader and writer against texts made by the writer itself. A default profile
 * is printed, cut down to what an older version held and altered line by line, then read back, so
 * a case needs to state only what differs. What each version holds is written out a second time
 * here rather than taken from the reader, so a mistake in one of the two shows up as a refused
 * text. The cases cover defaults, the round trip, versions 1 to 9, refused texts and the mending
 * of older bindings.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "host/host.h"

namespace zvk::host {
namespace {

/// The first version whose files hold `key` (the "look." lines are in every version).
int key_since(const std::string& key) {
    // Settings not listed here date from version 1. A new setting has to be added, or the texts
    // for older versions would carry a key the reader refuses.
    static const std::map<std::string, int> since{
        {"mouse_scope_sensitivity", 2}, {"pad_scope_sensitivity", 2}, {"mouse_original_acceleration", 3},
        {"roll.automatic", 6},          {"pad_tavro_flight_invert_y", 7}, {"movement.free", 8},
        {"combat.transparency", 8}};
    if (const auto s = since.find(key); s != since.end()) return s->second;
    for (const char* prefix : {"pad.", "key."}) {
        if (!key.starts_with(prefix)) continue;
        const std::string name = key.substr(4);
        std::size_t row = 0;
        while (modern_bindings[row].name != name) ++row;
        if (row >= binding::dpad_up) return 9;
        if (row == binding::movement_toggle) return 8;
        if (row == binding::roll_left || row == binding::roll_right) return 6;
        if (row == binding::menu_save) return 4;
    }
    return 1;
}

/// The canonical text of an enabled default profile cut down to what `version` holds; `replace`
/// swaps a line by key (an empty text drops it).
std::string modern_text(int version, const std::map<std::string, std::string>& replace = {}) {
    PlayerInputSettings profile;
    // Differs from the default, so a test can tell that the value came from the text.
    profile.enabled = true;
    std::istringstream lines(format_modern_controls(profile));
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find('='));
        if (key == "version") line = "version=" + std::to_string(version);
        else if (!key.starts_with("look.") && key_since(key) > version) continue;
        // Applies to lines that were kept, so it cannot bring in a key the version lacks; tests
        // for that append the line to the returned text.
        if (const auto r = replace.find(key); r != replace.end()) line = r->second;
        if (!line.empty()) text += line + "\n";
    }
    return text;
}

// A refused text is reported without stopping the test, and the defaults are returned then.
PlayerInputSettings read_or_fail(const std::string& text) {
    PlayerInputSettings out;
    EXPECT_TRUE(parse_modern_controls(text, out)) << text;
    return out;
}

TEST(ModernControls, DefaultsFollowTheBindingTable) {
    const PlayerInputSettings p;
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.roll_automatic);
    EXPECT_TRUE(p.combat_transparency);
    EXPECT_TRUE(p.pad_tavro_flight_invert_y);
    EXPECT_EQ(p.pad[0], 23);
    // Row 5 is weapon_previous, whose default is the backward wheel.
    EXPECT_EQ(p.key[5], 257);
    EXPECT_EQ(p.key[binding::menu_save], 0x74);
    EXPECT_EQ(p.key[binding::equip_pistol], 49);
    EXPECT_EQ(p.key[binding::last], 0);
    EXPECT_EQ(p.pc.modern, 1);
    EXPECT_EQ(p.pc.mouse_aim, 1);
    EXPECT_EQ(p.pc.dual_stick, 1);
    // A plain record starts with modern off, so the ones above come from the profile's own
    // defaults.
    EXPECT_EQ(PcInputSettings{}.modern, 0);
    std::array<PlayerInputSettings, 4> players{};
    // Both changes must be gone after the call: one in the last profile, one inside a binding
    // array.
    players[3].enabled = true;
    players[1].pad[0] = 5;
    init_player_input_settings(players, 4);
    EXPECT_FALSE(players[3].enabled);
    EXPECT_EQ(players[1].pad[0], 23);
}

TEST(ModernControls, CanonicalTextReadsBackTheSame) {
    PlayerInputSettings profile;
    profile.enabled = true;
    profile.glyph_style = 2;
    profile.pad[binding::pause] = 22;
    profile.key[2] = 38;    // an arrow key is printed unbound
    profile.pc.rumble_strength = 70;
    const std::string text = format_modern_controls(profile);
    EXPECT_NE(text.find("key.jump=0\n"), std::string::npos);
    EXPECT_TRUE(text.starts_with("version=9\nenabled=1\naim_toggle=0\nglyph_style=2\n"));
    EXPECT_NE(text.find("combat.transparency=1\npad.aim=23\nkey.aim=2\n"), std::string::npos);
    EXPECT_NE(text.find("key.equip_cluster_bombs=0\nlook.version=5\nlook.mouse_aim=1\n"), std::string::npos);
    const PlayerInputSettings back = read_or_fail(text);
    // The texts are compared because the profiles do differ: key[2] was 38 going in and is 0
    // coming back.
    EXPECT_EQ(format_modern_controls(back), text);
    EXPECT_EQ(back.key[2], 0);
    EXPECT_EQ(back.pc.rumble_strength, 70);
}

TEST(ModernControls, EveryOlderVersionReads) {
    for (int version = 1; version <= 9; ++version) {
        const PlayerInputSettings p = read_or_fail(modern_text(version));
        EXPECT_TRUE(p.enabled) << version;
        // Versions 1 to 8 have no equip rows, so 49 comes from the fill there and from the text in
        // version 9.
        EXPECT_EQ(p.key[binding::equip_pistol], 49) << version;
    }
}

TEST(ModernControls, EdgeCases) {
    struct Case { const char* name; std::string text; bool accepted; };
    const Case cases[] = {
        {"version 8 with pad.dpad_up", modern_text(8) + "pad.dpad_up=11\n", false},
        {"version 9 without a binding", modern_text(9, {{"key.fire", ""}}), false},
        {"version 9 without look lines",
         [] {
             // Cuts at the first look line; the look lines come last, so the rest of the profile
             // stays complete.
             std::string t = modern_text(9);
             return t.substr(0, t.find("look."));
         }(),
         false},
        {"look lines of a non-modern record", modern_text(9, {{"look.modern", "look.modern=0"}}), false},
        {"look lines refused", modern_text(9, {{"look.key0", "look.key0=258"}}), false},
        {"pad.move_forward 0", modern_text(9, {{"pad.move_forward", "pad.move_forward=0"}}), false},
        {"pad.move_forward -1", modern_text(9, {{"pad.move_forward", "pad.move_forward=-1"}}), true},
        {"pad 27", modern_text(9, {{"pad.jump", "pad.jump=27"}}), false},
        {"key 258", modern_text(9, {{"key.jump", "key.jump=258"}}), false},
        {"version 10", modern_text(9, {{"version", "version=10"}}), false},
        {"version 7 with movement.free", modern_text(7) + "movement.free=0\n", false},
        {"repeated key", modern_text(9) + "aim_toggle=0\n", false},
        {"unknown binding", modern_text(9) + "pad.dance=1\n", false},
        {"empty line", "\n" + modern_text(9), false},
        {"threshold 999", modern_text(9, {{"axis_threshold", "axis_threshold=999"}}), false},
        {"scope 301", modern_text(9, {{"pad_scope_sensitivity", "pad_scope_sensitivity=301"}}), false},
        {"glyph 3", modern_text(9, {{"glyph_style", "glyph_style=3"}}), false},
        {"enabled 2", modern_text(9, {{"enabled", "enabled=2"}}), false},
        {"over 8,192 bytes", modern_text(9) + std::string(8192, 'x'), false},
    };
    for (const Case& c : cases) {
        PlayerInputSettings profile;
        // A marker: the default is 0 and the case texts hold 0 or 3, so finding 1 afterwards shows
        // that a refused text left the profile alone.
        profile.glyph_style = 1;
        EXPECT_EQ(parse_modern_controls(c.text, profile), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(profile.glyph_style, 1) << c.name;
        }
    }
}

TEST(ModernControls, VersionEightTakesTheNewRowsUnlessTheirBindingIsTaken) {
    EXPECT_EQ(read_or_fail(modern_text(8)).key[binding::equip_pistol], 49);
    // The 1 key on jump (play and scope view) keeps equip_pistol (play) off it.
    const PlayerInputSettings taken = read_or_fail(modern_text(8, {{"key.jump", "key.jump=49"}}));
    EXPECT_EQ(taken.key[binding::equip_pistol], 0);
    EXPECT_EQ(taken.key[2], 49);
    // A menu-only row shares no category with equip_pistol.
    EXPECT_EQ(read_or_fail(modern_text(8, {{"key.menu_up", "key.menu_up=49"}})).key[binding::equip_pistol], 49);
    // The D-pad's menu directions move to the D-pad rows; pad 11 on jump keeps dpad_up off it.
    const PlayerInputSettings dpad = read_or_fail(
        modern_text(8, {{"pad.menu_up", "pad.menu_up=11"}, {"pad.jump", "pad.jump=11"}, {"pad.menu_down", "pad.menu_down=12"}}));
    // menu_up gives up pad 11 before the collisions are looked at, so the -1 on dpad_up below is
    // due to jump alone. menu_down frees 12 in the same way, and dpad_down, with no other holder,
    // keeps it.
    EXPECT_EQ(dpad.pad[binding::menu_up], -1);
    EXPECT_EQ(dpad.pad[binding::menu_up + 1], -1);
    EXPECT_EQ(dpad.pad[binding::dpad_up], -1);
    EXPECT_EQ(dpad.pad[binding::dpad_up + 1], 12);
    // Version 9 keeps what it says.
    EXPECT_EQ(read_or_fail(modern_text(9, {{"pad.menu_up", "pad.menu_up=11"}})).pad[binding::menu_up], 11);
}

TEST(ModernControls, OlderVersionBindingsAreMended) {
    // 38 is an arrow key, and reading unbinds it in the current version too.
    EXPECT_EQ(read_or_fail(modern_text(9, {{"key.jump", "key.jump=38"}})).key[2], 0);
    EXPECT_EQ(read_or_fail(modern_text(3, {{"key.menu_back", "key.menu_back=8"}})).key[binding::menu_back], 81);
    // 8 is Backspace; the change to Q stops after version 4.
    EXPECT_EQ(read_or_fail(modern_text(5, {{"key.menu_back", "key.menu_back=8"}})).key[binding::menu_back], 8);
    // Q held by pause keeps Backspace on menu_back.
    EXPECT_EQ(read_or_fail(modern_text(3, {{"key.menu_back", "key.menu_back=8"}, {"key.pause", "key.pause=81"}}))
                  .key[binding::menu_back],
              8);
    // An older menu save binding stays off the pad source and key of the menu rows.
    const PlayerInputSettings save =
        read_or_fail(modern_text(3, {{"pad.menu_confirm", "pad.menu_confirm=2"}, {"key.pause", "key.pause=116"}}));
    // Pad 2 and key 116 (F5) are the menu_save defaults; here menu_confirm and pause hold them, so
    // both are dropped.
    EXPECT_EQ(save.pad[binding::menu_save], -1);
    EXPECT_EQ(save.key[binding::menu_save], 0);
    const PlayerInputSettings kept = read_or_fail(modern_text(3));
    // interact has pad 2 by default as well, but it is not among the rows that menu_save must
    // avoid.
    EXPECT_EQ(kept.pad[binding::menu_save], 2);
    EXPECT_EQ(kept.key[binding::menu_save], 0x74);
    // Filled switches.
    const PlayerInputSettings v1 = read_or_fail(modern_text(1, {{"aim_toggle", "aim_toggle=1"}}));
    EXPECT_EQ(v1.mouse_scope_sensitivity, 100);
    EXPECT_TRUE(v1.roll_automatic);
    EXPECT_TRUE(v1.pad_tavro_flight_invert_y);
    EXPECT_FALSE(v1.movement_free);
    EXPECT_TRUE(v1.combat_transparency);
    // Given in the text, so the fill must not touch it.
    EXPECT_TRUE(v1.aim_toggle);
}

}  // namespace
}  // namespace zvk::host
