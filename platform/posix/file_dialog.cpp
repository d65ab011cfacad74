#include "platform/file_dialog.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "platform/desktop_open.h"
#include "platform/process.h"

namespace zvk::platform {

namespace fs = std::filesystem;

namespace {

// zenity's status when the player closed the chooser without a choice.
constexpr int cancelled_status = 1;

// The chooser's one line of output, or nothing when it printed none or several.
std::optional<std::string> single_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text.find('\n') != std::string::npos) return std::nullopt;
    return text;
}

FileDialogChoice run_dialog(std::vector<std::string> arguments, const DialogRunner& runner) {
    // Cleared on every way out, the runner's exceptions included.
    struct OpenMark {
        OpenMark() { file_dialog_open().exchange(true); }
        ~OpenMark() { file_dialog_open().exchange(false); }
    } mark;
    const std::optional<DialogRun> run = runner ? runner(arguments) : std::nullopt;
    if (!run) return {DialogOutcome::unavailable, {}};
    if (run->signal == 0 && run->exit_code == cancelled_status) return {DialogOutcome::cancelled, {}};
    if (run->signal != 0 || run->exit_code != 0) return {DialogOutcome::failed, {}};
    std::optional<std::string> path = single_line(run->output);
    if (!path || !fs::path(*path).is_absolute()) return {DialogOutcome::failed, {}};
    return {DialogOutcome::chosen, std::move(*path)};
}

std::vector<std::string> file_arguments(const std::vector<FileDialogFilter>& filters) {
    std::vector<std::string> arguments{"--file-selection"};
    for (const FileDialogFilter& filter : filters) {
        // zenity's form: "Name | *.a *.b".
        std::string patterns;
        std::string_view rest = filter.extensions;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view extension = rest.substr(0, comma);
            if (!extension.empty()) patterns += (patterns.empty() ? "*." : " *.") + std::string(extension);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (!patterns.empty()) arguments.push_back("--file-filter=" + filter.name + " | " + patterns);
    }
    return arguments;
}

}  // namespace

std::atomic<bool>& file_dialog_open() {
    static std::atomic<bool> open{false};
    return open;
}

std::optional<DialogRun> run_zenity(const std::vector<std::string>& arguments) {
    const std::optional<fs::path> zenity = find_program_on_path("zenity");
    if (!zenity) return std::nullopt;
    ProcessOptions options;
    options.program = *zenity;
    options.args = arguments;
    std::string error;
    std::optional<Process> chooser = Process::start(options, error);
    if (!chooser) return std::nullopt;
    // The chooser is modal: the player takes as long as they like.
    const ProcessExit answer = chooser->wait(std::chrono::hours(24 * 365));
    return DialogRun{answer.exit_code, answer.signal, answer.stdout_text};
}

FileDialogChoice open_file_dialog(const std::vector<FileDialogFilter>& filters, const DialogRunner& runner) {
    return run_dialog(file_arguments(filters), runner);
}

FileDialogChoice save_file_dialog(const std::vector<FileDialogFilter>& filters, const DialogRunner& runner) {
    std::vector<std::string> arguments = file_arguments(filters);
    arguments.insert(arguments.end(), {"--save", "--confirm-overwrite"});
    return run_dialog(std::move(arguments), runner);
}

FileDialogChoice pick_folder_dialog(const DialogRunner& runner) {
    return run_dialog({"--file-selection", "--directory"}, runner);
}

FolderChoice choose_folder(std::string_view title, const fs::path& start, std::uint64_t owner) {
    std::vector<std::string> arguments{"--file-selection", "--directory", "--title=" + std::string(title)};
    std::error_code ec;
    // The trailing separator opens the chooser inside the folder rather than at its parent.
    if (!start.empty() && fs::is_directory(start, ec)) arguments.push_back("--filename=" + (start / "").string());
    if (owner != 0) arguments.insert(arguments.end(), {"--modal", "--attach=" + std::to_string(owner)});
    FileDialogChoice choice = run_dialog(std::move(arguments), run_zenity);
    if (choice.outcome != DialogOutcome::chosen) return {choice.outcome, {}};
    if (!fs::is_directory(choice.path, ec)) return {DialogOutcome::failed, {}};
    return {DialogOutcome::chosen, fs::path(choice.path)};
}

}  // namespace zvk::platform
