// The casters, receivers and the geometry that relates them. Geometry is in double precision so
// that a receiver point matches the caster point it was clipped from however the game rounded it.
#include <algorithm>
#include "graphics/shadow_capture.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace zvk::graphics {

namespace {

// The 64-bit FNV basis and prime. They are folded over whole words here, a 32-bit id and then the
// bits of each float, so the result differs from a bytewise FNV-1a of the same data.
constexpr std::uint64_t fnv_basis = 0xCBF2'9CE4'8422'2325ull;
constexpr std::uint64_t fnv_prime = 0x100'0000'01B3ull;
// In the game's ground units: a per-axis limit for points and a distance limit for edges.
constexpr double receiver_tolerance = 1.0 / 64.0;

// A vertex record holds three signed halfwords at 0, 2 and 4 and the alpha byte at 9. A polygon
// record holds its count, its flag bits and up to eight point indices from byte 2.
constexpr std::uint32_t vertex_record_bytes = 10;
constexpr std::uint32_t polygon_record_bytes = 12;
constexpr std::uint32_t unclipped_point_bytes = 16;
constexpr std::uint32_t clipped_point_bytes = 32;
// These limits bound the loops that guest counters drive.
constexpr std::uint32_t max_new_vertices = 256;
constexpr std::uint32_t max_clip_polygons = 256;
constexpr std::uint32_t max_batch_start = 10'000;
constexpr std::uint32_t object_bytes = 161;
constexpr std::uint32_t control_bytes = 16;
constexpr std::uint32_t flat_header_bytes = 112;
constexpr std::uint32_t bare_header_bytes = 32;
constexpr std::uint32_t flat_control_flag = 4;

/// A pointer in the physical, KSEG0 or KSEG1 window with n bytes behind it.
bool window_span(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    return in_ram_window(address) && scene_span_available(view, address, bytes);
}

/// A float at any alignment (0 when unreadable).
float read_float(const SceneMemoryView& view, std::uint32_t address) noexcept {
    if (!scene_span_available(view, address, 4)) return 0.0f;
    // Guest memory is big-endian, so the halfword at the lower address is the high half.
    const std::uint32_t bits = (std::uint32_t{scene_read_u16(view, address)} << 16) | scene_read_u16(view, address + 2);
    return std::bit_cast<float>(bits);
}

std::int16_t read_s16(const SceneMemoryView& view, std::uint32_t address) noexcept {
    return static_cast<std::int16_t>(scene_read_u16(view, address));
}

// Both zeros hash alike: -0.0f compares equal to 0.0f and gives 0 instead of its sign bit.
std::uint32_t hash_bits(float value) noexcept { return value == 0.0f ? 0u : std::bit_cast<std::uint32_t>(value); }

// Tells whether a point lies within the tolerance of a segment. The cross product is the distance
// from the line times the length, so the limit is scaled instead of dividing. For the edge (0, 0)
// to (10, 0) and the point (5, 0.01), cross is 0.1 against 10 / 64 = 0.156, and along is 5, so the
// point is on the edge.
bool on_edge(double x, double z, double px, double pz, double qx, double qz) noexcept {
    const double ex = qx - px, ez = qz - pz;
    const double length = std::hypot(ex, ez);
    // An edge shorter than the tolerance has no usable direction, and a zero length would divide
    // by zero below.
    if (!std::isfinite(length) || length < receiver_tolerance) return false;
    const double cross = std::fabs((x - px) * ez - (z - pz) * ex);
    if (cross > length * receiver_tolerance) return false;
    const double along = ((x - px) * ex + (z - pz) * ez) / length;
    return along >= -receiver_tolerance && along <= length + receiver_tolerance;
}

bool finite_below(float value, double limit) noexcept { return std::isfinite(value) && std::fabs(value) < limit; }

}  // namespace

