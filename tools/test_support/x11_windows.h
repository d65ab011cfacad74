#pragma once
// For the tests on an X server (include after gtest: Xlib's macros rename gtest's own names):
// the launcher's window that a game embeds in, waiting for an event, finding a program's window
// by its name, and closing it as a window manager does. Header only, so that an X11 test program
// needs no more than Xlib.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace zvk::test_support {

/// Waits for the next event of the connection for at most `limit`.
inline bool next_event(Display* display, XEvent& event, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (XPending(display) == 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XNextEvent(display, &event);
    return true;
}

/// A stand-in for the launcher's main window: a top-level window carrying "ZvkFrontend" with a
/// host area inside it (the window a game is embedded in), both shown; the host area reports its
/// children's reparenting (SubstructureNotifyMask).
struct LauncherWindows {
    Window launcher = 0;
    Window host_area = 0;
};
inline LauncherWindows make_launcher_windows(Display* display) {
    LauncherWindows windows;
    windows.launcher = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
    windows.host_area = XCreateSimpleWindow(display, windows.launcher, 10, 10, 640, 360, 0, 0, 0);
    const long one = 1;
    XChangeProperty(display, windows.launcher, XInternAtom(display, "ZvkFrontend", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
    XSelectInput(display, windows.host_area, SubstructureNotifyMask);
    XMapWindow(display, windows.launcher);
    XMapWindow(display, windows.host_area);
    XSync(display, False);
    return windows;
}

/// While alive, a request naming a window that another client destroyed meanwhile is not fatal
/// (Xlib's default handler exits the process): tests share one display, and a walk of its tree
/// meets windows that vanish between being listed and being read. Other errors go on to the
/// handler before it.
class VanishedWindowsIgnored {
public:
    explicit VanishedWindowsIgnored(Display* display) : m_display(display) {
        XSync(m_display, False);
        m_previous = XSetErrorHandler(&VanishedWindowsIgnored::handle);
        if (m_previous != &VanishedWindowsIgnored::handle) previous() = m_previous;  // nested: keep the outer's
    }
    ~VanishedWindowsIgnored() {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    VanishedWindowsIgnored(const VanishedWindowsIgnored&) = delete;
    VanishedWindowsIgnored& operator=(const VanishedWindowsIgnored&) = delete;

private:
    using Handler = int (*)(Display*, XErrorEvent*);
    static Handler& previous() {
        static Handler handler = nullptr;
        return handler;
    }
    static int handle(Display* display, XErrorEvent* error) {
        if (error->error_code == BadWindow) return 0;
        return previous() != nullptr ? previous()(display, error) : 0;
    }

    Display* m_display;
    Handler m_previous = nullptr;
};

namespace detail {
inline Window find_window_named(Display* display, Window window, std::string_view title) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &name) == Success &&
        name != nullptr) {
        const bool match = format == 8 && std::string_view(reinterpret_cast<const char*>(name), items) == title;
        XFree(name);
        if (match) return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; i++) found = find_window_named(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}
}  // namespace detail

/// `window` or the first window below it named `title` (WM_NAME in any 8-bit encoding, so also
/// the UTF-8 names that XFetchName does not return); 0 when none is. Windows other clients destroy
/// during the walk are passed over.
inline Window find_window_named(Display* display, Window window, std::string_view title) {
    const VanishedWindowsIgnored vanishing(display);
    return detail::find_window_named(display, window, title);
}

/// The first 32-bit item of a window's CARDINAL property; nothing when it has none (or the
/// window is gone).
inline std::optional<long> cardinal_property(Display* display, Window window, const char* name) {
    const VanishedWindowsIgnored vanishing(display);
    const Atom atom = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;
    if (XGetWindowProperty(display, window, atom, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count >= 1)
        value = reinterpret_cast<const long*>(data)[0];
    if (data != nullptr) XFree(data);
    return value;
}

/// The top-level window titled `title` whose process id passes `of`: other tests' programs share
/// the server, and their windows may carry the same title.
template <typename Process>
Window find_top_window(Display* display, std::string_view title, Process of) {
    const VanishedWindowsIgnored vanishing(display);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        const std::optional<long> pid = cardinal_property(display, children[i], "_NET_WM_PID");
        if (pid && of(*pid) && detail::find_window_named(display, children[i], title) == children[i])
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

/// Whether process `pid` was started by this one, directly or through its children (a game run
/// re-executes itself as its own child).
inline bool started_by_this_process(long pid) {
    const long self = static_cast<long>(getpid());
    for (int depth = 0; depth < 32 && pid > 1; ++depth) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) return false;
        std::istringstream fields(text.substr(name_end + 1));
        char state = 0;
        long parent = 0;
        if (!(fields >> state >> parent)) return false;
        if (parent == self) return true;
        pid = parent;
    }
    return false;
}

/// The top-level window titled `title` of a program this test started.
inline Window find_own_top_window(Display* display, std::string_view title) {
    return find_top_window(display, title, [](long pid) { return started_by_this_process(pid); });
}

/// Whether `upper` stacks above `lower` among the children of `parent` (the root when 0). One
/// query serves both windows: other tests on the same server add and remove windows between two.
inline bool stacks_above(Display* display, Window upper, Window lower, Window parent = 0) {
    const VanishedWindowsIgnored vanishing(display);
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int upper_index = -1;
    int lower_index = -1;
    if (XQueryTree(display, parent != 0 ? parent : DefaultRootWindow(display), &root, &up, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upper) upper_index = static_cast<int>(i);
            if (children[i] == lower) lower_index = static_cast<int>(i);
        }
    }
    if (children != nullptr) XFree(children);
    return upper_index >= 0 && lower_index >= 0 && upper_index > lower_index;
}

/// What a window manager sends when the user closes the window.
inline void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace zvk::test_support
