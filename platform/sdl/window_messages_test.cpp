/*
 * Checks how the window layer turns SDL events into window messages, and how its calls for hot
 * keys, timers, focus, cursor, icons, properties and text composition answer. The fixture opens
 * the window system on SDL's dummy driver and creates one window; a test then pushes hand-built
 * SDL events at that window and reads the translated messages back in order. Pushing and reading
 * share one thread and one queue, so a message left unread turns up in the next assertion. State
 * that outlives a single call, such as a held key, a registered hot key or an open composition, is
 * undone or drained before the following step relies on it.
 */
#include "platform/window_messages.h"

#include "platform/ime.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zvk::platform {
namespace {

namespace wm = window_message;

// The window thread is the test's own; SDL runs its dummy driver, so nothing leaves the process.
class DummyWindows : public ::testing::Test {
protected:
    // The driver variables have to be set before the window system opens, because SDL reads them
    // when it initialises; the last argument 1 overrides whatever the surrounding environment
    // chose. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(open_window_system());
        ASSERT_EQ(window_driver(), WindowDriver::dummy);
        WindowOptions options;
        options.title = "translation";
        m_window = create_window(options);
        ASSERT_NE(m_window, 0u);
        // Pushed events must carry SDL's own window id, which is a different number from the
        // WindowHandle, so it is looked up through the title given above.
        m_sdl_id = sdl_id_of("translation");
        ASSERT_NE(m_sdl_id, 0u);
    }
    // The handle is 0 when SetUp failed before creating the window, or when a test destroyed the
    // window itself and cleared the field. The window goes before the system that owns it is
    // closed.
    void TearDown() override {
        if (m_window != 0) destroy_window(m_window);
        close_window_system();
    }

    // Tries the ids 1 to 1023 and returns the first whose window bears this title. 0 means not
    // found, which cannot clash with a real window because SDL's ids start at 1. A test window
    // with the same title would make the answer ambiguous.
    static std::uint32_t sdl_id_of(const char* title) {
        for (std::uint32_t id = 1; id < 1024; ++id) {
            SDL_Window* window = SDL_GetWindowFromID(id);
            if (window != nullptr && std::strcmp(SDL_GetWindowTitle(window), title) == 0) return id;
        }
        return 0;
    }

    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on error. SDL copies the event, so callers may alter and push the same struct again.
    // A failed ASSERT leaves only this helper, not the test that called it.
    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
    // Only the scancode identifies the key; the key symbol and the modifiers stay zero, so an M
    // pushed from here is a plain M even while a hot key on Control and M is registered.
    void push_key(SDL_Scancode scancode, bool down, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = m_sdl_id;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = scancode;
        push(e);
    }
    void push_button(std::uint8_t button, bool down, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = m_sdl_id;
        e.button.button = button;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    // The two data values matter for a size change, where they are width and height; the other
    // window events leave them at 0.
    void push_window_event(std::uint8_t event, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = m_sdl_id;
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        push(e);
    }
    /// The next message that is not a timer's.
    WindowMessage next() {
        WindowMessage m;
        while (next_window_message(m))
            if (m.message != wm::timer) return m;
        ADD_FAILURE() << "the loop ended";
        return {};
    }

    // The handle that translated messages are expected to carry; 0 means there is no window to
    // destroy.
    WindowHandle m_window = 0;
    // SDL's id for the same window, stamped on each event the tests push.
    std::uint32_t m_sdl_id = 0;
};

TEST_F(DummyWindows, KeysArriveWithTheirVirtualKeyCodes) {
    // Left and right Shift share the one code 0x10, and keypad 5 has its own code 0x65, apart from
    // the digit row's 0x30 for 0.
    const struct {
        SDL_Scancode scancode;
        std::uint64_t vk;
    } keys[] = {{SDL_SCANCODE_A, 0x41},  {SDL_SCANCODE_SPACE, 0x20}, {SDL_SCANCODE_ESCAPE, 27},
                {SDL_SCANCODE_F11, 122}, {SDL_SCANCODE_LEFT, 37},    {SDL_SCANCODE_LSHIFT, 0x10},
                {SDL_SCANCODE_RSHIFT, 0x10}, {SDL_SCANCODE_0, 0x30},  {SDL_SCANCODE_KP_5, 0x65}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.vk);
        push_key(key.scancode, true);
        WindowMessage m = next();
        EXPECT_EQ(m.window, m_window);
        EXPECT_EQ(m.message, wm::key_down);
        EXPECT_EQ(m.wparam, key.vk);
        // The flag tells a first press from a repeat: clear here, set for the repeated press
        // below.
        EXPECT_EQ(m.lparam & key_was_down, 0);
        EXPECT_TRUE(async_key_down(static_cast<std::uint32_t>(key.vk)));
        // Escape also gives a character message after its key message. It has to be read here, or
        // the next assertion would take it for the repeat.
        if (key.vk == virtual_key::escape) {
            EXPECT_EQ(next().message, wm::character);
        }
        push_key(key.scancode, true, true);
        EXPECT_NE(next().lparam & key_was_down, 0) << "a repeat";
        if (key.vk == virtual_key::escape) {
            EXPECT_EQ(next().message, wm::character);
        }
        push_key(key.scancode, false);
        m = next();
        EXPECT_EQ(m.message, wm::key_up);
        EXPECT_EQ(m.wparam, key.vk);
        EXPECT_FALSE(async_key_down(static_cast<std::uint32_t>(key.vk)));
    }
}

