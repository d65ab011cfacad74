#pragma once
// What the game's hooks share across their files: the rejection with a fault code, the context
// lookup that rejects, the RAM image commands are read from and the renderer's clip positions.

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/game_hooks.h"
#include "render/core/core.h"

namespace zvk::graphics::detail {

inline constexpr std::uint32_t ram_limit = 0x800000;

/// Records the fault code and value, then rejects the command.
void reject_with(Kiln::State& state, Kiln::DisplayListCursor& cursor, Context& c, std::int32_t code,
                 std::uint32_t value);
/// The State's hook context; without one the command is rejected and null returned. Inline:
/// every game command looks it up.
inline Context* context_or_reject(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = hook_context_for_state(&state);
    if (context == nullptr) [[unlikely]] reject_display_list_command(state, &cursor);
    return context;
}
/// The RAM image the context reads guest records from: its view when it is the 8 MiB image, else
/// the renderer's (null and empty without one). Inline: every game command reads it.
struct CommandImage {
    const std::uint8_t* data;
    std::size_t size;
};
inline CommandImage command_image(const Context& c, const Kiln::State& state) {
    if (c.ram_view.data != nullptr && c.ram_view.size == ram_limit) return {c.ram_view.data, ram_limit};
    return {state.rdram, state.rdram != nullptr ? state.rdramSize : 0};
}
inline const std::uint8_t* command_base(const Context& c, const Kiln::State& state) {
    return command_image(c, state).data;
}
inline std::size_t command_base_size(const Context& c, const Kiln::State& state) {
    return command_image(c, state).size;
}
/// The four side tests of an outcode as lane masks: (x, -x, y, -y) > w, lane by lane.
inline __m128 outside_sides(const Kiln::Vector4& p) {
    const __m128 v = _mm_loadu_ps(p.data());
    const __m128 negate_odd_lanes = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    const __m128 sides = _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 0, 0)), negate_odd_lanes);
    return _mm_cmpgt_ps(sides, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}
/// The outcode of a clip-space position: 1 x > w, 2 x < -w, 4 y > w, 8 y < -w, 16 w < 0.01.
inline std::uint32_t outcode(const Kiln::Vector4& p) {
    return static_cast<std::uint32_t>(_mm_movemask_ps(outside_sides(p))) | (p[3] < 0.01f ? 16u : 0u);
}
/// outcode(a) & outcode(b) & outcode(c): the planes a triangle lies wholly beyond.
inline std::uint32_t shared_outcode(const Kiln::Vector4& a, const Kiln::Vector4& b, const Kiln::Vector4& c) {
    const __m128 va = _mm_loadu_ps(a.data()), vb = _mm_loadu_ps(b.data()), vc = _mm_loadu_ps(c.data());
    const __m128 sides = _mm_and_ps(_mm_and_ps(outside_sides(a), outside_sides(b)), outside_sides(c));
    // w < 0.01 in lane 3 of all three.
    const __m128 near = _mm_set1_ps(0.01f);
    const __m128 all_near = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(va, near), _mm_cmplt_ps(vb, near)), _mm_cmplt_ps(vc, near));
    return static_cast<std::uint32_t>(_mm_movemask_ps(sides)) |
           static_cast<std::uint32_t>(_mm_movemask_ps(all_near) & 8) << 1;
}
/// The clip-space position the renderer computed for vertex-buffer entry `entry` in the current
/// workload, or null.
inline const Kiln::Vector4* transformed_position(const Kiln::State& state, std::uint32_t entry) {
    const Kiln::RSP& rsp = *state.rsp;
    if (!rsp.slotLoaded(entry)) return nullptr;
    const std::vector<Kiln::Vector4>& clip =
        state.workloadQueue->workloads[static_cast<std::size_t>(state.workloadQueue->writeCursor)].drawData.clipPositions;
    const std::uint32_t index = rsp.vertexIndices[entry];
    return index < clip.size() ? &clip[index] : nullptr;
}

inline bool vertex_entry_loaded(const Context& c, std::uint32_t entry) {
    return entry < 80 && (c.loaded_vertex_mask[entry / 64] >> (entry % 64) & 1) != 0;
}

/// Guest byte `address` of a RAM image of host-order words.
inline std::uint8_t guest_byte(const std::uint8_t* base, std::uint64_t address) { return base[address ^ 3]; }
inline std::uint32_t guest_word(const std::uint8_t* base, std::uint64_t address) {
    return static_cast<std::uint32_t>(guest_byte(base, address)) << 24 |
           static_cast<std::uint32_t>(guest_byte(base, address + 1)) << 16 |
           static_cast<std::uint32_t>(guest_byte(base, address + 2)) << 8 | guest_byte(base, address + 3);
}

}  // namespace zvk::graphics::detail
