// The frame matcher explains its decisions in the interpolation trace: what each call was taken
// for, which history matched it, where a compare-matching history would have decided otherwise,
// and the frame's totals. Nothing here changes what is presented. The lines that could repeat
// without end (rigid rejects, billboard probes, tracer and light vertices, camera holds) count
// against process-wide bounds.

#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "graphics/game_hooks.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

using diagnostics::write_interpolation_trace;

// Widened to 64 bits so that the callers can shift one float above another: 1.0f gives 0x3F800000,
// and shifted by 32 it fills the high half.
std::uint64_t float_bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }
/// Two floats in one word, the first in the low half.
std::uint64_t float_pair(float low, float high) noexcept { return float_bits(high) << 32 | float_bits(low); }
/// A matrix's translation x and y, x in the high half.
std::uint64_t translation_words(const Kiln::Matrix& m) noexcept { return float_bits(m[3][0]) << 32 | float_bits(m[3][1]); }
// Keeps the low 32 bits and reads them as signed, to fit the trace's signed columns: 0xFFFFFFFF is
// written as -1, and a count of 2^32 or more loses its upper part.
std::int32_t as_int(std::uint64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
std::uint32_t as_word(std::uint64_t v) noexcept { return static_cast<std::uint32_t>(v); }

std::uint32_t steps_of(const PresentationHistoryFrame& record) noexcept {
    return presentation_step_count(record.interval);
}

// A call beyond the record reads as not interpolated. Callers rely on this when they pass 0xFFFF,
// their mark for a vertex that has no call.
std::uint8_t interpolate_of(const PresentationHistoryFrame& record, std::size_t call) noexcept {
    return call < record.callEntries.size() ? record.callEntries[call].interpolate : 0;
}

/// A matrix's four rows, the row in #4, as two row words each.
void write_matrix_rows(std::string_view tag, std::uint64_t first, std::uint32_t a, std::int32_t b, std::int32_t d,
                       const Kiln::Matrix& m) {
    // One line per row, since a line has room for two 64-bit words and a row of four floats fills
    // both. The other arguments repeat on the four lines, so a reader can put the matrix together
    // again.
    for (std::uint32_t row = 0; row < 4; ++row) {
        const std::array<std::uint64_t, 2> words = matrix_row_words(m, row);
        write_interpolation_trace(tag, first, a, b, row, d, 0.0f, words[0], words[1]);
    }
}

/// The matcher's view of a call in one word: interpolable, unique, aim sight, rigid camera,
/// tracked key and (0x20) a billboard attachment.
std::uint32_t call_flag_word(const Context& c, std::size_t call) noexcept {
    // A call outside the shape list gives 0, the same word as a call with no flag set. An
    // interpolable call with a tracked key gives 0x1 | 0x10 = 0x11.
    if (call >= c.call_shape_list.size()) return 0;
    const CallShape& s = c.call_shape_list[call];
    std::uint32_t flags = (s.transform_interpolable != 0 ? 0x1u : 0) | (s.transform_unique != 0 ? 0x2u : 0) |
                          (s.aim_sight != 0 ? 0x4u : 0) | (s.rigid_camera ? 0x8u : 0) | (s.tracked_key ? 0x10u : 0);
    // The tags are a separate list that may be shorter than the shapes, hence its own bound; a
    // call without a tag just lacks the bit.
    if (call < c.call_tags.size() && c.call_tags[call].has_billboard_attachment != 0) flags |= 0x20u;
    return flags;
}

bool has_billboard(const Context& c, std::size_t call) noexcept {
    return call < c.call_tags.size() && c.call_tags[call].has_billboard != 0;
}
bool has_rigid(const Context& c, std::size_t call) noexcept {
    return call < c.call_tags.size() && c.call_tags[call].has_rigid != 0;
}

/// A position through a transform into clip space; a point being a row vector.
std::array<float, 4> project(const std::array<float, 3>& p, const Kiln::Matrix& m) noexcept {
    // The point's w is taken as 1, so row 3 of the matrix is added whole as the translation. The
    // result is not yet divided by w; callers must check out[3] first.
    std::array<float, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) out[k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k];
    return out;
}

/// The corners of the call seen through its transform overlap the view's −1..1 square.
bool corners_visible(const CallShape& shape) noexcept {
    // The box starts inside out, so the first accepted corner sets all four sides. `any` stays
    // false when no corner is accepted, which also covers a call without positions.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool any = false;
    for (const std::array<float, 3>& p : shape.positions) {
        const std::array<float, 4> q = project(p, shape.transform);
        // Written as a negated comparison so that a NaN w is refused too. Corners at or behind the
        // eye would flip sign in the division and stretch the box wrongly, so they are left out of
        // it.
        if (!(q[3] > 0.001f)) continue;
        const float x = q[0] / q[3], y = q[1] / q[3];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        any = true;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    // This tests the box and not the single corners: with corners at x = -3 and x = 3 and y = 0
    // the call counts as visible, though no corner lies inside the square.
    return any && x1 >= -1.0f && x0 <= 1.0f && y1 >= -1.0f && y0 <= 1.0f;
}

// A weaker test than corners_visible: one corner with w above 0.001 is enough, even when it
// projects far outside the view.
bool any_corner_in_front(const CallShape& shape) noexcept {
    for (const std::array<float, 3>& p : shape.positions)
        if (project(p, shape.transform)[3] > 0.001f) return true;
    return false;
}

std::uint64_t signature_hash(const CallShape& shape) noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    // The words are mixed in one after another, so their order matters to the hash. It serves to
    // recognise the same signature on another trace line without writing the whole list; an empty
    // signature gives the start value.
    for (const std::uint32_t w : shape.signature) h = fnv1a_mix64(h, w);
    return h;
}

