/*
 * Runs desktop helper programs found through PATH. The file dialog is started as a child whose
 * exit code and standard output give the answer, and the caller blocks until it ends. Opening a
 * target instead goes through start_detached, which forks twice and returns once it knows whether
 * the program was executed. A helper that is not installed gives an empty or false result.
 */
#include "platform/desktop_open.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace zvk::platform {

namespace fs = std::filesystem;

std::optional<fs::path> find_program_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::string path = get_environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // With <= a trailing colon gives one last empty folder before the loop ends. "/a::/b" yields
    // "/a", "" and "/b"; the empty one, which a shell would take as the current directory, is
    // skipped.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        if (!folder.empty()) {
            const fs::path candidate = fs::path(folder) / name;
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<fs::path> choose_existing_file(std::string_view title, std::span<const FileFilter> filters,
                                             std::uint64_t owner) {
    const std::optional<fs::path> zenity = find_program_on_path("zenity");
    if (!zenity) return std::nullopt;
    ProcessOptions options;
    options.program = *zenity;
    options.args = {"--file-selection", "--title=" + std::string(title)};
    if (owner != 0) options.args.insert(options.args.end(), {"--modal", "--attach=" + std::to_string(owner)});
    // zenity expects the label, a bar and then the patterns, as in "Images | *.png *.jpg".
    for (const FileFilter& filter : filters) options.args.push_back("--file-filter=" + filter.name + " | " + filter.patterns);
    std::string error;
    std::optional<Process> chooser = Process::start(options, error);
    if (!chooser) return std::nullopt;
    // The chooser is modal: the player takes as long as they like.
    const ProcessExit answer = chooser->wait(std::chrono::hours(24 * 365));
    // Cancelling the dialog also ends zenity with a nonzero code, so it looks the same as a
    // failure here.
    if (answer.exit_code != 0) return std::nullopt;
    std::string chosen = answer.stdout_text;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    std::error_code ec;
    if (chosen.empty() || chosen.find('\n') != std::string::npos || !fs::path(chosen).is_absolute() ||
        !fs::is_regular_file(chosen, ec))
        return std::nullopt;
    return fs::path(chosen);
}

bool open_with_desktop(std::string_view target) {
    const std::optional<fs::path> opener = find_program_on_path("xdg-open");
    if (!opener || target.empty()) return false;
    // The target goes as one argument, never through a shell.
    return start_detached(*opener, {std::string(target)});
}

bool start_detached(const fs::path& program, const std::vector<std::string>& arguments) {
    const std::string name = program.string();
    // The pointers borrow the strings' buffers, so name and arguments must stay unchanged until
    // the exec. The list is built before the fork because a child of a threaded process must not
    // allocate: another thread may have held the heap lock.
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    // Twice forked, so that the program belongs to no one here and leaves no zombie behind; the
    // middle child only forks and ends, the grandchild only executes.
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (middle == 0) {
        ::close(ready[0]);
        const pid_t started = ::fork();
        if (started == 0) {
            ::setsid();
            ::execv(argv[0], argv.data());
            // Reached only when execv failed, since success replaces this code.
            const char failed = 1;
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        ::_exit(started < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec (and when the grandchild ends): a byte means it failed.
    char failed = 0;
    ssize_t read_bytes = 0;
    // Blocks until a byte comes or the last write end closes. The parent's own write end has to be
    // closed by now, or end of file would never arrive.
    do read_bytes = ::read(ready[0], &failed, 1);
    while (read_bytes < 0 && errno == EINTR);
    ::close(ready[0]);
    // Exit status 0 says the second fork worked; zero bytes read says no exec failure was
    // reported.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_bytes == 0;
}

}  // namespace zvk::platform
