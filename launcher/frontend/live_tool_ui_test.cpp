// The live map and inventory windows under the dummy driver: their commands in the live folder,
// their keys, and the poll of the live data stream on a clock the tests move.
#include "launcher/frontend/live_tool_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "launcher/frontend/testing/live_tool_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;
namespace wm = platform::window_message;
using zvk_live::ToolUi;

// Drives a live tool window from outside and checks what it leaves behind: command texts in the
// live folder, element states and its UI log. A test starts the map or inventory window, then
// clicks, changes fields or sends keys, and compares the commands written. NewCommands yields what
// was added since its previous call, so each check also catches stray commands from the steps
// before it. For the polled side a test writes a snapshot with WriteStream and then advances the
// clock with Frame, in that order, since the window picks up data during a frame. Several tests
// set fields of the window directly to reach a state without a stream.
class LiveToolUiTest : public testing::LiveToolTest {};

// The file name joins the tick and a running number. The clock stands at 50000 for both sends, so
// the tick alone would give the two commands the same name, and the number at the end keeps them
// apart and in order.
TEST_F(LiveToolUiTest, TwoCommandsInOneMillisecondGetTheirOwnFiles) {
    Start("map");
    live->SendCommand("select 5");
    live->SendCommand("select 6");
    const auto files = CommandFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], std::make_pair(std::string("command-50000-1.txt"), std::string("select 5")));
    EXPECT_EQ(files[1], std::make_pair(std::string("command-50000-2.txt"), std::string("select 6")));
    // A file still ending in .tmp here would mean a command was left under its temporary name,
    // where it does not count as sent.
    for (const fs::directory_entry& entry : fs::directory_iterator(live->live_folder))
        EXPECT_FALSE(entry.path().extension() == ".tmp") << "moved into place";

    // A folder that takes no files: the status says so; a mods command fails the mods instead.
    fs::remove_all(live->live_folder);
    live->SendCommand("exports");
    EXPECT_EQ(Text("tool-status"), "Cannot send the setting to live tools.");
    // A mods command that cannot be written counts as failed at once. No request stays pending, so
    // nothing is left waiting for an answer that cannot come.
    live->SendCommand("mods-off");
    EXPECT_TRUE(live->mods_failed_reported);
    EXPECT_FALSE(live->mods_request_pending);
}

// The width starts at 64 and moves by 16, held between 4 and 4096. From 16 the next step down
// would be 0 and becomes 4, and stepping up from there gives 20 and 36, not a return to the
// multiples of 16.
TEST_F(LiveToolUiTest, SliceSteps) {
    Start("map");
    Click("map-settings");
    for (int i = 0; i < 5; ++i) Click("slice-minus");
    // A click at the limit still sends its command, which is why "slice 4" appears twice.
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"slice 48", "slice 32", "slice 16", "slice 4", "slice 4"}));
    Click("slice-plus");
    Click("slice-plus");
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"slice 20", "slice 36"}));
    // One step up from here would be 4112, so the upper limit brings it back to 4096.
    live->slice_width = 4096;
    Click("slice-plus");
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"slice 4096"}));
}

TEST_F(LiveToolUiTest, RestoreDefaultsSendsSevenCommandsAndClearsTheMods) {
    Start("map");
    // An earlier mods failure is set up on purpose: restoring the defaults has to clear it and
    // start a new request, which the checks below confirm.
    live->mods_failed_reported = true;
    live->snapshot.mod_flags = live_mod_flag::kept | live_mod_flag::warp | live_mod_flag::kill;
    live->slice_width = 100;
    Click("restore-defaults");
    // The order matters to this check: the view settings go out first and the mods last, in a
    // single command that covers them together.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"mode 0", "slice 64", "other 1", "collision 1", "origins 0",
                                                     "jump 0", "mods-off"}));
    // Warp and kill are dropped at once, without waiting for the game's next update, while the
    // kept bit is not a switch to turn off and survives.
    EXPECT_EQ(live->snapshot.mod_flags, live_mod_flag::kept);
    EXPECT_FALSE(live->mods_failed_reported);
    EXPECT_TRUE(live->mods_request_pending);
    EXPECT_EQ(live->slice_width, 64);
}

