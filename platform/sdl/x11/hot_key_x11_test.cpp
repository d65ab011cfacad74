// System hot keys on SDL's x11 driver, on an X server of the test's own: key grabs and the
// keyboard are global to a server, which other tests share. The test's second connection plays
// another program and types through XTest.
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tools/test_support/x11_private_server.h"
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include "tools/test_support/x11_typing.h"
#include <X11/XKBlib.h>

namespace zvk::platform {
namespace {

using namespace std::chrono_literals;
namespace wm = window_message;
namespace mod = hot_key_modifier;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_server.display().empty()) GTEST_SKIP() << "no Xvfb";
        if (const char* display = std::getenv("DISPLAY")) m_saved_display = display;
        ::setenv("DISPLAY", m_server.display().c_str(), 1);
        ::unsetenv("SDL_VIDEODRIVER");
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        m_other.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(m_other);
        if (!test_support::has_xtest(m_other.get())) GTEST_SKIP() << "no XTest";
        ASSERT_TRUE(open_window_system());
        ASSERT_EQ(window_driver(), WindowDriver::x11);
        WindowOptions options;
        options.title = "hot key owner";
        m_window = create_window(options);
        ASSERT_NE(m_window, 0u);
        show_window(m_window);
        // The focus is on another program's window: a hot key does not need it.
        Display* d = m_other.get();
        m_focus = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(d, m_focus);
        XSync(d, False);
        XSetInputFocus(d, m_focus, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    void TearDown() override {
        if (m_window != 0) destroy_window(m_window);
        if (window_driver() != WindowDriver::none) close_window_system();
        m_other.reset();
        if (m_saved_display) ::setenv("DISPLAY", m_saved_display->c_str(), 1);
    }

    /// Whether the other program's grab of Ctrl+M is granted; it lets it go again at once.
    bool OtherGrabs() { return test_support::grab_control_key(m_other.get(), XK_m, false); }
    void PressCtrlM(int repeats = 0) { test_support::type_control_key(m_other.get(), XK_m, repeats); }

    /// The hot key messages of the window thread until one with wParam `last` (10 s at most).
    static std::vector<std::uint64_t> HotKeysUntil(std::uint64_t last) {
        std::vector<std::uint64_t> ids;
        const auto end = std::chrono::steady_clock::now() + 10s;
        WindowMessage m;
        while (std::chrono::steady_clock::now() < end && next_window_message(m)) {
            if (m.message != wm::hot_key) continue;
            ids.push_back(m.wparam);
            if (m.wparam == last) break;
        }
        return ids;
    }

    test_support::PrivateXServer m_server;
    std::optional<std::string> m_saved_display;
    std::unique_ptr<Display, DisplayCloser> m_other;
    WindowHandle m_window = 0;
    Window m_focus = 0;
};

// The server repeats a held key quickly here; XTest's own presses of a key that is down are
// dropped, so only the server's repeats show the rule.
TEST_F(X11HotKeys, AHeldKeyGivesOneMessageWithNoRepeatAndOneARepeatWithout) {
    Display* d = m_other.get();
    ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 50, 20));
    XSync(d, False);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode m = XKeysymToKeycode(d, XK_m);
    const auto hold = [&](bool down) {
        XTestFakeKeyEvent(d, control, down ? True : False, CurrentTime);
        XTestFakeKeyEvent(d, m, down ? True : False, CurrentTime);
        XSync(d, False);
    };
    // The marker: a hot key of its own, whose message comes after everything typed before it.
    ASSERT_TRUE(register_hot_key(m_window, 9, mod::control, 'K'));

    ASSERT_TRUE(register_hot_key(m_window, 2, mod::control, 'M'));
    const auto start = std::chrono::steady_clock::now();
    hold(true);
    std::vector<std::uint64_t> repeated;
    for (int i = 0; i < 3; ++i)
        for (const std::uint64_t id : HotKeysUntil(2)) repeated.push_back(id);
    const auto repeats_took = std::chrono::steady_clock::now() - start;
    hold(false);
    EXPECT_EQ(repeated, (std::vector<std::uint64_t>{2, 2, 2})) << "the server repeats the held key";
    test_support::type_control_key(d, XK_k);
    HotKeysUntil(9);
    ASSERT_TRUE(unregister_hot_key(m_window, 2));

    ASSERT_TRUE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M'));
    hold(true);
    // Twice as long as the repeats took above.
    std::this_thread::sleep_for(2 * repeats_took);
    hold(false);
    PressCtrlM();
    test_support::type_control_key(d, XK_k);
    EXPECT_EQ(HotKeysUntil(9), (std::vector<std::uint64_t>{1, 1, 9})) << "one for the held press, one for the next";
}

TEST_F(X11HotKeys, AGrabOfAnotherClientRefusesTheKeyAndOursRefusesTheirs) {
    ASSERT_TRUE(test_support::grab_control_key(m_other.get(), XK_m, true));
    EXPECT_FALSE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M')) << "the server refused it";
    test_support::let_go_control_key(m_other.get(), XK_m);
    ASSERT_TRUE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M'));
    EXPECT_FALSE(OtherGrabs());
    ASSERT_TRUE(unregister_hot_key(m_window, 1));
    EXPECT_TRUE(OtherGrabs()) << "let go by its unregistration";
    ASSERT_TRUE(register_hot_key(m_window, 1, mod::control | mod::no_repeat, 'M'));
    destroy_window(m_window);
    m_window = 0;
    EXPECT_TRUE(OtherGrabs()) << "let go with its window";
}

}  // namespace
}  // namespace zvk::platform
