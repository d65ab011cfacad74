// Passes of the frame matcher that carry the previous game frame into the current one where the
// main histories cannot: anchored draws take their anchor point's previous position, glass and
// beam vertices the distance their texture coordinates scrolled, and a HUD list that scrolled by
// one entry gives its entries their neighbours' previous matrices. Each keeps its own previous
// frame in the game hook context, and accepts it only 1 to 6 frames back.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

constexpr std::uint64_t continuity_window = 6;

// A last frame of 0 means nothing was stored yet. The test frame > last comes before the
// subtraction, which would wrap for unsigned values. With last 10, frames 11 to 16 pass and 17
// does not.
bool within_window(std::uint64_t last, std::uint64_t frame) noexcept {
    return last != 0 && frame > last && frame - last <= continuity_window;
}

// Multiplies the point as a row vector with w = 1, so the translation is row 3 of the matrix. The
// result is not divided by w; callers that want screen positions do that themselves.
Kiln::Vector4 row_times(const std::array<float, 3>& p, const Kiln::Matrix& m) noexcept {
    Kiln::Vector4 out{};
    for (std::size_t k = 0; k < 4; ++k) out[k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k];
    return out;
}

bool finite4(const Kiln::Vector4& v) noexcept {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// Compares with == and not bytewise, so 0 equals -0 and a NaN differs even from itself.
bool same_values(const std::array<float, 4>& a, const std::array<float, 4>& b) noexcept {
    for (std::size_t i = 0; i < 4; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

/// Sorts this frame's entries by key and marks a key met with other values as conflicting; the
/// first entry of each key stays.
template <std::size_t N, class Same>
void settle_entries(std::vector<typename TextureHistory<N>::Entry>& entries, Same same) {
    using Entry = typename TextureHistory<N>::Entry;
    // Entries of equal key may come out in any order. That does no harm: each later one is
    // compared with the kept one, so either they all agree or the key ends up in conflict.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept > 0 && entries[kept - 1].key == entries[i].key) {
            if (!same(entries[kept - 1].values, entries[i].values)) entries[kept - 1].conflict = 1;
            continue;
        }
        // Compacts in place; kept never passes i, so no entry is overwritten before it has been
        // read.
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
}

template <std::size_t N>
const typename TextureHistory<N>::Entry* find_entry(const std::vector<typename TextureHistory<N>::Entry>& entries,
                                                    const std::array<std::uint64_t, N>& key) noexcept {
    // The binary search needs the order that settle_entries leaves, so a list must be settled
    // before it is searched.
    const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const auto& entry, const auto& k) { return entry.key < k; });
    // A key in conflict is treated like a missing one, since there is no telling which of its
    // values belongs to the caller's record. The pointer refers into the vector and lasts only as
    // long as its elements do.
    return at != entries.end() && at->key == key && at->conflict == 0 ? &*at : nullptr;
}

std::array<std::uint64_t, 5> glass_key(const GlassTextureRecord& r) noexcept {
    return {r.part[0], r.part[1], r.part[2], r.part[3], r.address};
}

std::array<std::uint64_t, 7> beam_key(const BeamTextureRecord& r) noexcept {
    return {r.draw[0], r.draw[1], r.draw[2], r.draw[3], r.draw[4], r.draw[5], r.address};
}

bool glass_usable(const GlassTextureRecord& r) noexcept {
    // The comparisons also turn away NaN. A period of 256 is accepted, 256.5 and 0 are not; a zero
    // period would make the later remainder undefined.
    const auto period = [](float p) { return std::isfinite(p) && p > 0.0f && p <= 256.0f; };
    return r.part[0] != 0 && r.part[3] != 0 && std::isfinite(r.s) && std::isfinite(r.t) && period(r.period_s) &&
           period(r.period_t);
}