TEST_F(DummyWindows, TheFiveButtonsArriveAsTheirMessages) {
    // The extra field is the expected high word of wparam. The two X buttons share one pair of
    // messages and differ only in that word; for the first three buttons it is 0.
    const struct {
        std::uint8_t button;
        std::uint32_t down;
        std::uint32_t up;
        std::uint64_t extra;
        std::uint32_t vk;
    } buttons[] = {{SDL_BUTTON_LEFT, wm::left_button_down, wm::left_button_up, 0, 1},
                   {SDL_BUTTON_RIGHT, wm::right_button_down, wm::right_button_up, 0, 2},
                   {SDL_BUTTON_MIDDLE, wm::middle_button_down, wm::middle_button_up, 0, 4},
                   {SDL_BUTTON_X1, wm::extra_button_down, wm::extra_button_up, extra_button_1, 5},
                   {SDL_BUTTON_X2, wm::extra_button_down, wm::extra_button_up, extra_button_2, 6}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.vk);
        // A negative y checks sign extension: -3 is stored in the high word of lparam as 0xFFFD
        // and must come back as -3, not 65533.
        push_button(b.button, true, 17, -3);
        WindowMessage m = next();
        EXPECT_EQ(m.message, b.down);
        EXPECT_EQ((m.wparam >> 16) & 0xFFFF, b.extra);
        EXPECT_EQ(low_word_signed(static_cast<std::uint64_t>(m.lparam)), 17);
        EXPECT_EQ(high_word_signed(static_cast<std::uint64_t>(m.lparam)), -3);
        EXPECT_TRUE(async_key_down(b.vk));
        push_button(b.button, false, 17, -3);
        EXPECT_EQ(next().message, b.up);
        EXPECT_FALSE(async_key_down(b.vk));
    }
}

