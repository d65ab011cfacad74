// Colour history: colours change between game frames too (fades, flashes, pulsing lights). The
// matcher keeps the previous frame's draw colours and vertex colours, each under a key made
// unique by its occurrence in the frame, so that two identical draws are each compared with their
// own counterpart. A draw whose combiner colours changed gets its previous colours; a vertex whose
// colour changed gets a colour delta that presentation blends back by.

#include <algorithm>
#include <cstring>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "render/core/core.h"

namespace zvk::graphics {

namespace {

constexpr std::uint64_t fnv_offset = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001B3ull;

/// The occurrence of each key among the equal keys before it, in order of appearance: the keys in
/// `keys` become unique.
void make_occurrence_keys(std::vector<std::pair<std::uint64_t, std::uint32_t>>& scratch, std::vector<std::uint64_t>& keys,
                          bool call_form) {
    scratch.clear();
    // Call keys of 0 stand for calls without a key and stay 0. Draw keys of 0 are numbered like
    // the others, so after this pass a draw key no longer shows whether it was 0.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != 0 || !call_form) scratch.push_back({keys[i], static_cast<std::uint32_t>(i)});
    // The index is the second sort field, so equal keys stay in order of appearance. Keys {7, 5,
    // 7} sort to (5,1), (7,0), (7,2) and get occurrences 0, 0 and 1.
    std::sort(scratch.begin(), scratch.end());
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < scratch.size(); ++i) {
        // The comparison reads the raw keys in the scratch list, because the entries of `keys` are
        // overwritten as the loop goes.
        n = i > 0 && scratch[i - 1].first == scratch[i].first ? n + 1 : 0;
        std::uint64_t& key = keys[scratch[i].second];
        // Setting the low bit keeps a call key from becoming 0, which would make the call look
        // keyless.
        key = call_form ? ((n * 0x9E3779B97F4A7C15ull) ^ key) | 1 : fnv1a_mix64(key, n);
    }
}

template <class Entry>
const Entry* find_key(const std::vector<Entry>& entries, std::uint64_t key) noexcept {
    // The binary search needs entries sorted by key, so each list goes through sort_by_key before
    // it becomes the history.
    const auto at = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.key < k; });
    return at != entries.end() && at->key == key ? &*at : nullptr;
}

