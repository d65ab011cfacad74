#pragma once
// For the tests on an X server that type into other programs' windows through XTest (link
// libXtst; include after gtest, as Xlib's macros rename gtest's own names).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <initializer_list>
#include <thread>

namespace zvk::test_support {

/// The server has the XTest extension.
inline bool has_xtest(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

/// One key pressed and let go, as the keyboard would.
inline void type_key(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

/// A key pressed while Control is held, with `repeats` more presses of it as the keyboard's
/// auto-repeat gives them, then both let go.
inline void type_control_key(Display* display, KeySym key, int repeats = 0) {
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    for (int i = 0; i <= repeats; ++i) XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

/// Grabs Control and the key on the root window as a hot key does; false when the server refuses
/// it (another client holds it). Without `keep` a granted grab is let go again at once.
inline bool grab_control_key(Display* display, KeySym key, bool keep) {
    static bool refused = false;
    const auto note = [](Display*, XErrorEvent* event) {
        if (event->error_code == BadAccess) refused = true;
        return 0;
    };
    XSync(display, False);
    const auto previous = XSetErrorHandler(note);
    refused = false;
    const KeyCode code = XKeysymToKeycode(display, key);
    const Window root = DefaultRootWindow(display);
    XGrabKey(display, code, ControlMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool granted = !refused;
    if (granted && !keep) XUngrabKey(display, code, ControlMask, root);
    XSync(display, False);
    XSetErrorHandler(previous);
    return granted;
}

/// Lets go of a grab of `grab_control_key`.
inline void let_go_control_key(Display* display, KeySym key) {
    XUngrabKey(display, XKeysymToKeycode(display, key), ControlMask, DefaultRootWindow(display));
    XSync(display, False);
}

/// Keys typed into a window one after another, the window raised and given the focus before each
/// (other programs on the server may take it between two keys). The window may go meanwhile.
inline void type_keys_into(Display* display, Window window, std::initializer_list<KeySym> keys,
                           std::chrono::milliseconds gap = std::chrono::milliseconds(150)) {
    const auto ignore = [](Display*, XErrorEvent*) { return 0; };
    const auto previous = XSetErrorHandler(ignore);
    for (const KeySym key : keys) {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        type_key(display, key);
        std::this_thread::sleep_for(gap);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
}

}  // namespace zvk::test_support
