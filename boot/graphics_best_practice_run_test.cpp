// A probe run of the game program under the Khronos validation layer with its best-practice
// checks on: no barrier names an access its layout or stage does not serve, and no submission
// waits at the catch-all stage, so the layer reports nothing about barriers or waits.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "boot/graphics_run_probe_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

TEST(GraphicsBestPracticeRun, TheLayerReportsNoBarrierOrWaitOfAProbeRun) {
    test_support::TempFolder folder;
    const std::string log = (folder.path() / "validation.log").string();
    const std::string settings = (folder.path() / "vk_layer_settings.txt").string();
    {
        std::ofstream file(settings);
        file << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
             << "khronos_validation.report_flags = error,warn,perf\n"
             << "khronos_validation.log_filename = " << log << "\n"
             << "khronos_validation.enables = VK_VALIDATION_FEATURE_ENABLE_BEST_PRACTICES_EXT\n";
    }
    const platform::ProcessExit exit =
        graphics_run::run_probe(folder, true, {}, "5",
                                {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                                 {"VK_LAYER_SETTINGS_PATH", settings}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::string messages = test_support::read_file(log);
    // The checks ran: the layer always has something to say about this renderer.
    ASSERT_NE(messages.find("BestPractices"), std::string::npos) << "the layer wrote nothing";

    std::set<std::string> reported;
    const std::regex id(R"(\[ ([A-Za-z0-9_.-]+) \])");
    for (std::sregex_iterator it(messages.begin(), messages.end(), id), end; it != end; ++it) {
        reported.insert((*it)[1].str());
    }
    for (const std::string& message : reported) {
        EXPECT_EQ(message.find("Barrier"), std::string::npos) << message;
        EXPECT_EQ(message.find("AccessMask"), std::string::npos) << message;
        EXPECT_EQ(message.find("pipeline-stage-flags"), std::string::npos) << message;
        EXPECT_EQ(message.find("SubmitInfo"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace zvk::boot::native
