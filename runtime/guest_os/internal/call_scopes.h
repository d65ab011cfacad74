#pragma once
// The scope objects around a translated call: 24 numbered slots, each of which decides from the
// guest address and the context whether it acts. Slots 1 to 20 are built early, 21 to 24 directly
// before the call; all that acted are ended after it in the reverse order, on every way out, and
// a few are ended early at fixed places of the post-call sequence.

#include <array>
#include <cstdint>

namespace zvk::guest_os {

struct TranslatedCall;

/// The slots in their construction order. The feature code of most of them is not in this
/// build; their slots stay empty.
enum class ScopeSlot : std::uint8_t {
    door_indicator_opacity = 1,
    weapon_shortcut_hud = 2,
    shoulder_view = 3,
    modern_character_update = 4,
    pc_air_aim_consumer = 5,
    shuriken_draw_trace = 6,
    reticle_line_trace = 7,
    weather_trace = 8,
    reticle_capture = 9,
    rain_presentation_capture = 10,
    display_list_call_observer = 11,
    flying_motion = 12,
    pc_locomotion = 13,
    modern_actions = 14,
    modern_button_remap = 15,
    modern_walk_back = 16,
    modern_stick_remap = 17,
    custom_object = 18,
    print_call_trace = 19,
    scope_call_trace = 20,
    actor_lod_override = 21,
    front_object_matrix_scale = 22,
    hidden_ship_thrusters = 23,
    anim_camera_flag = 24,
};

inline constexpr std::uint32_t scope_slot_count = 24;
inline constexpr std::uint32_t first_group_last_slot = 20;

constexpr std::uint32_t scope_bit(ScopeSlot slot) noexcept {
    return 1u << (static_cast<std::uint32_t>(slot) - 1);
}
/// The bits of slots `first`..`last`.
constexpr std::uint32_t scope_bits(ScopeSlot first, ScopeSlot last) noexcept {
    return (scope_bit(last) << 1) - scope_bit(first);
}

/// One slot's scope. `begin` answers whether it acts; only a scope that acted is ended.
struct CallScope {
    bool (*begin)(void* data, TranslatedCall& call) = nullptr;
    void (*end)(void* data, TranslatedCall& call) = nullptr;
    void* data = nullptr;
    /// Only calls of this guest address; 0: every call. Tested before `begin` is called, so a
    /// scope of one routine costs the others a compare.
    std::uint32_t address = 0;
    /// With address 0: only calls whose bit (address >> 2) & 63 is set here; 0: every call. A
    /// scope of a few routines costs the others a mask test.
    std::uint64_t filter = 0;

    bool may_act_at(std::uint32_t guest_address) const noexcept {
        if (address != 0) return address == guest_address;
        return filter == 0 || ((filter >> ((guest_address >> 2) & 63u)) & 1u) != 0;
    }
};

/// The filter bit of one routine's address.
constexpr std::uint64_t scope_filter_bit(std::uint32_t address) noexcept {
    return address != 0 ? std::uint64_t{1} << ((address >> 2) & 63u) : 0;
}

/// The slots of the session's path, with what each call has built.
class CallScopes {
public:
    void install(ScopeSlot slot, CallScope scope) noexcept {
        m_slots[static_cast<std::uint32_t>(slot) - 1] = scope;
        m_installed |= scope_bit(slot);
        const std::uint64_t bits = scope.address != 0 ? scope_filter_bit(scope.address) : scope.filter;
        if (bits == 0)
            m_every_call |= scope_bit(slot);
        else
            m_every_call &= ~scope_bit(slot);
        m_routine_bits |= bits;
    }
    bool any() const noexcept { return m_installed != 0; }

    /// Builds the installed slots `first`..`last` in order; the call's mask gets the ones that acted.
    void begin(TranslatedCall& call, ScopeSlot first, ScopeSlot last) const {
        const std::uint32_t pending = m_installed & scope_bits(first, last);
        if (pending != 0) begin_slots(call, pending);
    }
    /// Ends one slot now when it acted and is not ended yet.
    void end_early(TranslatedCall& call, ScopeSlot slot) const;
    /// Ends every slot still open, 24 down to 1.
    void end_all(TranslatedCall& call) const;

private:
    /// Builds the installed slots of `pending` in slot order.
    void begin_slots(TranslatedCall& call, std::uint32_t pending) const;

    std::array<CallScope, scope_slot_count> m_slots{};
    std::uint32_t m_installed = 0;
    /// The slots that look at every call, and the filter bits of all routines the others are
    /// bound to: a call of none of them passes a range of bound slots at one test.
    std::uint32_t m_every_call = 0;
    std::uint64_t m_routine_bits = 0;
};

}  // namespace zvk::guest_os
