/*
 * Checks the table of environment variables and the readers that work from its rows: switches,
 * wide paths, numbers, hex words, lists, and the rows that turn a bad value into a setup failure.
 * Most tests put one value into a MapEnvironment, look the row up with env_variable and compare
 * what the reader returns, so the process's own environment is changed only where
 * ProcessEnvironment is tested. A read that fails is simulated with fail(). The last test needs a
 * child process, because the code it checks exits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "boot/environment_table.h"
#include "platform/environment.h"

namespace zvk::boot::native {
namespace {

TEST(EnvironmentTable, NamesAreUniqueAndGroupsComeInReadingOrder) {
    std::set<std::string_view> names;
    EnvGroup previous = EnvGroup::session_record;
    for (const EnvVariable& variable : environment_variables) {
        // The second member of insert's result is false for a name already in the set, so a
        // duplicate is reported at its later row.
        EXPECT_TRUE(names.insert(variable.name).second) << variable.name;
        // Rows must be sorted by the numeric value of their group, starting no lower than
        // session_record. Equal neighbours pass, so a group may span several rows, but it may not
        // resume after a later group has begun.
        EXPECT_GE(static_cast<int>(variable.group), static_cast<int>(previous)) << variable.name;
        previous = variable.group;
        EXPECT_EQ(variable.name.substr(0, 4), "ZVK_") << variable.name;
        if (variable.form == EnvForm::number || variable.form == EnvForm::number_pair) {
            EXPECT_GT(variable.buffer_bytes, 0u) << variable.name;
        }
    }
    // These sizes decide which values are refused: a 16-byte buffer takes at most 15 characters.
    // Changing one in the table changes the accepted input.
    EXPECT_EQ(env_variable("ZVK_DIAGNOSTIC_CLOCK_STALL_MS").buffer_bytes, 16u);
    EXPECT_EQ(env_variable("ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI").buffer_bytes, 48u);
    EXPECT_EQ(env_variable("ZVK_DIAGNOSTIC_TRACE_CALLS").buffer_bytes, 200u);
    EXPECT_EQ(env_variable("ZVK_DIAGNOSTIC_PRINT_TYPES").buffer_bytes, 64u);
}

TEST(EnvironmentTable, SwitchCountsOnlyOneCharacter) {
    struct Case {
        const char* value;  // null: unset
        bool present;
        std::optional<char> given;
    };
    // Only a value of exactly one character is handed on in given. The empty string and "11" are
    // present without a character, and "10" is not cut down to '1'.
    for (const Case c : {Case{nullptr, false, {}}, Case{"1", true, '1'}, Case{"0", true, '0'}, Case{"", true, {}},
                         Case{"11", true, {}}, Case{"10", true, {}}}) {
        MapEnvironment env;
        // The null case leaves the map empty, which keeps "unset" apart from "set to the empty
        // string".
        if (c.value) env.set("ZVK_NAVIGATION_MOD", c.value);
        const SwitchRead read = read_switch(env, env_variable("ZVK_NAVIGATION_MOD"));
        EXPECT_EQ(read.present, c.present) << (c.value ? c.value : "unset");
        EXPECT_EQ(read.given, c.given) << (c.value ? c.value : "unset");
    }
}

TEST(EnvironmentTable, WidePathFitsUpTo32767Characters) {
    struct Case {
        std::size_t length;
        bool set, fits;
    };
    // Length 0 reads as not set, although the variable exists with empty text. Length 32768 is set
    // but does not fit, so a caller can tell a missing path from one that is too long.
    for (const Case c : {Case{0, false, false}, Case{1, true, true}, Case{32767, true, true}, Case{32768, true, false}}) {
        MapEnvironment env{{"ZVK_GAMEPLAY_TRACE", std::string(c.length, 'p')}};
        const PathRead read = read_wide_path(env, env_variable("ZVK_GAMEPLAY_TRACE"));
        EXPECT_EQ(read.set, c.set) << c.length;
        EXPECT_EQ(read.fits, c.fits) << c.length;
        // A path that does not fit comes back empty, not cut to the limit, so a caller cannot open
        // a truncated name by mistake.
        EXPECT_EQ(read.value.size(), c.fits ? c.length : 0) << c.length;
    }
    // A failed read is reported like an overlong path, set but not fitting, so that it is not
    // mistaken for an unset variable.
    MapEnvironment failing;
    failing.fail("ZVK_GAMEPLAY_TRACE");
    const PathRead read = read_wide_path(failing, env_variable("ZVK_GAMEPLAY_TRACE"));
    EXPECT_TRUE(read.set);
    EXPECT_FALSE(read.fits);
}

// The limit is on characters, not on the number: 2000 padded with eleven zeros is 15 characters
// and reads as 2000, while one more zero makes 16 and is refused. Signs, spaces and a hex prefix
// are refused too, and 4294967295 is the largest value that fits 32 bits.
TEST(EnvironmentTable, NumbersAreWholeDecimalsShorterThanTheBuffer) {
    struct Case {
        std::string value;
        bool valid;
        std::uint32_t number;
    };
    // ZVK_DIAGNOSTIC_CLOCK_STALL_MS has a 16-byte buffer: 15 characters fit.
    for (const Case& c : {Case{"0", true, 0}, Case{"2000", true, 2000}, Case{"000000000002000", true, 2000},
                          Case{"0000000000002000", false, 0}, Case{"", false, 0}, Case{"+5", false, 0},
                          Case{" 5", false, 0}, Case{"5 ", false, 0}, Case{"-1", false, 0}, Case{"4294967295", true, 0xFFFFFFFF},
                          Case{"4294967296", false, 0}, Case{"0x10", false, 0}}) {
        MapEnvironment env{{"ZVK_DIAGNOSTIC_CLOCK_STALL_MS", c.value}};
        const NumberRead read = read_number(env, env_variable("ZVK_DIAGNOSTIC_CLOCK_STALL_MS"));
        // Even the empty and malformed texts count as present; presence and validity are separate
        // answers.
        EXPECT_TRUE(read.present);
        EXPECT_EQ(read.valid, c.valid) << '"' << c.value << '"';
        if (c.valid) {
            EXPECT_EQ(read.value, c.number) << c.value;
        }
    }
}

TEST(EnvironmentTable, HexWordIsLowerCasePrefixAndEightDigits) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // The text must be ten characters: seven or nine digits after the prefix are refused. The
    // digits may be of either case, the x may not be upper case. Zero is a real value here, so a
    // caller has to test the optional and not the number.
    for (const Case c : {Case{"0x803ffffc", 0x803FFFFCu}, Case{"0x803FFFFC", 0x803FFFFCu}, Case{"0X80000000", {}},
                         Case{"0x8000000", {}}, Case{"0x800000000", {}}, Case{"80000000", {}}, Case{"0x8000000g", {}},
                         Case{"0x00000000", 0u}}) {
        EXPECT_EQ(parse_hex_word(c.text), c.value) << c.text;
    }
}

TEST(EnvironmentTable, GuestAddressLists) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t count;
    };
    // The two lists share their first sixteen addresses, 0x80000000, 0x80000004 and so on, so they
    // sit exactly at the limit and one item over it.
    std::string sixteen, seventeen;
    for (int i = 0; i < 17; ++i) {
        // A comma, the prefix, eight digits and the terminator need 12 bytes.
        char item[16];
        std::snprintf(item, sizeof item, "%s0x%08x", i ? "," : "", 0x80000000u + 4u * static_cast<unsigned>(i));
        if (i < 16) sixteen += item;
        seventeen += item;
    }
    // Accepted addresses are multiples of four from 0x80000000 to 0x803FFFFC, each given once.
    // 0x80400000 lies just past the 4 MiB range and 0x80000002 is not aligned. Empty text is a
    // valid list of no items, but a trailing comma is refused.
    for (const Case& c : {Case{"", true, 0}, Case{"0x80000000", true, 1}, Case{"0x80000000,0x803FFFFC", true, 2},
                          Case{sixteen, true, 16}, Case{seventeen, false, 0}, Case{"0x80000000,", false, 0},
                          Case{"0x80000000,0x80000000", false, 0}, Case{"0x80400000", false, 0},
                          Case{"0x80000002", false, 0}, Case{"0x7ffffffc", false, 0}, Case{"0X80000000", false, 0},
                          Case{"0x80000000 ", false, 0}}) {
        // The stale element shows that the list is replaced and not appended to: one valid address
        // must leave a size of 1, not 2, and a refusal must leave the list empty.
        std::vector<std::uint32_t> list{1};
        EXPECT_EQ(read_guest_address_list(c.text, list), c.valid) << c.text;
        EXPECT_EQ(list.size(), c.valid ? c.count : 0) << c.text;
    }
}

TEST(EnvironmentTable, CallAndTypeLists) {
    std::vector<std::uint32_t> calls;
    // One trailing comma is accepted here, unlike in the address and decimal lists; two are
    // refused below.
    EXPECT_TRUE(parse_hex_list("8001a2b0,FFFFFFFF,", calls));
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{0x8001A2B0u, 0xFFFFFFFFu}));
    for (const char* bad : {"", ",", "1,,2", "0x10", "100000000", "1,2,,", "g"}) {
        EXPECT_FALSE(parse_hex_list(bad, calls)) << bad;
    }
    std::string seventeen = "1";
    for (int i = 0; i < 16; ++i) seventeen += ",1";
    EXPECT_FALSE(parse_hex_list(seventeen, calls));

    std::vector<std::uint16_t> types;
    // Eight items is the limit, nine are refused below. 65535 is the largest 16-bit value and
    // 65536 is refused, not wrapped to 0.
    EXPECT_TRUE(parse_decimal16_list("1,65535,0,3,4,5,6,7", types));
    EXPECT_EQ(types.size(), 8u);
    for (const char* bad : {"", "65536", "1,2,3,4,5,6,7,8,9", "1,", "a"}) {
        EXPECT_FALSE(parse_decimal16_list(bad, types)) << bad;
    }
}

TEST(EnvironmentTable, TextRowsGiveTheirMessages) {
    const EnvVariable& fast = env_variable("ZVK_PHASE9_FAST_REPLAY");
    bool on = false;
    // Setting the switch to the empty string succeeds and leaves it off. The SetupResult itself is
    // tested as a condition, true meaning success.
    EXPECT_TRUE(text_switch_row(MapEnvironment{{"ZVK_PHASE9_FAST_REPLAY", ""}}, fast, on));
    EXPECT_FALSE(on);
    EXPECT_TRUE(text_switch_row(MapEnvironment{{"ZVK_PHASE9_FAST_REPLAY", "1"}}, fast, on));
    EXPECT_TRUE(on);
    SetupResult result = text_switch_row(MapEnvironment{{"ZVK_PHASE9_FAST_REPLAY", "yes"}}, fast, on);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.message, "native boot setup failed: fast replay value");
    MapEnvironment failing;
    failing.fail("ZVK_PHASE9_FAST_REPLAY");
    // A refused value and a failed read end with the same exit code 3, so only the message tells
    // them apart.
    result = text_switch_row(failing, fast, on);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.message, "native boot setup failed: fast replay environment");

    std::string path;
    const EnvVariable& save = env_variable("ZVK_PHASE8_SAVE_PATH");
    EXPECT_TRUE(text_path_row(MapEnvironment{{"ZVK_PHASE8_SAVE_PATH", std::string(32767, 's')}}, save, path));
    EXPECT_EQ(path.size(), 32767u);
    result = text_path_row(MapEnvironment{{"ZVK_PHASE8_SAVE_PATH", std::string(32768, 's')}}, save, path);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.message, "native boot setup failed: save path");
}

TEST(EnvironmentTable, ProcessEnvironmentReadsTheRealEnvironment) {
    // These steps are asserted because the reads after them mean nothing if the real environment
    // was not changed. An empty value must stay present, and only unsetting makes it absent.
    ASSERT_TRUE(platform::set_environment("ZVK_ENVSET_TEST_VALUE", ""));
    const EnvironmentValue empty = ProcessEnvironment{}.read("ZVK_ENVSET_TEST_VALUE");
    EXPECT_TRUE(empty.present);
    EXPECT_TRUE(empty.text.empty());
    ASSERT_TRUE(platform::unset_environment("ZVK_ENVSET_TEST_VALUE"));
    EXPECT_FALSE(ProcessEnvironment{}.read("ZVK_ENVSET_TEST_VALUE").present);
}

TEST(EnvironmentTableDeathTest, FailureMessageEndsTheChildWithItsLine) {
    // In this style the child runs the test program afresh up to the death test, instead of going
    // on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT needs a statement that ends the process, so the lambda exits with the result's
    // own code after printing.
    const auto end_with = [](SetupResult result) {
        print_setup_failure(result, stderr);
        std::exit(result.exit_code);
    };
    EXPECT_EXIT(end_with(SetupResult::fail("native boot setup failed: gameplay trace actors")),
                ::testing::ExitedWithCode(3), "^native boot setup failed: gameplay trace actors\n$");
    // An empty message must print nothing at all, not even a newline. The explicit 2 replaces the
    // default exit code 3 seen above.
    EXPECT_EXIT(end_with(SetupResult::fail({}, 2)), ::testing::ExitedWithCode(2), "^$");
}

}  // namespace
}  // namespace zvk::boot::native
