/*
 * Carries a fatal exception notice from a dying child to its host over a socket pair and holds the
 * child until the host answers or time runs out. The host creates the pair, and the child finds
 * its end through a descriptor number in an environment variable. The child then sends one notice
 * and waits. On the host side, serve checks the notice, may call the module that the child
 * registered in the settings store, removes that registration and sends one byte back. The answer
 * comes last so that the module can work while the child is still waiting.
 */
#include "platform/error_reporting.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/process_inspection.h"
#include "platform/settings_store.h"
#include "platform/shared_library.h"

namespace zvk::platform {
namespace {

// The child's end of the channel; -1 while there is none and again once a report has taken it.
std::atomic<int> g_channel{-1};

// The monotonic clock keeps a change of the system time from stretching or cutting the answer
// wait.
std::int64_t monotonic_ms() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void close_quietly(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// "<module path>;0x<address>" as the child's registration writes it.
bool parse_registration(std::string_view value, std::string& module, std::uint64_t& address) {
    // Splitting at the last semicolon lets the path contain others: "/a;b.so;0x7f10" gives
    // "/a;b.so" and 0x7f10.
    const std::size_t separator = value.rfind(';');
    if (separator == std::string_view::npos || separator == 0) return false;
    const std::string_view number = value.substr(separator + 1);
    if (number.size() < 3 || number[0] != '0' || number[1] != 'x') return false;
    const auto [end, ec] = std::from_chars(number.data() + 2, number.data() + number.size(), address, 16);
    // The digits must be used up to the end, so "0x12g" is refused, as are an overflowing number
    // and address zero. On failure the module is untouched, but address may already have been
    // written.
    if (ec != std::errc{} || end != number.data() + number.size() || address == 0) return false;
    module.assign(value.substr(0, separator));
    return true;
}

void call_module(const FatalExceptionNotice& notice, SettingsStore& store) {
    const std::string key = std::string(runtime_exception_module_key) + std::to_string(notice.process_id);
    const std::optional<std::string> value = store.get(key);
    std::string module;
    std::uint64_t block = 0;
    if (!value || !parse_registration(*value, module, block)) return;
    // As the system does, only a module the user's settings allow is loaded.
    if (store.get(std::string(runtime_exception_helper_modules_key) + module) != runtime_exception_helper_module_value)
        return;
    std::optional<SharedLibrary> library = SharedLibrary::open(module);
    if (!library) return;
    const auto callback = reinterpret_cast<ExceptionEventCallback>(library->symbol(exception_event_callback_name));
    if (callback != nullptr) {
        WER_RUNTIME_EXCEPTION_INFORMATION information{};
        information.dwSize = sizeof information;
        information.hProcess = notice.process_id;
        information.hThread = notice.thread_id;
        information.exceptionRecord.ExceptionCode = notice.code;
        information.exceptionRecord.ExceptionAddress = notice.address;
        // A count of 20 is cut to 15, while 2 stays 2. Only the first parameter slot is filled in
        // here.
        information.exceptionRecord.NumberParameters = notice.parameter_count > 15 ? 15 : notice.parameter_count;
        information.exceptionRecord.ExceptionInformation[0] = notice.first_parameter;
        information.context = notice.context_address;
        information.bIsFatal = 1;
        std::int32_t claimed = 0;
        std::uint32_t signatures = 0;
        callback(reinterpret_cast<void*>(static_cast<std::uintptr_t>(block)), &information, &claimed, nullptr, nullptr,
                 &signatures);
    }
}

// The process is dying: its registration goes whether or not a module ran.
void drop_registration(const FatalExceptionNotice& notice, SettingsStore& store) {
    std::string error;
    store.remove(std::string(runtime_exception_module_key) + std::to_string(notice.process_id), error);
}

}  // namespace

bool prepare_error_reporting(int tracer) noexcept {
    // Done before the channel is looked for, so the tracer is allowed even when this function
    // returns false. Without a positive tracer id the parent process is chosen.
    allow_tracer(tracer > 0 ? tracer : static_cast<int>(::getppid()));
    const char* text = std::getenv(std::string(error_report_channel_variable).c_str());
    if (text == nullptr) return false;
    int fd = -1;
    const std::string_view value(text);
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
    // The whole text must be one number, and 0 to 2 are the standard streams, so they cannot be
    // the channel.
    if (ec != std::errc{} || end != value.data() + value.size() || fd < 3) return false;
    struct stat info {};
    // An inherited variable can outlive its descriptor, and the number may now belong to some
    // other file; anything but a socket is refused.
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    // The game's own children never get it.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_channel.store(fd);
    return true;
}

bool report_fatal_exception(const FatalExceptionNotice& notice) noexcept {
    // Taking the descriptor out makes the report one-shot: if two threads fault together, one
    // sends and the other sees -1 and returns false.
    const int fd = g_channel.exchange(-1);
    if (fd < 0) return false;
    FatalExceptionNotice sent = notice;
    sent.magic = notice_magic;
    // Plain system calls, not the C library's wrappers that a sanitizer may stand in for: the
    // frame chain of this waiting thread is what the capture tool walks into the fault.
    long put;
    while ((put = ::syscall(SYS_sendto, fd, &sent, sizeof sent, MSG_NOSIGNAL, nullptr, 0)) < 0 && errno == EINTR) {
    }
    if (put != static_cast<long>(sizeof sent)) return false;
    // The deadline is fixed once, so interrupted or repeated polls share one time budget instead
    // of starting it again.
    const std::int64_t deadline = monotonic_ms() + notice_answer_wait_ms;
    for (;;) {
        const std::int64_t left = deadline - monotonic_ms();
        if (left <= 0) return false;
        pollfd wait{fd, POLLIN, 0};
        const long ready = ::syscall(SYS_poll, &wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char answer = 0;
        // Not blocking here keeps a poll that woke for nothing from waiting past the deadline; it
        // goes round the loop again. A result of 0 means the host closed its end, which counts as
        // no answer.
        const long got = ::syscall(SYS_recvfrom, fd, &answer, 1, MSG_DONTWAIT, nullptr, nullptr);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got == 1;
    }
}

bool ErrorReportingHost::create(ErrorReportingHost& out) noexcept {
    // The move assignment closes any ends that out still held.
    out = ErrorReportingHost{};
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes one notice and never parts of
    // two.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Clear of the standard streams, which a child start overwrites.
    for (int& end : ends) {
        if (end > 2) continue;
        // Yields the lowest free descriptor from 3 up, so an end at 1 may become 5. A failure
        // leaves -1 in the array, which the check after the loop catches.
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
        ::close(end);
        end = moved;
    }
    if (ends[0] < 0 || ends[1] < 0) {
        close_quietly(ends[0]);
        close_quietly(ends[1]);
        return false;
    }
    out.m_host = ends[0];
    out.m_child = ends[1];
    return true;
}

// The source is left with -1 in both ends, so its destructor closes nothing and each descriptor
// keeps one owner.
ErrorReportingHost::ErrorReportingHost(ErrorReportingHost&& other) noexcept
    : m_host(std::exchange(other.m_host, -1)), m_child(std::exchange(other.m_child, -1)) {}

ErrorReportingHost& ErrorReportingHost::operator=(ErrorReportingHost&& other) noexcept {
    if (this != &other) {
        close_quietly(m_host);
        close_quietly(m_child);
        m_host = std::exchange(other.m_host, -1);
        m_child = std::exchange(other.m_child, -1);
    }
    return *this;
}

ErrorReportingHost::~ErrorReportingHost() {
    close_quietly(m_host);
    close_quietly(m_child);
}

// While the host keeps its own copy of this end, the child's exit cannot show up as a closed
// channel.
void ErrorReportingHost::close_child_end() noexcept { close_quietly(m_child); }

// Handles at most one notice per call and does not wait for one: with nothing queued it returns
// false at once. True means a valid notice was taken, even if no module ran or the answer could
// not be delivered.
bool ErrorReportingHost::serve(int child, SettingsStore* store) noexcept {
    if (m_host < 0) return false;
    FatalExceptionNotice notice;
    ssize_t got;
    while ((got = ::recv(m_host, &notice, sizeof notice, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    // A notice must have the exact size, the magic and the id of the expected child, since that id
    // picks the registration to use and remove.
    if (got != static_cast<ssize_t>(sizeof notice) || notice.magic != notice_magic ||
        notice.process_id != static_cast<std::uint32_t>(child))
        return false;
    try {
        if (store != nullptr) {
            call_module(notice, *store);
            drop_registration(notice, *store);
        }
    } catch (...) {
        // A module that cannot be called leaves the child without a record, never without its answer.
    }
    const char answer = 1;
    while (::send(m_host, &answer, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace zvk::platform
