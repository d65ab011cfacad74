// The HUD list of the hud_list cartridge in a real run of the game program: with the video mode at
// a custom 60 frames a second and the interpolation trace on, the renderer records each of the
// list's four icons as a quad, the frame matcher finds the list in every scene frame ("hud-list-slot"
// per slot) and, each time the carousel moves every icon up by one slot, gives each slot the
// previous transform of the slot its icon came from ("hud-list-rotation"), so presentation slides
// the icons instead of jumping them.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;

struct Slot {
    std::string texture, call, interpolate, transform, previous;
};

TEST(HudListRun, TheMatcherFindsTheListEveryFrameAndSlidesItsIconsBetweenSlots) {
    test_support::TempFolder folder;
    const fs::path trace = folder.path() / "interpolation.tsv";
    const auto exit = graphics_run::run_traced_custom_probe(folder, trace, {}, ZVK_NATIVE_BOOT_HUD_LIST_PATH,
                                                            ZVK_TEST_CARTRIDGE_HUD_LIST_PATH);
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;

    std::vector<std::string> scene_frames;  // in order
    std::map<std::string, std::map<std::string, Slot>> slots;  // frame, quad number
    std::map<std::string, std::vector<std::string>> rotations;  // frame, its line
    for (const std::string& line : test_support::lines_of(test_support::read_file(trace))) {
        const std::vector<std::string> c = test_support::tab_fields(line);
        if (c.size() != 10) continue;
        if (c[0] == "history-stage" && c[3] == "1" && c[4] == "1") scene_frames.push_back(c[2]);
        if (c[0] == "hud-list-slot") slots[c[2]][c[4]] = {c[3], c[5], c[6], c[8], c[9]};
        if (c[0] == "hud-list-rotation") rotations[c[2]] = c;
    }
    ASSERT_GE(scene_frames.size(), 4u);

    // Every scene frame holds the list: four slots of four different icons, always the same four.
    std::set<std::string> icons;
    for (const std::string& frame : scene_frames) {
        const std::map<std::string, Slot>& list = slots[frame];
        ASSERT_EQ(list.size(), 4u) << "frame " << frame;
        std::set<std::string> shown;
        for (const auto& [quad, slot] : list) shown.insert(slot.texture);
        EXPECT_EQ(shown.size(), 4u) << "frame " << frame;
        icons.insert(shown.begin(), shown.end());
    }
    EXPECT_EQ(icons.size(), 4u);

    // Each move of the carousel rotates the list by one: slot q shows the icon slot q + 1 showed
    // and starts from that slot's transform; the last slot's icon comes from the first.
    std::size_t rotated = 0;
    for (std::size_t f = 1; f < scene_frames.size(); ++f) {
        const std::string& frame = scene_frames[f];
        const std::map<std::string, Slot>& before = slots[scene_frames[f - 1]];
        const std::map<std::string, Slot>& now = slots[frame];
        if (before.size() != 4 || now.size() != 4) continue;
        const bool moved = now.at("0").texture != before.at("0").texture;
        ASSERT_EQ(rotations.contains(frame), moved) << "frame " << frame;
        if (!moved) continue;
        rotated += 1;
        const std::vector<std::string>& r = rotations[frame];
        EXPECT_EQ(r[5], "4") << "four entries";
        EXPECT_EQ(r[6], "4") << "every slot given a neighbour's transform";
        for (int q = 0; q < 4; ++q) {
            const Slot& slot = now.at(std::to_string(q));
            EXPECT_EQ(slot.texture, before.at(std::to_string((q + 1) % 4)).texture) << "frame " << frame << " slot " << q;
            EXPECT_EQ(slot.interpolate, "1") << "frame " << frame << " slot " << q;
            if (q < 3) {
                EXPECT_EQ(slot.previous, before.at(std::to_string(q + 1)).transform) << "slot " << q;
            }
        }
    }
    EXPECT_GE(rotated, 2u);
}

}  // namespace
}  // namespace zvk::boot::native
