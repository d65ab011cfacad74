// The window layer on SDL's x11 driver, with a launcher of the test's own on another connection.
#include "platform/window_messages.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tools/test_support/x11_windows.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

// SDL's x11 driver opens D-Bus (input methods, the screensaver) and on purpose never shuts the
// library's global data down; the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::platform {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class X11Windows : public ::testing::Test {
protected:
    void SetUp() override {
        m_display.reset(XOpenDisplay(nullptr));
        if (!m_display) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        ::unsetenv("SDL_VIDEODRIVER");
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_TRUE(open_window_system());
        ASSERT_EQ(window_driver(), WindowDriver::x11);
        Display* d = m_display.get();
        m_launcher = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 800, 600, 0, 0, 0);
        m_host_area = XCreateSimpleWindow(d, m_launcher, 20, 30, 640, 360, 0, 0, 0);
        XMapWindow(d, m_launcher);
        XMapWindow(d, m_host_area);
        XSync(d, False);
    }
    void TearDown() override {
        if (!m_display) return;
        if (m_window != 0) destroy_window(m_window);
        close_window_system();
        XDestroyWindow(m_display.get(), m_launcher);
        XSync(m_display.get(), False);
    }
    /// The next message `message` of the window thread; the server's own events come between.
    static bool next(WindowMessage& m, std::uint32_t message) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end && next_window_message(m))
            if (m.message == message) return true;
        return false;
    }

    std::unique_ptr<Display, DisplayCloser> m_display;
    Window m_launcher = 0;
    Window m_host_area = 0;
    WindowHandle m_window = 0;
};

