/*
 * Drives a ViClock through whole fields and compares its deadlines, line and field numbers,
 * interrupts and fetch counts with values worked out by the tests. Most tests get their clock from
 * programmed(), which starts it, writes the timing registers and then asks for the first line
 * deadline. From there a test steps to clock.next_step_time one line at a time, or jumps with
 * vi_advance_to. The functions change the clock in place, so a test reads its members directly
 * after each step.
 */
#include "runtime/console/internal/vi_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zvk::console {
namespace {

// Expected deadlines are computed from these two rates, while programmed() starts the clock with
// count_clock_hz and video_clock_hz, so the expectations hold only while both pairs are equal.
constexpr std::uint64_t count_hz = 46'875'000;
constexpr std::uint64_t video_hz = 48'681'812;

ViClock programmed(std::uint32_t v_sync, std::uint32_t h_sync, std::uint32_t leap, std::uint32_t v_intr,
                   std::uint64_t start = 1000) {
    ViClock clock;
    EXPECT_TRUE(vi_start(clock, count_clock_hz, video_clock_hz, start, false));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::control, 0x3002));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::v_sync, v_sync));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::h_sync, h_sync));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::leap, leap));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::v_intr, v_intr));
    // Asked for last, since the deadline depends on the line length written above.
    EXPECT_TRUE(vi_next_line_deadline(clock, start));
    return clock;
}

TEST(ViClock, ManyFieldsOfLeapLinesAddUpWithoutDrift) {
    // Leap pattern 0b10110 (bits 16-20 of H_SYNC), leap A 3090, leap B 3101.
    const std::uint32_t h_sync = (0x16u << 16) | 3093;
    ViClock clock = programmed(524, h_sync, (3101u << 16) | 3090, 2);
    const std::uint64_t start = 1000;
    // H_SYNC 3093 makes a line of 3094 video clocks. 3094 * 46,875,000 / 48,681,812 is about
    // 2979.17, so the first deadline is 1000 + 2979 = 3979 and the fraction has to be carried into
    // the next line.
    ASSERT_EQ(clock.next_step_time, start + 3094 * count_hz / video_hz);

    // The video clocks of every line so far, counted from the line numbers the clock reports.
    std::uint64_t total_clocks = 3094;
    std::uint64_t fields = 0;
    std::uint32_t leap_index = 0;
    for (int step = 0; step < 525 * 120; ++step) {  // 240 fields
        ASSERT_TRUE(vi_step_line(clock, clock.next_step_time));
        if (clock.line == 0) {
            ++fields;
            leap_index = (leap_index + 1) % 5;
        }
        const bool leap_b = ((0x16u >> leap_index) & 1) != 0;
        total_clocks += clock.line == 1 ? (leap_b ? 3101 : 3090) : 3094;
        // The expected value rounds down once, on the whole total. A clock that rounded each line
        // separately would soon lag behind it.
        ASSERT_EQ(clock.next_step_time, start + total_clocks * count_hz / video_hz) << "step " << step;
    }
    EXPECT_EQ(fields, 240u);
    EXPECT_EQ(clock.leap_index, leap_index);
    EXPECT_EQ(clock.tick_remainder, total_clocks * count_hz % video_hz);
    EXPECT_EQ(clock.interrupts, 240u);  // V_INTR 2: one line of each field
}

TEST(ViClock, OddVSyncNeverTogglesTheFieldAndHitsAtHalfTheInterruptLine) {
    ViClock clock = programmed(525, 3093, (3094u << 16) | 3094, 21);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // field, line
    for (int step = 0; step < 263 * 3; ++step) {
        const std::uint64_t before = clock.interrupts;
        ASSERT_TRUE(vi_step_line(clock, clock.next_step_time));
        EXPECT_EQ(clock.field, 0u);
        // Hits are found by the change in the count, because interrupt_line stays at 1 after the
        // first hit until the current register is written.
        if (clock.interrupts != before) hits.emplace_back(clock.field, clock.line);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 10}, {0, 10}, {0, 10}};
    EXPECT_EQ(hits, expected);
    EXPECT_EQ(clock.line, 0u) << "263 lines a field: half-lines 0 to 524";
}

