#pragma once
// What the launcher's input-file tests share: whole files written at once, a bounded wait for
// what another process or the poll does, and the folders of a run of the game program.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace zvk::launcher::testing {

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

/// Runs `step` until it returns true, at most `seconds`; the last answer.
template <typename Step>
bool WaitFor(Step step, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!step()) {
        if (std::chrono::steady_clock::now() > deadline) return step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// A game folder holding a copy of the game program, and a profile folder, both under `root`.
struct GameFolders {
    std::filesystem::path game;
    std::filesystem::path profile;
    std::filesystem::path program;
};
inline GameFolders MakeGameFolders(const std::filesystem::path& root, const std::filesystem::path& native_boot) {
    GameFolders folders{root / "game", root / "profile", root / "game" / "zvk-native-boot"};
    std::filesystem::create_directories(folders.game);
    std::filesystem::create_directories(folders.profile);
    std::filesystem::copy_file(native_boot, folders.program);
    return folders;
}

}  // namespace zvk::launcher::testing
