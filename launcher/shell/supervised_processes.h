#pragma once
// The processes the launcher supervises: the setup helper run with a verb, or a copy of the
// launcher in its live-tool mode for a tool window. Each runs in the process group of its record,
// which ends with the record (and with the launcher, however it ends), and is watched by polling.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_messages.h"

namespace zvk::launcher {

struct LauncherState;
struct ProcessRecord;

namespace supervision_text {
inline constexpr std::string_view no_session = "Cannot create a supervised session.";
inline constexpr std::string_view helper_missing = "The setup helper is missing. Extract the complete launcher package.";
inline constexpr std::string_view not_supervised = "Cannot supervise the session.";
}  // namespace supervision_text

/// The program and arguments (after its name) that a verb starts.
struct SupervisedCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

/// Whether the verb starts a copy of the launcher rather than the setup helper.
bool StartsLauncherCopy(std::string_view verb);
/// The command of `verb` with `window` as its owner (or, for "play", its parent): the helper's
/// `--frontend-worker` line with the region of "init" and the diagnostics of "play", or the
/// launcher's `--live-tool` line.
SupervisedCommand SupervisedCommandOf(const LauncherState& state, std::string_view verb, platform::WindowHandle window);

/// Whether the record holds a process that still runs. One that has ended is collected, so that
/// its exit code can be read.
bool ProcessRunning(ProcessRecord& record);
/// Ends what still runs in the record and empties it.
void CloseProcessRecord(ProcessRecord& record);

/// Starts `verb` in `record` unless the record's process still runs; true when a new process runs
/// there. On failure the state's status text says why.
bool StartSupervisedProcess(LauncherState& state, ProcessRecord& record, std::string_view verb,
                            platform::WindowHandle window);
/// Starts `verb` in a new record of the background list; true when it runs.
bool StartBackgroundProcess(LauncherState& state, std::string_view verb, platform::WindowHandle window);
/// Removes (and so ends) every record of the list that is empty or whose process has ended,
/// keeping the others in their order; returns how many went.
std::size_t PruneFinishedProcesses(std::vector<std::unique_ptr<ProcessRecord>>& list);

/// One argument quoted as the system's command-line splitter takes it back unchanged: always in
/// double quotes, a quote escaped by a backslash, and backslashes doubled where they precede a
/// quote (the closing one included).
std::string QuoteCommandArgument(std::string_view text);

/// For `platform::enumerate_windows`: the first visible (or minimised) window of the process
/// `process_id` is restored when minimised and brought to the foreground, and the walk stops
/// (false); every other window lets it go on (true).
bool BringProcessWindowToFront(platform::WindowHandle window, std::uint32_t process_id);

}  // namespace zvk::launcher
