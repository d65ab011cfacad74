/*
 * Checks SdlControllerLibrary against a fake SDL2 library placed in temporary folders. A typical
 * test scripts devices and return values through Script, loads the folder, calls
 * refresh_sdl_controllers and compares the returned slots with the call counts the fake kept. Time
 * comes from a hand-moved clock, so a retry pause or scan period passes only when a test adds to
 * test_now. Where a test makes a FakeSdl2Copy it does so before the library, so the copy outlives
 * the library that loaded it.
 */
#include "host/sdl_controller_library.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/fake_sdl2/fake_sdl2_copy.h"
#include "tools/test_support/test_support.h"
#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::host {
namespace {

using fake_sdl2::add_controller;
using fake_sdl2::Device;
using fake_sdl2::FakeSdl2Copy;
using fake_sdl2::Script;

// TickClock is a plain function pointer and cannot carry state, so the time lives in a global that
// the fixture sets back before each test.
std::uint64_t test_now = 10'000;
std::uint64_t test_clock() noexcept { return test_now; }

// Gives the same nonzero answer for any pad index and leaves the state untouched. Having get_state
// set at all is the difference between with_xinput and without_xinput, and the Xbox test shows
// that this is enough for pads to be left to XInput.
std::uint32_t no_pad(std::uint32_t, XInputState*) { return 1167; }
const XInputLibrary without_xinput{};
const XInputLibrary with_xinput = [] {
    XInputLibrary library;
    library.get_state = &no_pad;
    return library;
}();

// Spells sixteen consecutive byte values as lower-case hex, the high digit first: guid_text(0x10)
// is "101112" and so on up to "1f". The sequence has to match the GUID that add_controller builds
// from the same first byte, or the expected keys differ.
std::string guid_text(std::uint8_t first) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        static constexpr char hex[] = "0123456789abcdef";
        const auto byte = static_cast<std::uint8_t>(first + i);
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// Builds the key from the digest directly instead of calling hash_device_identity, so a change to
// the prefix or the hashing there makes the key tests fail.
std::string expected_key(std::string_view identity) {
    return "sdl:" + diagnostics::Sha256::hex(diagnostics::Sha256::of(identity));
}

// GoogleTest constructs a new fixture for each test, so each one starts at 10,000 ms with a folder
// of its own, whatever the test before it did to the clock.
class SdlControllerLibraryTest : public ::testing::Test {
protected:
    SdlControllerLibraryTest() { test_now = 10'000; }
    std::string folder() const { return m_folder.path().string(); }
    test_support::TempFolder m_folder;
};

TEST_F(SdlControllerLibraryTest, VersionDecidesAndEventStatesComeBackOnUnload) {
    struct Case {
        std::uint8_t major, minor;
        bool ready;
    };
    // The major version has to be 2 and the minor at least 24: 2.23 is too old, and 3.24 is
    // refused although its minor number would do. Each case gets its own folder, such as "v2_23",
    // and so its own library copy and script.
    for (const Case& c : std::vector<Case>{{2, 23, false}, {2, 24, true}, {2, 26, true}, {3, 24, false}}) {
        const std::filesystem::path sub = m_folder.path() / ("v" + std::to_string(c.major) + "_" + std::to_string(c.minor));
        std::filesystem::create_directory(sub);
        FakeSdl2Copy fake(sub, ZVK_FAKE_SDL2_PATH);
        Script& s = fake.script();
        s.major = c.major;
        s.minor = c.minor;
        // The two states start out different, so the checks after the unload can tell restoring
        // the saved values from switching both to one fixed value.
        s.controller_events = 1;
        s.joystick_events = 0;
        {
            SdlControllerLibrary library(&test_clock, &without_xinput);
            EXPECT_EQ(library.load_sdl2_game_controllers(sub.string()), c.ready) << int(c.minor);
            EXPECT_EQ(library.ready(), c.ready);
            // The version is judged before initialisation, so a refused library is never
            // initialised and later has nothing to quit.
            EXPECT_EQ(s.init_calls, c.ready ? 1 : 0);
            if (c.ready) {
                EXPECT_EQ(s.controller_events, 0);
                EXPECT_EQ(s.joystick_events, 0);
                EXPECT_TRUE(library.load_sdl2_game_controllers(sub.string()));   // already ready
                // The second load answered from the ready state; asking the library again would
                // have made this 2.
                EXPECT_EQ(s.version_calls, 1);
            }
        }   // destroying the record unloads
        EXPECT_EQ(s.controller_events, 1);
        EXPECT_EQ(s.joystick_events, 0);
        EXPECT_EQ(s.quit_calls, c.ready ? 1 : 0);
    }
}

TEST_F(SdlControllerLibraryTest, AFailedLoadUnloadsAndIsRetriedAfterThePause) {
    const std::filesystem::path incomplete = m_folder.path() / "incomplete";
    const std::filesystem::path failing = m_folder.path() / "failing";
    const std::filesystem::path good = m_folder.path() / "good";
    for (const auto& sub : {incomplete, failing, good}) std::filesystem::create_directory(sub);
    FakeSdl2Copy missing_entry(incomplete, ZVK_FAKE_SDL2_INCOMPLETE_PATH);
    FakeSdl2Copy failed_init(failing, ZVK_FAKE_SDL2_PATH);
    FakeSdl2Copy working(good, ZVK_FAKE_SDL2_PATH);
    failed_init.script().init_result = -1;

    SdlControllerLibrary library(&test_clock, &without_xinput);
    // This copy gets as far as the version question but lacks an entry point, so the load stops
    // before initialisation.
    EXPECT_FALSE(library.load_sdl2_game_controllers(incomplete.string()));
    EXPECT_EQ(missing_entry.script().version_calls, 1);
    EXPECT_EQ(missing_entry.script().init_calls, 0);
    // The failure came at 10,000 ms, so 11,999 is still inside the pause and 12,000 is the first
    // tick at which the folder is tried again. The version count shows whether the library was
    // really asked.
    test_now += 1'999;
    EXPECT_FALSE(library.load_sdl2_game_controllers(incomplete.string()));
    EXPECT_EQ(missing_entry.script().version_calls, 1);
    test_now += 1;   // a library still held would answer "not ready" without being asked again
    EXPECT_FALSE(library.load_sdl2_game_controllers(incomplete.string()));
    EXPECT_EQ(missing_entry.script().version_calls, 2);

    EXPECT_FALSE(library.load_sdl2_game_controllers(failing.string()));   // another folder: at once
    EXPECT_EQ(failed_init.script().init_calls, 1);
    // A failed initialisation must not be paired with a quit, and the controller events have to
    // read 1 again afterwards.
    EXPECT_EQ(failed_init.script().quit_calls, 0);
    EXPECT_EQ(failed_init.script().controller_events, 1);
    test_now += 2'000;
    EXPECT_FALSE(library.load_sdl2_game_controllers(failing.string()));
    EXPECT_EQ(failed_init.script().init_calls, 2);

    // No time has passed since the last failure: the pause belongs to the folder that failed and
    // does not hold up a different one.
    EXPECT_TRUE(library.load_sdl2_game_controllers(good.string()));
    EXPECT_TRUE(library.ready());
    library.unload_sdl2_game_controllers();
    EXPECT_FALSE(library.ready());
    EXPECT_EQ(working.script().quit_calls, 1);
    EXPECT_EQ(working.script().controller_events, 1);
    EXPECT_TRUE(library.refresh_sdl_controllers().empty());
}

TEST_F(SdlControllerLibraryTest, FoldersWithoutARootOrALibraryAreRefused) {
    SdlControllerLibrary library(&test_clock, &without_xinput);
    // None of these is an absolute path. The loop variable hides the fixture's folder() inside
    // this statement only; the next line calls the function again.
    for (const char* folder : {"", "relative/folder", "."}) EXPECT_FALSE(library.load_sdl2_game_controllers(folder));
    EXPECT_FALSE(library.load_sdl2_game_controllers(folder()));   // no library there
    EXPECT_TRUE(library.refresh_sdl_controllers().empty());
}

// The identity text is the GUID followed by the best mark available: the path, else the serial
// number, else the session text with the instance number. Only the last kind is flagged
// session_only, because it means nothing to another process.
TEST_F(SdlControllerLibraryTest, KeysFromPathSerialOrSessionAndThePadRead) {
    FakeSdl2Copy fake(m_folder.path(), ZVK_FAKE_SDL2_PATH);
    Script& s = fake.script();
    // This device has a serial number as well as a path, so its expected key also proves that the
    // path wins.
    Device& with_path = add_controller(s, 0, 7, 0x10, "/dev/input/event7", "SER1", "DualShock 4");
    add_controller(s, 1, 8, 0x20, "", "SER2");
    add_controller(s, 2, 9, 0x30, "", "", "");
    // SDL button 6 has to arrive as start, axis 1 as ly and axis 5 as rt. The extreme axis values
    // show that they pass through without scaling or a change of sign.
    with_path.buttons[6] = true;
    with_path.axes[1] = -32768;
    with_path.axes[5] = 32767;

    SdlControllerLibrary library(&test_clock, &without_xinput);
    ASSERT_TRUE(library.load_sdl2_game_controllers(folder()));
    const std::vector<DeviceSlot> slots = library.refresh_sdl_controllers();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].key, expected_key(guid_text(0x10) + "|path|/dev/input/event7"));
    EXPECT_EQ(slots[0].name, "DualShock 4");
    EXPECT_FALSE(slots[0].session_only);
    EXPECT_TRUE(slots[0].connected);
    EXPECT_TRUE(slots[0].pad.buttons[pad_button::start]);
    EXPECT_FALSE(slots[0].pad.buttons[pad_button::a]);
    EXPECT_EQ(slots[0].pad.ly, -32768);
    EXPECT_EQ(slots[0].pad.rt, 32767);
    EXPECT_EQ(slots[1].key, expected_key(guid_text(0x20) + "|serial|SER2"));
    EXPECT_FALSE(slots[1].session_only);
    // The 9 is the instance number given above; it keeps two nameless controllers of one process
    // apart.
    EXPECT_EQ(slots[2].key, expected_key(guid_text(0x30) + "|session|" + library.session_text() + ":9"));
    EXPECT_TRUE(slots[2].session_only);
    EXPECT_EQ(slots[2].name, "");
    EXPECT_TRUE(std::regex_match(library.session_text(),
                                 std::regex(std::to_string(platform::current_process_id()) + ":[0-9]+:[0-9]+")));
}

