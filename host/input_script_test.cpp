/*
 * Exercises the script parser from the inside out: the header, single lines, whole texts, files on
 * disk and finally the two lookups. Tables of cases pair an input with its expected result, and
 * many sit on both sides of a limit. The loader tests start from a vector that already has entries
 * where they need to show whether a load replaced it or left it alone. File cases write into a
 * temporary folder and go through the path overload, the others pass text directly.
 */
#include "host/input_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::host {
namespace {

using Result = InputScriptResult;

TEST(InputScript, HeadersNameTheNineVersions) {
    EXPECT_EQ(input_script_version("zvk-phase8-input-v1"), 1);
    EXPECT_EQ(input_script_version("zvk-phase8-input-v9"), 9);
    // These miss by one detail each: a digit out of range, a wrong length, letter case, or a space
    // before or after. The empty string must be refused before its last character is read.
    for (const char* bad : {"zvk-phase8-input-v0", "zvk-phase8-input-v10", "zvk-phase8-input-", "ZVK-phase8-input-v2",
                            " zvk-phase8-input-v2", "zvk-phase8-input-v2 ", ""})
        EXPECT_EQ(input_script_version(bad), 0) << bad;
}

TEST(InputScript, LinesFollowTheVersionColumnsRangesAndCrossRules) {
    struct Case {
        int version;
        const char* line;
        bool ok;
    };
    // Many cases come in pairs around a limit, such as pointer value 18432 accepted and 18433
    // refused for kind 5. The refused weapon slot lines each break one condition: slot 16, class
    // 1, a range of two retraces, no modern flag, or a menu choice on the same line. The line with
    // 15 fields exceeds the parser's field array, not just the column count of version 9.
    const Case cases[] = {
        // field counts
        {1, "0,1,8000,0,0", true},
        {1, "0,1,1,8000,0,0", false},
        {2, "0,1,1,8000,0,0", true},
        {2, "0,1,1,8000,0", false},
        {9, "0,1,1,0,0,0,0,0,0,0,0,0,0,0,0", false},  // 15 fields
        // start, end
        {2, "5,5,1,0,0,0", false},
        {2, "6,5,1,0,0,0", false},
        {2, "0,18446744073709551615,1,0,0,0", true},
        {2, "0,18446744073709551616,1,0,0,0", false},
        {2, "-0,1,1,0,0,0", false},
        {2, "+0,1,1,0,0,0", false},
        {2, " 0,1,1,0,0,0", false},
        {2, "0,1,1,0,0,0 ", false},
        {2, ",1,1,0,0,0", false},
        // enabled, buttons, sticks
        {2, "0,1,2,0,0,0", false},
        {2, "0,1,1,FFFF,0,0", true},
        {2, "0,1,1,ffff,0,0", true},
        {2, "0,1,1,0000ffff,0,0", true},
        {2, "0,1,1,10000,0,0", false},
        {2, "0,1,1,0x10,0,0", false},
        {2, "0,1,1,-1,0,0", false},
        {2, "0,1,1,0,-128,127", true},
        {2, "0,1,1,0,-129,0", false},
        {2, "0,1,1,0,0,128", false},
        {2, "0,1,1,0,-00012,0", true},
        {2, "0,1,1,0,-,0", false},
        {2, "0,1,0,0,0,0", true},
        {2, "0,1,0,0,1,0", false},
        // pointer kinds
        {3, "0,1,1,0,0,0,4,0,0", true},
        {3, "0,1,1,0,0,0,5,0,0", false},
        {4, "0,1,1,0,0,0,5,18432,-18432", true},
        {4, "0,1,1,0,0,0,5,18433,0", false},
        {4, "0,1,1,0,0,0,3,32767,-32768", true},
        {4, "0,1,1,0,0,0,3,32768,0", false},
        {4, "0,1,1,0,0,0,1,127,-127", true},
        {4, "0,1,1,0,0,0,2,0,-128", false},
        {4, "0,1,1,0,0,0,0,1,0", false},
        {4, "0,1,0,0,0,0,1,0,0", false},
        {4, "0,1,1,0,0,0,6,0,0", false},
        // modern flags
        {5, "0,1,1,0,0,0,0,0,0,128", true},
        {5, "0,1,1,0,0,0,0,0,0,191", true},
        {5, "0,1,1,0,0,0,0,0,0,127", false},
        {5, "0,1,1,0,0,0,0,0,0,192", false},
        {5, "0,1,0,0,0,0,0,0,0,128", false},
        // menu choices
        {6, "0,1,1,0,0,0,0,0,0,0,2,3", true},
        {6, "0,1,1,0,0,0,0,0,0,0,2,4", false},
        {6, "0,1,1,0,0,0,0,0,0,0,3,6", true},
        {6, "0,1,1,0,0,0,0,0,0,0,4,1", true},
        {6, "0,1,1,0,0,0,0,0,0,0,4,2", false},
        {6, "0,1,1,0,0,0,0,0,0,0,5,1", false},
        {7, "0,1,1,0,0,0,0,0,0,0,5,9", true},
        {7, "0,1,1,0,0,0,0,0,0,0,8,1", false},
        {8, "0,1,1,0,0,0,0,0,0,0,8,8", true},
        {8, "0,1,1,0,0,0,0,0,0,0,8,9", false},
        {8, "0,1,1,0,0,0,0,0,0,0,1,1", false},
        {8, "0,1,1,0,0,0,0,0,0,0,2,0", false},
        {8, "0,1,1,0,0,0,0,0,0,0,0,1", false},
        {8, "0,1,0,0,0,0,0,0,0,0,2,1", false},
        // weapon slots and device classes
        {9, "0,1,1,0,0,0,0,0,0,128,0,0,15,2", true},
        {9, "0,1,1,0,0,0,0,0,0,128,0,0,16,2", false},
        {9, "0,1,1,0,0,0,0,0,0,128,0,0,1,1", false},
        {9, "0,2,1,0,0,0,0,0,0,128,0,0,1,2", false},
        {9, "0,1,1,0,0,0,0,0,0,0,0,0,1,2", false},
        {9, "0,1,1,0,0,0,0,0,0,128,2,1,1,2", false},
        {9, "0,1,1,0,0,0,0,0,0,0,0,0,0,3", false},
        {9, "0,1,0,0,0,0,0,0,0,0,0,0,0,1", false},
    };
    for (const Case& c : cases) {
        // A fresh entry for each case, as the parser leaves it alone when a line is refused.
        InputScriptEntry entry;
        EXPECT_EQ(parse_input_script_line(c.line, c.version, entry), c.ok) << "v" << c.version << " " << c.line;
    }
}

TEST(InputScript, ParsedLinesFillTheRecordAndOlderVersionsImplyTheDeviceClass) {
    InputScriptEntry entry;
    // Slot 9 is accepted because the line meets all its conditions: class 2, the single retrace 3
    // to 4, flags 137 with the modern path set, and menu type 0.
    ASSERT_TRUE(parse_input_script_line("3,4,1,c010,-5,7,3,-300,20,137,0,0,9,2", 9, entry));
    EXPECT_EQ(entry.start, 3u);
    EXPECT_EQ(entry.end, 4u);
    const ExtendedPortInput expected{1, 0xC010, -5, 7, 3, -300, 20, 137, 0, 0, 9, 2};
    EXPECT_EQ(entry.input, expected);

    struct Case {
        const char* line;
        std::uint8_t device_class;
    };
    // Version 4 lines have no class column. Kinds 1 and 3 must give class 2, kinds 2 and 5 class
    // 1, and kinds 4 and 0 class 0.
    for (const Case c : {Case{"0,1,1,0,0,0,1,0,0", 2}, Case{"0,1,1,0,0,0,3,0,0", 2}, Case{"0,1,1,0,0,0,2,0,0", 1},
                         Case{"0,1,1,0,0,0,5,0,0", 1}, Case{"0,1,1,0,0,0,4,0,0", 0}, Case{"0,1,1,0,0,0,0,0,0", 0}}) {
        ASSERT_TRUE(parse_input_script_line(c.line, 4, entry)) << c.line;
        EXPECT_EQ(entry.input.device_class, c.device_class) << c.line;
    }
    // The third field is the buttons here, since version 1 has no enabled column; the port must
    // still come out enabled.
    ASSERT_TRUE(parse_input_script_line("0,1,8000,0,0", 1, entry));
    EXPECT_EQ(entry.input.enabled, 1);
}

TEST(InputScript, LoaderResultsFollowTheFileAndTheReplayMode) {
    struct Case {
        const char* name;
        std::string text;
        bool by_poll;
        Result result;
    };
    const std::string v2 = "zvk-phase8-input-v2\n";
    // The same text appears with both replay modes where the mode decides: a repeated one-retrace
    // range loads by poll only, while an overlap such as 5-7 and 6-8 fails in both. A line holding
    // just a carriage return becomes empty once that is stripped, so it fails like an empty line.
    // A header without data is a valid script with no entries.
    const Case cases[] = {
        {"kind 5 under v4", "zvk-phase8-input-v4\n0,1,1,0,0,0,5,100,-100\n", false, Result::loaded},
        {"kind 5 under v3", "zvk-phase8-input-v3\n0,1,1,0,0,0,5,100,-100\n", false, Result::bad_line},
        {"disabled with buttons", v2 + "0,10,0,8000,0,0\n", false, Result::bad_line},
        {"repeated range by retrace", v2 + "5,6,1,0,0,0\n5,6,1,8000,0,0\n", false, Result::out_of_order},
        {"repeated range by poll", v2 + "5,6,1,0,0,0\n5,6,1,8000,0,0\n", true, Result::loaded},
        {"repeated longer range by poll", v2 + "5,7,1,0,0,0\n5,7,1,0,0,0\n", true, Result::out_of_order},
        {"overlap by retrace", v2 + "5,7,1,0,0,0\n6,8,1,0,0,0\n", false, Result::out_of_order},
        {"overlap by poll", v2 + "5,7,1,0,0,0\n6,8,1,0,0,0\n", true, Result::out_of_order},
        {"earlier start", v2 + "5,7,1,0,0,0\n1,2,1,0,0,0\n", true, Result::out_of_order},
        {"touching ranges", v2 + "5,7,1,0,0,0\n7,8,1,0,0,0\n", false, Result::loaded},
        {"empty middle line", v2 + "0,1,1,0,0,0\n\n1,2,1,0,0,0\n", false, Result::bad_line},
        {"carriage return alone", v2 + "0,1,1,0,0,0\n\r\n", false, Result::bad_line},
        {"final line feed", v2 + "0,1,1,0,0,0\n", false, Result::loaded},
        {"no final line feed", v2 + "0,1,1,0,0,0", false, Result::loaded},
        {"two final line feeds", v2 + "0,1,1,0,0,0\n\n", false, Result::bad_line},
        {"carriage returns", "zvk-phase8-input-v2\r\n0,1,1,0,0,0\r\n", false, Result::loaded},
        {"two carriage returns", v2 + "0,1,1,0,0,0\r\r\n", false, Result::bad_line},
        {"header only", v2, false, Result::loaded},
        {"empty file", "", false, Result::bad_header},
        {"unknown header", "zvk-phase8-input-v10\n0,1,1,0,0,0\n", false, Result::bad_header},
        {"headerless data", "0,1,1,0,0,0\n", false, Result::bad_header},
        {"bad data line", v2 + "0,1,1,0,0\n", false, Result::bad_line},
    };
    for (const Case& c : cases) {
        // One entry is put in beforehand, so a failed load that cleared or extended the vector
        // would change its size.
        std::vector<InputScriptEntry> entries{InputScriptEntry{}};
        EXPECT_EQ(load_input_script(std::string_view(c.text), entries, c.by_poll), c.result) << c.name;
        if (c.result != Result::loaded) {
            EXPECT_EQ(entries.size(), 1u) << c.name << ": the caller's vector changed";
        }
    }
}

TEST(InputScript, ReplacesTheCallersEntriesOnlyWhenLoaded) {
    // Two old entries against one new one: appending would leave three, and only a replacement
    // leaves one.
    std::vector<InputScriptEntry> entries{{0, 99, {}}, {99, 100, {}}};
    ASSERT_EQ(load_input_script(std::string_view("zvk-phase8-input-v2\n0,10,1,8000,0,0\n"), entries, false),
              Result::loaded);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].end, 10u);
}