/// {calls interpolated by both with different matrices, vertices only the main record
/// interpolates, vertices only the other does}.
std::array<std::uint64_t, 3> compare_entries(const Context& c, const PresentationHistoryFrame& main,
                                             const PresentationHistoryFrame& other) {
    std::array<std::uint64_t, 3> out{};
    // Calls that just one of the records holds are not compared, so records of different length
    // give totals for their common part alone.
    const std::size_t calls = std::min(main.callEntries.size(), other.callEntries.size());
    for (std::size_t j = 0; j < calls; ++j) {
        const CallHistoryEntry& a = main.callEntries[j];
        const CallHistoryEntry& b = other.callEntries[j];
        // The second and third totals weigh a call by its vertices, while the first counts calls.
        // If only the main record interpolates a call of 12 vertices, out[1] grows by 12; if both
        // do with unequal matrices, out[0] grows by 1.
        const std::uint64_t vertices = j < c.call_vertex_counts.size() ? c.call_vertex_counts[j] : 0;
        if (a.interpolate != 0 && b.interpolate != 0 && !matrices_equal(a.previousTransform, b.previousTransform))
            out[0] += 1;
        if (a.interpolate != 0 && b.interpolate == 0) out[1] += vertices;
        if (a.interpolate == 0 && b.interpolate != 0) out[2] += vertices;
    }
    return out;
}

// The object is the upper half of the attribute: 0x0000001200000034 belongs to object 0x12.
std::uint32_t object_of(const DrawKeyRecord& key) noexcept { return static_cast<std::uint32_t>(key.attribute >> 32); }
std::uint64_t tag_of(const DrawKeyRecord& key) noexcept { return key.tag & 0xFFFF'FFFFu; }

// Draw keys and previous transforms share the slot number. A slot past the end of the transforms
// gets a value-initialised one instead of an out-of-range read.
PreviousTransform previous_of(const Context& c, std::size_t slot) noexcept {
    return slot < c.previous_transforms.size() ? c.previous_transforms[slot] : PreviousTransform{};
}
// An exact comparison without tolerance: the smallest change in one coordinate counts as movement,
// and so does a NaN. The result means something just for a key that has a previous transform, so
// group_by_object tests that first.
bool moved(const DrawKeyRecord& key, const PreviousTransform& t) noexcept {
    return !(key.position[0] == t.position[0] && key.position[1] == t.position[1] && key.position[2] == t.position[2]);
}

/// Per object (attribute word 1): the draw keys, those with a previous transform, and those of
/// them that moved.
using ObjectCounts = std::map<std::uint32_t, std::array<std::uint64_t, 3>>;

/// One pass over the draw keys into the groups whose bits `groups_of` gives each key.
template <std::size_t Groups, class GroupsOf>
std::array<ObjectCounts, Groups> group_by_object(const Context& c, GroupsOf groups_of) {
    std::array<ObjectCounts, Groups> out;
    for (std::size_t j = 0; j < c.draw_keys.size(); ++j) {
        const DrawKeyRecord& key = c.draw_keys[j];
        // Bit n puts the key into group n, and several bits put it into several groups. A key with
        // bits 0b101 is counted in groups 0 and 2.
        const std::uint32_t bits = groups_of(key);
        if (bits == 0) continue;
        const PreviousTransform t = previous_of(c, j);
        for (std::size_t n = 0; n < Groups; ++n) {
            if ((bits >> n & 1) == 0) continue;
            std::array<std::uint64_t, 3>& g = out[n][object_of(key)];
            // The three counts are nested, each a part of the one before. An object with three
            // keys, two of them with a previous transform and one of these moved, ends as {3, 2,
            // 1}.
            g[0] += 1;
            g[1] += t.has_previous != 0 ? 1 : 0;
            g[2] += t.has_previous != 0 && moved(key, t) ? 1 : 0;
        }
    }
    return out;
}

// The gate for lines that set the record beside the compare-matching histories: it needs a scene,
// the trace and compare matching, and callers read compare_records after it has passed.
bool compare_lines(bool scene) noexcept {
    return scene && diagnostics::interpolation_trace_enabled() && compare_matching_enabled();
}

}  // namespace

