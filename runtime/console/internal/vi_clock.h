#pragma once
// The video interface as a line clock: half-lines of each field counted at the rate the VI timing
// registers give, converted to COUNT ticks from the video clock with a carried remainder so that
// long runs of lines never drift.

#include <cstdint>

namespace zvk::console {

inline constexpr std::uint32_t count_clock_hz = 46'875'000;
inline constexpr std::uint32_t video_clock_hz = 48'681'812;
inline constexpr std::uint32_t device_clock_limit_hz = 1'000'000'000;
inline constexpr std::uint64_t no_vi_interrupt = ~std::uint64_t{0};
/// More line steps than any field has: a prediction that finds no interrupt in them gives up.
inline constexpr std::uint32_t vi_prediction_steps = 1026;

namespace vi_reg {
inline constexpr std::uint32_t control = 0x00, origin = 0x04, width = 0x08, v_intr = 0x0C, current = 0x10,
                               burst = 0x14, v_sync = 0x18, h_sync = 0x1C, leap = 0x20, h_start = 0x24,
                               v_start = 0x28, v_burst = 0x2C, x_scale = 0x30, y_scale = 0x34;
inline constexpr std::uint32_t last = y_scale;
}  // namespace vi_reg

struct ViClock {
    std::uint64_t register_writes = 0;
    std::uint32_t control = 0;
    std::uint32_t origin = 0;           // 24 bits
    std::uint32_t width = 0;            // 12 bits
    std::uint32_t x_scale = 0;
    std::uint32_t y_scale = 0;
    std::uint32_t h_start = 0;          // start in bits 16-25, end in bits 0-9
    std::uint32_t v_start = 0;
    std::uint64_t visible_lines = 0;
    std::uint64_t fetch_cost = 0;       // 8-byte framebuffer fetches
    std::uint32_t count_clock = 0;
    std::uint32_t vi_clock = 0;
    std::uint64_t next_step_time = 0;
    std::uint8_t running = 0;
    std::uint64_t current_time = 0;
    std::uint64_t tick_remainder = 0;
    std::uint64_t interrupts = 0;
    std::uint32_t v_sync = 0;           // 10 bits
    std::uint32_t h_sync = 0;           // 12 bits
    std::uint32_t v_intr = 0;           // 10 bits
    std::uint32_t leap_pattern = 0;     // 5 bits
    std::uint32_t leap_a = 0;
    std::uint32_t leap_b = 0;
    std::uint32_t line = 0;
    std::uint32_t field = 0;
    std::uint32_t leap_index = 0;       // 0-4
    std::uint8_t started = 0;
    std::uint8_t valid = 1;
    std::uint8_t interrupt_line = 0;
};

/// Start-up: both rates 1 to 1,000,000,000 Hz; refused once started.
bool vi_start(ViClock& clock, std::uint32_t count_hz, std::uint32_t vi_hz, std::uint64_t now,
              bool interrupt_line) noexcept;
/// Takes every line step due up to `time`; false when not started, invalid, behind its own time
/// or when a step overflows.
bool vi_advance_to(ViClock& clock, std::uint64_t time) noexcept;
/// One line step taken at `time`.
bool vi_step_line(ViClock& clock, std::uint64_t time) noexcept;
/// Schedules the next line step from `time`.
bool vi_next_line_deadline(ViClock& clock, std::uint64_t time) noexcept;
/// Stores a written register (the clock already advanced); false for an offset the VI lacks.
bool vi_apply_register(ViClock& clock, std::uint32_t offset, std::uint32_t value) noexcept;
/// The timing registers that keep the clock going are all programmed.
bool vi_timing_programmed(const ViClock& clock) noexcept;
/// The time of the next line step that raises an interrupt, or `no_vi_interrupt`.
std::uint64_t vi_predict_next_interrupt(const ViClock& clock) noexcept;
/// What VI_CURRENT reads: the half-line while running, 0 when stopped.
std::uint32_t vi_current_half_line(const ViClock& clock) noexcept;

}  // namespace zvk::console
