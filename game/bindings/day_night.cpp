/*
 * Turns the day overlay's live state into a pair of packed fog words for the caller, or copies
 * that state raw into the gameplay trace. Both entry points look up the overlay's address in the
 * live section table, read it directly when the whole span lies in RAM, and otherwise read through
 * the mapped copy that locate_overlay supplies. Templates over the memory type hold the reading
 * code, so both routes take the same fields. The query also gives way to the excluding overlays,
 * while the trace asks only that the day overlay is published. Nothing is kept between calls.
 */
#include "game/bindings/day_night.h"

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::game {
namespace {

namespace o = day_overlay;

// One whole distance unit in 14-bit fixed point, so a distance of about 983.33 is held as
// 16,110,930.
constexpr std::int64_t fraction_one = 16'384;

// A fog range the game's fog formula accepts: near at most 1018, far 5..1023, at least 5 apart.
bool fog_range_fits(std::uint32_t near, std::uint32_t far) noexcept {
    // The gap is taken in signed 64 bits because far may be below near: far 10 and near 20 would
    // wrap to a huge unsigned gap and pass.
    return near <= 1018 && far >= 5 && far <= 1023 &&
           static_cast<std::int64_t>(far) - static_cast<std::int64_t>(near) >= 5;
}

std::uint32_t pack_fog(std::int64_t multiplier, std::int64_t offset) noexcept {
    // Masking keeps the two's complement low half, so a negative offset cannot spill into the
    // multiplier: 7529 and -7273 pack to 0x1D69E397.
    return (static_cast<std::uint32_t>(multiplier) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(offset) & 0xFFFFu);
}

// One reader for RAM and for a mapped copy: both give big-endian reads that throw outside.
template <class Memory>
DayFogObservation read_fog(const Memory& m, std::uint32_t base) {
    const std::uint32_t p = m.read_u32(base + o::phase);
    // The phase indexes the table below, so it is bounded first; a negative word reads as a large
    // unsigned one and fails here too.
    if (p >= o::phase_count) return {};
    const std::uint32_t red = m.read_u32(base + o::red);
    const std::uint32_t green = m.read_u32(base + o::green);
    const std::uint32_t blue = m.read_u32(base + o::blue);
    // Each channel must fit its byte, or the shifts below would carry one colour into its
    // neighbour.
    if (red > 255 || green > 255 || blue > 255) return {};
    const std::uint32_t game_far = m.read_u32(base + o::far_distance);
    const std::uint32_t game_near = m.read_u32(base + o::near_distance);
    // The last phase leads back to the first: 11 gives 0. Without the wrap, entry 12 would start
    // at 0x7D0, which is already the observation words.
    const std::uint32_t q = (p + 1) % o::phase_count;
    const std::uint32_t next = base + o::phases + o::phase_bytes * q;
    const std::uint32_t current = base + o::phases + o::phase_bytes * p;
    const std::uint32_t next_near = m.read_u16(next + o::phase_near);
    const std::uint32_t next_far = m.read_u16(next + o::phase_far);
    const std::uint32_t current_near = m.read_u16(current + o::phase_near);
    const std::uint32_t current_far = m.read_u16(current + o::phase_far);
    const std::uint32_t duration = m.read_u32(base + o::duration);
    const std::uint32_t elapsed = m.read_u32(base + o::elapsed);
    return fog_for_day_phase(elapsed, duration, current_near, current_far, next_near, next_far, game_near, game_far,
                             red << 24 | green << 16 | blue << 8 | 0xFFu);
}

template <class Memory>
void record_values(std::array<std::uint64_t, daynight_trace_values>& values, const Memory& m, std::uint32_t base,
                   diagnostics::GameplayTrace& trace) {
    for (std::uint32_t i = 0; i < 4; ++i) values[5 + i] = m.read_u32(base + o::observation + 4 * i);
    for (std::uint32_t i = 0; i < 13; ++i) values[9 + i] = m.read_u32(base + o::phase + 4 * i);
    trace.record_span("daynight-atmosphere", values.data(), values.size());
}

// Asks for the full span at once, so the reads that follow cannot run out of RAM halfway; the last
// traced word ends at 0x814, inside the 0x820 bytes.
bool in_ram(const GameMemoryContext& memory, std::uint32_t address) noexcept {
    return memory.contains(address, o::span);
}

}  // namespace

DayFogObservation fog_for_day_phase(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                                    std::uint32_t f, std::uint32_t g, std::uint32_t h, std::uint32_t colour) noexcept {
    if (b < 1 || b > 1'000'000 || a >= b) return {};
    // These bounds also keep the packed halves within signed 16 bits: the narrowest gap of 5 gives
    // a multiplier of 25,600, and near 1018 an offset of -26,521.
    if (!fog_range_fits(c, d) || !fog_range_fits(e, f) || !fog_range_fits(g, h)) return {};
    // The product needs 64 bits: elapsed may reach 999,999, which times 16,384 is about 1.6e10. As
    // elapsed is below duration, t stays below 16,384.
    const std::uint64_t t = std::uint64_t{a} * 16'384u / b;
    const auto signed_t = static_cast<std::int64_t>(t);
    // At a third of the way (t = 5461) from near 980 to 990, this is 10 * 5461 + 980 * 16,384 =
    // 16,110,930.
    const std::int64_t near = (std::int64_t{e} - std::int64_t{c}) * signed_t + std::int64_t{c} * fraction_one;
    const std::int64_t far = (std::int64_t{f} - std::int64_t{d}) * signed_t + std::int64_t{d} * fraction_one;
    // Division drops the fraction, so 16,110,930 matches a game near of 983. A mismatch means the
    // words read do not belong together, and no fog is reported.
    if (near / fraction_one != std::int64_t{g} || far / fraction_one != std::int64_t{h}) return {};
    // The game's whole distances are at least 5 apart, so the divisions below are safe; the
    // interpolated ones lie between two ranges that are.
    const std::int64_t whole = std::int64_t{h} - std::int64_t{g};
    const std::int64_t fine = far - near;
    if (whole <= 0 || fine <= 0) return {};
    DayFogObservation out;
    out.valid = true;
    out.game_fog = pack_fog(128'000 / whole, ((500 - std::int64_t{g}) * 256) / whole);
    // The same formula with 128,000 and 500 scaled by 16,384, since near and fine are scaled too.
    // With near 16,110,930 and far at 1000, the multiplier is 7679 where the whole distances give
    // 7529.
    out.precise_fog = pack_fog(2'097'152'000 / fine, ((8'192'000 - near) * 256) / fine);
    out.colour = colour;
    return out;
}

DayFogObservation read_daynight_fog(const GameMemoryContext& memory, std::uint32_t load_address) {
    return read_fog(memory, load_address);
}

DayFogObservation read_daynight_fog_mapped(const OverlayMemoryView& view, std::uint32_t load_address) {
    return read_fog(view, load_address);
}

// Reads only the binding row and resolves no address, so the answer does not depend on the overlay
// being loaded.
std::optional<std::uint32_t> day_overlay_section(const GameMemoryContext& memory) noexcept {
    const console::DataBinding* row = memory.data_row(o::phases_binding);
    if (row == nullptr) return std::nullopt;
    return row->reference.segment;
}

bool day_overlay_applies(const DayNightSession& s) noexcept {
    // Callers dereference the section and the published set once this gate has passed, so the null
    // checks must stay ahead of those uses.
    if (s.ram.bytes == nullptr || s.overlays.live.empty() || s.overlays.published == nullptr || !s.section) return false;
    const std::set<std::uint32_t>& loaded = *s.overlays.published;
    if (!loaded.contains(*s.section)) return false;
    for (const std::uint32_t excluding : o::excluding_sections)
        if (loaded.contains(excluding)) return false;
    return true;
}

DayFogObservation query_daynight_overlay(const DayNightSession& s, GameDataCheck& check) {
    if (!day_overlay_applies(s)) return {};
    const GameMemoryContext memory(s.ram, true, check);
    const std::uint32_t section = *s.section;
    // A section beyond the table gets base 0, which is outside KSEG0 and KSEG1 and therefore fails
    // the RAM test below.
    const std::uint32_t base = section < s.overlays.live.size() ? s.overlays.live[section] : 0;
    if (in_ram(memory, base)) return read_daynight_fog(memory, base);
    const std::optional<OverlayModule> module = locate_overlay(memory, s.overlays, section, o::span);
    if (!module) return {};
    return read_daynight_fog_mapped(module->memory(), base);
}

// Each pointer is tested before it is read, so a bad argument keeps its marker instead of throwing
// and losing the whole record.
std::array<std::uint64_t, 5> day_routine_argument_values(const GameMemoryContext& m, const DayRoutineCall& call) {
    std::array<std::uint64_t, 5> v{unread_argument, unread_argument, unread_argument, unread_argument, unread_argument};
    if (!call.arguments_captured) return v;
    const auto& p = call.arguments;
    switch (call.kind) {
    case DayRoutineCall::Kind::track_fade:
        for (std::size_t i = 0; i < 3; ++i)
            if (m.contains(p[i], 4)) v[i] = m.read_u32(p[i]);
        break;
    case DayRoutineCall::Kind::fog:
        for (std::size_t i = 0; i < 2; ++i)
            if (m.contains(p[i], 2)) v[i] = m.read_u16(p[i]);
        for (std::size_t i = 2; i < 5; ++i)
            if (m.contains(p[i], 1)) v[i] = m.read_u8(p[i]);
        break;
    case DayRoutineCall::Kind::update:
        break;
    }
    return v;
}

void record_daynight_values(std::array<std::uint64_t, daynight_trace_values>& values, const GameMemoryContext& memory,
                            std::uint32_t load_address, diagnostics::GameplayTrace& trace) {
    record_values(values, memory, load_address, trace);
}

void record_daynight_values_mapped(std::array<std::uint64_t, daynight_trace_values>& values,
                                   const OverlayMemoryView& view, std::uint32_t load_address,
                                   diagnostics::GameplayTrace& trace) {
    record_values(values, view, load_address, trace);
}

void trace_daynight_atmosphere(const DayNightSession& s, diagnostics::GameplayTrace& trace, std::uint64_t ticks,
                               std::uint64_t updates, const DayRoutineCall& call, GameDataCheck& check) {
    if (!trace.recording() || s.ram.bytes == nullptr || s.overlays.live.empty() || s.overlays.published == nullptr ||
        !s.section || !s.overlays.published->contains(*s.section))
        return;
    const GameMemoryContext memory(s.ram, true, check);
    const std::uint32_t section = *s.section;
    const std::uint32_t base = section < s.overlays.live.size() ? s.overlays.live[section] : 0;
    std::array<std::uint64_t, daynight_trace_values> values{};
    values[0] = ticks;
    values[1] = updates;
    values[2] = call.routine;
    // The level through its binding: a failed resolution throws the binding's message.
    const std::uint32_t level = memory.range_address("globals.currentLevel", 0, 4, 4);
    values[3] = memory.read_u32(level);
    values[4] = base;
    // The arguments go in before either recording call, because those calls emit the array.
    const std::array<std::uint64_t, 5> arguments = day_routine_argument_values(memory, call);
    for (std::size_t i = 0; i < arguments.size(); ++i) values[22 + i] = arguments[i];
    if (in_ram(memory, base)) return record_daynight_values(values, memory, base, trace);
    const std::optional<OverlayModule> module = locate_overlay(memory, s.overlays, section, o::span);
    if (module) record_daynight_values_mapped(values, module->memory(), base, trace);
}

}  // namespace zvk::game