TEST_F(SdlControllerLibraryTest, KeysWithAPathLastAcrossProcessesSessionKeysDoNot) {
    // The library is copied by hand under the name the loader looks for, because the loading
    // happens in the probe process and not in this one.
    std::filesystem::copy_file(ZVK_FAKE_SDL2_PATH, m_folder.path() / std::string(sdl_library_file));
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        platform::ProcessOptions probe;
        probe.program = ZVK_SDL_CONTROLLER_KEY_PROBE_PATH;
        probe.args = {folder(), ZVK_FAKE_SDL2_PATH};
        const platform::ProcessExit exit = platform::run_process(probe);
        ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
        runs.push_back(exit.stdout_text);
    }
    std::istringstream first(runs[0]), second(runs[1]);
    std::string path_key[2], session_key[2];
    int path_only[2], session_only[2];
    // The probe prints the path device's key and session flag, then the same pair for the session
    // device. The array index is the run, so path_only holds a flag that is expected to be 0.
    first >> path_key[0] >> path_only[0] >> session_key[0] >> session_only[0];
    second >> path_key[1] >> path_only[1] >> session_key[1] >> session_only[1];
    EXPECT_EQ(path_key[0], expected_key(guid_text(0x10) + "|path|/dev/input/event7"));
    EXPECT_EQ(path_key[0], path_key[1]);
    EXPECT_EQ(path_only[0], 0);
    EXPECT_TRUE(is_sdl_device_key(session_key[0]));
    // The session text contains the process id and the time of construction, so the two runs must
    // hash different identities.
    EXPECT_NE(session_key[0], session_key[1]);
    EXPECT_EQ(session_only[0], 1);
    EXPECT_EQ(session_only[1], 1);
}

