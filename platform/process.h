#pragma once
// Child processes: start a program with arguments and environment, collect its output and exit.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvk::platform {

struct ProcessOptions {
    std::filesystem::path program;
    std::vector<std::string> args;                                  // without the program name
    std::vector<std::pair<std::string, std::string>> environment;  // set (or replace) in the child
    std::vector<std::string> unset_environment;                     // removed from the child's
    std::string stdin_text;                                         // written, then closed
};

struct ProcessExit {
    int exit_code = -1;             // -1 when ended by a signal
    int signal = 0;                 // the signal that ended it, 0 when it exited
    bool timed_out = false;         // killed by wait's deadline
    std::string stdout_text;
    std::string stderr_text;
};

/// A started child; destroying it kills and reaps the child if it still runs.
class Process {
public:
    static std::optional<Process> start(const ProcessOptions& options, std::string& error);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    int pid() const noexcept;
    /// Collects output until the child ends; kills it when `timeout` passes first.
    ProcessExit wait(std::chrono::milliseconds timeout = std::chrono::minutes(5));
    void kill() noexcept;

private:
    struct Impl;
    explicit Process(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> m_impl;
};

/// Starts, waits and returns the exit in one step; a failed start has exit_code -1 and the
/// reason in stderr_text.
ProcessExit run_process(const ProcessOptions& options, std::chrono::milliseconds timeout = std::chrono::minutes(5));

/// Makes a write past the process's file-size limit fail with its error (the write's own result
/// code) instead of ending the process. Inherited by the children it starts.
void ignore_file_size_limit_signal() noexcept;

/// The id of the running process.
int current_process_id() noexcept;
/// Whether a process with this id exists (also one this user may not signal).
bool process_exists(int id) noexcept;

/// The path of the running executable.
std::filesystem::path current_executable_path();

}  // namespace zvk::platform