MatcherTraceBounds& MatcherTraceBounds::process() noexcept {
    // The counters live as long as the process, so a limit that is used up stays used up for later
    // scenes and sessions that share this instance.
    static MatcherTraceBounds bounds;
    return bounds;
}

// Hands out the numbers 0 to limit - 1, each once, and then nothing. With a limit of 2 the calls
// return 0, 1 and nullopt; the number also serves as an identifier on the trace lines.
std::optional<std::uint64_t> MatcherTraceBounds::take(std::atomic<std::uint64_t>& counter,
                                                      std::uint64_t limit) noexcept {
    std::uint64_t seen = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the limit is tested again before the next try and
    // threads racing for the last number cannot pass it. Relaxed order is enough because the
    // counter guards no other data.
    while (seen < limit)
        if (counter.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) return seen;
    return std::nullopt;
}

void trace_color_sources(const Context& c, const Kiln::Workload& workload) {
    if (!diagnostics::interpolation_trace_enabled() || !color_sources_enabled()) return;
    const Kiln::DrawData& d = workload.drawData;
    std::uint64_t number = 0;
    for_each_draw(workload, [&](std::size_t, std::size_t, const Kiln::Projection& projection,
                                const Kiln::DrawCallRecord& draw, std::span<const std::uint32_t> slice) {
        // Counted before the draws are sorted out, so the number is the draw's place among those
        // visited, including the ones that get no line.
        const std::uint64_t running = number++;
        const bool has_first = !slice.empty() && slice[0] < d.worldIndices.size();
        // A draw is assigned to a call by its first vertex. Without a usable first vertex the call
        // is 0xFFFF, and the billboard test below is skipped through `has_first`.
        const std::uint32_t call = has_first ? d.worldIndices[slice[0]] : 0xFFFFu;
        const std::int32_t width = rect_extent(draw.rect.left, draw.rect.right);
        const std::int32_t height = rect_extent(draw.rect.top, draw.rect.bottom);
        std::string_view tag;
        std::uint64_t first = running;
        if (has_first && has_billboard(c, call)) {
            // Tested first, so a billboard keeps this tag whatever its projection kind. Its line
            // is identified by the billboard's own word in place of the running number.
            tag = "color-billboard";
            first = c.call_tags[call].billboard[0];
        } else if (projection.kind == 3 && std::int64_t{width} * height > 19'199) {
            // The area must reach 19,200: 160 by 120 is taken, 160 by 119 is not. The product is
            // formed in 64 bits because two 32-bit extents could overflow.
            tag = "color-rect";
        } else if (projection.kind == 2) {
            tag = "color-ortho";
        } else {
            // Leaves the lambda for this draw; the walk over the workload goes on and the running
            // number has already moved.
            return;
        }
        const auto rgba = [](const Kiln::Vector4& v) { return pack_color_rgba8({v[0], v[1], v[2], v[3]}); };
        std::uint32_t packed = 0;
        // -1 marks that no colour has been seen yet and is what the line shows for a draw without
        // one. Real alphas are written as 0 to 255, not scaled to 0 to 1.
        float smallest_alpha = -1.0f;
        for (std::size_t i = 0; i < slice.size(); ++i) {
            if (slice[i] >= d.colors.size()) continue;
            const std::array<std::uint8_t, 4>& v = d.colors[slice[i]];
            // The first vertex alone gives the packed colour, red in the top byte: {255, 128, 0,
            // 64} becomes 0xFF800040. If that vertex has no colour, the word stays 0 and later
            // vertices do not replace it.
            if (i == 0) packed = std::uint32_t{v[0]} << 24 | std::uint32_t{v[1]} << 16 | std::uint32_t{v[2]} << 8 | v[3];
            const float alpha = static_cast<float>(v[3]);
            smallest_alpha = smallest_alpha < 0.0f ? alpha : std::min(smallest_alpha, alpha);
        }
        // Width and triangle count share one word, each cut to 16 bits: 320 wide with 2 triangles
        // is 0x01400002.
        write_interpolation_trace(tag, first, as_word(c.frame_number), static_cast<std::int32_t>(call),
                                  static_cast<std::uint32_t>(width) << 16 | (draw.triangleCount & 0xFFFFu),
                                  as_int(packed), smallest_alpha,
                                  std::uint64_t{rgba(draw.primColor)} << 32 | rgba(draw.envColor),
                                  float_pair(draw.primLOD[0], draw.primDepth[0]));
        // A large rectangle gets a second line for its fill, fog and blend colours and its modes,
        // which do not fit on the first. Both carry the running number, by which they can be
        // joined.
        if (tag != "color-rect") return;
        write_interpolation_trace("color-rect-fill", running, as_word(c.frame_number), as_int(draw.fillColor),
                                  as_word(draw.combine), as_int(draw.otherMode), 0.0f,
                                  std::uint64_t{rgba(draw.fogColor)} << 32 | rgba(draw.blendColor), draw.geometryMode);
    });
}

