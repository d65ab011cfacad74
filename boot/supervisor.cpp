/*
 * Runs one game session in a child process and turns the way it ended into the parent's exit code.
 * supervise_child first gathers what the child will inherit: a temporary file as its standard
 * output, a token in shared memory and, where available, a channel for crash notices. It then
 * starts the child and waits, with a time limit for probe runs and none for play. Output that
 * passes the check is written to standard output; rejected output goes to standard error with a
 * line naming the child's exit code. The helpers build the argument list and read the result file
 * back, whole or just its tail.
 */
#include "boot/supervisor.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "boot/child_token.h"
#include "boot/crash_monitor.h"
#include "boot/result_lines.h"
#include "platform/child_process.h"
#include "platform/error_reporting.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/settings_store.h"
#include "platform/shared_memory.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot {
namespace {

// Not only for setup: an interrupted run, a failed wait, a failed relay and most rejected children
// also end with this code.
constexpr int parent_setup_failed = 3;
constexpr int game_image_failed = 2;
// Serves twice: as the code the timed-out child is terminated with and as the parent's own result.
constexpr std::uint32_t watchdog_exit_code = 4;
constexpr std::string_view watchdog_category = "watchdog";
constexpr std::string_view watchdog_operation = "wall-clock";

constexpr std::string_view relay_failed = "native boot result line not relayed: standard output failed\n";

// The reporting host's side of the wait: a crashing child's notice gets its crash module run.
struct ErrorReports {
    platform::ErrorReportingHost host;
    // Stays 0 until the child has started; it must be set before the wait, because serve reads it
    // from there.
    int child = 0;

    // The wait calls this through a plain function pointer, so the object comes in as an untyped
    // context. No exception may leave a noexcept function, which is why the settings lookup is
    // caught.
    static void serve(void* context) noexcept {
        auto& reports = *static_cast<ErrorReports*>(context);
        std::optional<platform::SettingsStore> store;
        try {
            store = platform::SettingsStore::for_current_user();
        } catch (...) {
            // Without the settings the child only misses its record; it is answered all the same.
        }
        reports.host.serve(reports.child, store ? &*store : nullptr);
    }
};

// A short text can sit in the stream's buffer after a successful fwrite, so only the flush shows
// whether it was delivered. The flush comes first in the condition so that it runs even after a
// short write.
bool write_bytes(std::FILE* stream, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

void report_rejection(std::uint32_t exit_code) {
    std::fprintf(stderr, "native boot child rejected: exit=0x%08lx\n", static_cast<unsigned long>(exit_code));
    std::fflush(stderr);
}

// The whole result file in one read; nothing when it is larger than a result can be.
std::optional<std::string> read_result_file(const platform::StreamFile& file) {
    std::uint64_t size = 0;
    // The size is checked before the buffer is allocated; a file of exactly max_child_output bytes
    // still passes.
    if (!file.size(size) || size > max_child_output) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!file.read_at(0, text)) return std::nullopt;
    return text;
}

}  // namespace

// Exactly one mode goes in: play wins over polls, and a non-zero polls wins over retraces. Play
// gives 8 strings, the two probe modes 9, because they carry a number.
std::vector<std::string> child_arguments(std::string_view rom_path, std::uint32_t retraces, std::uint32_t polls,
                                         bool play, std::string_view token_hex, std::string_view marker) {
    std::vector<std::string> args{"--_zvk-phase6-child", "--rom", std::string(rom_path)};
    if (play) {
        args.emplace_back("--play");
    } else if (polls != 0) {
        args.emplace_back("--probe-polls");
        args.push_back(std::to_string(polls));
    } else {
        args.emplace_back("--probe-retraces");
        args.push_back(std::to_string(retraces));
    }
    args.emplace_back("--_zvk-phase6-token");
    args.emplace_back(token_hex);
    args.emplace_back("--_zvk-phase6-marker");
    args.emplace_back(marker);
    return args;
}

bool read_result_tail(const platform::StreamFile& file, std::string& out) {
    // Cleared first, so every failing return leaves the caller an empty text.
    out.clear();
    std::uint64_t size = 0;
    if (!file.size(size)) return false;
    const std::uint64_t length = std::min<std::uint64_t>(size, max_child_output);
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!file.read_at(size - length, text)) return false;
    if (size > max_child_output) {
        // The cut fell inside a line: keep only whole lines.
        const std::size_t line_feed = text.find('\n');
        // For example, 65,539 bytes whose only line feed is at offset 2 are read from offset 3 on;
        // that part has no line feed, so nothing is kept.
        text = line_feed == std::string::npos ? std::string() : text.substr(line_feed + 1);
    }
    out = std::move(text);
    return true;
}

