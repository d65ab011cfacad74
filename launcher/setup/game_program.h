#pragma once
// The game program as ZVK-Setup finds and runs it: zvk-native-boot beside the launcher, asked for
// its front-end version and identity, run to verify a game image, and started to play. Every run
// is a supervised child, so that nothing of it outlives the helper.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvk::launcher::setup {

inline constexpr std::string_view game_program_name = "zvk-native-boot";
/// What `--frontend-version` prints (one line) from a program this launcher can drive.
inline constexpr std::string_view frontend_version = "zvk-frontend-1";
/// The most of a run's standard output and error that is kept.
inline constexpr std::size_t max_run_output = 65536;

/// The game program beside the launcher (ZVK_LAUNCHER_EXE names the launcher); empty when the
/// launcher is unknown.
std::filesystem::path GameProgramBesideLauncher();
/// A regular file that may be run.
bool IsProgramFile(const std::filesystem::path& path);

struct ProgramRun {
    bool started = false;
    std::string start_error;
    bool timed_out = false;              // killed when its time ran out
    std::uint32_t exit_code = 0;         // a signal reads as its exception code
    std::string output;                  // standard output, at most `max_run_output` bytes
    std::string errors;                  // the end of standard error, at most `max_run_output` bytes
};

struct ProgramStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;   // set over the helper's own
    std::optional<std::chrono::milliseconds> limit;                 // none: as long as it runs
    std::function<void(int pid)> while_running{};                   // called every 200 ms meanwhile
};

/// Runs the program to its end with an empty standard input.
ProgramRun RunProgram(const ProgramStart& start);

enum class ImageCheck { verified, invalid, failed };
struct ImageVerification {
    ImageCheck check = ImageCheck::failed;
    ProgramRun run;
};
/// A probe run of three video retraces on the image (with a watchdog of 5 minutes): exit 0
/// verifies it, exit 2 (an image the program refuses) makes it invalid, anything else leaves it
/// unchecked.
ImageVerification VerifyGameImage(const std::filesystem::path& program, const std::filesystem::path& image);

}  // namespace zvk::launcher::setup
