#pragma once
// What every native's hook entry needs of its call: the natives it was entered with, guest RAM as
// game memory, and a gameplay-trace record when the session records one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "game/bindings/bindings.h"
#include "game/bindings/world_readers.h"
#include "runtime/guest_os/guest_os.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::game::detail {

inline NativeRoutines& natives_of(void* data) noexcept { return *static_cast<NativeRoutines*>(data); }

inline GameMemoryContext memory_of(const guest_os::DispatchCall& call) {
    return GameMemoryContext({call.rdram, execution::rdram_size}, true);
}

/// Where the overlay linked for segment `segment` (at segment << 20) lies now, from the live
/// section address table; 0 while it is not loaded or the image has no such section.
inline std::uint32_t live_segment_base(std::uint32_t segment) noexcept {
    const std::uint32_t* live = execution::live_section_addresses();
    if (live == nullptr) return 0;
    const std::uint32_t count = std::min(::section_count(), execution::section_address_capacity);
    for (std::uint32_t index = 0; index < count; ++index) {
        execution::SectionRecord record{};
        if (::get_section_record(index, &record) == 1 && record.kind != 0 && record.vram == segment << 20)
            return live[index];
    }
    return 0;
}

/// Every named guard is bound and holds the game's word.
inline bool guards_match(const GameMemoryContext& m, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (m.instruction_row(name) == nullptr || !m.instruction_matches(name)) return false;
    return true;
}

/// Runs the game's translated routine for the call, on the call's registers.
inline void run_translated(GuestFunction f, guest_os::DispatchCall& call) { f(call.rdram, call.ctx); }

inline void trace(const guest_os::DispatchCall& call, const char* event, std::initializer_list<std::uint64_t> values) {
    diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (t != nullptr && t->recording()) t->record(event, values);
}

/// A record field's offset by its layout binding, or `fallback` where the bindings have none.
inline std::uint16_t member_or(const GameMemoryContext& m, const char* name, std::uint16_t fallback) {
    return m.instruction_row(name) != nullptr ? m.member_offset(name) : fallback;
}

/// Three floats at `address`, each checked finite ("nonfinite mod coordinate" otherwise).
inline std::array<float, 3> read_point(const GameMemoryContext& m, std::uint32_t address) {
    return {check_finite_coordinate(m, address), check_finite_coordinate(m, address + 4),
            check_finite_coordinate(m, address + 8)};
}

/// A control record field beyond the modern layout's, or none when the binding is absent or its
/// field leaves `record` bytes or is not aligned to its width.
inline std::optional<std::uint16_t> field(const GameMemoryContext& m, const char* name, std::uint32_t width,
                                   std::uint32_t record) {
    if (m.instruction_row(name) == nullptr) return std::nullopt;
    const std::uint16_t offset = m.member_offset(name);
    if (offset + std::uint64_t{width} > record || offset % width != 0) return std::nullopt;
    return offset;
}

/// A resident global word's address, or none when it is not in RAM.
inline std::optional<std::uint32_t> global_word(const GameMemoryContext& m, const char* name) {
    if (m.data_row(name) == nullptr || !m.is_resident(name)) return std::nullopt;
    return m.range_address(name, 0, 4, 4);
}

inline std::uint32_t word_at(const guest_os::DispatchCall& call, std::uint32_t address) {
    std::uint32_t v = 0;
    guest_os::read_guest_word(call.view(), address, v);
    return v;
}

/// Puts resident global words back when the call leaves, however it leaves.
class GlobalsRestore {
public:
    explicit GlobalsRestore(const guest_os::DispatchCall& call) : m_call(call) {}
    ~GlobalsRestore() {
        for (std::size_t i = m_count; i-- > 0;) guest_os::write_guest_word(m_call.view(), m_saved[i][0], m_saved[i][1]);
    }
    GlobalsRestore(const GlobalsRestore&) = delete;
    GlobalsRestore& operator=(const GlobalsRestore&) = delete;

    /// Keeps the word at `address` and writes `value` there for the call.
    void set(std::uint32_t address, std::uint32_t value) {
        m_saved[m_count++] = {address, word_at(m_call, address)};
        guest_os::write_guest_word(m_call.view(), address, value);
    }

private:
    const guest_os::DispatchCall& m_call;
    std::array<std::array<std::uint32_t, 2>, 3> m_saved{};
    std::size_t m_count = 0;
};

}  // namespace zvk::game::detail

namespace zvk::game::hook_test {
// The test numbers of the dispatch hooks, one per hook, as the hooks' records name them.
inline constexpr std::uint32_t main_update = 1;
inline constexpr std::uint32_t main_change_level = 2;
inline constexpr std::uint32_t level_get_tune = 3;
inline constexpr std::uint32_t level_tune_play = 4;
inline constexpr std::uint32_t weapon_state = 16;
inline constexpr std::uint32_t player_fade = 17;
inline constexpr std::uint32_t camera_height_push = 18;
inline constexpr std::uint32_t aim_ray = 19;
inline constexpr std::uint32_t orbit = 20;
inline constexpr std::uint32_t scenery_step = 21;
inline constexpr std::uint32_t camera_update = 22;
inline constexpr std::uint32_t player_aim_update = 23;
inline constexpr std::uint32_t aim_jump = 24;
inline constexpr std::uint32_t companion_joypad = 25;
inline constexpr std::uint32_t companion_velocity = 26;
inline constexpr std::uint32_t companion_update = 27;
inline constexpr std::uint32_t manual_aim = 28;
inline constexpr std::uint32_t level_change = 29;
}  // namespace zvk::game::hook_test
