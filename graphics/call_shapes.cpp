// The call shapes of a game frame: each draw call's transform, vertex positions and signature,
// rebuilt from the renderer's workload at the frame's end. A call is one world matrix of the
// workload, its vertices those recorded under it.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "render/core/core.h"

namespace zvk::graphics {

void CallShape::reset() noexcept {
    signature.clear();
    positions.clear();
    transform = {};
    transform_interpolable = 1;
    transform_unique = 1;
    aim_sight = 0;
    rigid_camera.reset();
    tracked_key.reset();
    tracked_camera.reset();
    tracked_extra.reset();
    attached_point.reset();
}

std::size_t WorkloadView::call_count() const noexcept { return workload->drawData.worldMatrices.size(); }

std::size_t WorkloadView::vertex_count() const noexcept {
    return std::min(workload->drawData.positions.size(), workload->drawData.worldIndices.size());
}

Kiln::Matrix WorkloadView::call_transform(std::size_t call) const noexcept {
    const Kiln::DrawData& d = workload->drawData;
    if (call >= d.worldMatrices.size()) return {};
    // The camera of the call's first vertex; a call without one keeps its world matrix alone.
    if (call < d.worldFirstVertices.size()) {
        const std::uint32_t first = d.worldFirstVertices[call];
        if (first < d.projectionIndices.size() && d.projectionIndices[first] < d.viewProjectionMatrices.size())
            return Kiln::multiplyMatrix(d.worldMatrices[call], d.viewProjectionMatrices[d.projectionIndices[first]]);
    }
    return d.worldMatrices[call];
}

std::uint32_t WorkloadView::call_identifier(std::size_t call) const noexcept {
    const std::vector<std::uint32_t>& ids = workload->drawData.worldMatrixAddresses;
    return call < ids.size() ? ids[call] : 0;
}

bool WorkloadView::secondary_list_empty() const noexcept { return workload->secondaryMatrixAddresses.empty(); }

namespace {

// The renderer's pair as the matcher reads it: its colour image address is the framebuffer id,
// its depth image address the second identifying word, its colour format the flag byte; a pair
// whose scissor union is empty has its rectangle-empty byte set, and the first projection's kind
// is the pair's.
std::uint32_t pair_kind(const Kiln::FramebufferPair& pair) {
    return pair.projectionCount > 0 && !pair.projections.empty() ? pair.projections[0].kind : 0;
}

/// Each corner in order inside the sight's vertices and matrix adds one; the first that is not
/// (or has no vertex record) drops the sight.
void count_sight_corners(const Context& c, SightCandidate& candidate, const std::array<std::uint32_t, 3>& slots) {
    if (candidate.sight == nullptr) return;
    for (const std::uint32_t slot : slots) {
        if (slot >= c.vertex_records.size()) {
            candidate.sight = nullptr;
            return;
        }
        const VertexInterpolationRecord& record = c.vertex_records[slot];
        if (!sight_vertex_in_range(*candidate.sight, static_cast<std::uint32_t>(record.address),
                                   static_cast<std::uint32_t>(record.texcoord_address))) {
            candidate.sight = nullptr;
            return;
        }
        candidate.corners += 1;
    }
}

// The rectangle words of a HUD quad: in a triangle projection a draw's rectangle is its scissor,
// and the projection's the union of its draws' scissors, so the quads of one list share them.
using RectWords = std::array<std::uint32_t, 4>;
RectWords rect_words(const Kiln::IntRect& r) {
    return {static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top), static_cast<std::uint32_t>(r.right),
            static_cast<std::uint32_t>(r.bottom)};
}

bool quad_words(const Kiln::DrawCallRecord& draw, std::uint32_t first, std::uint32_t second) {
    return draw.quadWords[0] == first && draw.quadWords[1] == second;
}

bool same_state(const Kiln::DrawCallRecord& a, const Kiln::DrawCallRecord& b) {
    return a.keyWord == b.keyWord && std::equal(std::begin(a.stateWords), std::end(a.stateWords), b.stateWords);
}

/// The draws k and k + 1 of a HUD projection open and close one textured rectangle.
bool hud_quad_pair(const Kiln::Projection& projection, std::span<const Kiln::DrawCallRecord> draws, std::size_t k,
                   const Kiln::DrawData& d, std::size_t position) {
    if (projection.kind != 2 || k % 2 != 0 || k + 1 >= draws.size()) return false;
    const Kiln::DrawCallRecord& first = draws[k];
    const Kiln::DrawCallRecord& second = draws[k + 1];
    return first.scissor.left > 0 && first.scissor.top > 0 && first.triangleCount == 1 && quad_words(first, 1, 1) &&
           first.firstTile < d.textureRecords.size() && position <= d.faceIndices.size() &&
           d.faceIndices.size() - position >= 6 && second.triangleCount == 1 && quad_words(second, 1, 0) &&
           same_state(first, second);
}

/// The quad's call when all six corners belong to it and are plain HUD vertices: read from RDRAM,
/// with texture coordinates of their own, and no object, rigid part or billboard of the scene.
std::optional<std::uint32_t> hud_quad_call(const Context& c, const Kiln::DrawData& d, std::size_t calls,
                                           std::span<const std::uint32_t> corners) {
    const std::uint32_t first = corners[0];
    if (first >= d.worldIndices.size() || d.worldIndices[first] >= calls) return std::nullopt;
    const std::uint32_t call = d.worldIndices[first];
    for (const std::uint32_t slot : corners) {
        if (slot >= d.worldIndices.size() || d.worldIndices[slot] != call || slot >= c.vertex_records.size())
            return std::nullopt;
        const VertexInterpolationRecord& r = c.vertex_records[slot];
        if (r.address == 0 || r.texcoord_address == 0 || r.header.identity != 0 || r.rigid_present != 0 ||
            r.billboard_present != 0)
            return std::nullopt;
    }
    return call;
}

}  // namespace

