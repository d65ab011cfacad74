#pragma once
// A supervised child: started with chosen standard streams and inherited shared memory, held in
// a process group that never outlives its parent (the stand-in for a kill-on-close job), waited
// for with a time limit, and its end read as one 32-bit exit code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvk::platform {

class InheritableMemory;

/// A file the parent opens for a child's standard streams and reads back afterwards.
class StreamFile {
public:
    /// A new, empty file in the temporary folder, open for reading and writing, that has no name
    /// there (or, where the folder cannot hold unnamed files, a "<prefix>" name removed at once):
    /// however the process ends, nothing is left behind.
    static bool create_temporary(std::string_view prefix, StreamFile& out) noexcept;
    /// The null device, open for reading and writing.
    static bool open_null_device(StreamFile& out) noexcept;
    /// `path` created, or emptied when it exists, open for writing.
    static bool create_always(const std::filesystem::path& path, StreamFile& out) noexcept;
    /// A pipe: what is written to `write_end` is read from `read_end`. Given to a child as its
    /// standard input, it is a lifeline: the child reads its end once the parent closes
    /// `write_end` (or ends, however it ends).
    static bool create_pipe(StreamFile& read_end, StreamFile& write_end) noexcept;

    StreamFile() noexcept = default;
    StreamFile(StreamFile&& other) noexcept;
    StreamFile& operator=(StreamFile&& other) noexcept;
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    ~StreamFile();

    bool is_open() const noexcept { return m_handle >= 0; }
    /// The open descriptor, for writers that take one (-1 when closed).
    int handle() const noexcept { return m_handle; }
    bool flush() const noexcept;
    /// Writes `bytes` at the file's current position in one call; false when it wrote fewer.
    bool write(std::string_view bytes) const noexcept;
    bool size(std::uint64_t& out) const noexcept;
    /// Reads exactly `out.size()` bytes at `offset`; false on a short read.
    bool read_at(std::uint64_t offset, std::span<char> out) const noexcept;
    /// Writes all of `bytes` at `offset`.
    bool write_at(std::uint64_t offset, std::string_view bytes) const noexcept;
    void close() noexcept;

private:
    friend class SupervisedChild;
    int m_handle = -1;
};

/// While it lives, SIGTERM, SIGINT and SIGHUP no longer end the process: the first one is taken
/// and a `SupervisedChild::wait` given this watch returns `interrupted`, so that its caller ends
/// the child in order. SIGPIPE is ignored meanwhile, so a write to a closed pipe fails with its
/// error. One watch at a time in a process; the former dispositions return with its end.
class EndSignalWatch {
public:
    EndSignalWatch() noexcept;
    ~EndSignalWatch();
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

    /// The signal taken so far, 0 when none.
    int taken() const noexcept;

private:
    friend class SupervisedChild;
    bool m_active = false;
};

/// Waits up to `limit` for the end of this process's standard input (its writer closed it);
/// true once it has ended. Bytes that arrive meanwhile are read and dropped.
bool standard_input_ended(std::chrono::milliseconds limit) noexcept;

struct ChildStartOptions {
    std::filesystem::path program;
    std::vector<std::string> args;                      // without the program name
    const StreamFile* standard_input = nullptr;         // null: the parent's own stream
    const StreamFile* standard_output = nullptr;
    const StreamFile* standard_error = nullptr;
    std::vector<const InheritableMemory*> inherited{};  // reach the child under their handles
    std::vector<int> inherited_descriptors{};           // open descriptors the child gets under their numbers
    std::filesystem::path working_directory{};          // empty: the parent's
    std::vector<std::pair<std::string, std::string>> environment{};  // set (or replaced) over the parent's
};

/// Why a child could not be started: the system had no room for another process, the child could
/// not be put under supervision (it ends before its program runs), or the program (or its working
/// folder) could not be run.
enum class ChildStartFailure { resources, supervision, program };

/// A descriptor a wait watches beside the child: `serve` runs whenever it is readable.
struct WaitChannel {
    int descriptor = -1;
    void (*serve)(void* context) noexcept = nullptr;
    void* context = nullptr;
};

class SupervisedChild {
public:
    enum class WaitResult { exited, timed_out, interrupted, failed };

    /// Starts the child in a process group of its own. The child is killed when the thread that
    /// started it ends (so also when the parent dies, however it dies), and the destructor kills
    /// the whole group. False with a reason (and its kind in `failure`) when the program cannot be
    /// started.
    static bool start(const ChildStartOptions& options, SupervisedChild& out, std::string& error,
                      ChildStartFailure* failure = nullptr);

    SupervisedChild() noexcept = default;
    SupervisedChild(SupervisedChild&& other) noexcept;
    SupervisedChild& operator=(SupervisedChild&& other) noexcept;
    SupervisedChild(const SupervisedChild&) = delete;
    SupervisedChild& operator=(const SupervisedChild&) = delete;
    ~SupervisedChild();

    int pid() const noexcept { return m_pid; }
    /// Waits until the child has ended, at most `limit` (none: without limit), or until `watch`
    /// takes an end signal. Whatever else of its group still runs is killed when it ends.
    /// While it waits, `channel` (when given) is served whenever it is readable.
    WaitResult wait(std::optional<std::chrono::milliseconds> limit, const EndSignalWatch* watch = nullptr,
                    const WaitChannel* channel = nullptr) noexcept;
    /// Kills the child's group; its exit code then reads as `code`.
    void terminate(std::uint32_t code) noexcept;
    /// The exit code once the child has ended and been waited for. A child ended by a signal
    /// reads as the exception code the signal stands for (see `exit_code_of_signal`).
    std::optional<std::uint32_t> exit_code() const noexcept;

private:
    void release() noexcept;
    int m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
    std::optional<std::uint32_t> m_exit_code;
    std::optional<std::uint32_t> m_terminate_code;
};

/// The exit code a child ended by signal `signal_number` reports: the exception code of the
/// matching fault, so that it can never read as a success or a known result.
std::uint32_t exit_code_of_signal(int signal_number) noexcept;

/// Whether the process `pid` still runs (a process that has ended but is not yet reaped does not).
bool process_is_running(int pid) noexcept;

/// The environment a started child inherits, as "name=value" entries.
std::vector<std::string> current_environment_entries();

/// Whether this process has a standard error stream.
bool has_standard_error() noexcept;

/// Replaces the running program with `program` and `args` (argv[1..]); returns only on failure.
void replace_process_image(const std::filesystem::path& program, std::span<const std::string> args) noexcept;

}  // namespace zvk::platform