TEST(InputScript, EntryLimitIsTheCountOfTheFile) {
    std::string text = "zvk-phase8-input-v2\n";
    // Each range starts where the one before ends (0-1, 1-2, and so on), so the order check passes
    // and only the count is tested.
    for (std::size_t i = 0; i < input_script_max_entries; ++i)
        text += std::to_string(i) + "," + std::to_string(i + 1) + ",1,0,0,0\n";
    std::vector<InputScriptEntry> entries;
    ASSERT_EQ(load_input_script(std::string_view(text), entries, false), Result::loaded);
    EXPECT_EQ(entries.size(), input_script_max_entries);
    // The added line is well formed and in order, starting at 262144 where the last entry ends.
    // Only the entry limit can refuse it.
    text += std::to_string(input_script_max_entries) + "," + std::to_string(input_script_max_entries + 1) + ",1,0,0,0\n";
    std::vector<InputScriptEntry> more;
    EXPECT_EQ(load_input_script(std::string_view(text), more, false), Result::bad_line);
    EXPECT_TRUE(more.empty());
}

TEST(InputScript, FilesOverEightMegabytesAndUnreadableFilesAreRefused) {
    test_support::TempFolder folder;
    // Leading zeros pad one valid entry to exactly the limit.
    const std::string header = "zvk-phase8-input-v2\n";
    const std::string tail = ",1,1,0,0,0\n";
    // The zeros form one long start field that still reads as 0. The header takes 20 bytes and the
    // tail 11, which leaves 8,388,577 zeros to reach the limit.
    const std::string at_limit = header + std::string(input_script_max_bytes - header.size() - tail.size(), '0') + tail;
    ASSERT_EQ(at_limit.size(), 8'388'608u);
    std::vector<InputScriptEntry> entries;
    EXPECT_EQ(load_input_script(test_support::write_file(folder / "limit.txt", at_limit), entries, false), Result::loaded);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].end, 1u);

    // One more zero keeps the entry valid, so the size alone causes the refusal.
    const std::string over = header + "0" + at_limit.substr(header.size());
    ASSERT_EQ(over.size(), 8'388'609u);
    EXPECT_EQ(load_input_script(test_support::write_file(folder / "over.txt", over), entries, false), Result::too_large);
    EXPECT_EQ(load_input_script(folder.path() / "missing.txt", entries, false), Result::unreadable);
    // A folder is not a readable file, so it must give the same result as a missing one.
    EXPECT_EQ(load_input_script(folder.path(), entries, false), Result::unreadable);
    // This file is small and readable, so its result comes from the header check that the path
    // overload reaches through the text overload.
    EXPECT_EQ(load_input_script(test_support::write_file(folder / "unknown.txt", "zvk-phase8-input\n"), entries, false), Result::bad_header);
    // The entry from the file at the limit must have survived the four failed loads since.
    EXPECT_EQ(entries.size(), 1u);
}

