/*
 * Locates the game program, runs it as a supervised child and turns a probe run into a verdict on
 * an image. VerifyGameImage is a RunProgram call with fixed arguments and a limit, whose exit code
 * it maps to an ImageCheck. RunProgram sends the child's output to temporary files and reads them
 * back only after the child has ended, so a run with much output cannot block on a full pipe.
 */
#include "launcher/setup/game_program.h"

#include <algorithm>
#include <system_error>

#include "launcher/shell/launcher_environment.h"
#include "platform/child_process.h"
#include "platform/environment.h"

namespace zvk::launcher::setup {

namespace {

// The probe's own watchdog lies far above what a verification takes, also on a slow machine that
// fills its shader cache for the first time, so that only a run that hangs trips it; the helper's
// bound comes after it and only keeps a run that ignores its watchdog from holding the helper.
constexpr std::string_view probe_watchdog_ms = "300000";
constexpr std::chrono::minutes probe_limit{6};
constexpr std::uint32_t image_refused_exit = 2;
constexpr std::chrono::milliseconds poll_interval{200};

// Keeps at most `max_run_output` bytes, from the start or from the end. With `keep_end` a file of
// 100,000 bytes is read from offset 34,464. A file that cannot be sized or read gives an empty
// text, the same as a run that printed nothing.
std::string ReadBack(const platform::StreamFile& file, bool keep_end) {
    std::uint64_t size = 0;
    if (!file.size(size)) return {};
    const std::uint64_t kept = std::min<std::uint64_t>(size, max_run_output);
    std::string text(static_cast<std::size_t>(kept), '\0');
    if (!file.read_at(keep_end ? size - kept : 0, text)) return {};
    return text;
}

}  // namespace

// A relative launcher path also gives an empty result, since it would depend on the helper's
// working directory.
std::filesystem::path GameProgramBesideLauncher() {
    const std::optional<std::string> launcher = platform::get_environment(std::string(launcher_variable::launcher_exe));
    if (!launcher || launcher->empty()) return {};
    const std::filesystem::path path(*launcher);
    if (!path.is_absolute()) return {};
    return path.parent_path() / game_program_name;
}

// Also false for the empty path GameProgramBesideLauncher may return, so callers can pass its
// result straight in. Only the owner's execute bit counts.
bool IsProgramFile(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

ProgramRun RunProgram(const ProgramStart& start) {
    ProgramRun run;
    platform::StreamFile input;
    platform::StreamFile output;
    platform::StreamFile errors;
    if (!platform::StreamFile::open_null_device(input) || !platform::StreamFile::create_temporary("zvk-setup", output) ||
        !platform::StreamFile::create_temporary("zvk-setup", errors)) {
        run.start_error = "cannot open the program's output files";
        return run;
    }
    platform::ChildStartOptions options;
    options.program = start.program;
    options.args = start.arguments;
    options.standard_input = &input;
    options.standard_output = &output;
    options.standard_error = &errors;
    options.environment = start.environment;
    platform::SupervisedChild child;
    if (!platform::SupervisedChild::start(options, child, run.start_error)) return run;
    run.started = true;
    using clock = std::chrono::steady_clock;
    const auto deadline = start.limit ? clock::now() + *start.limit : clock::time_point::max();
    // Starts as timed out so that a limit already used up before the first wait leads to the
    // termination below.
    platform::SupervisedChild::WaitResult waited = platform::SupervisedChild::WaitResult::timed_out;
    // With a callback the wait is cut into slices of at most 200 ms, the last one shortened to the
    // time left. Rounding up turns a rest of 0.4 ms into a wait of 1 ms instead of 0. The callback
    // runs on this thread between slices, so a slow one delays noticing both the exit and the
    // deadline.
    while (start.while_running) {
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero()) break;
        const auto slice = std::min<clock::duration>(left, poll_interval);
        waited = child.wait(std::chrono::ceil<std::chrono::milliseconds>(slice));
        if (waited != platform::SupervisedChild::WaitResult::timed_out) break;
        start.while_running(child.pid());
    }
    if (!start.while_running) waited = child.wait(start.limit);
    // Every result but `exited` is reported as a timeout. The second wait has no bound: the exit
    // code and output are read only once the child is gone.
    if (waited != platform::SupervisedChild::WaitResult::exited) {
        run.timed_out = true;
        child.terminate(1);
        child.wait(std::nullopt);
    }
    // A missing exit code reads as 1, so it cannot pass for success.
    run.exit_code = child.exit_code().value_or(1);
    // Standard output keeps its beginning, where an answer stands; standard error keeps its end,
    // where the last messages are.
    run.output = ReadBack(output, false);
    run.errors = ReadBack(errors, true);
    return run;
}

ImageVerification VerifyGameImage(const std::filesystem::path& program, const std::filesystem::path& image) {
    ImageVerification verification;
    verification.run = RunProgram({program,
                                   {"--rom", image.string(), "--probe-retraces", "3", "--watchdog-ms",
                                    std::string(probe_watchdog_ms)},
                                   {},
                                   probe_limit});
    // A run that was cut off has no verdict, whatever its exit code; `check` then stays at its
    // initial `failed`.
    if (verification.run.started && !verification.run.timed_out) {
        if (verification.run.exit_code == 0) verification.check = ImageCheck::verified;
        else if (verification.run.exit_code == image_refused_exit) verification.check = ImageCheck::invalid;
    }
    return verification;
}

}  // namespace zvk::launcher::setup
