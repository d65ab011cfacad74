#pragma once
// "crash.log" and "breadcrumbs.log" beside the support log: how a session died and how far it
// got, even when no other diagnostics were configured. The crash log is written from inside a
// fatal-signal handler, so its writer only formats into static buffers and uses plain writes.

#include <array>
#include <cstdint>
#include <functional>

#include "platform/crash_signal_io.h"

namespace zvk::diagnostics {

inline constexpr unsigned crash_stack_frame_limit = 48;
inline constexpr std::uint64_t crash_stack_step_limit = 16 * 1024 * 1024;

/// The failing thread's state handed to the crash writer.
struct CrashRecord {
    bool has_exception = false;
    std::uint32_t exception_code = 0;
    bool has_context = false;
    std::uint64_t instruction_pointer = 0;
    std::uint64_t stack_pointer = 0;
    std::uint64_t frame_pointer = 0;
    std::uint32_t thread_id = 0;
};

/// Remembers the crash-log path beside the support log and the loaded images, so the writer
/// needs neither the environment nor the heap later; false without a support log. Call at
/// set-up (again after loading libraries).
bool prepare_crash_log() noexcept;

/// Whether this process writes its own crash log (on unless switched off at set-up, when the crash
/// module alone writes the record).
void set_in_process_crash_log(bool on) noexcept;

/// Writes "crash.log" once per process; later calls, calls without a prepared path and calls
/// with the writer off return at once. `record` may be null.
void write_crash_log(const CrashRecord* record) noexcept;

/// Writes the frame lines of the stack described by `record`, at most 48.
void walk_crash_stack(platform::SignalSafeFile file, const CrashRecord& record) noexcept;

/// Prepares the crash log and makes the writer the fault dispatcher's crash filter and the
/// handler of the other fatal signals. The fault still ends the process afterwards.
bool install_crash_log_filter() noexcept;

inline constexpr std::size_t breadcrumb_slots = 60;
inline constexpr std::size_t breadcrumb_slot_bytes = 128;
inline constexpr std::uint64_t breadcrumb_spacing_ms = 1000;

/// The ring of the last 60 progress lines, rewritten into "breadcrumbs.log" at most once a
/// second. Written only from the thread that runs guest code.
class BreadcrumbLog {
public:
    using Clock = std::function<std::uint64_t()>;  // milliseconds of a monotonic clock
    explicit BreadcrumbLog(Clock clock);

    void write(std::uint64_t vi_frames, std::uint64_t vi_retraces, std::uint64_t controller_polls);
    std::size_t count() const noexcept { return m_count; }

private:
    Clock m_clock;
    std::array<std::array<char, breadcrumb_slot_bytes>, breadcrumb_slots> m_slots{};
    std::size_t m_next = 0;
    std::size_t m_count = 0;
    std::uint64_t m_start = 0;
    bool m_started = false;
    std::uint64_t m_last_accepted = 0;
    bool m_accepted_any = false;
};

/// The process's breadcrumb ring, on the monotonic clock.
void write_breadcrumb(std::uint64_t vi_frames, std::uint64_t vi_retraces, std::uint64_t controller_polls);

}  // namespace zvk::diagnostics