bool beam_usable(const BeamTextureRecord& r) noexcept {
    // Only the low 32 bits of this word have to carry the beam tag; the upper half is free to
    // differ, but it stays part of the key.
    return r.draw[0] != 0 && r.draw[3] != 0 && r.address != 0 && (r.draw[4] & 0xFFFF'FFFFu) == vertex_tag::beam &&
           std::isfinite(r.s) && std::isfinite(r.t);
}

}  // namespace

// Finds each anchor's matrices in this frame and in the stored one, moves the anchor point through
// both models, and stores the previous position and camera under the draw's key. The current
// matrices then replace the stored ones for the next scene frame.
void collect_anchor_transforms(AnchorHistory& history, AnchorTransforms& out, const MatrixHistory& current,
                               std::span<const AnchorRecord> records, std::uint64_t frame, bool scene,
                               bool continuity) {
    out.clear();
    // Leaves before the history is touched. If frame 11 is no scene, frame 12 still compares with
    // the matrices of frame 10.
    if (!scene) return;
    const bool active = continuity && history.last_frame < frame && within_window(history.last_frame, frame);
    // Without an accepted previous frame the loop runs over an empty span, but the matrices are
    // still stored below, so the next frame has something to start from.
    for (const AnchorRecord& record : active ? records : std::span<const AnchorRecord>{}) {
        if (record.draw.keyed == 0) continue;
        const auto now = current.find(record.key);
        const auto before = history.previous.find(record.key);
        // Both frames need a stable entry for the key, and the current camera must equal the
        // matrix the draw really used; otherwise the stored pair does not describe this draw.
        if (now == current.end() || before == history.previous.end() || now->second.stable == 0 ||
            before->second.stable == 0 || !matrices_equal(now->second.camera, record.draw.matrix))
            continue;
        const Kiln::Vector4 previous = row_times(record.point, before->second.model);
        const Kiln::Vector4 present = row_times(record.point, now->second.model);
        if (!finite4(previous) || !finite4(present)) continue;
        bool placed = true;
        // The anchor point under the current model must land within 1/32 of the draw's own
        // position on each axis. This confirms that the point and model belong to the draw before
        // the previous model is applied to the same point.
        for (std::size_t k = 0; k < 3; ++k) placed = placed && std::fabs(present[k] - record.draw.position[k]) <= 0.03125f;
        if (!placed) continue;
        PreviousTransform t;
        t.position = {previous[0], previous[1], previous[2]};
        t.matrix = before->second.camera;
        t.has_previous = 1;
        // The first anchor of a key is kept and later ones are only compared with it. Once a
        // disagreement has cleared has_previous, a later anchor that agrees does not set it again.
        const auto [at, inserted] = out.try_emplace(draw_key(record.draw), t);
        // Two anchors for one key that disagree leave it without a transform.
        if (!inserted && !(at->second.position == t.position && matrices_equal(at->second.matrix, t.matrix)))
            at->second.has_previous = 0;
    }
    // Must follow the loop, which still reads the old matrices through history.previous.
    history.previous = current;
    history.last_frame = frame;
}