// Fills the caster and sets valid as the last step, so after an early return the caster may be
// partly filled and must not be used. The spans match the reads: three points 16 bytes apart,
// eight floats, and the receiver up to the end of its id word. Height is stored as 0 because the
// footprint is compared on the ground plane.
ShadowClipReading read_shadow_receiver(const SceneMemoryView& view, std::uint32_t receiver, std::uint32_t vertices,
                                       std::uint32_t vertex_count, std::uint32_t block, std::uint32_t rows) noexcept {
    ShadowClipReading out;
    if (vertex_count != 3 || rows != 4 || !window_span(view, vertices, 48) || !window_span(view, block, 32) ||
        !window_span(view, receiver, 12))
        return out;
    for (std::uint32_t i = 0; i < 3; ++i) {
        out.caster.triangle[3 * i] = read_float(view, vertices + 16 * i);
        out.caster.triangle[3 * i + 1] = 0.0f;
        out.caster.triangle[3 * i + 2] = read_float(view, vertices + 16 * i + 8);
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        out.caster.quad[i] = read_float(view, block + 4 * i);
        if (!std::isfinite(out.caster.quad[i])) return out;
    }
    const std::uint32_t id = scene_read_u32(view, receiver + 8);
    // The id goes in first, so equal triangles under different receivers get different hashes. The
    // quad is left out of the hash.
    std::uint64_t hash = (id ^ fnv_basis) * fnv_prime;
    for (const float value : out.caster.triangle) {
        if (!std::isfinite(value)) return out;
        hash = (hash ^ hash_bits(value)) * fnv_prime;
    }
    // Zero is reserved: a receiver polygon without a known caster carries hash 0, so a real hash
    // of 0 becomes 1.
    out.caster.footprint_hash = hash == 0 ? 1 : hash;
    out.valid = true;
    return out;
}

// Compares on x and z; height must merely be finite. With the triangle (0, 0), (10, 0), (0, 10)
// and the quad (2, -5), (2, 5), (20, 5), (20, -5), the point (5, 5) lies on triangle edge 1 and
// quad edge 1, which gives 768 + 4 + 1 = 773.
std::uint32_t classify_receiver_point(const ShadowCasterRecord& caster, const std::array<float, 3>& point) noexcept {
    const double x = point[0], z = point[2];
    if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2])) return 0;
    const double t = receiver_tolerance;
    const auto tx = [&](int i) { return static_cast<double>(caster.triangle[3 * i]); };
    const auto tz = [&](int i) { return static_cast<double>(caster.triangle[3 * i + 2]); };
    const auto qx = [&](int j) { return static_cast<double>(caster.quad[2 * j]); };
    const auto qz = [&](int j) { return static_cast<double>(caster.quad[2 * j + 1]); };
    // Corners go before edges, since a corner lies on two edges of its own shape and could look
    // ambiguous in the edge search. Where a triangle and a quad corner coincide, the triangle's
    // code is returned.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(x - tx(i)) <= t && std::fabs(z - tz(i)) <= t) return 256 + static_cast<std::uint32_t>(i);
    for (int j = 0; j < 4; ++j)
        if (std::fabs(x - qx(j)) <= t && std::fabs(z - qz(j)) <= t) return 512 + static_cast<std::uint32_t>(j);
    std::uint32_t found = 0;
    for (int i = 0; i < 3; ++i) {
        const int ni = (i + 1) % 3;
        if (!on_edge(x, z, tx(i), tz(i), tx(ni), tz(ni))) continue;
        for (int j = 0; j < 4; ++j) {
            const int nj = (j + 1) % 4;
            if (!on_edge(x, z, qx(j), qz(j), qx(nj), qz(nj))) continue;
            // A second pair of edges means that the crossing can't be named uniquely.
            if (found != 0) return 0;
            found = 768 + 4 * static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(j);
        }
    }
    return found;
}

// The length of the offset is the cotangent of the pitch, and the yaw turns it, with yaw 0
// pointing along +z. A pitch of 8,192 is 45 degrees and gives length 1; with a yaw of 16,384 the
// result is dx = 1 and dz close to 0.
GroundOffset shadow_projection_offset(std::uint16_t yaw, std::uint16_t pitch) noexcept {
    constexpr double turn = 2.0 * std::numbers::pi / 65'536.0;
    const double p = pitch * turn;
    const double c = std::cos(p), s = std::sin(p);
    // This start value stands when the sine is too small to divide by or the cotangent is 2 or
    // more.
    double k = 2.0;
    // From a quarter turn to three quarters the cosine is zero or negative, and the shadow gets no
    // offset.
    if (c <= 1e-9)
        k = 0.0;
    else if (std::fabs(s) > 1e-9 && c / s < 2.0)
        k = c / s;
    const double y = yaw * turn;
    return {static_cast<float>(std::sin(y) * k), static_cast<float>(std::cos(y) * k)};
}

// ---- The record's shadow maps -------------------------------------------------------------------------

void SceneCaptureRecord::on_shadow_begin(const SceneMemoryView& view) {
    // Casters are keyed by polygon index, so one left from before would be matched to a new
    // polygon of the same index.
    sync_level_from(view);
    shadow_casters.clear();
}

