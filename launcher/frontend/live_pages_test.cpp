// The live inventory page and the map's settings dialog built from the window's snapshot, and a
// fixture's map and inventory drawn on the CPU reference back end against their references.
#include <gtest/gtest.h>

#include "launcher/backend/testing/backend_test_support.h"
#include "launcher/frontend/testing/live_tool_test_support.h"

namespace zvk::launcher {
namespace {

using zvk_live::MapScene;
using zvk_live::ModToggleMarkup;
using zvk_live::SettingToggleMarkup;
using zvk_live::ToolUi;

// Checks the inventory page and the map's settings dialog through the markup they produce, then
// compares a drawn map and inventory with reference images. Most tests write to live->snapshot,
// call a render or refresh method, or click, and read classes, attributes and text back by element
// id. Clicks on the dialog also send commands, which NewCommands returns once. The last test works
// on separate documents drawn on the CPU and fills them through a callback, so its snapshots are
// handed to the scene or page there.
class LivePagesTest : public testing::LiveToolTest {
protected:
    // A missing element gives a text that no class list matches, so a comparison fails with a
    // readable message instead of following a null pointer.
    std::string Class(const std::string& id) const {
        Rml::Element* element = Find(id);
        return element != nullptr ? element->GetClassNames() : "<none>";
    }
    // A missing element reads as not disabled.
    bool Disabled(const std::string& id) const {
        Rml::Element* element = Find(id);
        return element != nullptr && element->HasAttribute("disabled");
    }
    /// The inventory of a game that plays Kaddo: weapons 0 and 3 of Sarn, 1 of Kaddo, parts 0 and 11.
    static LiveSnapshot Played() {
        LiveSnapshot s;
        s.sequence = 1;
        s.connected = true;
        s.inventory_valid = true;
        s.character = 2;
        // Each bit is one weapon by its number: 0b1001 holds 0 and 3. The array index is the
        // character's tab.
        s.weapons[1] = 0b1001;
        s.weapons[2] = 0b10;
        // Bit 16 is counted although the group has 15 tiles, so a key's bit number is not its
        // position in the group.
        s.keys[1] = 1u << 16;
        // Bits 0 and 11 are the first and last of the 12 parts. These belong to no character,
        // unlike weapons and keys.
        s.ship_parts = 1u | (1u << 11);
        return s;
    }
    RenderInterface_Cpu cpu;  // outlives the engine, which gives its textures back at shutdown

