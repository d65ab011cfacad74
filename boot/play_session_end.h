#pragma once
// The end of a play run: the game window closed. The machine must have ended in a clean state;
// the last audio, the saves and the captures are written, then the play result line.

#include <cstdint>

#include "boot/orderly_close.h"
#include "boot/result_line_values.h"
#include "boot/session_state.h"

namespace zvk::boot::native::detail {

/// The game's front-end mode byte.
inline constexpr std::uint32_t front_mode_address = 0x800A'51B0;

/// The checked view of the session's guest RAM (host-order words); empty without guest RAM.
guest_os::GuestMemoryView guest_ram_view(const State& state) noexcept;
/// The front-end mode byte read through the checked view; 0 when it cannot be read.
std::uint32_t read_front_mode(const State& state) noexcept;
/// The MMIO page monitor exists and counted no unsupported access.
bool mmio_clean(const State& state) noexcept;
AudioDeviceCounters audio_device_counters(const State& state) noexcept;
ControllerCounters controller_counters(const State& state) noexcept;
/// The capture record of the session: guest RAM and the two capture paths; the renderer's frame
/// capture (the VI image import) is not built.
diagnostics::CaptureSession capture_session(const State& state, bool unbounded);

PlayLineValues play_line_values(const State& state, bool frame_captured);

/// Steps 1 to 9 of the play end; the line is the play line.
SessionEnd end_play_session(State& state);
/// Ends the play run: the play line and exit code 0, or the fail-closed trap.
[[noreturn]] void finish_play_session(State& state);

}  // namespace zvk::boot::native::detail