void trace_aim_sight_history(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    if (c.scene_identity == nullptr || c.scene_identity->sights.empty()) return;
    // Shapes and call entries are parallel lists indexed by call; the loop ends with the shorter
    // one.
    for (std::size_t j = 0; j < c.call_shape_list.size() && j < record.callEntries.size(); ++j) {
        const CallShape& shape = c.call_shape_list[j];
        if (shape.aim_sight == 0) continue;
        const CallHistoryEntry& entry = record.callEntries[j];
        // Both translations are written even when the entry is not interpolated, so the previous
        // one must be read together with the interpolate column.
        write_interpolation_trace("aim-sight-history", c.frame_number, workload.call_identifier(j),
                                  static_cast<std::int32_t>(j), entry.interpolate,
                                  static_cast<std::int32_t>(record.interval.framesElapsed), 1.0f,
                                  translation_words(shape.transform), translation_words(entry.previousTransform));
    }
}

void trace_hud_list_slots(const Context& c, std::span<const HudListRecord> lists,
                          const PresentationHistoryFrame& record) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    // The lines follow the lists and not the call order, so a call that two lists name is written
    // twice.
    for (const HudListRecord& list : lists)
        for (const std::uint32_t call : list.calls) {
            if (call >= c.call_shape_list.size() || call >= record.callEntries.size()) continue;
            const CallShape& shape = c.call_shape_list[call];
            const std::vector<std::uint32_t>& s = shape.signature;
            // The quad's data sits somewhere inside the call's signature and is found by its
            // marker word, first match. At least four words must remain from the marker on, which
            // keeps the reads of block[1] and block[2] inside the signature.
            const auto block = std::find(s.begin(), s.end(), signature_hud_quad);
            if (block == s.end() || s.end() - block < 4) continue;
            const CallHistoryEntry& entry = record.callEntries[call];
            // The block: 'HUDQ', the quad number, the texture word.
            write_interpolation_trace("hud-list-slot", c.frame_number, block[2], static_cast<std::int32_t>(block[1]),
                                      call, entry.interpolate, shape.transform[3][1],
                                      translation_words(shape.transform), translation_words(entry.previousTransform));
        }
}

void trace_camera_comparison(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record) {
    if (!compare_lines(record.scene != 0)) return;
    const std::uint32_t s = steps_of(record);
    const std::int32_t vertices = static_cast<std::int32_t>(workload.workload->drawData.worldIndices.size());
    std::uint32_t tracked = 0;
    for (const CallShape& shape : c.call_shape_list) tracked += shape.tracked_key ? 1 : 0;
    // Compares the record with history 2, and further down with history 1. Both lines have the
    // same layout: calls whose matrices differ, then the vertices that one side alone
    // interpolates, the record's first.
    const std::array<std::uint64_t, 3> identity = compare_entries(c, record, c.compare_records[2]);
    write_interpolation_trace("camera-identity", c.frame_number, s, as_int(identity[0]), tracked, vertices, 0.0f,
                              identity[1], identity[2]);
    const HistoryDiagnostics& h = record.diagnostics;
    write_interpolation_trace("camera-history", c.frame_number, s, static_cast<std::int32_t>(h.objects),
                              as_word(h.consistentObjects), as_int(h.sameCameraObjects), h.largestFocalChange,
                              h.changedProjectionObjects, h.newObjects);
    // Each change is a pair of cameras, of which matrices 1 and 2 are written row by row: 2
    // cameras, 2 matrices and 4 rows make 16 lines per change. Matrix 0 is left out.
    for (std::size_t j = 0; j < h.cameraChanges.size(); ++j)
        for (std::uint32_t k = 0; k < 2; ++k) {
            const CameraRecord& camera = k == 0 ? h.cameraChanges[j].first : h.cameraChanges[j].second;
            for (std::uint32_t which = 0; which < 2; ++which)
                for (std::uint32_t row = 0; row < 4; ++row) {
                    const std::array<std::uint64_t, 2> words = matrix_row_words(camera.matrices[1 + which], row);
                    write_interpolation_trace("camera-operand", c.frame_number, as_word(j),
                                              static_cast<std::int32_t>(k), which, static_cast<std::int32_t>(row),
                                              0.0f, words[0], words[1]);
                }
        }
    const std::array<std::uint64_t, 3> sharing = compare_entries(c, record, c.compare_records[1]);
    write_interpolation_trace("matrix-sharing", c.frame_number, s, as_int(sharing[0]), 0, vertices, 0.0f, sharing[1],
                              sharing[2]);
}

