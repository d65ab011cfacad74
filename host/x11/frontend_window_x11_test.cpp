// The game window on a real X server: the test plays the launcher with windows of its own.
#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"
#include "tools/test_support/x11_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

using zvk::test_support::cardinal_property;

class FrontendWindowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        m_display.reset(XOpenDisplay(nullptr));
        if (!m_display) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        m_folder = fs::temp_directory_path() / ("zvk-frontend-x11-" + std::to_string(platform_pid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }
    static int platform_pid() { return zvk::platform::current_process_id(); }

    /// A play run of the game program inside `host_area` with `environment` added, and its
    /// embedded window (0 when none came within a minute); the exit once the run ends.
    std::future<zvk::platform::ProcessExit> start_play(Window host_area,
                                                        std::vector<std::pair<std::string, std::string>> environment,
                                                        Window& game) {
        zvk::platform::ProcessOptions options;
        options.program = ZVK_NATIVE_BOOT_PATH;
        options.args = {"--rom", zvk::cartridge::test_cartridge_path, "--play"};
        options.environment = std::move(environment);
        options.environment.insert(options.environment.end(),
                                   {{"ZVK_FRONTEND_PARENT", std::to_string(host_area)},
                                    {"SDL_AUDIODRIVER", "dummy"},
                                    {"XDG_CONFIG_HOME", (m_folder / "config").string()}});
        options.unset_environment = {"SDL_VIDEODRIVER", "ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING",
                                     "ZVK_CONTROLLER_CONFIG", "ZVK_DIAGNOSTIC_HIDDEN_WINDOW"};
        std::string error;
        m_process = zvk::platform::Process::start(options, error);
        game = 0;
        if (!m_process) {
            ADD_FAILURE() << error;
            return {};
        }
        std::future<zvk::platform::ProcessExit> exit =
            std::async(std::launch::async, [this] { return m_process->wait(std::chrono::minutes(4)); });
        XEvent event;
        while (game == 0 && zvk::test_support::next_event(m_display.get(), event, 60s))
            if (event.type == ReparentNotify && event.xreparent.parent == host_area) game = event.xreparent.window;
        return exit;
    }

    DisplayHandle m_display;
    fs::path m_folder;
    std::optional<zvk::platform::Process> m_process;
};

// The launcher: a top-level window carrying "ZvkFrontend" and a host area inside it, whose id
// ZVK_FRONTEND_PARENT names. The probe run embeds its window there, announces it to the
// launcher's root and marks it as taking live video requests.
TEST_F(FrontendWindowOnX11, AProbeRunEmbedsItsWindowInTheLauncher) {
    Display* display = m_display.get();
    const auto [launcher, host_area] = zvk::test_support::make_launcher_windows(display);
    const Atom message_atom = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);

    zvk::platform::ProcessOptions options;
    options.program = ZVK_NATIVE_BOOT_PATH;
    options.args = {"--rom", zvk::cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
                    zvk::test_support::run_test_watchdog_ms};
    options.environment = {{"ZVK_FRONTEND_PARENT", std::to_string(host_area)},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"XDG_CONFIG_HOME", (m_folder / "config").string()}};
    options.unset_environment = {"SDL_VIDEODRIVER", "ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING",
                                 "ZVK_CONTROLLER_CONFIG", "ZVK_DIAGNOSTIC_HIDDEN_WINDOW"};
    std::string error;
    std::optional<zvk::platform::Process> process = zvk::platform::Process::start(options, error);
    ASSERT_TRUE(process) << error;
    std::future<zvk::platform::ProcessExit> exit =
        std::async(std::launch::async, [&] { return process->wait(std::chrono::minutes(2)); });

    Window game = 0;
    bool announced = false;
    std::optional<long> live_video;
    XEvent event;
    while ((!announced || !live_video) && zvk::test_support::next_event(display, event, 60s)) {
        if (event.type == ReparentNotify && event.xreparent.parent == host_area && game == 0) {
            game = event.xreparent.window;
            // Either the property is already there, or its change is reported from now on.
            XSelectInput(display, game, PropertyChangeMask);
            XSync(display, False);
            live_video = cardinal_property(display, game, "ZvkLiveVideoV1");
        } else if (event.type == PropertyNotify && event.xproperty.window == game) {
            live_video = cardinal_property(display, game, "ZvkLiveVideoV1");
        } else if (event.type == ClientMessage && event.xclient.window == launcher &&
                   event.xclient.message_type == message_atom && event.xclient.data.l[0] == 0x8014) {
            announced = true;
            EXPECT_NE(game, 0u) << "announced after it was embedded";
            EXPECT_EQ(static_cast<Window>(event.xclient.data.l[1]), game);
            EXPECT_EQ(event.xclient.data.l[2], 0);
            EXPECT_EQ(event.xclient.data.l[3], 0) << "lParam 0";
        }
    }
    const zvk::platform::ProcessExit result = exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("\"status\":\"retrace-target\""), std::string::npos) << result.stdout_text;
    EXPECT_TRUE(announced);
    EXPECT_EQ(live_video, 1);
    XDestroyWindow(display, launcher);
    XSync(display, False);
}