    std::string Count(int group) const {
        // The inventory page must be open, since the count is searched for below this element.
        Rml::Element* groups = Find("inventory-groups");
        Rml::Element* count = groups->QuerySelector(".group-" + std::to_string(group) + " .count");
        return count != nullptr ? count->GetInnerRML() : "<none>";
    }
};

TEST_F(LivePagesTest, TheInventoryFollowsThePlayedCharacterUntilATabIsChosen) {
    Start("inventory");
    // Replaces the whole snapshot, so nothing received at the start is left in it.
    live->snapshot = Played();
    live->RenderInventory();
    EXPECT_EQ(live->character_tab, 2);
    EXPECT_EQ(Class("character-2"), "selected");
    EXPECT_EQ(Text("inventory-state"), "LIVE");
    EXPECT_EQ(Count(0), "1 / 15");
    // An unknown character keeps the tab.
    live->snapshot.character = -1;
    live->RenderInventory();
    EXPECT_EQ(live->character_tab, 2);
    // A tab switches following off; the group-2 count is the same under every tab.
    live->snapshot.character = 0;
    Click("character-1");
    EXPECT_FALSE(live->follow_character);
    EXPECT_EQ(live->character_tab, 1);
    // Sarn's two weapons; the key counted next is Sarn's as well, and drops to 0 under the other
    // tab.
    EXPECT_EQ(Count(0), "2 / 15");
    EXPECT_EQ(Count(1), "1 / 15");
    EXPECT_EQ(Count(2), "2 / 12");
    EXPECT_EQ(Class("follow-character"), "");
    Click("character-2");
    EXPECT_EQ(Count(0), "1 / 15");
    EXPECT_EQ(Count(1), "0 / 15");
    EXPECT_EQ(Count(2), "2 / 12");
    // Tiles are numbered across the groups: 15 weapons and 15 keys come first, so part 0 is tile
    // 30 and part 1 is tile 31.
    EXPECT_EQ(Class("item-31"), "inventory-tile missing") << "part 1 is missing for everyone";
    EXPECT_EQ(Class("item-30"), "inventory-tile") << "part 0 is owned for everyone";
    // Following again jumps to the played character at once.
    Click("follow-character");
    EXPECT_EQ(live->character_tab, 0);
    EXPECT_EQ(Class("follow-character"), "selected");
    // Tab 0 has no weapon bits in this snapshot, so the tile is missing and can still be selected.
    Click("item-3");
    EXPECT_EQ(Class("item-3"), "inventory-tile selected missing");
    EXPECT_TRUE(Commands().empty()) << "the inventory sends nothing";
}

TEST_F(LivePagesTest, WithoutValidDataTheCountsAreUnknownAndTheArtDecidesTheTiles) {
    Start("inventory");
    live->snapshot = Played();
    // The weapon, key and part bits stay filled in, which shows that the flag alone turns the
    // counts into dashes.
    live->snapshot.inventory_valid = false;
    live->RenderInventory();
    EXPECT_EQ(Count(0), "-- / 15");
    EXPECT_EQ(Count(1), "-- / 15");
    EXPECT_EQ(Count(2), "-- / 12");
    EXPECT_EQ(Text("inventory-state"), "WAITING FOR LIVE DATA");
    const std::string groups = Text("inventory-groups");
    EXPECT_EQ(groups.find("owned-dot"), std::string::npos);
    // The three escaped bytes are a dash in UTF-8. The blank after them also ends the last escape,
    // which would otherwise take in following hex digits.
    EXPECT_NE(groups.find("title=\"Pistol \xE2\x80\x94 unknown\""), std::string::npos);
    EXPECT_NE(groups.find("<span class=\"fallback-name\">Pistol</span>"), std::string::npos);
    EXPECT_NE(groups.find("KEYS &amp; QUEST"), std::string::npos);
    EXPECT_EQ(Text("character-0"), "Mirv");
    // Until now names stood in for pictures; with the art ready the tabs and tiles show images
    // instead.
    live->snapshot.art_ready = true;
    live->snapshot.inventory_valid = true;
    live->RenderInventory();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(Text("character-" + std::to_string(c)), "<img src=\"rom-asset/asset-" + std::to_string(300 + c) + ".tga\"/>");
    // Searched as one run of text, so the picture and the dot that marks an owned item must stand
    // side by side in the same tile.
    EXPECT_NE(Text("inventory-groups").find("<img src=\"rom-asset/asset-211.tga\"/><span class=\"owned-dot\"/>"), std::string::npos);
    // The inventory is still marked valid, so the lost connection has to take precedence in the
    // state text.
    live->snapshot.connected = false;
    live->RenderInventory();
    EXPECT_EQ(Text("inventory-state"), "NO GAME RUNNING");
}

TEST_F(LivePagesTest, TheSliceStepsStopAtTheirEndsAndAllHeightsDisablesThem) {
    Start("map");
    // The height sent further down when the floor mode changes is taken from the player, so it
    // gets a value that is easy to recognise.
    live->snapshot.player_y = 7.5f;
    Click("map-settings");
    ASSERT_TRUE(live->modal_open);
    ASSERT_NE(Find("slice-plus"), nullptr) << "the display tab";
    // Close enough to the upper end that one step reaches it: the width stops at 4096.
    live->slice_width = 4084;
    Click("slice-plus");
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"slice 4096"});
    EXPECT_EQ(Text("slice-value"), "4096");
    // Already at the lower end. The step leaves 4 in place and the command is sent all the same.
    live->slice_width = 4;
    Click("slice-minus");
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"slice 4"});
    // The mode goes out before the height, and the height is written with six decimals. Mode 2
    // shows all heights, so the slice and height controls have nothing to act on.
    Change("floor-mode", "2");
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"mode 2", "height 7.500000"}));
    EXPECT_TRUE(Disabled("slice-minus"));
    EXPECT_TRUE(Disabled("slice-plus"));
    EXPECT_TRUE(Disabled("height-value"));
    Change("floor-mode", "1");
    EXPECT_FALSE(Disabled("slice-plus"));
    EXPECT_FALSE(Disabled("height-value"));
    EXPECT_EQ(*Find("height-value")->GetAttribute("value"), "7.500000");
}