TEST(InputScript, LookupsByRetraceAndByPoll) {
    std::vector<InputScriptEntry> entries;
    // The gap from 10 to 19 and the two retraces of the second range give the lookups below an
    // inside, an edge and an outside to hit.
    ASSERT_EQ(load_input_script(std::string_view("zvk-phase8-input-v2\n0,10,1,8000,0,0\n20,22,1,4000,3,-3\n"), entries,
                                false),
              Result::loaded);
    for (std::uint64_t retrace = 0; retrace < 10; ++retrace)
        EXPECT_EQ(script_input_at_time(entries, retrace).buttons, console_button::a) << retrace;
    // 10 and 22 are the exclusive ends, 15 and 19 lie in the gap, and 1000 is past the last entry.
    for (const std::uint64_t retrace : {10u, 15u, 19u, 22u, 1000u})
        EXPECT_EQ(script_input_at_time(entries, retrace), neutral_port_input()) << retrace;
    EXPECT_EQ(script_input_at_time(entries, 21).stick_y, -3);
    // With no entries the search loop does not run, and the lookup must not touch an element.
    EXPECT_EQ(script_input_at_time({}, 0), neutral_port_input());

    EXPECT_EQ(script_input_at_poll(entries, 0).buttons, console_button::a);
    // By poll the ranges play no part: poll 1 takes the second entry although that starts at
    // retrace 20.
    EXPECT_EQ(script_input_at_poll(entries, 1).buttons, console_button::b);
    EXPECT_EQ(script_input_at_poll(entries, 2), neutral_port_input());
    // Neutral input still means an enabled port, so a gap in a script does not read as a disabled
    // one.
    EXPECT_EQ(neutral_port_input().enabled, 1);
}

}  // namespace
}  // namespace zvk::host
