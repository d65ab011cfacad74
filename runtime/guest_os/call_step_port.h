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

/// Once the session set the steps' switches (`dispatch.call_steps`): the game image and `port`,
/// then the steps themselves into the dispatcher's table.
void wire_call_steps(DispatchSession& dispatch, std::span<const std::uint8_t> image, CallStepPort& port);

}  // namespace zvk::guest_os