// Floor modes are held to 0 through 2, and a mode change also sends the player's current height,
// so -1 becomes mode 0 followed by height 12.5. A typed height is held to one million, and text
// that is not a finite number sends nothing.
TEST_F(LiveToolUiTest, FloorModeAndHeightAreClampedAndOnlyNumbersAreSent) {
    Start("map");
    // The height sent along with a floor mode comes from this field, and 12.5 has an exact float
    // form, so the printed text is predictable.
    live->snapshot.player_y = 12.5f;
    Change("map-scene", "1");  // not a form control: nothing
    struct Case {
        const char* id;
        const char* value;
        std::vector<std::string> sent;
    };
    // The order of the rows counts: the checks after the loop expect the last floor mode, 1, and
    // the last accepted height, -3.25, to have survived the four rejected texts.
    const Case cases[] = {
        {"floor-mode", "-1", {"mode 0", "height 12.500000"}},
        {"floor-mode", "7", {"mode 2", "height 12.500000"}},
        {"floor-mode", "1", {"mode 1", "height 12.500000"}},
        {"height-value", "2000000", {"height 1000000.000000"}},
        {"height-value", "-3.25", {"height -3.250000"}},
        {"height-value", "inf", {}},
        {"height-value", "nan", {}},
        {"height-value", "-", {}},
        {"height-value", "", {}},
    };
    Click("map-settings");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.value);
        Change(c.id, c.value);
        EXPECT_EQ(NewCommands(), c.sent);
    }
    EXPECT_EQ(live->floor_mode, 1);
    EXPECT_EQ(live->height_y, -3.25f) << "a text that is no number keeps the height";
    EXPECT_TRUE(Find("height-value")->IsClassSet("invalid")) << "and the field shows it";
    Change("height-value", "4");
    EXPECT_FALSE(Find("height-value")->IsClassSet("invalid"));
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"height 4.000000"});
    Click("tab-ai");
    // Unlike the floor mode, this value goes out just as it was given.
    Change("jump-mode", "9");
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"jump 9"});
}

TEST_F(LiveToolUiTest, ModSwitchesAreLockedWhileTheGameHasNoMods) {
    Start("map");
    live->settings_tab = "mods";
    live->snapshot.connected = true;
    live->snapshot.mod_flags = live_mod_flag::unavailable;
    // The settings dialog is opened after the flags are set, so its switches are built for a game
    // without mods.
    Click("map-settings");
    Click("toggle-warp-mod");
    EXPECT_EQ(live->snapshot.mod_flags, live_mod_flag::unavailable);
    EXPECT_TRUE(NewCommands().empty());
    // A grant is offered only while the game allows it.
    live->snapshot.mod_flags = live_mod_flag::weapons_grant;
    // The flags were changed by hand and not by a poll, so the dialog has to be refreshed before
    // its switches answer again.
    live->RefreshSettingsState();
    Click("toggle-warp-mod");
    Click("toggle-health-mod");
    Click("toggle-warp-mod");
    Click("give-weapons");
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"warp-mod 1", "health-mod 1", "warp-mod 0", "give-weapons"}));
    // Each switch flips its own bit in the snapshot as it is clicked: warp went on and off again,
    // health stayed on. Giving weapons is a one-time request and leaves the flags as they were.
    EXPECT_EQ(live->snapshot.mod_flags, live_mod_flag::health | live_mod_flag::weapons_grant);
    Find("toggle-health-mod")->SetAttribute("disabled", "");
    Click("toggle-health-mod");
    EXPECT_TRUE(NewCommands().empty()) << "a disabled button does nothing";
}

