#pragma once
// The session's timing trace (progress path + ".timing.tsv"): tab-separated lines of many
// kinds, each starting with its kind. Here: the file itself and the lines the guest-OS services
// write while a focused window of game updates is examined.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "runtime/diagnostics/async_diagnostic_file.h"

namespace zvk::diagnostics {

inline constexpr std::string_view timing_trace_suffix = ".timing.tsv";
inline constexpr std::string_view timing_trace_header =
    "kind\tvi_frame\tvi_retrace\tduration_us\tdetail_a\tdetail_b\tdetail_c\tdetail_d\n";

/// The progress path followed by ".timing.tsv".
std::filesystem::path timing_trace_path(const std::filesystem::path& progress_path);
/// Opens the trace for output with truncation and writes the header; false when the stream
/// could not be started.
bool open_timing_trace(AsyncDiagnosticFile& file, const std::filesystem::path& progress_path);

/// The last 32 dispatched guest function addresses and how many there were in all.
class DispatchRing {
public:
    static constexpr std::size_t capacity = 32;
    void push(std::uint32_t address) noexcept { m_addresses[m_total++ % capacity] = address; }
    std::uint64_t total() const noexcept { return m_total; }
    /// The i-th of the kept addresses, oldest first (i < min(total, 32)).
    std::uint32_t oldest(std::size_t i) const noexcept {
        const std::uint64_t start = m_total > capacity ? m_total - capacity : 0;
        return m_addresses[(start + i) % capacity];
    }

private:
    std::array<std::uint32_t, capacity> m_addresses{};
    std::uint64_t m_total = 0;
};

/// The focused window of game updates; first 0 means none.
struct ExecutionWindow {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

/// Whether update `candidate` (the one about to complete) is in the window, which takes one
/// update before and one after it in.
constexpr bool update_in_window(const ExecutionWindow& window, std::uint64_t candidate) noexcept {
    return window.first != 0 && candidate + 1 >= window.first && candidate <= window.last + 1;
}

/// What the window lines read of the session.
struct TimingTraceState {
    bool active = false;  // the timing trace is open and the lines are wanted
    ExecutionWindow window;
    std::uint64_t updates = 0;  // completed game updates; the one in progress is updates + 1
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t controller_polls = 0;
    std::uint64_t guest_clock = 0;  // COUNT clock of the CPU timing state
    std::uint64_t retired = 0;      // retired guest instructions
    std::span<const std::string_view> service_names;  // SDK binding table order
    std::span<const std::uint64_t> service_counters;  // same order and length
    const DispatchRing* dispatches = nullptr;
    std::optional<std::uint32_t> si_event_queue;  // queue registered for OS event 5
};

/// "guest-clock", "execution-work" and, once instructions have retired, "execution-hle" and
/// "execution-dispatches", while the update in progress is within one of the window.
void trace_execution_window(std::ostream& out, const TimingTraceState& state, std::string_view point,
                            std::uint32_t guest_address);
/// One "si-timing" line for a delivery to the SI event's queue within the window or just after.
void trace_si_timing(std::ostream& out, const TimingTraceState& state, std::string_view point,
                     std::uint32_t queue, std::uint32_t message, std::int64_t value);

}  // namespace zvk::diagnostics
