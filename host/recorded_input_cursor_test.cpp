/*
 * Feeds short scripts to recorded_input_cursor and checks the input that comes out of each merge.
 * script turns text lines into entries through the real loader, so the tests rely on its format as
 * well. The first test moves one cursor through several calls; the others mainly check what a
 * single late poll gathers or refuses.
 */
#include "host/recorded_input_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvk::host {
namespace {

/// Entries from v9 lines under the header.
std::vector<InputScriptEntry> script(const std::string& lines) {
    std::vector<InputScriptEntry> entries;
    const InputScriptResult result =
        load_input_script(std::string_view("zvk-phase8-input-v9\n" + lines), entries, true);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(result, InputScriptResult::loaded) << lines;
    return entries;
}

TEST(RecordedInputCursor, MergesTheEntriesStartedSinceTheLastCall) {
    // Fields used in these tests, in order: start, end, enabled, buttons in hexadecimal, stick x;
    // from the seventh on, pointer kind, pointer x and y, modern flags, menu type and menu item.
    const auto entries = script("0,1,1,8000,0,0,0,0,0,0,0,0,0,0\n"
                                "1,2,1,0,0,0,0,0,0,0,0,0,0,0\n"
                                "2,3,1,0,5,0,0,0,0,0,0,0,0,0\n"
                                "5,6,1,4000,0,0,0,0,0,0,0,0,0,0\n");
    RecordedInputCursor cursor;
    RecordedInput got = recorded_input_cursor(cursor, 0, entries);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.input.buttons, 0x8000);

    // A pressed at 0 and released at 1 was consumed at 0; 1 and 2 merge into the stick alone.
    got = recorded_input_cursor(cursor, 2, entries);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.input.buttons, 0);
    EXPECT_EQ(got.input.stick_x, 5);

    // Nothing new started: the previous result again.
    got = recorded_input_cursor(cursor, 4, entries);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.input.stick_x, 5);
    // Asking again for the same time is allowed; only a smaller time fails, as the call with 3
    // shows.
    got = recorded_input_cursor(cursor, 4, entries);
    EXPECT_TRUE(got.ok);

    EXPECT_FALSE(recorded_input_cursor(cursor, 3, entries).ok) << "a time before the last call";
}

TEST(RecordedInputCursor, KeepsAPressThatALaterMergedEntryReleases) {
    // Both buttons rise at time 1, one is released at 2 and the other at 3. The poll at 3 merges
    // entries 1 to 3 and still has to report both.
    const auto entries = script("0,1,1,0,0,0,0,0,0,0,0,0,0,0\n"
                                "1,2,1,8001,0,0,0,0,0,0,0,0,0,0\n"
                                "2,3,1,0001,0,0,0,0,0,0,0,0,0,0\n"
                                "3,4,1,0,0,0,0,0,0,0,0,0,0,0\n");
    RecordedInputCursor cursor;
    ASSERT_TRUE(recorded_input_cursor(cursor, 0, entries).ok);
    const RecordedInput got = recorded_input_cursor(cursor, 3, entries);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.input.buttons, 0x8001);
}