// What a key does depends on what is open, with the dialog ahead of the menus and the menus ahead
// of the window. Escape therefore closes the dialog, or else the open menu, and sends "stop" when
// neither is open.
TEST_F(LiveToolUiTest, MenusAndKeys) {
    Start("map");
    EXPECT_FALSE(live->HandleKey(wm::key_down, platform::virtual_key::left));
    // These are the Windows key codes for Up, Right and Down. With no menu open, HandleKey returns
    // false and leaves the arrows to the document.
    for (const std::uint64_t key : {0x26, 0x27, 0x28}) EXPECT_FALSE(live->HandleKey(wm::key_down, key)) << key;
    Click("tool-tools");
    EXPECT_EQ(live->open_popup, "tools");
    EXPECT_TRUE(Find("tool-tools")->IsClassSet("selected"));
    // With a menu open, Right and Left move between neighbouring menus, and the highlight on the
    // toolbar button has to move along with the open menu.
    EXPECT_TRUE(live->HandleKey(wm::key_down, 0x27));
    EXPECT_EQ(live->open_popup, "view");
    EXPECT_FALSE(Find("tool-tools")->IsClassSet("selected"));
    EXPECT_TRUE(live->HandleKey(wm::key_down, platform::virtual_key::left));
    EXPECT_EQ(live->open_popup, "tools");
    EXPECT_TRUE(live->HandleKey(wm::key_down, 0x28));
    EXPECT_EQ(Focused(), "open-inventory");
    EXPECT_TRUE(live->HandleKey(wm::key_down, 0x26));
    EXPECT_EQ(Focused(), "open-exports");
    // Hovering another menu's button while a menu is open switches to it.
    Find("tool-settings")->DispatchEvent("mouseover", Rml::Dictionary{});
    EXPECT_EQ(live->open_popup, "settings");
    Click("tool-tools");
    EXPECT_TRUE(live->HandleKey(wm::key_down, platform::virtual_key::escape));
    EXPECT_TRUE(live->open_popup.empty());
    EXPECT_TRUE(NewCommands().empty()) << "Escape closed the menu";
    EXPECT_TRUE(live->HandleKey(wm::key_down, platform::virtual_key::escape));
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"stop"});
    // Windows reports a key pressed together with Alt as a system key, so this is Alt+S, the
    // shortcut to the settings menu.
    EXPECT_TRUE(live->HandleKey(wm::sys_key_down, 'S'));
    EXPECT_EQ(live->open_popup, "settings");
    // A zero here means that the application is being deactivated, not activated.
    EXPECT_TRUE(live->HandleKey(wm::activate_app, 0));
    EXPECT_TRUE(live->open_popup.empty()) << "leaving the application closes the menu";

    Click("map-settings");
    EXPECT_TRUE(live->modal_open);
    // The open dialog is also marked on the native window as a property with the value 1. On
    // closing, the property must be removed and not set to 0, because the later check expects no
    // value at all.
    EXPECT_EQ(platform::window_property(window, live_modal_property), std::optional<std::int64_t>(1));
    EXPECT_TRUE(live->HandleKey(wm::key_down, 0x79)) << "F10 is swallowed under the dialog";
    EXPECT_TRUE(live->open_popup.empty());
    EXPECT_TRUE(live->HandleKey(wm::key_down, platform::virtual_key::escape));
    EXPECT_FALSE(live->modal_open);
    EXPECT_FALSE(platform::window_property(window, live_modal_property));
    // These two notices are collected apart from the command files: the live folder gains nothing
    // from opening and closing the dialog.
    EXPECT_EQ(commands, (std::vector<std::string>{"modal-open", "modal-close"}));
    EXPECT_TRUE(NewCommands().empty());
}

// The same Escape that sends "stop" from the map is taken here without a command, while F10 is
// left to the document because HandleKey reports it as not handled.
TEST_F(LiveToolUiTest, EscapeInTheInventoryIsHandledAndSendsNothing) {
    Start("inventory");
    EXPECT_TRUE(live->HandleKey(wm::key_down, platform::virtual_key::escape));
    EXPECT_FALSE(live->HandleKey(wm::key_down, 0x79));
    EXPECT_TRUE(Commands().empty());
    Click("character-2");
    EXPECT_EQ(live->character_tab, 2);
    // Picking a character by hand ends following, otherwise the choice could be overridden. The
    // follow button turns it on again.
    EXPECT_FALSE(live->follow_character);
    Click("follow-character");
    EXPECT_TRUE(live->follow_character);
}

