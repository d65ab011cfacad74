/*
 * Looks into other processes through /proc, pidfds and ptrace: their identity, threads, memory
 * layout, memory contents and registers. The /proc text files are read by LineReader through a
 * fixed buffer and taken apart by small parsers that move a pointer along the line, while folders
 * are walked with the raw directory call. InspectedProcess owns a pidfd and StoppedThread owns a
 * ptrace attachment; both give up what they hold when closed, reassigned or destroyed. A thread
 * has to be stopped before its registers can be read, and it runs on after release.
 */
#include "platform/process_inspection.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zvk::platform {
namespace {

// "/proc/<id>/<leaf>" into a fixed buffer.
void proc_path(char (&out)[64], int id, const char* leaf) noexcept {
    // The digits come out lowest first and are copied in reverse: 407 is stored as 7, 0, 4. A
    // positive int has at most ten digits, so 16 places are enough.
    char digits[16];
    int n = 0;
    unsigned value = static_cast<unsigned>(id);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t at = 0;
    for (const char* p = "/proc/"; *p != '\0'; ++p) out[at++] = *p;
    while (n > 0) out[at++] = digits[--n];
    if (leaf != nullptr) {
        out[at++] = '/';
        // A leaf that does not fit the 64 bytes is cut, with one byte kept for the NUL.
        for (const char* p = leaf; *p != '\0' && at + 1 < sizeof out; ++p) out[at++] = *p;
    }
    out[at] = '\0';
}

// Lines of a /proc file through one fixed buffer; a line longer than the buffer is cut, the rest
// of it skipped.
class LineReader {
public:
    // A failed open leaves m_fd at -1, and next then returns false as it does for an empty file.
    explicit LineReader(const char* path) noexcept : m_fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool is_open() const noexcept { return m_fd >= 0; }

    /// The next line without its line feed, NUL-terminated in place; false at the end.
    bool next(const char*& line, std::size_t& length) noexcept {
        for (;;) {
            // The bytes from m_begin up to m_end are read but not yet handed out. A returned line
            // points into this buffer, so it is valid only until the following call, which may
            // move or overwrite it.
            auto* feed = static_cast<char*>(std::memchr(m_buffer + m_begin, '\n', m_end - m_begin));
            if (feed != nullptr) {
                *feed = '\0';
                const std::size_t at = m_begin;
                m_begin = static_cast<std::size_t>(feed - m_buffer) + 1;
                // This feed ends a line whose start was already handed out, so the piece before it
                // is dropped.
                if (m_skip_rest) {
                    m_skip_rest = false;
                    continue;
                }
                line = m_buffer + at;
                length = static_cast<std::size_t>(feed - line);
                return true;
            }
            if (m_skip_rest) {
                // Still inside an overlong line and no feed in sight: the whole buffer is
                // discarded to make room for the next read.
                m_begin = m_end = 0;
            } else if (m_begin == 0 && m_end == sizeof m_buffer - 1) {
                // A line longer than the buffer: what fits is handed out, the rest dropped.
                m_buffer[m_end] = '\0';
                line = m_buffer;
                length = m_end;
                m_begin = m_end = 0;
                m_skip_rest = true;
                return true;
            }
            // The unfinished line moves to the front so that the read can use all the space behind
            // it. Only a line that starts at 0 and fills all 4095 usable bytes counts as too long.
            if (m_begin > 0) {
                std::memmove(m_buffer, m_buffer + m_begin, m_end - m_begin);
                m_end -= m_begin;
                m_begin = 0;
            }
            ssize_t got = 0;
            if (m_fd >= 0) {
                while ((got = ::read(m_fd, m_buffer + m_end, sizeof m_buffer - 1 - m_end)) < 0 && errno == EINTR) {
                }
            }
            if (got > 0) {
                m_end += static_cast<std::size_t>(got);
                continue;
            }
            if (m_end == 0 || m_skip_rest) return false;
            // A last line without a line feed.
            m_buffer[m_end] = '\0';
            line = m_buffer;
            length = m_end;
            m_end = 0;
            return true;
        }
    }

private:
    int m_fd = -1;
    char m_buffer[4096];
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_skip_rest = false;
};

// Stops at the first character that is no digit in this base and leaves p there, so callers can
// check the separator next. In base 16, "7f-" gives 127 with p on the dash. Having no digit at all
// is a failure.
bool parse_unsigned(const char*& p, std::uint64_t& value, int base) noexcept {
    value = 0;
    const char* start = p;
    for (;; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return p != start;
}

void skip_blanks(const char*& p) noexcept {
    while (*p == ' ' || *p == '\t') ++p;
}

// Field `index` (1-based, as proc(5) numbers them) of /proc/<pid>/stat.
bool stat_field(int pid, int index, std::uint64_t& value) noexcept {
    char path[64];
    proc_path(path, pid, "stat");
    LineReader reader(path);
    const char* line = nullptr;
    std::size_t length = 0;
    if (!reader.is_open() || !reader.next(line, length)) return false;
    // The name in parentheses may hold blanks and parentheses: fields resume after the last ')'.
    const char* close = nullptr;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == ')') close = p;
    }
    if (close == nullptr) return false;
    const char* p = close + 1;
    // Field 3 follows the parenthesis directly, so index 4 skips one field and index 22 skips
    // nineteen.
    for (int field = 3; field < index; ++field) {
        skip_blanks(p);
        while (*p != ' ' && *p != '\0') ++p;
    }
    skip_blanks(p);
    return parse_unsigned(p, value, 10);
}

