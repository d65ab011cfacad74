#pragma once
// What the launcher's input-file tests share: whole files written at once, and a bounded wait for
// what another process or the poll does.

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

}  // namespace zvk::launcher::testing
