#pragma once
// What the dispatcher's per-call steps read of the console model and the host audio output: the
// session's port over the MMIO monitor, the guest clock and the host audio output's totals, and
// the steps wired with their switches into the dispatcher's table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "runtime/console/console.h"
#include "runtime/guest_os/call_steps.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {

/// The session's port of the per-call steps: `monitor` is the session's MMIO monitor pointer
/// (null until set-up installs it), read at every step; `host_audio` the host audio output's
/// totals. It lives as long as the session's dispatcher.
std::unique_ptr<CallStepPort> make_call_step_port(console::MmioMonitor* const& monitor,
                                                  const execution::CpuTimingState& timing,
                                                  std::function<HostAudioTotals()> host_audio);

/// The steps' switches from the session's settings and the travel fixture's variables.
struct CallStepSwitches {
    bool native_math_leaves = false;
    bool native_rom_api = false;
    bool native_audio_source = false;
    bool native_audio_playback = false;
    bool timing_test_fixture = false;
    bool probe_traces_on = false;
    std::optional<std::string> fixture_destination;
    std::optional<std::string> fixture_group;
};

/// The switches, the game image and `port`, then the steps themselves into the dispatcher's table.
void wire_call_steps(DispatchSession& dispatch, const CallStepSwitches& switches, std::span<const std::uint8_t> image,
                     CallStepPort& port);

}  // namespace zvk::guest_os
