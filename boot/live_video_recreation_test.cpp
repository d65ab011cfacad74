// A live video request that rebuilds the renderer host, over a session whose host operations fail
// on demand: the requested API coming up or not, and the two failures that end the run (the old
// host's image not taken, neither API coming up). The launcher is played by windows of another
// program under the dummy window system, so no display is needed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "boot/session_state.h"
#include "graphics/graphics_bridge.h"
#include "platform/window_messages.h"
#include "render/app/application.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native::detail {
namespace {

using namespace std::chrono_literals;
namespace dummy = platform::dummy_windows;

constexpr std::uint32_t answer_applied = 0x804B;
constexpr std::uint32_t answer_fallback = 0x804C;

std::uint32_t video_request(std::uint32_t fps, std::uint32_t mode, std::uint32_t vsync, std::uint32_t blur,
                            std::uint32_t api, std::uint32_t id) {
    return fps | mode << 10 | vsync << 12 | blur << 13 | api << 15 | id << 17;
}

std::string hex(std::uint64_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

/// A host whose application never started a device but says which API it runs (1 Direct3D 12,
/// 2 Vulkan); its RAM image can be copied back.
graphics::RendererHostHandle host_running(std::uint32_t api) {
    graphics::RendererHostHandle host(new graphics::RendererHost(), &graphics::destroy_renderer_host);
    host->application = graphics::ApplicationHandle(
        new Kiln::Application(Kiln::ConsoleLinks{}, Kiln::ApplicationOptions{L"zvk-native", L"", false, false}),
        graphics::ApplicationDelete{[](Kiln::Application* a) noexcept { delete a; }});
    host->application->createdGraphicsAPI = api == 1 ? 0 : 1;
    host->ready = true;
    return host;
}

class LiveVideoRecreation : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv("ZVK_SUPPORT_LOG", m_support_log.c_str(), 1);
        m_launcher = dummy::create_foreign_window(0, 1280, 800);
        m_game = dummy::create_foreign_window(m_launcher, 640, 480);
        platform::set_window_property(m_launcher, "ZvkFrontend", 1);
        m_state.game_window.hwnd = m_game;
        m_state.timing.rdram = m_guest_ram.data();
        m_state.game_image = m_game_image;
        m_state.execution.progress.vi_retraces = 0x4D;
        ASSERT_TRUE(m_state.gameplay_trace.open(m_trace, 1 << 20, false));

        // Each open says what it was asked for; the outcome per API is the test's.
        graphics::RendererHostOperations& ops = m_state.graphics_state.host_operations;
        ops.open = [this](const graphics::RendererHostParams& params, std::uint32_t& code) {
            code = m_open_results[params.graphics_api];
            m_calls << "open " << params.graphics_api << " -> " << code << "; ";
            return code == 0 ? host_running(params.graphics_api == 0 ? 2 : params.graphics_api)
                             : graphics::RendererHostHandle(nullptr, &graphics::destroy_renderer_host);
        };
        ops.destroy = [this](graphics::RendererHost* host) {
            m_calls << "destroy; ";
            graphics::destroy_renderer_host(host);
        };
        // Set up as the session does it: default video settings (original, auto API), the host
        // through the session's operations; auto comes up on Vulkan.
        ASSERT_TRUE(graphics::setup_renderer(m_state.graphics, [](std::string_view) { return std::nullopt; }));
        m_first_host = m_state.graphics_state.renderer_host.get();
        m_calls.str("");
        // One request applied as asked before the one under test: its record and answer are there.
        apply(video_request(60, 0, 1, 2, 0, 1));
    }
    void TearDown() override {
        m_state.game_window.hwnd = 0;
        dummy::destroy_foreign_window(m_game);
        dummy::destroy_foreign_window(m_launcher);
        ::unsetenv("ZVK_SUPPORT_LOG");
    }

    void apply(std::uint32_t word) {
        m_state.game_window.pending_live_video_request.store(word);
        graphics::apply_live_video_request(m_state.graphics);
    }
    /// The answers the launcher holds, in order: message and request word.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> answers() {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
        platform::WindowMessage m;
        while (dummy::take_posted_message(m_launcher, m, 0ms)) {
            EXPECT_EQ(m.lparam, static_cast<std::int64_t>(m_game)) << "the answer names the game window";
            out.emplace_back(m.message, m.wparam);
        }
        return out;
    }
    /// The trace's "live-video" records: VI retraces, request word, active API and answer.
    std::vector<std::string> live_video_records() {
        std::vector<std::string> out;
        std::istringstream lines(test_support::read_file(m_trace));
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find("\tlive-video\t"); at != std::string::npos) out.push_back(line.substr(at + 12));
        return out;
    }
    static std::string record(std::uint32_t word, std::uint32_t api, std::uint32_t answer) {
        std::ostringstream out;
        out << std::hex << "4d\t" << word << "\t" << api << "\t" << answer;
        return out.str();
    }
    /// What the session holds when the trap saves it, on standard error for the death test: the
    /// trap, the host, the renderer status, the answers, the records and the support log's line.
    void report_at_trap() {
        m_state.trap.persist_saves = [this] {
            const graphics::GraphicsState& g = m_state.graphics_state;
            const auto& claim = m_state.trap.claim;
            std::ostringstream out;
            out << m_calls.str() << "trap " << claim.category.data() << "/" << claim.operation.data() << "; host "
                << (g.renderer_host == nullptr ? "none" : g.renderer_host.get() == m_first_host ? "kept" : "new")
                << "; status " << g.renderer_status << "; answers";
            for (const auto& [message, word] : answers()) out << std::hex << " " << message << "/" << word << std::dec;
            out << "; records";
            for (const std::string& r : live_video_records()) out << " " << r;
            const bool logged = test_support::read_file(m_support_log).find("live_video=requested-device-unavailable\n") !=
                                std::string::npos;
            out << "; device-unavailable " << (logged ? "logged" : "not logged") << "\n";
            std::fputs(out.str().c_str(), stderr);
        };
    }

    test_support::TempFolder m_folder;
    std::string m_support_log = (m_folder / "support.log").string();
    std::filesystem::path m_trace = m_folder / "gameplay.tsv";
    std::vector<std::uint8_t> m_guest_ram = std::vector<std::uint8_t>(graphics::guest_ram_size, 0);
    std::vector<std::uint8_t> m_game_image = std::vector<std::uint8_t>(64, 0x37);
    platform::WindowHandle m_launcher = 0;
    platform::WindowHandle m_game = 0;
    std::map<std::uint32_t, std::uint32_t> m_open_results;  // per API; 0 (success) when not named
    std::ostringstream m_calls;
    graphics::RendererHost* m_first_host = nullptr;
    State m_state;
};

