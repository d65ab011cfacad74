/*
 * Starts, watches and kills child processes on Linux, and owns the files and pipes that serve as
 * their streams. Control runs from start, which forks and learns through a close-on-exec pipe
 * whether the program was reached, to wait, which sees the end without reaping, kills what is left
 * of the process group and then reaps. Releasing a child that has not been reaped kills it. The
 * end-signal watch lives in process-wide globals shared with the signal handler and with wait, so
 * one watch at a time is active.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "platform/shared_memory.h"

extern char** environ;

namespace zvk::platform {
namespace {

// Keeps a descriptor clear of 0 to 2, which a child start overwrites with its streams.
int above_standard_streams(int fd) noexcept {
    // A negative descriptor passes through, so the result of an open can be handed in directly.
    // For 0 to 2 the duplicate takes the lowest free number from 3 up.
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    // The low descriptor is closed even when the duplication failed; the caller then gets -1 and
    // has nothing left to close.
    return moved;
}

void close_quietly(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The end-signal watch: the handler only notes the signal and wakes the waiting poll.
std::atomic<int> g_end_signal{0};
// Atomic because the handler reads it at arbitrary moments; -1 means there is no pipe to write to.
std::atomic<int> g_end_pipe_write{-1};
// Also marks that a watch exists: the constructor refuses a second one while this is not negative.
int g_end_pipe_read = -1;
constexpr int end_signals[] = {SIGTERM, SIGINT, SIGHUP};
// Paired by index with end_signals, so the two arrays must keep the same length and order.
struct sigaction g_former_end_actions[3];
struct sigaction g_former_pipe_action;

// May interrupt any code of the process, so it keeps to atomics and write, which are allowed in a
// signal handler.
extern "C" void take_end_signal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    // Only the first signal is kept: SIGTERM followed by SIGINT leaves SIGTERM to be read by
    // taken.
    g_end_signal.compare_exchange_strong(none, signal_number);
    const int fd = g_end_pipe_write.load();
    if (fd >= 0) {
        // The byte stays in the pipe, so a signal that lands between wait's look at taken and its
        // poll still makes that poll return at once.
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    }
    // The write may have changed errno, which the interrupted code could be about to read.
    errno = saved_errno;
}

// What the child reports through its error pipe when it cannot reach its program.
struct StartReport {
    int stage = 0;   // a ChildStartFailure
    int error = 0;   // errno
};

// Child side between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, const char* folder,
                             const int streams[3], const int* inherited, std::size_t inherited_count, pid_t parent,
                             int error_pipe) noexcept {
    // Takes errno as the failed call left it, so nothing may run between that call and this. The
    // parent reads the report from the other end of the pipe.
    const auto fail = [&](ChildStartFailure stage) {
        const StartReport report{static_cast<int>(stage), errno};
        (void)!::write(error_pipe, &report, sizeof report);
        ::_exit(127);
    };
    // Linux sends this signal when the thread that forked ends, not just the whole process, so the
    // thread that calls start has to outlive the child.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(ChildStartFailure::supervision);
    // The parent may have died before the request above: then no signal will come.
    if (::getppid() != parent) ::_exit(127);
    // The child leads a group of its own, whose id is its pid. That is what lets a kill of the
    // negative pid reach the processes it starts in turn.
    if (::setpgid(0, 0) != 0) fail(ChildStartFailure::supervision);
    for (int target = 0; target < 3; ++target) {
        // A negative entry leaves the stream as the parent has it.
        if (streams[target] < 0) continue;
        // The copy made by dup2 does not carry the close-on-exec flag, so it lives on in the
        // program. With source and target equal dup2 would do nothing and the flag would stay,
        // which is why the stream files are kept above 2.
        if (::dup2(streams[target], target) < 0) fail(ChildStartFailure::resources);
    }
    for (std::size_t i = 0; i < inherited_count; ++i) {
        // Clears close-on-exec here rather than in the parent, where another child started at the
        // same moment would inherit the descriptor too.
        if (::fcntl(inherited[i], F_SETFD, 0) != 0) fail(ChildStartFailure::resources);
    }
    // Comes before exec, so a relative program path is looked up from the new folder.
    if (folder != nullptr && ::chdir(folder) != 0) fail(ChildStartFailure::program);
    ::signal(SIGPIPE, SIG_DFL);
    // The mask of blocked signals and ignored signals both survive exec. Without these resets the
    // program would start with whatever the forking thread had blocked, and with SIGPIPE ignored
    // while an EndSignalWatch is active.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    // Reached only when execve failed, since on success it does not return.
    fail(ChildStartFailure::program);
    ::_exit(127);
}

// The parent's environment with `changes` set over it, as "name=value" entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // Entries to be changed are dropped and added anew below: with PATH set to /x, "PATH=/bin"
        // is left out and "PATH=/x" appended, so the program does not find two values for one
        // name.
        const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
        if (!changed) entries.emplace_back(text);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

// ---- StreamFile ----------------------------------------------------------------------------

bool StreamFile::create_temporary(std::string_view prefix, StreamFile& out) noexcept {
    out.close();
    try {
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec) return false;
        // O_TMPFILE makes a file that never has a name. Not every file system offers it, hence the
        // second way below.
        int fd = above_standard_streams(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd < 0) {
            // mkostemp writes the chosen name over the six X in place, so the pattern must be a
            // writable string. The name is unlinked at once; the file lives until its last
            // descriptor closes.
            std::string pattern = (folder / std::string(prefix)).string() + "XXXXXX";
            fd = above_standard_streams(::mkostemp(pattern.data(), O_CLOEXEC));
            if (fd < 0) return false;
            ::unlink(pattern.c_str());
        }
        out.m_handle = fd;
        return true;
    } catch (...) {
        return false;
    }
}

bool StreamFile::open_null_device(StreamFile& out) noexcept {
    out.close();
    const int fd = above_standard_streams(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (fd < 0) return false;
    out.m_handle = fd;
    return true;
}

// Both ends are close-on-exec, so a child holds just the end that start copies onto its streams. A
// stray copy of the write end would keep the reader from ever seeing the end of the data.
bool StreamFile::create_pipe(StreamFile& read_end, StreamFile& write_end) noexcept {
    read_end.close();
    write_end.close();
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end.m_handle = above_standard_streams(ends[0]);
    write_end.m_handle = above_standard_streams(ends[1]);
    // Either move may have failed, in which case both ends are given up, so the caller never gets
    // half a pipe.
    if (read_end.m_handle >= 0 && write_end.m_handle >= 0) return true;
    read_end.close();
    write_end.close();
    return false;
}

// Waits up to the limit for standard input to close. Bytes that arrive meanwhile are read and
// thrown away, so nothing else may depend on them.
bool standard_input_ended(std::chrono::milliseconds limit) noexcept {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out afresh on each pass, so interruptions and arriving data do not stretch the
        // limit. Once it has passed, the timeout is 0 and poll just looks.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Descriptor 0 is not open at all, which counts as ended.
        if ((input.revents & POLLNVAL) != 0) return true;
        char drop[256];
        const ssize_t got = ::read(STDIN_FILENO, drop, sizeof drop);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
        // Needed for a sender that never pauses: poll would then report data each time and never
        // time out.
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// The source is left at -1, so its destructor does not close the descriptor that has moved.
StreamFile::StreamFile(StreamFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

StreamFile& StreamFile::operator=(StreamFile&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

StreamFile::~StreamFile() { close(); }

void StreamFile::close() noexcept { close_quietly(m_handle); }

// False also for a descriptor that cannot be synced, such as a pipe.
bool StreamFile::flush() const noexcept { return m_handle >= 0 && ::fsync(m_handle) == 0; }

// Repeats only a write interrupted before any byte went out. A short write is reported as failure
// and not continued, unlike in write_at.
bool StreamFile::write(std::string_view bytes) const noexcept {
    if (m_handle < 0) return false;
    ssize_t put;
    while ((put = ::write(m_handle, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
    }
    return put >= 0 && static_cast<std::size_t>(put) == bytes.size();
}

// Empties a file that is already there. The mode applies to a new one and is narrowed by the
// process's umask.
bool StreamFile::create_always(const std::filesystem::path& path, StreamFile& out) noexcept {
    out.close();
    const int fd = above_standard_streams(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd < 0) return false;
    out.m_handle = fd;
    return true;
}

bool StreamFile::size(std::uint64_t& out) const noexcept {
    struct stat info {};
    if (m_handle < 0 || ::fstat(m_handle, &info) != 0 || info.st_size < 0) return false;
    out = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// Fills the whole of out or fails, without moving the file position. Ten bytes asked at offset 95
// of a 100-byte file give 5, then 0, and so false, with the first five already in out.
bool StreamFile::read_at(std::uint64_t offset, std::span<char> out) const noexcept {
    if (m_handle < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(m_handle, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool StreamFile::write_at(std::uint64_t offset, std::string_view bytes) const noexcept {
    if (m_handle < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(m_handle, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 is treated as failure, since repeating it could loop without end.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// ---- EndSignalWatch ------------------------------------------------------------------------

EndSignalWatch::EndSignalWatch() noexcept {
    int fds[2];
    // A second watch stays inactive and its taken answers 0. The pipe does not block, so a full
    // one cannot hang the handler.
    if (g_end_pipe_read >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_end_pipe_read = above_standard_streams(fds[0]);
    g_end_pipe_write.store(above_standard_streams(fds[1]));
    // The pipe and the cleared signal must be in place before the handler is installed, or a
    // signal arriving in between would be lost.
    g_end_signal.store(0);
    struct sigaction action {};
    action.sa_handler = take_end_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted calls such as read resume by themselves. poll is not among them and returns with
    // EINTR, so wait gets to look at taken.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(end_signals[i], &action, &g_former_end_actions[i]);
    // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error instead of
    // ending this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &g_former_pipe_action);
    m_active = true;
}

EndSignalWatch::~EndSignalWatch() {
    if (!m_active) return;
    // The former actions come back before the pipe closes; in the other order the handler could
    // write to a descriptor number already reused.
    for (int i = 0; i < 3; ++i) ::sigaction(end_signals[i], &g_former_end_actions[i], nullptr);
    ::sigaction(SIGPIPE, &g_former_pipe_action, nullptr);
    int write_end = g_end_pipe_write.exchange(-1);
    close_quietly(write_end);
    close_quietly(g_end_pipe_read);
}

int EndSignalWatch::taken() const noexcept { return m_active ? g_end_signal.load() : 0; }

// ---- SupervisedChild -----------------------------------------------------------------------

bool SupervisedChild::start(const ChildStartOptions& options, SupervisedChild& out, std::string& error,
                            ChildStartFailure* failure) {
    // A child still held by out is killed and reaped first.
    out.release();
    const auto refuse = [&](ChildStartFailure kind, std::string reason) {
        error = std::move(reason);
        if (failure != nullptr) *failure = kind;
        return false;
    };
    // Everything the child needs is built before the fork, because between fork and exec it must
    // not allocate. The pointer arrays point into these strings, which must not change afterwards.
    std::vector<std::string> strings{options.program.string()};
    strings.insert(strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_strings;
    std::vector<char*> envp;
    // Without changes envp stays empty and the child gets the parent's environ as it is.
    if (!options.environment.empty()) {
        environment_strings = child_environment(options.environment);
        for (auto& s : environment_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    const std::string folder = options.working_directory.string();
    const int streams[3] = {
        options.standard_input ? options.standard_input->m_handle : -1,
        options.standard_output ? options.standard_output->m_handle : -1,
        options.standard_error ? options.standard_error->m_handle : -1,
    };
    // A stream that was given but is closed is refused here; its -1 would otherwise read as "keep
    // the parent's stream".
    for (const StreamFile* stream : {options.standard_input, options.standard_output, options.standard_error}) {
        if (stream != nullptr && !stream->is_open())
            return refuse(ChildStartFailure::resources, "a standard stream of the child is not open");
    }
    std::vector<int> inherited;
    for (const InheritableMemory* memory : options.inherited) {
        if (memory == nullptr || !memory->is_open())
            return refuse(ChildStartFailure::resources, "inherited memory is not open");
        inherited.push_back(static_cast<int>(memory->handle()));
    }
    for (const int descriptor : options.inherited_descriptors) {
        // Numbers 0 to 2 belong to the child's streams.
        if (descriptor < 3) return refuse(ChildStartFailure::resources, "an inherited descriptor is not open");
        inherited.push_back(descriptor);
    }
    // Close-on-exec makes this pipe the success signal: a successful exec closes the child's end
    // and the read below gets 0 bytes, while a failure sends a StartReport first.
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return refuse(ChildStartFailure::resources, std::strerror(errno));
    // Taken before the fork, for the child to compare with getppid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, as the closes may overwrite errno.
        const int code = errno;
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        return refuse(ChildStartFailure::resources, std::strerror(code));
    }
    if (pid == 0) {
        ::close(error_pipe[0]);
        exec_child(argv[0], argv.data(), envp.empty() ? environ : envp.data(), folder.empty() ? nullptr : folder.c_str(),
                   streams, inherited.data(), inherited.size(), parent, error_pipe[1]);
    }
    ::close(error_pipe[1]);
    // Also set here so that a kill of the group right after the start cannot miss the child.
    ::setpgid(pid, pid);
    // Set before the outcome is known, so that release can reap a child that failed to start.
    out.m_pid = pid;
    StartReport report;
    ssize_t got;
    // Blocks until the child has reached its program or given up, so start returns with the
    // outcome settled.
    while ((got = ::read(error_pipe[0], &report, sizeof report)) < 0 && errno == EINTR) {
    }
    ::close(error_pipe[0]);
    if (got > 0) {
        out.release();
        const auto stage = static_cast<ChildStartFailure>(report.stage);
        const std::string what = stage == ChildStartFailure::supervision ? "cannot supervise " : "cannot start ";
        return refuse(stage, what + strings[0] + ": " + std::strerror(report.error));
    }
    // The pid still names this child, as it has not been reaped. On a kernel without the call this
    // is -1, and wait falls back to short sleeps.
    out.m_pidfd = above_standard_streams(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return true;
}

// The source gives up the pid; otherwise its destructor would kill the child that has just moved.
SupervisedChild::SupervisedChild(SupervisedChild&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_exit_code(std::exchange(other.m_exit_code, std::nullopt)),
      m_terminate_code(std::exchange(other.m_terminate_code, std::nullopt)) {}

SupervisedChild& SupervisedChild::operator=(SupervisedChild&& other) noexcept {
    if (this != &other) {
        // A child already held here is killed, not left running.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_exit_code = std::exchange(other.m_exit_code, std::nullopt);
        m_terminate_code = std::exchange(other.m_terminate_code, std::nullopt);
    }
    return *this;
}

SupervisedChild::~SupervisedChild() { release(); }

void SupervisedChild::release() noexcept {
    if (m_pid > 0 && !m_reaped) {
        // The unreaped leader keeps its id (and so the group's) from being reused.
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close_quietly(m_pidfd);
    m_pid = -1;
    m_reaped = false;
    m_exit_code.reset();
    m_terminate_code.reset();
}

// Sends the kill and returns; wait or release still has to reap the child.
void SupervisedChild::terminate(std::uint32_t code) noexcept {
    if (m_pid <= 0 || m_reaped) return;
    // The first code wins when terminate is called again.
    if (!m_terminate_code) m_terminate_code = code;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
}

// Each pass looks for the end of the child first, then for an end signal, then at the deadline, so
// a child that has ended is reported even when the time is up. A limit of 0 looks once without
// waiting.
SupervisedChild::WaitResult SupervisedChild::wait(std::optional<std::chrono::milliseconds> limit,
                                                  const EndSignalWatch* watch, const WaitChannel* channel) noexcept {
    if (m_pid <= 0) return WaitResult::failed;
    if (m_reaped) return WaitResult::exited;
    using clock = std::chrono::steady_clock;
    const auto deadline = limit ? clock::now() + *limit : clock::time_point::max();
    int channel_fd = channel != nullptr && channel->serve != nullptr ? channel->descriptor : -1;
    for (;;) {
        // Looked at without reaping, so that the rest of the group can still be killed safely.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return WaitResult::failed;
        }
        // With WNOHANG the call also succeeds when nothing has ended; info then keeps its zero
        // pid.
        if (info.si_pid == m_pid) break;
        if (watch != nullptr && watch->taken() != 0) return WaitResult::interrupted;
        const auto now = clock::now();
        if (now >= deadline) return WaitResult::timed_out;
        const auto left = deadline - now;
        // Capped at an hour so the count fits an int even without a limit; the loop simply goes
        // round again. Rounding up turns 0.4 ms into 1, where 0 would make poll spin until the
        // deadline.
        int wait_ms = left > std::chrono::hours(1)
                          ? 3600000
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (m_pidfd >= 0) {
            // poll skips entries with a negative descriptor, so an absent watch or channel needs
            // no case of its own. A channel that has hung up is set to -1 too, or poll would
            // return at once each time.
            pollfd fds[3] = {{m_pidfd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
            if (watch != nullptr && watch->m_active) fds[1].fd = g_end_pipe_read;
            fds[2].fd = channel_fd;
            if (::poll(fds, 3, wait_ms) < 0 && errno != EINTR) return WaitResult::failed;
            // A crashing child waits for this service before it ends.
            if ((fds[2].revents & POLLIN) != 0) channel->serve(channel->context);
            else if ((fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) channel_fd = -1;  // nothing more comes
        } else {
            // Without a descriptor to poll, the end of the child is noticed within about 5 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 5)));
        }
    }
    ::kill(-m_pid, SIGKILL);
    // The reap frees the pid for reuse, so the group kill has to come before it. That kill also
    // ends processes the child left behind in its group after a normal exit.
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != m_pid) return WaitResult::failed;
    // From here on terminate and release leave the pid alone, as it may belong to another process.
    m_reaped = true;
    close_quietly(m_pidfd);
    // The code given to terminate counts only if the kill is what ended the child: after
    // terminate(5), a child that had already exited with 0 still reports 0.
    if (m_terminate_code && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        m_exit_code = *m_terminate_code;
    } else if (WIFEXITED(status)) {
        m_exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        m_exit_code = exit_code_of_signal(WTERMSIG(status));
    }
    return WaitResult::exited;
}

// Nothing until wait has returned exited.
std::optional<std::uint32_t> SupervisedChild::exit_code() const noexcept { return m_exit_code; }

// A signal is reported as the exception code of the fault it stands for, as a crashed process
// reads on the system whose exit codes the programs print:
//   SIGSEGV 0xC0000005 access violation       SIGBUS  0xC0000006 in-page error
//   SIGILL  0xC000001D illegal instruction    SIGFPE  0xC0000094 integer divide by zero
//   SIGTRAP 0x80000003 breakpoint             SIGABRT 0xC0000409 fail-fast (abort)
//   SIGINT  0xC000013A control-C exit
// and every other signal (SIGKILL, SIGTERM, ...) as 0xC0000000 plus the signal number, which no
// normal exit reaches. None of these is 0, 2 or 4, so a killed child is always a failed one.
std::uint32_t exit_code_of_signal(int signal_number) noexcept {
    switch (signal_number) {
    case SIGSEGV: return 0xC0000005u;
    case SIGBUS: return 0xC0000006u;
    case SIGILL: return 0xC000001Du;
    case SIGFPE: return 0xC0000094u;
    case SIGTRAP: return 0x80000003u;
    case SIGABRT: return 0xC0000409u;
    case SIGINT: return 0xC000013Au;
    // SIGKILL, number 9, gives 0xC0000009.
    default: return 0xC0000000u + static_cast<std::uint32_t>(signal_number & 0xFF);
    }
}

bool process_is_running(int pid) noexcept {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // "pid (name) S ...": the state follows the last ')', since the name may hold one.
        const std::size_t close = line.rfind(')');
        // In "12 (a b) Z 1" the last ')' is at 7 and the state at 9. A line too short to hold a
        // state leaves the answer of the signal test standing.
        if (close == std::string::npos || close + 2 >= line.size()) return true;
        const char state = line[close + 2];
        // A zombie has ended and merely waits to be reaped, so it does not count as running.
        return state != 'Z' && state != 'X';
    } catch (...) {
        return true;
    }
}

std::vector<std::string> current_environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// Asking for the descriptor's flags fails only when it is not open.
bool has_standard_error() noexcept { return ::fcntl(2, F_GETFD) >= 0; }

// Returns only on failure. On success the program takes over this process and its pid, no
// destructor runs, and program itself becomes the first argument, ahead of args.
void replace_process_image(const std::filesystem::path& program, std::span<const std::string> args) noexcept {
    try {
        std::vector<std::string> strings{program.string()};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), environ);
    } catch (...) {
    }
}

}  // namespace zvk::platform
