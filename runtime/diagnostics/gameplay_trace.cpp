/*
 * Writes a size-limited text trace, one tab-separated line per event, either into a memory buffer
 * saved at close or straight to a stream. Both modes share one path: a record is formatted on the
 * stack, checked against the limits, then appended. The first record that does not fit ends the
 * trace with a "limit" line, and a stopped trace cannot be opened again. A scope object on top of
 * this times a stage of host work and records it if it took long enough.
 */
#include "runtime/diagnostics/gameplay_trace.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/thread_time.h"

namespace zvk::diagnostics {
namespace {

// The header is 47 bytes but counts as 50 against the limit.
constexpr std::uint64_t header_counted_bytes = 50;
// Longer event names are cut to this many bytes.
constexpr std::size_t event_name_max = 32;
// A value needs at most 19 bytes (tab, 16 digits, and the newline with room to spare).
constexpr std::size_t value_reserve = 19;
// Kept free behind every accepted record, because the closing "limit" line is appended without a
// check of its own. That line needs 7 bytes besides its reason.
constexpr std::uint64_t record_margin = 64;

std::int64_t steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Writer {
public:
    explicit Writer(std::span<char, trace_record_bytes> out) : m_out(out) {}
    // Adds the whole text or nothing. m_length never passes the span's size, so the subtraction
    // cannot wrap.
    bool put(std::string_view text) noexcept {
        if (text.size() > m_out.size() - m_length) return false;
        std::memcpy(m_out.data() + m_length, text.data(), text.size());
        m_length += text.size();
        return true;
    }
    template <typename T>
    bool put_number(T value, int base) noexcept {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, base);
        return error == std::errc() && put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    std::size_t length() const noexcept { return m_length; }

private:
    std::span<char, trace_record_bytes> m_out;
    std::size_t m_length = 0;
};

}  // namespace

// Time is decimal and values are hexadecimal: 1500 microseconds, "tick" and the values 5 and 255
// give "1500\ttick\t5\tff\n". On any failure the length is 0 and the contents of out are not to be
// used.
TraceRecordLength format_trace_record(std::span<char, trace_record_bytes> out, std::int64_t elapsed_us,
                                      const char* event, std::span<const std::uint64_t> values) noexcept {
    constexpr TraceRecordLength does_not_fit{0, TraceRecordStatus::does_not_fit};
    Writer writer(out);
    if (!writer.put_number(elapsed_us, 10) || !writer.put("\t")) return does_not_fit;
    const std::string_view name = event != nullptr ? std::string_view(event, ::strnlen(event, event_name_max))
                                                   : std::string_view("(null)");
    if (!writer.put(name)) return does_not_fit;
    for (const std::uint64_t value : values) {
        // Tested before each value: a tab, 16 digits and the final newline take 18 bytes, so once
        // this passes, the value and the newline are certain to fit.
        if (writer.length() + value_reserve >= trace_record_bytes) return {0, TraceRecordStatus::too_many_values};
        if (!writer.put("\t") || !writer.put_number(value, 16)) return does_not_fit;
    }
    if (!writer.put("\n")) return does_not_fit;
    return {writer.length(), TraceRecordStatus::ok};
}

GameplayTrace::GameplayTrace(SteadyClock clock) : m_clock(clock ? std::move(clock) : SteadyClock(steady_now)) {}

GameplayTrace::~GameplayTrace() { close(); }

bool GameplayTrace::open(const std::filesystem::path& path, std::uint64_t byte_limit, bool buffered) {
    // Refuses a trace that is already open, one that was stopped, and a limit below the minimum.
    if (m_buffered || m_stream.is_open() || m_stopped || byte_limit < min_byte_limit) return false;
    if (buffered) {
        if (byte_limit > max_buffered_byte_limit) return false;
        try {
            m_buffer.clear();
            // Taking the full limit now means records within it are appended without another
            // allocation.
            m_buffer.reserve(static_cast<std::size_t>(byte_limit));
        } catch (...) {
            return false;
        }
        // Finds out now whether the path can be written, not at the end of the session. It also
        // empties an existing file at once.
        std::ofstream probe(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!probe.good()) return false;
        m_path = path;
        m_buffered = true;
        m_byte_limit = byte_limit;
        // The zero point for the elapsed time of every record.
        m_started = m_last_flush = m_clock();
        m_buffer.insert(m_buffer.end(), gameplay_trace_header.begin(), gameplay_trace_header.end());
        m_written = header_counted_bytes;
        return true;
    }
    m_stream.open(path, std::ios::trunc | std::ios::binary);
    if (!m_stream.healthy()) {
        m_stream.close();  // a later open may try again
        m_stream.clear();
        return false;
    }
    m_byte_limit = byte_limit;
    m_started = m_last_flush = m_clock();
    m_stream.write(gameplay_trace_header.data(), static_cast<std::streamsize>(gameplay_trace_header.size()));
    m_written = header_counted_bytes;
    return true;
}

void GameplayTrace::record(const char* event, const std::vector<std::uint64_t>& values) {
    record_span(event, values.data(), values.size());
}

// Does nothing unless the trace is recording. A null values pointer counts as no values, whatever
// count says.
void GameplayTrace::record_span(const char* event, const std::uint64_t* values, std::size_t count) {
    if (!recording()) return;
    const std::int64_t now = m_clock();
    char line[trace_record_bytes];
    const TraceRecordLength formatted =
        format_trace_record(line, (now - m_started) / 1000, event, std::span(values, values == nullptr ? 0 : count));
    if (formatted.status == TraceRecordStatus::too_many_values) return stop_at_limit(trace_limit_reason::record_limit);
    if (formatted.status != TraceRecordStatus::ok) return stop_at_limit(trace_limit_reason::format_error);
    // With 50 bytes counted for the header, a first record of 20 bytes needs a limit of at least
    // 50 + 20 + 64 = 134.
    if (m_written + formatted.length + record_margin > m_byte_limit) return stop_at_limit(trace_limit_reason::byte_limit);
    if (m_buffered) {
        m_buffer.insert(m_buffer.end(), line, line + formatted.length);
        m_written += formatted.length;
        return;
    }
    m_stream.write(line, static_cast<std::streamsize>(formatted.length));
    m_written += formatted.length;
    // A failed stream gets no "limit" line; the flag is kept for close() to report.
    if (!m_stream.healthy()) {
        m_stopped = true;  // said once the trace closes
        m_write_failed = true;
    } else if (now - m_last_flush >= flush_interval_ns) {
        // The interval is looked at only when a record arrives, so a quiet trace is not flushed by
        // time alone.
        m_stream.flush();
        m_last_flush = now;
    }
}

// The line carries no time field, which sets it apart from records.
void GameplayTrace::stop_at_limit(std::string_view reason) {
    constexpr std::string_view prefix = "limit\t";
    if (m_buffered) {
        m_buffer.insert(m_buffer.end(), prefix.begin(), prefix.end());
        m_buffer.insert(m_buffer.end(), reason.begin(), reason.end());
        m_buffer.push_back('\n');
    } else {
        m_stream << prefix << reason << '\n';
        m_stream.flush();
    }
    m_stopped = true;
}

void GameplayTrace::flush() {
    // In buffered mode the stream is not open, so this has no effect.
    if (m_stream.is_open()) m_stream.flush();
}

// Writes the entire buffer over the file each time, so it can run at a trap and again at close,
// the later result replacing the earlier. The state is read after the close so that an error in
// the last flush counts as well.
bool GameplayTrace::write_buffer_file() noexcept {
    try {
        std::ofstream out(m_path, std::ios::out | std::ios::trunc | std::ios::binary);
        out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        out.flush();
        out.close();
        return !out.fail();
    } catch (...) {
        return false;
    }
}

// May be called repeatedly, and the destructor relies on that: the first call clears the buffered
// flag or closes the stream, and later ones find nothing to do.
void GameplayTrace::close() {
    if (m_buffered) {
        if (!write_buffer_file()) {
            m_final_write_failed = true;
            std::fwrite(gameplay_trace_final_write_failed.data(), 1, gameplay_trace_final_write_failed.size(), stderr);
        }
        m_buffered = false;
        return;
    }
    if (!m_stream.is_open()) return;
    // Closed before the checks, so a failure that shows only while closing is reported too.
    m_stream.close();
    // A write the disk refused (full, failing) is the trace's failure, as a buffered one's is.
    if (m_write_failed || m_stream.writer_failed() || m_stream.dropped() != 0) {
        m_final_write_failed = true;
        std::fwrite(gameplay_trace_final_write_failed.data(), 1, gameplay_trace_final_write_failed.size(), stderr);
    }
}

// Leaves the trace open: m_buffered stays set, so a later close() still writes the file.
void GameplayTrace::flush_for_trap() noexcept {
    if (m_buffered) {
        write_buffer_file();
    } else {
        m_stream.flush_for_trap();
    }
}

// If the scope is disabled or the trace is not recording at this point, m_armed stays false and
// the destructor records nothing, even if recording begins meanwhile.
HostStageScope::HostStageScope(GameplayTrace& trace, const char* stage, bool enabled,
                               const std::uint64_t& vi_retraces, const std::uint64_t& controller_polls)
    : m_trace(trace), m_stage(stage), m_vi_retraces(vi_retraces), m_controller_polls(controller_polls) {
    if (!enabled || !trace.recording()) return;
    m_armed = true;
    m_start = trace.now();
    m_cycles_valid = platform::thread_time(m_start_cycles);
}

HostStageScope::~HostStageScope() {
    if (!m_armed) return;
    const std::int64_t elapsed_us = (m_trace.now() - m_start) / 1000;
    // Stages under one millisecond leave no record: 999,999 ns rounds down to 999 and is dropped,
    // 1,000,000 ns is kept.
    if (elapsed_us < 1000) return;
    std::uint64_t cycles = 0;
    std::uint64_t cycles_flag = 0;
    std::uint64_t end_cycles = 0;
    // The flag tells a measured 0 from no measurement: if either reading failed or the clock went
    // backwards, both cycles and flag stay 0.
    if (m_cycles_valid && platform::thread_time(end_cycles) && end_cycles >= m_start_cycles) {
        cycles = end_cycles - m_start_cycles;
        cycles_flag = 1;
    }
    const std::uint64_t values[] = {m_vi_retraces, m_controller_polls, static_cast<std::uint64_t>(elapsed_us), cycles,
                                    cycles_flag};
    m_trace.record_span(m_stage, values, std::size(values));
}

}  // namespace zvk::diagnostics
