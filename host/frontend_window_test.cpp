/*
 * Tests the game window against SDL's dummy video driver, with the test in the launcher's role.
 * The fixture builds a foreign root window and a host area, and a session opens the real window
 * thread, embedded or standalone. Tests post messages to that thread and check the window's
 * properties, its shared state and the messages posted back to the launcher. As handling is
 * asynchronous, they wait for a visible effect, or use fence when they must show that nothing
 * happened.
 */
#include "host/frontend_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/environment.h"

namespace zvk::host {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;
using platform::WindowMessage;
namespace dummy = platform::dummy_windows;
namespace wm = platform::window_message;
namespace msg = frontend_message;

// Polls every millisecond for up to five seconds. The condition is tested before the deadline, so
// it runs at least once, and conditions may fill in captured variables for the checks that follow.
bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// What the session gives the window, with the window last so that it closes first.
struct WindowSession {
    WindowInputState input;
    std::atomic<std::uint8_t> capture_active{0};
    std::atomic<std::uint8_t> capture_request{0};
    MouseDiagnostics diagnostics;
    FrontendWindow window;

    void open(bool show = false) {
        open_frontend_window(window, input, capture_active, capture_request, diagnostics, show);
    }
    WindowHandle hwnd() const { return window.hwnd; }
    void post(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
        // A failed ASSERT leaves only this helper, so the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(platform::post_window_message(window.hwnd, message, wparam, lparam));
    }
    WindowInputSnapshot snapshot(KeyTable& keys, KeyTable& pressed, bool& stop) {
        WindowInputSnapshot out;
        take_window_input_snapshot(input, out, keys, pressed, stop, true);
        return out;
    }
};

// SDL's dummy driver keeps every window in the process; the test plays the launcher with windows
// of another program: a root carrying "ZvkFrontend" and its host area.
class FrontendWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A parent variable left in the environment would turn the standalone tests into embedded
        // ones.
        platform::unset_environment(frontend_parent_variable);
        dummy::set_foreground(0);
        dummy::set_cursor_position({0, 0});
        m_launcher = dummy::create_foreign_window(0, 1280, 800);
        m_host_area = dummy::create_foreign_window(m_launcher, 1024, 576);
        // Only the root carries the property; the host area has none, so the window has to look it
        // up through the root.
        platform::set_window_property(m_launcher, frontend_property, 1);
    }
    void TearDown() override {
        // The session goes first, so its window thread has ended before the launcher windows
        // vanish and before the settings are put back.
        m_session.reset();
        platform::unset_environment(frontend_parent_variable);
        dummy::destroy_foreign_window(m_host_area);
        dummy::destroy_foreign_window(m_launcher);
        // The settings are process-wide and would carry over into the next test; these values are
        // the defaults of LiveGameSettings.
        LiveGameSettings& s = live_game_settings();
        s.fog_percent = 100;
        s.high_actor_detail = 0;
        s.enhanced_shadows = 0;
        s.weapon_shortcuts = 1;
        s.original_game_bug_fixes = 1;
    }

    WindowSession& embedded() {
        // The window thread reads the variable as it starts, so it has to be set before the
        // session opens.
        platform::set_environment(frontend_parent_variable, std::to_string(m_host_area));
        m_session->open();
        EXPECT_NE(m_session->hwnd(), 0u);
        return *m_session;
    }
    WindowSession& standalone(bool show = false) {
        m_session->open(show);
        EXPECT_NE(m_session->hwnd(), 0u);
        return *m_session;
    }
    /// Messages are handled in order: once a later canvas aspect shows, the earlier messages were
    /// handled.
    static void fence(WindowSession& s) {
        // The height is chosen to differ from the current one, otherwise the wait would succeed at
        // once and prove nothing. An unset property is not 180, so the first fence posts 180 and
        // the next 240.
        const std::int64_t height = platform::window_property(s.hwnd(), aspect_height_property) == 180 ? 240 : 180;
        s.post(msg::game_canvas, 320, height);
        ASSERT_TRUE(wait_until([&] { return platform::window_property(s.hwnd(), aspect_height_property) == height; }));
    }

    WindowHandle m_launcher = 0;
    WindowHandle m_host_area = 0;
    std::unique_ptr<WindowSession> m_session = std::make_unique<WindowSession>();
};

TEST_F(FrontendWindowTest, AnUnusableParentGivesNoWindow) {
    const WindowHandle plain_root = dummy::create_foreign_window(0, 640, 480);
    // Each case fails in its own way: letters after the digits, one character too many, a real
    // window whose root lacks the property, a number that names no window, and a minus sign that
    // parses to a huge value.
    const std::string cases[] = {"12ab", std::string(32, '1'), std::to_string(plain_root), "999999999", "-1"};
    for (const std::string& value : cases) {
        SCOPED_TRACE(value);
        platform::set_environment(frontend_parent_variable, value);
        WindowSession session;
        session.open();
        EXPECT_EQ(session.hwnd(), 0u);
        // The thread has given up but is still joinable, so the close must collect it even though
        // there is no window.
        close_frontend_window(session.window);
        EXPECT_FALSE(session.window.thread.joinable());
    }
    dummy::destroy_foreign_window(plain_root);
}

