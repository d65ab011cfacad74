#pragma once
// For the tests on an X server (include after gtest: Xlib's macros rename gtest's own names):
// the launcher's window that a game embeds in, waiting for an event, finding a program's window
// by its name, and closing it as a window manager does. Header only, so that an X11 test program
// needs no more than Xlib.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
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

/// `window` or the first window below it named `title` (WM_NAME in any 8-bit encoding, so also
/// the UTF-8 names that XFetchName does not return); 0 when none is.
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