void SceneCaptureRecord::capture_shadow_caster(const SceneMemoryView& view, const ShadowCasterRecord& caster,
                                               std::uint32_t count) {
    // The key is the clip state word as it stands after the clip routine. capture_shadow_receiver
    // looks casters up by polygon index and accepts the same range of 3 to 8 points; a later
    // caster under the same key replaces the earlier one.
    const std::uint32_t key = scene_read_u32(view, bindings.diagnostic_shadow_clip_state);
    if (count < 3 || count > 8 || key >= max_clip_polygons) return;
    shadow_casters[key] = caster;
}

// Matches the owner, an object address, and not the map's key, which is the place of a polygon's
// first vertex. One object can therefore count several entries.
std::uint32_t SceneCaptureRecord::count_captured_with_key(std::uint32_t key) const {
    return static_cast<std::uint32_t>(std::count_if(shadow_receivers.begin(), shadow_receivers.end(),
                                                    [key](const auto& entry) { return entry.second.receiver.owner == key; }));
}

// Runs after the draw routine. batch_start was read before it, so the records from there up to the
// current counter are the ones the call wrote. The polygons take consecutive slices of that range,
// and each becomes one entry keyed by its first vertex record.
void SceneCaptureRecord::capture_shadow_receiver(const SceneMemoryView& view, std::uint32_t request,
                                                 std::uint32_t control, std::uint32_t light, std::uint32_t batch_start,
                                                 std::uint64_t vi_retrace) {
    sync_level_from(view);
    const game::PresentationBindings& b = bindings;
    const std::uint32_t object = scene_read_u32(view, request);
    const std::uint32_t vertices = scene_read_u32(view, b.diagnostic_shadow_vertex_start);
    const std::uint32_t now = scene_read_u32(view, b.diagnostic_shadow_batch_start);
    const std::uint32_t polygons = scene_read_u32(view, b.diagnostic_shadow_clip_state);
    std::uint32_t start = batch_start;
    // Testing now < start first keeps the subtraction from wrapping. The limits also keep now at
    // 10,256 or less, so now * 10 stays far from overflow.
    if (now < start || now - start > max_new_vertices || polygons > max_clip_polygons || (vertices & 1u) != 0 ||
        start > max_batch_start)
        return;
    if (!scene_span_available(view, vertices, now * vertex_record_bytes) || !scene_span_available(view, object, object_bytes) ||
        !scene_span_available(view, control, control_bytes))
        return;
    const std::uint32_t control_offset = scene_key(control);
    const std::uint32_t base = scene_key(vertices);

    // Vertex records written over an older entry's range make it stale.
    const std::uint32_t lo = base + start * vertex_record_bytes, hi = base + now * vertex_record_bytes;
    // Half-open ranges overlap when each starts before the other ends. With base 1,000, start 2
    // and now 6, the new range is 1,020 to 1,060: an entry from 1,000 to 1,030 is erased, and one
    // that ends at 1,020 stays. erase returns the next iterator, so the step is taken just for
    // kept entries.
    for (auto it = shadow_receivers.begin(); it != shadow_receivers.end();) {
        const std::uint64_t first = it->first, last = first + it->second.vertices.size();
        if (first < hi && lo < last)
            it = shadow_receivers.erase(it);
        else
            ++it;
    }

    const std::uint32_t header = scene_read_u32(view, object + b.layout_actor_header);
    const std::uint32_t models = scene_read_u32(view, object + b.layout_actor_models);
    // Flat means render kind 1 with the control flag set, or a header with a model count of 0.
    // Each header is read after its own span check. Such an entry also gets the object's position
    // and size.
    const bool flat =
        (window_span(view, header, flat_header_bytes) && scene_read_u8(view, header + b.layout_object_header_render_kind) == 1 &&
         (scene_read_u8(view, control + b.layout_shadow_control_flags) & flat_control_flag) != 0) ||
        (window_span(view, header, bare_header_bytes) && scene_read_u8(view, header + b.layout_object_header_model_count) == 0);
    // The raw word is stored in each record; as a float it helps to rebuild exact points when it
    // lies between 1 and 32.
    const std::uint32_t height_word = scene_read_u32(view, request + 20);
    const float height = std::bit_cast<float>(height_word);
    const bool lifted = std::isfinite(height) && height >= 1.0f && height <= 32.0f;

    for (std::uint32_t j = 0; j < polygons; ++j) {
        const std::uint32_t polygon = b.renderer_shadow_polygons + j * polygon_record_bytes;
        const std::uint32_t count = scene_read_u8(view, polygon);
        const std::uint32_t flags = scene_read_u8(view, polygon + 1);
        // Stops at the first malformed polygon, because the slices of those after it depend on its
        // count. Entries already stored stay. This check also keeps start from passing now.
        if (count < 3 || count > 8 || now - start < count) return;
        const auto caster_it = shadow_casters.find(j);
        // Without a caster each point gets code 0, which clears on_caster, and the hash stays 0.
        const ShadowCasterRecord* caster = caster_it != shadow_casters.end() ? &caster_it->second : nullptr;

        const std::uint32_t first = scene_key(vertices + start * vertex_record_bytes);
        ShadowReceiverRecord r;
        r.owner = object;
        r.vertex_start = first;
        r.alpha = static_cast<float>(scene_read_u8(view, first + 9)) / 255.0f;
        r.request_word1 = scene_read_u32(view, request + 4);
        r.caster_hash = caster != nullptr ? caster->footprint_hash : 0;
        r.height_offset = height_word;
        r.light = light;
        r.control = control_offset;
        if (flat) {
            r.object = object;
            r.flat_light = light;
            r.flat_control = control_offset;
            const float x = scene_read_f32(view, object + b.layout_actor_x);
            const float y = scene_read_f32(view, object + b.layout_actor_y);
            const float z = scene_read_f32(view, object + b.layout_actor_z);
            // A control scale of 2.5 gives a size of 25.
            const float size = scene_read_f32(view, control + b.layout_shadow_control_scale) * 10.0f;
            r.position = {x, y, z, size, x, y, z, size, size, size};
            // Comparisons with NaN are false, so a size that isn't a number fails as well.
            r.position_valid = size > 0.0f && size < 10'000.0f && finite_below(x, 1e6) && finite_below(y, 1e6) &&
                               finite_below(z, 1e6) && finite_below(size, 1e6);
        }
        // No light at all leaves the light fields at their defaults; a light that can't be read is
        // marked invalid.
        if (light != 0 && !scene_span_available(view, light, 6)) {
            r.light_valid = 0;
        } else if (light != 0) {
            const GroundOffset offset = shadow_projection_offset(scene_read_u16(view, light), scene_read_u16(view, light + 2));
            r.projection_dx = offset.dx;
            r.projection_dz = offset.dz;
        }
        r.codes.reserve(count);
        r.ground_points.reserve(count);
        r.points.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Bit i of the flags selects the table for point i: flags 5 takes points 0 and 2 from
            // the clipped table and the others from the unclipped one.
            const std::uint32_t index = scene_read_u8(view, polygon + 2 + i);
            const std::uint32_t point = ((flags >> i) & 1u) != 0
                                            ? b.renderer_shadow_clipped_points + index * clipped_point_bytes
                                            : b.renderer_shadow_unclipped_points + index * unclipped_point_bytes;
            const float x = scene_read_f32(view, point), y = scene_read_f32(view, point + 4),
                        z = scene_read_f32(view, point + 8);
            const std::uint32_t code = caster != nullptr ? classify_receiver_point(*caster, {x, y, z}) : 0;
            r.codes.push_back(code);
            // One unmatched point is enough to take the whole polygon off the caster.
            if (code == 0) r.on_caster = 0;
            r.ground_points.push_back({x, z});
            const std::uint32_t record = vertices + (start + i) * vertex_record_bytes;
            const std::int16_t vx = read_s16(view, record), vy = read_s16(view, record + 2), vz = read_s16(view, record + 4);
            const std::array<float, 3> candidate = {x, y + height, z};
            // Prefers the float position over the stored integers, provided that truncating it
            // gives the stored value on all three axes. With y 10.25 and height 2 the candidate is
            // 12.25: a stored 12 keeps it, while a stored 13 falls back to the integers for all
            // three.
            bool keep = lifted;
            const std::array<std::int16_t, 3> stored = {vx, vy, vz};
            for (std::size_t k = 0; keep && k < 3; ++k)
                keep = std::isfinite(candidate[k]) && candidate[k] >= -32'768.0f && candidate[k] < 32'768.0f &&
                       std::trunc(candidate[k]) == static_cast<float>(stored[k]);
            if (keep)
                r.points.push_back(candidate);
            else
                r.points.push_back({static_cast<float>(vx), static_cast<float>(vy), static_cast<float>(vz)});
        }
        // The copy's size is also the entry's extent in the overlap scan above.
        std::vector<std::uint8_t> raw(count * vertex_record_bytes);
        for (std::uint32_t k = 0; k < raw.size(); ++k) raw[k] = scene_read_u8(view, first + k);

        ShadowReceiverEntry& entry = shadow_receivers[first];
        entry.receiver = std::move(r);
        entry.header = header;
        entry.models = models;
        entry.control_offset = control_offset;
        entry.vi_retrace = vi_retrace;
        entry.vertices = std::move(raw);
        // The next polygon's vertices follow directly, so a polygon of 4 moves start from 20 to
        // 24.
        start += count;
    }
}

}  // namespace zvk::graphics
