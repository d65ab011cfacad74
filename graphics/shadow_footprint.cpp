// The enhanced shadow footprint: the game sizes a shadow's bounding box from a fixed ground quad;
// the object's skinned vertices, projected along the light at the two heights the game asks for,
// give the quad that covers its real shape. Every guest read is checked; a failed check leaves the
// game's quad as it is.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/shadow_capture.h"

namespace zvk::graphics {

namespace {

// Byte offsets from the caller's stack pointer. frame_bytes reaches past the light word, which
// ends at 368, so one span check covers the frame reads and the quad's write-back.
constexpr std::uint32_t frame_bytes = 372;
constexpr std::uint32_t input_offset = 84;
constexpr std::uint32_t height0_offset = 128;
constexpr std::uint32_t height1_offset = 130;
constexpr std::uint32_t object_offset = 116;
constexpr std::uint32_t light_offset = 364;
constexpr std::uint32_t query_a0 = 4;

// A bone takes 64 bytes in both formats: sixteen floats, or sixteen integer halves followed by
// sixteen fraction halves.
constexpr std::uint32_t bone_bytes = 64;
constexpr std::uint32_t vertex_bytes = 10;
constexpr std::uint32_t face_bytes = 16;
constexpr std::uint32_t batch_bytes = 16;
constexpr std::uint32_t queue_entry_bytes = 8;
constexpr std::uint32_t max_queue = 1'024;
// Applied to the input quad, the transformed vertices and the finished bounds; it stays inside the
// signed 16-bit range.
constexpr float coordinate_limit = 32'760.0f;

using Matrix = std::array<float, 16>;   // row-major: M[r][c] at 4r + c

bool window_span(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    return in_ram_window(address) && scene_span_available(view, address, bytes);
}

float read_float(const SceneMemoryView& view, std::uint32_t address) noexcept {
    const std::uint32_t bits = (std::uint32_t{scene_read_u16(view, address)} << 16) | scene_read_u16(view, address + 2);
    return std::bit_cast<float>(bits);
}

/// One palette's bone matrices; false when a matrix is unusable.
bool read_bones(const game::PresentationBindings& b, const SceneMemoryView& view, std::uint32_t palette,
                std::uint32_t bones, std::vector<Matrix>& out) {
    if (!window_span(view, palette, bones * bone_bytes)) return false;
    bool as_float = false;
    // A palette listed in the matrix queue holds floats, and an unlisted one holds fixed point.
    // Addresses are compared as RAM offsets, the first match decides, and a listed count that
    // differs from bones makes the palette unusable. The queue length is capped before it is
    // multiplied, so the size cannot wrap.
    const std::uint32_t queued = scene_read_u32(view, b.renderer_matrix_queue_count);
    if (queued != 0) {
        if (queued > max_queue || !scene_span_available(view, b.renderer_matrix_queue, queued * queue_entry_bytes))
            return false;
        for (std::uint32_t i = 0; i < queued; ++i) {
            const std::uint32_t entry = b.renderer_matrix_queue + i * queue_entry_bytes;
            if (scene_key(scene_read_u32(view, entry)) != scene_key(palette)) continue;
            if (static_cast<std::int16_t>(scene_read_u16(view, entry + 4)) != static_cast<std::int32_t>(bones)) return false;
            as_float = true;
            break;
        }
    }
    out.resize(bones);
    for (std::uint32_t bone = 0; bone < bones; ++bone) {
        const std::uint32_t at = palette + bone * bone_bytes;
        Matrix& m = out[bone];
        for (std::uint32_t e = 0; e < 16; ++e) {
            double value;
            if (as_float) {
                value = read_float(view, at + 4 * e);
            } else {
                // The fraction is unsigned and added to the whole part, so -0.5 is whole -1 with
                // fraction 32,768.
                const auto whole = static_cast<std::int16_t>(scene_read_u16(view, at + 2 * e));
                value = whole + scene_read_u16(view, at + 32 + 2 * e) / 65'536.0;
            }
            if (!std::isfinite(value)) return false;
            m[e] = static_cast<float>(value);
            // In fixed point the last column must be exactly 0, 0, 0, 1. The projection reads only
            // the first three columns and would silently drop anything else.
            if (!as_float && e % 4 == 3 && value != (e == 15 ? 1.0 : 0.0)) return false;
        }
        // Float palettes have that column forced instead of compared. The finite test has already
        // run, so a NaN there still refuses the matrix.
        if (as_float) m[3] = m[7] = m[11] = 0.0f, m[15] = 1.0f;
    }
    return true;
}

ShadowFootprintResult invalid() noexcept { return {}; }

}  // namespace

// Takes the cross product of each point with the four edges. Inside a convex quad the signs agree,
// whichever way it winds; one positive and one negative product put the point outside. For the
// quad (1, 1), (-1, 1), (-1, -1), (1, -1) the point (2, 0) gives 2, 6, 2 and -2. Products within
// 0.001 count as on the edge. Coordinates must be finite, because NaN fails both comparisons.
bool footprint_inside_quad(const GroundQuad& points, const GroundQuad& quad) noexcept {
    for (const GroundPoint& p : points) {
        bool above = false, below = false;
        for (std::size_t i = 0; i < 4; ++i) {
            const GroundPoint& q = quad[i];
            const GroundPoint& n = quad[(i + 1) % 4];
            const double c = (static_cast<double>(n.x) - q.x) * (static_cast<double>(p.z) - q.z) -
                             (static_cast<double>(n.z) - q.z) * (static_cast<double>(p.x) - q.x);
            above = above || c > 0.001;
            below = below || c < -0.001;
        }
        if (above && below) return false;
    }
    return true;
}

// Works on a read-only view, so a refusal has nothing to undo. It goes from object to instance to
// model, checks counts before using them as sizes, loads both palettes and gathers the bounds of
// the projected vertices. A valid result holds either the input quad with changed 0 or a larger
// rectangle with changed 1.
ShadowFootprintResult compute_shadow_footprint(const game::PresentationBindings& b, const SceneMemoryView& view,
                                               std::uint32_t object, const GroundQuad& input, GroundOffset offset,
                                               std::array<float, 2> heights) {
    for (const GroundPoint& p : input)
        if (!std::isfinite(p.x) || !std::isfinite(p.z) || std::fabs(p.x) > coordinate_limit ||
            std::fabs(p.z) > coordinate_limit)
            return invalid();
    // Slightly above 2, the length at which shadow_projection_offset holds its result, so that
    // rounding does not cause a refusal.
    if (!std::isfinite(offset.dx) || !std::isfinite(offset.dz) || std::fabs(offset.dx) > 2.001f ||
        std::fabs(offset.dz) > 2.001f)
        return invalid();
    // Admits the whole signed 16-bit range, including -32,768.
    for (const float h : heights)
        if (!std::isfinite(h) || std::fabs(h) > 32'768.0f) return invalid();
    if (!scene_span_available(view, object, 112)) return invalid();

    const std::uint32_t header = scene_read_u32(view, object + b.layout_actor_header);
    const std::uint32_t models = scene_read_u32(view, object + b.layout_actor_models);
    if (!scene_span_available(view, header, 112) || scene_read_u8(view, header + b.layout_object_header_render_kind) == 1)
        return invalid();
    // The variant picks one entry of the table of 4-byte model pointers, so it must be below the
    // model count.
    const std::uint32_t index = scene_read_u8(view, object + b.layout_actor_variant);
    const std::uint32_t model_count = scene_read_u8(view, header + b.layout_object_header_model_count);
    if (model_count < 1 || model_count > 16 || index >= model_count) return invalid();
    if (!scene_span_available(view, models, model_count * 4)) return invalid();
    const std::uint32_t instance = scene_read_u32(view, models + index * 4);
    if (!window_span(view, instance, 24)) return invalid();
    const std::uint32_t model = scene_read_u32(view, instance + b.layout_instance_model);
    if (!window_span(view, model, 100)) return invalid();
    const std::uint32_t bones = scene_read_u8(view, model + b.layout_model_bone_count);
    const std::uint32_t vertex_count = scene_read_u16(view, model + b.layout_model_vertex_count);
    const std::uint32_t batch_count = scene_read_u16(view, model + b.layout_model_batch_count);
    // These caps also bound the products in the span checks: 8,192 vertices of 10 bytes make
    // 81,920, far from wrapping 32 bits.
    if (scene_read_u8(view, model + b.layout_model_skinned) == 0 || bones < 1 || bones > 128 || vertex_count < 1 ||
        vertex_count > 8'192 || batch_count < 1 || batch_count > 1'024)
        return invalid();
    const std::uint32_t batches = scene_read_u32(view, model + b.layout_model_batches);
    const std::uint32_t faces = scene_read_u32(view, model + b.layout_model_faces);
    // The table holds one record more than there are batches. A batch ends where the next record
    // starts, so the extra record closes the last batch, and its face index is the total.
    if (!scene_span_available(view, batches, (batch_count + 1) * batch_bytes)) return invalid();
    const std::uint32_t face_count = scene_read_u16(view, batches + batch_count * batch_bytes + 8);
    const std::uint32_t vertices = scene_read_u32(view, instance + b.layout_instance_vertices);
    if (face_count < 1 || face_count > 8'192 || !scene_span_available(view, vertices, vertex_count * vertex_bytes) ||
        !scene_span_available(view, faces, face_count * face_bytes))
        return invalid();

    // Both palettes are projected into the same bounds, so the quad fits the pose in either one.
    std::array<std::vector<Matrix>, 2> sets;
    if (!read_bones(b, view, scene_read_u32(view, instance + b.layout_instance_palette0), bones, sets[0]) ||
        !read_bones(b, view, scene_read_u32(view, instance + b.layout_instance_palette1), bones, sets[1]))
        return invalid();

    // The bounds start inverted, so the first point replaces all four. With the limits checked
    // here, projected values reach at most about 164,000.
    float x_min = 1e9f, z_min = 1e9f, x_max = -1e9f, z_max = -1e9f;
    std::uint32_t projected = 0;
    std::vector<std::uint8_t> marks;
    for (std::uint32_t batch = 0; batch < batch_count; ++batch) {
        const std::uint32_t at = batches + batch * batch_bytes, next = at + batch_bytes;
        const std::uint32_t f0 = scene_read_u16(view, at + 8), f1 = scene_read_u16(view, next + 8);
        if (f0 > f1 || f1 > face_count) return invalid();
        if (f0 == f1) continue;
        const std::uint32_t v0 = scene_read_u16(view, at + 6), v1 = scene_read_u16(view, next + 6);
        if (v0 > v1 || v1 > vertex_count) return invalid();
        const std::uint32_t span = v1 - v0;
        // Face indices count from the batch's first vertex, so the marks start fresh for each
        // batch. Unmarked vertices do not enlarge the bounds.
        marks.assign(span, 0);
        bool any = false;
        for (std::uint32_t f = f0; f < f1; ++f) {
            const std::uint32_t face = faces + f * face_bytes;
            const std::uint32_t i0 = scene_read_u8(view, face + 1), i1 = scene_read_u8(view, face + 2),
                                i2 = scene_read_u8(view, face + 3);
            // A triangle with a repeated index covers no area. It is skipped before the range
            // check, so its indices may lie beyond the span.
            if (i0 == i1 || i1 == i2 || i0 == i2) continue;
            if (i0 >= span || i1 >= span || i2 >= span) return invalid();
            marks[i0] = marks[i1] = marks[i2] = 1;
            any = true;
        }
        if (!any) continue;
        const std::uint32_t e0 = scene_read_u8(view, at + 4), e1 = scene_read_u8(view, at + 5);
        if (e0 > e1 || e1 > span) return invalid();
        // Cuts the batch into up to three runs, each with its own bone byte. A span of 6 with e0 =
        // 3 and e1 = 6 gives vertices 0 to 2 the first bone and 3 to 5 the second. An empty run is
        // skipped without checking its bone.
        const std::array<std::uint32_t, 4> edges = {0, e0, e1, span};
        for (std::uint32_t part = 0; part < 3; ++part) {
            if (edges[part] == edges[part + 1]) continue;
            const std::uint32_t bone = scene_read_u8(view, at + 1 + part);
            if (bone >= bones) return invalid();
            for (std::uint32_t v = edges[part]; v < edges[part + 1]; ++v) {
                if (marks[v] == 0) continue;
                const std::uint32_t record = vertices + (v0 + v) * vertex_bytes;
                const float x = static_cast<std::int16_t>(scene_read_u16(view, record));
                const float y = static_cast<std::int16_t>(scene_read_u16(view, record + 2));
                const float z = static_cast<std::int16_t>(scene_read_u16(view, record + 4));
                for (const std::vector<Matrix>& set : sets) {
                    const Matrix& m = set[bone];
                    std::array<float, 3> t;
                    for (std::size_t j = 0; j < 3; ++j) {
                        // Row vector times matrix, with the translation in elements 12 to 14.
                        // Float sums depend on their order, so regrouping the terms could shift a
                        // result and, through floor and ceil below, move an edge by a whole unit.
                        t[j] = ((y * m[4 + j] + x * m[j]) + z * m[8 + j]) + m[12 + j];
                        if (!std::isfinite(t[j]) || std::fabs(t[j]) > coordinate_limit) return invalid();
                    }
                    for (const float h : heights) {
                        // Slides the vertex along the light to height h. With dx = 2, a vertex at
                        // x = 100 and y = 5 lands at 110 for h = 0 and stays at 100 for h = 5.
                        const float gx = offset.dx * (t[1] - h) + t[0];
                        const float gz = offset.dz * (t[1] - h) + t[2];
                        x_min = std::min(x_min, gx), x_max = std::max(x_max, gx);
                        z_min = std::min(z_min, gz), z_max = std::max(z_max, gz);
                    }
                }
                ++projected;
            }
        }
    }
    if (projected == 0) return invalid();

    // The size doubles from 128 until the extent plus 16 fits. An extent of 300 goes through 128
    // and 256 to 512, and the margin becomes 512 / 64 + 1 = 9.
    double r = 128.0;
    const double extent = std::max(static_cast<double>(x_max) - x_min, static_cast<double>(z_max) - z_min);
    while (extent + 16.0 > r) r *= 2.0;
    const double margin = r / 64.0 + 1.0;
    // Rounds outward, so rounding cannot cut into the margin.
    double x0 = std::floor(x_min - margin), x1 = std::ceil(x_max + margin);
    double z0 = std::floor(z_min - margin), z1 = std::ceil(z_max + margin);
    if (x0 < -coordinate_limit || z0 < -coordinate_limit || x1 > coordinate_limit || z1 > coordinate_limit)
        return invalid();
    const auto square = [](double ax0, double ax1, double az0, double az1) {
        return GroundQuad{{{static_cast<float>(ax1), static_cast<float>(az1)},
                           {static_cast<float>(ax0), static_cast<float>(az1)},
                           {static_cast<float>(ax0), static_cast<float>(az0)},
                           {static_cast<float>(ax1), static_cast<float>(az0)}}};
    };
    ShadowFootprintResult out;
    out.projected = projected;
    out.valid = 1;
    // The game's quad already covers the footprint. It is returned as it is, and changed stays 0
    // so that the caller writes nothing.
    if (footprint_inside_quad(square(x0, x1, z0, z1), input)) {
        out.points = input;
        return out;
    }
    // The result also covers the game's own quad, so it can only grow. No second limit check is
    // needed, because the input corners passed the same limit at the top.
    for (const GroundPoint& p : input) {
        x0 = std::min<double>(x0, p.x), x1 = std::max<double>(x1, p.x);
        z0 = std::min<double>(z0, p.z), z1 = std::max<double>(z1, p.z);
    }
    out.points = square(x0, x1, z0, z1);
    out.changed = 1;
    return out;
}

// Acts only for the expected routine, return address and arguments. The writes come last, once the
// result is complete and the floating-point state is restored, so a refusal leaves the quad in RAM
// untouched.
ShadowFootprintResult enhance_shadow_footprint(const game::PresentationBindings& b, const SceneMemoryWriter& ram,
                                               std::uint32_t routine, std::uint32_t return_address, std::uint32_t sp,
                                               std::uint32_t a0, std::uint32_t a1, bool enhanced) {
    const SceneMemoryView view = ram.view();
    // An unset binding of 0 must not match an argument of 0, so both addresses are tested against
    // 0 first. A multiple of 4 in sp also aligns a1 and the words written below.
    if (!enhanced || routine == 0 || routine != b.game_shadow_bounding_box || return_address == 0 ||
        return_address != b.native_query_capture_return || a0 != query_a0 || a1 != sp + input_offset || (sp & 3u) != 0 ||
        !scene_span_available(view, sp, frame_bytes))
        return invalid();

    // Saves the caller's rounding mode and exception flags. Between here and fesetenv there must
    // be no early return, or the caller would keep the altered state.
    std::fenv_t saved;
    if (feholdexcept(&saved) != 0) return invalid();
    ShadowFootprintResult result;
    // Fixes the rounding mode, so that the bounds do not depend on the caller's.
    if (fesetround(FE_TONEAREST) == 0) {
        GroundQuad input;
        for (std::uint32_t i = 0; i < 4; ++i)
            input[i] = {scene_read_f32(view, a1 + 8 * i), scene_read_f32(view, a1 + 8 * i + 4)};
        const std::uint32_t light = scene_read_u32(view, sp + light_offset);
        GroundOffset offset;
        bool light_ok = true;
        // Without a light the offset keeps its default. A light that cannot be read refuses the
        // query, but only by skipping the work, so that the state is still restored.
        if (light != 0) {
            light_ok = scene_span_available(view, light, 4);
            if (light_ok) offset = shadow_projection_offset(scene_read_u16(view, light), scene_read_u16(view, light + 2));
        }
        if (light_ok) {
            // Heights are signed: 0xFFFF is -1, not 65,535.
            const std::array<float, 2> heights = {
                static_cast<float>(static_cast<std::int16_t>(scene_read_u16(view, sp + height0_offset))),
                static_cast<float>(static_cast<std::int16_t>(scene_read_u16(view, sp + height1_offset)))};
            result = compute_shadow_footprint(b, view, scene_read_u32(view, sp + object_offset), input, offset, heights);
        }
    }
    // Also drops the exception flags raised by the calculation. If restoring fails, nothing is
    // written.
    if (fesetenv(&saved) != 0) return invalid();
    if (result.valid != 0 && result.changed != 0) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t x = std::bit_cast<std::uint32_t>(result.points[i].x);
            const std::uint32_t z = std::bit_cast<std::uint32_t>(result.points[i].z);
            std::memcpy(ram.data + scene_key(a1 + 8 * i), &x, 4);
            std::memcpy(ram.data + scene_key(a1 + 8 * i + 4), &z, 4);
        }
    }
    return result;
}

}  // namespace zvk::graphics
