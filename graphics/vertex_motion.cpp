// Vertex motion: once the interpolation worker has given every draw key its previous transform,
// the matcher turns them into what presentation reads: per-vertex position deltas in the space of
// the call's model matrix, per-call matrices to blend, the deltas of billboard corners, and the
// scrolled texture coordinates of glass, beams and shadows. Presentation moves each vertex back by
// its delta for the display frames between two game frames.

#include <algorithm>
#include <cmath>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

namespace {

// Only the low 32 bits hold the tag; the upper half is dropped before comparing with the
// vertex_tag constants.
std::uint64_t tag_of(const DrawKeyRecord& key) noexcept { return key.tag & 0xFFFF'FFFFu; }

// Orders by billboard key, then ordinal, and ignores the position. The sort at the end of
// apply_billboard_corners and the search in find_corner must both use this order.
bool corner_less(const BillboardCorner& a, const BillboardCorner& b) noexcept {
    return a.billboard != b.billboard ? a.billboard < b.billboard : a.ordinal < b.ordinal;
}

// Needs corners sorted by corner_less. The position in the key is not read, so callers leave it
// empty, and the pointer returned lasts only until the vector changes.
const BillboardCorner* find_corner(const std::vector<BillboardCorner>& corners, const BillboardCorner& key) noexcept {
    const auto at = std::lower_bound(corners.begin(), corners.end(), key, corner_less);
    return at != corners.end() && at->billboard == key.billboard && at->ordinal == key.ordinal ? &*at : nullptr;
}

/// The slot's call has an entry the worker or the shape history interpolates.
bool interpolated_slot(const Kiln::DrawData& d, const PresentationHistoryFrame& record, std::size_t slot) noexcept {
    // Both steps are bounded, slot to call and call to entry, so a slot without a call or a call
    // without history counts as not interpolated.
    if (slot >= d.worldIndices.size()) return false;
    const std::uint16_t call = d.worldIndices[slot];
    return call < record.callEntries.size() && record.callEntries[call].interpolate != 0;
}

/// Writes each pass result as its slot's texture-coordinate delta where the slot's call is
/// interpolated; the written and the non-zero count.
std::array<std::uint64_t, 2> write_texture_deltas(Kiln::DrawData& d, const PresentationHistoryFrame& record,
                                                  std::span<const std::uint32_t> slots,
                                                  std::span<const std::array<float, 2>> deltas) {
    std::array<std::uint64_t, 2> counts{};
    for (std::size_t i = 0; i < slots.size() && i < deltas.size(); ++i) {
        const std::uint32_t slot = slots[i];
        // A skipped slot keeps whatever extraPerVertex already held.
        if (!interpolated_slot(d, record, slot) || slot >= d.extraPerVertex.size()) continue;
        d.extraPerVertex[slot] = deltas[i];
        counts[0] += 1;
        // A zero delta is still written and counted in the first number, but not in this one.
        counts[1] += deltas[i][0] != 0.0f || deltas[i][1] != 0.0f ? 1 : 0;
    }
    return counts;
}

}  // namespace

// Walks the draw keys in slot order, writing each vertex's delta and its call's blend entry. The
// previous transforms must be complete by then. Slots share call entries, so a later slot of the
// same call overwrites what an earlier one put there.
VertexMotionCounts apply_vertex_motion(Context& c, Kiln::Workload& workload, PresentationHistoryFrame& record) {
    VertexMotionCounts counts;
    Kiln::DrawData& d = workload.drawData;
    const std::size_t entries = record.callEntries.size();
    c.call_inverse_transforms.resize(entries);
    // The matrices above keep values from earlier frames; clearing the flags is what stops a stale
    // inverse from being used.
    c.call_inverse_valid.assign(entries, false);
    for (std::size_t j = 0; j < c.draw_keys.size(); ++j) {
        const DrawKeyRecord& key = c.draw_keys[j];
        // A key without an identity leaves its call's entry as it stands, so it neither enables
        // nor disables blending.
        if (key.identity == 0) continue;
        counts.keyed += 1;
        if (j >= d.worldIndices.size() || d.worldIndices[j] >= entries) continue;
        const std::uint16_t call = d.worldIndices[j];
        CallHistoryEntry& entry = record.callEntries[call];
        // The call's last slot with an identity decides.
        entry.interpolate = 0;
        const PreviousTransform t = j < c.previous_transforms.size() ? c.previous_transforms[j] : PreviousTransform{};
        // The flag was cleared just above, so leaving here also cancels what an earlier slot set.
        // If slots 4 and 5 share a call and only 4 has a previous transform, the call ends up not
        // interpolated.
        if (t.has_previous == 0 && t.matrix_carried == 0) continue;
        // A shadow's key may hold the receiver's exact point, say 18.25, where the stored vertex
        // has 18. It has to be in place before the delta below is taken from the position.
        if (tag_of(key) == vertex_tag::shadow && j < d.positions.size()) d.positions[j] = key.position;
        const Kiln::Matrix model = j < c.vertex_records.size() ? c.vertex_records[j].model : Kiln::Matrix{};
        // Inverted once per call, from the first slot that needs it, and reused by the rest, so
        // the vertices of a call are expected to share one model matrix. A carried slot needs no
        // inverse.
        if (t.matrix_carried == 0 && !c.call_inverse_valid[call]) {
            c.call_inverse_transforms[call] = invert_matrix4(model);
            c.call_inverse_valid[call] = true;
        }
        if (j < d.velocities.size() && j < d.positions.size()) {
            // Stays zero for a carried matrix, where the motion comes from blending the call's
            // matrices; a vertex delta on top would move it twice.
            Kiln::Float3 delta{};
            if (t.matrix_carried == 0) {
                // The previous world position brought back into the call's model space.
                const Kiln::Matrix& inverse = c.call_inverse_transforms[call];
                // Points are row vectors with the translation in row 3. If the model shifts x by
                // 10, a previous world x of 12 becomes 2; with the vertex now at 3 the delta is 1,
                // and moving back by it gives 2.
                const std::array<float, 3>& p = t.position;
                for (std::size_t k = 0; k < 3; ++k)
                    delta[k] = d.positions[j][k] -
                               (p[0] * inverse[0][k] + p[1] * inverse[1][k] + p[2] * inverse[2][k] + inverse[3][k]);
            }
            d.velocities[j] = delta;
        }
        entry.interpolate = 1;
        entry.blended = 1;
        entry.model = model;
        entry.previous = t.matrix;
        entry.key = key.matrix;
        // A carried matrix without a previous vertex still blends its call, but is left out of the
        // previous and moved counts.
        if (t.has_previous == 0) continue;
        counts.previous += 1;
        // The comparison is exact, so the smallest change counts as moved, and so does a NaN on
        // either side.
        if (!(key.position[0] == t.position[0] && key.position[1] == t.position[1] && key.position[2] == t.position[2]))
            counts.moved += 1;
    }
    return counts;
}

// Pairs each billboard corner with the same corner of the last frame kept. It reads the
// interpolate flags and replaces velocities, so it has to follow apply_vertex_motion, which would
// otherwise overwrite its deltas. Returns the billboard calls seen and those given deltas.
std::array<std::uint64_t, 2> apply_billboard_corners(Context& c, Kiln::Workload& workload,
                                                     const PresentationHistoryFrame& record, bool scene) {
    std::array<std::uint64_t, 2> counts{};
    // Leaves before anything is cleared, so the corners kept so far remain the ones the next scene
    // is compared with.
    if (!scene) return counts;
    Kiln::DrawData& d = workload.drawData;
    const std::size_t slots = std::min({d.worldIndices.size(), d.positions.size(), d.velocities.size()});
    c.billboard_corners_next.clear();
    c.billboard_slots.clear();
    c.billboard_ordinals.assign(c.call_tags.size(), 0);
    for (std::size_t j = 0; j < slots; ++j) {
        const std::uint16_t call = d.worldIndices[j];
        if (call >= c.call_tags.size() || c.call_tags[call].has_billboard == 0) continue;
        // Numbers a call's corners from 0 in slot order; matching across frames relies on a
        // billboard emitting its corners in the same order each time.
        const std::uint32_t ordinal = c.billboard_ordinals[call]++;
        // Recorded even when the call is not interpolated now, so that the next frame has
        // something to compare with.
        c.billboard_corners_next.push_back({c.call_tags[call].billboard, ordinal, d.positions[j]});
        c.billboard_slots.push_back({call, static_cast<std::uint32_t>(j)});
    }
    // Groups the slots by call and keeps them ascending within it, so a corner's index in its
    // group equals the ordinal given above. Calls 3, 5, 3 in slots 8, 9, 10 sort to (3,8), (3,10),
    // (5,9), and corner 1 of call 3 is slot 10.
    std::sort(c.billboard_slots.begin(), c.billboard_slots.end());
    for (std::size_t first = 0; first < c.billboard_slots.size();) {
        const std::uint32_t call = c.billboard_slots[first].first;
        std::size_t end = first;
        while (end < c.billboard_slots.size() && c.billboard_slots[end].first == call) ++end;
        const std::span<const std::pair<std::uint32_t, std::uint32_t>> corners{c.billboard_slots.data() + first,
                                                                            end - first};
        // Advanced before the checks, since each continue below would otherwise repeat the same
        // group forever.
        first = end;
        counts[0] += 1;
        if (call >= record.callEntries.size() || record.callEntries[call].interpolate == 0) continue;
        // A corner may move at most as far as the billboard's largest coordinate.
        float extent = 0.0f;
        for (const auto& [_, slot] : corners)
            for (const float v : d.positions[slot]) extent = std::max(extent, std::fabs(v));
        // Without a positive, finite extent there is no limit to measure against. A NaN coordinate
        // does not raise the extent, but makes the squared distance below fail its finite check.
        if (!(extent > 0.0f) || !std::isfinite(extent)) continue;
        // All corners are checked before any delta is written, so a billboard moves as a whole or
        // not at all and is never stretched by a few matched corners.
        bool plausible = true;
        for (std::uint32_t ordinal = 0; ordinal < corners.size() && plausible; ++ordinal) {
            const BillboardCorner* before =
                find_corner(c.billboard_corners, {c.call_tags[call].billboard, ordinal, {}});
            // The billboard is new, or has more corners than it had before.
            if (before == nullptr) {
                plausible = false;
                break;
            }
            const Kiln::Float3& now = d.positions[corners[ordinal].second];
            float q = 0.0f;
            for (std::size_t k = 0; k < 3; ++k) q += (now[k] - before->position[k]) * (now[k] - before->position[k]);
            // Compares squares to avoid a root. With an extent of 16 the limit is 256: a move of
            // (12, 10, 0) gives 244 and passes, (12, 12, 0) gives 288 and is refused.
            plausible = std::isfinite(q) && q <= extent * extent;
        }
        if (!plausible) continue;
        for (std::uint32_t ordinal = 0; ordinal < corners.size(); ++ordinal) {
            // Cannot be null here, because the loop above found every one of these corners in the
            // same unchanged vector.
            const BillboardCorner* before =
                find_corner(c.billboard_corners, {c.call_tags[call].billboard, ordinal, {}});
            const std::uint32_t slot = corners[ordinal].second;
            for (std::size_t k = 0; k < 3; ++k) d.velocities[slot][k] = d.positions[slot][k] - before->position[k];
        }
        counts[1] += 1;
    }
    // Sorted for the next frame's find_corner, and swapped only after all groups are done; an
    // earlier swap would compare the corners with themselves.
    std::sort(c.billboard_corners_next.begin(), c.billboard_corners_next.end(), corner_less);
    std::swap(c.billboard_corners, c.billboard_corners_next);
    if (diagnostics::interpolation_trace_enabled())
        diagnostics::write_interpolation_trace("billboard-corners", c.frame_number, static_cast<std::uint32_t>(counts[0]),
                                               static_cast<std::int32_t>(counts[1]), 0, 0, 0.0f, 0, 0);
    return counts;
}

// Runs three passes that share slots and deltas, where entry i of the records, slots and deltas
// must mean the same vertex. The histories see each collected vertex, and only the writing step
// drops those whose call is not interpolated.
void apply_texture_histories(Context& c, Kiln::Workload& workload, const PresentationHistoryFrame& record,
                             std::uint64_t sequence, bool history_recent, int blur_mode) {
    Kiln::DrawData& d = workload.drawData;
    const PresentationSceneIdentity* scene = c.scene_identity.get();
    std::vector<std::uint32_t> slots;
    std::vector<std::array<float, 2>> deltas;

    // Glass: the rigid glass parts, whose glass entry gives the texture's wrap period.
    std::vector<GlassTextureRecord> glass;
    for (std::size_t j = 0; scene != nullptr && j < c.vertex_records.size() && j < d.texcoords.size(); ++j) {
        const VertexInterpolationRecord& v = c.vertex_records[j];
        if (v.rigid_key[0] == 0 || (v.rigid_key[2] & 0xFFFF'FFFFu) != vertex_tag::glass) continue;
        // The second key word packs the object in its high half and the control in its low half;
        // both must agree along with the identity.
        const auto entry = std::find_if(scene->glass.begin(), scene->glass.end(), [&](const GlassRecord& g) {
            return g.identity == v.rigid_key[0] && g.object == static_cast<std::uint32_t>(v.rigid_key[1] >> 32) &&
                   g.control == static_cast<std::uint32_t>(v.rigid_key[1]);
        });
        // Skipped before either list grows, which keeps glass and slots in step.
        if (entry == scene->glass.end()) continue;
        glass.push_back({v.rigid_key, static_cast<std::uint32_t>(v.address), d.texcoords[j][0], d.texcoords[j][1],
                         entry->s, entry->t});
        slots.push_back(static_cast<std::uint32_t>(j));
    }
    deltas.assign(glass.size(), {});
    glass_texture_deltas(c.glass_history, glass, c.frame_number, deltas);
    const std::array<std::uint64_t, 2> glass_counts = write_texture_deltas(d, record, slots, deltas);
    // Written whenever the scene lists glass, even if no vertex matched, so the row can show
    // entries without vertices.
    if (blur_mode == 5 && scene != nullptr && !scene->glass.empty())
        diagnostics::append_blur_audit_row({c.frame_number, sequence, 7, static_cast<std::uint32_t>(scene->glass.size()),
                                            static_cast<std::uint32_t>(glass.size()),
                                            static_cast<std::uint32_t>(glass_counts[0]),
                                            static_cast<std::uint32_t>(glass_counts[1]), 0, 0, 0, 0, 0});

    // Beams: their texture scrolls along t.
    slots.clear();
    std::vector<BeamTextureRecord> beams;
    for (std::size_t k = 0; k < c.draw_keys.size() && k < d.texcoords.size() && k < d.extraPerVertex.size(); ++k) {
        const DrawKeyRecord& key = c.draw_keys[k];
        if (tag_of(key) != vertex_tag::beam) continue;
        // The cast to 32 bits comes first because the field is signed: an address such as
        // 0x80200000 would otherwise widen with its upper half filled with ones.
        const std::uint64_t address =
            k < c.vertex_records.size() ? static_cast<std::uint32_t>(c.vertex_records[k].texcoord_address) : 0;
        const std::uint8_t previous = k < c.previous_transforms.size() ? c.previous_transforms[k].has_previous : 0;
        beams.push_back({draw_key(key), address, d.texcoords[k][0], d.texcoords[k][1], previous});
        slots.push_back(static_cast<std::uint32_t>(k));
    }
    // Resized and zeroed for this pass, so no glass result can reach a beam.
    deltas.assign(beams.size(), {});
    beam_texture_deltas(c.beam_history, beams, c.frame_number, history_recent, deltas);
    write_texture_deltas(d, record, slots, deltas);

    // Shadows: the game recomputes their coordinates each frame; a receiver's ground point lets
    // a carried shadow vertex be placed through its group's map.
    slots.clear();
    std::vector<ShadowTextureRecord> shadows;
    for (std::size_t k = 0; k < c.draw_keys.size() && k < d.texcoords.size() && k < d.extraPerVertex.size(); ++k) {
        const DrawKeyRecord& key = c.draw_keys[k];
        if (tag_of(key) != vertex_tag::shadow) continue;
        ShadowTextureRecord r;
        r.key = key;
        r.s = d.texcoords[k][0];
        r.t = d.texcoords[k][1];
        if (k < c.previous_transforms.size()) {
            r.has_previous = c.previous_transforms[k].has_previous;
            r.carried = c.previous_transforms[k].matrix_carried;
        }
        if (scene != nullptr && k < c.vertex_records.size()) {
            // The lookup and the subtraction below both use the address as scene_key returns it.
            const auto address = scene_key(static_cast<std::uint32_t>(c.vertex_records[k].address));
            if (const ShadowReceiverEntry* entry = find_shadow_receiver(*scene, address)) {
                // Records are 10 bytes apart, so an address 20 past the start is point 2; the
                // bound check covers receivers with fewer ground points.
                const std::size_t point = (address - entry->receiver.vertex_start) / 10;
                if (point < entry->receiver.ground_points.size()) {
                    r.receiver_s = entry->receiver.ground_points[point][0];
                    r.receiver_t = entry->receiver.ground_points[point][1];
                    // Tells a ground point that really is (0, 0) from one that was not found.
                    r.receiver_found = 1;
                }
            }
        }
        shadows.push_back(r);
        slots.push_back(static_cast<std::uint32_t>(k));
    }
    // Decided once, so the two trace rows of a frame are written together or not at all.
    const bool traced = !shadows.empty() && diagnostics::interpolation_trace_enabled();
    if (traced) {
        std::uint32_t fractional = 0;
        for (const ShadowTextureRecord& r : shadows) {
            bool integral = true;
            // One coordinate with a fraction, such as 18.25, makes the vertex count as fractional.
            for (const float v : r.key.position) integral = integral && std::floor(v) == v;
            fractional += integral ? 0 : 1;
        }
        diagnostics::write_interpolation_trace("shadow-precision", c.frame_number,
                                               static_cast<std::uint32_t>(shadows.size()),
                                               static_cast<std::int32_t>(fractional), 0, 0, 0.0f, 0, 0);
    }
    deltas.assign(shadows.size(), {});
    shadow_texture_deltas(c.shadow_texture_history, shadows, c.frame_number, history_recent, deltas);
    write_texture_deltas(d, record, slots, deltas);
    if (traced) {
        std::uint32_t moved = 0, carried = 0;
        for (std::size_t i = 0; i < shadows.size(); ++i) {
            // Applies the same interpolation test as write_texture_deltas, so a delta computed for
            // a call that does not interpolate is not reported as motion.
            if (!interpolated_slot(d, record, slots[i]) || (deltas[i][0] == 0.0f && deltas[i][1] == 0.0f)) continue;
            moved += 1;
            carried += shadows[i].carried != 0 ? 1 : 0;
        }
        diagnostics::write_interpolation_trace("shadow-uv", c.frame_number, static_cast<std::uint32_t>(shadows.size()),
                                               static_cast<std::int32_t>(moved), carried, 0, 0.0f, 0, 0);
    }
}

}  // namespace zvk::graphics