void trace_rigid_rejects(const Context& c) {
    if (!compare_lines(true) || c.frame_number < 3300) return;
    for (const std::uint32_t call : c.rigid_product_rejects) {
        if (call >= c.call_tags.size() || call >= c.call_shape_list.size() || c.call_tags[call].rigid_camera == nullptr)
            continue;
        // Taken after the checks above, so a skipped call uses up none of the process-wide bound.
        // Once the bound is reached, later rejects could not be written either, and the method
        // returns.
        const std::optional<std::uint64_t> number =
            MatcherTraceBounds::take(c.trace_bounds->rigid_rejects, MatcherTraceBounds::rigid_reject_limit);
        if (!number) return;
        const auto upper = as_word(c.call_tags[call].rigid_key[1] >> 32);
        const Matrices3& camera = *c.call_tags[call].rigid_camera;
        // The three camera matrices come first and the call's own transform last as number 3. That
        // makes 16 lines per reject, tied together by the number just taken.
        for (std::uint32_t m = 0; m < 4; ++m)
            write_matrix_rows("rigid-reject", c.frame_number, upper, static_cast<std::int32_t>(m), as_int(*number),
                              m < 3 ? to_matrix(camera[m]) : c.call_shape_list[call].transform);
    }
}

void trace_rigid_and_billboards(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    const bool compare = compare_lines(true);
    const std::uint32_t s = steps_of(record);
    // Bounds the loops below, which index the shape list and the record's entries with the same
    // call number.
    const std::size_t calls = std::min(c.call_shape_list.size(), record.callEntries.size());
    MatcherTraceBounds& bounds = *c.trace_bounds;

    // Two separate totals: calls tagged rigid, and calls whose shape has a rigid camera. They can
    // differ, and the line is written even when both are zero.
    std::int32_t rigid_calls = 0;
    std::uint64_t rigid_cameras = 0;
    for (std::size_t j = 0; j < calls; ++j) {
        rigid_calls += has_rigid(c, j) ? 1 : 0;
        rigid_cameras += c.call_shape_list[j].rigid_camera ? 1 : 0;
    }
    write_interpolation_trace("rigid-pose", c.frame_number, s, 0, 0, rigid_calls, 0.0f, rigid_cameras, 0);
    for (std::size_t j = 0; j < calls; ++j) {
        if (!has_rigid(c, j)) continue;
        const std::array<std::uint64_t, 4>& key = c.call_tags[j].rigid_key;
        const auto positions = static_cast<std::int32_t>(c.call_shape_list[j].positions.size());
        // Shows history 0's decision beside the record's, so a call that the two treat differently
        // can be picked out. The line after it is written without compare matching and carries the
        // record's decision alone.
        if (compare)
            write_interpolation_trace("rigid", c.frame_number, as_word(key[1] >> 32), as_int(key[1]), as_word(key[2]),
                                      positions, 0.0f, interpolate_of(c.compare_records[0], j),
                                      interpolate_of(record, j));
        write_interpolation_trace("rigid-owned", c.frame_number, as_word(key[1] >> 32), as_int(key[1]),
                                  as_word(key[2]), positions, 0.0f, interpolate_of(record, j), 0);
    }
    // Each sample takes two frames in a row, so a call can be followed from one to the next:
    // frames 0, 1, 6, 7 and so on for the visible lines. As 6 divides 30 and 30 divides 60, an
    // owned frame is also a probe frame and a visible frame.
    const bool visible_frame = c.frame_number % 6 < 2, owned_frame = c.frame_number % 60 < 2,
               probe_frame = c.frame_number % 30 < 2;
    std::int32_t billboards = 0;
    std::uint64_t interpolated = 0, probes_this_frame = 0;
    for (std::size_t j = 0; j < calls; ++j) {
        if (!has_billboard(c, j)) continue;
        // The totals are kept in each scene frame and written at the end; the sampling affects
        // just the detailed lines.
        billboards += 1;
        interpolated += interpolate_of(record, j) != 0 ? 1 : 0;
        const CallShape& shape = c.call_shape_list[j];
        const std::array<std::uint64_t, 4>& data = c.call_tags[j].billboard;
        const auto positions = static_cast<std::int32_t>(shape.positions.size());
        const std::uint32_t flags = call_flag_word(c, j);
        if (visible_frame && corners_visible(shape)) {
            write_interpolation_trace("billboard-visible", c.frame_number, as_word(data[0]), as_int(data[1]),
                                      as_word(j), positions, static_cast<float>(flags), data[2],
                                      interpolate_of(record, j));
            // The visible lines for one billboard all carry its call number, which joins the key,
            // the matrix rows and the points to the first line.
            write_interpolation_trace("billboard-visible-key", c.frame_number, 0, 0, as_word(j),
                                      static_cast<std::int32_t>(shape.signature.size()), 0.0f, signature_hash(shape),
                                      data[2]);
            write_matrix_rows("billboard-visible-matrix", c.frame_number, 0, as_int(j), 0, shape.transform);
            // At most six points are written here, while the position count on the first line is
            // the full one.
            for (std::size_t k = 0; k < shape.positions.size() && k < 6; ++k) {
                const std::array<float, 3>& p = shape.positions[k];
                write_interpolation_trace("billboard-visible-point", c.frame_number, 0, as_int(j), as_word(k),
                                          as_int(data[3]), 0.0f, float_pair(p[0], p[1]), float_pair(p[2], 1.0f));
            }
        }
        if (owned_frame)
            write_interpolation_trace("billboard-owned", c.frame_number, as_word(data[0]), as_int(data[1]), flags,
                                      positions, 0.0f, data[2], interpolate_of(record, j));
        // The cheap tests and the limit per frame come before the process-wide bound is touched,
        // so a billboard that fails them uses none of it. Bit 0x20 restricts the probes to
        // billboards with an attachment.
        if (probe_frame && (flags & 0x20u) != 0 && any_corner_in_front(shape) &&
            probes_this_frame < MatcherTraceBounds::billboard_probes_per_frame) {
            const std::optional<std::uint64_t> probe =
                MatcherTraceBounds::take(bounds.billboard_probes, MatcherTraceBounds::billboard_probe_limit);
            if (probe) {
                probes_this_frame += 1;
                const Kiln::Matrix& per_call = record.callEntries[j].previousTransform;
                for (std::uint32_t which = 0; which < 2; ++which) {
                    // Matrix 0 is the previous transform and matrix 1 the current one. Together
                    // with the points below, which are written in full, a reader can recompute
                    // where each corner was and is.
                    const Kiln::Matrix& m = which == 0 ? per_call : shape.transform;
                    for (std::uint32_t row = 0; row < 4; ++row)
                        write_interpolation_trace("billboard-probe-matrix", c.frame_number, 0, as_int(*probe), which,
                                                  static_cast<std::int32_t>(row), 0.0f, float_pair(m[row][0], m[row][1]),
                                                  float_pair(m[row][2], m[row][3]));
                }
                for (std::size_t k = 0; k < shape.positions.size(); ++k) {
                    const std::array<float, 3>& p = shape.positions[k];
                    write_interpolation_trace("billboard-probe-point", c.frame_number, 0, as_int(*probe), as_word(k), 0,
                                              0.0f, float_pair(p[0], p[1]), float_pair(p[2], 1.0f));
                }
            }
        }
    }
    // Restricted to calls of 1 to 32 positions that have neither a tracked key nor a rigid camera,
    // which keeps large geometry and calls matched by other means out of the trace.
    if (compare && shot_matching_enabled())
        for (std::size_t j = 0; j < calls; ++j) {
            const CallShape& shape = c.call_shape_list[j];
            if (shape.positions.empty() || shape.positions.size() > 32 || shape.tracked_key || shape.rigid_camera)
                continue;
            write_interpolation_trace("effect-matrix", c.frame_number, workload.call_identifier(j), as_int(j),
                                      call_flag_word(c, j), static_cast<std::int32_t>(shape.positions.size()), 0.0f,
                                      interpolate_of(record, j), has_billboard(c, j) ? 1 : 0);
        }
    write_interpolation_trace("billboard", c.frame_number, s, 0, 0, billboards, 0.0f, interpolated, 0);
}

