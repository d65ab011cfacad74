// The OK and Cancel question on a real X server: the test answers it with the keys a player would
// press, sent to the box's window from a connection of its own.
#include "platform/message_box.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "tools/test_support/x11_windows.h"

#include <chrono>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>

namespace zvk::platform {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

void press(Display* display, Window window, KeySym key) {
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, key);
    for (const int type : {KeyPress, KeyRelease}) {
        event.type = type;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display);
}

TEST(MessageBoxOnX11, EnterAnswersOkAndEscapeCancel) {
    std::unique_ptr<Display, DisplayCloser> probe(XOpenDisplay(nullptr));
    if (!probe) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
    probe.reset();
    ::unsetenv("SDL_VIDEODRIVER");
    for (const auto& [key, answer] : {std::pair{KeySym{XK_Return}, true}, std::pair{KeySym{XK_Escape}, false}}) {
        const std::string caption = "zvk question " + std::to_string(key);
        // The player's side, on a connection of its own: the box is up once a window has its name;
        // a key before it maps is lost, so it keeps pressing until the answer came.
        std::atomic<bool> answered{false};
        std::thread player([&, key = key] {
            std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
            for (auto until = std::chrono::steady_clock::now() + 60s;
                 connection && !answered && std::chrono::steady_clock::now() < until;
                 std::this_thread::sleep_for(100ms)) {
                Display* display = connection.get();
                if (const Window box = test_support::find_window_named(display, DefaultRootWindow(display), caption))
                    press(display, box, key);
            }
            // Keys that never arrive must not leave the test waiting: the box is closed instead,
            // which answers Cancel.
            if (connection && !answered) {
                Display* display = connection.get();
                if (const Window box = test_support::find_window_named(display, DefaultRootWindow(display), caption))
                    test_support::ask_to_close(display, box);
            }
        });
        // SDL keeps per-thread data of the thread that shows the box: the test's own thread asks.
        const bool chosen = ask_ok_cancel(caption, "Go on?");
        answered = true;
        player.join();
        EXPECT_EQ(chosen, answer) << caption;
    }
}

}  // namespace
}  // namespace zvk::platform
