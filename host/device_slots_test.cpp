/*
 * Checks how polled controllers claim places in the slot table and how players are then given
 * devices. Each test feeds polls to update_sdl_device_slots on one table, so a later poll meets
 * the keys an earlier one left. The assignment tests turn indices or slots into a presence array
 * and pass it to assign_player_devices. In the expected values, 0 to 3 are xinput pads, 4 and up
 * are controller slots, -1 is an automatic choice, -2 is no device and -3 is the keyboard.
 */
#include "host/device_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvk::host {
namespace {

// One lower-case hex digit repeated 64 times gives a distinct key per digit that the update
// accepts; the upper-case form is refused in the malformed test.
std::string sdl_key(char digit) { return "sdl:" + std::string(64, digit); }

DeviceSlot connected(const std::string& key, std::string name = "Pad") {
    DeviceSlot entry;
    entry.key = key;
    entry.name = std::move(name);
    entry.connected = true;
    return entry;
}

TEST(DeviceSlots, RefreshedControllersKeepTheirSlotsForTheRun) {
    DeviceSlots slots{};
    DeviceSlot first = connected(sdl_key('a'), "First");
    first.pad.buttons[pad_button::start] = true;
    // Both values lie outside their ranges: the update must clamp 40000 to 32767 instead of
    // wrapping it negative, and raise the trigger's -5 to 0.
    first.pad.lx = 40000;
    first.pad.lt = -5;
    first.session_only = true;
    update_sdl_device_slots(slots, std::vector{first, connected(sdl_key('b'), "")});
    EXPECT_EQ(slots[4].key, sdl_key('a'));
    EXPECT_TRUE(slots[4].connected);
    EXPECT_TRUE(slots[4].session_only);
    EXPECT_TRUE(slots[4].pad.buttons[pad_button::start]);
    EXPECT_EQ(slots[4].pad.lx, 32767);
    EXPECT_EQ(slots[4].pad.lt, 0);
    // An empty name is replaced by a placeholder when the slot is filled.
    EXPECT_EQ(slots[5].name, "Game controller");

    // Unplugged: the slot keeps key and name, shows disconnected with a cleared pad.
    update_sdl_device_slots(slots, std::vector{connected(sdl_key('b'), "Second")});
    EXPECT_FALSE(slots[4].connected);
    EXPECT_EQ(slots[4].key, sdl_key('a'));
    EXPECT_EQ(slots[4].name, "First");
    EXPECT_EQ(slots[4].pad, PadState{});
    // A new controller takes the next unclaimed slot; the reconnected one its old slot.
    update_sdl_device_slots(slots, std::vector{connected(sdl_key('c')), connected(sdl_key('a'), "Back")});
    // The new key is listed first, yet it may not take slot 4 or 5: both still belong to the keys
    // seen before, although neither was connected both times.
    EXPECT_EQ(slots[6].key, sdl_key('c'));
    EXPECT_TRUE(slots[4].connected);
    EXPECT_EQ(slots[4].name, "Back");
}

TEST(DeviceSlots, MalformedDuplicatedOrDisconnectedEntriesGetNoSlot) {
    DeviceSlots slots{};
    // The key is well formed, so only the cleared connected flag keeps this entry out.
    DeviceSlot detached = connected(sdl_key('d'));
    detached.connected = false;
    // No entry qualifies: upper-case digits, a foreign prefix, one key reported twice, and a
    // disconnected controller. Both copies of the duplicate are refused, not just the second.
    update_sdl_device_slots(slots, std::vector{connected("sdl:" + std::string(64, 'A')), connected("xinput:0"),
                                               connected(sdl_key('e')), connected(sdl_key('e')), detached});
    for (const DeviceSlot& slot : slots) EXPECT_TRUE(slot.key.empty());
    // The duplicate is placed once only one connected controller reports it.
    update_sdl_device_slots(slots, std::vector{connected(sdl_key('e')), detached});
    EXPECT_EQ(slots[4].key, sdl_key('e'));
    EXPECT_TRUE(slots[5].key.empty());
}

TEST(DeviceSlots, AFullTableSkipsNewKeys) {
    DeviceSlots slots{};
    const std::string_view hex = "0123456789abcdef";
    // Claims each controller slot with its own key without connecting anything. The last two
    // digits are the index in hex: slot 4 ends in 04 and index 18 gives 12.
    for (std::size_t s = 4; s < device_slot_count; ++s)
        slots[s].key = "sdl:" + std::string(62, '0') + hex[s / 16] + hex[s % 16];
    update_sdl_device_slots(slots, std::vector{connected(sdl_key('f'))});
    // A disconnected slot is still claimed by its key, so the new controller cannot evict one.
    for (const DeviceSlot& slot : slots) EXPECT_FALSE(slot.connected);
    EXPECT_EQ(claim_device_slot(slots, sdl_key('f'), "Saved controller"), device_none);
}

TEST(DeviceSlots, LongNamesAreCutBeforeACharacter) {
    struct Case {
        std::string name;
        std::size_t length;
    };
    const std::string two_byte = "\xC3\xA9";
    // The limit is 160 bytes, and a UTF-8 character crossing it is dropped whole. After 159
    // letters a two-byte character fills bytes 160 and 161, so 159 remain; after 158 it ends
    // exactly at 160 and stays. A three-byte character after 158 letters would reach byte 161, so
    // 158 remain.
    const std::vector<Case> cases{
        {std::string(160, 'n'), 160},
        {std::string(170, 'n'), 160},
        {std::string(159, 'n') + two_byte + std::string(9, 'n'), 159},   // bytes 160 and 161 one character
        {std::string(158, 'n') + two_byte + std::string(10, 'n'), 160},
        {std::string(158, 'n') + "\xE2\x82\xAC" + std::string(9, 'n'), 158},
    };
    for (const Case& c : cases) {
        DeviceSlots slots{};
        update_sdl_device_slots(slots, std::vector{connected(sdl_key('1'), c.name)});
        EXPECT_EQ(slots[4].name, c.name.substr(0, c.length)) << c.name.size();
    }
}

// The remembered array is both input and output of the assignment, so each case states it before
// and after.
struct AssignCase {
    const char* what;
    std::array<std::int32_t, 4> configured;
    std::array<std::int32_t, 4> remembered;
    std::vector<std::int32_t> present;
    std::array<std::int32_t, 4> expected;
    std::array<std::int32_t, 4> remembered_after;
};

TEST(AssignPlayerDevices, ExplicitThenAutomaticChoices) {
    DeviceSlots slots{};
    slots[5].key = sdl_key('5');
    slots[6].key = sdl_key('6');
    // Exclusion goes by key, not index: slot 6 is excluded because its key is in the set.
    const std::set<std::string> excluded{"xinput:1", sdl_key('6')};
    // Explicit choices are settled before automatic ones and need no presence: player 2 gets 5
    // while only 0 is present, which pushes player 1 off its remembered 5 and on to 0. Only
    // devices given to automatic players are remembered; the keyboard fallback, open to player 1
    // alone, is not.
    const std::vector<AssignCase> cases{
        {"keyboard twice", {-3, -3, -2, -2}, {-1, -1, -1, -1}, {}, {-3, -2, -2, -2}, {-1, -1, -1, -1}},
        {"player 1 falls back to the keyboard", {-1, -1, -2, -2}, {-1, -1, -1, -1}, {}, {-3, -2, -2, -2}, {-1, -1, -1, -1}},
        {"remembered slot blocks the scan", {-1, -1, -2, -2}, {5, -1, -1, -1}, {5}, {5, -2, -2, -2}, {5, -1, -1, -1}},
        {"excluded pad skipped by the scan", {-1, -2, -2, -2}, {-1, -1, -1, -1}, {1, 2}, {2, -2, -2, -2}, {2, -1, -1, -1}},
        {"excluded remembered slot dropped", {-1, -2, -2, -2}, {6, -1, -1, -1}, {6, 5}, {5, -2, -2, -2}, {5, -1, -1, -1}},
        {"explicit choice beats a remembered one", {-1, 5, -2, -2}, {5, -1, -1, -1}, {0}, {0, 5, -2, -2}, {0, -1, -1, -1}},
        {"remembered above 19 scans afresh", {-1, -2, -2, -2}, {20, -1, -1, -1}, {3}, {3, -2, -2, -2}, {3, -1, -1, -1}},
        {"automatic players share out present pads", {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 4}, {0, 4, -2, -2}, {0, 4, -1, -1}},
        {"other choices read nothing", {-4, 20, -2, -2}, {-1, -1, -1, -1}, {0}, {-2, -2, -2, -2}, {-1, -1, -1, -1}},
    };
    for (const AssignCase& c : cases) {
        std::array<ControllerConfig, player_count> configs{};
        for (std::size_t p = 0; p < player_count; ++p) configs[p].device = c.configured[p];
        DevicePresence present{};
        for (std::int32_t index : c.present) present[static_cast<std::size_t>(index)] = true;
        // A copy, because the assignment updates the array in place and the case is const.
        PlayerDevices remembered = c.remembered;
        EXPECT_EQ(assign_player_devices(configs, remembered, excluded, present, slots), c.expected) << c.what;
        EXPECT_EQ(remembered, c.remembered_after) << c.what;
    }
}

// Polls of refreshed controllers through the slots, then one assignment over the presence that
// the device update derives from them.
TEST(DeviceSlots, EdgeListThroughSlotsAndAssignment) {
    DeviceSlot session = connected(sdl_key('5'), "Session pad");
    // A session-only pad keeps its slot and key, but the presence loop below masks it out, so
    // player 1 falls back to the keyboard.
    session.session_only = true;
    const DeviceSlot long_name = connected(sdl_key('9'), std::string(159, 'n') + "\xC3\xA9" + std::string(9, 'n'));
    struct Case {
        const char* what;
        std::vector<std::vector<DeviceSlot>> polls;
        std::vector<std::int32_t> xinput_present;
        std::set<std::string> excluded;
        std::array<std::int32_t, 4> configured;
        std::array<std::int32_t, 4> remembered;
        std::array<std::int32_t, 4> expected;
        std::array<std::string, 3> keys;   // slots 4, 5, 6 after the last poll
        std::size_t slot_4_name_length;
    };
    const std::string a = sdl_key('a'), b = sdl_key('b');
    // Two players may share pad 0 by explicit choice, but the keyboard goes to one: player 2 holds
    // it, so player 1's fallback gives -2. A remembered slot 4 is kept while unplugged, and player
    // 2 gets 5. Exclusion of xinput:1 binds automatic choices only.
    const std::vector<Case> cases{
        {"pad 0 twice", {}, {0}, {}, {0, 0, -2, -2}, {-1, -1, -1, -1}, {0, -2, -2, -2}, {}, 0},
        {"keyboard taken", {}, {}, {}, {-1, -3, -2, -2}, {-1, -1, -1, -1}, {-2, -3, -2, -2}, {}, 0},
        {"unplugged remembered slot", {{connected(a), connected(b)}, {connected(b)}}, {}, {}, {-1, -1, -2, -2},
         {4, -1, -1, -1}, {4, 5, -2, -2}, {a, b, ""}, 3},
        {"xinput:1 excluded", {}, {1, 2}, {"xinput:1"}, {-1, -2, -2, -2}, {-1, -1, -1, -1}, {2, -2, -2, -2}, {}, 0},
        {"xinput:1 chosen explicitly", {}, {1}, {"xinput:1"}, {1, -1, -2, -2}, {-1, -1, -1, -1}, {1, -2, -2, -2}, {}, 0},
        {"duplicate keys", {{connected(a), connected(a)}}, {}, {}, {-1, -2, -2, -2}, {-1, -1, -1, -1},
         {-3, -2, -2, -2}, {}, 0},
        {"reconnect to the same slot", {{connected(a)}, {connected(b)}, {connected(b), connected(a)}}, {}, {},
         {-1, -1, -2, -2}, {-1, -1, -1, -1}, {4, 5, -2, -2}, {a, b, ""}, 3},
        {"session-only pad is not present", {{session}}, {}, {}, {-1, -2, -2, -2}, {-1, -1, -1, -1},
         {-3, -2, -2, -2}, {sdl_key('5'), "", ""}, 11},
        {"170-byte name", {{long_name}}, {}, {}, {-1, -2, -2, -2}, {-1, -1, -1, -1}, {4, -2, -2, -2},
         {sdl_key('9'), "", ""}, 159},
    };
    for (const Case& c : cases) {
        DeviceSlots slots{};
        // The polls run in order on one table, which is how a key from an early poll still holds
        // its slot after the last.
        for (const std::vector<DeviceSlot>& poll : c.polls) update_sdl_device_slots(slots, poll);
        DevicePresence present{};
        for (std::int32_t pad : c.xinput_present) present[static_cast<std::size_t>(pad)] = true;
        // Starts above the xinput indices so that the presence set just before is not overwritten.
        for (std::size_t s = first_controller_slot; s < device_slot_count; ++s)
            present[s] = slots[s].connected && !slots[s].session_only;
        std::array<ControllerConfig, player_count> configs{};
        for (std::size_t p = 0; p < player_count; ++p) configs[p].device = c.configured[p];
        PlayerDevices remembered = c.remembered;
        EXPECT_EQ(assign_player_devices(configs, remembered, c.excluded, present, slots), c.expected) << c.what;
        // Cases without polls expect empty keys, which also shows that xinput pads claim no slot.
        for (std::size_t s = 0; s < c.keys.size(); ++s) EXPECT_EQ(slots[4 + s].key, c.keys[s]) << c.what << " slot " << 4 + s;
        EXPECT_EQ(slots[4].name.size(), c.slot_4_name_length) << c.what;
    }
}

TEST(DeviceSlots, KeysOfDeviceIndices) {
    DeviceSlots slots{};
    slots[4].key = sdl_key('4');
    // An xinput key is built from the index and needs no slot entry, while an unclaimed slot, a
    // negative index and one past the table all give an empty key.
    EXPECT_EQ(device_key_of(slots, 1), "xinput:1");
    EXPECT_EQ(device_key_of(slots, 4), sdl_key('4'));
    EXPECT_EQ(device_key_of(slots, 7), "");
    EXPECT_EQ(device_key_of(slots, -3), "");
    EXPECT_EQ(device_key_of(slots, 20), "");
}

}  // namespace
}  // namespace zvk::host