// Writes for each record how far its texture coordinates moved since the stored frame, taken the
// short way round the period. Records without a usable counterpart keep a zero delta.
void glass_texture_deltas(GlassTextureHistory& history, std::span<const GlassTextureRecord> records,
                          std::uint64_t frame, std::span<std::array<float, 2>> out) {
    // Zeroed before any early return, so a caller's buffer never keeps deltas of an earlier run.
    std::fill(out.begin(), out.end(), std::array<float, 2>{});
    // A second run of one frame must not reach the swap below, which would make the frame its own
    // predecessor and lose the real one.
    if (history.valid && history.last_frame == frame) return;
    const bool deltas = history.valid && within_window(history.last_frame, frame);
    // After the swap of the last run this vector holds the entries of an older frame; only its
    // storage is reused.
    history.current.clear();
    for (const GlassTextureRecord& r : records)
        if (glass_usable(r)) history.current.push_back({glass_key(r), {r.s, r.t, r.period_s, r.period_t}, 0});
    settle_entries<5>(history.current, same_values);
    // The history is built even when no deltas can be given; then only this loop is skipped. The
    // index is bounded by both spans because they may differ in length.
    for (std::size_t i = 0; deltas && i < records.size() && i < out.size(); ++i) {
        const GlassTextureRecord& r = records[i];
        if (!glass_usable(r)) continue;
        // The record was put into this list above, so the search fails only when another record
        // has the same key with other values.
        const auto* now = find_entry<5>(history.current, glass_key(r));
        const auto* before = find_entry<5>(history.previous, glass_key(r));
        if (now == nullptr || before == nullptr || !(r.period_s == before->values[2]) ||
            !(r.period_t == before->values[3]))
            continue;
        // The remainder picks the nearest equivalent step: from 250 to 2 over a period of 256 the
        // difference is -248, which becomes 8. The result lies within half a period either way.
        out[i] = {std::remainderf(r.s - before->values[0], r.period_s),
                  std::remainderf(r.t - before->values[1], r.period_t)};
    }
    // Swapping hands this frame's settled entries to the next run without copying them. It has to
    // come after the searches, which use both vectors.
    std::swap(history.previous, history.current);
    history.last_frame = frame;
    history.valid = true;
}

// Works like glass_texture_deltas, but measures only t, uses a fixed period, and gives deltas only
// with continuity and for records that have a previous transform.
void beam_texture_deltas(BeamTextureHistory& history, std::span<const BeamTextureRecord> records, std::uint64_t frame,
                         bool continuity, std::span<std::array<float, 2>> out) {
    std::fill(out.begin(), out.end(), std::array<float, 2>{});
    if (history.valid && history.last_frame == frame) return;
    const bool deltas = continuity && history.valid && within_window(history.last_frame, frame);
    history.current.clear();
    for (const BeamTextureRecord& r : records)
        if (beam_usable(r)) history.current.push_back({beam_key(r), {r.s, r.t, 0.0f, 0.0f}, 0});
    // Only s and t can differ, because the other two values are stored as zero.
    settle_entries<7>(history.current, [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
        return a[0] == b[0] && a[1] == b[1];
    });
    for (std::size_t i = 0; deltas && i < records.size() && i < out.size(); ++i) {
        const BeamTextureRecord& r = records[i];
        if (r.has_previous == 0 || !beam_usable(r)) continue;
        const auto* now = find_entry<7>(history.current, beam_key(r));
        const auto* before = find_entry<7>(history.previous, beam_key(r));
        // A beam counts as scrolled only if s is exactly what it was; with any change in s the
        // record keeps its zero delta.
        if (now == nullptr || before == nullptr || !(r.s == before->values[0])) continue;
        // The beam's texture repeats every 32 units along t.
        out[i] = {0.0f, std::remainderf(r.t - before->values[1], 32.0f)};
    }
    std::swap(history.previous, history.current);
    history.last_frame = frame;
    history.valid = true;
}

// ---- HUD lists ---------------------------------------------------------------------------------