TEST_F(LiveToolUiTest, TheCatalogueAndTheInspectorFilter) {
    const std::vector<zvk_live::InventoryItem>& items = zvk_live::InventoryCatalogue();
    ASSERT_EQ(items.size(), 42u);
    // An id that is not in the catalogue gives an empty name, so a missing item shows up as a text
    // mismatch below.
    const auto named = [&](std::int32_t id) {
        const auto it = std::find_if(items.begin(), items.end(), [id](const auto& item) { return item.id == id; });
        return it != items.end() ? std::string(it->name) : "";
    };
    EXPECT_EQ(named(116), "Specialist magazine");
    EXPECT_EQ(named(211), "Stabilizer");
    EXPECT_EQ(named(109), "Blue key");
    EXPECT_EQ(named(127), "Arcade chip");

    // The filter looks at the entity and the chosen filter number, so a plain ToolUi without init
    // or a window is enough.
    ToolUi ui;
    const LiveEntity chest{1, 0, 0, 0, 1, 0, "Chest", "", "item", "open_chest"};
    const LiveEntity player{2, 0, 0, 0, 3, 0, "Kai", "", "player", ""};
    const LiveEntity tomkin{3, 0, 0, 0, 1, 0, "Tomkin", "", "tomkin", ""};
    // Rows are filters 0 to 6, columns are chest, player and tomkin. Filter 0 shows all but the
    // player, 1 and 2 match the chest, 4 matches the tomkin, and the rest match none of these
    // three.
    const std::vector<std::array<bool, 3>> expected{{true, false, true},  {true, false, false}, {true, false, false},
                                                    {false, false, false}, {false, false, true}, {false, false, false},
                                                    {false, false, false}};
    for (std::int32_t filter = 0; filter <= 6; ++filter) {
        ui.interaction_filter = filter;
        EXPECT_EQ((std::array<bool, 3>{ui.MatchesInteractionFilter(chest), ui.MatchesInteractionFilter(player),
                                        ui.MatchesInteractionFilter(tomkin)}),
                  expected[static_cast<std::size_t>(filter)])
            << filter;
    }
}

// Freshness is judged by the sequence number and not by the file being rewritten. After 30 repeats
// exactly 3000 ms have passed and the window still counts as connected; the next frame makes it
// 3100 and the data is dropped.
TEST_F(LiveToolUiTest, ConnectsOnANewSequenceAndGoesStaleThreeSecondsAfterTheLast) {
    Start("map");
    Frame(100);
    EXPECT_EQ(Text("tool-status"), "Connecting to live tools...");
    EXPECT_EQ(Text("connection-state"), "No game running");
    WriteStream(Room(1));
    Frame(100);
    EXPECT_EQ(Text("tool-status"), "Game running");
    EXPECT_EQ(Text("connection-state"), "Connected to game");
    EXPECT_TRUE(Find("connection-state")->IsClassSet("connected-state"));
    EXPECT_FALSE(p->document->IsClassSet("empty-room"));
    EXPECT_FALSE(Find("zoom-fit")->HasAttribute("disabled"));

    // The same sequence again and again is nothing new: 3 s after the last new one it is stale.
    for (int i = 0; i < 30; ++i) {
        WriteStream(Room(1));
        Frame(100);
    }
    EXPECT_EQ(Text("tool-status"), "Game running");
    WriteStream(Room(1));
    Frame(100);
    EXPECT_EQ(Text("tool-status"), "Live data connection unavailable. Reopen this window to reconnect.");
    EXPECT_EQ(Text("connection-state"), "No game running");
    EXPECT_TRUE(live->snapshot.entities.empty() && live->snapshot.triangles.empty());
    EXPECT_TRUE(p->document->IsClassSet("empty-room"));
    EXPECT_TRUE(Find("zoom-fit")->HasAttribute("disabled"));
    WriteStream(Room(2));
    Frame(100);
    EXPECT_EQ(Text("connection-state"), "Connected to game") << "a new sequence reconnects";

    // The labels hold just their latest text, so the order of the earlier states is read from the
    // log.
    const std::string log = test_support::read_file(UiLog("map"));
    const std::size_t connecting = log.find("tool-status=Connecting to live tools...");
    const std::size_t connected = log.find("connection-state=Connected to game");
    const std::size_t lost = log.find("tool-status=Live data connection unavailable.");
    EXPECT_TRUE(connecting < connected && connected < lost) << log;
}