TEST_F(FrontendWindowTest, AnEmbeddedWindowAnnouncesItselfAndFillsTheHostArea) {
    WindowSession& s = embedded();
    WindowMessage m;
    // The announcement is posted before the opening call returns, and has to be taken first so
    // that the later takes find the aspect and key messages.
    ASSERT_TRUE(dummy::take_posted_message(m_launcher, m, 5s));
    EXPECT_EQ(m.message, msg::game_window);
    EXPECT_EQ(m.wparam, s.hwnd());
    EXPECT_EQ(m.lparam, 0);
    EXPECT_EQ(platform::window_property(s.hwnd(), live_video_property), 1);
    EXPECT_EQ(platform::window_root(s.hwnd()), m_launcher);
    EXPECT_TRUE(platform::window_visible(s.hwnd()));
    EXPECT_TRUE(s.window.raw_input_registered);
    EXPECT_EQ(s.diagnostics.raw_input_registered.load(), 1u);
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_TRUE(platform::window_client_size(s.hwnd(), w, h));
    // The size is that of the host area made in SetUp, not the 1280×800 of the launcher's root.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 576);

    // The aspect goes to the launcher; the launcher keeps sizing an embedded window.
    s.post(msg::game_canvas, 320, 240);
    ASSERT_TRUE(dummy::take_posted_message(m_launcher, m, 5s));
    EXPECT_EQ(m.message, msg::game_aspect);
    EXPECT_EQ(m.wparam, s.hwnd());
    EXPECT_EQ(platform::window_property(s.hwnd(), aspect_height_property), 240);
    ASSERT_TRUE(platform::window_client_size(s.hwnd(), w, h));
    EXPECT_EQ(w, 1024);

    // F11 and Escape go to the launcher and are not recorded.
    s.post(wm::key_down, platform::virtual_key::f11, 1);
    // Receiving this message also shows that the key press has been handled, so the snapshot below
    // can rely on the empty tables.
    ASSERT_TRUE(dummy::take_posted_message(m_launcher, m, 5s));
    EXPECT_EQ(m.message, msg::game_key);
    // 122 is the virtual-key code of F11, and the index used in both key tables below.
    EXPECT_EQ(m.wparam, 122u);
    KeyTable keys{};
    KeyTable pressed{};
    bool stop = false;
    s.snapshot(keys, pressed, stop);
    EXPECT_EQ(keys[122], 0);
    EXPECT_EQ(pressed[122], 0);
}