TEST_F(DummyWindows, WheelMotionAndWindowEvents) {
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = m_sdl_id;
    wheel.wheel.y = -2;
    push(wheel);
    WindowMessage m = next();
    EXPECT_EQ(m.message, wm::mouse_wheel);
    // One wheel notch counts 120, so -2 notches give -240, held as a signed value in the high word
    // of wparam.
    EXPECT_EQ(high_word_signed(m.wparam), -240);

    // Once relative motion is registered, a single SDL motion event gives two messages: first the
    // raw input with the relative step (-7, 9), then the ordinary move with the position (5, 6).
    // Both have to be read before the next event is tested.
    ASSERT_TRUE(register_relative_motion(m_window));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = m_sdl_id;
    motion.motion.x = 5;
    motion.motion.y = 6;
    motion.motion.xrel = -7;
    motion.motion.yrel = 9;
    push(motion);
    m = next();
    ASSERT_EQ(m.message, wm::input);
    EXPECT_EQ(m.wparam, raw_input_foreground);
    RawMouseInput packet;
    // The lparam of an input message is a handle with which the packet is fetched; a handle of 0
    // is refused, as checked below.
    ASSERT_TRUE(read_raw_input(m.lparam, packet));
    EXPECT_EQ(packet.type, RawMouseInput::type_mouse);
    EXPECT_EQ(packet.flags, 0);
    EXPECT_EQ(packet.last_x, -7);
    EXPECT_EQ(packet.last_y, 9);
    m = next();
    EXPECT_EQ(m.message, wm::mouse_move);
    EXPECT_EQ(m.lparam, pack_point(5, 6));
    EXPECT_FALSE(read_raw_input(0, packet));

    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(next().message, wm::kill_focus);
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(next().message, wm::close);
    push_window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 450);
    m = next();
    EXPECT_EQ(m.message, wm::size);
    EXPECT_EQ(m.lparam, pack_point(800, 450));
    push_window_event(SDL_WINDOWEVENT_LEAVE);
    EXPECT_EQ(next().message, wm::mouse_leave);
}

TEST_F(DummyWindows, PostedMessagesTimersAndQuit) {
    // Posted messages bypass SDL translation: number, wparam and lparam must come out exactly as
    // they went in.
    ASSERT_TRUE(post_window_message(m_window, 0x8016, 320, 180));
    WindowMessage m = next();
    EXPECT_EQ(m.window, m_window);
    EXPECT_EQ(m.message, 0x8016u);
    EXPECT_EQ(m.wparam, 320u);
    EXPECT_EQ(m.lparam, 180);

    ASSERT_TRUE(set_window_timer(m_window, 19014, std::chrono::milliseconds(16)));
    // Read directly, because next() would throw the timer message away. The timer's id arrives in
    // wparam.
    ASSERT_TRUE(next_window_message(m));
    EXPECT_EQ(m.message, wm::timer);
    EXPECT_EQ(m.wparam, 19014u);
    // The timer is stopped before quitting, so that no further tick can come ahead of the end of
    // the loop.
    EXPECT_TRUE(kill_window_timer(m_window, 19014));

    post_quit_message();
    // A quit shows as a false return and not as a message, which is why next() cannot be used
    // here.
    EXPECT_FALSE(next_window_message(m));
}

// A hot key's presses go to its window as `hot_key` messages, never as keys; without no_repeat
// every auto-repeat is one more.
TEST_F(DummyWindows, AHotKeyComesOncePerPressWithNoRepeatAndOncePerRepeatWithout) {
    const auto push_ctrl_m = [&](bool down, bool repeat) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = m_sdl_id;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = SDL_SCANCODE_M;
        // The modifier travels in the key event itself; no separate Control press is pushed, so no
        // Control message has to be drained.
        e.key.keysym.mod = KMOD_LCTRL;
        push(e);
    };
    const struct {
        std::uint32_t modifiers;
        // With no_repeat the held press counts once; without it the press and its two repeats make
        // 3.
        int messages;  // of one press held through two repeats
    } cases[] = {{hot_key_modifier::control | hot_key_modifier::no_repeat, 1}, {hot_key_modifier::control, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages);
        ASSERT_TRUE(register_hot_key(m_window, 7, c.modifiers, 'M'));
        push_ctrl_m(true, false);
        push_ctrl_m(true, true);
        push_ctrl_m(true, true);
        push_ctrl_m(false, false);
        // A plain A marks the end: its key_down stops the loop below, so the count needs no wait
        // on an empty queue. The release of M must give no message either.
        push_key(SDL_SCANCODE_A, true);
        int hot_keys = 0;
        for (WindowMessage m = next(); m.message != wm::key_down; m = next()) {
            EXPECT_EQ(m.message, wm::hot_key) << "no key message of a hot key";
            EXPECT_EQ(m.window, m_window);
            EXPECT_EQ(m.wparam, 7u);
            // The modifiers sit in the low word and the key in the high one, so 'M' (0x4D)
            // contributes 0x4D0000. The no_repeat flag is not reported back, hence the same value
            // is expected in both cases.
            EXPECT_EQ(m.lparam, std::int64_t{hot_key_modifier::control | 'M' << 16});
            ++hot_keys;
        }
        EXPECT_EQ(hot_keys, c.messages);
        push_key(SDL_SCANCODE_A, false);
        EXPECT_EQ(next().message, wm::key_up);
        push_key(SDL_SCANCODE_M, true);
        EXPECT_EQ(next().message, wm::key_down) << "M without Control is a key";
        push_key(SDL_SCANCODE_M, false);
        EXPECT_EQ(next().message, wm::key_up);
        // Letting go of id 7 frees it for the next case; a second attempt finds nothing and
        // returns false.
        EXPECT_TRUE(unregister_hot_key(m_window, 7));
        EXPECT_FALSE(unregister_hot_key(m_window, 7));
    }
}