TEST_F(X11Windows, AnEmbeddedWindowTalksWithTheLauncherThroughTheServer) {
    Display* d = m_display.get();
    WindowOptions options;
    options.parent = m_host_area;
    options.width = 640;
    options.height = 360;
    options.title = "embedded";
    m_window = create_window(options);
    ASSERT_NE(m_window, 0u);
    EXPECT_TRUE(is_window(m_launcher));
    EXPECT_FALSE(is_window(0xFFFF'FFF0u)) << "no such window, and no X error ends the process";
    EXPECT_EQ(window_root(m_window), m_launcher);
    EXPECT_EQ(window_root(m_host_area), m_launcher);
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_TRUE(window_client_size(m_host_area, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_TRUE(window_visible(m_window));

    // Properties are the server's: what one connection sets, the other reads.
    const long one = 1;
    XChangeProperty(d, m_launcher, XInternAtom(d, "ZvkFrontend", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&one), 1);
    XSync(d, False);
    EXPECT_EQ(window_property(m_launcher, "ZvkFrontend"), 1);
    EXPECT_FALSE(window_property(m_launcher, "ZvkSettingsOpen"));
    ASSERT_TRUE(set_window_property(m_window, "ZvkGameAspectHeight", 180));
    EXPECT_EQ(window_property(m_window, "ZvkGameAspectHeight"), 180);
    EXPECT_TRUE(remove_window_property(m_window, "ZvkGameAspectHeight"));
    EXPECT_FALSE(window_property(m_window, "ZvkGameAspectHeight"));

    // Game to launcher: a client message of our atom.
    ASSERT_TRUE(post_window_message(m_launcher, 0x8014, m_window, 0));
    const Atom atom = XInternAtom(d, "ZVK_WINDOW_MESSAGE", False);
    XEvent event;
    const auto end = std::chrono::steady_clock::now() + 10s;
    bool received = false;
    while (!received && std::chrono::steady_clock::now() < end) {
        if (XPending(d) == 0) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        XNextEvent(d, &event);
        received = event.type == ClientMessage && event.xclient.message_type == atom &&
                   event.xclient.window == m_launcher && event.xclient.data.l[0] == 0x8014 &&
                   static_cast<WindowHandle>(event.xclient.data.l[1]) == m_window;
    }
    EXPECT_TRUE(received);

    // Launcher to game: the same form, arriving as a message of the window thread.
    XEvent out{};
    out.xclient.type = ClientMessage;
    out.xclient.window = static_cast<Window>(m_window);
    out.xclient.message_type = atom;
    out.xclient.format = 32;
    out.xclient.data.l[0] = 0x801A;
    out.xclient.data.l[1] = 55;
    out.xclient.data.l[3] = static_cast<long>(m_launcher);
    ASSERT_NE(XSendEvent(d, static_cast<Window>(m_window), False, NoEventMask, &out), 0);
    XSync(d, False);
    WindowMessage m;
    ASSERT_TRUE(next(m, 0x801A));
    EXPECT_EQ(m.window, m_window);
    EXPECT_EQ(m.wparam, 55u);
    EXPECT_EQ(static_cast<WindowHandle>(m.lparam), m_launcher);

    // A message of the process to its own window takes SDL's queue.
    ASSERT_TRUE(post_window_message(m_window, 0x8017, 0, 0));
    ASSERT_TRUE(next(m, 0x8017));
    EXPECT_EQ(m.window, m_window);
}

TEST_F(X11Windows, AStandaloneWindowIsItsOwnRootAndTakesNewSizes) {
    WindowOptions options;
    options.title = "standalone";
    m_window = create_window(options);
    ASSERT_NE(m_window, 0u);
    EXPECT_EQ(window_root(m_window), m_window);
    EXPECT_FALSE(window_visible(m_window));
    ASSERT_TRUE(show_window(m_window));
    EXPECT_TRUE(window_visible(m_window));
    ASSERT_TRUE(set_window_client_size(m_window, 853, 480));
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_TRUE(window_client_size(m_window, w, h));
    EXPECT_EQ(w, 853);
    EXPECT_EQ(h, 480);
}

// Another program disables the window (its modal tool is open): clicks and keys no longer reach
// the window's messages until it enables the window again.
TEST_F(X11Windows, ADisabledWindowTakesNoInputUntilItIsEnabled) {
    Display* d = m_display.get();
    WindowOptions options;
    options.title = "disabled";
    m_window = create_window(options);
    ASSERT_NE(m_window, 0u);
    ASSERT_TRUE(show_window(m_window));
    const Window window = static_cast<Window>(m_window);
    const Atom disabled = XInternAtom(d, "ZvkWindowDisabled", False);
    const Atom marker = XInternAtom(d, "ZVK_WINDOW_MESSAGE", False);
    // A click, then a message of the test's own after it on the same connection: the server
    // keeps their order, so the click was taken or dropped by the time the message arrives.
    const auto click_then_mark = [&](long mark) {
        XEvent press{};
        press.xbutton.type = ButtonPress;
        press.xbutton.display = d;
        press.xbutton.window = window;
        press.xbutton.root = DefaultRootWindow(d);
        press.xbutton.button = Button1;
        press.xbutton.x = 10;
        press.xbutton.y = 10;
        press.xbutton.same_screen = True;
        XSendEvent(d, window, True, ButtonPressMask, &press);
        XEvent out{};
        out.xclient.type = ClientMessage;
        out.xclient.window = window;
        out.xclient.message_type = marker;
        out.xclient.format = 32;
        out.xclient.data.l[0] = 0x801A;
        out.xclient.data.l[1] = mark;
        XSendEvent(d, window, False, NoEventMask, &out);
        XSync(d, False);
        bool clicked = false;
        WindowMessage m;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end && next_window_message(m)) {
            if (m.message == window_message::left_button_down && m.window == m_window) clicked = true;
            if (m.message == 0x801A && m.wparam == static_cast<std::uint64_t>(mark)) return clicked;
        }
        ADD_FAILURE() << "the marker " << mark << " never came";
        return clicked;
    };
    const long one = 1;
    XChangeProperty(d, window, disabled, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
    XSync(d, False);
    EXPECT_FALSE(window_enabled(m_window));
    EXPECT_FALSE(click_then_mark(1)) << "a disabled window took a click";
    XDeleteProperty(d, window, disabled);
    XSync(d, False);
    EXPECT_TRUE(window_enabled(m_window));
    EXPECT_TRUE(click_then_mark(2)) << "the enabled window's click was lost";
}

TEST_F(X11Windows, APopupIsOverrideRedirectAtItsScreenPlaceAndRaisedAboveOtherWindows) {
    Display* d = m_display.get();
    WindowOptions options;
    options.title = "panel";
    options.popup = true;
    options.width = 120;
    options.height = 80;
    m_window = create_window(options);
    ASSERT_NE(m_window, 0u);
    EXPECT_FALSE(window_visible(m_window));
    ASSERT_TRUE(place_window(m_window, {300, 200, 460, 290}));
    EXPECT_FALSE(place_window(m_window, {300, 200, 300, 290})) << "an empty rectangle";
    ASSERT_TRUE(show_window(m_window));
    const Window popup = static_cast<Window>(m_window);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(d, popup, &attributes), 0);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.width, 160);
    EXPECT_EQ(attributes.height, 90);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, popup, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
    // Another program's window raised over it, then the popup raised again.
    XRaiseWindow(d, m_launcher);
    XSync(d, False);
    ASSERT_TRUE(test_support::stacks_above(d, m_launcher, popup));
    ASSERT_TRUE(raise_window(m_window));
    EXPECT_TRUE(test_support::stacks_above(d, popup, m_launcher));

    // A child raised above the other children of its parent.
    WindowOptions embedded;
    embedded.parent = static_cast<WindowHandle>(m_launcher);
    embedded.title = "panel child";
    const WindowHandle panel = create_window(embedded);
    ASSERT_NE(panel, 0u);
    EXPECT_FALSE(place_window(panel, {0, 0, 10, 10})) << "a child is placed in its parent";
    const Window sibling = XCreateSimpleWindow(d, m_launcher, 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, sibling);
    XSync(d, False);
    ASSERT_TRUE(test_support::stacks_above(d, sibling, static_cast<Window>(panel), m_launcher));
    ASSERT_TRUE(raise_window(panel));
    EXPECT_TRUE(test_support::stacks_above(d, static_cast<Window>(panel), sibling, m_launcher));
    EXPECT_FALSE(raise_window(static_cast<WindowHandle>(sibling))) << "not a window of this process";
    destroy_window(panel);
}

}  // namespace
}  // namespace zvk::platform
