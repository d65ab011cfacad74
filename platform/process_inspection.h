#pragma once
// Looking into another process of the same user: its identity (creation time, image path), its
// place among the processes, its threads, its memory and the regions that hold it, and the
// registers of its threads (stopped for the read). What a stack capture needs of the system.
// Nothing here allocates from the heap, so a crash writer can use it beside a damaged one.

#include <cstddef>
#include <cstdint>

namespace zvk::platform {

/// 100-nanosecond units from 1601-01-01 UTC to 1970-01-01 UTC.
inline constexpr std::uint64_t filetime_unix_epoch = 116444736000000000ull;

/// A process opened for reading: its id and a descriptor that follows that process, not a later
/// one that reuses the id.
class InspectedProcess {
public:
    /// Opens `pid` with query and memory-read access (this user may trace it); false, and
    /// nothing open, when it does not exist or may not be read. `error`, when given, gets errno.
    static bool open(int pid, InspectedProcess& out, int* error = nullptr) noexcept;

    InspectedProcess() noexcept = default;
    InspectedProcess(InspectedProcess&& other) noexcept;
    InspectedProcess& operator=(InspectedProcess&& other) noexcept;
    InspectedProcess(const InspectedProcess&) = delete;
    InspectedProcess& operator=(const InspectedProcess&) = delete;
    ~InspectedProcess();

    bool is_open() const noexcept { return m_pid > 0; }
    int pid() const noexcept { return m_pid; }
    /// Whether the opened process still runs (not ended, not a zombie).
    bool is_running() const noexcept;
    void close() noexcept;

private:
    int m_pid = 0;
    int m_pidfd = -1;
};

/// The creation time as a FILETIME count: the process's start after boot plus the boot time.
bool process_creation_time(int pid, std::uint64_t& filetime) noexcept;
/// The process's executable, NUL-terminated; false when unreadable or longer than `capacity` - 1.
bool process_image_path(int pid, char* out, std::size_t capacity) noexcept;
/// The id of the process's parent; 0 when unknown.
int process_parent_id(int pid) noexcept;

/// Calls `visit(pid, context)` for every process now in the system, in the system's listing
/// order, until it returns false.
using ProcessVisitor = bool (*)(int pid, void* context) noexcept;
bool for_each_process(ProcessVisitor visit, void* context) noexcept;
/// As above for the threads of `pid`.
bool for_each_thread(int pid, ProcessVisitor visit, void* context) noexcept;
/// Whether thread `tid` belongs to process `pid`.
bool thread_belongs_to(int pid, int tid) noexcept;

/// Copies `length` bytes at `address` of `pid`; false unless all of them arrived.
bool read_process_memory(int pid, std::uint64_t address, void* out, std::size_t length) noexcept;

/// The mapping that holds an address, and for a mapping of a file the lowest mapping of that
/// same file (where its image begins).
struct MemoryRegion {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool executable = false;
    bool file_backed = false;          // a file's contents, not anonymous memory, heap or stack
    std::uint64_t allocation_base = 0; // lowest address of a mapping of the same file
    char path[4096] = {};              // the file, NUL-terminated (empty when not file-backed)
};
bool query_memory_region(int pid, std::uint64_t address, MemoryRegion& out) noexcept;

/// The registers a frame walk starts from.
struct ThreadRegisters {
    std::uint64_t instruction_pointer = 0;
    std::uint64_t stack_pointer = 0;
    std::uint64_t frame_pointer = 0;
};

/// A thread held stopped while it is read: seized without a signal, interrupted, and released
/// (detached, running on as before) by `release` or the destructor.
class StoppedThread {
public:
    /// False, with errno in `error`, when the thread may not be traced or did not stop.
    static bool stop(int tid, StoppedThread& out, int* error = nullptr) noexcept;

    StoppedThread() noexcept = default;
    StoppedThread(StoppedThread&& other) noexcept;
    StoppedThread& operator=(StoppedThread&& other) noexcept;
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;
    ~StoppedThread();

    bool is_stopped() const noexcept { return m_tid > 0; }
    int tid() const noexcept { return m_tid; }
    bool registers(ThreadRegisters& out) const noexcept;
    void release() noexcept;

private:
    int m_tid = 0;
    int m_pending_signal = 0;  // delivered on release
};

/// Lets `tracer` and its descendants read this process where the system restricts tracing to
/// ancestors (Yama's ptrace_scope 1). Harmless where it does not.
bool allow_tracer(int tracer) noexcept;

}  // namespace zvk::platform