namespace {

// Screen position of the entry's model origin. The division relies on hud_call_usable having
// refused calls whose w is 0.001 or less.
float screen_x(const HudEntry& e) noexcept { return e.transform[3][0] / e.transform[3][3]; }
float screen_y(const HudEntry& e) noexcept { return e.transform[3][1] / e.transform[3][3]; }

// Compares words 2 to 4 only. Word 6, the list's position, is left out so that a list that moved
// is still recognised, and words 0 and 1, the pair and projection index, may change from frame to
// frame.
bool same_identity(const std::array<std::uint32_t, 7>& a, const std::array<std::uint32_t, 7>& b) noexcept {
    return a[2] == b[2] && a[3] == b[3] && a[4] == b[4];
}

/// A call that can stand for a HUD entry: on screen, with positions whose screen box has an area.
bool hud_call_usable(const CallShape& shape) {
    const Kiln::Matrix& t = shape.transform;
    const float w = t[3][3];
    // Written as a negated comparison so that a NaN w is refused too.
    if (!(w > 0.001f) || !std::isfinite(t[3][0] / w) || !std::isfinite(t[3][1] / w) || shape.positions.empty())
        return false;
    float low_x = INFINITY, high_x = -INFINITY, low_y = INFINITY, high_y = -INFINITY;
    for (const std::array<float, 3>& p : shape.positions) {
        const Kiln::Vector4 clip = row_times(p, t);
        // One vertex at or behind the viewer refuses the whole call, because its divided position
        // would distort the box.
        if (!(clip[3] > 0.001f)) return false;
        const float x = clip[0] / clip[3], y = clip[1] / clip[3];
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        low_x = std::min(low_x, x), high_x = std::max(high_x, x);
        low_y = std::min(low_y, y), high_y = std::max(high_y, y);
    }
    return high_x - low_x > 0.0f && high_y - low_y > 0.0f;
}

/// Neighbours a spacing b apart in y and level in x, each within d.
bool evenly_spaced(std::span<const HudEntry* const> sorted, float b, float d) {
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (!(std::fabs(screen_y(*sorted[i]) - screen_y(*sorted[i - 1]) - b) <= d) ||
            !(std::fabs(screen_x(*sorted[i]) - screen_x(*sorted[i - 1])) <= d))
            return false;
    return true;
}

// Gives the entry's index in the order the calls were recorded, not in sorted order. The pointer
// must come from this list's entries.
std::size_t place_of(const HudList& list, const HudEntry* entry) noexcept {
    return static_cast<std::size_t>(entry - list.entries.data());
}

}  // namespace

// The result points into the list, which must outlive it and must not gain or lose entries
// meanwhile. Entries of equal y keep their recorded order.
std::vector<const HudEntry*> sort_hud_entries(const HudList& list) {
    std::vector<const HudEntry*> sorted;
    sorted.reserve(list.entries.size());
    for (const HudEntry& e : list.entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const HudEntry* a, const HudEntry* b) { return screen_y(*a) < screen_y(*b); });
    return sorted;
}