TEST_F(DummyWindows, AHotKeyHeldElsewhereIsRefusedAndTheWindowsEndLetsItGo) {
    namespace mod = hot_key_modifier;
    WindowOptions options;
    options.title = "second";
    const WindowHandle second = create_window(options);
    ASSERT_NE(second, 0u);
    // The hold is on Control and M alone, yet it blocks a registration that adds no_repeat: that
    // flag is not part of the combination being compared.
    dummy_windows::hold_hot_key(mod::control, 'M', true);
    EXPECT_FALSE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M')) << "another program holds it";
    dummy_windows::hold_hot_key(mod::control, 'M', false);
    EXPECT_TRUE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M'));
    EXPECT_FALSE(register_hot_key(second, 2, mod::control, 'M')) << "another window holds it";
    EXPECT_FALSE(register_hot_key(m_window, 1, mod::control, 'K')) << "the id is taken";
    // One more modifier makes a different combination, so it can be held beside Control and M.
    EXPECT_TRUE(register_hot_key(second, 2, mod::control | mod::shift, 'M'));
    EXPECT_FALSE(register_hot_key(second, 3, mod::control, virtual_key::escape)) << "no key of that kind";
    EXPECT_FALSE(register_hot_key(0xFFFF'0000u, 3, mod::control, 'K')) << "no window of this process";
    destroy_window(m_window);
    // Cleared so that TearDown does not destroy the window a second time.
    m_window = 0;
    EXPECT_TRUE(register_hot_key(second, 4, mod::control, 'M')) << "let go with its window";
    destroy_window(second);
}

TEST_F(DummyWindows, DpiIconAndHiding) {
    EXPECT_EQ(window_dpi(m_window), 96u);
    dummy_windows::set_dpi(m_window, 144);
    EXPECT_EQ(window_dpi(m_window), 144u);
    // A handle that names no window falls back to 96, whatever was set on the real one.
    EXPECT_EQ(window_dpi(0), 96u);

    EXPECT_EQ(window_icon_size(m_window).x, 0);
    // Four bytes a pixel: 4 by 2 needs 32 bytes, while the 3 by 2 claimed in the next call would
    // need 24 and is refused.
    const std::vector<std::uint8_t> pixels(4 * 2 * 4, 0x80);
    EXPECT_FALSE(set_window_icon(m_window, pixels, 3, 2)) << "bytes of another size";
    EXPECT_FALSE(set_window_icon(0, pixels, 4, 2));
    ASSERT_TRUE(set_window_icon(m_window, pixels, 4, 2));
    EXPECT_EQ(window_icon_size(m_window).x, 4);
    EXPECT_EQ(window_icon_size(m_window).y, 2);

    ASSERT_TRUE(show_window(m_window));
    EXPECT_TRUE(window_visible(m_window));
    ASSERT_TRUE(hide_window(m_window));
    EXPECT_FALSE(window_visible(m_window));
    const WindowHandle foreign = dummy_windows::create_foreign_window(0, 10, 10);
    EXPECT_FALSE(hide_window(foreign)) << "another program's window";
    dummy_windows::destroy_foreign_window(foreign);
}

TEST_F(DummyWindows, ForeignWindowsPropertiesAndRoots) {
    // Builds three levels, launcher, host area and child, with the upper two standing for another
    // program's windows. The root of the child is therefore found two parents up, and a top window
    // is its own root.
    const WindowHandle launcher = dummy_windows::create_foreign_window(0, 1280, 720);
    const WindowHandle host_area = dummy_windows::create_foreign_window(launcher, 1000, 600);
    WindowOptions options;
    options.parent = host_area;
    options.width = 1000;
    options.height = 600;
    options.title = "child";
    const WindowHandle child = create_window(options);
    ASSERT_NE(child, 0u);
    EXPECT_EQ(window_root(child), launcher);
    EXPECT_EQ(window_root(launcher), launcher);
    // The child is already visible without a call to show_window.
    EXPECT_TRUE(window_visible(child));
    EXPECT_FALSE(set_window_client_size(child, 10, 10)) << "the launcher sizes a child";
    EXPECT_TRUE(window_of_this_thread(child));
    EXPECT_FALSE(window_of_this_thread(launcher));

    EXPECT_FALSE(window_property(launcher, "ZvkFrontend"));
    // Properties can be set, read and removed on a window this process did not create.
    ASSERT_TRUE(set_window_property(launcher, "ZvkFrontend", 1));
    EXPECT_EQ(window_property(launcher, "ZvkFrontend"), 1);
    EXPECT_TRUE(remove_window_property(launcher, "ZvkFrontend"));
    EXPECT_FALSE(window_property(launcher, "ZvkFrontend"));

    // A message to a foreign window goes to that window's own queue, from which
    // take_posted_message removes it. The second take, with a wait of zero, returns false because
    // the one message is gone.
    ASSERT_TRUE(post_window_message(launcher, 0x8014, child, 0));
    WindowMessage m;
    ASSERT_TRUE(dummy_windows::take_posted_message(launcher, m, std::chrono::milliseconds(0)));
    EXPECT_EQ(m.message, 0x8014u);
    EXPECT_EQ(m.wparam, child);
    EXPECT_FALSE(dummy_windows::take_posted_message(launcher, m, std::chrono::milliseconds(0)));
    EXPECT_FALSE(post_window_message(0x7777'7777, 1, 0, 0)) << "no such window";
    EXPECT_FALSE(is_window(0x7777'7777));

    // Taken down from the innermost window outwards, so no window outlives its parent.
    destroy_window(child);
    dummy_windows::destroy_foreign_window(host_area);
    dummy_windows::destroy_foreign_window(launcher);
}

TEST_F(DummyWindows, CursorClipFocusAndCapture) {
    WindowRect rect;
    ASSERT_TRUE(cursor_clip(rect));
    // The rectangle read before any clipping is kept, because lifting the clip with a null pointer
    // must bring back exactly this one.
    const WindowRect screen = rect;
    const WindowRect target{10, 20, 11, 21};
    ASSERT_TRUE(clip_cursor(&target));
    ASSERT_TRUE(cursor_clip(rect));
    EXPECT_EQ(rect, target);
    ASSERT_TRUE(clip_cursor(nullptr));
    ASSERT_TRUE(cursor_clip(rect));
    EXPECT_EQ(rect, screen);
    // The values are edges, not sizes: from 5 to 5 is zero wide, so the clip is refused.
    const WindowRect empty{5, 5, 5, 6};
    EXPECT_FALSE(clip_cursor(&empty));

    // Creating the window gives it no focus; that takes the explicit call below.
    EXPECT_EQ(focus_window(), 0u);
    EXPECT_FALSE(window_has_focus(m_window));
    ASSERT_TRUE(set_focus_window(m_window));
    EXPECT_EQ(focus_window(), m_window);
    EXPECT_TRUE(window_has_focus(m_window)) << "any thread sees the focus the window thread set";
    EXPECT_FALSE(window_has_focus(0));
    ASSERT_TRUE(set_capture(m_window));
    EXPECT_EQ(capture_window(), m_window);
    release_capture();
    EXPECT_EQ(capture_window(), 0u);
    show_cursor(false);
    EXPECT_FALSE(dummy_windows::cursor_shown());
    show_cursor(true);
    EXPECT_TRUE(dummy_windows::cursor_shown());
}

TEST_F(DummyWindows, TextArrivesAsCharactersOfUtf16UnitsAndEnterAs13) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = m_sdl_id;
    // One text event becomes one message per UTF-16 unit. U+00E9 fits in a single unit; U+1F600
    // less 0x10000 is 0xF600, whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200
    // give 0xDE00.
    std::strcpy(text.text.text, "\u00e9\U0001F600");
    push(text);
    for (const std::uint64_t unit : {0xE9u, 0xD83Du, 0xDE00u}) {
        const WindowMessage m = next();
        EXPECT_EQ(m.window, m_window);
        EXPECT_EQ(m.message, wm::character);
        EXPECT_EQ(m.wparam, unit);
    }
    // Keys that give no text event give their character after their key.
    const struct {
        SDL_Scancode scancode;
        std::uint64_t character;
    } keys[] = {{SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_KP_ENTER, 13}, {SDL_SCANCODE_BACKSPACE, 8},
                {SDL_SCANCODE_TAB, 9},     {SDL_SCANCODE_ESCAPE, 27}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.character);
        push_key(key.scancode, true);
        EXPECT_EQ(next().message, wm::key_down);
        const WindowMessage m = next();
        EXPECT_EQ(m.message, wm::character);
        EXPECT_EQ(m.wparam, key.character);
        push_key(key.scancode, false);
        EXPECT_EQ(next().message, wm::key_up) << "a release gives no character";
    }
}

TEST_F(DummyWindows, EditingEventsArriveAsACompositionWithItsStrings) {
    const auto edit = [&](const char* text, int start) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = m_sdl_id;
        std::strcpy(e.edit.text, text);
        e.edit.start = start;
        push(e);
    };
    const auto strings = [&] {
        const std::optional<InputMethodContext> ime = InputMethodContext::of_window(m_window);
        if (!ime) return CompositionStrings{u"?", -1, u"?"};
        CompositionStrings out;
        std::vector<char16_t> buffer(64);
        // Lengths are in bytes and the strings in 16-bit units, hence the division by 2. The text
        // is copied out before the same buffer is reused for the result string.
        out.composition.assign(buffer.data(), static_cast<std::size_t>(ime->read(CompositionPart::composition_string, buffer)) / 2);
        EXPECT_EQ(ime->size_of(CompositionPart::composition_string), static_cast<std::int32_t>(out.composition.size() * 2));
        // For the cursor part, size_of returns the position itself, in UTF-16 units, and not a
        // byte length.
        out.cursor = ime->size_of(CompositionPart::cursor_position);
        out.result.assign(buffer.data(), static_cast<std::size_t>(ime->read(CompositionPart::result_string, buffer)) / 2);
        return out;
    };
    constexpr std::int64_t changed = composition_flag::composition_string | composition_flag::cursor_position;

    // The caret after two code points of "😀あい" stands three UTF-16 units in.
    edit("\U0001F600\u3042\u3044", 2);
    EXPECT_EQ(next().message, wm::ime_start_composition);
    WindowMessage m = next();
    EXPECT_EQ(m.message, wm::ime_composition);
    EXPECT_EQ(m.lparam, changed);
    EXPECT_EQ(strings(), (CompositionStrings{u"\U0001F600\u3042\u3044", 3, u""}));
    edit("\u65E5\u672C", 1);
    m = next();
    EXPECT_EQ(m.message, wm::ime_composition) << "no second start";
    EXPECT_EQ(strings(), (CompositionStrings{u"\u65E5\u672C", 1, u""}));

    // Committed: the composition empties with the text behind it.
    edit("", 0);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = m_sdl_id;
    std::strcpy(text.text.text, "\u65E5\u672C");
    push(text);
    m = next();
    EXPECT_EQ(m.message, wm::ime_composition);
    EXPECT_EQ(m.lparam, composition_flag::result_string);
    EXPECT_EQ(strings(), (CompositionStrings{u"", 0, u"\u65E5\u672C"}));
    EXPECT_EQ(next().message, wm::ime_end_composition);

    // Cancelled: the composition empties with nothing behind it.
    edit("x", 1);
    EXPECT_EQ(next().message, wm::ime_start_composition);
    EXPECT_EQ(next().message, wm::ime_composition);
    edit("", 0);
    m = next();
    EXPECT_EQ(m.message, wm::ime_composition);
    // No flags at all: neither a changed composition nor a result, which is how a cancel differs
    // from a commit.
    EXPECT_EQ(m.lparam, 0);
    EXPECT_EQ(next().message, wm::ime_end_composition);

    // Completed by the window: the result at once, and an input method that commits the same
    // text again on its reset does not type it twice.
    edit("ab", 2);
    EXPECT_EQ(next().message, wm::ime_start_composition);
    EXPECT_EQ(next().message, wm::ime_composition);
    std::optional<InputMethodContext> ime = InputMethodContext::of_window(m_window);
    ASSERT_TRUE(ime);
    // The messages are returned to the caller instead of being queued, so they are examined here
    // and not through next(). The composed text has moved to the result string by then, and a
    // second call finds no composition and returns nothing.
    const std::vector<WindowMessage> sent = ime->complete();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, wm::ime_composition);
    EXPECT_EQ(sent[0].lparam, composition_flag::result_string);
    EXPECT_EQ(strings(), (CompositionStrings{u"", 0, u"ab"}));
    EXPECT_EQ(sent[1].message, wm::ime_end_composition);
    EXPECT_TRUE(ime->complete().empty()) << "nothing left to complete";
    // The repeated "ab" must be swallowed, so the first character read is 'c'; otherwise it would
    // be 'a'. Pushing "c" afterwards also shows that only the repeat is dropped and later text
    // gets through.
    std::strcpy(text.text.text, "ab");
    push(text);
    std::strcpy(text.text.text, "c");
    push(text);
    m = next();
    EXPECT_EQ(m.message, wm::character);
    EXPECT_EQ(m.wparam, u'c');

    EXPECT_FALSE(InputMethodContext::of_window(0x7777'7777)) << "no context for a window not ours";
}

TEST_F(DummyWindows, TheInputMethodsWindowsAndTheCursorAreTheWindows) {
    std::optional<InputMethodContext> ime = InputMethodContext::of_window(m_window);
    ASSERT_TRUE(ime);
    ime->set_composition_window({40, 60});
    // The first argument is the point, the second the area to keep clear, given by its edges: 1
    // wide and 20 high.
    ime->set_candidate_window({40, 60}, {40, 60, 41, 80});
    EXPECT_EQ(ime->composition_window().x, 40);
    EXPECT_EQ(ime->composition_window().y, 60);
    EXPECT_EQ(ime->candidate_exclusion(), (WindowRect{40, 60, 41, 80}));

    // A window has no shape of its own until one is set.
    EXPECT_FALSE(window_cursor_shape(m_window));
    ASSERT_TRUE(set_cursor_shape(m_window, SystemCursor::text));
    EXPECT_EQ(window_cursor_shape(m_window), SystemCursor::text);
    EXPECT_FALSE(set_cursor_shape(0x7777'7777, SystemCursor::arrow));

    // Replaces SDL's whole modifier state without pushing a key event, so Caps Lock reads as on
    // while Num Lock stays off. Setting it back to none below must switch the answer for Caps Lock
    // too.
    SDL_SetModState(static_cast<SDL_Keymod>(KMOD_CAPS));
    EXPECT_TRUE(key_toggled(virtual_key::capital));
    EXPECT_FALSE(key_toggled(virtual_key::num_lock));
    EXPECT_FALSE(key_toggled(virtual_key::shift)) << "no lock key";
    SDL_SetModState(KMOD_NONE);
    EXPECT_FALSE(key_toggled(virtual_key::capital));
}

}  // namespace
}  // namespace zvk::platform
