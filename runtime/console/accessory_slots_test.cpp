/*
 * Exercises the slots from construction to destruction: parameter bounds, switching, and which
 * result a view gives once it no longer fits. Views are taken from a live set or assembled by
 * hand, then passed to save, load and direct access. A scratch folder that must stay empty shows
 * that refused saves write nothing.
 */
#include "runtime/console/accessory_slots.h"

#include "runtime/console/internal/save_test_files.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zvk::console {
namespace {

using testing::read_bytes;
using testing::ScratchFolder;

// Capacity 32768 and at most 16 notes, a valid pair shared by the tests below.
constexpr PakParameters pak{0x8000, 16};

TEST(AccessorySlots, ParametersAreCheckedLikeAPak) {
    EXPECT_THROW(AccessorySlots({0, 16}), std::invalid_argument);
    EXPECT_THROW(AccessorySlots({0x8000, 4097}), std::invalid_argument);
    // EXPECT_THROW cannot look at the message, so this case catches the exception itself;
    // ADD_FAILURE runs only if the constructor returns.
    try {
        AccessorySlots slots({0x8000, 0});
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Controller Pak note count is outside the supported bound");
    }
}

TEST(AccessorySlots, SwitchAndViewResults) {
    AccessorySlots slots(pak);
    // Port 4 and type 3 are the first values past the accepted ranges 0 to 3 and 0 to 2.
    EXPECT_EQ(slots.switch_slot(4, 1), SaveResult::bad_argument);
    EXPECT_EQ(slots.switch_slot(0, 3), SaveResult::bad_argument);
    EXPECT_EQ(slots.controller_pak_at(4).status, SaveResult::bad_argument);
    EXPECT_EQ(slots.controller_pak_at(0).status, SaveResult::empty_slot);
    ASSERT_EQ(slots.switch_slot(1, 2), SaveResult::done);
    EXPECT_EQ(slots.controller_pak_at(1).status, SaveResult::other_accessory);
    ASSERT_EQ(slots.switch_slot(3, 1), SaveResult::done);
    const PakView view = slots.controller_pak_at(3);
    EXPECT_EQ(view.status, SaveResult::done);
    EXPECT_EQ(view.port, 3u);
    // The single switch from none to controller pak took the slot from 1 to 2.
    EXPECT_EQ(view.slot_generation, 2u) << "slots start at generation 1";
    EXPECT_EQ(view.set_generation, slots.set_generation());
    EXPECT_NE(view.set_generation, 0u);
    ASSERT_EQ(slots.switch_slot(3, 1), SaveResult::done);
    EXPECT_EQ(slots.controller_pak_at(3).slot_generation, 2u) << "choosing the same type changes nothing";
}

TEST(AccessorySlots, EverySetHasItsOwnGeneration) {
    AccessorySlots a(pak);
    AccessorySlots b(pak);
    EXPECT_NE(a.set_generation(), b.set_generation());
    ASSERT_EQ(a.switch_slot(0, 1), SaveResult::done);
    ASSERT_EQ(b.switch_slot(0, 1), SaveResult::done);
    ScratchFolder folder;
    // Port 0 of both sets holds a pak at generation 2, so the set generation is the only thing
    // that can tell the view is foreign.
    EXPECT_EQ(b.save_slot(a.controller_pak_at(0), folder / "pak.bin"), SaveResult::stale_view);
    EXPECT_TRUE(folder.entries().empty());
}

TEST(AccessorySlots, SaveAndLoadChecks) {
    ScratchFolder folder;
    AccessorySlots slots(pak);
    ASSERT_EQ(slots.switch_slot(0, 1), SaveResult::done);
    const PakView view = slots.controller_pak_at(0);
    ASSERT_EQ(slots.pak(view)->put_note("note", {1, 2, 3}), SaveResult::done);

    struct Case {
        const char* name;
        PakView view;
        SaveResult expected;
    };
    // Each view claims status done, so the refusal must come from the other fields. The real view
    // has slot generation 2, which makes the old one 1. Port 1 was never switched and its
    // generation 1 is correct, so there the missing accessory is what refuses.
    const Case cases[] = {
        {"other set", {SaveResult::done, 0, view.slot_generation, view.set_generation + 1000}, SaveResult::stale_view},
        {"port 4", {SaveResult::done, 4, view.slot_generation, view.set_generation}, SaveResult::bad_argument},
        {"empty slot", {SaveResult::done, 1, 1, view.set_generation}, SaveResult::empty_slot},
        {"generation 0", {SaveResult::done, 0, 0, view.set_generation}, SaveResult::stale_view},
        {"old generation", {SaveResult::done, 0, view.slot_generation - 1, view.set_generation}, SaveResult::stale_view},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slots.save_slot(c.view, folder / "pak.bin"), c.expected) << c.name;
        // pak.bin does not exist yet; getting the view's error and not a file failure shows that
        // the view is checked before the file is opened.
        EXPECT_EQ(slots.load_slot(c.view, folder / "pak.bin"), c.expected) << c.name;
        EXPECT_EQ(slots.pak(c.view), nullptr) << c.name;
    }
    EXPECT_TRUE(folder.entries().empty());

