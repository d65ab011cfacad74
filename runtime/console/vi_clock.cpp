/*
 * Models the video interface as a clock that moves one line at a time and raises an interrupt on
 * the programmed half-line. vi_start sets the rates, vi_next_line_deadline schedules the first
 * step, and vi_advance_to then runs the steps that have come due. Each step moves the line and
 * field, adds the fetch cost, tests the interrupt and schedules the next one. Times are in COUNT
 * ticks, while line lengths are in video clocks.
 */
#include "runtime/console/internal/vi_clock.h"

namespace zvk::console {
namespace {

bool rate_ok(std::uint32_t hz) noexcept { return hz >= 1 && hz <= device_clock_limit_hz; }

// A span register packs its start in the upper half and its end in the lower half, ten bits each.
std::uint32_t start_of(std::uint32_t span) noexcept { return (span >> 16) & 0x3FF; }
std::uint32_t end_of(std::uint32_t span) noexcept { return span & 0x3FF; }

// Length in video clocks of the line the clock is on now.
std::uint64_t line_length(const ViClock& clock) noexcept {
    if (clock.line == 1) return ((clock.leap_pattern >> clock.leap_index) & 1) != 0 ? clock.leap_b : clock.leap_a;
    return std::uint64_t{clock.h_sync} + 1;
}

// Schedules the next step at `from` plus the current line's length in ticks; the remainder carries
// the fraction of a tick into the next line.
bool schedule_next(ViClock& clock, std::uint64_t from) noexcept {
    // Guards the division below. Clearing valid makes vi_advance_to refuse from then on, as
    // nothing in this code sets it again.
    if (clock.vi_clock == 0) {
        clock.valid = 0;
        clock.running = 0;
        return false;
    }
    // With a line of 10 clocks, a count rate of 3 and a video rate of 4, q is 30, giving 7 ticks
    // and remainder 2. The next line has q of 32, giving 8 ticks and remainder 0, so two lines
    // take exactly 15 ticks and no drift builds up.
    const std::uint64_t q = line_length(clock) * clock.count_clock + clock.tick_remainder;
    const std::uint64_t step = q / clock.vi_clock;
    // An unsigned sum that wraps comes out smaller than from; a wrapped time would look long
    // overdue.
    if (from + step < from) {
        clock.valid = 0;
        clock.running = 0;
        return false;
    }
    clock.tick_remainder = q % clock.vi_clock;
    clock.next_step_time = from + step;
    clock.running = 1;
    return true;
}

void count_fetches(ViClock& clock, std::uint32_t h) noexcept {
    const std::uint32_t hs = start_of(clock.h_start), he = end_of(clock.h_start);
    const std::uint32_t vs = start_of(clock.v_start), ve = end_of(clock.v_start);
    // Nothing is fetched with control bit 1 clear, an empty horizontal span, or a half-line
    // outside the vertical span, whose end is exclusive.
    if ((clock.control & 2) == 0 || hs >= he || h < vs || h >= ve) return;
    ++clock.visible_lines;
    const std::uint64_t xs = clock.x_scale & 0xFFF;
    if (xs == 0) return;
    // The scale has ten fraction bits, and adding 1023 rounds up. A span of 640 at scale 512 with
    // no offset gives 320 pixels, then 640 bytes with control bit 0 clear, or 80 units of eight
    // bytes.
    const std::uint64_t pixels = ((he - hs) * xs + ((clock.x_scale >> 16) & 0x3FF) + 1023) >> 10;
    const std::uint64_t bytes = pixels * ((clock.control & 1) + 1) * 2;
    const std::uint64_t y_phase = (std::uint64_t{clock.y_scale} * ((h - vs) >> 1) + (clock.y_scale >> 16)) & 0x3FF;
    const std::uint64_t f = ((clock.control & 0x300) != 0x300 && y_phase != 0) ? 2 : 1;
    clock.fetch_cost += ((clock.control & 0x300) != 0 ? f : f + 2) * ((bytes + 7) >> 3);
}

bool interrupt_hits(const ViClock& clock, std::uint32_t h) noexcept {
    if ((clock.v_sync & 1) != 0 || (clock.v_intr & 1) != 0) return clock.line == clock.v_intr >> 1;
    if (clock.field == 1) return h + 1 == clock.v_intr;
    return h == clock.v_intr || (clock.v_intr == 0 && h == clock.v_sync);
}

}  // namespace

bool vi_start(ViClock& clock, std::uint32_t count_hz, std::uint32_t vi_hz, std::uint64_t now,
              bool interrupt_line) noexcept {
    // Can succeed only once per clock. It does not set running, so no line steps happen until the
    // first one is scheduled.
    if (clock.started != 0 || !rate_ok(count_hz) || !rate_ok(vi_hz)) return false;
    clock.count_clock = count_hz;
    clock.vi_clock = vi_hz;
    clock.current_time = now;
    clock.interrupt_line = interrupt_line ? 1 : 0;
    clock.started = 1;
    return true;
}

bool vi_step_line(ViClock& clock, std::uint64_t time) noexcept {
    clock.line += 1;
    // With v_sync of 524, field 0 has 263 lines and field 1 has 262, and the field flips at each
    // wrap. With 525 the field stays as it is.
    if (std::uint64_t{clock.field} + 2ull * clock.line >= std::uint64_t{clock.v_sync} + 1) {
        clock.line = 0;
        if ((clock.v_sync & 1) == 0) clock.field ^= 1;
        clock.leap_index = (clock.leap_index + 1) % 5;
    }
    const std::uint32_t h = clock.field + 2 * clock.line;
    count_fetches(clock, h);
    if (interrupt_hits(clock, h)) {
        ++clock.interrupts;
        clock.interrupt_line = 1;
    }
    return schedule_next(clock, time);
}

bool vi_next_line_deadline(ViClock& clock, std::uint64_t time) noexcept { return schedule_next(clock, time); }

bool vi_advance_to(ViClock& clock, std::uint64_t time) noexcept {
    if (clock.started == 0 || clock.valid == 0 || time < clock.current_time) return false;
    // Each step is timed from its own due time, not from the target, so one long advance gives the
    // same lines as many short ones.
    while (clock.running != 0 && time >= clock.next_step_time) {
        if (!vi_step_line(clock, clock.next_step_time)) return false;
    }
    clock.current_time = time;
    return true;
}

bool vi_apply_register(ViClock& clock, std::uint32_t offset, std::uint32_t value) noexcept {
    switch (offset) {
    case vi_reg::control: clock.control = value; break;
    case vi_reg::origin: clock.origin = value & 0xFF'FFFF; break;
    case vi_reg::width: clock.width = value & 0xFFF; break;
    case vi_reg::v_intr: clock.v_intr = value & 0x3FF; break;
    // A write here acknowledges the interrupt; the value itself is not used.
    case vi_reg::current: clock.interrupt_line = 0; break;
    case vi_reg::burst:
    case vi_reg::v_burst: break;
    case vi_reg::v_sync: clock.v_sync = value & 0x3FF; break;
    // New lengths apply from the next scheduled step; the step already pending keeps its time.
    case vi_reg::h_sync:
        clock.h_sync = value & 0xFFF;
        clock.leap_pattern = (value >> 16) & 0x1F;
        break;
    case vi_reg::leap:
        clock.leap_a = value & 0xFFF;
        clock.leap_b = (value >> 16) & 0xFFF;
        break;
    case vi_reg::h_start: clock.h_start = value & 0x3FF'03FF; break;
    case vi_reg::v_start: clock.v_start = value & 0x3FF'03FF; break;
    case vi_reg::x_scale: clock.x_scale = value; break;
    case vi_reg::y_scale: clock.y_scale = value; break;
    default: return false;
    }
    return true;
}

bool vi_timing_programmed(const ViClock& clock) noexcept {
    return clock.control != 0 && clock.v_sync != 0 && clock.h_sync != 0;
}

std::uint64_t vi_predict_next_interrupt(const ViClock& clock) noexcept {
    if (clock.started == 0 || clock.valid == 0 || clock.running == 0 || !vi_timing_programmed(clock)) {
        return no_vi_interrupt;
    }
    // Steps a copy, so looking ahead changes neither the line nor the counters of the real clock.
    ViClock copy = clock;
    for (std::uint32_t i = 0; i < vi_prediction_steps; ++i) {
        const std::uint64_t at = copy.next_step_time;
        // The count is compared rather than interrupt_line, which may still be high from an
        // interrupt not yet acknowledged.
        const std::uint64_t before = copy.interrupts;
        if (!vi_step_line(copy, at)) break;
        if (copy.interrupts != before) return at;
    }
    return no_vi_interrupt;
}

std::uint32_t vi_current_half_line(const ViClock& clock) noexcept {
    return clock.running != 0 ? clock.line * 2 + clock.field : 0;
}

}  // namespace zvk::console
