/*
 * Checks the formatter's exact text without opening a trace file. One helper fixes most columns
 * and varies the name, `b` and the float; the tests compare whole lines, the float column alone,
 * and the result for a short buffer.
 */
#include "runtime/diagnostics/interpolation_trace_events.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zvk::diagnostics {
namespace {

// The no-value mark in `d` and the largest 64-bit number in `f` appear in each line built here, as
// 0 and 18446744073709551615.
std::string line(std::string_view name, std::int32_t b, float e) {
    char text[384];
    const std::size_t length = format_interpolation_trace_line(text, sizeof text, name, -5, 7, 1, b, 2, 0x7FFFFFFF, e,
                                                               0xFFFF'FFFF'FFFF'FFFFull, 3);
    return {text, length};
}

TEST(InterpolationTraceLine, ColumnsAndTheirForms) {
    EXPECT_EQ(line("framebuffer-type-copy", 4, 0.5f),
              "framebuffer-type-copy\t-5\t7\t1\t4\t2\t0\t0.5\t18446744073709551615\t3\n");
    EXPECT_EQ(line("a", 0x7FFFFFFF, 0.0f), "a\t-5\t7\t1\t0\t2\t0\t0\t18446744073709551615\t3\n");
    EXPECT_EQ(line("a", -1, 1234567.0f), "a\t-5\t7\t1\t4294967295\t2\t0\t1.23457e+06\t18446744073709551615\t3\n");
    // Of 40 characters 32 remain, so the tab stands at index 32.
    EXPECT_EQ(line(std::string(40, 'x'), 0, 0.0f).substr(0, 33), std::string(32, 'x') + "\t");
}

TEST(InterpolationTraceLine, SpecialFloats) {
    const auto column = [](float e) {
        const std::string text = line("a", 0, e);
        std::size_t start = 0;
        // Seven tabs precede the eighth column, the float.
        for (int tab = 0; tab < 7; ++tab) start = text.find('\t', start) + 1;
        return text.substr(start, text.find('\t', start) - start);
    };
    EXPECT_EQ(column(-0.0f), "-0");
    EXPECT_EQ(column(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(column(-std::numeric_limits<float>::quiet_NaN()), "-nan(ind)");
    EXPECT_EQ(column(std::numeric_limits<float>::quiet_NaN()), "nan");
    // Depends on the bits reaching the formatter unchanged, as quieting the NaN would print "nan".
    EXPECT_EQ(column(std::numeric_limits<float>::signaling_NaN()), "nan(snan)");
    EXPECT_EQ(column(0.0001f), "0.0001");
    // `%g` changes to exponent form below 1e-4, so this value and the one above lie on either side
    // of the switch.
    EXPECT_EQ(column(0.00001f), "1e-05");
}

TEST(InterpolationTraceLine, ALineThatDoesNotFitIsDropped) {
    char text[16];
    EXPECT_EQ(format_interpolation_trace_line(text, sizeof text, "framebuffer-type-copy", 0, 0, 0, 0, 0, 0, 0.0f, 0, 0),
              0u);
}

}  // namespace
}  // namespace zvk::diagnostics
