// The navigation mod in a probe run of the cartridge, as the live tools drive it: once live.json
// shows the player tracked and free, the test keeps a two-point route in ai-command.txt fresh and
// answers the cartridge's open dialogue with a choice in ai-dialogue.txt, both as the tool
// rewrites them; no one touches the pads. The cartridge's dialogue stays open all run, so every
// sixth poll stops the route again, before live.json shows it: the tick that publishes reads the
// route afresh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "boot/live_run_test_support.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using live_run::now_ms;
using live_run::read_live;
using live_run::write_command;

std::int64_t signed_value(const std::string& hex) { return static_cast<std::int64_t>(std::stoull(hex, nullptr, 16)); }

TEST(NavigationModRun, TheRouteRunsAndTheOpenDialoguesChoiceIsPortZerosInput) {
    test_support::TempFolder folder;
    const fs::path mod = folder.path() / "mod";
    const fs::path trace = folder.path() / "gameplay.tsv";
    const fs::path log = folder.path() / "support.log";
    fs::create_directories(mod);
    std::future<platform::ProcessExit> run = std::async(std::launch::async, [&] {
        return test_support::run_child(
            ZVK_NATIVE_BOOT_PATH,
            test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "120"}),
            {{"ZVK_NAVIGATION_MOD", "1"},
             {"ZVK_MOD_OUTPUT", mod.string()},
             {"ZVK_MOD_SARN_DOUBLE_RUN", "1"},
             {"ZVK_GAMEPLAY_TRACE", trace.string()},
             {"ZVK_SUPPORT_LOG", log.string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
            {"ZVK_SUPPORT_WER", "ZVK_LIVE_OUTPUT"});
    });

    std::uint64_t nonce = 0;
    bool tracked = false;
    std::set<std::string> states;
    for (;;) {
        const bool ended = run.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
        if (const std::optional<json> d = read_live(mod)) {
            const json& ai = (*d)["navigation_ai"];
            states.insert(ai["state"].get<std::string>());
            EXPECT_EQ(ai["manual_inputs"], 0) << "nothing but the mod touched port 0";
            if (!(*d)["player"].is_null() && (*d)["gameplay_active"] == true) {
                tracked = true;
                const std::string head = (*d)["level"].dump() + ' ' + (*d)["generation"].dump() + ' ' +
                                         std::to_string(++nonce) + ' ' + std::to_string(now_ms());
                // A route of two points ahead of the player.
                const json& p = (*d)["player"]["position"];
                const auto ahead = [&](float dz) {
                    return p[0].dump() + ' ' + p[1].dump() + ' ' + std::to_string(p[2].get<float>() + dz);
                };
                write_command(mod, "ai-command.txt", "ZVKNAV1 " + head + " 0 2 " + ahead(30.0f) + ' ' + ahead(60.0f) + '\n');
                // The second row of the dialogue's choice (action 2: down from the first).
                const json& dialogue = (*d)["dialogue"];
                if (dialogue["ready"] == true)
                    write_command(mod, "ai-dialogue.txt",
                                  "ZVKDIALOGUE1 " + head + ' ' + ai["manual_inputs"].dump() + ' ' +
                                      dialogue["token"].dump() + " 2\n");
            }
        }
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const platform::ProcessExit exit = run.get();
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    EXPECT_TRUE(tracked) << "the player control's actor became the mod's player";
    EXPECT_TRUE(states.count("following")) << "the route ran";
    EXPECT_FALSE(states.count("calibrating_forward")) << "the game's controlled camera gives the route its axes";

    // The poll's "input" records: the choice's stick as port 0's input.
    bool choice = false;
    for (const auto& r : test_support::trace_records(test_support::read_file(trace), "input"))
        if (r.size() >= 6 && signed_value(r[4]) == 0 && signed_value(r[5]) == -60 && r[3] == "0") choice = true;
    EXPECT_TRUE(choice) << "a poll gave the game stick y -60 and no buttons";

    const std::string tags = test_support::read_file(log);
    EXPECT_NE(tags.find("mod=navigation-enabled\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("mod=sarn-run-speed-2x-enabled\n"), std::string::npos) << tags;
}


float horizontal_distance(const json& position, float x, float z) {
    return std::hypot(position[0].get<float>() - x, position[2].get<float>() - z);
}

// The navigation cartridge's whole story with the run-speed mod on, as the tools drive it: a route
// of two points ahead of the player, kept fresh every 250 ms under one id, walked to its end at the
// doubled speed; then the dialogue box that opens once the walk has rested (frame 84 at the
// earliest), advanced through ai-dialogue.txt, which opens the transition prompt that
// ai-confirm.txt confirms. No one touches the pads. The cartridge's frames never wait for a
// retrace, so six retraces hold some 240 of them.
TEST(NavigationModRun, TheRouteEndsAtItsLastPointAndTheDialogueAndPromptAnswerTheTool) {
#if defined(__SANITIZE_THREAD__)
    // The route holds only while the mod reads its command file (every sixth tick) within 1.5 s.
    GTEST_SKIP() << "a ThreadSanitizer build of the game runs fewer than four navigation ticks a second";
#endif
    test_support::TempFolder folder;
    const fs::path mod = folder.path() / "mod";
    const fs::path log = folder.path() / "support.log";
    fs::create_directories(mod);
    std::future<platform::ProcessExit> run = std::async(std::launch::async, [&] {
        return test_support::run_child(
            ZVK_NATIVE_BOOT_NAVIGATION_PATH,
            test_support::with_run_test_watchdog(
                {"--rom", ZVK_TEST_CARTRIDGE_NAVIGATION_PATH, "--probe-retraces", "6"}),
            {{"ZVK_NAVIGATION_MOD", "1"},
             {"ZVK_MOD_OUTPUT", mod.string()},
             {"ZVK_MOD_SARN_DOUBLE_RUN", "1"},
             {"ZVK_SUPPORT_LOG", log.string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()}},
            {"ZVK_SUPPORT_WER", "ZVK_LIVE_OUTPUT"});
    });

    std::optional<std::string> route;  // level, generation, id; then after the timestamp, the points
    std::string points;
    float end_x = 0.0f, end_z = 0.0f;
    std::int64_t route_written = 0;
    std::uint64_t nonce = 0;
    std::optional<json> complete;
    std::map<std::uint64_t, std::pair<int, int>> sticks;  // the route's stick by the tick that chose it
    std::string seen;                                      // the states as they changed
    bool following = false, mesh_ready = false, dialogue_open = false, dialogue_closed = false, prompt_open = false;
    std::uint64_t confirmations = 0;
    for (;;) {
        // The walk lasts some seven frames, a few tens of milliseconds: live.json is read as often
        // as it can be, so that the ticks of the route are seen at any pace of the game.
        const bool ended = run.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
        if (const std::optional<json> d = read_live(mod)) {
            const json& ai = (*d)["navigation_ai"];
            const std::string state = ai["state"];
            if (!seen.ends_with(":" + state)) seen += " " + (*d)["update"].dump() + ":" + state;
            EXPECT_EQ(ai["manual_inputs"], 0) << "nothing but the mod touched port 0";
            if (state == "following" && !complete) {
                following = true;
                const json& stick = (*d)["steering"];
                if (stick["camera_known"] == true) sticks[(*d)["update"]] = {stick["x"], stick["y"]};
            }
            if (state == "approach_complete" && !complete) complete = *d;
            if ((*d)["mesh_ready"] == true) mesh_ready = true;
            confirmations = ai["confirmations"];
            const std::string head = (*d)["level"].dump() + ' ' + (*d)["generation"].dump() + ' ';
            if (!route && !(*d)["player"].is_null() && (*d)["gameplay_active"] == true) {
                const json& p = (*d)["player"]["position"];
                const float x = p[0], y = p[1], z = p[2];
                end_x = x;
                end_z = z + 80.0f;
                std::ostringstream text;
                text << x << ' ' << y << ' ' << z + 40.0f << ' ' << end_x << ' ' << y << ' ' << end_z;
                points = text.str();
                route = head + "1 ";
            }
            if (route && !complete && now_ms() - route_written >= 250) {
                route_written = now_ms();
                write_command(mod, "ai-command.txt",
                              "ZVKNAV1 " + *route + std::to_string(route_written) + " 0 2 " + points + '\n');
            }
            const json& dialogue = (*d)["dialogue"];
            if (complete && dialogue["active"] == true && dialogue["ready"] == true) {
                dialogue_open = true;
                write_command(mod, "ai-dialogue.txt",
                              "ZVKDIALOGUE1 " + head + std::to_string(++nonce) + ' ' + std::to_string(now_ms()) +
                                  ' ' + ai["manual_inputs"].dump() + ' ' + dialogue["token"].dump() + " 0\n");
            }
            if (dialogue_open && dialogue["active"] == false) dialogue_closed = true;
            if (dialogue_closed && (*d)["transition_confirm"] == true) {
                prompt_open = true;
                write_command(mod, "ai-confirm.txt",
                              "ZVKCONFIRM1 " + head + std::to_string(++nonce) + ' ' + std::to_string(now_ms()) +
                                  ' ' + ai["manual_inputs"].dump() + '\n');
            }
        }
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const platform::ProcessExit exit = run.get();
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    ASSERT_TRUE(route) << "the player was never tracked and free";
    EXPECT_TRUE(following) << "the route ran";
    ASSERT_TRUE(complete) << "the route never reached its end; by tick:" << seen;
    EXPECT_LT(horizontal_distance((*complete)["player"]["position"], end_x, end_z), 8.0f);
    EXPECT_TRUE(mesh_ready);

    // The samples of the walk, one a tick: the cartridge walks the speed its Sarn handler kept times
    // the stick over 160 a frame along the camera's axes (stick up +z, right -x). The stick a
    // published tick chose is the pad of the next frame, which the walk of the frame after moves
    // by: stick * 25 / 160 from the tick's next sample to the one after.
    std::istringstream samples(test_support::read_file(mod / "movement-samples.csv"));
    std::map<std::uint64_t, std::pair<float, float>> walk;
    for (std::string row; std::getline(samples, row);) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (fields.size() >= 6) walk[std::stoull(fields[0])] = {std::stof(fields[3]), std::stof(fields[5])};
    }
    ASSERT_GT(walk.size(), 20u);
    ASSERT_FALSE(sticks.empty()) << "live.json showed the route following with the camera known";
    std::size_t doubled = 0;
    for (const auto& [tick, stick] : sticks) {
        const auto from = walk.find(tick + 1), to = walk.find(tick + 2);
        if (from == walk.end() || to == walk.end() || stick == std::pair{0, 0}) continue;
        const float step = 25.0f / 160.0f;
        EXPECT_NEAR(to->second.first - from->second.first, -static_cast<float>(stick.first) * step, 1e-3f) << tick;
        EXPECT_NEAR(to->second.second - from->second.second, static_cast<float>(stick.second) * step, 1e-3f) << tick;
        ++doubled;
    }
    EXPECT_GE(doubled, 2u) << "Sarn's movement handler met the doubled speed 25";

    EXPECT_TRUE(dialogue_open) << "the dialogue box opened after the route";
    EXPECT_TRUE(dialogue_closed) << "ai-dialogue.txt advanced it";
    EXPECT_TRUE(prompt_open) << "its choice opened the transition prompt";
    EXPECT_EQ(confirmations, 1u) << "ai-confirm.txt confirmed the open prompt";
    const std::optional<json> last = read_live(mod);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["transition_confirm"], false) << "the confirmation closed the prompt";

    const std::string tags = test_support::read_file(log);
    EXPECT_NE(tags.find("mod=sarn-run-speed-2x-enabled\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("mod=sarn-run-speed-2x-applied\n"), std::string::npos) << tags;
}

}  // namespace
}  // namespace zvk::boot::native