// Lines the two sorted lists up with a shift of -1, 0 or 1 entries and requires exactly one shift
// to explain the textures. It then gives each current call the matrix of its counterpart, and
// returns how many calls received one.
std::uint32_t hud_list_rotation(const HudList& previous, const HudList& current, std::span<const CallShape> shapes,
                                PresentationHistoryFrame& out) {
    if (out.interval.framesElapsed == 0 || out.interval.viRate == 0) return 0;
    if (!same_identity(previous.slot, current.slot) || previous.entries.size() <= 2 || current.entries.size() <= 2)
        return 0;
    const std::vector<const HudEntry*> p = sort_hud_entries(previous);
    const std::vector<const HudEntry*> c = sort_hud_entries(current);
    // Mean distance between neighbours. Entries at y 0, 0.1 and 0.2 give b = 0.1 and a tolerance d
    // of 0.0025. It is zero when all entries share one y, which the next line refuses.
    const float b = (screen_y(*p.back()) - screen_y(*p.front())) / static_cast<float>(p.size() - 1);
    if (!(b > 0.0f)) return 0;
    const float d = 0.025f * b;
    if (!evenly_spaced(p, b, d) || !evenly_spaced(c, b, d)) return 0;

    int shift = 0, qualifying = 0;
    float offset = 0.0f;
    for (const int k : {-1, 0, 1}) {
        // Shift k pairs current entry i with previous entry i + k, so one list starts at its
        // second entry unless k is 0.
        const std::size_t ci = k == -1 ? 1 : 0, pi = k == 1 ? 1 : 0;
        const std::size_t length = std::min(c.size() - ci, p.size() - pi);
        // At most one entry of either list may stay without a partner. Two lists of three overlap
        // by two for k = 1; lists of five and three are refused for k = 0, because two would be
        // left over.
        if (c.size() - length > 1 || p.size() - length > 1) continue;
        const float o = screen_y(*c[ci]) - screen_y(*p[pi]);
        // An offset of a full spacing or more is already the business of another shift.
        if (!(std::fabs(o) < b)) continue;
        bool aligned = true, moved = false;
        std::uint32_t matched = 0, first_texture = 0;
        bool two_textures = false;
        for (std::size_t i = 0; i < length && aligned; ++i) {
            const HudEntry& ce = *c[ci + i];
            const HudEntry& pe = *p[pi + i];
            aligned = std::fabs(screen_y(ce) - screen_y(pe) - o) <= d && std::fabs(screen_x(ce) - screen_x(pe)) <= d;
            // Entries of different texture do not rule the shift out, they only do not count as
            // matched.
            if (!aligned || ce.texture != pe.texture) continue;
            if (matched == 0) first_texture = ce.texture;
            // At least two different textures must match, because a list that repeats one texture
            // would fit at any shift.
            two_textures = two_textures || ce.texture != first_texture;
            matched += 1;
            moved = moved || place_of(current, &ce) != place_of(previous, &pe);
        }
        if (!aligned || !two_textures) continue;
        // Accepts a shift if a matched entry changed its place in the recorded order, or if all
        // but one of the current entries matched and the list moved by more than the tolerance. A
        // list that stands still has neither.
        if (moved || (matched + 1 == c.size() && std::fabs(o) > d)) {
            shift = k;
            offset = o;
            qualifying += 1;
        }
    }
    // If two shifts fit, it is unknown which way the list went, so none is used.
    if (qualifying != 1) return 0;
    // All call indices are checked before the first write, so a refusal leaves the record as it
    // was.
    for (const HudEntry* e : c)
        if (e->call >= shapes.size() || e->call >= out.callEntries.size()) return 0;
    std::uint32_t given = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const HudEntry& e = *c[i];
        CallHistoryEntry& entry = out.callEntries[e.call];
        const CallShape& shape = shapes[e.call];
        // A call that already has a previous matrix keeps it and is not counted here.
        if (entry.interpolate != 0 || shape.transform_interpolable == 0 || shape.transform_unique == 0) continue;
        ShapeEntry candidate;
        // With previous y 0, 0.1, 0.2 and current y 0.05, 0.15, 0.25 scrolled by one, shift is 1
        // and offset is -0.05. Current entries 0 and 1 take previous entries 1 and 2; entry 2 has
        // no counterpart.
        const auto j = static_cast<std::ptrdiff_t>(i) + shift;
        if (j >= 0 && j < static_cast<std::ptrdiff_t>(p.size())) {
            candidate.transform = p[static_cast<std::size_t>(j)]->transform;
        } else {
            // The entry that came into view: its own matrix moved back by the list's offset.
            candidate.transform = e.transform;
            // The offset is a distance after the division by w, so it is scaled by w first. In the
            // example above, 0.25 becomes 0.30, one spacing below the previous last entry.
            candidate.transform[3][1] -= e.transform[3][3] * offset;
        }
        if (!vertices_screen_stable(candidate, shape)) continue;
        entry.previousTransform = candidate.transform;
        entry.interpolate = 1;
        given += 1;
    }
    return given;
}