std::vector<HudListRecord> collect_hud_quads(Context& c, const WorkloadView& workload) {
    std::vector<HudListRecord> lists;
    const Kiln::Workload& w = *workload.workload;
    const Kiln::DrawData& d = w.drawData;
    const std::span<const std::uint32_t> indices = d.faceIndices;
    const std::size_t calls = std::min(workload.call_count(), c.call_shape_list.size());
    // One running position over the whole workload: each triangle projection's draws take their
    // indices in recording order, after those of the projections before.
    std::size_t position = 0;
    const std::size_t pairs = std::min<std::size_t>(w.framebufferPairCount, w.framebufferPairs.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const Kiln::FramebufferPair& pair = w.framebufferPairs[i];
        const std::size_t projections = std::min<std::size_t>(pair.projectionCount, pair.projections.size());
        for (std::size_t j = 0; j < projections; ++j) {
            const Kiln::Projection& projection = pair.projections[j];
            if (!projection.usesViewport()) continue;
            const RectWords area = rect_words(projection.scissorUnion);
            HudListRecord record;
            record.slot = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), area[0], area[1], area[2],
                           area[3], area[3]};
            const std::span<const Kiln::DrawCallRecord> draws(
                projection.drawCalls.data(), std::min<std::size_t>(projection.drawCallCount, projection.drawCalls.size()));
            for (std::size_t k = 0; k < draws.size(); ++k) {
                const std::size_t at = position;
                position = std::min<std::size_t>(position + 3ull * draws[k].triangleCount, indices.size());
                if (!hud_quad_pair(projection, draws, k, d, at)) continue;
                const std::span<const std::uint32_t> corners = indices.subspan(at, 6);
                const std::optional<std::uint32_t> call = hud_quad_call(c, d, calls, corners);
                if (!call) continue;
                const Kiln::DrawCallRecord& first = draws[k];
                const RectWords rect = rect_words(first.scissor);
                // The renderer names a quad's texture by its key word, which it takes from the
                // first tile's load while the draw is recorded.
                const std::uint32_t texture = first.keyWord;
                CallShape& shape = c.call_shape_list[*call];
                const std::uint32_t head[] = {signature_hud_quad,  static_cast<std::uint32_t>(k / 2),
                                              texture,             rect[0],
                                              rect[1],             rect[2],
                                              first.stateWords[2], first.stateWords[0],
                                              first.stateWords[1]};
                append_signature_words(shape, head);
                for (const std::uint32_t slot : corners) {
                    const VertexInterpolationRecord& r = c.vertex_records[slot];
                    const std::uint32_t pair_words[] = {static_cast<std::uint32_t>(r.address),
                                                        static_cast<std::uint32_t>(r.texcoord_address)};
                    append_signature_words(shape, pair_words);
                }
                if (area == rect && area == rect_words(draws[k + 1].scissor)) {
                    record.calls.push_back(*call);
                    record.textures.push_back(texture);
                }
            }
            // A list only when every pair of its draws formed a quad inside its rectangle.
            if (!record.calls.empty() && record.calls.size() * 2 == draws.size()) lists.push_back(std::move(record));
        }
    }
    return lists;
}