// Direct3D 12 asked while auto runs on Vulkan: the host is rebuilt, on Direct3D 12 when it comes
// up, else on Vulkan again with the applied API kept and the fallback answer.
TEST_F(LiveVideoRecreation, RebuildsOnTheRequestedApiOrFallsBackToTheActiveOne) {
    struct Case {
        const char* name;
        std::uint32_t d3d12_result;
        const char* calls;
        std::uint32_t answer;
        std::uint32_t active;
        bool logged;
    };
    const Case cases[] = {
        // First the fallback: the applied API stays auto, so the next request rebuilds again.
        {"Direct3D 12 does not come up", graphics::host_result::api_unavailable,
         "destroy; open 1 -> 6; open 2 -> 0; ", answer_fallback, 2, true},
        {"Direct3D 12 comes up", 0, "destroy; open 1 -> 0; ", answer_applied, 1, false},
    };
    std::uint32_t id = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_open_results = {{1, c.d3d12_result}};
        graphics::GraphicsState& g = m_state.graphics_state;
        g.color_image_valid = true;
        std::ofstream(m_support_log, std::ios::trunc).flush();
        answers();
        m_calls.str("");

        const std::uint32_t word = video_request(60, 0, 1, 2, 1, id++);
        apply(word);
        // The old host destroyed and the new one opened, in that order (a new host may well get
        // the old one's address, so the pointer tells nothing).
        EXPECT_EQ(m_calls.str(), c.calls);
        ASSERT_NE(g.renderer_host, nullptr);
        EXPECT_EQ(graphics::active_graphics_api(g.renderer_host.get()), c.active);
        EXPECT_EQ(g.renderer_status, 0u);
        EXPECT_FALSE(g.color_image_valid) << "the old host's frame is not presented by the new one";
        const std::uint32_t applied_api = c.answer == answer_applied ? 1 : 0;
        EXPECT_EQ(g.video_settings.graphics_api, applied_api);
        EXPECT_EQ(platform::window_property(m_game, "ZvkAppliedVideoV1"),
                  video_request(60, 0, 1, 2, applied_api, word >> 17));
        EXPECT_EQ(platform::window_property(m_game, "ZvkActiveGraphicsApiV1"), c.active);
        EXPECT_EQ(answers(), (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{c.answer, word}}));
        EXPECT_EQ(test_support::read_file(m_support_log).find("live_video=requested-device-unavailable\n") !=
                      std::string::npos,
                  c.logged);
        m_state.gameplay_trace.flush_for_trap();
        ASSERT_FALSE(live_video_records().empty());
        EXPECT_EQ(live_video_records().back(), record(word, c.active, c.answer));
    }
}

// The old host's image cannot be copied back: the run ends before anything is replaced, the host
// kept, the request neither recorded nor answered.
TEST_F(LiveVideoRecreation, AFailingImageCopyEndsTheRunWithTheHostKept) {
    m_state.graphics_state.host_operations.sync_rdram = [this](graphics::RendererHost*, std::span<std::uint8_t>,
                                                               std::uint32_t mode) -> std::uint32_t {
        m_calls << "sync " << mode << " -> 14; ";
        return graphics::host_result::not_ready;
    };
    report_at_trap();
    const std::uint32_t first = video_request(60, 0, 1, 2, 0, 1);
    EXPECT_EXIT(apply(video_request(60, 0, 1, 2, 1, 2)), ::testing::ExitedWithCode(4),
                "^sync 1 -> 14; trap renderer/live-video-snapshot; host kept; status 0; answers 804b/" + hex(first) +
                    "; records " + record(first, 2, answer_applied) + "; device-unavailable not logged\n$");
}

// Neither the requested API nor the active one comes up: the run ends with the retry's status
// code kept as the renderer status, no host, no record and no answer for the request.
TEST_F(LiveVideoRecreation, BothApisFailingEndTheRunWithTheRetrysStatus) {
    m_open_results = {{1, graphics::host_result::api_unavailable}, {2, graphics::host_result::device_unavailable}};
    report_at_trap();
    const std::uint32_t first = video_request(60, 0, 1, 2, 0, 1);
    EXPECT_EXIT(apply(video_request(60, 0, 1, 2, 1, 2)), ::testing::ExitedWithCode(4),
                "^destroy; open 1 -> 6; open 2 -> 7; trap renderer/live-video-device-recovery; host none; status 7; "
                "answers 804b/" + hex(first) + "; records " + record(first, 2, answer_applied) +
                    "; device-unavailable logged\n$");
}

}  // namespace
}  // namespace zvk::boot::native::detail