// Rebuilds the frame's HUD lists from the call shapes, rotates those with a single counterpart,
// then records position changes of lists that have interpolated calls. The history is replaced at
// the end, so each record is compared with the frame before.
void rotate_hud_lists(Context& c, std::span<const HudListRecord> lists, PresentationHistoryFrame& out) {
    if (out.scene == 0) return;
    HudListHistory& history = c.hud_history;
    const auto lists_with = [&](const std::array<std::uint32_t, 7>& slot) {
        return std::count_if(lists.begin(), lists.end(),
                             [&](const HudListRecord& r) { return same_identity(r.slot, slot); });
    };
    std::vector<HudList> stored;
    for (const HudListRecord& record : lists) {
        HudList list{record.slot, {}};
        bool complete = true;
        for (std::size_t i = 0; i < record.calls.size() && complete; ++i) {
            const std::uint32_t call = record.calls[i];
            // One call that is out of range or unusable drops the whole list, since a gap would
            // upset the spacing test.
            complete = call < c.call_shape_list.size() && hud_call_usable(c.call_shape_list[call]);
            if (complete)
                list.entries.push_back({call, i < record.textures.size() ? record.textures[i] : 0,
                                        c.call_shape_list[call].transform});
        }
        const bool unique_now = lists_with(record.slot) == 1;
        if (complete && list.entries.size() > 2) {
            const HudList* before = nullptr;
            std::size_t matches = 0;
            // The pointer ends on the last match, which is used only when the count shows it was
            // the only one.
            for (const HudList& p : history.lists)
                if (same_identity(p.slot, record.slot)) before = &p, ++matches;
            if (matches == 1 && unique_now) {
                const std::uint32_t given = hud_list_rotation(*before, list, c.call_shape_list, out);
                if (given != 0)
                    diagnostics::write_interpolation_trace("hud-list-rotation", c.frame_number, record.slot[2],
                                                           static_cast<std::int32_t>(record.slot[3]),
                                                           static_cast<std::uint32_t>(list.entries.size()),
                                                           static_cast<std::int32_t>(given), 1.0f, 0, 0);
            }
            // Lists that share an identity are stored too. The next frame then finds two matches
            // and leaves the identity alone.
            stored.push_back(std::move(list));
        }
        // From here on only the slot matters, so lists that were incomplete or too short for a
        // rotation can still record a position change.
        if (out.interval.framesElapsed == 0 || out.interval.viRate == 0 || !unique_now) continue;
        const std::array<std::uint32_t, 7>* slot_before = nullptr;
        std::size_t slots = 0;
        for (const auto& s : history.slots)
            if (same_identity(s, record.slot)) slot_before = &s, ++slots;
        if (slots != 1) continue;
        const auto was = static_cast<std::int32_t>((*slot_before)[6]), now = static_cast<std::int32_t>(record.slot[6]);
        // Computed in 64 bits so that extreme words cannot overflow the subtraction. The step may
        // not exceed the width from word 2 to word 4: with 10 and 13 a step of 3 passes, with 10
        // and 12 it does not.
        const std::int64_t width = std::int64_t{static_cast<std::int32_t>(record.slot[4])} -
                                   static_cast<std::int32_t>(record.slot[2]);
        if (was == now || width < std::llabs(std::int64_t{now} - was)) continue;
        // Comes after the rotation so that matrices given just now count as well as earlier ones.
        const bool interpolated = std::any_of(record.calls.begin(), record.calls.end(), [&](std::uint32_t call) {
            return call < out.callEntries.size() && out.callEntries[call].interpolate != 0;
        });
        if (!interpolated) continue;
        // The slot record with its fourth rectangle word the previous position.
        HudSlotChange change;
        change.pairIndex = static_cast<std::int32_t>(record.slot[0]);
        change.projectionIndex = static_cast<std::int32_t>(record.slot[1]);
        change.values = {static_cast<std::int32_t>(record.slot[2]), static_cast<std::int32_t>(record.slot[3]),
                         static_cast<std::int32_t>(record.slot[4])};
        change.startBottom = was;
        change.endBottom = now;
        out.hudSlotChanges.push_back(change);
    }
    // The slots of every record are kept, but only the complete lists, so the two histories can
    // differ in length.
    history.slots.clear();
    for (const HudListRecord& record : lists) history.slots.push_back(record.slot);
    history.lists = std::move(stored);
}

}  // namespace zvk::graphics
