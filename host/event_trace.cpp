/*
 * Filters events by value and prints each match as one tab-separated line numbered from 1. Events
 * arriving before open are dropped.
 */
#include "host/event_trace.h"

#include <cinttypes>
#include <cstdio>

namespace zvk::host {

void EventTrace::open(std::ostream& out, std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
    m_out = &out;
    m_ranges.assign(ranges.begin(), ranges.end());
    m_lines = 0;
}

void write_event_trace_line(EventTrace& trace, std::string_view name, std::uint64_t value,
                            const EventTraceCounters& c, bool& stop_request) noexcept {
    if (!trace.m_out) return;
    bool in_range = false;
    for (const auto& [first, last] : trace.m_ranges) in_range = in_range || (value >= first && value <= last);
    if (!in_range) return;
    // The count stops at its maximum, since wrapping to 0 would restart the output.
    if (trace.m_lines < UINT32_MAX) ++trace.m_lines;
    if (trace.m_lines > event_trace_max_lines) {
        stop_request = true;
        return;
    }
    // The longest line has 214 characters with the name cut to 64, so it is never truncated and
    // length can be passed to write as it is.
    char line[256];
    const int length = std::snprintf(
        line, sizeof line,
        "%" PRIu32 "\t%.*s\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%u\t%u\t%d\t%d\n",
        trace.m_lines, static_cast<int>(name.size() > 64 ? 64 : name.size()), name.data(), value, c.completed_updates,
        c.vi_frames, c.vi_retraces, c.controller_read_starts, c.controller_data_fetches, c.port0_connected ? 1u : 0u,
        unsigned{c.port0_buttons}, int{c.port0_stick_x}, int{c.port0_stick_y});
    try {
        trace.m_out->write(line, length);
    } catch (...) {
        // A failed stream shows in the file's state when the session closes it.
    }
}

}  // namespace zvk::host
