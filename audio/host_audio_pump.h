#pragma once
// The per-field drain of the AI record ring into the session's host audio output, and the
// output as VI pacing sees it.

#include <cstdint>

#include "audio/host_audio_output.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::audio {

/// How the pump paces the host audio output, fixed at start-up, and what it did this field.
struct HostAudioPump {
    bool never_block = false;      // play, fast replay or the hidden real-time replay
    bool os_vi_pacing = false;
    bool anchored = false;         // the first drain to the anchor after playback started is done
    /// The slow path's VI event credited the field; the field's own pump then only drains.
    bool field_credited = false;
    /// Latency recovery may run: play mode without fast replay, with native demand playback.
    bool recovery_mode = false;
};

/// What the pump works on: its record and the output, guest RAM and the guest clock, the MMIO
/// monitor's AI record ring (the monitor pointer is null until set-up installs it), the gameplay
/// trace with the host-stages switch, and the cutscene skip's two flags, either of which holds off
/// latency recovery.
struct HostAudioPumpSession {
    HostAudioPump& pump;
    HostAudioOutput& output;
    execution::CpuTimingState& timing;
    const execution::GuestProgress& progress;
    console::MmioMonitor* const& monitor;
    diagnostics::GameplayTrace& gameplay_trace;
    const bool& stage_profiling;
    const bool& cutscene_skip_pending;
    const bool& cutscene_skip_running;
};

/// Queues every AI record the game wrote since the last call, then paces one field (`live`) or
/// only flushes the capture files. False when the output failed: a refused buffer, a dropped
/// record, a failed queue or capture write, a stalled device.
bool pump_host_audio(const HostAudioPumpSession& state, bool live);
/// Two game words that must both read 0 for latency recovery to run.
inline constexpr std::uint32_t latency_guard_word_a = 0x800A06DC;
inline constexpr std::uint32_t latency_guard_word_b = 0x800A3530;
/// Play mode, no fast replay, the native clock, native demand playback, audio anchored, no
/// cutscene skip, and both guard words 0.
bool latency_recovery_enabled(const HostAudioPumpSession& state);
/// The slow path's VI event: the live pump, then the one drain to the anchor once playback started.
bool pump_vi_event(const HostAudioPumpSession& state);
/// The game OS's retrace service: live only when no VI event credited this field already.
bool pump_vi_field(const HostAudioPumpSession& state);
/// The first drain to the anchor after playback started; false when the device stalled.
bool anchor_host_audio(const HostAudioPumpSession& state);

/// The output as VI pacing drives it: a stall is kept by the output and fails the next pump.
class HostAudioPacing final : public execution::PacingAudio {
public:
    explicit HostAudioPacing(const HostAudioPumpSession& state) noexcept : m_state(state) {}
    bool running() const noexcept override { return m_state.output.started(); }
    void drain_to_anchor() noexcept override;
    void pace_frame() noexcept override;
    std::uint64_t progress() const noexcept override { return m_state.output.consumed_bytes(); }

private:
    HostAudioPumpSession m_state;
};

}  // namespace zvk::audio