TEST_F(LivePagesTest, TheModSwitchesFollowTheFlagsAndTheBadgeCountsThem) {
    Start("map");
    live->snapshot.connected = true;
    Click("map-settings");
    EXPECT_EQ(Find("mods-count")->GetAttribute<Rml::String>("aria-label", ""), "0 mods on");
    Click("tab-mods");
    EXPECT_EQ(Class("tab-mods"), "selected");
    EXPECT_EQ(Class("settings-content"), "mods-content");
    // The argument leaves ancestors out, so this is the badge's own visibility and not that of the
    // dialog around it.
    EXPECT_EQ(Find("mods-count")->IsVisible(false), false) << "no mod on: hidden";
    live->snapshot.mod_flags = live_mod_flag::warp;
    // The flags were written directly, so the dialog has to be rendered before the switch and
    // badge show them.
    live->RenderSettings();
    EXPECT_EQ(Text("mods-count-value"), "1");
    EXPECT_TRUE(Find("mods-count")->IsVisible(false));
    Rml::Element* warp = Find("toggle-warp-mod");
    EXPECT_EQ(warp->GetAttribute<Rml::String>("aria-checked", ""), "true");
    EXPECT_EQ(warp->GetClassNames(), "switch on");
    // The badge sits beside the switch in the same row, so it is looked up from their parent. It
    // is shown when the hidden class is absent.
    EXPECT_EQ(warp->GetParentNode()->QuerySelector(".mod-on-badge")->GetClassNames(), "mod-on-badge");
    Click("toggle-warp-mod");
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"warp-mod 0"});
    // Found afresh, because the earlier pointer would dangle if the click had rebuilt the row. The
    // switch turns off without waiting for a new snapshot from the game.
    EXPECT_EQ(Find("toggle-warp-mod")->GetAttribute<Rml::String>("aria-checked", ""), "false") << "off at once";
    EXPECT_FALSE(Find("mods-count")->IsVisible(false));
    // Mods the game cannot load lock the switches.
    live->snapshot.mod_flags = live_mod_flag::unavailable | live_mod_flag::health;
    live->RenderSettings();
    EXPECT_TRUE(Disabled("toggle-health-mod"));
    Click("toggle-health-mod");
    EXPECT_TRUE(NewCommands().empty());
    EXPECT_EQ(live->snapshot.mod_flags, live_mod_flag::unavailable | live_mod_flag::health);
    EXPECT_EQ(Text("mods-help"), "Mods could not be loaded. Reopen the map or start a new game to try again.");
}

TEST_F(LivePagesTest, TheWeaponGrantReadsGivingThenGiven) {
    Start("map");
    live->snapshot.connected = true;
    live->snapshot.mod_flags = live_mod_flag::weapons_grant | live_mod_flag::companion_unlock;
    // Chosen before the dialog opens, so that it opens on this tab.
    live->settings_tab = "mods";
    Click("map-settings");
    EXPECT_FALSE(Disabled("give-weapons"));
    EXPECT_FALSE(Disabled("give-tavro"));
    EXPECT_EQ(Text("mods-actions-note"), "Saving the game keeps these changes.");
    // The flags do not change from here on: the label, the lock and the help line follow the
    // status text. Rewording a status therefore affects the button as well.
    live->snapshot.status = "Weapon grant requested...";
    live->RefreshSettingsState();
    EXPECT_TRUE(Disabled("give-weapons"));
    EXPECT_EQ(Text("give-weapons-label"), "Giving...");
    EXPECT_EQ(Text("mods-help"), "Weapon grant requested...");
    live->snapshot.status = "All weapons granted to Sarn";
    live->RefreshSettingsState();
    EXPECT_EQ(Text("give-weapons-label"), "Given");
    EXPECT_TRUE(Find("give-weapons")->IsClassSet("succeeded"));
    // The grant flag is still set, so the connection alone disables the button and changes the
    // note.
    live->snapshot.connected = false;
    live->RefreshSettingsState();
    EXPECT_TRUE(Disabled("give-weapons"));
    EXPECT_EQ(Text("mods-actions-note"), "Start the game to use these.");
    EXPECT_TRUE(Find("mods-actions-note")->IsClassSet("game-stopped"));
}

TEST_F(LivePagesTest, TheAutopilotPageFollowsNavigation) {
    Start("map");
    live->settings_tab = "ai";
    Click("map-settings");
    EXPECT_EQ(Text("ai-help"), "Start a game to receive live navigation data.");
    EXPECT_TRUE(Disabled("ai-explore"));
    // The advanced buttons are left out of the document, not merely disabled, so they are tested
    // for existence.
    EXPECT_EQ(Find("ai-plan"), nullptr) << "the advanced tests are off";
    Click("toggle-advanced");
    ASSERT_NE(Find("ai-plan"), nullptr);
    live->snapshot.connected = true;
    // Both flags are needed for this state: a connected game and navigation within it.
    live->snapshot.navigation_available = true;
    live->snapshot.ai_state = "Exploring";
    live->RefreshSettingsState();
    EXPECT_EQ(Text("ai-help"), "Navigation is available in this session.");
    EXPECT_EQ(Text("ai-state"), "Exploring");
    EXPECT_FALSE(Disabled("ai-plan"));
    Click("ai-plan");
    Click("ai-explore");
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"plan", "explore"}));
    // After the explore command the dialog is closed, leaving the map in view.
    EXPECT_FALSE(live->modal_open);
}

