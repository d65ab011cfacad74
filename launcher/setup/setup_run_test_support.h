#pragma once
// For the tests that run ZVK-Setup end to end: a launcher copy in a folder of the test's own with
// the game program beside it, run once so that it writes its helper out into its default profile;
// the helper then runs there as the launcher starts it (its environment, its folder's files).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/shell/launcher_run_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher::testing {

class HelperFolder {
public:
    HelperFolder() {
        m_launcher.add_game_program();
        const platform::ProcessExit start = m_launcher.run({});
        const nlohmann::json record = start_up_record(start);
        if (!record.is_object()) {
            ADD_FAILURE() << "the launcher did not start: " << start.stderr_text;
            return;
        }
        m_helper = record.value("setup_helper_path", "");
        EXPECT_EQ(record["init_exit_code"], 0) << start.stderr_text;
    }

    const LauncherFolder& launcher() const noexcept { return m_launcher; }
    fs::path profile() const { return m_launcher.default_profile(); }
    const fs::path& helper() const noexcept { return m_helper; }

    /// The helper's options for `verb` with the launcher's environment.
    platform::ProcessOptions options(std::string verb, std::vector<std::string> extra = {}, std::uint64_t window = 0,
                                     test_support::Environment set = {}, std::vector<std::string> unset = {},
                                     bool display = false) const {
        std::vector<std::string> arguments{"--frontend-worker", std::move(verb), profile().string(),
                                           std::to_string(window)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        set.emplace_back("ZVK_LAUNCHER_EXE", m_launcher.launcher().string());
        set.emplace_back("ZVK_DATA_ROOT", m_launcher.default_data_root().string());
        return m_launcher.program_options(m_helper, std::move(arguments), std::move(set), std::move(unset), display);
    }
    platform::ProcessExit run(std::string verb, std::vector<std::string> extra = {}, test_support::Environment set = {}) const {
        return test_support::run_child(options(std::move(verb), std::move(extra), 0, std::move(set)));
    }

    std::string file(const fs::path& name) const { return test_support::read_file(profile() / name); }
    void write(const fs::path& name, const std::string& text) const { test_support::write_file(profile() / name, text); }

private:
    LauncherFolder m_launcher;
    fs::path m_helper;
};

}  // namespace zvk::launcher::testing
