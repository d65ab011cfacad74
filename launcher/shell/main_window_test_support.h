#pragma once
// For the tests of the main window's parts under SDL's dummy driver: a shell state on a profile of
// the test's own, with a main window and its host made by the window layer (no front end), the
// clock and message boxes the test decides, and the commands the window posted to itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/shell/launcher_state.h"
#include "launcher/shell/main_window.h"
#include "platform/window_messages.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher::testing {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(platform::open_window_system());
        m_saved_services = main_window_services();
        main_window_services().tick_ms = [this] { return now_ms; };
        main_window_services().ask = [this](std::string_view caption, std::string_view text, bool) {
            boxes.push_back(std::string(caption) + ": " + std::string(text));
            return answer_ok;
        };
        main_window_services().probe_graphics = [this] { return graphics_probe; };
        main_window_services().pick_file = [this](bool game_image, platform::WindowHandle) {
            picks.push_back(game_image);
            return picked;
        };
        main_window_services().open_desktop = [this](std::string_view target) {
            opened.emplace_back(target);
            return true;
        };
        state.profile_folder = m_folder.path() / "profile";
        std::filesystem::create_directories(state.profile_folder);
        state.setup_helper_path = m_folder.path() / "missing" / "ZVK-Setup";
        platform::WindowOptions options;
        options.title = "zvk main window test";
        options.width = 1280;
        options.height = 760;
        options.user_data = &state;
        state.main_window = platform::create_window(options);
        ASSERT_NE(state.main_window, 0u);
        options.parent = state.main_window;
        options.width = options.height = 1;
        state.host_window = platform::create_window(options);
        ASSERT_NE(state.host_window, 0u);
        state.dpi = 96;
        state.initialising = false;
        // The classic controls as the window's creation makes them: the status label and path boxes.
        state.classic_controls = {{"EDIT", "", 0, true, false}, {"EDIT", "", 0, true, false}, {"STATIC", "", 0, true, false}};
        state.classic = {2, 0, 1};
    }

    void TearDown() override {
        state.session_process = {};
        state.settings_tool_process = {};
        for (const platform::WindowHandle window : {state.host_window, state.main_window})
            if (window != 0) platform::destroy_window(window);
        platform::close_window_system();
        main_window_services() = m_saved_services;
    }

    std::filesystem::path profile() const { return state.profile_folder; }
    std::string file(std::string_view name) const { return test_support::read_file(profile() / name); }
    std::string& image_path() { return state.classic_controls[0].text; }
    std::string& program_path() { return state.classic_controls[1].text; }

    /// The command ids the window posted to itself, in order (every other message is dropped).
    std::vector<std::uint32_t> PostedCommands() {
        constexpr std::uint32_t marker = 0x8FFF;
        platform::post_window_message(state.main_window, marker, 0, 0);
        std::vector<std::uint32_t> ids;
        platform::WindowMessage m;
        while (platform::next_window_message(m) && m.message != marker)
            if (m.message == launcher_message::command) ids.push_back(static_cast<std::uint32_t>(m.wparam));
        return ids;
    }

    /// A helper that runs until it is ended (a session that never finishes by itself).
    void UseLingeringHelper() {
        std::filesystem::create_directories(m_folder.path() / "helper");
        state.setup_helper_path = test_support::write_file(m_folder.path() / "helper" / "ZVK-Setup",
                                                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec sleep 600\n");
        std::filesystem::permissions(state.setup_helper_path, std::filesystem::perms::owner_all);
    }

    /// The arguments the lingering helper was last started with, a line each.
    std::string HelperArguments() const {
        std::string args;
        for (int i = 0; i < 1500 && args.empty(); ++i) {
            args = test_support::read_file(state.setup_helper_path.string() + ".args");
            if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return args;
    }

    /// Runs the 200 ms timer until the session has ended and the window has seen it (30 s at most).
    bool TickUntilTheSessionEnded() {
        for (int i = 0; i < 3000; ++i) {
            ExchangeTick();
            if (state.session_process.process.pid() == -1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// The 200 ms timer of the window, once.
    void ExchangeTick() {
        LauncherWindowProc(state, {state.main_window, platform::window_message::timer, main_timer::exchange, 0});
    }

    LauncherState state;
    std::uint64_t now_ms = 1'000'000;
    std::vector<std::string> boxes;
    bool answer_ok = true;
    int graphics_probe = 0;
    std::vector<bool> picks;                       // true: a game image was asked for
    std::optional<std::filesystem::path> picked;   // what the picker answers
    std::vector<std::string> opened;               // what went to the desktop's opener

private:
    test_support::TempFolder m_folder;
    MainWindowServices m_saved_services;
};

}  // namespace zvk::launcher::testing
