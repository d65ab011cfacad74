#pragma once
// One player's controller mapping and the set of devices automatic assignment skips, with the
// readers of the two controller files the launcher writes. The readers are all-or-nothing: a
// record changes only when every line of its file is valid.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace zvk::host {

/// Pad source index: -1 unbound, 0 to 14 pad buttons (A, B, X, Y, Back, Guide, Start, left and
/// right stick press, left and right shoulder, D-pad up, down, left, right), 15 to 26 an axis
/// direction: axis (value - 15) / 2 of left X, left Y, right X, right Y, left and right trigger,
/// odd values the positive direction.
inline constexpr std::int32_t pad_source_none = -1;
inline constexpr std::int32_t pad_source_last = 26;

/// Device index: -4 the device named by the key (a file choice, resolved when applied),
/// -3 keyboard and mouse, -2 none, -1 automatic, 0 to 3 XInput pads, 4 to 19 controller slots.
inline constexpr std::int32_t device_by_key = -4;
inline constexpr std::int32_t device_keyboard_mouse = -3;
inline constexpr std::int32_t device_none = -2;
inline constexpr std::int32_t device_automatic = -1;

inline constexpr std::size_t console_button_count = 14;   // A B Z Start D-pad(4) L R C(4)
inline constexpr std::size_t excluded_device_key_limit = 64;
inline constexpr std::size_t controller_file_byte_limit = 4096;
inline constexpr std::size_t controller_auto_file_byte_limit = 8192;

struct ControllerConfig {
    std::int32_t device = device_automatic;
    std::string device_key;              // "sdl:" and 64 lower-case hex digits, or empty
    std::int32_t stick = 0;              // 0 left, 1 right
    std::int32_t deadzone = 7849;
    std::int32_t threshold = 8689;
    std::int32_t trigger = 3855;
    std::int32_t invert_x = 0;
    std::int32_t invert_y = 0;
    /// Pad source per console button, in the order of `console_button_count`.
    std::array<std::int32_t, console_button_count> map{0, 1, 23, 6, 11, 12, 13, 14, 9, 10, 22, 21, 20, 19};
};

void copy_controller_config(ControllerConfig& destination, const ControllerConfig& source);

/// Reads a controller file; `out` is replaced whole on success and untouched otherwise.
bool parse_controller_config(std::string_view text, ControllerConfig& out);

/// The record as a controller file: version 2 with its device key last when the device is -4,
/// else version 1 with its device.
std::string format_controller_config(const ControllerConfig& config);

/// Reads "controller-auto.ini"; `excluded` is replaced by the file's keys on success.
bool parse_controller_auto_config(std::string_view text, std::set<std::string>& excluded);

/// The set as "controller-auto.ini": "version=1", then one "exclude=" line per key in set order.
std::string format_controller_auto_config(const std::set<std::string>& excluded);

/// Adds (`excluded`) or removes one device key. False, the set unchanged, for a key that is no
/// device key, or when a new key would be the 65th.
bool set_device_excluded(std::set<std::string>& excluded, std::string_view key, bool exclude);

/// "sdl:" followed by exactly 64 characters 0-9 or a-f.
bool is_sdl_device_key(std::string_view key) noexcept;
/// An SDL key, or "xinput:0" to "xinput:3".
bool is_device_key(std::string_view key) noexcept;

}  // namespace zvk::host
