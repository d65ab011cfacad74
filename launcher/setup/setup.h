#pragma once
// ZVK-Setup, the launcher's setup helper: a program of its own that the launcher carries, writes
// into the profile folder and runs with a verb for game-image import and verification, update
// checks and the start of the game. It reports through the exchange files of the profile folder.

#include <span>
#include <string>

namespace zvk::launcher::setup {

namespace setup_exit {
inline constexpr int ok = 0;
inline constexpr int failed = 1;           // the status text says why
inline constexpr int not_available = 2;    // the verb is not built yet
inline constexpr int usage = 64;
}  // namespace setup_exit

/// Runs ZVK-Setup with `arguments` (after the program's name) and returns its exit code; "play"
/// returns the game's.
int SetupMain(std::span<const std::string> arguments);

}  // namespace zvk::launcher::setup