std::uint64_t find_hud_index_limit(const Kiln::Workload& workload) noexcept {
    const std::uint64_t n = workload.drawData.faceIndices.size();
    const std::size_t k = workload.framebufferPairCount;
    if (k <= 2 || workload.framebufferPairs.size() < k) return n;
    const Kiln::FramebufferPair& L = workload.framebufferPairs[k - 1];
    const Kiln::FramebufferPair& M = workload.framebufferPairs[k - 2];
    const Kiln::FramebufferPair& F = workload.framebufferPairs[k - 3];
    if (L.colorWidth != 320 || L.colorFormat != 0 || pair_kind(L) != 2) return n;
    if (F.colorAddress != L.colorAddress || L.depthAddress != F.depthAddress || L.depthAddress != M.colorAddress)
        return n;
    if (!M.scissorUnion.isEmpty() || L.colorAddress == L.depthAddress) return n;
    if (L.projectionCount != 1 || L.projections.empty()) return n;
    const Kiln::Projection& p = L.projections[0];
    if (p.kind != 2 || p.drawCalls.size() < p.drawCallCount) return n;
    std::uint64_t e = 0;
    for (std::uint32_t i = 0; i < p.drawCallCount; ++i) e += 3ull * p.drawCalls[i].triangleCount;
    return e > n ? n : n - e;
}

std::span<const std::uint32_t> draw_index_slice(const Kiln::Projection& projection, std::uint32_t triangles,
                                                std::span<const std::uint32_t> indices, std::size_t& position) noexcept {
    if (!projection.usesViewport()) return {};
    const std::size_t count = 3ull * triangles;
    if (position <= indices.size() && count <= indices.size() - position) {
        const auto slice = indices.subspan(position, count);
        position += count;
        return slice;
    }
    position = indices.size();
    return {};
}

void build_call_shapes(Context& c, const WorkloadView& workload) {
    const Kiln::DrawData& d = workload.workload->drawData;
    const std::size_t calls = workload.call_count();
    // 1. One shape per call, reset; the vectors keep their storage across frames.
    c.call_shape_list.resize(calls);
    for (CallShape& shape : c.call_shape_list) shape.reset();
    // 2. The slots' places in their calls, and each call's full positions.
    const std::size_t slots = d.worldIndices.size();
    c.slot_in_call.assign(slots, 0);
    c.call_vertex_counts.assign(calls, 0);
    const auto full = [&](std::size_t j) { return j < d.positions.size(); };
    for (std::size_t j = 0; j < slots; ++j)
        if (d.worldIndices[j] < calls && full(j)) c.call_vertex_counts[d.worldIndices[j]] += 1;
    // 3. Room, transforms and whether a keyed match is possible at all.
    const std::uint8_t interpolable = workload.secondary_list_empty() ? 1 : 0;
    for (std::size_t call = 0; call < calls; ++call) {
        CallShape& shape = c.call_shape_list[call];
        shape.positions.reserve(c.call_vertex_counts[call]);
        shape.signature.reserve(6 * c.call_vertex_counts[call] + 11);
        shape.transform = workload.call_transform(call);
        shape.transform_interpolable = interpolable;
    }
    // 4. Positions in slot order, their bit patterns first in the signature.
    for (std::size_t j = 0; j < slots; ++j) {
        const std::uint16_t call = d.worldIndices[j];
        if (call >= calls || !full(j)) continue;
        CallShape& shape = c.call_shape_list[call];
        c.slot_in_call[j] = static_cast<std::uint32_t>(shape.positions.size());
        const Kiln::Float3& p = d.positions[j];
        std::uint32_t words[3];
        std::memcpy(words, p.data(), sizeof words);
        append_signature_words(shape, words);
        shape.positions.push_back({p[0], p[1], p[2]});
    }
    // 5. The end of the positions and their count.
    for (CallShape& shape : c.call_shape_list) {
        shape.signature.push_back(signature_end_of_positions);
        shape.signature.push_back(static_cast<std::uint32_t>(shape.positions.size()));
    }
}