TEST_F(FrontendWindowTest, AStandaloneWindowTakesTheCanvasAspect) {
    WindowSession& s = standalone();
    EXPECT_FALSE(s.window.embedded);
    EXPECT_FALSE(platform::window_visible(s.hwnd())) << "probe runs never show it";
    // The client height stays 480, so the widths follow from the rounding division: (320 × 480 +
    // 90) / 180 = 853 and (320 × 480 + 120) / 240 = 640.
    const struct {
        std::int64_t height;
        std::int32_t width;
    } cases[] = {{180, 853}, {240, 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        s.post(msg::game_canvas, 320, c.height);
        std::int32_t w = 0;
        std::int32_t h = 0;
        // The property is written before the resize, so waiting for the height alone could still
        // read the old width.
        ASSERT_TRUE(wait_until([&] {
            return platform::window_property(s.hwnd(), aspect_height_property) == c.height &&
                   platform::window_client_size(s.hwnd(), w, h) && w == c.width;
        }));
        EXPECT_EQ(h, 480);
        EXPECT_EQ(platform::window_property(s.hwnd(), aspect_width_property), 320);
    }
    // Another canvas is no aspect, but still resizes.
    s.post(msg::game_canvas, 400, 240);
    std::int32_t w = 0;
    std::int32_t h = 0;
    // (400 × 480 + 120) / 240 gives 800. The aspect height below is still 240 from the previous
    // case, because a width of 400 is not published.
    ASSERT_TRUE(wait_until([&] { return platform::window_client_size(s.hwnd(), w, h) && w == 800; }));
    EXPECT_EQ(platform::window_property(s.hwnd(), aspect_height_property), 240);
}

TEST_F(FrontendWindowTest, LauncherSettingsAreCheckedBeforeTheyApply) {
    WindowSession& s = embedded();
    const auto root = static_cast<std::int64_t>(m_launcher);
    LiveGameSettings& live = live_game_settings();

    // Each of these four is wrong in one respect only: fog above 100, the host area instead of the
    // root, a switch value of 2, and a handle one off the root.
    s.post(msg::fog, 101, root);
    s.post(msg::fog, 40, static_cast<std::int64_t>(m_host_area));
    s.post(msg::actor_detail, 2, root);
    s.post(msg::shadow_quality, 1, root + 1);
    // A refused message leaves no trace to wait for, so the fence shows that all four were handled
    // before the defaults are checked.
    fence(s);
    EXPECT_EQ(live.fog_percent.load(), 100u);
    EXPECT_EQ(live.high_actor_detail.load(), 0u);
    EXPECT_EQ(live.enhanced_shadows.load(), 0u);

    s.post(msg::actor_detail, 1, root);
    s.post(msg::shadow_quality, 1, root);
    s.post(msg::weapon_shortcuts, 0, root);
    s.post(msg::native_bug_fixes, 0, root);
    // 0 is the lower end of the fog range and must be taken as a value, not as "none".
    s.post(msg::fog, 0, root);
    fence(s);
    EXPECT_EQ(live.high_actor_detail.load(), 1u);
    EXPECT_EQ(live.enhanced_shadows.load(), 1u);
    EXPECT_EQ(live.weapon_shortcuts.load(), 0u);
    EXPECT_EQ(live.original_game_bug_fixes.load(), 0u);
    EXPECT_EQ(live.fog_percent.load(), 0u);

    // Frame rate in bits 0-9, mode in 10-11, blur in 13-14, graphics API in 15-16.
    const std::uint64_t valid = 144 | 1u << 10 | 1u << 12 | 2u << 13 | 1u << 15 | 77u << 17;
    // In order: frame rate below 60, mode 3, frame rate above 1000, blur 3, graphics API 3, and a
    // bit beyond the low 32. Apart from that one fault, each request would be accepted.
    const std::uint64_t refused[] = {59, 60 | 3u << 10, 1001, 60 | 3u << 13, 60 | 3u << 15, 60 | 1ull << 32};
    for (const std::uint64_t request : refused) s.post(msg::live_video, request, root);
    fence(s);
    EXPECT_EQ(s.window.pending_live_video_request.load(), 0u);
    s.post(msg::live_video, valid, root);
    // Comparing the whole value shows that the request is stored unchanged, with the bits that the
    // check ignores.
    ASSERT_TRUE(wait_until([&] { return s.window.pending_live_video_request.load() == valid; }));
}

TEST_F(FrontendWindowTest, AStandaloneWindowTakesNoLiveVideoOrBugFixes) {
    WindowSession& s = standalone();
    // A standalone window is its own root, so the root check passes and only the missing launcher
    // can cause the refusal. The request 60 is itself valid: the lowest frame rate, with all other
    // fields 0.
    const auto root = static_cast<std::int64_t>(s.hwnd());
    s.post(msg::native_bug_fixes, 0, root);
    s.post(msg::live_video, 60, root);
    fence(s);
    EXPECT_EQ(live_game_settings().original_game_bug_fixes.load(), 1u);
    EXPECT_EQ(s.window.pending_live_video_request.load(), 0u);
}

TEST_F(FrontendWindowTest, ACloseRequestKeepsTheWindowAndReachesTheStopFlag) {
    WindowSession& s = embedded();
    s.capture_request = 1;
    s.post(wm::close, 0, 0);
    // The fence also shows that the window still handles messages after the close request.
    fence(s);
    EXPECT_TRUE(platform::is_window(s.hwnd()));
    EXPECT_EQ(s.capture_request.load(), 0);
    EXPECT_TRUE(s.window.suppress_capture);
    KeyTable keys{};
    KeyTable pressed{};
    bool stop = false;
    s.snapshot(keys, pressed, stop);
    EXPECT_TRUE(stop);
    // The flag is reset by hand, so the second snapshot has to set it again.
    stop = false;
    s.snapshot(keys, pressed, stop);
    EXPECT_TRUE(stop) << "never cleared";
}

TEST_F(FrontendWindowTest, QuitEndsAHiddenOrMinimisedLoop) {
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised);
        WindowSession s;
        s.open(false);
        // The handle is copied because closing sets the session's own to 0, and the test still has
        // to ask whether the old window exists.
        const WindowHandle window = s.hwnd();
        ASSERT_NE(window, 0u);
        if (minimised) dummy::set_minimised(window, true);
        close_frontend_window(s.window);
        EXPECT_FALSE(s.window.thread.joinable());
        EXPECT_FALSE(platform::is_window(window));
        EXPECT_EQ(s.hwnd(), 0u);
    }
}

TEST_F(FrontendWindowTest, PlayShowsAStandaloneWindow) {
    WindowSession& s = standalone(true);
    // No wait is needed: the window thread shows the window before it lets the opening call
    // return.
    EXPECT_TRUE(platform::window_visible(s.hwnd()));
}

}  // namespace
}  // namespace zvk::host