void trace_shadow_shockwave(const Context& c, const PresentationHistoryFrame& record) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    // The lambda turns the tag into bits: 1 sends a key to the shadow group, 2 to the shockwave
    // group, and 0 drops it. Objects without such a key get no line.
    const std::array<ObjectCounts, 2> groups = group_by_object<2>(c, [](const DrawKeyRecord& key) {
        return (tag_of(key) == vertex_tag::shadow ? 1u : 0u) | (tag_of(key) == vertex_tag::shockwave ? 2u : 0u);
    });
    for (std::size_t n = 0; n < 2; ++n)
        for (const auto& [object, g] : groups[n])
            write_interpolation_trace(n == 0 ? "shadow-history" : "shockwave-history", c.frame_number, object,
                                      as_int(g[0]), as_word(g[1]), as_int(g[2]), 0.0f, 0, 0);
}

void trace_tracers(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    const PresentationSceneIdentity* scene = c.scene_identity.get();
    if (scene == nullptr || scene->tracers.empty()) return;
    const Kiln::DrawData& d = workload.workload->drawData;
    const std::size_t slots = std::min(c.draw_keys.size(), c.vertex_records.size());
    // Shared by all tracers, so a vertex address is reported once per frame, for the first tracer
    // and slot that reach it, although several slots may have been loaded from it.
    std::set<std::uint32_t> seen;
    for (const ObjectMatrixEntry& tracer : scene->tracers) {
        // The capture's vertex base and its first four 10-byte vertices.
        const std::uint32_t base = tracer.position & 0xFFFFFFu;
        for (std::size_t j = 0; j < slots; ++j) {
            const auto address = static_cast<std::uint32_t>(c.vertex_records[j].address) & 0xFFFFFFu;
            // Accepts the offsets 0, 10, 20 and 30. The test against the base must come first,
            // because the unsigned difference would wrap for a lower address.
            if (address < base || address - base >= 40 || (address - base) % 10 != 0) continue;
            if (!seen.insert(address).second) continue;
            // Taken after the duplicate check, so repeats cost nothing. One number covers the
            // three lines of a vertex, and running out ends the method for the remaining tracers
            // as well.
            if (!MatcherTraceBounds::take(c.trace_bounds->tracer_vertices, MatcherTraceBounds::tracer_vertex_limit))
                return;
            const DrawKeyRecord& key = c.draw_keys[j];
            const PreviousTransform t = previous_of(c, j);
            const std::uint32_t call = j < d.worldIndices.size() ? d.worldIndices[j] : 0xFFFFu;
            write_interpolation_trace("tracer-history", c.frame_number, tracer.object, key.keyed, t.has_previous,
                                      as_int(call), 0.0f, address, interpolate_of(record, call));
            // The current position is written whole, its z in the float column; of the previous
            // position just x and y find room.
            write_interpolation_trace("tracer-world", c.frame_number, tracer.object, as_int(j), 0, 0, key.position[2],
                                      float_pair(key.position[0], key.position[1]),
                                      float_pair(t.position[0], t.position[1]));
            write_interpolation_trace("tracer-vertex", c.frame_number, tracer.object, as_int(j),
                                      as_word(c.vertex_records[j].texcoord_address), 0, 0.0f, key.identity,
                                      key.attribute);
        }
    }
}

