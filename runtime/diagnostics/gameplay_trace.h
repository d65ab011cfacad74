#pragma once
// The session's timeline of events: one line per record with the microseconds since the trace
// was opened, an event name and 64-bit values in hexadecimal. Records are formatted into a
// fixed buffer without allocation; once a record would pass the byte limit the trace writes one
// "limit" line and records nothing more.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/diagnostics/async_diagnostic_file.h"
#include "runtime/diagnostics/fail_closed_trap.h"

namespace zvk::diagnostics {

inline constexpr std::size_t trace_record_bytes = 2048;
inline constexpr std::string_view gameplay_trace_header = "zvk-gameplay-trace-v1\ttime_us\tevent\tvalues_hex\n";
inline constexpr std::string_view gameplay_trace_final_write_failed = "gameplay memory trace: final write failed\n";

namespace trace_limit_reason {
inline constexpr std::string_view record_limit = "record-limit";
inline constexpr std::string_view format_error = "format-error";
inline constexpr std::string_view byte_limit = "byte-limit";
}  // namespace trace_limit_reason

enum class TraceRecordStatus : std::int32_t { ok = 0, too_many_values = 1, does_not_fit = 2 };

struct TraceRecordLength {
    std::size_t length = 0;  // bytes including the newline; 0 unless ok
    TraceRecordStatus status = TraceRecordStatus::ok;
};

/// Formats "<time>\t<event>[\t<hex value>...]\n": the name cut to 32 characters ("(null)" for
/// null), values in lower-case hexadecimal without leading zeros. A value that would start at or
/// beyond byte 2,029 gives too_many_values.
TraceRecordLength format_trace_record(std::span<char, trace_record_bytes> out, std::int64_t elapsed_us,
                                      const char* event, std::span<const std::uint64_t> values) noexcept;

/// Steady-clock nanoseconds.
using SteadyClock = std::function<std::int64_t()>;

class GameplayTrace final : public TrapSink {
public:
    static constexpr std::uint64_t min_byte_limit = 128;
    static constexpr std::uint64_t max_buffered_byte_limit = 0x1000'0000;
    static constexpr std::int64_t flush_interval_ns = 1'000'000'000;

    /// An empty clock means the steady clock.
    explicit GameplayTrace(SteadyClock clock = {});
    ~GameplayTrace() override;
    GameplayTrace(const GameplayTrace&) = delete;
    GameplayTrace& operator=(const GameplayTrace&) = delete;

    /// Buffered: the whole file is kept in memory (limit reserved up front) and written by
    /// `close`. Streaming: lines go to an AsyncDiagnosticFile, flushed at most once a second.
    /// Refused while open or after the limit line.
    bool open(const std::filesystem::path& path, std::uint64_t byte_limit, bool buffered);
    void record(const char* event, const std::vector<std::uint64_t>& values);
    void record_span(const char* event, const std::uint64_t* values, std::size_t count);
    /// Hands streamed lines to the writer; nothing in buffered mode.
    void flush();
    /// Buffered: writes the file. Streaming: closes the stream after its writer has written all.
    /// A file that did not take every line (a full disk) prints the final-write failure line.
    void close();
    /// Streaming: flushes and waits for the writer. Buffered: writes the file as it stands, since
    /// nothing else would save it when the process ends.
    void flush_for_trap() noexcept override;

    bool recording() const noexcept { return (m_buffered || m_stream.is_open()) && !m_stopped; }
    bool stopped() const noexcept { return m_stopped; }
    bool final_write_failed() const noexcept { return m_final_write_failed; }
    /// Bytes counted against the limit (the header counts 50).
    std::uint64_t written() const noexcept { return m_written; }
    std::int64_t now() const { return m_clock(); }

private:
    void stop_at_limit(std::string_view reason);
    bool write_buffer_file() noexcept;

    SteadyClock m_clock;
    std::filesystem::path m_path;
    std::vector<char> m_buffer;
    bool m_buffered = false;
    bool m_final_write_failed = false;
    bool m_write_failed = false;  // streaming: a write the stream refused
    AsyncDiagnosticFile m_stream;
    std::int64_t m_started = 0;
    std::int64_t m_last_flush = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_byte_limit = 0;
    bool m_stopped = false;
};

/// A host profiling span: when armed and at least 1,000 µs long, its end records the stage
/// with {VI retraces, controller polls, elapsed µs, thread processor time, time valid}. The
/// counters are read when the span ends.
class HostStageScope {
public:
    HostStageScope(GameplayTrace& trace, const char* stage, bool enabled, const std::uint64_t& vi_retraces,
                   const std::uint64_t& controller_polls);
    ~HostStageScope();
    HostStageScope(const HostStageScope&) = delete;
    HostStageScope& operator=(const HostStageScope&) = delete;

private:
    GameplayTrace& m_trace;
    const char* m_stage;
    const std::uint64_t& m_vi_retraces;
    const std::uint64_t& m_controller_polls;
    bool m_armed = false;
    bool m_cycles_valid = false;
    std::int64_t m_start = 0;
    std::uint64_t m_start_cycles = 0;
};

}  // namespace zvk::diagnostics
