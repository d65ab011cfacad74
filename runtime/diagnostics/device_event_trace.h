#pragma once
// The device-event probe file ("device-events.tsv"): one line per device-relevant step of the
// timing slow path over a window of at most 18 game updates, for line-by-line comparison with a
// reference run.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {

inline constexpr std::array<std::string_view, 6> device_event_phase_names = {
    "instruction", "successor", "thread-word-change", "dispatch", "state", "accept"};
inline constexpr std::array<std::string_view, 10> device_event_source_names = {
    "none", "vi", "pi", "si", "compare", "sp", "dp", "ai", "check", "other"};
inline constexpr std::uint32_t probe_window_limit = 17;          // last - first
inline constexpr std::uint32_t probe_invocation_limit = 1'000'000;
inline constexpr std::uint32_t probe_record_limit = 65'536;

struct DeviceEvent {
    std::uint32_t phase = 0;
    std::uint32_t source = 0;
    std::uint32_t invocation = 0;
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint32_t previous_pc = 0;
    std::uint32_t previous_opcode = 0;
    std::uint32_t clock_raw = 0;
    std::uint32_t clock_anchor_pc = 0;
    std::uint32_t deadline_valid = 0;
    std::uint32_t deadline = 0;
    std::uint32_t status = 0;
    std::uint32_t cause = 0;
    std::uint32_t mi_pending = 0;
    std::uint32_t mi_mask = 0;
    std::uint32_t thread = 0;
    std::array<std::uint64_t, 32> registers{};
};

class DeviceEventTrace {
public:
    /// Mode 0 "native-pre-instruction-count", 1 "oracle-lazy-count". The file is not owned.
    bool open(std::FILE* file, std::uint32_t first, std::uint32_t last, std::uint32_t mode);
    /// The same over `path`, created (truncated) and kept by the trace until it goes.
    bool open(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last, std::uint32_t mode);
    /// Hands buffered lines to the file (the orderly close, which skips destructors).
    void flush() noexcept {
        if (m_file != nullptr) std::fflush(m_file);
    }
    bool append(const DeviceEvent& event);
    bool finish();

    bool is_open() const noexcept { return m_file != nullptr; }
    bool failed() const noexcept { return m_failed; }
    bool finished() const noexcept { return m_finished; }
    std::uint32_t first() const noexcept { return m_first; }
    std::uint32_t last() const noexcept { return m_last; }
    std::uint32_t record_count() const noexcept { return m_records; }

private:
    bool refuse() noexcept {
        m_failed = true;
        return false;
    }

    platform::UniqueFile m_kept;         // the file, when the trace opened it
    std::FILE* m_file = nullptr;
    std::uint32_t m_first = 0;
    std::uint32_t m_last = 0;
    std::uint32_t m_records = 0;
    std::uint32_t m_last_invocation = 0;
    std::uint32_t m_mode = 0;
    bool m_failed = false;
    bool m_finished = false;
};

/// The slow path's device-event probe over a trace: it builds each event from the session and
/// turns every refusal into the session's fail-closed trap.
class DeviceEventProbeRecorder final : public execution::DeviceEventProbe {
public:
    DeviceEventProbeRecorder(DeviceEventTrace& trace, execution::ExecutionSession& session,
                             std::vector<std::uint32_t> points = {})
        : m_trace(trace), m_session(session), m_points(std::move(points)) {}

    bool active() const noexcept override { return m_trace.is_open() && !m_trace.finished(); }
    bool enter_window(std::uint32_t pc) override;
    bool is_point(std::uint32_t pc) const noexcept override;
    void record(const zadezo_context& ctx, execution::DeviceEventPhase phase, std::uint32_t source, std::uint32_t pc,
                std::uint32_t opcode, std::optional<std::uint64_t> deadline) override;

private:
    std::uint32_t invocation() const noexcept { return static_cast<std::uint32_t>(m_session.progress.completed_updates + 1); }

    DeviceEventTrace& m_trace;
    execution::ExecutionSession& m_session;
    std::vector<std::uint32_t> m_points;
};

}  // namespace zvk::diagnostics
