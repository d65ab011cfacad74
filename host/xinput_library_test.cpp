/*
 * Checks library loading and pad polling without a real controller. `fake_library` resets the
 * shared globals and returns a library whose reader and clock are the fakes here; tests then
 * change `pad_state` or `test_now` and poll. `reads` counts the calls that reach the reader, which
 * shows when a poll was turned away earlier.
 */
#include "host/xinput_library.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk::host {
namespace {

std::uint64_t test_now = 5'000;
std::uint64_t test_clock() noexcept { return test_now; }

XInputState pad_state{};
// Five slots for four pads, so the test can look at index 4 and see that pad 4 never reached the
// reader.
std::array<int, 5> reads{};

std::uint32_t fake_get_state(std::uint32_t pad, XInputState* state) {
    ++reads[pad];
    if (pad == 2) return 1167;   // not connected
    *state = pad_state;
    return 0;
}

XInputLibrary fake_library() {
    test_now = 5'000;
    reads = {};
    pad_state = {};
    XInputLibrary library;
    library.get_state = &fake_get_state;
    library.now_ms = &test_clock;
    return library;
}

// Holds on a machine where none of the XInput libraries can be opened. The 9 in `out.lx` is a
// marker that the refused poll must leave in place.
TEST(XInputLibrary, NoneExistsHere) {
    const XInputLibrary& library = load_xinput();
    EXPECT_EQ(library.get_state, nullptr);
    EXPECT_EQ(library.set_state, nullptr);
    EXPECT_EQ(&library, &load_xinput());
    PadState out;
    out.lx = 9;
    EXPECT_FALSE(poll_xinput_pad(load_xinput(), 0, out));
    EXPECT_EQ(out.lx, 9);
}

TEST(XInputLibrary, SticksTriggersAndButtonsNormalised) {
    XInputLibrary library = fake_library();
    struct Case {
        std::int16_t ly;
        std::uint8_t trigger;
        std::int32_t expected_ly, expected_trigger;
    };
    for (const Case& c : std::vector<Case>{{-32768, 255, 32768, 32767}, {32767, 128, -32767, 16448}, {0, 0, 0, 0}}) {
        pad_state.gamepad.thumb_ly = c.ly;
        pad_state.gamepad.thumb_ry = c.ly;
        pad_state.gamepad.left_trigger = c.trigger;
        pad_state.gamepad.right_trigger = c.trigger;
        PadState out;
        ASSERT_TRUE(poll_xinput_pad(library, 0, out));
        EXPECT_EQ(out.ly, c.expected_ly);
        EXPECT_EQ(out.ry, c.expected_ly);
        EXPECT_EQ(out.lt, c.expected_trigger);
        EXPECT_EQ(out.rt, c.expected_trigger);
    }
    pad_state.gamepad.thumb_lx = -32768;
    pad_state.gamepad.thumb_rx = 1234;
    // Every button bit, Guide included, which XInput's state does not report.
    pad_state.gamepad.buttons = 0xF3FF;
    PadState out;
    ASSERT_TRUE(poll_xinput_pad(library, 3, out));
    EXPECT_EQ(out.lx, -32768);
    EXPECT_EQ(out.rx, 1234);
    // 0xF3FF sets each bit of the button table, so Guide, with mask 0, is the one button expected
    // to stay false.
    for (std::size_t b = 0; b < pad_button_count; ++b) EXPECT_EQ(out.buttons[b], b != pad_button::guide) << b;
    struct Bit {
        std::uint16_t bit;
        std::size_t button;
    };
    // One bit at a time shows up swapped table entries, which the all-bits check above cannot.
    for (const Bit& bit : std::vector<Bit>{{0x1000, pad_button::a}, {0x8000, pad_button::y}, {0x0020, pad_button::back},
                                           {0x0010, pad_button::start}, {0x0080, pad_button::right_stick},
                                           {0x0100, pad_button::left_shoulder}, {0x0004, pad_button::dpad_left}}) {
        pad_state.gamepad.buttons = bit.bit;
        ASSERT_TRUE(poll_xinput_pad(library, 1, out));
        for (std::size_t b = 0; b < pad_button_count; ++b) EXPECT_EQ(out.buttons[b], b == bit.button) << bit.bit;
    }
}

TEST(XInputLibrary, AnAbsentPadIsAskedOncePerHalfSecond) {
    XInputLibrary library = fake_library();
    PadState out;
    out.lt = 77;
    EXPECT_FALSE(poll_xinput_pad(library, 2, out));
    EXPECT_EQ(reads[2], 1);
    // Five steps of 99 ms reach 5495, still short of the retry tick 5500, so the count stays at 1.
    // The 5 ms added later land exactly on 5500, where the pad is asked again.
    for (int poll = 0; poll < 5; ++poll) {
        test_now += 99;
        EXPECT_FALSE(poll_xinput_pad(library, 2, out));
    }
    EXPECT_EQ(reads[2], 1);
    EXPECT_TRUE(poll_xinput_pad(library, 1, out));   // other pads are not held back
    test_now += 5;
    EXPECT_FALSE(poll_xinput_pad(library, 2, out));
    EXPECT_EQ(reads[2], 2);
    EXPECT_EQ(out.lt, 0);   // from pad 1's read; the failed reads left it alone
    EXPECT_FALSE(poll_xinput_pad(library, 4, out));
    EXPECT_EQ(reads[4], 0);
}

}  // namespace
}  // namespace zvk::host
