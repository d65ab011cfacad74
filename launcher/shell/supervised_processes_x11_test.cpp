// The about window's process brought to the front on a real X server: other programs' windows,
// made on a connection of the test's own, are told apart by their _NET_WM_PID.
#include "launcher/shell/supervised_processes.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/window_messages.h"

// SDL's x11 driver opens D-Bus and on purpose never shuts the library's global data down.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::launcher {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Far above any process id the system hands out, so that no other client of a shared server
// carries them.
constexpr long tool_process = 2'000'000'011;
constexpr long other_process = 2'000'000'013;
constexpr long framed_process = 2'000'000'017;

void set_cardinal(Display* display, Window window, const char* name, Atom type, long value) {
    XChangeProperty(display, window, XInternAtom(display, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
}

TEST(BringProcessWindowToFrontOnX11, TheWalkFindsTheProcessByItsWindowsPidAndShowsItsIconicWindow) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    Display* d = connection.get();
    ::unsetenv("SDL_VIDEODRIVER");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(platform::open_window_system());
    ASSERT_EQ(platform::window_driver(), platform::WindowDriver::x11);

    // Bottom to top: another program's window, the tool's hidden one, the tool's iconic one (as a
    // window manager leaves it: unmapped, WM_STATE 3), and a frame holding a third program's client.
    const Window root = DefaultRootWindow(d);
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const Window other = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    const Window hidden = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    const Window iconic = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    const Window frame = XCreateSimpleWindow(d, root, 0, 0, 120, 120, 0, 0, 0);
    const Window client = XCreateSimpleWindow(d, frame, 5, 15, 100, 100, 0, 0, 0);
    set_cardinal(d, other, "_NET_WM_PID", XA_CARDINAL, other_process);
    set_cardinal(d, hidden, "_NET_WM_PID", XA_CARDINAL, tool_process);
    set_cardinal(d, iconic, "_NET_WM_PID", XA_CARDINAL, tool_process);
    set_cardinal(d, iconic, "WM_STATE", wm_state, 3);
    set_cardinal(d, client, "_NET_WM_PID", XA_CARDINAL, framed_process);
    set_cardinal(d, client, "WM_STATE", wm_state, 1);
    for (const Window window : {other, client, frame}) XMapWindow(d, window);
    // Focus may move on to other tests' windows on a shared server: its arrival is what is checked.
    XSelectInput(d, iconic, FocusChangeMask);
    XSync(d, False);

    EXPECT_EQ(platform::window_process_id(other), static_cast<std::uint32_t>(other_process));
    EXPECT_EQ(platform::window_process_id(client), static_cast<std::uint32_t>(framed_process));
    EXPECT_FALSE(platform::window_process_id(frame)) << "a frame carries no pid; its client stands for it";
    EXPECT_TRUE(platform::window_minimised(iconic));
    EXPECT_FALSE(platform::window_minimised(other));

    std::vector<platform::WindowHandle> visited;
    platform::enumerate_windows([&](platform::WindowHandle window) {
        visited.push_back(window);
        return true;
    });
    const auto position = [&](Window window) { return std::find(visited.begin(), visited.end(), window) - visited.begin(); };
    ASSERT_LT(position(client), static_cast<std::ptrdiff_t>(visited.size()));
    EXPECT_EQ(std::find(visited.begin(), visited.end(), frame), visited.end());
    EXPECT_LT(position(client), position(iconic)) << "from the top of the stacking order down";
    EXPECT_LT(position(iconic), position(hidden));
    EXPECT_LT(position(hidden), position(other));

    visited.clear();
    platform::enumerate_windows([&](platform::WindowHandle window) {
        visited.push_back(window);
        return BringProcessWindowToFront(window, static_cast<std::uint32_t>(tool_process));
    });
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(visited.back(), iconic) << "the walk stops at the first shown window of the process";
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(d, iconic, &attributes), 0);
    EXPECT_EQ(attributes.map_state, IsViewable) << "restored";
    XSync(d, False);
    XEvent event;
    EXPECT_TRUE(XCheckTypedWindowEvent(d, iconic, FocusIn, &event)) << "given the input focus";
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window ignored = 0;
    ASSERT_NE(XQueryTree(d, root, &ignored, &parent, &children, &count), 0);
    const std::vector<Window> stack(children, children + count);
    XFree(children);
    EXPECT_GT(std::find(stack.begin(), stack.end(), iconic), std::find(stack.begin(), stack.end(), frame))
        << "raised above the frame";

    // No window of the process: the walk asks every window and ends.
    visited.clear();
    platform::enumerate_windows([&](platform::WindowHandle window) {
        visited.push_back(window);
        return BringProcessWindowToFront(window, 2'000'000'099u);
    });
    EXPECT_NE(std::find(visited.begin(), visited.end(), other), visited.end()) << "every window was asked";

    platform::close_window_system();
    for (const Window window : {other, hidden, iconic, frame}) XDestroyWindow(d, window);
    XSync(d, False);
}

}  // namespace
}  // namespace zvk::launcher
