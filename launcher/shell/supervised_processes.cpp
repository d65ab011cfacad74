/*
 * Turns a verb into a command line, starts it as a supervised child and later answers whether it
 * still runs. `StartSupervisedProcess` fills a record that its caller owns;
 * `StartBackgroundProcess` does the same with a new record and adds it to the state's list.
 * Starting and pruning both rely on `ProcessRunning`, which polls without blocking, and a failed
 * start is reported through the state's status text. Argument quoting and raising another
 * process's window stand apart from that path.
 */
#include "launcher/shell/supervised_processes.h"

#include <algorithm>
#include <chrono>

#include "launcher/shell/launcher_state.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "platform/child_process.h"

namespace zvk::launcher {

namespace {

constexpr std::string_view live_tool_option = "--live-tool";
constexpr std::string_view profile_option = "--profile";
constexpr std::string_view helper_option = "--helper";
constexpr std::string_view owner_option = "--owner";

void AddPathOption(std::vector<std::string>& arguments, std::string_view option, const std::filesystem::path& path) {
    // An unset path adds neither the option nor a value, so no option goes out without its
    // argument.
    if (path.empty()) return;
    arguments.emplace_back(option);
    arguments.push_back(path.string());
}

}  // namespace

bool StartsLauncherCopy(std::string_view verb) {
    return std::find(launcher_copy_verbs.begin(), launcher_copy_verbs.end(), verb) != launcher_copy_verbs.end();
}

SupervisedCommand SupervisedCommandOf(const LauncherState& state, std::string_view verb, platform::WindowHandle window) {
    // The handle travels as decimal digits: 0x100802 becomes 1050626.
    const std::string window_text = std::to_string(window);
    if (StartsLauncherCopy(verb)) {
        // The launcher's own path as it settled it at start-up.
        return {state.launcher_path,
                {std::string(live_tool_option), std::string(verb), std::string(profile_option),
                 state.profile_folder.string(), std::string(helper_option), state.setup_helper_path.string(),
                 std::string(owner_option), window_text}};
    }
    SupervisedCommand command{state.setup_helper_path,
                              {std::string(frontend_worker_option), std::string(verb), state.profile_folder.string(),
                               window_text}};
    std::vector<std::string>& arguments = command.arguments;
    if (verb == setup_verb::init && !state.region.empty()) {
        arguments.emplace_back(region_option);
        arguments.push_back(state.region);
    }
    if (verb == setup_verb::play) {
        AddPathOption(arguments, input_replay_option, state.input_replay_file);
        AddPathOption(arguments, progress_output_option, state.progress_output_file);
        // One folder has two possible option names. The weather flag picks the name, and with no
        // folder set neither is passed, whatever the flag says.
        AddPathOption(arguments, state.weather_diagnostics ? weather_diagnostics_option : diagnostics_option,
                      state.diagnostics_folder);
        AddPathOption(arguments, cutscene_review_option, state.cutscene_review_request);
    }
    return command;
}

bool ProcessRunning(ProcessRecord& record) {
    if (record.process.pid() <= 0) return false;
    // A wait of zero only polls: `timed_out` means the process has not ended yet, and any other
    // result counts as not running.
    return record.process.wait(std::chrono::milliseconds(0)) == platform::SupervisedChild::WaitResult::timed_out;
}

void CloseProcessRecord(ProcessRecord& record) { record.process = platform::SupervisedChild{}; }

bool StartSupervisedProcess(LauncherState& state, ProcessRecord& record, std::string_view verb,
                            platform::WindowHandle window) {
    // This refusal leaves the record and the status text untouched, unlike a failed start, which
    // sets the text.
    if (ProcessRunning(record)) return false;
    CloseProcessRecord(record);
    const SupervisedCommand command = SupervisedCommandOf(state, verb, window);
    // Every verb runs in the helper's folder with the launcher's own environment, which carries
    // ZVK_LAUNCHER_EXE and ZVK_DATA_ROOT. The child joins its record's group before its program
    // runs, so nothing of it ever runs unsupervised.
    platform::ChildStartOptions options;
    options.program = command.program;
    options.args = command.arguments;
    // The folder comes from the helper's path even when a launcher copy starts, so the live tools
    // need that folder to exist too.
    options.working_directory = state.setup_helper_path.parent_path();
    std::string error;
    platform::ChildStartFailure failure = platform::ChildStartFailure::program;
    if (!platform::SupervisedChild::start(options, record.process, error, &failure)) {
        switch (failure) {
        case platform::ChildStartFailure::resources: state.status_text = supervision_text::no_session; break;
        case platform::ChildStartFailure::supervision: state.status_text = supervision_text::not_supervised; break;
        case platform::ChildStartFailure::program: state.status_text = supervision_text::helper_missing; break;
        }
        return false;
    }
    return true;
}

bool StartBackgroundProcess(LauncherState& state, std::string_view verb, platform::WindowHandle window) {
    // The record joins the list only after its process has started, so a failed start leaves
    // nothing behind. The list holds pointers, so a record keeps its address while the list grows.
    auto record = std::make_unique<ProcessRecord>();
    if (!StartSupervisedProcess(state, *record, verb, window)) return false;
    state.background_processes.push_back(std::move(record));
    return true;
}

std::size_t PruneFinishedProcesses(std::vector<std::unique_ptr<ProcessRecord>>& list) {
    return std::erase_if(list, [](const std::unique_ptr<ProcessRecord>& record) {
        // The null test has to come first, as `ProcessRunning` needs a record to look at.
        return record == nullptr || !ProcessRunning(*record);
    });
}

std::string QuoteCommandArgument(std::string_view text) {
    std::string quoted = "\"";
    // Backslashes are counted and held back until the next character decides how many to write.
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes becomes 2n + 1 before a quote and stays n before any other
        // character: one backslash and a quote give three backslashes and the quote, while two
        // before a `b` stay two.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted.push_back(c);
        backslashes = 0;
    }
    // A run at the end meets the closing quote: a text of two backslashes is written with four, so
    // the quote still closes the argument.
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

bool BringProcessWindowToFront(platform::WindowHandle window, std::uint32_t process_id) {
    if (platform::window_process_id(window) != process_id) return true;
    // A minimised window counts as shown, as it is one click away.
    const bool minimised = platform::window_minimised(window);
    // A hidden window is passed over, so a later window of the same process can still be the one
    // raised.
    if (!minimised && !platform::window_visible(window)) return true;
    if (minimised) platform::restore_window(window);
    platform::set_foreground_window(window);
    return false;
}

}  // namespace zvk::launcher