TEST(ViClock, EvenVSyncAlternatesFieldsAndHitsOnTheirOwnHalfLines) {
    ViClock clock = programmed(524, 3093, (3094u << 16) | 3094, 20);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
    std::vector<std::uint32_t> lines_per_field;
    std::uint32_t lines = 1;
    for (int step = 0; step < 263 + 262 + 263; ++step) {
        const std::uint64_t before = clock.interrupts;
        ASSERT_TRUE(vi_step_line(clock, clock.next_step_time));
        if (clock.line == 0) {
            lines_per_field.push_back(lines);
            lines = 0;
        }
        ++lines;
        if (clock.interrupts != before) hits.emplace_back(clock.field, clock.line);
    }
    // Field 0 hits at half-line 20 (line 10), field 1 at half-line 19 (line 9).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 10}, {1, 9}, {0, 10}};
    EXPECT_EQ(hits, expected);
    const std::vector<std::uint32_t> expected_lines = {263, 262, 263};
    EXPECT_EQ(lines_per_field, expected_lines);
    EXPECT_EQ(vi_current_half_line(clock), 1u) << "line 0 of field 1 after three fields";
}

TEST(ViClock, InterruptLineZeroAlsoHitsAtTheLastHalfLineOfFieldZero) {
    ViClock clock = programmed(524, 3093, (3094u << 16) | 3094, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
    for (int step = 0; step < 263 + 262; ++step) {
        const std::uint64_t before = clock.interrupts;
        ASSERT_TRUE(vi_step_line(clock, clock.next_step_time));
        if (clock.interrupts != before) hits.emplace_back(clock.field, clock.line);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 262}, {0, 0}};
    EXPECT_EQ(hits, expected) << "field 1 holds odd half-lines only: V_INTR 0 never meets h + 1";
}

TEST(ViClock, PredictionIsTheTimeAdvancingRaisesTheInterrupt) {
    ViClock clock = programmed(525, 3093, (3094u << 16) | 3094, 100);
    for (int round = 0; round < 3; ++round) {
        // From the second round on the clock stands on the interrupt line itself, so the
        // prediction must be the hit one field later, not the present time.
        const std::uint64_t predicted = vi_predict_next_interrupt(clock);
        ASSERT_NE(predicted, no_vi_interrupt);
        const std::uint64_t before = clock.interrupts;
        ASSERT_TRUE(vi_advance_to(clock, predicted - 1));
        EXPECT_EQ(clock.interrupts, before);
        // Nothing here writes the current register, so the line stays raised after the first round
        // while the count still goes up.
        EXPECT_EQ(clock.interrupt_line, round == 0 ? 0 : 1);
        ASSERT_TRUE(vi_advance_to(clock, predicted));
        EXPECT_EQ(clock.interrupts, before + 1);
        EXPECT_EQ(clock.interrupt_line, 1);
        EXPECT_EQ(clock.current_time, predicted);
        EXPECT_EQ(vi_current_half_line(clock), 100u);
    }
    // A stopped clock predicts nothing.
    ViClock stopped = clock;
    ASSERT_TRUE(vi_apply_register(stopped, vi_reg::control, 0));
    EXPECT_EQ(vi_predict_next_interrupt(stopped), no_vi_interrupt);
}