bool boot_time_seconds(std::uint64_t& seconds) noexcept {
    LineReader reader("/proc/stat");
    const char* line = nullptr;
    std::size_t length = 0;
    while (reader.next(line, length)) {
        if (std::strncmp(line, "btime ", 6) != 0) continue;
        const char* p = line + 6;
        skip_blanks(p);
        return parse_unsigned(p, seconds, 10);
    }
    return false;
}

bool is_decimal_name(const char* name, int& id) noexcept {
    std::uint64_t value = 0;
    const char* p = name;
    // The whole name must be a number from 1 to 0x7FFFFFFF: "self" fails for want of digits, "12a"
    // for the letter after them.
    if (!parse_unsigned(p, value, 10) || *p != '\0' || value == 0 || value > 0x7FFFFFFF) return false;
    id = static_cast<int>(value);
    return true;
}

// The result tells whether the folder could be opened, not whether the walk reached its end: a
// visitor that returns false stops it early and the result is still true.
bool for_each_numbered_entry(const char* folder, ProcessVisitor visit, void* context) noexcept {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buffer[8192];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // Mirrors the record that getdents64 writes. Records differ in size with their names,
            // so the walk advances by length and not by sizeof Entry.
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
            int id = 0;
            if (is_decimal_name(entry->name, id) && !visit(id, context)) {
                ::close(fd);
                return true;
            }
            at += entry->length;
        }
    }
    ::close(fd);
    return true;
}

// The path points into the parsed line and goes stale as soon as the LineReader reads on or is
// destroyed.
struct MapsLine {
    std::uint64_t begin = 0, end = 0, device_major = 0, device_minor = 0, inode = 0;
    bool executable = false;
    const char* path = nullptr;
};

// For "1000-3000 r-xp 00000000 08:01 42 /a" this yields begin 0x1000, end 0x3000, executable from
// the third permission letter, device 8:1, inode 42 and path "/a". A mapping without a name gets
// an empty path, not a null one.
bool parse_maps_line(const char* line, MapsLine& out) noexcept {
    const char* p = line;
    std::uint64_t offset = 0;
    if (!parse_unsigned(p, out.begin, 16) || *p++ != '-' || !parse_unsigned(p, out.end, 16)) return false;
    skip_blanks(p);
    if (std::strlen(p) < 4) return false;
    out.executable = p[2] == 'x';
    p += 4;
    skip_blanks(p);
    if (!parse_unsigned(p, offset, 16)) return false;
    skip_blanks(p);
    if (!parse_unsigned(p, out.device_major, 16) || *p++ != ':' || !parse_unsigned(p, out.device_minor, 16)) return false;
    skip_blanks(p);
    if (!parse_unsigned(p, out.inode, 10)) return false;
    skip_blanks(p);
    out.path = p;
    return true;
}

}  // namespace

// ---- InspectedProcess ------------------------------------------------------------------------

bool InspectedProcess::open(int pid, InspectedProcess& out, int* error) noexcept {
    out.close();
    const auto fail = [&] {
        if (error != nullptr) *error = errno;
        return false;
    };
    if (pid <= 0) {
        errno = ESRCH;
        return fail();
    }
    // A pidfd keeps referring to this very process, even after its number has been given to
    // another one.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return fail();
    // Opening its memory asks the kernel the same question a read of it does: may this user
    // trace the process.
    char path[64];
    proc_path(path, pid, "mem");
    const int memory = ::open(path, O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        // The close below may change errno, which fail reads, so the code is kept and put back.
        const int code = errno;
        ::close(pidfd);
        errno = code;
        return fail();
    }
    ::close(memory);
    out.m_pid = pid;
    out.m_pidfd = pidfd;
    return true;
}