namespace {

/// The anchored slots' and the beams' vertices: kind 2 anchored, 1 beam.
void trace_light_vertices(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record) {
    // Does not test the trace switch or the scene itself: trace_summary has done so before
    // calling.
    if (c.scene_identity == nullptr) return;
    const Kiln::DrawData& d = workload.workload->drawData;
    const std::size_t slots = std::min(c.draw_keys.size(), c.vertex_records.size());
    for (std::size_t j = 0; j < slots; ++j) {
        const DrawKeyRecord& key = c.draw_keys[j];
        // A slot may be both anchored and a beam. It is then written as kind 2 and still gets the
        // two beam lines below.
        const bool is_beam = tag_of(key) == vertex_tag::beam;
        const bool anchored = c.vertex_records[j].anchor != nullptr;
        if (!is_beam && !anchored) continue;
        // One number pays for all the lines of a vertex, which is one for an anchored slot and
        // three for a beam.
        if (!MatcherTraceBounds::take(c.trace_bounds->ship_lights, MatcherTraceBounds::ship_light_limit)) return;
        const PreviousTransform t = previous_of(c, j);
        // The four channels are shifted in from the first on, so {1, 2, 3, 4} becomes 0x01020304.
        // A slot without a colour shows 0.
        std::uint32_t colour = 0;
        if (j < d.colors.size())
            for (const std::uint8_t channel : d.colors[j]) colour = colour << 8 | channel;
        write_interpolation_trace("ship-light-vertex", c.frame_number, anchored ? 2 : 1,
                                  as_int(c.vertex_records[j].texcoord_address), colour, as_int(j),
                                  t.has_previous != 0 ? 1.0f : 0.0f, float_pair(key.position[0], key.position[1]),
                                  float_bits(key.position[2]));
        if (!is_beam) continue;
        const std::uint32_t call = j < d.worldIndices.size() ? d.worldIndices[j] : 0xFFFFu;
        write_interpolation_trace("beam-vertex-motion", c.frame_number, object_of(key), as_int(j),
                                  interpolate_of(record, call), 0, t.position[2], float_pair(t.position[0], t.position[1]),
                                  t.has_previous);
        // Current minus previous position, so a z going from 10 to 12 gives 2. The difference is
        // taken even without a previous transform; the flag that ends the line before tells
        // whether it means anything.
        write_interpolation_trace("beam-vertex-velocity", c.frame_number, object_of(key), as_int(j), 0, 0,
                                  key.position[2] - t.position[2],
                                  float_pair(key.position[0] - t.position[0], key.position[1] - t.position[1]), 0);
    }
}

}  // namespace

