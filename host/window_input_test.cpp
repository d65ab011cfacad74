/*
 * Tests input on its way from the window to the session, in three stages. The first group calls
 * WindowInputState directly and empties it with take(); the second folds hand-made snapshots into
 * a FoldTargets; the third posts messages to a real window under SDL's dummy driver and reads what
 * its thread recorded. That last group shares m_input, the two capture flags and the diagnostics
 * with the window thread. A test there must therefore fence, or wait for a flag or diagnostic,
 * before it checks the outcome of what it posted or requested.
 */
#include "host/window_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "host/frontend_window.h"
#include "platform/environment.h"

namespace zvk::host {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;
namespace dummy = platform::dummy_windows;
namespace wm = platform::window_message;
namespace vk = platform::virtual_key;
namespace cd = clip_diagnostic;

// The pressed table is left out on purpose: it belongs to the caller and adds up over several
// snapshots, while these three values start fresh with each take.
struct Taken {
    WindowInputSnapshot snapshot;
    KeyTable keys{};
    bool stop = false;
};

// With clear_clicks false the pending `moved` flag survives the call, so a later take reports it
// again.
Taken take(WindowInputState& input, KeyTable& pressed, bool clear_clicks = true) {
    Taken t;
    take_window_input_snapshot(input, t.snapshot, t.keys, pressed, t.stop, clear_clicks);
    return t;
}

TEST(WindowInputState, KeysBetweenSnapshots) {
    WindowInputState input;
    KeyTable pressed{};
    input.set_key('A', true, false);
    input.set_key('A', false, false);
    // 300 lies past the 256 entries of a KeyTable, so this press must not reach the tables.
    input.set_key(300, true, false);
    Taken t = take(input, pressed);
    EXPECT_EQ(pressed['A'], 1) << "pressed and released between snapshots";
    EXPECT_EQ(t.keys['A'], 0);
    // Without this the 1 of the first take would still stand, since a snapshot only adds to the
    // table, and the next check could not tell an old press from a new one.
    pressed.fill(0);
    take(input, pressed);
    EXPECT_EQ(pressed['A'], 0) << "reported once";

    // A repeat of a key already down changes nothing; the pressed table of the caller adds up.
    input.set_key('B', true, false);
    input.set_key('B', true, true);
    t = take(input, pressed);
    EXPECT_EQ(t.keys['B'], 1);
    EXPECT_EQ(pressed['B'], 1);
    t = take(input, pressed);
    EXPECT_EQ(pressed['B'], 1) << "the caller clears its own table";
}

TEST(WindowInputState, AFocusLossStartsAgainFromNothing) {
    WindowInputState input;
    KeyTable pressed{};
    input.set_key('W', true, false);
    input.add_raw_motion(30, -40);
    input.add_wheel(120);
    input.set_mouse(5, 6, 100, 100, 0, false);
    // This take puts W into the caller's table, so the 0 expected later shows that a reset
    // snapshot empties that table itself, unlike an ordinary one.
    take(input, pressed);
    ASSERT_EQ(pressed['W'], 1);
    // Motion still pending when the focus goes is dropped with the rest: the next snapshot must
    // give 0, not 7.
    input.add_raw_motion(7, 7);
    input.reset_after_focus_loss();
    Taken t = take(input, pressed);
    EXPECT_TRUE(t.snapshot.reset);
    EXPECT_EQ(pressed['W'], 0) << "the pressed table starts from empty";
    EXPECT_EQ(t.keys['W'], 0);
    EXPECT_EQ(t.snapshot.dx, 0);
    EXPECT_EQ(t.snapshot.wheel, 0);
    EXPECT_FALSE(t.snapshot.cursor_inside);
    // The key still held sends repeats: ignored until a new press.
    input.set_key('W', true, true);
    t = take(input, pressed);
    // The reset is reported by one snapshot only; the next is an ordinary one again.
    EXPECT_FALSE(t.snapshot.reset);
    EXPECT_EQ(t.keys['W'], 0);
    EXPECT_EQ(pressed['W'], 0);
    // A key-down that is not a repeat counts as a new press even though no key-up was seen since
    // the focus loss.
    input.set_key('W', true, false);
    t = take(input, pressed);
    EXPECT_EQ(t.keys['W'], 1);
    EXPECT_EQ(pressed['W'], 1);
}

TEST(WindowInputState, MotionAndWheelStayWithinTheirLimits) {
    // The limit holds after each step, not just on the final sum: 4,000 + 4,000 stops at 4,096 and
    // -100 then gives 3,996, whereas limiting the total of 7,900 once would give 4,096.
    const struct {
        std::initializer_list<std::int32_t> steps;
        std::int32_t raw;
        std::int32_t wheel;
    } cases[] = {
        {{10'000}, 4'096, 0},
        {{4'000, 4'000, -100}, 3'996, 0},
        {{-10'000, -10'000}, -4'096, 0},
    };
    for (const auto& c : cases) {
        WindowInputState input;
        KeyTable pressed{};
        // The y axis gets the negated step, so one row tests both ends of the range at once.
        for (const std::int32_t step : c.steps) input.add_raw_motion(step, -step);
        const Taken t = take(input, pressed);
        EXPECT_EQ(t.snapshot.dx, c.raw);
        EXPECT_EQ(t.snapshot.dy, -c.raw);
        EXPECT_EQ(take(input, pressed).snapshot.dx, 0) << "emptied by the snapshot";
    }
    WindowInputState input;
    KeyTable pressed{};
    // 5 notches here and 40 below make 45 * 120 = 5,400, which is held at wheel_limit, 3,840 or 32
    // notches.
    input.add_wheel(5 * 120);
    for (int i = 0; i < 40; ++i) input.add_wheel(120);
    EXPECT_EQ(take(input, pressed).snapshot.wheel, 3'840);
    // The snapshot above took the wheel back to 0, so this starts from nothing and stops at the
    // negative limit.
    input.add_wheel(-50'000);
    EXPECT_EQ(take(input, pressed).snapshot.wheel, -3'840);
}

/// The session's side of the fold.
struct FoldTargets {
    // SnapshotFold holds only references, so these values are the storage behind it and keep the
    // results from one fold to the next.
    MenuPointerState menu_pointer{};
    std::array<RumbleEnvelope, 4> rumble{};
    MouseLook look{};
    bool input_suspended = false;
    bool controls_changed = false;
    MouseDiagnostics diagnostics;

    void fold(const WindowInputSnapshot& snapshot, bool captured) {
        // The braces fill SnapshotFold by position, so the order must follow its declaration. The
        // two bools at the end would swap without a compile error.
        fold_window_snapshot(snapshot, captured,
                             {menu_pointer, rumble, look, input_suspended, controls_changed}, diagnostics);
    }
};

TEST(SnapshotFold, TheWheelAddsWholeNotchesAndKeepsTheRest) {
    struct Case {
        std::vector<std::int32_t> wheels;
        std::int32_t notches;
        std::int32_t remainder;
    };
    // A notch is 120 units and division goes toward zero: -130 gives -1 notch and a rest of -10,
    // and a further 20 turns the rest into 10 without another notch. Ten times 600 would be 50
    // notches, but the count stops at 32. The last row leaves no rest, although 100,000 is 833
    // notches and 40 units.
    const Case cases[] = {
        {{600}, 5, 0},
        {{600, 600, 600, 600, 600, 600, 600, 600, 600, 600}, 32, 0},
        {{60, 60}, 1, 0},
        {{-130}, -1, -10},
        {{-130, 20}, -1, 10},
        {{100'000}, 32, 0},
    };
    for (const Case& c : cases) {
        // New targets for each case, because notches and rest carry over between folds.
        FoldTargets t;
        for (const std::int32_t wheel : c.wheels) {
            WindowInputSnapshot s;
            s.wheel = wheel;
            // The wheel counts even though the cursor is not captured; only motion depends on
            // that.
            t.fold(s, false);
        }
        EXPECT_EQ(t.look.wheel_notches, c.notches) << c.wheels.front();
        EXPECT_EQ(t.look.wheel_remainder, c.remainder) << c.wheels.front();
    }
}

TEST(SnapshotFold, MotionCountsOnlyWhileCapturedAndStaysWithinItsLimit) {
    FoldTargets t;
    WindowInputSnapshot s;
    s.dx = 4'000;
    s.dy = -3'000;
    t.fold(s, false);
    EXPECT_EQ(t.look.x, 0.0);
    EXPECT_EQ(t.diagnostics.counter(mouse_counter::captured_integrations), 0u);
    // Two captured folds would add up to 8,000 and -6,000, so both axes end at mouse_look_limit.
    // The counter still counts both folds, limited or not.
    t.fold(s, true);
    t.fold(s, true);
    EXPECT_EQ(t.look.x, 4'096.0);
    EXPECT_EQ(t.look.y, -4'096.0);
    EXPECT_EQ(t.diagnostics.counter(mouse_counter::captured_integrations), 2u);
    t.fold({}, true);
    EXPECT_EQ(t.diagnostics.counter(mouse_counter::captured_integrations), 2u) << "no motion, no count";
}

TEST(SnapshotFold, AResetClearsThePointerMenuRumbleAndMouseAndSuspendsInput) {
    FoldTargets t;
    t.menu_pointer = {5, {1, 2}};
    t.rumble[1] = {1, 2, 3, 4, 46'875'000, 65'535, true};
    // Nonzero everywhere, so that anything the reset fails to clear shows: the old values would
    // make x 18 instead of 8, and the notches 9 instead of 2.
    t.look = {10.0, -10.0, 60, 7, true};
    WindowInputSnapshot s;
    s.reset = true;
    s.dx = 8;
    s.wheel = 240;
    t.fold(s, true);
    EXPECT_EQ(t.menu_pointer.type, 0u);
    EXPECT_EQ(t.menu_pointer.context, (std::array<std::uint32_t, 2>{}));
    EXPECT_EQ(t.rumble[1].rate, 0u) << "a cleared envelope is all zero";
    EXPECT_FALSE(t.rumble[1].active);
    EXPECT_EQ(t.look.x, 8.0) << "the snapshot's own motion comes after the reset";
    EXPECT_EQ(t.look.wheel_notches, 2);
    EXPECT_FALSE(t.look.wheel_pressed);
    EXPECT_TRUE(t.input_suspended);
    EXPECT_TRUE(t.controls_changed);
}

TEST(WindowInputState, CursorAndClicks) {
    WindowInputState input;
    KeyTable pressed{};
    input.set_mouse(10, 20, 640, 480, 0, false);
    Taken t = take(input, pressed, false);
    EXPECT_TRUE(t.snapshot.cursor_inside);
    EXPECT_TRUE(t.snapshot.moved);
    EXPECT_TRUE(take(input, pressed, false).snapshot.moved) << "kept without clear clicks";
    // Taken only to clear `moved`, so that the next check sees the effect of the repeated position
    // alone.
    take(input, pressed, true);
    input.set_mouse(10, 20, 640, 480, 0, false);
    EXPECT_FALSE(take(input, pressed).snapshot.moved) << "the same position inside";
    input.set_mouse(30, 40, 640, 480, vk::right_button, true);
    // The button is already down, so this call is a move and must not shift the click away from
    // 30, 40.
    input.set_mouse(31, 41, 640, 480, vk::right_button, true);
    t = take(input, pressed);
    EXPECT_TRUE(t.snapshot.right_click);
    EXPECT_FALSE(t.snapshot.left_click);
    EXPECT_EQ(t.snapshot.click_x, 30) << "the press, not the held move";
    EXPECT_EQ(t.snapshot.click_y, 40);
    EXPECT_EQ(pressed[vk::right_button], 1);
    // In a client area 640 wide the columns run from 0 to 639, so x = 640 is the first one
    // outside.
    input.set_mouse(640, 5, 640, 480, 0, false);
    EXPECT_FALSE(take(input, pressed).snapshot.cursor_inside);
    input.clear_cursor();
    t = take(input, pressed);
    EXPECT_EQ(t.snapshot.client_width, 0);
    EXPECT_EQ(t.snapshot.click_x, 0);
}

// Polls `done` until it holds or the time is up. The predicate runs many times and may refresh
// variables of its caller, as the one in fence() does with the window size.
bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;   // generous: the window thread may be slow on a loaded machine
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The window procedure's input under SDL's dummy driver: a standalone window, its own root, whose
// focus and foreground the test decides.
class WindowInputOfTheWindow : public ::testing::Test {
protected:
    // The driver variables must be set before the window is opened, since SDL reads them when it
    // starts its video and audio.
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // An inherited parent variable would stand for a launcher to embed in; these tests need a
        // window that is its own root.
        platform::unset_environment(frontend_parent_variable);
        // Foreground and cursor are not part of the fixture, so they are set to a known state here
        // instead of keeping what an earlier test left.
        dummy::set_foreground(0);
        dummy::set_cursor_position({0, 0});
        open_frontend_window(m_window, m_input, m_active, m_request, m_diagnostics, true);
        ASSERT_NE(m_window.hwnd, 0u);
        m_other = dummy::create_foreign_window(0, 100, 100);
    }
    void TearDown() override {
        close_frontend_window(m_window);
        dummy::destroy_foreign_window(m_other);
    }
    WindowHandle hwnd() const { return m_window.hwnd; }
    // A failed ASSERT leaves only this helper, not the test that called it; the same goes for
    // fence() and capture().
    void post(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
        ASSERT_TRUE(platform::post_window_message(m_window.hwnd, message, wparam, lparam));
    }
    /// Messages are handled in order: once the canvas message has been handled, the earlier ones
    /// were. It is handled when the window has both the new aspect and the width it gives (the
    /// aspect is set first), so the test reads the window's new centre, not the old one.
    void fence() {
        // Switching between 180 and 240 makes each fence ask for a value the property does not
        // have yet, so an earlier canvas message cannot satisfy the wait.
        const std::int64_t height = platform::window_property(hwnd(), aspect_height_property) == 180 ? 240 : 180;
        std::int32_t w = 0;
        std::int32_t h = 0;
        ASSERT_TRUE(platform::window_client_size(hwnd(), w, h));
        // The width for the present client height, rounded to nearest: at h = 480 it is 853 for
        // 320:180 and 640 for 320:240. The wait below relies on the message changing the width and
        // leaving the height alone.
        const std::int32_t width = static_cast<std::int32_t>((320 * std::int64_t{h} + height / 2) / height);
        post(frontend_message::game_canvas, 320, height);
        ASSERT_TRUE(wait_until([&] {
            return platform::window_property(hwnd(), aspect_height_property) == height &&
                   platform::window_client_size(hwnd(), w, h) && w == width;
        }));
    }
    void own_foreground_and_focus() {
        dummy::set_foreground(hwnd());
        platform::set_focus_window(hwnd());
    }
    /// Captures the cursor, which stays captured until the window's centre moves (a fence does
    /// that) or the window loses the focus.
    void capture() {
        own_foreground_and_focus();
        // A focus change queued before (the foreign window's, say) drops the request when the
        // window thread reaches it: let it pass first.
        fence();
        // The size is read after the fence, which changes the width and with it the centre. The
        // cursor must be at that centre before the request is made, or the capture fails as in
        // ACursorOutsideTheClipFailsTheCapture.
        std::int32_t w = 0;
        std::int32_t h = 0;
        platform::window_client_size(hwnd(), w, h);
        dummy::set_cursor_position({w / 2, h / 2});
        m_request = 1;
        ASSERT_TRUE(wait_until([&] { return m_active.load() == 1; }));
    }
    std::uint64_t counter(std::size_t c) const { return m_diagnostics.counter(c); }

    WindowInputState m_input;
    // Set by the window thread while it holds the cursor; the tests only read it.
    std::atomic<std::uint8_t> m_active{0};
    // Set by the test to ask for the capture, and put back to 0 by the window thread on a focus
    // loss.
    std::atomic<std::uint8_t> m_request{0};
    MouseDiagnostics m_diagnostics;
    // Declared after the objects it is opened with, so it is destroyed before them.
    FrontendWindow m_window;
    WindowHandle m_other = 0;
};

TEST_F(WindowInputOfTheWindow, AClickOnAnInactiveWindowOnlyActivatesIt) {
    dummy::set_foreground(m_other);
    post(wm::left_button_down, 0, platform::pack_point(12, 34));
    post(wm::left_button_up, 0, platform::pack_point(12, 34));
    fence();
    KeyTable pressed{};
    Taken t = take(m_input, pressed);
    EXPECT_FALSE(t.snapshot.left_click);
    EXPECT_EQ(pressed[vk::left_button], 0);
    EXPECT_EQ(platform::focus_window(), hwnd()) << "activated";
    // No button-up follows, so the button is also still held in the snapshot, not just clicked.
    post(wm::left_button_down, 0, platform::pack_point(12, 34));
    fence();
    t = take(m_input, pressed);
    EXPECT_TRUE(t.snapshot.left_click);
    EXPECT_EQ(t.snapshot.click_x, 12);
    EXPECT_EQ(t.snapshot.click_y, 34);
    EXPECT_EQ(t.keys[vk::left_button], 1);
}

TEST_F(WindowInputOfTheWindow, TheMouseCaptureLastsWhileAnyButtonIsHeld) {
    own_foreground_and_focus();
    post(wm::left_button_down, 0, platform::pack_point(1, 1));
    post(wm::middle_button_down, 0, platform::pack_point(1, 1));
    post(wm::middle_button_up, 0, platform::pack_point(1, 1));
    fence();
    EXPECT_EQ(platform::capture_window(), hwnd()) << "the left is still held";
    // The high word of wParam says which extra button it is.
    post(wm::extra_button_down, std::uint64_t{platform::extra_button_2} << 16, 0);
    fence();
    KeyTable pressed{};
    Taken t = take(m_input, pressed);
    EXPECT_EQ(pressed[vk::middle_button], 1);
    EXPECT_EQ(t.keys[vk::extra_button_2], 1);
    // The two buttons still down go up here; only after the last of them may the capture end.
    post(wm::left_button_up, 0, platform::pack_point(1, 1));
    post(wm::extra_button_up, std::uint64_t{platform::extra_button_2} << 16, 0);
    fence();
    EXPECT_EQ(platform::capture_window(), 0u);
}

TEST_F(WindowInputOfTheWindow, RawMotionAddsUpOnlyWhileCaptured) {
    post(wm::input, platform::raw_input_foreground, platform::pack_raw_motion(50, 0));
    fence();
    EXPECT_EQ(counter(mouse_counter::relative_not_captured), 1u);
    capture();
    EXPECT_FALSE(dummy::cursor_shown()) << "hidden while captured";
    post(wm::input, platform::raw_input_foreground, platform::pack_raw_motion(10'000, -3));
    post(wm::input, platform::raw_input_background, platform::pack_raw_motion(0, 0));
    // Not a value made by pack_raw_motion: it stands for a packet that cannot be read.
    post(wm::input, platform::raw_input_foreground, 7);
    fence();
    KeyTable pressed{};
    Taken t = take(m_input, pressed);
    EXPECT_EQ(t.snapshot.dx, 4'096);
    EXPECT_EQ(t.snapshot.dy, -3);
    // Four messages were posted: motion before the capture, motion during it, an empty background
    // packet and the unreadable one. The unreadable one counts as a raw and a foreground message
    // but not as a packet, hence 4 messages, 3 packets and 3 in the foreground. The empty packet
    // counts as captured but not as motion, hence 2 captured and 1 of them with motion.
    EXPECT_EQ(counter(mouse_counter::raw_messages), 4u);
    EXPECT_EQ(counter(mouse_counter::failed_reads), 1u);
    EXPECT_EQ(counter(mouse_counter::relative_packets), 3u);
    EXPECT_EQ(counter(mouse_counter::relative_with_motion), 2u);
    EXPECT_EQ(counter(mouse_counter::relative_captured), 2u);
    EXPECT_EQ(counter(mouse_counter::captured_with_motion), 1u);
    EXPECT_EQ(counter(mouse_counter::background_messages), 1u);
    EXPECT_EQ(counter(mouse_counter::foreground_messages), 3u);

    // A focus loss releases everything at once.
    post(wm::kill_focus, 0, 0);
    fence();
    EXPECT_EQ(m_active.load(), 0);
    EXPECT_EQ(m_request.load(), 0);
    EXPECT_TRUE(dummy::cursor_shown());
    EXPECT_EQ(counter(mouse_counter::focus_losses), 1u);
    EXPECT_TRUE(take(m_input, pressed).snapshot.reset);
}

TEST_F(WindowInputOfTheWindow, SettingsOpenNeverCaptureAndMotionIsOnlyCounted) {
    own_foreground_and_focus();
    platform::set_window_property(hwnd(), settings_open_property, 1);
    std::int32_t w = 0;
    std::int32_t h = 0;
    platform::window_client_size(hwnd(), w, h);
    dummy::set_cursor_position({w / 2, h / 2});
    m_request = 1;
    // Waits until the window thread has seen the request; otherwise an inactive capture below
    // could just mean that it had not got there yet.
    ASSERT_TRUE(wait_until([&] { return m_diagnostics.capture[cd::wanted].load() == 1; }));
    post(wm::input, platform::raw_input_foreground, platform::pack_raw_motion(25, 25));
    fence();
    EXPECT_EQ(m_active.load(), 0);
    EXPECT_EQ(m_diagnostics.capture[cd::target_found].load(), 0u);
    EXPECT_EQ(counter(mouse_counter::relative_with_motion), 1u);
    KeyTable pressed{};
    EXPECT_EQ(take(m_input, pressed).snapshot.dx, 0);
    EXPECT_TRUE(dummy::cursor_shown());
}

TEST_F(WindowInputOfTheWindow, ACursorOutsideTheClipFailsTheCapture) {
    own_foreground_and_focus();
    dummy::set_cursor_position({5, 5});
    m_request = 1;
    // The value is capture_error_cursor_outside. The clip itself is applied and verified, and the
    // attempt fails only on the cursor at 5, 5, far from the centre.
    ASSERT_TRUE(wait_until([&] { return m_diagnostics.capture[cd::last_error].load() == 5'023; }));
    EXPECT_EQ(m_active.load(), 0);
    EXPECT_TRUE(dummy::cursor_shown());
    EXPECT_EQ(m_diagnostics.capture[cd::clip_applied].load(), 1u);
    EXPECT_EQ(m_diagnostics.capture[cd::clip_verified].load(), 1u);
    EXPECT_EQ(m_diagnostics.capture[cd::cursor_inside].load(), 0u);
    EXPECT_GE(m_diagnostics.capture[cd::clip_calls].load(), 1u);
}

TEST_F(WindowInputOfTheWindow, KeysAndWheelThroughTheWindow) {
    own_foreground_and_focus();
    post(wm::key_down, 'A', 1);
    // The flag marks a key that was down before, as a real key-up carries it; the 1 is the repeat
    // count.
    post(wm::key_up, 'A', platform::key_was_down | 1);
    post(wm::sys_key_down, vk::f4, 1);
    post(wm::key_down, vk::escape, 1);
    // Another code past the end of the key table, this time by way of the window procedure.
    post(wm::key_down, 400, 1);
    // The wheel delta travels in the high word of wParam. 45 notches are 5,400 units, more than
    // the 3,840 one snapshot can hold.
    for (int i = 0; i < 45; ++i) post(wm::mouse_wheel, std::uint64_t{120} << 16, 0);
    fence();
    KeyTable pressed{};
    Taken t = take(m_input, pressed);
    EXPECT_EQ(pressed['A'], 1);
    EXPECT_EQ(t.keys['A'], 0);
    EXPECT_EQ(t.keys[vk::f4], 0) << "Alt+F4 belongs to the window system";
    EXPECT_EQ(t.keys[vk::escape], 1) << "a standalone window records Escape";
    EXPECT_EQ(t.snapshot.wheel, 3'840);
}

}  // namespace
}  // namespace zvk::host