TEST_F(SdlControllerLibraryTest, ASeventeenthControllerIsOpenedAndClosedAtEveryScan) {
    FakeSdl2Copy fake(m_folder.path(), ZVK_FAKE_SDL2_PATH);
    Script& s = fake.script();
    // The index doubles as the serial number, which gives each of the 17 controllers a key of its
    // own.
    for (int i = 0; i < 17; ++i) add_controller(s, i, 100 + i, static_cast<std::uint8_t>(i), "", std::to_string(i).c_str());
    SdlControllerLibrary library(&test_clock, &without_xinput);
    ASSERT_TRUE(library.load_sdl2_game_controllers(folder()));
    // The clock moves on by a full period after each pass, so each refresh scans. Device 16 finds
    // the 16 places taken and is closed again, which makes its open and close counts equal the
    // number of scans.
    for (int scan = 1; scan <= 3; ++scan) {
        EXPECT_EQ(library.refresh_sdl_controllers().size(), 16u);
        EXPECT_EQ(s.devices[16].opens, scan);
        EXPECT_EQ(s.devices[16].closes, scan);
        test_now += sdl_scan_period_ms;
    }
    EXPECT_EQ(s.devices[0].opens, 1);
    EXPECT_EQ(s.devices[15].closes, 0);
    // Once a place is free the waiting controller is kept.
    s.devices[3].attached = false;
    // Clearing attached makes the library close its handle; clearing listed keeps the next scan
    // from finding the device again.
    s.devices[3].listed = false;
    const std::vector<DeviceSlot> slots = library.refresh_sdl_controllers();
    ASSERT_EQ(slots.size(), 16u);
    // Slots follow the order of opening, so the controller that has just been kept comes last, not
    // in the freed fourth position.
    EXPECT_EQ(slots.back().key, expected_key(guid_text(16) + "|serial|16"));
    EXPECT_EQ(s.devices[3].closes, 1);
    library.unload_sdl2_game_controllers();
    EXPECT_EQ(s.devices[0].closes, 1);
    // Three closes come from the scans that had no place for it and the fourth from the unload.
    EXPECT_EQ(s.devices[16].closes, 4);
}

