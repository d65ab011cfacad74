// The main window follows controller files another process changed: on the reader's thread every
// 250 ms, applied on the UI thread only while the controllers popup is closed.
#include "launcher/frontend/input_files_test_support.h"
#include "boot/services/config_file_reader.h"
#include "launcher/frontend/frontend.h"
#include "tools/test_support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace zvk::launcher {
namespace {

namespace fs = std::filesystem;

using testing::WaitFor;
using testing::WriteText;

class InputPoll : public ::testing::Test {
protected:
    InputPoll() { ui.profile_folder = folder.path(); }
    test_support::TempFolder folder;
    Ui ui;
};

TEST_F(InputPoll, AFileAnotherProcessChangedIsAppliedOnlyOnceTheControllersPopupIsClosed) {
    ui.open_popup = "controllers";
    ui.PollControllerFiles();
    EXPECT_EQ(ui.controller_file_reader, nullptr) << "nothing while the popup is open";
    ui.open_popup.clear();
    ui.PollControllerFiles();
    ASSERT_NE(ui.controller_file_reader, nullptr);
    EXPECT_EQ(ui.controller_configs[1].device, -1);

    host::ControllerConfig written;
    written.device = 2;
    written.stick = 1;
    ui.open_popup = "controllers";
    // Another launcher process saves both files.
    const std::string script = "printf '" + host::format_controller_config(written) + "' > '" + (folder / "controller-2.ini").string() +
                               "' && printf 'version=1\\nexclude=xinput:3\\n' > '" + (folder / "controller-auto.ini").string() + "'";
    const platform::ProcessExit wrote = test_support::run_child("/bin/sh", {"-c", script});
    ASSERT_EQ(wrote.exit_code, 0) << wrote.stderr_text;
    // While open: the reader's passes go on, the Ui takes none of them.
    const auto open_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < open_until) {
        ui.PollControllerFiles();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ui.controller_configs[1].device, -1);
    EXPECT_TRUE(ui.controller_assignment.excluded.empty());

    ui.open_popup.clear();
    EXPECT_TRUE(WaitFor([&] {
        ui.PollControllerFiles();
        return ui.controller_configs[1].device == 2;
    }));
    EXPECT_EQ(ui.controller_configs[1].stick, 1);
    EXPECT_EQ(ui.controller_assignment.configs[1].device, 2);
    EXPECT_EQ(ui.controller_assignment.excluded, (std::set<std::string>{"xinput:3"}));
    EXPECT_EQ(ui.resolved_devices[1], 2) << "an explicit pad is that player's, connected or not";
    // An invalid text leaves the player; a missing exclusions file empties the set.
    WriteText(folder / "controller-2.ini", "version=1\n");
    fs::remove(folder / "controller-auto.ini");
    EXPECT_TRUE(WaitFor([&] {
        ui.PollControllerFiles();
        return ui.controller_assignment.excluded.empty();
    }));
    EXPECT_EQ(ui.controller_configs[1].device, 2);
    // The controllers window edits the files itself and never polls.
    Ui window;
    window.profile_folder = folder.path();
    window.controllers_window = true;
    window.PollControllerFiles();
    EXPECT_EQ(window.controller_file_reader, nullptr);
}

}  // namespace
}  // namespace zvk::launcher
