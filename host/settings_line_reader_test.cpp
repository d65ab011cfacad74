/*
 * Pins down how the splitter treats line ends and which integer spellings the reader takes, using
 * string literals so that the views stay valid.
 */
#include <gtest/gtest.h>

#include "host/internal/settings_line_reader.h"

namespace zvk::host::detail {
namespace {

TEST(SettingsLineReader, SplitsAtLineFeedsDroppingOneCarriageReturn) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_settings_lines("a=1\nb=2\n"), (Lines{"a=1", "b=2"}));
    EXPECT_EQ(split_settings_lines("a=1\r\nb=2"), (Lines{"a=1", "b=2"}));
    EXPECT_EQ(split_settings_lines("a=1\r"), (Lines{"a=1"}));
    // The line feed ends the line and one carriage return goes with it; the other belongs to the
    // content.
    EXPECT_EQ(split_settings_lines("a=1\r\r\n"), (Lines{"a=1\r"}));
    EXPECT_EQ(split_settings_lines("a=1\n\nb=2"), (Lines{"a=1", "", "b=2"}));
    EXPECT_EQ(split_settings_lines("\n"), (Lines{""}));
    EXPECT_EQ(split_settings_lines(""), Lines{});
}

TEST(SettingsLineReader, TakesOnlyCanonicalSigned32BitDecimals) {
    struct Case { std::string_view text; std::optional<std::int32_t> value; };
    // Both range limits pass and their neighbours just outside fail. The lowest value is written
    // as a subtraction because 2147483648 does not fit a 32-bit int literal.
    const Case cases[] = {
        {"7849", 7849}, {"0", 0}, {"-1", -1}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"07849", std::nullopt}, {"+7849", std::nullopt}, {"-0", std::nullopt}, {"1.5", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
        {"00", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_canonical_int(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace zvk::host::detail