InspectedProcess::InspectedProcess(InspectedProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_pidfd(std::exchange(other.m_pidfd, -1)) {}

InspectedProcess& InspectedProcess::operator=(InspectedProcess&& other) noexcept {
    if (this != &other) {
        close();
        m_pid = std::exchange(other.m_pid, 0);
        m_pidfd = std::exchange(other.m_pidfd, -1);
    }
    return *this;
}

InspectedProcess::~InspectedProcess() { close(); }

void InspectedProcess::close() noexcept {
    if (m_pidfd >= 0) ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}

bool InspectedProcess::is_running() const noexcept {
    if (m_pidfd < 0) return false;
    pollfd fd{m_pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends, so a poll that returns 0 at once means it is
    // still running.
    return ::poll(&fd, 1, 0) == 0;
}

// ---- identity and listing ----------------------------------------------------------------------

bool process_creation_time(int pid, std::uint64_t& filetime) noexcept {
    std::uint64_t start_ticks = 0;
    std::uint64_t boot = 0;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (pid <= 0 || ticks_per_second <= 0 || !stat_field(pid, 22, start_ticks) || !boot_time_seconds(boot)) return false;
    const auto tps = static_cast<std::uint64_t>(ticks_per_second);
    // The result counts units of 100 ns. At 100 ticks per second, 12345 ticks are 123 whole
    // seconds, or 1,230,000,000 units, plus 45 ticks, or 4,500,000 units. Splitting off the whole
    // seconds keeps the fraction without multiplying the full tick count by ten million.
    filetime = filetime_unix_epoch + boot * 10'000'000ull + start_ticks / tps * 10'000'000ull +
               start_ticks % tps * 10'000'000ull / tps;
    return true;
}

bool process_image_path(int pid, char* out, std::size_t capacity) noexcept {
    if (pid <= 0 || capacity < 2) return false;
    char path[64];
    proc_path(path, pid, "exe");
    const ssize_t n = ::readlink(path, out, capacity - 1);
    // readlink does not report a cut path, so a result that fills all the space offered is refused
    // as possibly incomplete.
    if (n <= 0 || static_cast<std::size_t>(n) >= capacity - 1) return false;
    out[n] = '\0';
    return true;
}

int process_parent_id(int pid) noexcept {
    std::uint64_t parent = 0;
    // A result of 0 stands both for a failed lookup and for a process whose parent id is 0.
    if (pid <= 0 || !stat_field(pid, 4, parent) || parent > 0x7FFFFFFF) return 0;
    return static_cast<int>(parent);
}

bool for_each_process(ProcessVisitor visit, void* context) noexcept {
    return for_each_numbered_entry("/proc", visit, context);
}

bool for_each_thread(int pid, ProcessVisitor visit, void* context) noexcept {
    if (pid <= 0) return false;
    char path[64];
    proc_path(path, pid, "task");
    return for_each_numbered_entry(path, visit, context);
}

bool thread_belongs_to(int pid, int tid) noexcept {
    if (pid <= 0 || tid <= 0) return false;
    char path[64];
    proc_path(path, pid, "task");
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    char name[16];
    proc_path(path, tid, nullptr);
    // Skipping the six characters of "/proc/" leaves the bare number, which is then looked up in
    // the task folder of pid, where only threads of that process appear.
    std::strncpy(name, path + 6, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    const int thread = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    if (thread < 0) return false;
    ::close(thread);
    return true;
}

bool read_process_memory(int pid, std::uint64_t address, void* out, std::size_t length) noexcept {
    if (pid <= 0) return false;
    iovec local{out, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // A range that runs into unreadable memory can be read in part. That counts as failure, though
    // out may then already hold the first bytes.
    return n >= 0 && static_cast<std::size_t>(n) == length;
}

bool query_memory_region(int pid, std::uint64_t address, MemoryRegion& out) noexcept {
    out = MemoryRegion{};
    if (pid <= 0) return false;
    char path[64];
    proc_path(path, pid, "maps");
    MapsLine found;
    bool have = false;
    {
        LineReader reader(path);
        const char* line = nullptr;
        std::size_t length = 0;
        MapsLine entry;
        while (reader.next(line, length)) {
            if (!parse_maps_line(line, entry) || address < entry.begin || address >= entry.end) continue;
            // The second pass compares the inode and device kept here. The copied path must not be
            // used there, since it points into a reader that is gone by then, which is why
            // out.path is filled inside this block.
            found = entry;
            have = true;
            out.begin = entry.begin;
            out.end = entry.end;
            out.executable = entry.executable;
            // Anonymous memory, the heap, stacks and the kernel's pages ("[vdso]") have no inode.
            out.file_backed = entry.inode != 0 && entry.path[0] == '/';
            if (out.file_backed) {
                std::size_t n = std::strlen(entry.path);
                // The kernel adds this to the path of a mapped file that was removed; "/a/b.so
                // (deleted)" is reported as "/a/b.so".
                constexpr const char deleted[] = " (deleted)";
                if (n >= sizeof deleted - 1 && std::strcmp(entry.path + n - (sizeof deleted - 1), deleted) == 0)
                    n -= sizeof deleted - 1;
                if (n >= sizeof out.path) n = sizeof out.path - 1;
                std::memcpy(out.path, entry.path, n);
                out.path[n] = '\0';
            }
            break;
        }
    }
    if (!have) return false;
    // For a mapped file the base becomes the lowest address at which the same file is mapped. With
    // parts at 0x1000 and 0x3000, an address in the second gives begin 0x3000 and allocation_base
    // 0x1000. Other memory keeps its own begin.
    out.allocation_base = out.begin;
    if (!out.file_backed) return true;
    LineReader reader(path);
    const char* line = nullptr;
    std::size_t length = 0;
    MapsLine entry;
    while (reader.next(line, length)) {
        if (!parse_maps_line(line, entry)) continue;
        if (entry.inode == found.inode && entry.device_major == found.device_major &&
            entry.device_minor == found.device_minor && entry.begin < out.allocation_base)
            out.allocation_base = entry.begin;
    }
    return true;
}

// ---- StoppedThread -----------------------------------------------------------------------------

bool StoppedThread::stop(int tid, StoppedThread& out, int* error) noexcept {
    out.release();
    const auto fail = [&](int code) {
        if (error != nullptr) *error = code;
        return false;
    };
    if (tid <= 0) return fail(ESRCH);
    // Seizing attaches without stopping the thread or sending it SIGSTOP; the stop is requested by
    // PTRACE_INTERRUPT. If that request fails, the thread is already attached and has to be
    // detached again.
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return fail(errno);
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
        const int code = errno;
        ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        return fail(code);
    }
    for (;;) {
        int status = 0;
        // __WALL makes the wait cover threads created by clone, whichever signal they report their
        // end with.
        const pid_t got = ::waitpid(tid, &status, __WALL);
        if (got < 0 && errno == EINTR) continue;
        if (got != tid) return fail(got < 0 ? errno : ESRCH);
        if (WIFEXITED(status) || WIFSIGNALED(status)) return fail(ESRCH);
        if (!WIFSTOPPED(status)) continue;
        // From here on release has to detach the thread. The upper bits of status tell the kinds
        // of stop apart: 0x80057F has 0x80, PTRACE_EVENT_STOP, above bit 16, while 0x0A7F has 0
        // there and leaves signal 10 pending.
        out.m_tid = tid;
        // A signal that arrived first stops the thread for its delivery: it is delivered on
        // release, after the registers were read.
        if ((status >> 16) != PTRACE_EVENT_STOP) out.m_pending_signal = WSTOPSIG(status);
        return true;
    }
}

StoppedThread::StoppedThread(StoppedThread&& other) noexcept
    : m_tid(std::exchange(other.m_tid, 0)), m_pending_signal(std::exchange(other.m_pending_signal, 0)) {}

StoppedThread& StoppedThread::operator=(StoppedThread&& other) noexcept {
    if (this != &other) {
        release();
        m_tid = std::exchange(other.m_tid, 0);
        m_pending_signal = std::exchange(other.m_pending_signal, 0);
    }
    return *this;
}

StoppedThread::~StoppedThread() { release(); }

// ptrace accepts this request only from the thread that attached, so it has to run on the thread
// that called stop.
bool StoppedThread::registers(ThreadRegisters& out) const noexcept {
    if (m_tid <= 0) return false;
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, m_tid, nullptr, &regs) != 0) return false;
    out.instruction_pointer = regs.rip;
    out.stack_pointer = regs.rsp;
    out.frame_pointer = regs.rbp;
    return true;
}

// Detaching resumes the thread and hands it the signal held back by stop, or none when that is 0.
// Clearing both fields makes a repeated call do nothing.
void StoppedThread::release() noexcept {
    if (m_tid > 0) {
        ::ptrace(PTRACE_DETACH, m_tid, nullptr, reinterpret_cast<void*>(static_cast<long>(m_pending_signal)));
    }
    m_tid = 0;
    m_pending_signal = 0;
}

// The permission is granted by the process that is to be traced, so this must run there and not in
// the tracer.
bool allow_tracer(int tracer) noexcept {
    if (tracer <= 0) return false;
    if (::prctl(PR_SET_PTRACER, static_cast<unsigned long>(tracer), 0, 0, 0) == 0) return true;
    // Without Yama the request is unknown, and nothing restricts the tracer anyway.
    return errno == EINVAL;
}

}  // namespace zvk::platform
