#pragma once
// For the tests that run the built ZVK-Launcher: a copy of it in a temporary folder of the test's
// own (its beside-the-launcher files are the test's), with an environment whose home, data and
// runtime folders lie in that folder, so no run reaches the user's own folders or another test's
// single-instance lock.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tools/test_support/test_support.h"

namespace zvk::launcher::testing {

namespace fs = std::filesystem;

class LauncherFolder {
public:
    /// `program`: the launcher build to copy (another one carries another helper resource).
    explicit LauncherFolder(const fs::path& program = ZVK_LAUNCHER_PATH) {
        for (const fs::path& folder : {home(), data_home(), config_home(), cache_home(), runtime(), launcher_folder()})
            fs::create_directories(folder);
        fs::copy_file(program, launcher());
    }

    /// Canonical, as the launcher sees its own path.
    const fs::path& path() const noexcept { return m_path; }
    fs::path home() const { return path() / "home"; }
    fs::path data_home() const { return path() / "data"; }
    fs::path config_home() const { return path() / "config"; }
    fs::path cache_home() const { return path() / "cache"; }
    fs::path runtime() const { return path() / "runtime"; }
    /// The folder of the launcher's copy, where its portable marker and storage-location file lie.
    fs::path launcher_folder() const { return path() / "program"; }
    fs::path launcher() const { return launcher_folder() / "ZVK-Launcher"; }
    /// The folder that holds the single-instance lock of runs in this folder.
    fs::path lock_folder() const { return runtime() / "zvk"; }
    fs::path default_data_root() const { return data_home() / "ZVKZadezo"; }
    /// The profile of a run without settings or options.
    fs::path default_profile() const { return default_data_root() / "profiles" / "default"; }

#ifdef ZVK_NATIVE_BOOT_PATH
    /// Puts the game program beside the launcher copy, where the setup helper looks for it.
    void add_game_program() const { fs::create_symlink(ZVK_NATIVE_BOOT_PATH, launcher_folder() / "zvk-native-boot"); }
#endif

    /// Runs the copy with `arguments`; `set` and `unset` change the test's environment for it.
    platform::ProcessExit run(std::vector<std::string> arguments, test_support::Environment set = {},
                              std::vector<std::string> unset = {}) const {
        return test_support::run_child(options(std::move(arguments), std::move(set), std::move(unset)));
    }

    /// The same run's options. Without `display` the run has none: every message is a line on
    /// standard error.
    platform::ProcessOptions options(std::vector<std::string> arguments, test_support::Environment set = {},
                                     std::vector<std::string> unset = {}, bool display = false) const {
        return program_options(launcher(), std::move(arguments), std::move(set), std::move(unset), display);
    }

    /// The options of another program (the helper, as the launcher starts it) in this folder's environment.
    platform::ProcessOptions program_options(const fs::path& program, std::vector<std::string> arguments,
                                             test_support::Environment set = {}, std::vector<std::string> unset = {},
                                             bool display = false) const {
        std::map<std::string, std::string> environment{{"HOME", home().string()},
                                                       {"XDG_DATA_HOME", data_home().string()},
                                                       {"XDG_CONFIG_HOME", config_home().string()},
                                                       {"XDG_CACHE_HOME", cache_home().string()},
                                                       {"XDG_RUNTIME_DIR", runtime().string()},
                                                       {"SDL_VIDEODRIVER", "dummy"},
                                                       {"SDL_AUDIODRIVER", "dummy"}};
        // The game programs these runs start share one shader cache of the build's tests: a cache
        // decides only how fast a run gets going, and a cold one for every test costs minutes.
        if (const char* tests = std::getenv("ZVK_TEST_BINARY_DIR"); tests != nullptr && *tests != '\0')
            environment["MESA_SHADER_CACHE_DIR"] = (fs::path(tests) / "mesa-shader-cache").string();
        for (auto& [name, value] : set) environment[name] = std::move(value);
        for (const std::string& name : unset) environment.erase(name);
        if (!display) unset.insert(unset.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        // What the run decides itself (the launcher, its helper and the game they start).
        for (const char* name : {"ZVK_LAUNCHER_SOFTWARE_GRAPHICS", "ZVK_SETUP_RELEASE_FEED", "ZVK_SUPPORT_WER",
                                 "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG", "ZVK_DIAGNOSTIC_HIDDEN_WINDOW",
                                 "ZVK_LAUNCHER_EXE", "ZVK_DATA_ROOT"})
            if (!environment.contains(name)) unset.emplace_back(name);
        return {program, std::move(arguments), {environment.begin(), environment.end()}, std::move(unset), {}};
    }

    void write(const fs::path& name, const std::string& bytes) const {
        std::ofstream(launcher_folder() / name, std::ios::binary) << bytes;
    }

private:
    test_support::TempFolder m_folder;
    fs::path m_path = fs::canonical(m_folder.path());
};

/// Every process below `pid` (its children, theirs, ...), as /proc lists them now.
inline std::vector<int> process_descendants(int pid) {
    std::map<int, std::vector<int>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0;
        if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
    }
    std::vector<int> found;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
        const int next = pending.back();
        pending.pop_back();
        for (const int child : children[next]) {
            found.push_back(child);
            pending.push_back(child);
        }
    }
    return found;
}

/// Waits, up to `limit`, until a session of the profile (a play session of its helper) has a
/// support log holding `tag`: the game got that far.
inline bool session_logged(const fs::path& profile, std::string_view tag, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(profile / "sessions", ec)) {
            const std::string log = test_support::read_file(entry.path() / "support.log");
            if (log.find(std::string(tag) + "\n") != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

/// The line a run without a display prints once its start-up is settled.
inline constexpr const char* start_up_gap =
    "ZVK-Launcher: no display for the main window (DISPLAY is not set; set it, or SDL_VIDEODRIVER)\n";

/// The start-up record of a run that reached the main window; null when it printed none.
inline nlohmann::json start_up_record(const platform::ProcessExit& exit) {
    const nlohmann::json record = nlohmann::json::parse(exit.stdout_text, nullptr, false);
    if (record.is_discarded() || !record.is_object() || record.value("kind", "") != "zvk-launcher-start-up")
        return nullptr;
    return record;
}

}  // namespace zvk::launcher::testing
