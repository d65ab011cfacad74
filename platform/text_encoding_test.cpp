/*
 * Converts text both ways and feeds in ill-formed input. Each table row goes through validation,
 * conversion and counting, so all three must agree on where a bad sequence ends. Unpaired
 * surrogates follow separately.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace zvk::platform {
namespace {

TEST(TextEncoding, ConvertsBothWaysAndReplacesWhatIsIllFormed) {
    EXPECT_EQ(utf16_of_utf8("a\u00e9\U0001F600"), u"a\u00e9\U0001F600");
    EXPECT_EQ(utf8_of_utf16(u"a\u00e9\U0001F600"), "a\u00e9\U0001F600");
    const struct {
        std::string utf8;
        bool valid;
        // One U+FFFD per longest prefix that could still begin a character: E6 97 gives one, C0 AF
        // two.
        std::u16string utf16;
    } cases[] = {
        {"", true, u""},
        {"\xEF\xBF\xBD", true, u"\uFFFD"},
        {"\xFF", false, u"\uFFFD"},
        {"\xC0\xAF", false, u"\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE6\x97", false, u"\uFFFD"},              // cut short
        {"x\xE6\x97y", false, u"x\uFFFDy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(valid_utf8(c.utf8), c.valid);
        EXPECT_EQ(utf16_of_utf8(c.utf8), c.utf16);
        // The UTF-16 length equals the count only while no row holds a character needing a
        // surrogate pair.
        EXPECT_EQ(code_point_count(c.utf8), c.utf16.size());
    }
    const char16_t lone_high[] = {u'a', 0xD83D, u'b'};
    EXPECT_EQ(utf8_of_utf16({lone_high, 3}), "a\uFFFDb");
    const char16_t lone_low[] = {0xDE00};
    EXPECT_EQ(utf8_of_utf16({lone_low, 1}), "\uFFFD");
    EXPECT_EQ(code_point_count("\U0001F600\u3042"), 2u);
}

}  // namespace
}  // namespace zvk::platform