TEST(RecordedInputCursor, RefusesMergesOnePollCannotCarry) {
    // Each case merges its lines in one call. The flag values are sums: 136 is the modern path
    // with roll left (128 + 8), 144 with roll right (128 + 16) and 152 with both. A lone 152 is
    // accepted because both bits held together count as no edge, but after a 136 it is refused.
    struct Case {
        const char* name;
        std::string lines;
        bool ok;
        // Stays 0 for the accepted cases that involve no roll. In the classic aim case 0 is the
        // point: the 136 of its first line leaves no edge behind.
        std::uint8_t flags = 0;
    };
    // Roll left is bit 3 (8), roll right bit 4 (16); 128 marks the modern path.
    const Case cases[] = {
        {"an entry longer than one retrace", "0,2,1,0,0,0,0,0,0,0,0,0,0,0\n", false},
        {"a roll edge kept", "0,1,1,0,0,0,0,0,0,136,0,0,0,0\n1,2,1,0,0,0,0,0,0,128,0,0,0,0\n", true, 136},
        {"a roll edge alone", "0,1,1,0,0,0,0,0,0,136,0,0,0,0\n", true, 136},
        {"rolls on both sides", "0,1,1,0,0,0,0,0,0,136,0,0,0,0\n1,2,1,0,0,0,0,0,0,144,0,0,0,0\n", false},
        {"both bits after an edge", "0,1,1,0,0,0,0,0,0,136,0,0,0,0\n1,2,1,0,0,0,0,0,0,152,0,0,0,0\n", false},
        {"both bits without an edge count neither", "0,1,1,0,0,0,0,0,0,152,0,0,0,0\n", true, 152},
        {"an edge then a disabled entry", "0,1,1,0,0,0,0,0,0,136,0,0,0,0\n1,2,0,0,0,0,0,0,0,0,0,0,0,0\n", false},
        {"an edge then another kind", "0,1,1,0,0,0,3,0,0,136,0,0,0,2\n1,2,1,0,0,0,5,0,0,128,0,0,0,1\n", false},
        {"an edge then the same kind", "0,1,1,0,0,0,3,0,0,136,0,0,0,2\n1,2,1,0,0,0,3,0,0,128,0,0,0,2\n", true, 136},
        {"classic aim counts no roll", "0,1,1,0,0,0,1,0,0,136,0,0,0,2\n1,2,1,0,0,0,0,0,0,0,0,0,0,0\n", true, 0},
        {"mouse motion within 16 bits", "0,1,1,0,0,0,3,32767,0,0,0,0,0,2\n1,2,1,0,0,0,3,0,-32768,0,0,0,0,2\n", true},
        {"mouse motion beyond 16 bits", "0,1,1,0,0,0,3,32767,0,0,0,0,0,2\n1,2,1,0,0,0,3,1,0,0,0,0,0,2\n", false},
        {"mouse motion below 16 bits", "0,1,1,0,0,0,3,0,-32768,0,0,0,0,2\n1,2,1,0,0,0,3,0,-1,0,0,0,0,2\n", false},
        {"one menu choice", "0,1,1,0,0,0,0,0,0,0,2,1,0,0\n1,2,1,0,0,0,0,0,0,0,0,0,0,0\n", true},
        {"two menu choices", "0,1,1,0,0,0,0,0,0,0,2,1,0,0\n1,2,1,0,0,0,0,0,0,0,2,1,0,0\n", false},
    };
    for (const Case& c : cases) {
        const auto entries = script(c.lines);
        RecordedInputCursor cursor;
        // Time 1 on a fresh cursor covers the entries starting at 0 and 1, so two-line cases are
        // merged in full.
        const RecordedInput got = recorded_input_cursor(cursor, 1, entries);
        EXPECT_EQ(got.ok, c.ok) << c.name;
        // A refused merge returns the cursor's earlier input, so its flags say nothing about the
        // case.
        if (got.ok) {
            EXPECT_EQ(got.input.modern_flags, c.flags) << c.name;
        }
    }
}

TEST(RecordedInputCursor, SumsMouseMotionAndKeepsTheMenuChoice) {
    // The motion adds up to 10 + 5 = 15 and -4 - 6 = -10. The menu choice 2, 3 stands in the first
    // line only and has to survive the zeros of the second.
    const auto entries = script("0,1,1,0,0,0,3,10,-4,0,2,3,0,2\n"
                                "1,2,1,0,0,0,3,5,-6,0,0,0,0,2\n");
    RecordedInputCursor cursor;
    const RecordedInput got = recorded_input_cursor(cursor, 1, entries);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.input.pointer_x, 15);
    EXPECT_EQ(got.input.pointer_y, -10);
    EXPECT_EQ(got.input.menu_type, 2);
    EXPECT_EQ(got.input.menu_item, 3);
}

}  // namespace
}  // namespace zvk::host
