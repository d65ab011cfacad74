/*
 * Finds the system's XInput at run time and turns a pad's raw reading into a `PadState`.
 * `load_xinput` fills one shared `XInputLibrary`, which callers pass to `poll_xinput_pad`; a poll
 * checks the retry tick, reads the pad, then converts buttons, sticks and triggers.
 */
#include "host/xinput_library.h"

#include <array>
#include <mutex>
#include <optional>

#include "platform/shared_library.h"
#include "platform/timer.h"

namespace zvk::host {

namespace {

constexpr std::array<const char*, 3> xinput_library_names{"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};

/// XInput's button bits in the order of `PadState::buttons`; Guide has none.
constexpr std::array<std::uint16_t, pad_button_count> xinput_button_bits{
    0x1000, 0x2000, 0x4000, 0x8000, 0x0020, 0x0000, 0x0010, 0x0040,
    0x0080, 0x0100, 0x0200, 0x0001, 0x0002, 0x0004, 0x0008};

/// To the nearest step of the pad record's range, so that half travel (128) reads 16448.
constexpr std::int32_t trigger_value(std::uint8_t trigger) { return (trigger * 32767 + 127) / 255; }
// Adding 127, half the divisor, rounds the division: 128 * 32767 + 127 = 4194303, and 4194303 /
// 255 gives 16448.
static_assert(trigger_value(255) == 32767 && trigger_value(128) == 16448 && trigger_value(1) == 128);

template <typename Fn>
Fn entry_point(const platform::SharedLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

std::uint64_t steady_tick_ms() noexcept { return static_cast<std::uint64_t>(platform::steady_now_ns() / 1'000'000); }

XInputLibrary& load_xinput() {
    static XInputLibrary library;
    static std::once_flag once;
    // A search that finds nothing also completes the call, so later calls return the empty library
    // without trying again.
    std::call_once(once, [] {
        for (const char* name : xinput_library_names) {
            std::optional<platform::SharedLibrary> loaded = platform::SharedLibrary::open(name);
            if (!loaded) continue;
            const auto get_state = entry_point<XInputGetStateFn>(*loaded, "XInputGetState");
            if (get_state == nullptr) continue;   // freed as `loaded` goes
            library.get_state = get_state;
            library.set_state = entry_point<XInputSetStateFn>(*loaded, "XInputSetState");
            // Must come before `loaded` is destroyed, or both stored entry points would point into
            // a freed library.
            loaded->keep_loaded();
            return;
        }
    });
    return library;
}

bool poll_xinput_pad(XInputLibrary& library, std::uint32_t pad, PadState& out) {
    // The range check also guards the `retry_at` index below.
    if (library.get_state == nullptr || pad >= xinput_pad_count) return false;
    const std::uint64_t now = library.now_ms();
    if (now < library.retry_at[pad]) return false;
    XInputState state{};
    if (library.get_state(pad, &state) != 0) {
        // A failure at tick 5000 stores 5500: polls to 5499 return early, and 5500 asks again.
        library.retry_at[pad] = now + xinput_retry_ms;
        return false;
    }
    const XInputGamepad& g = state.gamepad;
    // Guide's mask is 0, so it reads as released.
    for (std::size_t b = 0; b < pad_button_count; ++b) out.buttons[b] = (g.buttons & xinput_button_bits[b]) != 0;
    // Up is positive on XInput's Y axes; the pad record has Y growing downwards, so -32768 gives 32768.
    out.lx = g.thumb_lx;
    out.ly = -static_cast<std::int32_t>(g.thumb_ly);
    out.rx = g.thumb_rx;
    out.ry = -static_cast<std::int32_t>(g.thumb_ry);
    out.lt = trigger_value(g.left_trigger);
    out.rt = trigger_value(g.right_trigger);
    return true;
}

}  // namespace zvk::host