TEST_F(SdlControllerLibraryTest, ADetachedControllerClosesAndItsSlotKeepsTheKey) {
    FakeSdl2Copy fake(m_folder.path(), ZVK_FAKE_SDL2_PATH);
    Script& s = fake.script();
    Device& pad = add_controller(s, 0, 5, 0x50, "/dev/input/event3");
    Device& failing = add_controller(s, 1, 6, 0x60, "/dev/input/event4");
    failing.open_fails = true;
    SdlControllerLibrary library(&test_clock, &without_xinput);
    ASSERT_TRUE(library.load_sdl2_game_controllers(folder()));
    DeviceSlots slots{};
    update_sdl_device_slots(slots, library.refresh_sdl_controllers());
    // The first SDL controller lands in slot 4. The one that failed to open yields no entry, so
    // slot 5 stays without a key.
    const std::string key = slots[4].key;
    EXPECT_TRUE(slots[4].connected);
    EXPECT_TRUE(slots[5].key.empty());

    pad.attached = false;
    test_now += 1;   // no scan: the detached controller still goes at once
    const std::vector<DeviceSlot> refreshed = library.refresh_sdl_controllers();
    EXPECT_TRUE(refreshed.empty());
    EXPECT_EQ(pad.closes, 1);
    update_sdl_device_slots(slots, refreshed);
    EXPECT_FALSE(slots[4].connected);
    EXPECT_EQ(slots[4].key, key);

    // Plugged in again under a new instance, and the controller that failed to open now opens.
    pad.attached = true;
    // The instance number changes but the path does not, so the key is the same and the controller
    // returns to its old slot.
    pad.instance = 15;
    failing.open_fails = false;
    // The last scan was at 10,000 ms and the clock stands at 10,001, so this reaches 10,501, just
    // past the next scan time.
    test_now += sdl_scan_period_ms;
    update_sdl_device_slots(slots, library.refresh_sdl_controllers());
    EXPECT_TRUE(slots[4].connected);
    EXPECT_EQ(slots[4].key, key);
    // A failed open does not put the instance among the ignored ones; otherwise this controller
    // would not have been tried again.
    EXPECT_TRUE(slots[5].connected);
    EXPECT_EQ(pad.opens, 2);
}

