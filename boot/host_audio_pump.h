#pragma once
// The per-field drain of the AI record ring into the session's host audio output, and the
// output as VI pacing sees it.

#include <cstdint>

#include "boot/session_state.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {

/// Queues every AI record the game wrote since the last call, then paces one field (`live`) or
/// only flushes the capture files. False when the output failed: a refused buffer, a dropped
/// record, a failed queue or capture write, a stalled device.
bool pump_host_audio(State& state, bool live);
/// Two game words that must both read 0 for latency recovery to run.
inline constexpr std::uint32_t latency_guard_word_a = 0x800A06DC;
inline constexpr std::uint32_t latency_guard_word_b = 0x800A3530;
/// Play mode, no fast replay, the native clock, native demand playback, audio anchored, no
/// cutscene skip, and both guard words 0.
bool latency_recovery_enabled(const State& state);
/// The slow path's VI event: the live pump, then the one drain to the anchor once playback started.
bool pump_vi_event(State& state);
/// The game OS's retrace service: live only when no VI event credited this field already.
bool pump_vi_field(State& state);
/// The first drain to the anchor after playback started; false when the device stalled.
bool anchor_host_audio(State& state);

/// The output as VI pacing drives it: a stall is kept by the output and fails the next pump.
class HostAudioPacing final : public execution::PacingAudio {
public:
    explicit HostAudioPacing(State& state) noexcept : m_state(state) {}
    bool running() const noexcept override { return m_state.host_audio.started(); }
    void drain_to_anchor() noexcept override;
    void pace_frame() noexcept override;
    std::uint64_t progress() const noexcept override { return m_state.host_audio.consumed_bytes(); }

private:
    State& m_state;
};

}  // namespace zvk::boot::native::detail
