#pragma once
// Counters of raw mouse input, focus and cursor capture, kept by the game window for the mouse
// diagnostics log.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zvk::host {

namespace mouse_counter {
inline constexpr std::size_t raw_messages = 0;
inline constexpr std::size_t failed_reads = 1;
inline constexpr std::size_t not_mouse = 2;
inline constexpr std::size_t relative_packets = 3;
inline constexpr std::size_t absolute_packets = 4;
inline constexpr std::size_t relative_with_motion = 5;
inline constexpr std::size_t relative_captured = 6;
inline constexpr std::size_t captured_with_motion = 7;
inline constexpr std::size_t relative_not_captured = 8;
inline constexpr std::size_t foreground_messages = 9;
inline constexpr std::size_t background_messages = 10;
inline constexpr std::size_t focus_losses = 11;
inline constexpr std::size_t captured_integrations = 12;
inline constexpr std::size_t poll_hook = 13;
inline constexpr std::size_t count = 14;
}  // namespace mouse_counter

/// The eight values of the cursor clip, in this order.
namespace clip_diagnostic {
inline constexpr std::size_t wanted = 0;
inline constexpr std::size_t captured = 1;
inline constexpr std::size_t target_found = 2;
inline constexpr std::size_t clip_applied = 3;
inline constexpr std::size_t clip_verified = 4;
inline constexpr std::size_t cursor_inside = 5;
inline constexpr std::size_t clip_calls = 6;
inline constexpr std::size_t last_error = 7;
inline constexpr std::size_t count = 8;
}  // namespace clip_diagnostic
using ClipDiagnostics = std::array<std::uint32_t, clip_diagnostic::count>;

struct MouseDiagnostics {
    std::array<std::atomic<std::uint64_t>, mouse_counter::count> counters{};
    /// The clip diagnostics as last copied by the window thread; read only for the log.
    std::array<std::atomic<std::uint32_t>, clip_diagnostic::count> capture{};
    std::atomic<std::uint32_t> raw_input_registered{0};
    std::atomic<std::uint32_t> raw_input_registration_error{0};
    std::atomic<std::uint32_t> raw_input_read_error{0};

    void count(std::size_t counter) noexcept { counters[counter].fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t counter(std::size_t counter) const noexcept {
        return counters[counter].load(std::memory_order_relaxed);
    }
    void copy_capture(const ClipDiagnostics& values) noexcept {
        for (std::size_t i = 0; i < values.size(); ++i) capture[i].store(values[i], std::memory_order_relaxed);
    }
};

}  // namespace zvk::host
