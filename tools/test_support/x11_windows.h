#pragma once
// For the tests on an X server (include after gtest: Xlib's macros rename gtest's own names):
// finding a program's window by its name, and closing it as a window manager does. Header only,
// so that an X11 test program needs no more than Xlib.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string_view>

namespace zvk::test_support {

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
