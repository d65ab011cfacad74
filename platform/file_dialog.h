#pragma once
// The desktop's file and folder choosers: zenity's file selection here, found on PATH (tests put a
// stand-in of their own there or inject a runner), started with an argument vector and never
// through a shell. Each call blocks until the player answers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {

enum class DialogOutcome { chosen, cancelled, unavailable, failed };

struct FolderChoice {
    using Outcome = DialogOutcome;
    Outcome outcome = Outcome::failed;
    std::filesystem::path folder;  // absolute, when chosen
};

/// Asks the player for an existing folder, opened at `start` when that names one (modal over the
/// X window `owner`, 0 for none), and waits for the answer: `unavailable` when no chooser can
/// run, `failed` when it ended in error or named no existing folder.
FolderChoice choose_folder(std::string_view title, const std::filesystem::path& start, std::uint64_t owner);

/// A chooser's file filter: its name and extensions without dots, comma-separated ("rtz").
struct FileDialogFilter {
    std::string name;
    std::string extensions;
};

/// The path the player chose, as the chooser wrote it (bytes, not checked as text).
struct FileDialogChoice {
    DialogOutcome outcome = DialogOutcome::failed;
    std::string path;
};

/// How a chooser ran: nothing when it could not be started, else its exit and what it printed.
struct DialogRun {
    int exit_code = -1;
    int signal = 0;
    std::string output;
};
/// Runs the chooser with these arguments (the program's name not among them).
using DialogRunner = std::function<std::optional<DialogRun>(const std::vector<std::string>& arguments)>;
/// zenity from PATH; nothing when it is not there.
std::optional<DialogRun> run_zenity(const std::vector<std::string>& arguments);

/// An existing file, offered through the filters in order.
FileDialogChoice open_file_dialog(const std::vector<FileDialogFilter>& filters, const DialogRunner& runner = run_zenity);
/// A file to write (the chooser asks before overwriting).
FileDialogChoice save_file_dialog(const std::vector<FileDialogFilter>& filters, const DialogRunner& runner = run_zenity);
/// An existing folder.
FileDialogChoice pick_folder_dialog(const DialogRunner& runner = run_zenity);

/// Set while one of the three dialogs above runs: input meant for the game window's overlays waits.
std::atomic<bool>& file_dialog_open();

}  // namespace zvk::platform
