#pragma once
// For the tests that run the built ZVK-Launcher: a copy of it in a temporary folder of the test's
// own (its beside-the-launcher files are the test's), with an environment whose home, data and
// runtime folders lie in that folder, so no run reaches the user's own folders or another test's
// single-instance lock.

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher::testing {

namespace fs = std::filesystem;

class LauncherFolder {
public:
    LauncherFolder() {
        fs::create_directories(home());
        fs::create_directories(data_home());
        fs::create_directories(runtime());
        fs::create_directories(launcher_folder());
        fs::copy_file(ZVK_LAUNCHER_PATH, launcher());
    }

    /// Canonical, as the launcher sees its own path.
    const fs::path& path() const noexcept { return m_path; }
    fs::path home() const { return path() / "home"; }
    fs::path data_home() const { return path() / "data"; }
    fs::path runtime() const { return path() / "runtime"; }
    /// The folder of the launcher's copy, where its portable marker and storage-location file lie.
    fs::path launcher_folder() const { return path() / "program"; }
    fs::path launcher() const { return launcher_folder() / "ZVK-Launcher"; }
    /// The folder that holds the single-instance lock of runs in this folder.
    fs::path lock_folder() const { return runtime() / "zvk"; }
    fs::path default_data_root() const { return data_home() / "ZVKZadezo"; }

    /// Runs the copy with `arguments`; `set` and `unset` change the test's environment for it.
    platform::ProcessExit run(std::vector<std::string> arguments, test_support::Environment set = {},
                              std::vector<std::string> unset = {}) const {
        return test_support::run_child(options(std::move(arguments), std::move(set), std::move(unset)));
    }

    /// The same run's options. Without `display` the run has none: every message is a line on
    /// standard error.
    platform::ProcessOptions options(std::vector<std::string> arguments, test_support::Environment set = {},
                                     std::vector<std::string> unset = {}, bool display = false) const {
        std::map<std::string, std::string> environment{{"HOME", home().string()},
                                                       {"XDG_DATA_HOME", data_home().string()},
                                                       {"XDG_RUNTIME_DIR", runtime().string()},
                                                       {"SDL_VIDEODRIVER", "dummy"}};
        for (auto& [name, value] : set) environment[name] = std::move(value);
        for (const std::string& name : unset) environment.erase(name);
        if (!display) unset.insert(unset.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        if (!environment.contains("ZVK_LAUNCHER_SOFTWARE_GRAPHICS")) unset.emplace_back("ZVK_LAUNCHER_SOFTWARE_GRAPHICS");
        return {launcher(), std::move(arguments), {environment.begin(), environment.end()}, std::move(unset), {}};
    }

    void write(const fs::path& name, const std::string& bytes) const {
        std::ofstream(launcher_folder() / name, std::ios::binary) << bytes;
    }

private:
    test_support::TempFolder m_folder;
    fs::path m_path = fs::canonical(m_folder.path());
};

/// The line a run prints once its start-up is settled (until the main window exists).
inline constexpr const char* start_up_gap = "ZVK-Launcher: the main window is not available yet\n";

/// The start-up record of a run that reached the main window; null when it printed none.
inline nlohmann::json start_up_record(const platform::ProcessExit& exit) {
    const nlohmann::json record = nlohmann::json::parse(exit.stdout_text, nullptr, false);
    if (record.is_discarded() || !record.is_object() || record.value("kind", "") != "zvk-launcher-start-up")
        return nullptr;
    return record;
}

}  // namespace zvk::launcher::testing
