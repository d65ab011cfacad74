// The navigation mod in a probe run of the cartridge, as the live tools drive it: once live.json
// shows the player tracked and free, the test keeps a two-point route in ai-command.txt fresh and
// answers the cartridge's open dialogue with a choice in ai-dialogue.txt, both as the tool
// rewrites them; no one touches the pads. The cartridge's dialogue stays open all run, so every
// sixth poll stops the route again, before live.json shows it: the tick that publishes reads the
// route afresh.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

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
    EXPECT_TRUE(states.count("calibrating_forward")) << "the route ran";

    // The poll's "input" records: the choice's stick as port 0's input.
    bool choice = false;
    for (const auto& r : test_support::trace_records(test_support::read_file(trace), "input"))
        if (r.size() >= 6 && signed_value(r[4]) == 0 && signed_value(r[5]) == -60 && r[3] == "0") choice = true;
    EXPECT_TRUE(choice) << "a poll gave the game stick y -60 and no buttons";

    const std::string tags = test_support::read_file(log);
    EXPECT_NE(tags.find("mod=navigation-enabled\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("mod=sarn-run-speed-2x-enabled\n"), std::string::npos) << tags;
}

}  // namespace
}  // namespace zvk::boot::native