TEST(ViClock, StartAdvanceAndOverflowRefusals) {
    ViClock clock;
    EXPECT_FALSE(vi_advance_to(clock, 10)) << "not started";
    // A refused start leaves the clock unstarted, which is why the valid start below still
    // succeeds.
    EXPECT_FALSE(vi_start(clock, 0, video_clock_hz, 0, false));
    EXPECT_FALSE(vi_start(clock, count_clock_hz, 1'000'000'001, 0, false));
    ASSERT_TRUE(vi_start(clock, count_clock_hz, video_clock_hz, 500, true));
    EXPECT_EQ(clock.interrupt_line, 1);
    EXPECT_FALSE(vi_start(clock, count_clock_hz, video_clock_hz, 500, true)) << "already started";
    EXPECT_FALSE(vi_advance_to(clock, 499)) << "behind the clock";
    EXPECT_TRUE(vi_advance_to(clock, 600));

    // 5000 ticks remain before the 64-bit time wraps. The first line ends 2979 ticks after the
    // start and fits; the second would end about 5958 ticks after it, so advancing has to fail and
    // mark the clock invalid.
    const std::uint64_t late = ~std::uint64_t{0} - 5000;
    ViClock overflow = programmed(525, 3093, (3094u << 16) | 3094, 2, late);
    EXPECT_FALSE(vi_advance_to(overflow, ~std::uint64_t{0}));
    EXPECT_EQ(overflow.valid, 0);
    EXPECT_EQ(overflow.running, 0);
    EXPECT_FALSE(vi_advance_to(overflow, ~std::uint64_t{0})) << "an invalid clock stays refused";
}

TEST(ViClock, VisibleLinesCountTheirFramebufferFetches) {
    ViClock clock = programmed(525, 3093, (3094u << 16) | 3094, 2);
    ASSERT_TRUE(vi_apply_register(clock, vi_reg::control, 0x0002));  // 16-bit pixels, no anti-aliasing bits
    // 0x2EC - 0x6C is 748 - 108 = 640 output pixels, and the x scale 0x200 halves that to 320
    // source pixels.
    ASSERT_TRUE(vi_apply_register(clock, vi_reg::h_start, (0x6Cu << 16) | 0x2EC));  // 640 wide
    ASSERT_TRUE(vi_apply_register(clock, vi_reg::v_start, (2u << 16) | 6));         // half-lines 2 to 5
    ASSERT_TRUE(vi_apply_register(clock, vi_reg::x_scale, 0x200));
    ASSERT_TRUE(vi_apply_register(clock, vi_reg::y_scale, 0x200));
    for (int step = 0; step < 4; ++step) ASSERT_TRUE(vi_step_line(clock, clock.next_step_time));
    // 320 pixels, 640 bytes, 80 fetches; half-line 2 has y phase 0 (3 passes), half-line 4 has
    // y phase 0x200 (4 passes).
    EXPECT_EQ(clock.visible_lines, 2u);
    EXPECT_EQ(clock.fetch_cost, 3u * 80 + 4u * 80);
}

TEST(ViClock, RegisterWritesKeepTheirFieldWidths) {
    ViClock clock;
    struct Case {
        std::uint32_t offset, value;
        std::uint32_t ViClock::*field;
        std::uint32_t expected;
    };
    // Writing all ones shows which bits each field keeps. H_SYNC and leap appear twice because one
    // write fills two fields. The clock is never started: register writes don't need it.
    const Case cases[] = {
        {vi_reg::control, 0xFFFF'FFFF, &ViClock::control, 0xFFFF'FFFF},
        {vi_reg::origin, 0xFFFF'FFFF, &ViClock::origin, 0xFF'FFFF},
        {vi_reg::width, 0xFFFF'FFFF, &ViClock::width, 0xFFF},
        {vi_reg::v_intr, 0xFFFF'FFFF, &ViClock::v_intr, 0x3FF},
        {vi_reg::v_sync, 0xFFFF'FFFF, &ViClock::v_sync, 0x3FF},
        {vi_reg::h_sync, 0xFFFF'FFFF, &ViClock::h_sync, 0xFFF},
        {vi_reg::h_sync, 0xFFFF'FFFF, &ViClock::leap_pattern, 0x1F},
        {vi_reg::leap, 0xFFFF'FFFF, &ViClock::leap_a, 0xFFF},
        {vi_reg::leap, 0xFFFF'FFFF, &ViClock::leap_b, 0xFFF},
        {vi_reg::h_start, 0xFFFF'FFFF, &ViClock::h_start, 0x3FF'03FF},
        {vi_reg::v_start, 0xFFFF'FFFF, &ViClock::v_start, 0x3FF'03FF},
        {vi_reg::x_scale, 0xFFFF'FFFF, &ViClock::x_scale, 0xFFFF'FFFF},
        {vi_reg::y_scale, 0xFFFF'FFFF, &ViClock::y_scale, 0xFFFF'FFFF},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vi_apply_register(clock, c.offset, c.value)) << c.offset;
        EXPECT_EQ(clock.*c.field, c.expected) << c.offset;
    }
    // Set by hand so that the write to the current register has something to clear.
    clock.interrupt_line = 1;
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::current, 0));
    EXPECT_EQ(clock.interrupt_line, 0);
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::burst, 1));
    EXPECT_TRUE(vi_apply_register(clock, vi_reg::v_burst, 1));
    EXPECT_FALSE(vi_apply_register(clock, 0x38, 1));
}

}  // namespace
}  // namespace zvk::console