int supervise_child(const SupervisedRun& run) {
    // Taken before anything exists that an end signal's default action would leave behind.
    const platform::EndSignalWatch end_signals;
    platform::StreamFile result_file;
    if (!platform::StreamFile::create_temporary("zvk", result_file)) return parent_setup_failed;
    // The path becomes one of the child's arguments, so an empty, overlong or badly encoded one
    // ends the run before a child exists.
    if (run.child_program.empty() || !platform::is_valid_utf8(run.rom_path) || run.rom_path.empty() ||
        run.rom_path.size() > platform::max_path_text) {
        return parent_setup_failed;
    }
    platform::StreamFile null_device;
    if (!platform::StreamFile::open_null_device(null_device)) return parent_setup_failed;

    // The token travels twice: as hex in the arguments and as bytes in this memory, whose handle
    // is passed as the marker.
    platform::InheritableMemory token_memory;
    ChildToken token{};
    if (!platform::InheritableMemory::create(token.size(), token_memory) || !platform::fill_random_bytes(token) ||
        !token_memory.write(token)) {
        return parent_setup_failed;
    }

    // Standard output alone is the result channel: a diagnostic line the child prints must not
    // turn a good result into a rejected one, so its standard error stays the parent's.
    platform::ChildStartOptions options;
    options.program = run.child_program;
    options.args = child_arguments(run.rom_path, run.retraces, run.polls, run.play, format_token_hex(token),
                                   format_marker(token_memory.handle()));
    options.standard_input = &null_device;
    options.standard_output = &result_file;
    options.standard_error = platform::has_standard_error() ? nullptr : &null_device;
    options.inherited = {&token_memory};
    // The channel a crashing child tells this parent of its fault through.
    ErrorReports reports;
    // A missing channel does not stop the run: the child is not told of one, and the wait below
    // gets a null channel.
    if (platform::ErrorReportingHost::create(reports.host)) {
        options.inherited_descriptors.push_back(reports.host.child_descriptor());
        options.environment.emplace_back(std::string(platform::error_report_channel_variable),
                                         std::to_string(reports.host.child_descriptor()));
    }

    const CrashMonitorPlan monitor = prepare_crash_monitor(native::ProcessEnvironment{});
    if (monitor.debug_monitor) {
        // This platform has no debugger start for a child: the monitored start fails and the child
        // runs without the monitor.
        diagnostics::append_support_log("capture_monitor=unavailable");
    }

    platform::SupervisedChild child;
    std::string error;
    if (!platform::SupervisedChild::start(options, child, error)) return parent_setup_failed;
    token_memory.close();  // the child holds its own inherited handle
    reports.host.close_child_end();
    // The child can only be named once it runs, and no notice is served before the wait starts.
    reports.child = child.pid();
    // Points into reports, which therefore has to live until the wait has returned.
    const platform::WaitChannel channel{reports.host.host_descriptor(), &ErrorReports::serve, &reports};

    const std::optional<std::chrono::milliseconds> limit =
        run.play ? std::nullopt : std::optional(std::chrono::milliseconds(run.watchdog_ms));
    const platform::SupervisedChild::WaitResult waited =
        child.wait(limit, &end_signals, reports.host.is_open() ? &channel : nullptr);
    // Interrupted runs and failed waits leave this value as it is.
    int result = parent_setup_failed;
    if (waited == platform::SupervisedChild::WaitResult::interrupted) {
        // Ended from outside: the child's group goes first, then its code is reported.
        child.terminate(platform::exit_code_of_signal(end_signals.taken()));
        // Waits without a limit for the terminated child, so that its exit code can be read for
        // the rejection line.
        child.wait(std::nullopt);
        report_rejection(child.exit_code().value_or(0));
    } else if (waited == platform::SupervisedChild::WaitResult::timed_out) {
        child.terminate(watchdog_exit_code);
        // The trap line is printed only once the child is known to have ended; otherwise the
        // result stays 3. What the child had written so far is not relayed.
        if (child.wait(std::nullopt) == platform::SupervisedChild::WaitResult::exited) {
            diagnostics::TrapSession session;
            diagnostics::report_first_trap(session, watchdog_category, watchdog_operation, run.entry_target);
            result = static_cast<int>(watchdog_exit_code);
        }
    } else if (waited == platform::SupervisedChild::WaitResult::exited) {
        result_file.flush();
        const std::optional<std::uint32_t> exit_code = child.exit_code();
        std::optional<std::string> output = read_result_file(result_file);
        bool accepted = false;
        // Clearing bit 2 leaves zero only for 0 and 4. An exit code of 6 leaves 2 and 1 leaves 1,
        // so both are rejected however good the output is.
        if (output && exit_code && (*exit_code & ~std::uint32_t{4}) == 0) {
            ChildOutcome outcome{*output, *exit_code, run.retraces, run.polls, run.play};
            if (accept_child_output(outcome, uses_original_os_timing(native::ProcessEnvironment{}))) {
                accepted = true;
                if (write_bytes(stdout, outcome.output)) {
                    result = static_cast<int>(*exit_code);
                } else {
                    // A result nobody received is no success.
                    write_bytes(stderr, relay_failed);
                    result = parent_setup_failed;
                }
            }
        }
        if (!accepted) {
            std::string text;
            if (output) {
                text = std::move(*output);
            } else {
                // An oversized file is shown by its tail. The return value can be ignored, since a
                // failed read leaves the text empty.
                read_result_tail(result_file, text);
            }
            if (!text.empty()) write_bytes(stderr, text);
            report_rejection(exit_code.value_or(0));
            // An empty optional compares unequal to 2, so an unknown exit code gives 3, as does a
            // rejected child that ended with 0.
            result = exit_code == 2u ? game_image_failed : parent_setup_failed;
        }
    } else {
        report_rejection(0);
    }
    // Logged after every outcome with a known exit code, accepted or not, and after the trap entry
    // when the watchdog fired.
    if (const std::optional<std::uint32_t> exit_code = child.exit_code()) {
        char tag[32];
        std::snprintf(tag, sizeof tag, "native_exit=0x%08lx", static_cast<unsigned long>(*exit_code));
        diagnostics::append_support_log(tag);
    }
    return result;
}

}  // namespace zvk::boot