TEST_F(LiveToolUiTest, AWindowWhoseFirstPollHasDataStillLogsThatItWasConnecting) {
    Start("map");
    // The stream is written before the first frame, so the window goes straight to connected. The
    // connecting text must still reach the log ahead of it.
    WriteStream(Room(1));
    Frame(100);
    EXPECT_EQ(Text("connection-state"), "Connected to game");
    const std::string log = test_support::read_file(UiLog("map"));
    EXPECT_LT(log.find("tool-status=Connecting to live tools..."), log.find("connection-state=Connected to game")) << log;
}

TEST_F(LiveToolUiTest, PollsAtMostEveryHundredMilliseconds) {
    Start("map");
    Frame(100);
    WriteStream(Room(1));
    // The previous poll was 99 ms ago, one short of the interval, so the waiting snapshot is not
    // read yet. The next millisecond completes the 100 and the poll runs.
    Frame(99);
    EXPECT_EQ(live->snapshot.sequence, 0u);
    Frame(1);
    EXPECT_EQ(live->snapshot.sequence, 1u);
}

TEST_F(LiveToolUiTest, ARoomChangeClearsTheSelectionEvenWhenOnlyTheRoomFlagChanges) {
    Start("map");
    WriteStream(Room(1));
    Frame(100);
    live->SendSelect(77);
    EXPECT_EQ(live->selected_id, 77u);
    LiveSnapshot same_room = Room(2);
    // A changed status text with the same room must not count as a room change.
    same_room.status = "Still here";
    WriteStream(same_room);
    Frame(100);
    EXPECT_EQ(live->selected_id, 77u) << "the same room keeps the selection";
    LiveSnapshot unloaded = Room(3);
    // Nothing but the sequence and this flag differs from the first snapshot, so the flag alone
    // has to clear the selection.
    unloaded.room_loaded = false;
    WriteStream(unloaded);
    Frame(100);
    EXPECT_EQ(live->selected_id, 0u);
}

TEST_F(LiveToolUiTest, ABrokenFileKeepsTheLastModelForThreeSeconds) {
    Start("map");
    WriteStream(Room(1));
    Frame(100);
    // This content cannot be read as a snapshot. It neither replaces the model nor renews its age:
    // at 2900 ms the old entity is still there, and at 3100 ms the model is emptied.
    test_support::write_file(live->live_folder / "snapshot.bin", "ZLT2 broken");
    Frame(2900);
    EXPECT_EQ(live->snapshot.entities.size(), 1u);
    EXPECT_TRUE(live->snapshot.room_loaded);
    Frame(200);
    EXPECT_TRUE(live->snapshot.entities.empty());
    EXPECT_FALSE(live->snapshot.room_loaded);
}

