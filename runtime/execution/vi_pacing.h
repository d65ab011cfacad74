#pragma once
// VI pacing: in the exact cycle mode guest time comes from the cost model, so the host is held
// back at each delivered retrace until the host time of that field. Deadlines are computed from
// one anchor (VI clock, host time), never from the previous field, so waits do not add up.

#include <cstdint>

#include "runtime/execution/execution_session.h"

namespace zvk::execution {

/// The host audio output as pacing uses it. Builds without host audio pass none.
class PacingAudio {
public:
    virtual ~PacingAudio() = default;
    virtual bool running() const noexcept = 0;
    /// Waits until the queued audio falls to the output's start threshold.
    virtual void drain_to_anchor() noexcept = 0;
    /// Credits one frame of audio against the queued chunks.
    virtual void pace_frame() noexcept = 0;
    /// Grows as queued audio is played.
    virtual std::uint64_t progress() const noexcept = 0;
};

/// Host nanoseconds of `ticks` COUNT ticks (64/3 ns each), rounded down; saturates.
std::int64_t count_ticks_to_ns(std::uint64_t ticks) noexcept;

class ViPacing {
public:
    /// `audio` may be null: the fields are then paced by the host clock alone.
    explicit ViPacing(PacingAudio* audio) noexcept : m_audio(audio) {}

    /// One delivered retrace whose VI event is at `vi_clock`.
    void retrace(ExecutionSession& session, std::uint64_t vi_clock) noexcept;

    bool anchored() const noexcept { return m_anchored; }
    std::uint64_t anchor_vi_clock() const noexcept { return m_anchor_clock; }
    std::int64_t anchor_host_ns() const noexcept { return m_anchor_host_ns; }
    /// The host time the last paced retrace waited for.
    std::int64_t last_target_ns() const noexcept { return m_last_target_ns; }

private:
    bool audio_running() const noexcept { return m_audio != nullptr && m_audio->running(); }
    void anchor(std::uint64_t vi_clock, std::int64_t host_ns) noexcept;
    void record_work(ExecutionSession& session, std::uint64_t vi_clock) noexcept;

    PacingAudio* m_audio;
    bool m_anchored = false;
    bool m_drained = false;
    std::uint64_t m_anchor_clock = 0;
    std::int64_t m_anchor_host_ns = 0;
    std::uint64_t m_last_progress = 0;
    std::int64_t m_last_target_ns = 0;
};

/// The pacing of a delivered retrace, when the session has VI pacing on. The session's VI hook
/// calls it first, before the rest of its retrace work.
void pace_vi_retrace(ExecutionSession& session, std::uint64_t vi_clock) noexcept;

}  // namespace zvk::execution