// These functions only build text, so no window is needed. The mod row adds a role, a checked
// state and an ON badge, which is hidden while the switch is off.
TEST(LiveSettingsMarkup, TheSwitchRows) {
    EXPECT_EQ(SettingToggleMarkup("toggle-other", "Show", "Help", true),
              "<div class=\"setting-toggle\"><div class=\"grow\"><div class=\"setting-name\">Show</div><div "
              "class=\"muted\">Help</div></div><button id=\"toggle-other\" class=\"switch on\" aria-label=\"Show\"><span/>"
              "</button></div>");
    EXPECT_EQ(ModToggleMarkup("toggle-kill-mod", "Kill", "Help", false),
              "<div class=\"mods-toggle\"><div class=\"mods-copy\"><div class=\"mods-toggle-heading\"><span "
              "class=\"setting-name\">Kill</span><span class=\"mod-on-badge hidden\"><span>ON</span></span></div><div "
              "class=\"muted\">Help</div></div><button id=\"toggle-kill-mod\" class=\"switch \" role=\"switch\" "
              "aria-checked=\"false\" aria-label=\"Kill\"><span/></button></div>");
}

/// A small room: a floor of two triangles, a wall line, the player, an exit (selected), a crate
/// and an enemy.
LiveSnapshot FixtureRoom() {
    LiveSnapshot s;
    s.sequence = 3;
    s.connected = true;
    s.room_loaded = true;
    s.min_x = -100;
    s.min_z = -60;
    s.max_x = 100;
    s.max_z = 60;
    // The two triangles share the diagonal from (-100, -60) to (100, 60) and together fill the
    // room's bounds. Their colours differ, so each can be told apart in the image.
    s.triangles = {{-100, -60, 100, -60, 100, 60, 0x22304AFF}, {-100, -60, 100, 60, -100, 60, 0x1B2740FF}};
    s.segments = {{-100, 0, 100, 0, 2, 0x6FD3EEAA}};
    // One entity of each kind from 1 to 4, placed apart so that their markers do not cover each
    // other.
    s.entities = {{1, 0, 0, 0, 3, 0x6FD3EEFF, "Kai", "", "player", ""},
                  {2, 80, 0, -40, 2, 0xFFB23EFF, "Gate", "", "exit", ""},
                  {3, -60, 0, 30, 1, 0xE8D36AFF, "Crate", "", "item", ""},
                  {4, 40, 0, 40, 4, 0xE05A5AFF, "Guard", "", "enemy", ""}};
    return s;
}

TEST_F(LivePagesTest, AFixturesMapAndInventoryMatchTheirReferences) {
    Start("map");
    const LiveSnapshot room = FixtureRoom();
    const CpuImage map = testing::DrawOnCpu(cpu, "live-map.rml", {960, 600}, 1.0f, {}, [&](Rml::ElementDocument& document) {
        auto* scene = dynamic_cast<MapScene*>(document.GetElementById("map-scene"));
        // A failed assertion here leaves only the callback, not the test; it still keeps the null
        // pointer from being used.
        ASSERT_NE(scene, nullptr);
        // The scene keeps this pointer and reads it while drawing, so the room is a local of the
        // test that outlives the call.
        scene->snapshot = &room;
        scene->Select(2);
        // No window runs this document, so the waiting panel is hidden by hand.
        document.GetElementById("waiting-room")->SetProperty("display", "none");
    });
    testing::ExpectMatchesReference(map, "live-map-960x600", "the fixture's map");
    // The selection ring's amber is on the frame.
    bool amber = false;
    // Four bytes make a pixel. The search stops at the first match, as another pass would
    // overwrite the result.
    for (std::size_t i = 0; i + 3 < map.pixels.size() && !amber; i += 4)
        amber = map.pixels[i] == 0xff && map.pixels[i + 1] == 0xb2 && map.pixels[i + 2] == 0x3e;
    EXPECT_TRUE(amber);

    LiveSnapshot inventory;
    inventory.connected = true;
    inventory.inventory_valid = true;
    inventory.character = 1;
    inventory.weapons[1] = 0b1011;
    inventory.keys[1] = 0b111;
    inventory.ship_parts = 0b101;
    inventory.art_status = "Item images are not available";
    const CpuImage page = testing::DrawOnCpu(cpu, "live-inventory.rml", {720, 520}, 1.0f, {}, [&](Rml::ElementDocument& document) {
        // The page object may end with the callback, because the markup it wrote stays in the
        // document.
        ToolUi page_ui;
        page_ui.document = &document;
        page_ui.snapshot = inventory;
        page_ui.RenderInventory();
    });
    testing::ExpectMatchesReference(page, "live-inventory-720x520", "the fixture's inventory");
}

}  // namespace
}  // namespace zvk::launcher