TriangleScan scan_triangles(Context& c, const WorkloadView& workload, std::uint64_t hud_limit) {
    TriangleScan scan;
    const Kiln::DrawData& d = workload.workload->drawData;
    const std::vector<std::uint32_t>& indices = d.faceIndices;
    const std::size_t calls = std::min(workload.call_count(), c.call_shape_list.size());
    // The aim-sight candidates: per call, the last sight record of its identifier.
    c.sight_candidates.clear();
    if (c.scene_identity != nullptr && !c.scene_identity->sights.empty()) {
        c.sight_candidates.assign(c.call_shape_list.size(), SightCandidate{});
        const std::size_t named = std::min(c.sight_candidates.size(), d.worldMatrixAddresses.size());
        for (std::size_t call = 0; call < named; ++call)
            for (const SightRecord& sight : c.scene_identity->sights)
                if (sight.call_identifier == workload.call_identifier(call)) c.sight_candidates[call].sight = &sight;
    }
    if (indices.size() < 3) return scan;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const std::array<std::uint32_t, 3> slot{indices[i], indices[i + 1], indices[i + 2]};
        if (slot[0] >= d.worldIndices.size() || slot[1] >= d.worldIndices.size() || slot[2] >= d.worldIndices.size())
            continue;
        const std::array<std::uint32_t, 3> call{d.worldIndices[slot[0]], d.worldIndices[slot[1]],
                                                d.worldIndices[slot[2]]};
        if (call[0] >= calls || call[1] >= calls || call[2] >= calls) continue;
        if (!c.sight_candidates.empty()) {
            if (call[0] == call[1] && call[1] == call[2])
                count_sight_corners(c, c.sight_candidates[call[0]], slot);
            else
                for (const std::uint32_t k : call) c.sight_candidates[k].sight = nullptr;
        }
        if (call[0] == call[1] && call[1] == call[2]) {
            const std::uint32_t corners[3] = {c.slot_in_call[slot[0]], c.slot_in_call[slot[1]], c.slot_in_call[slot[2]]};
            append_signature_words(c.call_shape_list[call[0]], corners);
            continue;
        }
        scan.cross_call += 1;
        const std::array<CallShape*, 3> shapes{&c.call_shape_list[call[0]], &c.call_shape_list[call[1]],
                                               &c.call_shape_list[call[2]]};
        // A HUD triangle that spans calls names its corners by where the game keeps them; a corner
        // of a scene object (identity, rigid part or billboard) has no such name and declines.
        if (i >= hud_limit && slot[0] < c.vertex_records.size() && slot[1] < c.vertex_records.size() &&
            slot[2] < c.vertex_records.size()) {
            std::array<std::array<std::uint32_t, 2>, 3> corners{};
            for (std::size_t k = 0; k < 3; ++k) {
                const VertexInterpolationRecord& r = c.vertex_records[slot[k]];
                if (r.header.identity == 0 && r.rigid_present == 0 && r.billboard_present == 0)
                    corners[k] = {static_cast<std::uint32_t>(r.address), static_cast<std::uint32_t>(r.texcoord_address)};
            }
            if (append_cross_call_triangle(shapes, corners)) continue;
        }
        if (mark_shared_call_matrices(shapes)) scan.shared_transform += 1;
    }
    return scan;
}

}  // namespace zvk::graphics