TEST_F(LiveToolUiTest, SelectAndWarpFollowTheModsAndTheExit) {
    Start("map");
    LiveSnapshot room = Room(1);
    // The id is above 2147483647, the largest signed 32-bit value, so it comes through the element
    // id and the command intact only if it is handled as unsigned.
    room.entities.push_back({3000000000u, 0, 0, 0, 1, 0, "Gate", "", "exit", ""});
    room.entities.push_back({5, 0, 0, 0, 1, 0, "Crate", "", "item", ""});
    WriteStream(room);
    Frame(100);
    Find("interaction-list")->SetInnerRML("<button id=\"node-3000000000\">Gate</button><button id=\"node-5\">Crate</button>");
    Click("node-3000000000");
    Find("node-3000000000")->DispatchEvent("dblclick", Rml::Dictionary{});
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"select 3000000000"}) << "no warp while the warp mod is off";
    live->snapshot.mod_flags = live_mod_flag::warp;
    Find("node-3000000000")->DispatchEvent("dblclick", Rml::Dictionary{});
    Find("node-5")->DispatchEvent("dblclick", Rml::Dictionary{});
    EXPECT_EQ(NewCommands(), std::vector<std::string>{"warp 3000000000"}) << "only an exit is a warp target";
    // The warp bit is still set, but the unavailable bit outranks it and no warp is sent.
    live->snapshot.mod_flags |= live_mod_flag::unavailable;
    Find("node-3000000000")->DispatchEvent("dblclick", Rml::Dictionary{});
    EXPECT_TRUE(NewCommands().empty());
    // Inside a disabled entry nothing answers.
    Find("interaction-list")->SetInnerRML("<button id=\"node-5\" disabled=\"\"><span>Crate</span></button>");
    // The click lands on the span, which is not disabled itself, so the window has to look at the
    // enclosing button as well.
    Find("node-5")->GetChild(0)->Click();
    EXPECT_TRUE(NewCommands().empty());
}

TEST_F(LiveToolUiTest, EachNewModsErrorOfTheGameIsOneToast) {
    Start("map");
    // The toasts' own clock: one notice's lifetime between updates, so none hides another.
    double seconds = 0;
    live->ui_seconds = [&] { return seconds; };
    std::vector<double> shown;
    std::uint32_t sequence = 0;
    // Zero means no error. The repeated 1 is the same error seen again in a newer snapshot and
    // must not raise a second toast.
    for (const std::uint32_t error : {0u, 1u, 1u, 2u}) {
        LiveSnapshot s = Room(++sequence);
        s.mods_error = error;
        WriteStream(s);
        // The toast clock moves before the frame, so the four rounds run at 5, 10, 15 and 20
        // seconds and a toast raised in the frame carries that time. Errors 1 and 2 first appear
        // in rounds two and four, hence 10 and 20.
        seconds += 5;
        Frame(100);
        if (!live->toast.Entries().empty() && (shown.empty() || live->toast.Entries().back().shown != shown.back()))
            shown.push_back(live->toast.Entries().back().shown);
    }
    EXPECT_EQ(shown, (std::vector<double>{10, 20})) << "errors 1 and 2, each once";
    EXPECT_EQ(live->last_mods_error, 2u);
}

TEST_F(LiveToolUiTest, AnUnansweredModsCommandFailsTheModsAfterThreeSeconds) {
    Start("map");
    WriteStream(Room(1));
    Frame(100);
    live->settings_tab = "mods";
    Click("map-settings");
    Click("toggle-kill-mod");
    EXPECT_TRUE(live->mods_request_pending);
    WriteStream(Room(2));
    Frame(100);
    EXPECT_FALSE(live->mods_request_pending) << "the next update answers it";
    Click("toggle-kill-mod");
    // No stream is written during these 31 frames, so the request ages to 3100 ms, past the three
    // second limit, and is given up.
    for (int i = 0; i < 31; ++i) Frame(100);
    EXPECT_TRUE(live->mods_failed_reported);
    EXPECT_FALSE(live->mods_request_pending);
    ASSERT_FALSE(live->toast.Entries().empty());
    EXPECT_EQ(live->toast.Entries().back().text, "Error loading mods");
    // This third click comes after the failure and must add no command, which leaves two in the
    // list below.
    Click("toggle-kill-mod");
    // The update took the game's word over the switch: it was off again, the second turn turned it on.
    EXPECT_EQ(NewCommands(), (std::vector<std::string>{"kill-mod 1", "kill-mod 1"})) << "locked once failed";
}

}  // namespace
}  // namespace zvk::launcher