void set_cardinal(Display* display, Window window, const char* name, long value) {
    XChangeProperty(display, window, XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XFlush(display);
}

/// Waits until the property's presence is `present`, for at most `limit`.
bool property_becomes(Display* display, Window window, const char* name, bool present,
                      std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (cardinal_property(display, window, name).has_value() != present) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A play run inside the launcher: the launcher pauses and resumes it through its root's
// properties, then closes the game window as a window manager does; the run ends with the play
// line of a closed window.
TEST_F(FrontendWindowOnX11, APlayRunPausesAndEndsWhenItsWindowIsClosed) {
    constexpr std::uint64_t pause_us = 2'000'000;
    Display* display = m_display.get();
    const Window root = DefaultRootWindow(display);
    const Window launcher = XCreateSimpleWindow(display, root, 0, 0, 800, 600, 0, 0, 0);
    const Window host_area = XCreateSimpleWindow(display, launcher, 10, 10, 640, 360, 0, 0, 0);
    set_cardinal(display, launcher, "ZvkFrontend", 1);
    XSelectInput(display, host_area, SubstructureNotifyMask);
    XMapWindow(display, launcher);
    XMapWindow(display, host_area);
    XSync(display, False);

    Window game = 0;
    std::future<zvk::platform::ProcessExit> exit =
        start_play(host_area,
                   {{"ZVK_SUPPORT_LOG", (m_folder / "support.log").string()},
                    {"ZVK_PHASE8_PROGRESS", (m_folder / "progress").string()}},
                   game);
    ASSERT_NE(game, 0u) << "the game window was embedded";

    // Frames flow once the renderer's first present is logged: before it the first frame waits
    // for the raster pipelines, a start-up stall that is no pause.
    const auto presented = [&] {
        std::ifstream log(m_folder / "support.log");
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.find("renderer_result=vulkan/present/") != std::string::npos;
    };
    const auto warm_deadline = std::chrono::steady_clock::now() + 60s;
    while (!presented() && std::chrono::steady_clock::now() < warm_deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(presented()) << "the game window presented a frame";

    // The timing log: the longest window service (the one that held the game through the pause),
    // the frames after it and the gap before the first of them.
    struct PauseTimes {
        std::uint64_t longest_service_us = 0;
        std::size_t frames = 0;
        std::uint64_t first_gap_us = 0;
    };
    const auto pause_times = [&] {
        std::ifstream timing(m_folder / "progress.timing.tsv");
        PauseTimes times;
        for (std::string line; std::getline(timing, line);) {
            std::istringstream fields(line);
            std::string kind;
            std::uint64_t vi_frame = 0, vi_retrace = 0, duration_us = 0;
            if (!(fields >> kind >> vi_frame >> vi_retrace >> duration_us)) continue;
            if (kind == "host-window-service") times.longest_service_us = std::max(times.longest_service_us, duration_us);
            if (kind == "frame" && times.longest_service_us >= pause_us && times.frames++ == 0)
                times.first_gap_us = duration_us;
        }
        return times;
    };

    // The game holds while the launcher asks, and goes on once it stops asking.
    set_cardinal(display, launcher, "ZvkFrontendPause", 1);
    EXPECT_TRUE(property_becomes(display, launcher, "ZvkFrontendPaused", true, 30s));
    EXPECT_EQ(cardinal_property(display, launcher, "ZvkFrontendPaused"), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    XDeleteProperty(display, launcher, XInternAtom(display, "ZvkFrontendPause", False));
    XFlush(display);
    EXPECT_TRUE(property_becomes(display, launcher, "ZvkFrontendPaused", false, 30s));
    // Some frames after the pause, however slowly a loaded machine runs them.
    const auto frames_deadline = std::chrono::steady_clock::now() + 60s;
    while (pause_times().frames < 2 && std::chrono::steady_clock::now() < frames_deadline)
        std::this_thread::sleep_for(20ms);

    zvk::test_support::ask_to_close(display, game);

    const zvk::platform::ProcessExit result = exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    const std::string& out = result.stdout_text;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(out.starts_with("{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",")) << out;
    // The host audio output opened SDL's dummy driver at the cartridge's DAC rate.
    EXPECT_NE(out.find("\"audio_device_initialized\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"audio_device_frequency\":31964"), std::string::npos) << out;
    // The mouse log beside the support log: its first entry, taken with the window in place.
    std::ifstream mouse_log(m_folder / "mouse.log");
    std::string first;
    EXPECT_TRUE(std::getline(mouse_log, first));
    EXPECT_EQ(first, "mouse_schema=1");
    // One service held the game through the pause, and the pause is in no gap between the fields
    // that follow it: counted in, it would make the first of them at least as long as that
    // service. (Any later field may stall for seconds on a loaded machine.)
    const PauseTimes times = pause_times();
    EXPECT_GE(times.longest_service_us, pause_us);
    EXPECT_GT(times.frames, 0u);
    EXPECT_LT(times.first_gap_us, times.longest_service_us);
    XDestroyWindow(display, launcher);
    XSync(display, False);
}

/// What the launcher posts: a window message as the platform layer carries it (message, wParam,
/// lParam in 32-bit halves).
void post_message(Display* display, Window to, long message, unsigned long wparam, unsigned long lparam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = message;
    event.xclient.data.l[1] = static_cast<long>(wparam & 0xFFFF'FFFFu);
    event.xclient.data.l[3] = static_cast<long>(lparam & 0xFFFF'FFFFu);
    event.xclient.data.l[4] = static_cast<long>(lparam >> 32);
    XSendEvent(display, to, False, NoEventMask, &event);
    XFlush(display);
}

/// A packed live video request: fps, mode (0 original, 1 custom, 2 unlimited), VSync, blur (0 off,
/// 1 reduced, 2 original), graphics API (0 auto, 1 Direct3D 12, 2 Vulkan) and the request id.
unsigned long video_request(unsigned fps, unsigned mode, unsigned vsync, unsigned blur, unsigned api, unsigned id) {
    return fps | mode << 10 | vsync << 12 | blur << 13 | api << 15 | static_cast<unsigned long>(id) << 17;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// The launcher's video page changes a running game: each request is answered once it is applied,
// by retuning the running presentation or, for another graphics API, by rebuilding the renderer.
TEST_F(FrontendWindowOnX11, LiveVideoRequestsRetuneOrRebuildTheRunningRenderer) {
    Display* display = m_display.get();
    // Plain names, not a structured binding: the lambdas below capture them.
    const zvk::test_support::LauncherWindows windows = zvk::test_support::make_launcher_windows(display);
    const Window launcher = windows.launcher, host_area = windows.host_area;
    const Atom message_atom = XInternAtom(display, "ZVK_WINDOW_MESSAGE", False);
    const fs::path log = m_folder / "support.log";
    const fs::path trace = m_folder / "interpolation.tsv";
    const fs::path gameplay = m_folder / "gameplay.tsv";
    const fs::path video = m_folder / "video.ini";
    std::ofstream(video) << "version=1\nmode=original\nfps=60\nvsync=1\nblur=reduced\n";

    Window game = 0;
    std::future<zvk::platform::ProcessExit> exit = start_play(host_area,
                                                              {{"ZVK_SUPPORT_LOG", log.string()},
                                                               {"ZVK_VIDEO_CONFIG", video.string()},
                                                               {"ZVK_KILN_INTERPOLATION_TRACE", trace.string()},
                                                               {"ZVK_GAMEPLAY_TRACE", gameplay.string()}},
                                                              game);
    ASSERT_NE(game, 0u) << "the game window was embedded";
    XEvent event;
    const auto log_text = [&] { return zvk::test_support::read_file(log); };
    const auto warm_deadline = std::chrono::steady_clock::now() + 60s;
    while (log_text().find("renderer_result=vulkan/present/") == std::string::npos &&
           std::chrono::steady_clock::now() < warm_deadline)
        std::this_thread::sleep_for(20ms);

    // Posts the request and waits for its answer (0 when none came).
    const auto request = [&](unsigned long word) -> long {
        post_message(display, game, 0x804A, word, launcher);
        while (zvk::test_support::next_event(display, event, 60s)) {
            if (event.type != ClientMessage || event.xclient.window != launcher ||
                event.xclient.message_type != message_atom)
                continue;
            const long message = event.xclient.data.l[0];
            if (message != 0x804B && message != 0x804C) continue;
            EXPECT_EQ(static_cast<unsigned long>(event.xclient.data.l[1]), word) << "the answer names the request";
            EXPECT_EQ(static_cast<Window>(event.xclient.data.l[3]), game);
            return message;
        }
        return 0;
    };
    const auto applied = [&] {
        return static_cast<unsigned long>(cardinal_property(display, game, "ZvkAppliedVideoV1").value_or(-1));
    };
    const auto setups = [&] { return occurrences(log_text(), "renderer_setup=ready\n"); };
    // The presenter traces each present; a rebuilt host compiles its pipelines before its first.
    const auto presents = [&] { return occurrences(zvk::test_support::read_file(trace), "\npresent\t"); };
    const auto presented_more = [&](std::size_t before) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (presents() < before + 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return presents() >= before + 4;
    };

    SCOPED_TRACE("blur only");
    unsigned long word = video_request(60, 0, 1, 2, 0, 1);
    EXPECT_EQ(request(word), 0x804B);
    EXPECT_EQ(applied(), word) << "blur original, request id 1";
    EXPECT_EQ(setups(), 1u);

    SCOPED_TRACE("original to custom 144, then custom 240: retuned, the matcher runs");
    EXPECT_EQ(request(video_request(144, 1, 1, 2, 0, 2)), 0x804B);
    word = video_request(240, 1, 1, 2, 0, 3);
    EXPECT_EQ(request(word), 0x804B);
    EXPECT_EQ(applied(), word);
    EXPECT_EQ(setups(), 1u) << "no new renderer host";
    const auto matcher_deadline = std::chrono::steady_clock::now() + 30s;
    while (zvk::test_support::read_file(trace).find("\nhistory-cost\t") == std::string::npos &&
           std::chrono::steady_clock::now() < matcher_deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(zvk::test_support::read_file(trace).find("\nhistory-cost\t"), std::string::npos)
        << "the rebuilt hook context runs the frame matcher";

    SCOPED_TRACE("Direct3D 12 while Vulkan runs: rebuilt on Vulkan, the applied API kept");
    EXPECT_EQ(request(video_request(240, 1, 1, 2, 1, 4)), 0x804C);
    // The answer comes once the new host is up: what is traced from here on is mostly its own.
    EXPECT_TRUE(presented_more(presents())) << "the rebuilt host presents";
    EXPECT_EQ(applied(), video_request(240, 1, 1, 2, 0, 4));
    EXPECT_EQ(cardinal_property(display, game, "ZvkActiveGraphicsApiV1"), 2);
    EXPECT_NE(log_text().find("live_video=requested-device-unavailable\n"), std::string::npos);
    EXPECT_EQ(setups(), 2u);

    SCOPED_TRACE("Vulkan, as it runs: retuned; then auto: rebuilt");
    EXPECT_EQ(request(video_request(240, 1, 1, 2, 2, 5)), 0x804B);
    EXPECT_EQ(setups(), 2u);
    EXPECT_EQ(request(video_request(60, 0, 1, 2, 0, 6)), 0x804B);
    EXPECT_EQ(setups(), 3u) << "auto differs from the applied Vulkan";
    EXPECT_EQ(applied(), video_request(60, 0, 1, 2, 0, 6));
    EXPECT_TRUE(presented_more(presents())) << "the last host presents";

    zvk::test_support::ask_to_close(display, game);
    const zvk::platform::ProcessExit result = exit.get();
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_TRUE(result.stdout_text.starts_with("{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\","))
        << result.stdout_text;
    // Each host presented before it was replaced, and the last one too.
    const std::string text = log_text();
    std::size_t hosts = 0;
    for (std::size_t at = text.find("presenter_presents="); at != std::string::npos;
         at = text.find("presenter_presents=", at + 1)) {
        ++hosts;
        EXPECT_GT(std::stoull(text.substr(at + 19)), 0u) << text;
    }
    EXPECT_EQ(hosts, 3u) << text;
    // The gameplay trace's "live-video" records: VI retraces, request, active API and answer.
    const std::string records = zvk::test_support::read_file(gameplay);
    EXPECT_EQ(occurrences(records, "\tlive-video\t"), 6u) << records.substr(0, 2000);
    std::ostringstream fallback;
    fallback << std::hex << "\t" << video_request(240, 1, 1, 2, 1, 4) << "\t2\t804c\n";
    EXPECT_NE(records.find(fallback.str()), std::string::npos) << records.substr(0, 2000);
    XDestroyWindow(display, launcher);
    XSync(display, False);
}

// Without "ZvkFrontend" on the root no window is embedded, so the set-up stops at the renderer.
TEST_F(FrontendWindowOnX11, AParentWithoutTheLauncherPropertyGetsNoWindow) {
    Display* display = m_display.get();
    const Window plain = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
    XSelectInput(display, plain, SubstructureNotifyMask);
    XMapWindow(display, plain);
    XSync(display, False);
    zvk::platform::ProcessOptions options;
    options.program = ZVK_NATIVE_BOOT_PATH;
    options.args = {"--rom", zvk::cartridge::test_cartridge_path, "--probe-retraces", "3", "--watchdog-ms",
                    zvk::test_support::run_test_watchdog_ms};
    // The set-up ends with a normal return, after which the leak checker runs: D-Bus, which SDL's
    // X11 driver loads, keeps an allocation of its own to the end.
    const std::filesystem::path suppressions = m_folder / "lsan.supp";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    options.environment = {{"ZVK_FRONTEND_PARENT", std::to_string(plain)},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"XDG_CONFIG_HOME", (m_folder / "config").string()},
                           {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + suppressions.string()}};
    options.unset_environment = {"SDL_VIDEODRIVER", "ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG"};
    const zvk::platform::ProcessExit result = zvk::platform::run_process(options, std::chrono::minutes(2));
    // Without a game window no renderer can be built, and the game does not start.
    EXPECT_EQ(result.exit_code, 3) << result.stderr_text;
    EXPECT_EQ(result.stderr_text,
              "native boot setup failed: Kiln renderer\nnative boot child rejected: exit=0x00000003\n");
    XEvent event;
    bool embedded = false;
    while (XPending(display) != 0) {
        XNextEvent(display, &event);
        embedded = embedded || event.type == ReparentNotify;
    }
    EXPECT_FALSE(embedded);
    XDestroyWindow(display, plain);
    XSync(display, False);
}

}  // namespace
