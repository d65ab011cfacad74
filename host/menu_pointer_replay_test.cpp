/*
 * Tests the replay loader on texts held in memory, then the taking of the loaded entries by
 * retrace. A table fixes which texts are accepted and that a refusal keeps the earlier version.
 * The later tests follow entries through their fields and into a sample, which carries over from
 * one poll to the next.
 */
#include "host/menu_pointer_replay.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zvk::host {
namespace {

bool load(const std::string& text, MenuPointerReplay& replay) {
    std::istringstream in(text);
    return load_menu_pointer_replay(in, replay);
}

TEST(MenuPointerReplay, FilesFollowTheLineRulesAndLimits) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::string v1 = "zvk-menu-pointer-v1\n";
    const std::string v2 = "zvk-menu-pointer-v2\n";
    // Frames 0 to 1023 fill the limit of 1024 entries exactly. The extra line with frame 1024 is
    // valid in itself, so its refusal can come from the count alone.
    std::string entries_1024 = v1, entries_1025;
    for (int i = 0; i < 1024; ++i) entries_1024 += std::to_string(i) + " 0 0 0\n";
    entries_1025 = entries_1024 + "1024 0 0 0\n";
    // Limits are tried on both sides: "10 0 0 0" is 8 characters, so 92 blanks make a line of 100,
    // which passes, and 93 make 101, which does not. The line feed is not counted.
    const Case cases[] = {
        {"repeated frame", v1 + "10 1 1 0\n10 2 2 0\n", false},
        {"increasing frames", v1 + "10 1 1 0\n11 2 2 0\n", true},
        {"falling frame", v1 + "10 1 1 0\n9 2 2 0\n", false},
        {"x below minus the width", v1 + "10 -321 0 0\n", false},
        {"x at minus the width", v1 + "10 -320 0 0\n", true},
        {"x at twice the width", v1 + "10 640 480 0\n", true},
        {"x past twice the width", v1 + "10 641 0 0\n", false},
        {"y below minus the height", v1 + "10 0 -241 0\n", false},
        {"v2 size", v2 + "10 -1000 0 3 1000 16384\n", true},
        {"v2 width 0", v2 + "10 0 0 0 0 240\n", false},
        {"v2 height past 16384", v2 + "10 0 0 0 320 16385\n", false},
        {"v2 without its size", v2 + "10 0 0 0\n", false},
        {"v1 with a size", v1 + "10 0 0 0 320 240\n", false},
        {"something follows", v1 + "10 0 0 0 x\n", false},
        {"buttons 4", v1 + "10 0 0 4\n", false},
        {"frame 1000000", v1 + "1000000 0 0 0\n", true},
        {"frame 1000001", v1 + "1000001 0 0 0\n", false},
        {"signed frame", v1 + "-1 0 0 0\n", false},
        {"commas and tabs as blanks", v1 + "10,1,\t2 , 1\r\n", true},
        {"100 characters", v1 + "10 0 0 0" + std::string(92, ' ') + "\n", true},
        {"101 characters", v1 + "10 0 0 0" + std::string(93, ' ') + "\n", false},
        {"empty line", v1 + "10 0 0 0\n\n11 0 0 0\n", false},
        {"two final line feeds", v1 + "10 0 0 0\n\n", false},
        {"no final line feed", v1 + "10 0 0 0", true},
        {"1,024 entries", entries_1024, true},
        {"1,025 entries", entries_1025, false},
        {"no entries", v1, false},
        {"unknown header", "zvk-menu-pointer-v3\n10 0 0 0\n", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        MenuPointerReplay replay;
        // Loading sets 1 or 2, so a 9 that survives shows that the version was not written.
        replay.version = 9;
        EXPECT_EQ(load(c.text, replay), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(replay.version, 9) << c.name << ": a refused file changed the set";
        }
    }
}

TEST(MenuPointerReplay, EntriesKeepTheirFieldsAndV1TheDefaultSize) {
    MenuPointerReplay replay;
    // y 300 lies below the default height of 240 but within twice that height, so the line is
    // valid.
    ASSERT_TRUE(load("zvk-menu-pointer-v1\n5 -7 300 2\n", replay));
    EXPECT_EQ(replay.version, 1);
    ASSERT_EQ(replay.entries.size(), 1u);
    const MenuPointerEntry& e = replay.entries[0];
    EXPECT_EQ(e.frame, 5u);
    EXPECT_EQ(e.x, -7);
    EXPECT_EQ(e.y, 300);
    EXPECT_EQ(e.buttons, 2);
    EXPECT_EQ(e.width, 320);
    EXPECT_EQ(e.height, 240);
}

TEST(MenuPointerReplay, TakesAtMostOneEntryAPollOnceItsFrameHasCome) {
    MenuPointerReplay replay;
    ASSERT_TRUE(load("zvk-menu-pointer-v2\n10 100 50 1 640 480\n11 -5 20 2 640 480\n12 1 1 0 640 480\n", replay));
    MenuPointerSample sample;
    EXPECT_FALSE(take_menu_pointer_sample(replay, 9, sample));
    EXPECT_FALSE(sample.valid);

    // Retrace 20 has passed every frame, yet each poll takes one entry.
    ASSERT_TRUE(take_menu_pointer_sample(replay, 20, sample));
    EXPECT_TRUE(sample.valid);
    EXPECT_TRUE(sample.inside);
    EXPECT_TRUE(sample.left);
    EXPECT_FALSE(sample.right);
    EXPECT_EQ(sample.x, 100);
    // The left button first goes down in this entry, so its position is also the press position.
    EXPECT_EQ(sample.press_y, 50);
    EXPECT_EQ(sample.width, 640);
    ASSERT_TRUE(take_menu_pointer_sample(replay, 20, sample));
    // x -5 is left of the client area: the sample is outside, yet its button and position are
    // still reported.
    EXPECT_FALSE(sample.inside);
    EXPECT_TRUE(sample.right);
    EXPECT_EQ(sample.x, -5);
    ASSERT_TRUE(take_menu_pointer_sample(replay, 20, sample));
    // All three entries are taken by now, so a later retrace finds nothing.
    EXPECT_FALSE(take_menu_pointer_sample(replay, 21, sample));
    EXPECT_EQ(sample.x, 1);  // the last sample stays
}

}  // namespace
}  // namespace zvk::host
