/*
 * Runs a child process with its standard streams on pipes, feeds it input, collects its output and
 * reports how it ended. Process::start builds the environment and arguments, spawns the child and
 * gives the parent's pipe ends to an Impl, which owns them together with the pid. wait then moves
 * data through the pipes until both outputs end or the time runs out, and collects the exit
 * status; run_process chains the two. The reaped flag tells kill and the destructor whether the
 * pid still stands for this child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace zvk::platform {

struct Process::Impl {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int in_fd = -1;
    std::string stdin_text;
    // Once waitpid has collected the child, the system may give its pid to another process, so no
    // signal may be sent after this is set.
    bool reaped = false;

    // An Impl dropped before wait must leave neither a running child nor a zombie, hence the kill
    // followed by waitpid. After a failed spawn the pid is still -1 and only the pipes are closed.
    ~Impl() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (int fd : {out_fd, err_fd, in_fd})
            if (fd >= 0) ::close(fd);
    }
};

Process::Process(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::pid() const noexcept { return m_impl ? m_impl->pid : -1; }

void Process::kill() noexcept {
    if (m_impl && m_impl->pid > 0 && !m_impl->reaped) ::kill(m_impl->pid, SIGKILL);
}

std::optional<Process> Process::start(const ProcessOptions& options, std::string& error) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removals come before additions, so a name in both lists ends up set.
    for (const auto& name : options.unset_environment) env.erase(name);
    for (const auto& [name, value] : options.environment) env[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    // These pointers refer into env_strings, which must stay unchanged until posix_spawn has
    // returned.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{options.program.string()};
    arg_strings.insert(arg_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2], in_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the child, while the copies that dup2 makes
    // lack the flag and survive. A child holding the write end of its own input would never see
    // that input end.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The Impl takes the parent's ends before rc is checked, so the error return closes them
    // through its destructor.
    auto impl = std::make_unique<Impl>();
    impl->out_fd = out_pipe[0];
    impl->err_fd = err_pipe[0];
    impl->in_fd = in_pipe[1];
    if (rc != 0) {
        error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    impl->pid = pid;
    impl->stdin_text = options.stdin_text;
    return Process(std::move(impl));
}

ProcessExit Process::wait(std::chrono::milliseconds timeout) {
    ProcessExit result;
    Impl& p = *m_impl;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t written = 0;
    if (p.stdin_text.empty() && p.in_fd >= 0) {
        ::close(p.in_fd);
        p.in_fd = -1;
    }
    // A blocking write to a full pipe would halt this loop while the child waits for its own
    // output to be drained.
    if (p.in_fd >= 0) ::fcntl(p.in_fd, F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
    while (p.out_fd >= 0 || p.err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (p.out_fd >= 0) fds[n++] = {p.out_fd, POLLIN, 0};
        if (p.err_fd >= 0) fds[n++] = {p.err_fd, POLLIN, 0};
        if (p.in_fd >= 0) fds[n++] = {p.in_fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is rounded down to whole milliseconds, so 0.9 ms counts as 0 and ends the
        // wait.
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(p.pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == p.in_fd) {
                const ssize_t w = ::write(p.in_fd, p.stdin_text.data() + written, p.stdin_text.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A failed write, such as EPIPE from a child that closed its input, ends the
                // feeding but not the collecting of output.
                if (w < 0 || written == p.stdin_text.size()) {
                    ::close(p.in_fd);
                    p.in_fd = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r > 0) {
                (fds[i].fd == p.out_fd ? result.stdout_text : result.stderr_text).append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                int& fd = fds[i].fd == p.out_fd ? p.out_fd : p.err_fd;
                ::close(fd);
                fd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    p.reaped = true;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessExit run_process(const ProcessOptions& options, std::chrono::milliseconds timeout) {
    std::string error;
    auto process = Process::start(options, error);
    if (!process) {
        ProcessExit failed;
        failed.stderr_text = error;
        return failed;
    }
    return process->wait(timeout);
}

void ignore_file_size_limit_signal() noexcept { ::signal(SIGXFSZ, SIG_IGN); }

int current_process_id() noexcept { return static_cast<int>(::getpid()); }

// Signal 0 delivers nothing and only checks the target; EPERM means that the process exists but
// may not be signalled by this user. Ids of 0 and below would address groups of processes, hence
// the first test.
bool process_exists(int id) noexcept { return id > 0 && (::kill(id, 0) == 0 || errno == EPERM); }

std::filesystem::path current_executable_path() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace zvk::platform