TEST_F(SdlControllerLibraryTest, XboxPadsAreLeftToXInputOnlyWhereItReadsPads) {
    struct Case {
        const char* what;
        int type;
        std::uint8_t guid_byte_14;
        const char* path;
    };
    // Each case carries a single sign of an Xbox-type pad, so each sign has to be sufficient by
    // itself.
    const std::vector<Case> cases{
        {"Xbox 360 type", 1, 0, ""},
        {"Xbox One type", 2, 0, "/dev/input/event9"},
        {"GUID byte 14", 0, 'x', ""},
        {"XInput path", 0, 0, "XInput#2"},
    };
    for (const Case& c : cases) {
        // The type and the GUID byte together name a distinct folder per case: 1/0, 2/0, 0/120 for
        // 'x', and 0/0.
        const std::filesystem::path sub = m_folder.path() / std::to_string(c.type) / std::to_string(c.guid_byte_14);
        std::filesystem::create_directories(sub);
        FakeSdl2Copy fake(sub, ZVK_FAKE_SDL2_PATH);
        Script& s = fake.script();
        for (const XInputLibrary* xinput : {&without_xinput, &with_xinput}) {
            // Device 0 is set up anew for each pass. The counts checked below start from zero,
            // although the pass without XInput has already opened the pad.
            Device& pad = add_controller(s, 0, 21, 0, c.path, "X1");
            pad.type = c.type;
            pad.guid[14] = c.guid_byte_14;
            SdlControllerLibrary library(&test_clock, xinput);
            ASSERT_TRUE(library.load_sdl2_game_controllers(sub.string()));
            if (xinput == &without_xinput) {
                EXPECT_EQ(library.refresh_sdl_controllers().size(), 1u) << c.what;
                continue;
            }
            EXPECT_TRUE(library.refresh_sdl_controllers().empty()) << c.what;
            test_now += sdl_scan_period_ms;
            EXPECT_TRUE(library.refresh_sdl_controllers().empty()) << c.what;
            EXPECT_EQ(pad.opens, 0) << c.what;
            EXPECT_EQ(pad.type_queries, 1) << c.what;   // ignored: not judged again
            // A scan that no longer lists the instance forgets that it was ignored, so the same
            // instance number is judged again when it returns.
            pad.listed = false;
            test_now += sdl_scan_period_ms;
            library.refresh_sdl_controllers();
            pad.listed = true;
            test_now += sdl_scan_period_ms;
            EXPECT_TRUE(library.refresh_sdl_controllers().empty()) << c.what;
            EXPECT_EQ(pad.type_queries, 2) << c.what;   // judged afresh after a scan unplugged
        }
    }
}

TEST_F(SdlControllerLibraryTest, ScansAtMostEveryHalfSecond) {
    FakeSdl2Copy fake(m_folder.path(), ZVK_FAKE_SDL2_PATH);
    Script& s = fake.script();
    add_controller(s, 0, 1, 0x70, "/dev/input/event1");
    SdlControllerLibrary library(&test_clock, &without_xinput);
    ASSERT_TRUE(library.load_sdl2_game_controllers(folder()));
    EXPECT_EQ(library.refresh_sdl_controllers().size(), 1u);
    add_controller(s, 1, 2, 0x71, "/dev/input/event2");
    // Being listed as a joystick is not enough: this device is counted by the scan but must never
    // be opened.
    s.devices[2].listed = true;   // a listed device that is no game controller
    s.devices[2].instance = 3;
    test_now += sdl_scan_period_ms - 1;
    EXPECT_EQ(library.refresh_sdl_controllers().size(), 1u);
    EXPECT_EQ(s.joystick_counts, 1);
    // Polling goes on between scans: at 10,499 ms the second refresh has updated the pads but not
    // counted the joysticks again.
    EXPECT_EQ(s.update_calls, 2);
    test_now += 1;
    EXPECT_EQ(library.refresh_sdl_controllers().size(), 2u);
    EXPECT_EQ(s.joystick_counts, 2);
    EXPECT_EQ(s.devices[2].opens, 0);
}

}  // namespace
}  // namespace zvk::host
