#pragma once
// The event trace: selected events of the polls whose value lies in one of at most two ranges,
// one numbered line each. The file holds at most 4,096 lines; an event past them asks the session
// to stop instead, so a probe never runs on with a truncated trace.

#include <cstdint>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zvk::host {

inline constexpr std::uint32_t event_trace_max_lines = 4096;

/// The session's counters printed on every line.
struct EventTraceCounters {
    std::uint64_t completed_updates = 0;
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t controller_read_starts = 0;
    std::uint64_t controller_data_fetches = 0;
    bool port0_connected = false;
    std::uint16_t port0_buttons = 0;
    std::int8_t port0_stick_x = 0;
    std::int8_t port0_stick_y = 0;
};

class EventTrace {
public:
    /// Borrows `out`, which holds the header already; `ranges` are inclusive [first, last].
    void open(std::ostream& out, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges);
    bool is_open() const noexcept { return m_out != nullptr; }
    /// Events in range so far, also those past the limit.
    std::uint32_t lines() const noexcept { return m_lines; }

private:
    friend void write_event_trace_line(EventTrace&, std::string_view, std::uint64_t, const EventTraceCounters&,
                                       bool&) noexcept;

    std::ostream* m_out = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_ranges;
    std::uint32_t m_lines = 0;
};

/// Writes the event's line when the trace is open and `value` lies in a range; the event after
/// the 4,096th line is not written and sets `stop_request`.
void write_event_trace_line(EventTrace& trace, std::string_view name, std::uint64_t value,
                            const EventTraceCounters& counters, bool& stop_request) noexcept;

}  // namespace zvk::host