void trace_summary(const Context& c, const WorkloadView& workload, const PresentationHistoryFrame& record,
                   const MatcherSummary& summary) {
    if (record.scene == 0 || !diagnostics::interpolation_trace_enabled()) return;
    const std::uint32_t s = steps_of(record);
    const Kiln::DrawData& d = workload.workload->drawData;
    write_interpolation_trace("semantic", c.frame_number, s, 0, 0, static_cast<std::int32_t>(summary.motion.keyed), 0.0f,
                              summary.motion.previous, summary.motion.moved);

    std::map<std::uint32_t, std::uint64_t> carried;
    // Counts, per object, the keys with an identity whose previous transform has its carried flag
    // set. Keys without an identity are passed over, and an object with no such key gets no line.
    for (std::size_t j = 0; j < c.draw_keys.size(); ++j)
        if (c.draw_keys[j].identity != 0 && previous_of(c, j).matrix_carried != 0) carried[object_of(c.draw_keys[j])] += 1;
    for (const auto& [object, count] : carried)
        write_interpolation_trace("semantic-camera-only", c.frame_number, object, as_int(count), 0, 0, 0.0f, 0, 0);
    // Reflections by their object key's top half-word 'RF', bridges and beams by their tag.
    const std::array<ObjectCounts, 3> owned = group_by_object<3>(c, [](const DrawKeyRecord& key) {
        // The object key and the tag are independent fields, so a bridge or beam can also be a
        // reflection; it is then counted in both groups.
        return ((key.object_key >> 48) == 0x5246 ? 1u : 0u) | (tag_of(key) == vertex_tag::bridge ? 2u : 0u) |
               (tag_of(key) == vertex_tag::beam ? 4u : 0u);
    });
    for (const auto& [object, g] : owned[0])
        write_interpolation_trace("reflection-owned", c.frame_number, object, 0, 0, as_int(g[0]), 0.0f, g[1], g[2]);
    for (const auto& [object, g] : owned[1])
        write_interpolation_trace("bridge-owned", c.frame_number, object, 0, 0, as_int(g[0]), 0.0f, g[1], g[2]);
    // The moved count is left at 0 for beams; their movement is written vertex by vertex in the
    // call that follows.
    for (const auto& [object, g] : owned[2])
        write_interpolation_trace("beam-owned", c.frame_number, object, 0, 0, as_int(g[0]), 0.0f, g[1], 0);
    trace_light_vertices(c, workload, record);

    // The keyed draws' matrices, and each call's transform found among them.
    std::set<std::array<std::uint32_t, 16>> keyed;
    // Matrices are compared by their bits, which gives the set a strict order even with NaN
    // entries. The match is therefore exact: 0.0 and -0.0 differ. Element 6 comes from row 1,
    // column 2.
    const auto bits_of = [](const Kiln::Matrix& m) {
        std::array<std::uint32_t, 16> out{};
        for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<std::uint32_t>(m[i / 4][i % 4]);
        return out;
    };
    for (const DrawKeyRecord& key : c.draw_keys)
        if (key.keyed != 0) keyed.insert(bits_of(key.matrix));
    const std::size_t calls = std::min(c.call_shape_list.size(), record.callEntries.size());
    std::vector<std::uint8_t> in_keyed(calls, 0);
    // With no keyed matrix the loop ends at once and each call stays marked 0, so the totals below
    // come out as zero without further tests.
    for (std::size_t j = 0; j < calls && !keyed.empty(); ++j)
        in_keyed[j] = keyed.contains(bits_of(c.call_shape_list[j].transform)) ? 1 : 0;

    // Vertices of calls that use a keyed draw's matrix although their own transform is not
    // interpolable.
    std::uint64_t uninterpolable = 0;
    for (std::size_t j = 0; j < calls; ++j)
        if (in_keyed[j] != 0 && c.call_shape_list[j].transform_interpolable == 0)
            uninterpolable += j < c.call_vertex_counts.size() ? c.call_vertex_counts[j] : 0;
    write_interpolation_trace("geometry-conflict", c.frame_number, s, 0, 0, as_int(summary.triangles.cross_call), 0.0f,
                              summary.triangles.shared_transform, uninterpolable);

    if (compare_lines(true) && c.frame_number >= 3300)
        for (std::size_t j = 0; j < calls; ++j) {
            const CallShape& shape = c.call_shape_list[j];
            // A hold is a call whose transform belongs to a keyed draw but which the record does
            // not interpolate. Calls without positions are passed over before the bound is
            // touched.
            if (in_keyed[j] == 0 || record.callEntries[j].interpolate != 0 || shape.positions.empty()) continue;
            const std::optional<std::uint64_t> hold =
                MatcherTraceBounds::take(c.trace_bounds->camera_holds, MatcherTraceBounds::camera_hold_limit);
            // Leaves just this loop: the coverage line below must still be written after the bound
            // has been used up.
            if (!hold) break;
            write_interpolation_trace("camera-hold", c.frame_number, as_word(j), as_int(call_flag_word(c, j)),
                                      static_cast<std::uint32_t>(shape.positions.size()),
                                      static_cast<std::int32_t>(shape.signature.size()), 0.0f, *hold, 0);
            // Matrix 0 is the previous transform and matrix 1, below, the current one, so the two
            // can be compared row by row.
            write_matrix_rows("camera-matrix", c.frame_number, as_word(j), 0, 0,
                              record.callEntries[j].previousTransform);
            write_matrix_rows("camera-matrix", c.frame_number, as_word(j), 1, 0, shape.transform);
        }

    std::uint32_t covered = 0;
    std::uint64_t covered_interpolated = 0, interpolate_sum = 0;
    // One pass per vertex, so a call weighs as much as it has vertices there. A call with 30
    // vertices that is keyed and interpolated adds 30 to both covered totals.
    for (const std::uint16_t call : d.worldIndices) {
        const std::uint8_t interpolate = interpolate_of(record, call);
        // Added before the filter, so the sum also takes in vertices outside the keyed draws. It
        // adds the stored value itself and not a 0 or 1 made from it.
        interpolate_sum += interpolate;
        if (call >= calls || in_keyed[call] == 0) continue;
        covered += 1;
        covered_interpolated += interpolate != 0 ? 1 : 0;
    }
    write_interpolation_trace("coverage", c.frame_number, s, 0, covered, static_cast<std::int32_t>(d.worldIndices.size()),
                              0.0f, covered_interpolated, interpolate_sum);
}

}  // namespace zvk::graphics
