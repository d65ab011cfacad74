#pragma once
// The XInput pads 0 to 3, read through entry points found at run time. Where no XInput library
// exists both entry points are absent and no pad is ever read.

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/pad_state.h"

namespace zvk::host {

inline constexpr std::size_t xinput_pad_count = 4;
inline constexpr std::uint64_t xinput_retry_ms = 500;

/// One pad's reading as XInput fills it.
struct XInputGamepad {
    std::uint16_t buttons;
    std::uint8_t left_trigger;
    std::uint8_t right_trigger;
    std::int16_t thumb_lx;
    std::int16_t thumb_ly;
    std::int16_t thumb_rx;
    std::int16_t thumb_ry;
};
struct XInputState {
    std::uint32_t packet;
    XInputGamepad gamepad;
};
static_assert(sizeof(XInputState) == 16);

struct XInputVibration {
    std::uint16_t left_motor;
    std::uint16_t right_motor;
};

/// 0 on success, otherwise the reason the pad was not read.
using XInputGetStateFn = std::uint32_t (*)(std::uint32_t pad, XInputState* state);
using XInputSetStateFn = std::uint32_t (*)(std::uint32_t pad, XInputVibration* vibration);

/// Milliseconds of the steady clock, the tick of both controller back ends.
std::uint64_t steady_tick_ms() noexcept;

struct XInputLibrary {
    using TickClock = std::uint64_t (*)() noexcept;

    XInputGetStateFn get_state = nullptr;
    XInputSetStateFn set_state = nullptr;
    TickClock now_ms = &steady_tick_ms;   // tests set their own
    /// Per pad, the tick before which a pad that failed to read is not asked again.
    std::array<std::uint64_t, xinput_pad_count> retry_at{};
};

/// The process's XInput, looked for once: "xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll", the
/// first that exports the state reader kept for the rest of the process.
XInputLibrary& load_xinput();

/// True and `out` filled when pad `pad` was read; false with `out` untouched otherwise. A pad
/// that fails is skipped for 500 ms.
bool poll_xinput_pad(XInputLibrary& library, std::uint32_t pad, PadState& out);

}  // namespace zvk::host
