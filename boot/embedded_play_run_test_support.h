#pragma once
// For the window tests (include after gtest: Xlib's macros rename gtest's own names): a play run
// of the game program embedded in a launcher stand-in's host area, as the launcher starts one.

#include <X11/Xlib.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "platform/process.h"
#include "tools/test_support/x11_windows.h"

namespace zvk::boot::native {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

/// Starts `options` with the host area as the game's parent and waits up to a minute for the
/// game window to be reparented into it; `end` asks that window to close and waits for the run.
class EmbeddedPlayRun {
public:
    EmbeddedPlayRun(Display* display, Window host_area, platform::ProcessOptions options) : m_display(display) {
        using namespace std::chrono_literals;
        options.environment.push_back({"ZVK_FRONTEND_PARENT", std::to_string(host_area)});
        m_process = platform::Process::start(options, m_error);
        if (!m_process) return;
        m_exit = std::async(std::launch::async, [this] { return m_process->wait(std::chrono::minutes(4)); });
        XEvent event;
        while (m_game == 0 && test_support::next_event(display, event, 60s))
            if (event.type == ReparentNotify && event.xreparent.parent == host_area) m_game = event.xreparent.window;
    }
    EmbeddedPlayRun(const EmbeddedPlayRun&) = delete;
    EmbeddedPlayRun& operator=(const EmbeddedPlayRun&) = delete;

    bool started() const { return m_process.has_value(); }
    const std::string& error() const { return m_error; }
    /// The embedded game window; 0 when none came.
    Window game() const { return m_game; }
    platform::ProcessExit end() {
        if (m_game != 0) test_support::ask_to_close(m_display, m_game);
        return m_exit.get();
    }

private:
    Display* m_display;
    std::string m_error;
    std::optional<platform::Process> m_process;
    std::future<platform::ProcessExit> m_exit;
    Window m_game = 0;
};

}  // namespace zvk::boot::native
