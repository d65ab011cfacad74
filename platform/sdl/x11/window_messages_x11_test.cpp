// The window layer on SDL's x11 driver, with a launcher of the test's own on another connection.
#include "platform/window_messages.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

}  // namespace
}  // namespace zvk::platform