template <class Entry>
void sort_by_key(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

/// The draw's key before its occurrence: what its first vertex is, else its rectangle; 0 without.
std::uint64_t draw_colour_key(const Context& c, const Kiln::DrawData& d, const PresentationHistoryFrame& record,
                              std::size_t pair, std::size_t k, const Kiln::Projection& projection,
                              const Kiln::DrawCallRecord& draw, std::span<const std::uint32_t> slice) {
    std::uint64_t h = fnv_offset;
    const auto fold = [&h](std::uint64_t v) { h = fnv1a_mix64(h, v); };
    // The tests run from billboard to identity to rigid part, and the first that holds decides the
    // key. A draw without indices goes straight to the rectangle test.
    if (!slice.empty()) {
        const std::uint32_t s = slice[0];
        const bool has_call = s < d.worldIndices.size();
        const std::uint32_t call = has_call ? d.worldIndices[s] : 0;
        const bool live = has_call && call < record.callEntries.size() && record.callEntries[call].interpolate != 0;
        if (live && call < c.call_tags.size() && c.call_tags[call].has_billboard != 0) {
            // The leading number, 1 to 4, separates the kinds of key, so a billboard and a rigid
            // part with the same words still hash differently.
            fold(1);
            for (const std::uint64_t w : c.call_tags[call].billboard) fold(w);
            return h;
        }
        // This case asks for a previous transform of the vertex itself, not for an interpolated
        // call as the billboard and rigid cases do.
        if (s < c.draw_keys.size() && s < c.previous_transforms.size() && c.draw_keys[s].identity != 0 &&
            c.previous_transforms[s].has_previous != 0) {
            fold(2);
            for (const std::uint64_t w : draw_key(c.draw_keys[s])) fold(w);
            return h;
        }
        if (s < c.vertex_records.size() && c.vertex_records[s].rigid_key[0] != 0 && live) {
            fold(3);
            for (const std::uint64_t w : c.vertex_records[s].rigid_key) fold(w);
            return h;
        }
    }
    // A large rectangle keeps its place in the frame and its state.
    const std::int64_t area = std::int64_t{rect_extent(draw.rect.left, draw.rect.right)} *
                              rect_extent(draw.rect.top, draw.rect.bottom);
    // An area of 19,200, such as 160 by 120, is the smallest that gets a key.
    if (projection.kind != 3 || area <= 19'199) return 0;
    fold(4);
    // The two indices share one word without overlap: k = 5 in pair 2 gives 0x0000000200000005. A
    // rectangle whose place shifts between frames therefore finds no counterpart.
    fold(static_cast<std::uint64_t>(k) | static_cast<std::uint64_t>(pair) << 32);
    fold(draw.combine);
    fold(draw.otherMode);
    return h;
}

std::array<float, 8> draw_colours(const Kiln::DrawCallRecord& draw) noexcept {
    return {draw.primColor[0], draw.primColor[1], draw.primColor[2], draw.primColor[3],
            draw.envColor[0],  draw.envColor[1],  draw.envColor[2],  draw.envColor[3]};
}

// The first component lands in the top byte: {0x11, 0x22, 0x33, 0x44} becomes 0x11223344. The
// delta loop in apply_vertex_colors unpacks in the same order.
std::uint32_t packed_colour(const std::array<std::uint8_t, 4>& c) noexcept {
    return std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
}

}  // namespace

// Returns the number of draws with a key, then the number whose colours changed. The keys read the
// call tags, so tagging has to come first.
std::array<std::uint64_t, 2> apply_color_blend(Context& c, Kiln::Workload& workload,
                                               const PresentationHistoryFrame& record) {
    std::array<std::uint64_t, 2> counts{};
    const Kiln::DrawData& d = workload.drawData;
    // One raw key per draw, in draw order; then each made unique by its occurrence.
    c.occurrence_keys.clear();
    for_each_draw(workload, [&](std::size_t i, std::size_t k, const Kiln::Projection& projection,
                                const Kiln::DrawCallRecord& draw, std::span<const std::uint32_t> slice) {
        c.occurrence_keys.push_back(draw_colour_key(c, d, record, i, k, projection, draw, slice));
    });
    make_occurrence_keys(c.occurrence_scratch, c.occurrence_keys, false);
    c.color_blend_next.clear();
    std::size_t n = 0;
    for_each_draw(workload, [&](std::size_t i, std::size_t k, const Kiln::Projection& projection,
                                Kiln::DrawCallRecord& draw, std::span<const std::uint32_t> slice) {
        // The index advances before any return, since both passes must visit the draws in the same
        // order for each to meet its own key.
        const std::uint64_t key = c.occurrence_keys[n++];
        // The raw key is computed again because numbering has hidden the zeros in occurrence_keys.
        if (draw_colour_key(c, d, record, i, k, projection, draw, slice) == 0) return;
        counts[0] += 1;
        const std::array<float, 8> now = draw_colours(draw);
        if (const Context::DrawColors* before = find_key(c.color_blend_history, key); before != nullptr) {
            bool changed = false;
            // Written as a negated equality, so a NaN component counts as changed.
            for (std::size_t v = 0; v < 8; ++v) changed = changed || !(before->values[v] == now[v]);
            if (changed) {
                std::memcpy(draw.previousColors[0].data(), before->values.data(), 4 * sizeof(float));
                std::memcpy(draw.previousColors[1].data(), before->values.data() + 4, 4 * sizeof(float));
                draw.previousColorWeight = 1.0f;
                counts[1] += 1;
            }
        }
        // Stored even when nothing matched, so that a draw seen for the first time has a
        // counterpart next frame.
        c.color_blend_next.push_back({key, now});
    });
    sort_by_key(c.color_blend_next);
    // The history reaches back one frame only: a draw missing from this frame is forgotten. The
    // old list's storage is reused for the next one.
    std::swap(c.color_blend_history, c.color_blend_next);
    return counts;
}

// Returns the number of calls whose stored colours are reused, then the number of vertices given a
// delta. It relies on the shapes and slot_in_call that build_call_shapes fills.
std::array<std::uint64_t, 2> apply_vertex_colors(Context& c, Kiln::Workload& workload,
                                                 const PresentationHistoryFrame& record) {
    std::array<std::uint64_t, 2> counts{};
    Kiln::DrawData& d = workload.drawData;
    const std::size_t slots = d.worldIndices.size();
    d.vertexScratch.assign(slots, Kiln::Vector4{});
    const std::vector<CallShape>& shapes = c.call_shape_list;

    // Call keys: the signature's hash, unique by occurrence; calls without positions have none.
    c.call_color_keys.assign(shapes.size(), 0);
    for (std::size_t call = 0; call < shapes.size(); ++call) {
        if (shapes[call].positions.empty()) continue;
        std::uint64_t h = fnv_offset;
        // The signature also holds the blocks added by tagging, so the same geometry with a
        // different tag gets a different key.
        for (const std::uint32_t word : shapes[call].signature) h = (h ^ word) * fnv_prime;
        c.call_color_keys[call] = h == 0 ? 1 : h;  // 0 marks a call without a key
    }
    make_occurrence_keys(c.occurrence_scratch, c.call_color_keys, true);

    // This frame's colour list of each keyed call.
    c.call_color_next.clear();
    c.call_color_words_next.clear();
    c.call_color_reuse.assign(shapes.size(), -1);
    std::vector<std::uint32_t>& first_word = c.call_color_first;
    first_word.assign(shapes.size(), 0);
    for (std::size_t call = 0; call < shapes.size(); ++call) {
        if (c.call_color_keys[call] == 0) continue;
        first_word[call] = static_cast<std::uint32_t>(c.call_color_words_next.size());
        // Each keyed call owns a run of words, one per position. With calls of 4 and 3 positions,
        // the runs start at 0 and 4 and the list ends at 7.
        c.call_color_words_next.resize(c.call_color_words_next.size() + shapes[call].positions.size(), 0);
    }
    const auto colour_slot = [&](std::size_t j, std::uint32_t& call, std::uint32_t& place) {
        if (j >= slots || j >= d.colors.size() || j >= c.slot_in_call.size()) return false;
        call = d.worldIndices[j];
        if (call >= shapes.size() || c.call_color_keys[call] == 0) return false;
        place = c.slot_in_call[j];
        // Keeps every read and write inside the call's own run of words.
        return place < shapes[call].positions.size();
    };
    for (std::size_t j = 0; j < slots; ++j) {
        std::uint32_t call = 0, place = 0;
        if (colour_slot(j, call, place)) c.call_color_words_next[first_word[call] + place] = packed_colour(d.colors[j]);
    }

    // Stored colours are reused for the same number of vertices under the same transform, or for a
    // call that is interpolated anyway.
    for (std::size_t call = 0; call < shapes.size(); ++call) {
        const std::uint64_t key = c.call_color_keys[call];
        if (key == 0) continue;
        const std::size_t count = shapes[call].positions.size();
        // Recorded before the reuse tests, so a call that fails them today can still be matched in
        // the next frame.
        c.call_color_next.push_back({key, shapes[call].transform, first_word[call], static_cast<std::uint32_t>(count)});
        const Context::CallColors* before = find_key(c.call_color_history, key);
        // With equal counts, every place valid in this call is also valid in the stored run.
        if (before == nullptr || before->count != count) continue;
        const bool interpolated = call < record.callEntries.size() && record.callEntries[call].interpolate != 0;
        if (!matrices_equal(before->transform, shapes[call].transform) && !interpolated) continue;
        c.call_color_reuse[call] = before->first;
        counts[0] += 1;
    }
    for (std::size_t j = 0; j < slots; ++j) {
        std::uint32_t call = 0, place = 0;
        if (!colour_slot(j, call, place) || c.call_color_reuse[call] < 0) continue;
        // The stored offset belongs to the previous frame's words, not to the list being filled
        // for this frame.
        const std::uint32_t before = c.call_color_words[static_cast<std::size_t>(c.call_color_reuse[call]) + place];
        const std::uint32_t now = packed_colour(d.colors[j]);
        // Unchanged vertices keep the zero delta set when vertexScratch was assigned.
        if (before == now) continue;
        for (std::size_t k = 0; k < 4; ++k) {
            const int shift = 24 - 8 * static_cast<int>(k);
            d.vertexScratch[j][k] =
                static_cast<float>(static_cast<int>((now >> shift) & 0xFF) - static_cast<int>((before >> shift) & 0xFF));
        }
        counts[1] += 1;
    }
    sort_by_key(c.call_color_next);
    std::swap(c.call_color_history, c.call_color_next);
    // Entries and words are swapped together because each entry's `first` is an offset into the
    // words of its own frame.
    std::swap(c.call_color_words, c.call_color_words_next);
    return counts;
}

}  // namespace zvk::graphics