    ASSERT_EQ(slots.save_slot(view, folder / "pak.bin"), SaveResult::done);
    // 48 bytes: the name "note" gives the 4 and its payload the 3, on top of the fixed 32 and 9.
    EXPECT_EQ(read_bytes(folder / "pak.bin").size(), 32u + 9 + 4 + 3);
    EXPECT_EQ(slots.load_slot(view, folder / "missing.bin"), SaveResult::pak_file_failure);
    ASSERT_EQ(slots.load_slot(view, folder / "pak.bin"), SaveResult::done);
    // The pak still held the note when its own file was loaded, so a count of 1 shows that loading
    // did not add a second copy.
    EXPECT_EQ(slots.pak(view)->notes().size(), 1u);
}

TEST(AccessorySlots, ViewGoesStaleWhenTheAccessoryChanges) {
    ScratchFolder folder;
    AccessorySlots slots(pak);
    ASSERT_EQ(slots.switch_slot(0, 1), SaveResult::done);
    const PakView old_view = slots.controller_pak_at(0);
    ASSERT_EQ(slots.pak(old_view)->put_note("kept", {5}), SaveResult::done);
    ASSERT_EQ(slots.switch_slot(0, 2), SaveResult::done);
    // The old view holds generation 2 and the slot is now at 3, yet the accessory type is checked
    // first and names the result.
    EXPECT_EQ(slots.save_slot(old_view, folder / "pak.bin"), SaveResult::other_accessory);
    ASSERT_EQ(slots.switch_slot(0, 1), SaveResult::done);
    // A pak is plugged in again, but two switches have moved the slot to generation 4, so the view
    // from generation 2 stays refused.
    EXPECT_EQ(slots.save_slot(old_view, folder / "pak.bin"), SaveResult::stale_view);
    EXPECT_TRUE(folder.entries().empty());
    const PakView new_view = slots.controller_pak_at(0);
    ASSERT_NE(slots.pak(new_view), nullptr);
    EXPECT_EQ(slots.pak(new_view)->notes().at(0).name, "kept") << "the pak survives a switch away and back";
    ASSERT_EQ(slots.switch_slot(0, 0), SaveResult::done);
    EXPECT_EQ(slots.save_slot(new_view, folder / "pak.bin"), SaveResult::empty_slot);
}

TEST(AccessorySlots, DestroyFreesTheSet) {
    auto slots = std::make_unique<AccessorySlots>(pak);
    ASSERT_EQ(slots->switch_slot(2, 1), SaveResult::done);
    // The pointer is passed by reference and reset, so the caller's own variable becomes null.
    destroy_accessory_slots(slots);
    EXPECT_EQ(slots, nullptr);
}

}  // namespace
}  // namespace zvk::console
