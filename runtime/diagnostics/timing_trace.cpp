/*
 * Formats tab-separated trace lines from a snapshot of session counters and writes them while the
 * current game update lies in or next to a chosen window. Opening the trace truncates the file and
 * puts the column header first. Both trace functions test the window before they build any text,
 * so calls outside it cost little. They keep no state of their own: what they print comes from the
 * arguments, and the caller must keep the snapshot's spans and ring pointer valid during the call.
 */
#include "runtime/diagnostics/timing_trace.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace zvk::diagnostics {
namespace {

/// One line assembled in memory and handed to the stream in one write.
class Line {
public:
    explicit Line(std::string_view kind) { m_text.append(kind); }
    Line& text(std::string_view field) {
        m_text += '\t';
        m_text.append(field);
        return *this;
    }
    // The longest 64-bit value in base 10 takes 20 characters with its sign, and hexadecimal needs
    // at most 16, so 24 suffice and the result's error code is not consulted. A base as low as 2
    // would not fit.
    template <typename T>
    Line& number(T value, int base = 10) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
        m_text += '\t';
        m_text.append(digits, result.ptr);
        return *this;
    }
    Line& hex(std::uint32_t value) { return number(value, 16); }
    // Adds the line feed to the stored text itself, so a line is meant to be written once.
    void write(std::ostream& out) {
        m_text += '\n';
        out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    }

private:
    std::string m_text;
};

/// Whether the update in progress lies in [first - before, last + 1].
bool in_window(const TimingTraceState& state, std::uint64_t before) {
    if (!state.active || state.window.first == 0) return false;
    // Both bounds are arranged to avoid unsigned wrap-around: before is added to the update
    // instead of being taken from first, and 1 is taken from the update, which is at least 1 here,
    // instead of being added to last.
    const std::uint64_t update = state.updates + 1;
    return update + before >= state.window.first && update - 1 <= state.window.last;
}

}  // namespace

std::filesystem::path timing_trace_path(const std::filesystem::path& progress_path) {
    std::filesystem::path path = progress_path;
    // Plain concatenation keeps the old extension: progress.json becomes progress.json.timing.tsv.
    path += timing_trace_suffix;
    return path;
}

bool open_timing_trace(AsyncDiagnosticFile& file, const std::filesystem::path& progress_path) {
    file.open(timing_trace_path(progress_path), std::ios::out | std::ios::trunc);
    if (!file.is_open() || file.fail()) return false;
    file.write(timing_trace_header.data(), static_cast<std::streamsize>(timing_trace_header.size()));
    return file.good();
}

void trace_execution_window(std::ostream& out, const TimingTraceState& state, std::string_view point,
                            std::uint32_t guest_address) {
    if (!in_window(state, 1)) return;
    Line("guest-clock")
        .number(state.updates)
        .number(state.controller_polls)
        .number(state.vi_retraces)
        .text(point)
        .hex(guest_address)
        .number(state.guest_clock)
        .write(out);
    Line("execution-work")
        .number(state.updates)
        .number(state.controller_polls)
        .number(state.vi_retraces)
        .text(point)
        .hex(guest_address)
        .number(state.retired)
        .write(out);
    if (state.retired == 0) return;

    Line hle("execution-hle");
    hle.number(state.updates).text(point).hex(guest_address);
    // Names and counters are paired by index, so the shorter span sets the limit. Services with a
    // zero counter are left out, and the line is written even if none remain.
    const std::size_t services = std::min(state.service_names.size(), state.service_counters.size());
    for (std::size_t i = 0; i < services; ++i) {
        if (state.service_counters[i] == 0) continue;
        std::string entry(state.service_names[i]);
        entry += '=';
        entry += std::to_string(state.service_counters[i]);
        hle.text(entry);
    }
    hle.write(out);

    Line dispatches("execution-dispatches");
    dispatches.number(state.updates).text(point).hex(guest_address);
    if (state.dispatches != nullptr) {
        // Limiting the count to the ring's capacity keeps the index within what oldest accepts: 3
        // pushes give indexes 0 to 2, 40 give 0 to 31.
        const std::uint64_t kept = std::min<std::uint64_t>(state.dispatches->total(), DispatchRing::capacity);
        for (std::size_t i = 0; i < kept; ++i) dispatches.hex(state.dispatches->oldest(i));
    }
    dispatches.write(out);
}

void trace_si_timing(std::ostream& out, const TimingTraceState& state, std::string_view point,
                     std::uint32_t queue, std::uint32_t message, std::int64_t value) {
    // An unset queue matches nothing, not even queue 0. Passing 0 leaves out the update before the
    // window, which the execution lines do include.
    if (!state.si_event_queue || *state.si_event_queue != queue || !in_window(state, 0)) return;
    Line("si-timing")
        .number(state.vi_frames)
        .number(state.vi_retraces)
        .number(state.controller_polls)
        .number(state.updates)
        .text(point)
        .hex(queue)
        .hex(message)
        .number(value)
        .number(state.guest_clock)
        .write(out);
}

}  // namespace zvk::diagnostics
