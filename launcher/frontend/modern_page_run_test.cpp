// End to end: a modern profile enabled and saved through the launcher's modern controls page
// drives the game program. The page's style choice writes modern-controls.ini beside the
// player's controller.ini; the game program on the test cartridge, given that controller file and
// a replayed modern player, hands the player to the shoulder view.
#include "tools/test_support/modern_probe.h"
#include "launcher/frontend/frontend.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

/// A click on an element carrying the action, as the document would deliver it.
void Click(Ui& ui, const std::string& action) {
    Rml::Element button("button");
    button.SetAttribute("data-action", action);
    Rml::Event event(&button, "click", {}, true);
    ui.ProcessEvent(event);
}

TEST(ModernPageRun, AProfileEnabledOnThePageReachesTheGameAsAModernPlayer) {
    test_support::TempFolder profile;
    Ui ui;
    ui.profile_folder = profile.path();
    ui.xinput_get_state = [](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
        if (index != 0) return 1167;
        *state = host::XInputState{};
        return 0;
    };
    ui.window_focus_test = [] { return true; };
    ui.RefreshDeviceStates();
    ui.OpenPopup("controllers");
    ASSERT_TRUE(ui.SaveDeviceAssignment(0));
    ASSERT_TRUE(fs::exists(profile / "controller.ini"));
    ASSERT_FALSE(ui.PlayerUsesKeyboard());

    // The style choice saves the profile; the toggle after it saves the page's edit on top.
    Click(ui, "mc-style-modern");
    ASSERT_TRUE(ui.modern_settings[0].enabled);
    Click(ui, "mc-combat-transparency");
    host::PlayerInputSettings saved;
    ASSERT_TRUE(host::parse_modern_controls(test_support::read_file(profile / "modern-controls.ini"), saved));
    EXPECT_TRUE(saved.enabled);
    EXPECT_FALSE(saved.combat_transparency);

    // Stick look (800, -400) with the modern-actions flag on every poll, as a modern pad player.
    std::string script = "zvk-phase8-input-v9\n";
    for (int i = 0; i < 40; ++i) script += std::to_string(i) + "," + std::to_string(i + 1) + ",1,0,0,0,5,800,-400,128,0,0,0,1\n";
    test_support::modern_run::ModernProbe probe;
    ASSERT_NO_FATAL_FAILURE(test_support::modern_run::run_modern_probe_with(profile / "controller.ini", script, 24, probe));
    EXPECT_FALSE(test_support::trace_records(probe.trace, "pc-shoulder-acquire").empty()) << probe.trace;

    // The same run with the page's mapping style chosen again: no modern player to acquire.
    Click(ui, "mc-style-mapping");
    ASSERT_FALSE(ui.modern_settings[0].enabled);
    test_support::modern_run::ModernProbe mapped;
    ASSERT_NO_FATAL_FAILURE(test_support::modern_run::run_modern_probe_with(profile / "controller.ini", script, 24, mapped));
    EXPECT_TRUE(test_support::trace_records(mapped.trace, "pc-shoulder-acquire").empty()) << mapped.trace;
}

}  // namespace
}  // namespace zvk::launcher
