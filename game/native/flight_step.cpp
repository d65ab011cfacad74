// The flight time step: the squaddie control call opens a step with its factor, prepare squaddie
// proves the overlay and the ship's records, and the nested motion routines and game.objMoveXYZ
// scale their per-call amounts by the factor. Every edit runs with rounding to nearest and gives
// the floating-point environment back as it found it, since translated code may have changed it.

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "game/bindings/world_readers.h"
#include "game/native/flight_timing.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/execution_local_context.h"

namespace zvk::game {
namespace {

namespace actor_field {
// A flight step stretches one squaddie control call over a factor of nominal steps, and the guest
// routines called inside it have their amounts edited to match. FlyingMotionScope wraps one such
// routine: begin samples values or changes arguments before it runs, and end edits its results.
// Control opens the step and publishes it through a per-execution slot; prepare squaddie then
// fills in the overlay and record addresses and marks it active. The other routines work only on
// an active step. Scopes form a stack, so each successful begin needs one end, in reverse order.
inline constexpr std::uint32_t yaw = 0x00, velocity = 0x1C, kind = 0x48, control = 0x68;
inline constexpr std::uint32_t bytes = 0xA4;
}  // namespace actor_field
namespace control_field {
inline constexpr std::uint32_t flags = 0x00, speed = 0x20, spin = 0x44, health = 0xA6;
inline constexpr std::uint32_t bytes = 0xAC;
}  // namespace control_field
namespace descriptor_field {
inline constexpr std::uint32_t maximum_speed = 0x24, minimum_speed = 0x25;
inline constexpr std::uint32_t bytes = 0x30;
}  // namespace descriptor_field
namespace record_field {
inline constexpr std::uint32_t drag_threshold = 0x10, flags = 0x24, death_mode = 0x2A, movement_mode = 0x2B;
inline constexpr std::uint32_t bytes = 0x80;
}  // namespace record_field

inline constexpr std::uint32_t fall_flag = 0x400, hover_flag = 0x1000;
inline constexpr std::uint32_t overlay_minimum = 0x1AF20, overlay_maximum = 0x40000;
inline constexpr std::uint64_t overlay_region_end = 0x8A00'0000;
inline constexpr float heading_step = 1000.0f;
inline constexpr std::uint32_t dying_animation = 12;

float as_float(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float f) noexcept { return std::bit_cast<std::uint32_t>(f); }
// An exponent of all ones means infinity or NaN, so 0x7F800000 is refused and 0x7F7FFFFF accepted.
bool finite_bits(std::uint32_t bits) noexcept { return (bits & 0x7F80'0000u) != 0x7F80'0000u; }
std::uint32_t require_finite(std::uint32_t bits) {
    if (!finite_bits(bits)) throw GameMemoryError(world_error::nonfinite_coordinate);
    return bits;
}
float read_float(const GameMemoryContext& m, std::uint32_t address) { return check_finite_coordinate(m, address); }
void write_u32(const GameMemoryContext& m, std::uint32_t address, std::uint32_t value) {
    // The whole word is checked before the first half is written. The high half goes first, as
    // guest memory is big-endian: 0x3F800000 is stored as 0x3F80, then 0x0000.
    m.require_range(address, 4);
    m.write_u16(address, static_cast<std::uint16_t>(value >> 16));
    m.write_u16(address + 2, static_cast<std::uint16_t>(value));
}
void write_float(const GameMemoryContext& m, std::uint32_t address, float value) { write_u32(m, address, bits_of(value)); }
std::uint64_t sign_extend(std::uint32_t v) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}
std::uint32_t reg(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }

/// Rounding to nearest for one edit; the environment as it was afterwards.
class NearestRounding {
public:
    // The whole environment is saved, not just the rounding mode, so exception flags raised during
    // the edit are dropped again as well.
    NearestRounding() noexcept : m_held(std::fegetenv(&m_env) == 0) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() {
        if (m_held) std::fesetenv(&m_env);
    }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    // This must stay declared before m_held. Members are initialized in declaration order, and
    // m_held's initializer fills m_env; the other way round, the empty initializer would wipe the
    // saved environment.
    std::fenv_t m_env{};
    bool m_held;
};

/// The overlay's words through its copy.
OverlayMemoryView overlay_view(const GameMemoryContext& memory, const FlightStep& step) {
    return OverlayMemoryView(memory, step.overlay_base, step.overlay_bytes, step.overlay_size);
}
std::uint32_t overlay_word(const GameMemoryContext& memory, const FlightStep& step, std::uint32_t offset) {
    const OverlayMemoryView view = overlay_view(memory, step);
    // Offsets are relative to the overlay's base, and one outside the copy throws instead of
    // reading some other memory.
    if (!view.contains(step.overlay_base + offset, 4)) throw GameMemoryError(memory_error::invalid_range);
    return view.read_u32(step.overlay_base + offset);
}
float overlay_float(const GameMemoryContext& memory, const FlightStep& step, std::uint32_t offset) {
    return as_float(require_finite(overlay_word(memory, step, offset)));
}

/// This line of execution's open scopes, the first `open` of `scopes`; kept for the next calls.
struct FlyingMotionScopes {
    // Held by pointer because the execution's slot points at the step inside a scope; growing the
    // vector must not move that step.
    std::vector<std::unique_ptr<FlyingMotionScope>> scopes;
    std::size_t open = 0;
};

}  // namespace

FlightStep** current_flying_motion_slot() noexcept {
    return &guest_os::execution_local<flying_motion_detail::Execution>().current;
}

float scale_by_rate(float value, float base, float factor) noexcept {
    // A factor of 1 skips pow and leaves the plain product of one nominal step. With base 0.5 and
    // factor 2, a value of 8 becomes 0.25 * 8 = 2.
    if (factor == 1.0f) return base * value;
    return std::pow(base, factor) * value;
}

bool is_flying_motion_routine(std::uint32_t a) noexcept {
    using namespace flight;
    return a == squaddie_control || a == prepare_squaddie || a == update_animation || a == turn || a == accelerate ||
           a == drag || a == smooth_acceleration || a == move || a == death_move || a == collision_move ||
           a == obj_move_xyz;
}

std::uint32_t flight_section_index(std::span<const execution::SectionRecord> sections) noexcept {
    // The usual index is tried first, then the first section of kind 1 at the overlay's address.
    // If neither fits, the usual index is still returned, and locate_flight_overlay does its own
    // checks on it.
    if (sections.size() > flight::section && sections[flight::section].vram == flight::overlay_vram) return flight::section;
    for (std::uint32_t i = 0; i < sections.size(); ++i)
        if (sections[i].kind == 1 && sections[i].vram == flight::overlay_vram) return i;
    return flight::section;
}

FlightOverlay linked_flight_overlay(const std::set<std::uint32_t>* published, const std::uint8_t* address_space) {
    const LoadedOverlays loaded = linked_loaded_overlays(published, address_space);
    FlightOverlay overlay{loaded.published, loaded.live, loaded.sections, loaded.address_space};
    overlay.section = flight_section_index(loaded.sections);
    return overlay;
}

std::optional<FlightOverlayCopy> locate_flight_overlay(const GameMemoryContext& memory, const FlightOverlay& overlay) {
    const std::uint32_t index = overlay.section;
    if (overlay.published == nullptr || !overlay.published->contains(index) || overlay.sections.size() <= index ||
        overlay.live.size() <= index || overlay.address_space == nullptr)
        return std::nullopt;
    const execution::SectionRecord& record = overlay.sections[index];
    const std::uint32_t address = overlay.live[index];
    // Summed in 64 bits, so three large sizes cannot wrap into the accepted range.
    const std::uint64_t total = std::uint64_t{record.text_size} + record.data_size + record.bss_size;
    if (record.kind != 1 || address != record.vram || address % 4 != 0 || total < overlay_minimum ||
        total > overlay_maximum)
        return std::nullopt;
    // The subtraction wraps for mapped addresses: 0x01000000 gives 0x81000000, which the region's
    // end of 0x8A000000 still admits. A KSEG0 address such as 0x80200000 gives 0x00200000.
    const std::uint32_t host_offset = address - 0x8000'0000u;
    if (std::uint64_t{host_offset} + total > overlay_region_end) return std::nullopt;
    // A copy in KSEG0 is read as RAM; a mapped one through the guest address space.
    if (memory.contains(address, total)) return FlightOverlayCopy{address, nullptr, 0};
    // Null bytes and size 0 above mark a copy that lies in RAM; this form carries a host pointer
    // and the size instead.
    return FlightOverlayCopy{address, overlay.address_space + host_offset, total};
}

bool prepare_flight_step(FlightStep& step, const GameMemoryContext& memory, const FlightOverlay& overlay) {
    // Cleared first, so that an early return or a throw leaves the step unusable. The caller must
    // have set step.actor, and the overlay fields below must be filled before overlay_word can
    // read through them.
    step.active = 0;
    const std::optional<FlightOverlayCopy> copy = locate_flight_overlay(memory, overlay);
    if (!copy) return false;
    step.overlay_base = copy->base;
    step.overlay_bytes = copy->bytes;
    step.overlay_size = copy->size;

    const std::uint32_t actor = step.actor;
    if (!memory.contains(actor, actor_field::bytes) || memory.read_u16(actor + actor_field::kind) != flight::ship_kind ||
        overlay_word(memory, step, flight::actor) != actor)
        return false;
    step.control = overlay_word(memory, step, flight::control);
    step.descriptor = overlay_word(memory, step, flight::descriptor);
    step.record = overlay_word(memory, step, flight::record);
    // The control block is reached two ways, through the overlay's word and through the actor's
    // own pointer, and both must agree before the step may edit it.
    if (!memory.contains(step.control, control_field::bytes) ||
        memory.read_u32(actor + actor_field::control) != step.control ||
        !memory.contains(step.descriptor, descriptor_field::bytes) || !memory.contains(step.record, record_field::bytes) ||
        memory.read_u8(step.record + record_field::death_mode) != 1 ||
        memory.read_u8(step.record + record_field::movement_mode) != 5)
        return false;
    step.active = 1;
    return true;
}

bool FlyingMotionScope::usable(const GameMemoryContext& memory) const {
    const FlightStep* s = m_current;
    // The overlay's actor word is read again each time, so edits stop as soon as the overlay works
    // on another actor. The cheaper tests come first because that read can throw.
    return s != nullptr && s->session == m_session && s->factor > 0 && s->active != 0 &&
           overlay_word(memory, *s, flight::actor) == s->actor;
}

bool FlyingMotionScope::begin(const GameMemoryContext& memory) {
    if (!is_flying_motion_routine(m_address)) return false;
    m_attached = true;
    m_slot = current_flying_motion_slot();
    const zadezo_context& ctx = *m_ctx;
    if (m_address == flight::squaddie_control) {
        m_owner = true;
        // Kept so that end can bring back an outer step when control calls nest.
        m_previous = *m_slot;
        m_step = FlightStep{};
        m_step.session = m_session;
        m_step.actor = reg(ctx, 4);
        // The frame step is signed, so zero and negative values set no factor. A frame step of 3
        // with a nominal step of 2 gives 1.5.
        const auto frame_step = static_cast<std::int32_t>(reg(ctx, 5));
        const bool budget = m_session->timing != nullptr && m_session->timing->budget_mode != 0;
        if (budget && m_session->time_step && frame_step >= 1 && m_session->nominal_step != 0)
            m_step.factor = static_cast<float>(frame_step) / static_cast<float>(m_session->nominal_step);
        m_current = &m_step;
        *m_slot = m_current;
        // The step is opened even when no factor was set, so that nested routines do not pick up
        // an outer step.
        return true;
    }
    m_current = *m_slot;
    // This cannot ask usable, since the step becomes active only when this routine ends.
    if (m_address == flight::prepare_squaddie)
        return m_current != nullptr && m_current->session == m_session && m_current->factor > 0;
    if (!usable(memory)) return false;
    FlightStep& s = *m_current;
    const NearestRounding rounding;
    switch (m_address) {
    case flight::accelerate:
    case flight::drag:
        // A depth rather than a flag, so nested accelerate and drag calls keep smooth_acceleration
        // scaled until the outermost one ends.
        s.accelerate_depth += 1;
        m_counted_accelerate = true;
        break;
    case flight::death_move:
        // Refused before the depth is raised: a begin that returns false gets no end to lower it
        // again.
        if (s.collision_sampled == 0) return false;
        s.death_depth += 1;
        m_death_move = true;
        break;
    case flight::turn:
        m_saved_heading = memory.read_u16(s.actor + actor_field::yaw);
        m_heading_saved = true;
        break;
    case flight::move:
        m_saved_speed = read_float(memory, s.control + control_field::speed);
        m_speed_saved = true;
        break;
    case flight::update_animation:
        // Sampled only for the dying animation with health at zero or below. The values are taken
        // before the routine runs, so that collision_move can work from them and not from what one
        // nominal call left.
        if (reg(ctx, 4) != dying_animation ||
            static_cast<std::int16_t>(memory.read_u16(s.control + control_field::health)) >= 1)
            break;
        for (std::uint32_t i = 0; i < 3; ++i) {
            s.saved_velocity[i] = require_finite(memory.read_u32(s.actor + actor_field::velocity + 4 * i));
            s.saved_rotation[i] = static_cast<std::int16_t>(memory.read_u16(s.actor + actor_field::yaw + 2 * i));
        }
        s.animation_sampled = 1;
        break;
    case flight::collision_move: {
        m_collision_move = true;
        s.collision_sampled = 1;
        for (std::uint32_t i = 0; i < 3; ++i)
            s.displacement[i] = read_float(memory, s.actor + actor_field::velocity + 4 * i) * s.factor;
        if (s.animation_sampled != 0) {
            const float b = overlay_float(memory, s, flight::velocity_decay_base);
            const float f = s.factor;
            std::array<float, 3> velocity{};
            for (const std::uint32_t i : {0u, 2u}) {
                const float v = as_float(s.saved_velocity[i]);
                velocity[i] = f == 1.0f ? v * b : v * std::pow(b, f);
                // Sums the decayed steps v*b + v*b^2 + ... up to b^f in closed form, which also
                // holds for a fractional f. With v = 8, b = 0.5 and f = 2 it gives 4 + 2 = 6, and
                // the velocity ends at 2. The expm1 call keeps 1 - b^f accurate when b is close to
                // 1.
                s.displacement[i] = f == 1.0f ? v * b : v * b * (-std::expm1(std::log(b) * f)) / (1.0f - b);
            }
            const float vy = as_float(s.saved_velocity[1]);
            velocity[1] = vy - f;
            // The vertical speed falls by 1 per nominal step, and this sums the steps taken. With
            // vy = 10 and f = 2 the steps are 9 and 8: 1.5 * -2 + 20 = 17, and the velocity ends
            // at 8.
            s.displacement[1] = f == 1.0f ? velocity[1] : (f + 1.0f) * 0.5f * (velocity[1] - vy) + f * vy;
            for (std::uint32_t i = 0; i < 3; ++i) {
                write_float(memory, s.actor + actor_field::velocity + 4 * i, velocity[i]);
                const auto spin = static_cast<std::int16_t>(memory.read_u16(s.control + control_field::spin + 2 * i));
                // llround takes halves away from zero, so a spin of 3 at factor 1.5 turns by 5.
                // The sum with the saved angle wraps at 16 bits, as angles do.
                const long long turn = std::llround(f * static_cast<float>(spin));
                memory.write_u16(s.actor + actor_field::yaw + 2 * i,
                                 static_cast<std::uint16_t>(s.saved_rotation[i] + turn));
            }
        }
        // Read back after the writes above, because obj_move_xyz compares its arguments with
        // exactly what is in memory now.
        for (std::uint32_t i = 0; i < 3; ++i)
            s.velocity_before_move[i] = read_float(memory, s.actor + actor_field::velocity + 4 * i);
        break;
    }
    case flight::obj_move_xyz: {
        // Only a move of the step's own actor inside a collision move is changed; other objects
        // pass through untouched.
        if (s.collision_sampled == 0 || reg(ctx, 4) != s.actor) return false;
        std::array<float, 3> d{as_float(reg(ctx, 5)), as_float(reg(ctx, 6)), as_float(reg(ctx, 7))};
        // The arguments already carry one decay by b, so it is divided out and b^f applied
        // instead. With b = 0.5 and f = 2, an argument of 4 becomes 8 * 0.25 = 2.
        if (s.death_depth != 0 && s.factor != 1.0f) {
            const float b = overlay_float(memory, s, flight::death_fall_decay_base);
            const float p = std::pow(b, s.factor);
            const bool falls = (memory.read_u32(s.record + record_field::flags) & fall_flag) != 0 &&
                               (memory.read_u32(s.control + control_field::flags) & hover_flag) == 0;
            d[0] = d[0] / b * p;
            // A falling ship gets 1 - f added before the decay, which is nothing at factor 1. With
            // b = 0.5 and f = 2, a value of 4 becomes (8 - 1) * 0.25 = 1.75.
            d[1] = (d[1] / b + (falls ? 1.0f - s.factor : 0.0f)) * p;
            d[2] = d[2] / b * p;
            for (std::uint32_t i = 0; i < 3; ++i) write_float(memory, s.actor + actor_field::velocity + 4 * i, d[i]);
        }
        for (std::uint32_t i = 0; i < 3; ++i) {
            // An argument equal to the sampled velocity was passed on unchanged, so the exact
            // displacement replaces it. One that the guest altered, or one from a death move, is
            // multiplied by the factor.
            if (s.death_depth == 0 && d[i] == s.velocity_before_move[i])
                d[i] = s.displacement[i];
            else
                d[i] *= s.factor;
            // The three floats travel as raw bits in a1 to a3, sign-extended like other 32-bit
            // register values.
            m_ctx->gpr[5 + i] = sign_extend(bits_of(d[i]));
        }
        return false;   // nothing to do after it
    }
    default: break;
    }
    return true;
}

void FlyingMotionScope::end_edit(const GameMemoryContext& memory, const FlightOverlay& overlay) {
    FlightStep& s = *m_current;
    if (m_address == flight::prepare_squaddie) {
        // Run after the routine, so the overlay's words are read as it left them. The result can
        // be ignored, because step.active records it.
        prepare_flight_step(s, memory, overlay);
        return;
    }
    // Depths and flags are undone before usable is asked, since that can refuse or throw and would
    // leave them raised for later calls.
    if (m_counted_accelerate) {
        s.accelerate_depth -= 1;
        m_counted_accelerate = false;
    }
    if (m_death_move) {
        s.death_depth -= 1;
        m_death_move = false;
    }
    if (m_collision_move) {
        // Cleared before anything can fail, so no later objMoveXYZ sees a move that ended.
        s.collision_sampled = 0;
        m_collision_move = false;
        diagnostics::GameplayTrace* trace = m_session->gameplay_trace;
        if (trace != nullptr && trace->recording()) {
            const std::uint64_t values[] = {m_session->progress != nullptr ? m_session->progress->vi_retraces : 0,
                                            s.actor,
                                            bits_of(s.factor),
                                            s.animation_sampled,
                                            bits_of(s.displacement[0]),
                                            bits_of(s.displacement[1]),
                                            bits_of(s.displacement[2])};
            trace->record_span("flight-time-step", values, std::size(values));
        }
        // Cleared after the trace has recorded it, so the next collision move needs a new dying
        // sample.
        s.animation_sampled = 0;
        return;
    }
    if (!usable(memory)) return;
    const NearestRounding rounding;
    switch (m_address) {
    case flight::smooth_acceleration:
        if (s.accelerate_depth != 0) {
            std::uint32_t bits;
            // Only the first four bytes of the f0 slot, the single-precision result, are replaced;
            // the rest of the register stays as it was.
            std::memcpy(&bits, &m_ctx->fpr[0], 4);
            bits = bits_of(as_float(bits) * s.factor);
            std::memcpy(&m_ctx->fpr[0], &bits, 4);
        }
        break;
    case flight::turn: {
        if (!m_heading_saved) break;
        const std::uint16_t target = overlay_view(memory, s).read_u16(s.overlay_base + flight::turn_target);
        // The 16-bit difference picks the shorter way round: from 0xFF00 to 0x0100 it is +512, not
        // -65024.
        const auto delta = static_cast<float>(static_cast<std::int16_t>(target - m_saved_heading));
        const float limit = s.factor * heading_step;
        // Starts from the heading saved before the routine, so the routine's own turn is replaced
        // and not added to. At factor 1.5 the limit is 1500, so a difference of 4000 turns by 1500
        // and one of 300 by 300.
        const long step = std::lround(std::clamp(delta, -limit, limit));
        memory.write_u16(s.actor + actor_field::yaw, static_cast<std::uint16_t>(m_saved_heading + step));
        break;
    }
    case flight::move: {
        if (!m_speed_saved) break;
        const float produced = read_float(memory, s.control + control_field::speed);
        const float threshold = read_float(memory, s.record + record_field::drag_threshold);
        // Also starts from the saved speed, because the routine has already applied its own change
        // to the stored one. Without drag and at an overlay speed of 20 or less it is only
        // clamped.
        float w = m_saved_speed;
        if (threshold > 0 || overlay_float(memory, s, flight::speed) > 20.0f)
            w = scale_by_rate(m_saved_speed, overlay_float(memory, s, flight::speed_decay_base), s.factor);
        const auto maximum = static_cast<float>(static_cast<std::int8_t>(memory.read_u8(s.descriptor + descriptor_field::maximum_speed)));
        const auto minimum = static_cast<float>(static_cast<std::int8_t>(memory.read_u8(s.descriptor + descriptor_field::minimum_speed)));
        // The limits are signed bytes, so 0xF6 means -10. Taking the minimum bound last lets it
        // win if the two limits ever cross.
        const float speed = std::max(std::min(w, maximum), minimum);
        write_float(memory, s.control + control_field::speed, speed);
        // Keeps the horizontal velocity in proportion to the new speed: 20 produced and 18 wanted
        // scales x and z by 0.9. A produced speed of zero gives no ratio, so the velocity is left
        // alone.
        if (produced != 0) {
            for (const std::uint32_t i : {0u, 2u}) {
                const std::uint32_t at = s.actor + actor_field::velocity + 4 * i;
                write_float(memory, at, read_float(memory, at) * (speed / produced));
            }
        }
        break;
    }
    default: break;
    }
}

void FlyingMotionScope::end(const GameMemoryContext& memory, const FlightOverlay& overlay) noexcept {
    if (!m_attached) return;
    // The owner only restores the slot and reads no guest memory, so this cannot fail and no
    // pointer to the finished step remains.
    if (m_owner) {
        *m_slot = m_previous;
        return;
    }
    if (m_current == nullptr) return;
    // This function is noexcept, so an exception that got out would end the program.
    try {
        end_edit(memory, overlay);
    } catch (...) {
        // A failed read or a non-finite value after the routine stops the edit where it stands.
    }
}

namespace detail {

namespace {
FlyingMotionScopes& flying_motion_scopes() { return guest_os::execution_local<FlyingMotionScopes>(); }
}  // namespace

bool begin_flying_motion(FlightTimingSession& session, const GameMemoryContext& memory, zadezo_context& ctx,
                         std::uint32_t guest_address) {
    FlyingMotionScopes& open = flying_motion_scopes();
    // Closed scopes are reused, and a new one is made only when the nesting goes deeper than
    // before. The assignment below resets the old state.
    if (open.open == open.scopes.size()) open.scopes.push_back(std::make_unique<FlyingMotionScope>());
    FlyingMotionScope& scope = *open.scopes[open.open];
    scope = FlyingMotionScope(session, ctx, guest_address);
    // A refused scope is not counted, so the caller must call end_flying_motion only when this
    // returned true.
    if (!scope.begin(memory)) return false;
    open.open += 1;
    return true;
}

void end_flying_motion(const GameMemoryContext& memory, const FlightOverlay& overlay) noexcept {
    FlyingMotionScopes& open = flying_motion_scopes();
    if (open.open == 0) return;
    // The last opened scope is closed first, so inner edits finish before the control scope puts
    // the previous step back.
    open.open -= 1;
    open.scopes[open.open]->end(memory, overlay);
}

}  // namespace detail

}  // namespace zvk::game
