/*
 * Pairs the matrices, tiles and look-at records of a frame state's workloads with their
 * counterparts in the previous state, so that later drawing can blend between the two.
 * prepareFrameState groups projections that show one camera and must run on a state before
 * matchWorkloadTransforms does. That call first matches matrices by group id, workload by
 * workload, then pairs the projection groups by camera distance and, inside each pair, finds equal
 * draws by hash to propose further candidates. A match copies the previous state's history before
 * adding the new matrix, which is how motion carries over from frame to frame. Working lists live
 * in one per-thread scratch object that the steps share.
 */
#include "render/core/transform_matching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <xxhash.h>

#include "render/core/buffer_uploader.h"
#include "render/core/workload_buffers.h"

namespace Kiln {

namespace {

namespace Setting = TransformGroupSetting;

// Fills the parts of a score that was rejected, so that even a reader who ignores the valid flag
// sees the worst possible value.
constexpr float largest = std::numeric_limits<float>::max();
// Being the largest 32-bit value, it also fails the ordinary bounds checks here: pairDraws rejects
// it with its indexLimit test and groupAt with the size of the group list.
constexpr std::uint32_t noIndex = 0xFFFFFFFF;
// Lighting and texture generation together: the draw's texture coordinates come from the look-at
// directions, whose records are the "extended" ones matched here.
constexpr std::uint32_t lookAtGeometryBits = 0x60000;
// Loops over a group's members stop here, since a larger member number would spill into the draw
// bits of the key. Members past the limit get neither draw hashes nor a camera match.
constexpr std::size_t memberLimit = 1024;    // 10 bits of a draw key's value
constexpr std::size_t drawLimit = 1u << 20;  // 20 bits

// The lookup takes two steps, from matrix index to group index to record. A matrix past the end of
// the index list and a group index past the end of the records both give null, so callers need no
// check of their own.
const TransformGroup* groupAt(const DrawData& d, const std::vector<std::uint32_t>& indices, std::uint32_t index) {
    const std::uint32_t group = index < indices.size() ? indices[index] : noIndex;
    return group < d.transformGroups.size() ? &d.transformGroups[group] : nullptr;
}
const TransformGroup* worldGroup(const Workload& w, std::uint32_t index) {
    return groupAt(w.drawData, w.drawData.worldGroupIndices, index);
}
const TransformGroup* cameraGroup(const Workload& w, std::uint32_t camera) {
    return groupAt(w.drawData, w.drawData.projectionGroupIndices, camera);
}
/// A matrix without a group record has no group.
std::int32_t groupId(const TransformGroup* group) {
    // The signed form is what the comparisons with anyTransformGroup and with 0 work on. Id 0 is
    // never paired by id: collectTransformGroups sends such matrices to the reset list.
    return group != nullptr ? static_cast<std::int32_t>(group->identifier) : 0;
}
// With no group every mode reads as 0, which turns the matching switch of the history off.
std::uint8_t setting(const TransformGroup* group, std::size_t index) {
    return group != nullptr ? group->settings[index] : 0;
}

// Resolves the three indices one level at a time. The count in use and the size of the vector are
// both tested, so an entry that lies in the vector but beyond the count is not returned. Null
// means that the reference names nothing.
const Projection* projectionAt(const WorkloadQueue& queue, const ProjectionReference& r) {
    if (r.workloadIndex >= queue.workloads.size()) return nullptr;
    const Workload& w = queue.workloads[r.workloadIndex];
    if (r.pairIndex >= w.framebufferPairCount || r.pairIndex >= w.framebufferPairs.size()) return nullptr;
    const FramebufferPair& pair = w.framebufferPairs[r.pairIndex];
    if (r.projectionIndex >= pair.projectionCount || r.projectionIndex >= pair.projections.size()) return nullptr;
    return &pair.projections[r.projectionIndex];
}

/// The projection's camera index when all three camera matrices exist for it.
std::uint32_t cameraOf(const WorkloadQueue& queue, const ProjectionReference& r) {
    // A result other than noIndex promises that the view, projection and view-projection lists can
    // all be indexed with it, and callers do so without a further check.
    const Projection* projection = projectionAt(queue, r);
    if (projection == nullptr) return noIndex;
    const DrawData& d = queue.workloads[r.workloadIndex].drawData;
    const std::uint32_t camera = projection->transformIndex;
    const bool present = camera < d.viewMatrices.size() && camera < d.projectionMatrices.size() &&
                         camera < d.viewProjectionMatrices.size();
    return present ? camera : noIndex;
}

bool usesDepth(const FramebufferPair& pair) { return pair.depthRead != 0 || pair.depthWrite != 0; }

// The triple product of the rows. Its sign tells a mirrored matrix from an unmirrored one, which
// is all that scoreFeatures reads from it.
float determinant3x3(const Matrix& m) { return dot3(m[0], cross3(m[1], m[2])); }

/// The point (x, y, z, 1) through `m`, divided by its w unless w is about 0.
Vector4 projected(const Vector4& point, const Matrix& m) {
    // The point is a row vector, so row 3 of the matrix is the translation and is added whole: the
    // fourth component of the point is not read and counts as 1.
    Vector4 p{};
    for (std::size_t c = 0; c < 4; ++c) p[c] = point[0] * m[0][c] + point[1] * m[1][c] + point[2] * m[2][c] + m[3][c];
    // Near w = 0 the division would give huge or infinite coordinates, so the undivided ones are
    // kept.
    if (std::fabs(p[3]) >= 1e-6f) {
        for (std::size_t c = 0; c < 3; ++c) p[c] /= p[3];
    }
    return p;
}

/// The vertices [first, end) of world matrix `index`: up to the next matrix's first vertex.
std::array<std::size_t, 2> worldVertices(const Workload& workload, std::uint32_t index) {
    // Example: with first vertices {0, 4, 10} and 12 vertices, matrix 1 owns [4, 10) and matrix 2,
    // the last one, [10, 12). An index past the list owns nothing.
    const DrawData& d = workload.drawData;
    if (index >= d.worldFirstVertices.size()) return {0, 0};
    const std::size_t first = d.worldFirstVertices[index];
    const std::size_t end =
        index + 1 < d.worldFirstVertices.size() ? d.worldFirstVertices[index + 1] : workload.vertexCount();
    // First vertices that run backwards would make end smaller than first, and the unsigned
    // subtraction in computeVertexMotion would then wrap. The maximum turns that case into an
    // empty run.
    return {first, std::max(first, end)};
}

/// Whether two runs of per-vertex values hold other bytes: compared directly, which decides as a
/// comparison of their hashes would, without the chance of two runs sharing a hash.
template <typename Element>
bool differ(const std::vector<Element>& a, std::size_t first, const std::vector<Element>& b, std::size_t otherFirst,
            std::size_t count) {
    // Both runs must lie inside their vectors, which the callers check first. As bytes are
    // compared, +0 and -0 count as different, and an empty run never differs.
    return std::memcmp(a.data() + first, b.data() + otherFirst, count * sizeof(Element)) != 0;
}

/// current - previous, less the whole wrap periods of a change beyond half a period.
float wrappedChange(float current, float previous, float wrap) {
    // Example: with wrap 32, going from 31 to 1 is a raw change of -30. That exceeds half a
    // period, -30 / 32 rounds to -1, and -30 + 32 leaves a step of 2 forward. A wrap of 0 leaves
    // the raw change alone.
    float change = current - previous;
    const float period = std::fabs(wrap);
    if (period > 0.0f && std::fabs(change) > period * 0.5f) {
        change -= std::nearbyint(change / period) * period;
    }
    return change;
}

// A draw in the hash list of a projection group: member bits 0-9, draw bits 10-29, then whether
// its transform range has matchable groups, tiles and look-at records.
constexpr std::uint64_t vertexGroupBit = std::uint64_t{1} << 30;
constexpr std::uint64_t tileBit = std::uint64_t{1} << 31;
// Set when a matrix of the draw has tile mode 2. If both draws of a pair carry it, pairDraws also
// demands equal texture hashes before it pairs two tiles.
constexpr std::uint64_t extendedBit = std::uint64_t{1} << 32;

// The draw pointer leads into the projection's own list, so a key is usable only while that list
// stays unchanged. Both key lists are rebuilt for each pair of projection groups.
struct DrawKey {
    std::uint64_t hash;
    std::uint64_t value;
    const DrawCallRecord* draw;
    std::uint32_t workload;
    // The group id of a draw of one world matrix matched through draws; 0 for any other draw.
    std::int32_t single;
    /// By hash, then in recording order.
    bool operator<(const DrawKey& other) const {
        // Hash has to be the leading criterion, because the search with lowerHash relies on equal
        // hashes standing next to each other. The value settles ties and so keeps the order
        // repeatable.
        return hash < other.hash || (hash == other.hash && value < other.value);
    }
};
// Compares by hash alone, so that equal_range returns all previous draws with the same hash
// whatever their value.
bool lowerHash(const DrawKey& a, const DrawKey& b) { return a.hash < b.hash; }

/// A candidate counterpart: index `current` of the current workload `workload`, index `previous`
/// of the workload that workload follows. Packed into one key that orders by workload, current
/// index, previous index; indices from 2^21 on are not paired.
struct IndexPair {
    std::uint32_t workload;
    std::uint32_t current;
    std::uint32_t previous;
};
constexpr std::uint32_t indexLimit = 1u << 21;
// Workload 1, current 2, previous 3 give (1 << 42) + (2 << 21) + 3 = 4398050705411. Shifting a key
// right by 21 leaves workload and current index together, which matchWorlds uses to notice a new
// current matrix. A larger index would spill into the field above it.
std::uint64_t pairKey(std::uint32_t workload, std::uint32_t current, std::uint32_t previous) {
    return (std::uint64_t{workload} << 42) | (std::uint64_t{current} << 21) | previous;
}
IndexPair unpack(std::uint64_t key) {
    return {static_cast<std::uint32_t>(key >> 42), static_cast<std::uint32_t>((key >> 21) & (indexLimit - 1)),
            static_cast<std::uint32_t>(key & (indexLimit - 1))};
}

/// Ascending score, equal scores in key order: the order a stable sort of the sorted keys gives.
struct ScoredPair {
    // The key tie-break makes this a total order for distinct keys, so the plain std::sort in
    // matchGroups gives a repeatable result. A NaN score would break it and has to be kept out.
    std::uint64_t key;
    float score;
    bool operator<(const ScoredPair& other) const {
        return score < other.score || (score == other.score && key < other.key);
    }
};

/// What a score reads of one world matrix seen through a view-projection.
struct TransformFeatures {
    // These values depend on one matrix and its view only, so they can be computed once and reused
    // for the many candidate pairs that the matrix appears in.
    float determinant;  // of the upper 3 x 3
    Vector4 translation;
    std::array<Vector4, 3> axes;  // the rows, normalised
    Vector4 screen;               // the translation through the view-projection
};

using FeatureCache = std::array<std::vector<TransformFeatures>, WorkloadQueue::workloadCount>;
using StampCache = std::array<std::vector<std::uint32_t>, WorkloadQueue::workloadCount>;

/// The render thread's working storage, kept between calls.
struct MatchScratch {
    // Indexed by workload. matchTransform raises the flags and matchWorkloadTransforms clears them
    // at its start and reads them at its end to decide which streams to upload.
    std::array<VertexDeltas, WorkloadQueue::workloadCount> deltas{};
    std::vector<DrawKey> currentDraws;
    std::vector<DrawKey> previousDraws;
    std::vector<std::uint64_t> worlds;      // candidate world matrix pairs, by key
    std::vector<std::uint64_t> candidates;  // the heap over them (see matchWorlds)
    std::array<const Matrix*, WorkloadQueue::workloadCount> views{};  // of the group's members, by workload
    std::array<const Matrix*, WorkloadQueue::workloadCount> previousViews{};
    std::vector<std::uint64_t> tiles;
    std::vector<std::uint64_t> lookAts;
    // The world matrices' features by workload, valid where their stamp is the current one.
    FeatureCache currentFeatures;
    StampCache currentStamps;
    FeatureCache previousFeatures;
    StampCache previousStamps;
    // Raised for each pair of projection groups, which makes the cached features of the pair
    // before stale without clearing them.
    std::uint32_t stamp = 0;
    // matchGroups walks this list, and holds the two used lists below, while
    // matchProjectionTransforms runs. The code called from there must leave these three alone.
    std::vector<ScoredPair> groupPairs;
    std::vector<bool> currentUsed;
    std::vector<bool> previousUsed;
    std::vector<BufferUpload> uploads;
};

// One instance per thread lets the vectors keep their capacity from call to call. It also means
// that a matching call must not start another one on the same thread, as both would write the same
// lists.
MatchScratch& scratch() {
    thread_local MatchScratch storage;
    return storage;
}

/// Everything one matching call reads and writes.
struct Matching {
    // Holds references only, so the states and the queue must outlive it. The flags gather up over
    // all the groups and are returned at the end.
    FrameState& current;
    const FrameState& previous;
    WorkloadQueue& queue;
    MatchScratch& s;
    TransformMatchFlags flags;

    Workload& workload(std::uint32_t index) { return queue.workloads[index]; }
    /// The current record of a listed workload that has a counterpart, else null.
    WorkloadInterpolation* record(std::uint32_t index) {
        // Null stops the draw and camera matching of a workload that matchWorkload never linked,
        // since there is no previous workload to look in.
        if (index >= current.interpolationRecords.size()) return nullptr;
        WorkloadInterpolation& r = current.interpolationRecords[index];
        return r.enabled != 0 && r.previousWorkload < queue.workloads.size() ? &r : nullptr;
    }
    /// The previous state's record of a workload, when that state was matched and it was filled.
    const WorkloadInterpolation* previousRecord(std::uint32_t index) const {
        // Records are looked up by workload index, not by position in the state's list. Null
        // simply means that no history is carried on: the match still works, but prediction and
        // smoothness start afresh.
        if (previous.matched == 0 || index >= previous.interpolationRecords.size()) return nullptr;
        const WorkloadInterpolation& r = previous.interpolationRecords[index];
        return r.enabled != 0 ? &r : nullptr;
    }

    void matchWorkload(std::uint32_t c, std::uint32_t f);
    /// False when the indices name no matrices.
    bool matchTransform(std::uint32_t c, std::uint32_t i, std::uint32_t j);
    /// The previous state's history of a previous world matrix, when there is one.
    const TransformHistory* history(std::uint32_t previousWorkload, std::uint32_t index) const;
    const TransformFeatures& features(std::uint32_t workloadIndex, std::uint32_t index, const Matrix& view,
                                      FeatureCache& cache, StampCache& stamps);
    void matchGroups(const std::vector<ProjectionGroup>& groups, const std::vector<ProjectionGroup>& previousGroups);
    void matchProjectionTransforms(const ProjectionGroup& a, const ProjectionGroup& b);
    void matchCamera(const ProjectionGroup& a, const ProjectionGroup& b, std::size_t m,
                     std::array<const TransformMatch*, WorkloadQueue::workloadCount>& firstMatched);
    /// Candidate counterparts of the world matrices, tiles and look-at record of draw `e` of
    /// workload `w` among those of draw `p` of `f`, the workload `w` follows.
    void pairDraws(const Workload& w, const Workload& f, const DrawKey& e, const DrawKey& p);
    void matchWorlds();
    /// In pair order, each pair whose current record is not matched and whose previous one is
    /// not used yet: `fill` makes the current record (the previous state's record of the
    /// previous one, when there is one, is given to carry on) and says whether it matched.
    template <typename Match, typename Fill>
    void matchFreePairs(std::vector<std::uint64_t>& pairs, std::vector<Match> WorkloadInterpolation::*matches,
                        std::vector<bool> WorkloadInterpolation::*used, Fill fill);
    void matchTiles();
    void matchLookAts();
};

// Appends a key for each draw that could yield a candidate. Draws from the two frames with equal
// hashes are treated as possible counterparts, so whatever goes into the hash must stay the same
// from frame to frame for an object to be followed.
void hashDrawCalls(std::uint32_t member, std::uint32_t workloadIndex, const Workload& workload,
                   const Projection& projection, std::vector<DrawKey>& out) {
    const std::uint32_t count = std::min<std::uint32_t>(projection.drawCallCount, projection.drawCalls.size());
    for (std::uint32_t index = 0; index < count && index < drawLimit; ++index) {
        const DrawCallRecord& draw = projection.drawCalls[index];
        std::uint32_t h = 0;
        bool vertexGroup = false;
        bool tiles = false;
        bool lookAts = false;
        std::int32_t single = 0;
        if (draw.minWorldIndex <= draw.maxWorldIndex) {
            for (std::uint32_t t = draw.minWorldIndex; t <= draw.maxWorldIndex; ++t) {
                const TransformGroup* g = worldGroup(workload, t);
                const std::int32_t id = groupId(g);
                // The multiplication makes the order of the ids count: ids 1, 2 give 1 and then 2
                // ^ 33 = 35, while ids 2, 1 give 2 and then 1 ^ 66 = 67.
                h = static_cast<std::uint32_t>(id) ^ (h * 33);
                // A non-zero id of kind 0 is left out because matchWorkload already pairs it
                // through the id map. Only the wildcard id and kind 1 depend on finding equal
                // draws.
                const bool matchable = id == anyTransformGroup || (id != 0 && setting(g, Setting::kind) == 1);
                vertexGroup = vertexGroup || matchable;
                tiles = tiles || setting(g, Setting::tileMode) != 0;
                lookAts = lookAts || setting(g, Setting::tileMode) == 2;
                // Lets pairDraws skip the group lookups for the common draw that uses just one
                // matrix.
                if (draw.minWorldIndex == draw.maxWorldIndex && matchable) single = id;
            }
        }
        // Such a draw could add no world, tile or look-at candidate, so leaving it out keeps the
        // sort and the search short.
        if (!vertexGroup && !tiles && !lookAts && (draw.geometryMode & lookAtGeometryBits) != lookAtGeometryBits) {
            continue;
        }
        // The render state, the geometry mode and the texture settings with the groups' ids. The
        // draw's first face index is left out: it moves whenever an earlier draw's triangle count
        // changes, and would keep every later draw from finding its counterpart.
        const std::uint32_t textureWord = std::uint32_t{draw.textureOn} | (std::uint32_t{draw.textureTile} << 8) |
                                          (std::uint32_t{draw.textureLevels} << 16);
        // The fields take 8 + 8 + 4 + 4 + 4 = 28 bytes. Copying them one by one into a byte array
        // keeps padding out of the hash, as padding bytes could differ between two otherwise equal
        // draws.
        std::uint8_t record[28];
        std::memcpy(record, &draw.combine, 8);
        std::memcpy(record + 8, &draw.otherMode, 8);
        std::memcpy(record + 16, &draw.geometryMode, 4);
        std::memcpy(record + 20, &textureWord, 4);
        std::memcpy(record + 24, &h, 4);
        const std::uint64_t value = member | (std::uint64_t{index} << 10) | (vertexGroup ? vertexGroupBit : 0) |
                                    (tiles ? tileBit : 0) | (lookAts ? extendedBit : 0);
        out.push_back({XXH3_64bits(record, sizeof(record)), value, &draw, workloadIndex, single});
    }
}

/// The look-at record a draw's first vertex uses, or noIndex.
std::uint32_t lookAtRecordOf(const Workload& workload, const DrawCallRecord& draw) {
    const DrawData& d = workload.drawData;
    // An empty draw, or one whose first face lies outside the list, has no vertex to ask. Only the
    // first vertex is consulted, and it stands for the whole draw.
    if (draw.triangleCount == 0 || draw.triangleIndexStart >= d.faceIndices.size()) return noIndex;
    const std::uint32_t vertex = d.faceIndices[draw.triangleIndexStart];
    if (vertex >= d.lookAtIndices.size()) return noIndex;
    const std::uint16_t entry = d.lookAtIndices[vertex];
    // Bit 0 marks a vertex with texture generation; the record index is above the two mode bits.
    const std::uint32_t index = entry / 4u;
    // Example: entry 13 is binary 1101, so bit 0 is set and 13 / 4 names record 3. An entry of 12
    // names the same record but lacks the bit, so the answer is noIndex.
    return (entry & 1) != 0 && index < d.lookAtRecords.size() ? index : noIndex;
}

/// A float's bits as an unsigned integer of the same order (NaN aside).
std::uint32_t orderedBits(float value) {
    // The two zeros compare equal as floats but have different bits, which would separate scores
    // that should tie.
    if (value == 0.0f) value = 0.0f;  // -0 ties with +0
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // Positive numbers get the top bit and so lie above all negative ones. Negative ones are
    // inverted, since their bits grow with magnitude. Thus -1 becomes 0x407FFFFF, 0 becomes
    // 0x80000000 and 1 becomes 0xBF800000.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Several draws can share a matrix, tile or look-at record and so propose the same pair more than
// once. Sorting also gives the order by workload that matchWorlds needs for its one-time lookups.
void sortUnique(std::vector<std::uint64_t>& pairs) {
    // Draws in recording order usually give their pairs in order already.
    if (!std::is_sorted(pairs.begin(), pairs.end())) std::sort(pairs.begin(), pairs.end());
    // std::unique drops only neighbouring duplicates, so it must follow the sort.
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The rows are normalised so that the orientation score compares directions and ignores scale. The
// result depends on the view through the screen position, so it may be reused only with the same
// view.
TransformFeatures transformFeatures(const Matrix& m, const Matrix& view) {
    TransformFeatures f;
    f.determinant = determinant3x3(m);
    f.translation = m[3];
    for (std::size_t r = 0; r < 3; ++r) {
        const float length = length3(m[r]);
        f.axes[r] = {m[r][0] / length, m[r][1] / length, m[r][2] / length, 0.0f};
    }
    f.screen = projected(m[3], view);
    return f;
}

/// Where a previous translation is expected now: moved on by the history's last step.
Vector4 predictedTranslation(const Vector4& previous, const TransformHistory* history) {
    // A matrix last at x = 10 after a step of 2 is expected at 12. Without a history, or after a
    // translation mode other than 2, which zeroes the step, the expectation is the old position
    // itself.
    Vector4 expected = previous;
    if (history != nullptr) {
        for (std::size_t c = 0; c < 3; ++c) expected[c] += history->previousStep[c];
    }
    return expected;
}

inline TransformScore scoreFeatures(const TransformFeatures& current, const TransformFeatures& previous,
                                    const TransformHistory* history) {
    // Starts out rejected, so that the early return for a mirrored pair needs no more work.
    TransformScore score{largest, largest, largest, false};
    // Opposite handedness means that one matrix mirrors and the other does not, so no motion joins
    // them. A determinant of exactly 0 has no handedness and passes against either sign.
    if ((current.determinant < 0.0f && previous.determinant > 0.0f) ||
        (current.determinant > 0.0f && previous.determinant < 0.0f)) {
        return score;
    }
    const Vector4 expected = predictedTranslation(previous.translation, history);
    score.translationDistance = length3(difference3(current.translation, expected));
    score.orientation = 0.0f;
    // Each row adds one minus the cosine of its turn: 0 when the direction is kept, 2 when it is
    // reversed. A quarter turn about Z turns two rows by 90 degrees and adds 1 + 1 = 2.
    for (std::size_t r = 0; r < 3; ++r) score.orientation += 1.0f - dot3(current.axes[r], previous.axes[r]);
    score.screenDistance = length3(difference3(current.screen, previous.screen));
    score.valid = true;
    return score;
}

}  // namespace

// The sum of the sixteen absolute differences. projectionsMatch uses it as a test for near
// equality and matchGroups as a rank. One NaN element makes the whole sum NaN.
float matrixDistance(const Matrix& a, const Matrix& b) {
    float sum = 0.0f;
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) sum += std::fabs(a[r][c] - b[r][c]);
    }
    return sum;
}

// Decides whether two projections belong to one group: they need the same camera and, when they
// come from different framebuffer pairs, the same targets. A reference without a complete camera
// matches nothing.
bool projectionsMatch(const WorkloadQueue& queue, const ProjectionReference& first,
                      const ProjectionReference& other) {
    const std::uint32_t a = cameraOf(queue, first);
    const std::uint32_t b = cameraOf(queue, other);
    if (a == noIndex || b == noIndex) return false;
    const Workload& wa = queue.workloads[first.workloadIndex];
    const Workload& wb = queue.workloads[other.workloadIndex];
    // Within a single framebuffer pair the targets are the same by definition, so only the camera
    // remains to be compared.
    if (first.workloadIndex != other.workloadIndex || first.pairIndex != other.pairIndex) {
        const FramebufferPair& p = wa.framebufferPairs[first.pairIndex];
        const FramebufferPair& q = wb.framebufferPairs[other.pairIndex];
        // Depth addresses matter only when both pairs use depth. A pair that neither reads nor
        // writes it may hold any address.
        if (usesDepth(p) && usesDepth(q) && p.depthAddress != q.depthAddress) return false;
        if (p.colorAddress != q.colorAddress || p.colorFormat != q.colorFormat || p.colorSize != q.colorSize ||
            p.colorWidth != q.colorWidth) {
            return false;
        }
    }
    // The tolerance covers the sum over all sixteen elements, not each one. A NaN distance fails
    // the comparison, so such a camera joins no group.
    return matrixDistance(wa.drawData.viewMatrices[a], wb.drawData.viewMatrices[b]) <= 1e-6f &&
           matrixDistance(wa.drawData.projectionMatrices[a], wb.drawData.projectionMatrices[b]) <= 1e-6f;
}

// Computes both feature sets afresh and scores them by the same function that matchWorlds uses
// with its cached ones, so the two agree for equal input.
TransformScore transformMatchScore(const Matrix& current, const Matrix& view, const Matrix& previous,
                                   const Matrix& previousView, const TransformHistory* history) {
    return scoreFeatures(transformFeatures(current, view), transformFeatures(previous, previousView), history);
}

// Sorts the world matrices by how they will be matched. Kind 0 ids go to the map for matching by
// id, and id 0 goes to the reset list. The wildcard id and the other kinds go to neither, as they
// can only be paired through draws.
void collectTransformGroups(Workload& workload) {
    workload.transformGroupMap.clear();
    workload.transformResetList.clear();
    const auto count = static_cast<std::uint32_t>(workload.drawData.worldMatrices.size());
    for (std::uint32_t t = 0; t < count; ++t) {
        const TransformGroup* g = worldGroup(workload, t);
        const std::int32_t id = groupId(g);
        if (id == anyTransformGroup) continue;
        if (id == 0) {
            workload.transformResetList.push_back(t);
        } else if (setting(g, Setting::kind) == 0) {
            workload.transformGroupMap.emplace_back(id, t);
        }
    }
    // The sort must be stable: matrices sharing an id have to stay in index order, because
    // matchWorkload pairs the n-th with the n-th.
    std::stable_sort(workload.transformGroupMap.begin(), workload.transformGroupMap.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Tells matchWorkload that the lists are ready when this workload later serves as the previous
    // one.
    workload.transformGroupsCollected = true;
}

// Writes per-vertex changes for one matched matrix into the current workload's velocity and
// texture coordinate streams, and reports which streams need an upload. The switches come from the
// current matrix's group, so without a group nothing is written.
VertexDeltas computeVertexMotion(Workload& workload, const Workload& previous, std::uint32_t index,
                                 std::uint32_t previousIndex) {
    VertexDeltas reported;
    DrawData& d = workload.drawData;
    const DrawData& p = previous.drawData;
    const TransformGroup* group = worldGroup(workload, index);
    if (group == nullptr) return reported;
    const auto [first, end] = worldVertices(workload, index);
    const auto [previousFirst, previousEnd] = worldVertices(previous, previousIndex);
    const std::size_t count = end - first;
    // Vertices are paired by their place in the run, and that correspondence is lost once the runs
    // differ in length.
    if (count != previousEnd - previousFirst) return reported;
    const bool vertices = group->settings[Setting::vertexSwitch] != 0;
    const std::uint8_t texcoords = group->settings[Setting::texcoordMode];

    bool moved = false;
    // Texture coordinate mode 2 needs the comparison even with the vertex switch off, because it
    // lets the coordinates move only while the positions stand still.
    if ((vertices || texcoords == 2) && end <= d.positions.size() && previousEnd <= p.positions.size()) {
        moved = differ(d.positions, first, p.positions, previousFirst, count);
        // Equal runs are skipped, so neither the loop nor an upload is spent on a mesh that did
        // not change.
        if (vertices && moved && end <= d.velocities.size()) {
            for (std::size_t v = 0; v < count; ++v) {
                for (std::size_t c = 0; c < 3; ++c) {
                    d.velocities[first + v][c] = d.positions[first + v][c] - p.positions[previousFirst + v][c];
                }
            }
            reported.positions = true;
        }
    }
    if (texcoords != 0) {
        const bool fits =
            end <= d.texcoords.size() && end <= d.extraPerVertex.size() && previousEnd <= p.texcoords.size();
        // In mode 2 moved positions suppress the coordinate change. In the other non-zero modes it
        // is computed whether or not the positions moved.
        if (fits && !(texcoords == 2 && moved) && differ(d.texcoords, first, p.texcoords, previousFirst, count)) {
            const Vector4& wrap = workload.extendedPair;
            for (std::size_t v = 0; v < count; ++v) {
                // Component 0 wraps by the first element of the pair and component 1 by the
                // second, so a scrolling texture does not seem to run backwards when its
                // coordinate wraps.
                for (std::size_t c = 0; c < 2; ++c) {
                    d.extraPerVertex[first + v][c] =
                        wrappedChange(d.texcoords[first + v][c], p.texcoords[previousFirst + v][c], wrap[c]);
                }
            }
        }
        reported.texcoords = true;
    }
    return reported;
}

// Records world matrix i of workload c as the continuation of matrix j of the workload that c
// follows. Both the id matching and the draw matching end here. The caller makes sure that neither
// matrix is taken yet.
bool Matching::matchTransform(std::uint32_t c, std::uint32_t i, std::uint32_t j) {
    WorkloadInterpolation& r = current.interpolationRecords[c];
    Workload& w = workload(c);
    const Workload& f = workload(r.previousWorkload);
    if (i >= r.worldMatches.size() || i >= w.drawData.worldMatrices.size() || j >= f.drawData.worldMatrices.size() ||
        j >= r.usedWorlds.size()) {
        return false;
    }
    TransformMatch& h = r.worldMatches[i];
    // The copy has to come before the measurements. It brings the last step, against which the new
    // one is judged, and the slot with the previous decomposition, which push then keeps as the
    // older of the two.
    if (const TransformHistory* before = history(r.previousWorkload, j); before != nullptr) h.history = *before;
    const TransformGroup* g = worldGroup(w, i);
    const Matrix& m = w.drawData.worldMatrices[i];
    const Matrix& before = f.drawData.worldMatrices[j];
    h.history.measureTranslation(before, m, setting(g, Setting::translation));
    h.history.measureRotation(before, m, setting(g, Setting::rotation), setting(g, Setting::scale),
                              setting(g, Setting::skew));
    h.history.setPerspective(before, m, setting(g, Setting::perspective));
    // push writes the slot that is not current, so the decomposition copied from the previous
    // state survives as the older end of the blend.
    h.history.push(m, setting(g, Setting::decompose) != 0);
    h.previousIndex = j;
    h.matched = 1;
    // Marks the previous matrix as taken, so that a later candidate in matchWorlds cannot continue
    // it a second time.
    r.usedWorlds[j] = true;
    const VertexDeltas deltas = computeVertexMotion(w, f, i, j);
    // One workload has many matrices but uploads each stream once, so a single matrix with motion
    // is enough to raise the flag for all.
    s.deltas[c].positions = s.deltas[c].positions || deltas.positions;
    s.deltas[c].texcoords = s.deltas[c].texcoords || deltas.texcoords;
    return true;
}

// Links workload c to f, sizes the record for both and pairs matrices by id. It must run before
// matchGroups, because the draw matching reads the link and indexes the lists sized here.
void Matching::matchWorkload(std::uint32_t c, std::uint32_t f) {
    WorkloadInterpolation& r = current.interpolationRecords[c];
    // Set first, because matchTransform finds the previous workload through this field.
    r.previousWorkload = f;
    r.enabled = 1;
    Workload& w = workload(c);
    Workload& before = workload(f);
    const DrawData& d = w.drawData;
    const DrawData& p = before.drawData;
    r.projectionMatches.resize(d.viewMatrices.size());
    r.worldMatches.resize(d.worldMatrices.size());
    r.tileMatches.resize(d.tileRecords.size());
    r.lookAtMatches.resize(d.lookAtRecords.size());
    // The used lists are sized by the previous workload and the match lists by the current one, so
    // each is indexed with its own side of a pair.
    r.usedWorlds.assign(p.worldMatrices.size(), false);
    r.usedTiles.assign(p.tileRecords.size(), false);
    r.usedLookAts.assign(p.lookAtRecords.size(), false);
    collectTransformGroups(w);
    // The workload before was matched as the current one in its own frame, unless matching did
    // not run for it then.
    if (!before.transformGroupsCollected) collectTransformGroups(before);

    // Groups matched by id: the n-th matrix of an id continues the n-th of the same id before.
    const auto& mine = w.transformGroupMap;
    const auto& theirs = before.transformGroupMap;
    std::size_t a = 0;
    std::size_t b = 0;
    // A merge of two lists sorted by id: the side with the lower id moves on, since the other side
    // cannot contain that id any more.
    while (a < mine.size() && b < theirs.size()) {
        if (mine[a].first < theirs[b].first) {
            ++a;
        } else if (theirs[b].first < mine[a].first) {
            ++b;
        } else {
            const std::int32_t id = mine[a].first;
            // Example: if id 7 names matrices 2, 5 and 9 now and 1 and 4 before, then 2 continues
            // 1 and 5 continues 4. Matrix 9 stays unmatched and is skipped by the loop below.
            for (; a < mine.size() && b < theirs.size() && mine[a].first == id && theirs[b].first == id; ++a, ++b) {
                matchTransform(c, mine[a].second, theirs[b].second);
            }
            while (a < mine.size() && mine[a].first == id) ++a;
            while (b < theirs.size() && theirs[b].first == id) ++b;
        }
    }
    // Matrices without an id are emptied, so they hold no history and do not count as matched.
    for (const std::uint32_t t : w.transformResetList) {
        if (t < r.worldMatches.size()) r.worldMatches[t] = TransformMatch{};
    }
}

// Matches the camera of member m of group a with that of the member in the same place of group b.
// firstMatched holds, by workload, the first camera matched in this group and must start out empty
// for each pair of groups.
void Matching::matchCamera(const ProjectionGroup& a, const ProjectionGroup& b, std::size_t m,
                           std::array<const TransformMatch*, WorkloadQueue::workloadCount>& firstMatched) {
    const ProjectionReference& member = a[m];
    const std::uint32_t camera = cameraOf(queue, member);
    WorkloadInterpolation* r = record(member.workloadIndex);
    if (camera == noIndex || r == nullptr || camera >= r->projectionMatches.size()) return;
    TransformMatch& h = r->projectionMatches[camera];
    // Every member of a group shows the same camera: the first one matched serves them all.
    if (const TransformMatch* first = firstMatched[member.workloadIndex]; first != nullptr) {
        // Members often share one camera index and thus one record, in which case there is nothing
        // to copy.
        if (first != &h) h = *first;
        return;
    }
    // A member with no opposite number is left as it is, and so is a camera that an earlier group
    // already matched: a second push would shift its history twice in one frame.
    if (m >= b.size() || h.matched != 0) return;
    const ProjectionReference& counterpart = b[m];
    const std::uint32_t previousCamera = cameraOf(queue, counterpart);
    // An index is only meaningful within the workload that this one follows. A counterpart from
    // another workload would name an unrelated camera.
    if (counterpart.workloadIndex != r->previousWorkload || previousCamera == noIndex) {
        h = TransformMatch{};
        return;
    }
    const Workload& w = workload(member.workloadIndex);
    const Workload& f = workload(counterpart.workloadIndex);
    const TransformGroup* group = cameraGroup(w, camera);
    const std::int32_t id = groupId(group);
    std::array<std::uint8_t, 5> modes{};  // decompose, translation, rotation, scale, skew
    if (id == anyTransformGroup) {
        // The wildcard id has no settings of its own to follow: the parts are switched on directly
        // and decomposition is off, so the view matrices themselves are blended.
        modes = {0, 1, 1, 1, 1};
    } else if (id != 0 && groupId(cameraGroup(f, previousCamera)) == id) {
        modes = {setting(group, Setting::decompose), setting(group, Setting::translation),
                 setting(group, Setting::rotation), setting(group, Setting::scale), setting(group, Setting::skew)};
    } else {
        h = TransformMatch{};
        return;
    }
    if (const WorkloadInterpolation* q = previousRecord(counterpart.workloadIndex);
        q != nullptr && previousCamera < q->projectionMatches.size()) {
        // Carried over before measuring, for the same reason as in matchTransform.
        h.history = q->projectionMatches[previousCamera].history;
    }
    const Matrix& view = w.drawData.viewMatrices[camera];
    const Matrix& before = f.drawData.viewMatrices[previousCamera];
    h.history.measureTranslation(before, view, modes[1]);
    h.history.measureRotation(before, view, modes[2], modes[3], modes[4]);
    h.history.push(view, modes[0] != 0);
    h.previousIndex = previousCamera;
    h.matched = 1;
    // The pointer stays good for the rest of the group, because the match lists are resized only
    // in matchWorkload, which has finished by now.
    firstMatched[member.workloadIndex] = &h;
}

// Only proposes candidates; nothing is marked as matched here. Equal hashes do not prove equal
// draws, so ids, counts and indices are checked again.
void Matching::pairDraws(const Workload& w, const Workload& f, const DrawKey& e, const DrawKey& p) {
    const DrawCallRecord& draw = *e.draw;
    const DrawCallRecord& other = *p.draw;
    const std::uint32_t c = e.workload;

    if (e.single != 0 && p.single != 0) {
        // One world matrix each, with the groups already read when the draws were hashed.
        if (e.single == p.single && draw.minWorldIndex < w.drawData.worldMatrices.size() &&
            other.minWorldIndex < f.drawData.worldMatrices.size()) {
            // When the two ids differ nothing is added, and the range walk below is not tried
            // either.
            s.worlds.push_back(pairKey(c, draw.minWorldIndex, other.minWorldIndex));
        }
    } else if ((e.value & p.value & vertexGroupBit) != 0 && draw.minWorldIndex <= draw.maxWorldIndex &&
               other.minWorldIndex <= other.maxWorldIndex &&
               draw.maxWorldIndex - draw.minWorldIndex == other.maxWorldIndex - other.minWorldIndex) {
        const std::size_t worlds = w.drawData.worldMatrices.size();
        const std::size_t previousWorlds = f.drawData.worldMatrices.size();
        // Ranges of equal length are paired place by place: 4 to 6 against 10 to 12 gives 4-10,
        // 5-11 and 6-12.
        for (std::uint32_t k = 0; k <= std::uint32_t{draw.maxWorldIndex} - draw.minWorldIndex; ++k) {
            const std::uint32_t i = draw.minWorldIndex + k;
            const std::uint32_t j = other.minWorldIndex + k;
            // Both indices only grow, so once one is out of range the rest are too.
            if (i >= worlds || j >= previousWorlds) break;
            const TransformGroup* g = worldGroup(w, i);
            const std::int32_t id = groupId(g);
            if (id != groupId(worldGroup(f, j))) continue;
            // The draw's flag says only that some matrix in its range is matchable, so each one is
            // tested again.
            if (id == anyTransformGroup || (id != 0 && setting(g, Setting::kind) == 1)) {
                s.worlds.push_back(pairKey(c, i, j));
            }
        }
    }
    if ((e.value & p.value & tileBit) != 0 && draw.tileCount == other.tileCount) {
        const bool sameTextures = (e.value & p.value & extendedBit) != 0;
        for (std::uint32_t k = 0; k < draw.tileCount; ++k) {
            const std::uint32_t i = draw.firstTile + k;
            const std::uint32_t j = other.firstTile + k;
            // matchTiles reads the tile record and the texture record of both sides without
            // checks, so all four must exist here.
            if (i >= w.drawData.tileRecords.size() || i >= w.drawData.textureRecords.size() ||
                j >= f.drawData.tileRecords.size() || j >= f.drawData.textureRecords.size()) {
                break;
            }
            if (sameTextures && w.drawData.textureRecords[i].hash != f.drawData.textureRecords[j].hash) continue;
            if (i < indexLimit && j < indexLimit) s.tiles.push_back(pairKey(c, i, j));
        }
    }
    if ((draw.geometryMode & lookAtGeometryBits) == lookAtGeometryBits &&
        (other.geometryMode & lookAtGeometryBits) == lookAtGeometryBits) {
        const std::uint32_t i = lookAtRecordOf(w, draw);
        const std::uint32_t j = lookAtRecordOf(f, other);
        // When a draw has no look-at record its index is noIndex, which fails this test as well.
        if (i < indexLimit && j < indexLimit) s.lookAts.push_back(pairKey(c, i, j));
    }
}

// Pairs world matrices from the candidates of one group pair, lowest score first, with each matrix
// used at most once.
void Matching::matchWorlds() {
    sortUnique(s.worlds);
    // The pairs are taken in ascending score, equal scores in pair order (current index, then
    // previous index), as a stable sort of the ordered pairs by score would give them. A score is
    // at least its translation part, so each pair enters a heap with that bound first (kept a
    // little below it for an orientation part that rounding leaves just under 0) and is scored
    // in full only when it comes to the top; once every current matrix is matched the rest need
    // neither score nor order. Heap entries: the value's order-preserving bits, the pair's
    // position, whether the value is the full score.
    s.candidates.clear();
    // The loop's target. A matrix matched earlier, by id or through another group, counts here
    // too, though it cannot be matched again. The loop then ends on an empty heap instead.
    std::uint32_t currentCount = 0;  // distinct current matrices among the pairs
    std::uint64_t lastCurrent = ~std::uint64_t{0};
    std::uint32_t workloadOf = noIndex;
    const Workload* w = nullptr;
    const Workload* f = nullptr;
    const WorkloadInterpolation* q = nullptr;
    bool viewed = false;
    // A heap entry has 31 bits for the position, which sets the limit.
    for (std::uint32_t position = 0; position < s.worlds.size() && position < (1u << 31); ++position) {
        const std::uint64_t key = s.worlds[position];
        const IndexPair pair = unpack(key);
        if (pair.workload != workloadOf) {
            // The pairs come in workload order: what depends on the workload is looked up once.
            workloadOf = pair.workload;
            const std::uint32_t before = current.interpolationRecords[pair.workload].previousWorkload;
            // Without a camera on both sides there is no screen position to compare, so the
            // workload's pairs are passed over and do not count towards the target.
            viewed = s.views[pair.workload] != nullptr && s.previousViews[before] != nullptr;
            w = &workload(pair.workload);
            f = &workload(before);
            q = previousRecord(before);
        }
        if (!viewed) continue;
        if (key >> 21 != lastCurrent) {
            lastCurrent = key >> 21;
            ++currentCount;
        }
        const TransformHistory* h =
            q != nullptr && pair.previous < q->worldMatches.size() ? &q->worldMatches[pair.previous].history : nullptr;
        const Vector4 expected = predictedTranslation(f->drawData.worldMatrices[pair.previous][3], h);
        const float distance = length3(difference3(w->drawData.worldMatrices[pair.current][3], expected));
        // A distance of 100 gives a bound of about 99.9999. An infinite or NaN distance would not
        // order properly, so such a pair gets the lowest bound and is scored in full early on.
        const float bound = std::isfinite(distance) ? distance * (1.0f - 1e-6f) - 1e-6f : -1e-6f;
        // The value takes the top 32 bits, the position bits 1 to 31 and the full-score flag bit
        // 0. One integer comparison therefore orders by value first and then by pair position.
        s.candidates.push_back((std::uint64_t{orderedBits(bound)} << 32) | (position << 1));
    }
    // The standard heap functions keep the largest element on top; with greater as the comparison
    // the smallest comes first.
    const auto later = std::greater<std::uint64_t>();
    std::make_heap(s.candidates.begin(), s.candidates.end(), later);
    std::uint32_t matched = 0;
    while (!s.candidates.empty() && matched < currentCount) {
        std::pop_heap(s.candidates.begin(), s.candidates.end(), later);
        const std::uint64_t top = s.candidates.back();
        s.candidates.pop_back();
        const std::uint32_t position = static_cast<std::uint32_t>(top >> 1) & 0x7FFFFFFF;
        const IndexPair pair = unpack(s.worlds[position]);
        const WorkloadInterpolation& r = current.interpolationRecords[pair.workload];
        // The indices need no check: pairDraws tested them against the world matrix lists, and
        // matchWorkload sized these two lists to match.
        if (r.worldMatches[pair.current].matched != 0 || r.usedWorlds[pair.previous]) continue;
        if ((top & 1) == 0) {
            const TransformFeatures& now =
                features(pair.workload, pair.current, *s.views[pair.workload], s.currentFeatures, s.currentStamps);
            const TransformFeatures& then = features(r.previousWorkload, pair.previous,
                                                     *s.previousViews[r.previousWorkload], s.previousFeatures,
                                                     s.previousStamps);
            const TransformScore score = scoreFeatures(now, then, history(r.previousWorkload, pair.previous));
            if (!score.valid) continue;
            // The pair goes back in at its true score and is accepted only if it reaches the top
            // again. Say A has bound 2 and score 5, and B bound 3 and score 4: A is scored first
            // and returns at 5, B returns at 4, and B is then taken before A.
            s.candidates.push_back((std::uint64_t{orderedBits(score.total())} << 32) | (position << 1) | 1);
            std::push_heap(s.candidates.begin(), s.candidates.end(), later);
            continue;
        }
        if (matchTransform(pair.workload, pair.current, pair.previous)) ++matched;
    }
}

const TransformHistory* Matching::history(std::uint32_t previousWorkload, std::uint32_t index) const {
    const WorkloadInterpolation* q = previousRecord(previousWorkload);
    return q != nullptr && index < q->worldMatches.size() ? &q->worldMatches[index].history : nullptr;
}

const TransformFeatures& Matching::features(std::uint32_t workloadIndex, std::uint32_t index, const Matrix& view,
                                            FeatureCache& cache, StampCache& stamps) {
    std::vector<TransformFeatures>& list = cache[workloadIndex];
    std::vector<std::uint32_t>& marks = stamps[workloadIndex];
    const std::vector<Matrix>& worlds = workload(workloadIndex).drawData.worldMatrices;
    // The lists only grow. New entries get stamp 0, which never equals the live stamp, as that is
    // kept at 1 or above.
    if (list.size() < worlds.size()) {
        list.resize(worlds.size());
        marks.resize(worlds.size(), 0);
    }
    // The view can change with every pair of groups and the screen position with it, so an entry
    // counts only if it was made under the present stamp.
    if (marks[index] != s.stamp) {
        marks[index] = s.stamp;
        list[index] = transformFeatures(worlds[index], view);
    }
    return list[index];
}

template <typename Match, typename Fill>
void Matching::matchFreePairs(std::vector<std::uint64_t>& pairs, std::vector<Match> WorkloadInterpolation::*matches,
                              std::vector<bool> WorkloadInterpolation::*used, Fill fill) {
    // Pairs are then served in index order without a score. From 0-0, 0-1, 1-0 and 1-1 the first
    // is taken, the middle two are skipped because one side is in use, and 1-1 is taken.
    sortUnique(pairs);
    for (const std::uint64_t key : pairs) {
        const IndexPair pair = unpack(key);
        WorkloadInterpolation& r = current.interpolationRecords[pair.workload];
        std::vector<Match>& records = r.*matches;
        std::vector<bool>& taken = r.*used;
        if (pair.current >= records.size() || pair.previous >= taken.size() || records[pair.current].matched != 0 ||
            taken[pair.previous]) {
            continue;
        }
        const WorkloadInterpolation* q = previousRecord(r.previousWorkload);
        const std::vector<Match>* before = q != nullptr ? &(q->*matches) : nullptr;
        const Match* carried = before != nullptr && pair.previous < before->size() ? &(*before)[pair.previous] : nullptr;
        const DrawData& d = workload(pair.workload).drawData;
        const DrawData& p = workload(r.previousWorkload).drawData;
        Match& m = records[pair.current];
        // On refusal neither side is marked, so both stay free for later pairs. The fill function
        // must therefore leave the record untouched when it returns false.
        if (!fill(d, p, pair, carried, m)) continue;
        m.matched = 1;
        taken[pair.previous] = true;
    }
}

void Matching::matchTiles() {
    const auto clampS = [](const TileRecord& t) { return (t.cms & 2) != 0; };
    const auto clampT = [](const TileRecord& t) { return (t.cmt & 2) != 0; };
    matchFreePairs(s.tiles, &WorkloadInterpolation::tileMatches, &WorkloadInterpolation::usedTiles,
                   [&](const DrawData& d, const DrawData& p, const IndexPair& pair, const TileMatch* carried,
                       TileMatch& m) {
        const TileRecord& tile = d.tileRecords[pair.current];
        const TileRecord& before = p.tileRecords[pair.previous];
        const TextureRecord& texture = d.textureRecords[pair.current];
        const TextureRecord& previousTexture = p.textureRecords[pair.previous];
        // A tile of another layout, size, shift or clamping measures its coordinates differently,
        // so a difference between the two would not be a scroll.
        if (tile.format != before.format || tile.size != before.size || tile.stride != before.stride ||
            texture.width != previousTexture.width || texture.height != previousTexture.height ||
            tile.shiftScaleS != before.shiftScaleS || tile.shiftScaleT != before.shiftScaleT ||
            clampS(tile) != clampS(before) || clampT(tile) != clampT(before)) {
            return false;
        }
        if (carried != nullptr) m = *carried;
        const std::array<float, 4> now = {tile.uls, tile.ult, tile.lrs, tile.lrt};
        const std::array<float, 4> then = {before.uls, before.ult, before.lrs, before.lrt};
        for (std::size_t k = 0; k < 4; ++k) {
            const bool alongS = k % 2 == 0;
            const std::uint32_t texels = alongS ? texture.width : texture.height;
            const auto size = static_cast<float>(texels);
            // The wrap period is four coordinate units per texel: a width of 32 gives 128.
            const auto period = static_cast<std::int64_t>(4) * texels;
            const float change = now[k] - then[k];
            const float step = m.step[k];
            // The coordinate goes on as the last step predicted, whole wrap periods aside.
            const auto reduced = [period](float value) {
                auto whole = static_cast<std::int64_t>(std::nearbyint(value));
                // The remainder of a negative number is negative in C++, so the period is added
                // and the remainder taken again: with period 128, -2 becomes 126. A period of 0
                // would divide by zero and is passed through.
                return period != 0 ? ((whole % period) + period) % period : whole;
            };
            const bool clamped = alongS ? clampS(tile) : clampT(tile);
            // Example: width 32, old coordinate 120, last step 16, new coordinate 8. The
            // prediction 136 reduces to 8, so the scroll is consistent and the step stays 16
            // instead of becoming -112. A clamped coordinate does not wrap, so it is not given
            // this test.
            const bool consistent = !clamped && reduced(then[k] + step) == reduced(now[k]);
            m.base[k] = now[k] - step;
            // A change of half a wrap period or more is more likely a wrap than a real move, so
            // the earlier step is kept. For width 32 the limit is 64.
            if (!consistent && std::fabs(change) < 2 * size) m.step[k] = change;
            if (change != 0.0f) flags.tileDeltas = true;
        }
        return true;
    });
}

void Matching::matchLookAts() {
    matchFreePairs(s.lookAts, &WorkloadInterpolation::lookAtMatches, &WorkloadInterpolation::usedLookAts,
                   [&](const DrawData& d, const DrawData& p, const IndexPair& pair, const LookAtMatch* carried,
                       LookAtMatch& m) {
        if (carried != nullptr) m = *carried;
        const LookAtRecord& now = d.lookAtRecords[pair.current];
        const LookAtRecord& then = p.lookAtRecords[pair.previous];
        // Plain differences of the two directions, with the unused fourth component at 0. They
        // replace whatever was carried over.
        m.deltaX = {now.x[0] - then.x[0], now.x[1] - then.x[1], now.x[2] - then.x[2], 0.0f};
        m.deltaY = {now.y[0] - then.y[0], now.y[1] - then.y[1], now.y[2] - then.y[2], 0.0f};
        flags.extendedDeltas = true;
        return true;
    });
}

// Matches the cameras of two paired groups, then gathers candidates from their equal draws and
// resolves them. The shared lists are emptied here, so one pair of groups never sees the
// candidates of another.
void Matching::matchProjectionTransforms(const ProjectionGroup& a, const ProjectionGroup& b) {
    s.currentDraws.clear();
    s.previousDraws.clear();
    std::array<const TransformMatch*, WorkloadQueue::workloadCount> firstMatched{};
    for (std::size_t m = 0; m < a.size() && m < memberLimit; ++m) {
        if (const Projection* projection = projectionAt(queue, a[m]); projection != nullptr) {
            hashDrawCalls(static_cast<std::uint32_t>(m), a[m].workloadIndex, workload(a[m].workloadIndex), *projection,
                          s.currentDraws);
        }
        matchCamera(a, b, m, firstMatched);
    }
    for (std::size_t m = 0; m < b.size() && m < memberLimit; ++m) {
        if (const Projection* projection = projectionAt(queue, b[m]); projection != nullptr) {
            hashDrawCalls(static_cast<std::uint32_t>(m), b[m].workloadIndex, workload(b[m].workloadIndex), *projection,
                          s.previousDraws);
        }
    }
    // Only the previous draws are searched, so only they need sorting. The current ones are walked
    // as recorded.
    std::sort(s.previousDraws.begin(), s.previousDraws.end());
    s.tiles.clear();
    s.lookAts.clear();
    s.worlds.clear();
    // When the counter wraps to 0, old marks could equal a new stamp by chance, so they are all
    // cleared and counting starts again at 1.
    if (++s.stamp == 0) {
        for (auto* stamps : {&s.currentStamps, &s.previousStamps}) {
            for (std::vector<std::uint32_t>& list : *stamps) list.assign(list.size(), 0);
        }
        s.stamp = 1;
    }
    // The cameras the scores see the matrices through: within a group they are one camera.
    s.views = {};
    s.previousViews = {};
    for (const auto& [group, out] : {std::pair{&a, &s.views}, std::pair{&b, &s.previousViews}}) {
        for (const ProjectionReference& member : *group) {
            const std::uint32_t camera = cameraOf(queue, member);
            // The first member with a complete camera supplies the view for its workload; later
            // members of the group show the same one.
            if (camera != noIndex && (*out)[member.workloadIndex] == nullptr) {
                (*out)[member.workloadIndex] = &workload(member.workloadIndex).drawData.viewProjectionMatrices[camera];
            }
        }
    }
    for (const DrawKey& e : s.currentDraws) {
        const WorkloadInterpolation* r = record(e.workload);
        if (r == nullptr) continue;
        const Workload& w = workload(e.workload);
        const Workload& f = workload(r->previousWorkload);
        // All previous draws with an equal hash are candidates: three identical draws on both
        // sides give nine combinations, among which the score or the index order later chooses.
        const auto [first, last] = std::equal_range(s.previousDraws.begin(), s.previousDraws.end(), e, lowerHash);
        for (auto p = first; p != last; ++p) {
            // Indices of another workload than the one this workload follows would name other records.
            if (p->workload == r->previousWorkload) pairDraws(w, f, e, *p);
        }
    }
    matchWorlds();
    matchTiles();
    matchLookAts();
}

// Pairs the groups greedily by how little the camera changed. There is no upper limit on the
// distance, so after a cut the least different cameras are still paired.
void Matching::matchGroups(const std::vector<ProjectionGroup>& groups,
                           const std::vector<ProjectionGroup>& previousGroups) {
    s.groupPairs.clear();
    for (std::uint32_t i = 0; i < groups.size(); ++i) {
        // The front member stands for its group, since the others joined by matching its camera.
        const std::uint32_t camera = groups[i].empty() ? noIndex : cameraOf(queue, groups[i].front());
        if (camera == noIndex) continue;
        const DrawData& d = workload(groups[i].front().workloadIndex).drawData;
        for (std::uint32_t j = 0; j < previousGroups.size(); ++j) {
            const std::uint32_t before =
                previousGroups[j].empty() ? noIndex : cameraOf(queue, previousGroups[j].front());
            if (before == noIndex) continue;
            const DrawData& p = workload(previousGroups[j].front().workloadIndex).drawData;
            const float distance = matrixDistance(d.viewMatrices[camera], p.viewMatrices[before]) +
                                   matrixDistance(d.projectionMatrices[camera], p.projectionMatrices[before]);
            // A NaN distance would break the ordering: such a pair is nobody's counterpart.
            if (!std::isnan(distance)) s.groupPairs.push_back({pairKey(0, i, j), distance});
        }
    }
    std::sort(s.groupPairs.begin(), s.groupPairs.end());
    s.currentUsed.assign(groups.size(), false);
    s.previousUsed.assign(previousGroups.size(), false);
    for (const ScoredPair& candidate : s.groupPairs) {
        const auto [unused, i, j] = unpack(candidate.key);
        // Example: with distances B-X 0.5, A-X 1, A-Y 2 and B-Y 9, B takes X, A-X is skipped
        // because X is in use, and A takes Y.
        if (s.currentUsed[i] || s.previousUsed[j]) continue;
        s.currentUsed[i] = true;
        s.previousUsed[j] = true;
        matchProjectionTransforms(groups[i], previousGroups[j]);
    }
}

// Resets a state for a new list of workloads, groups their projections by camera and adds the
// point lights. The camera matrices must already be in the queue, because projections without them
// are left out.
void prepareFrameState(FrameState& state, WorkloadQueue& queue, std::span<const std::uint32_t> workloadList) {
    state.matched = 0;
    state.firstProjectionGroups.clear();
    state.secondProjectionGroups.clear();
    // The order matters: matchWorkloadTransforms pairs the k-th workload of this list with the
    // k-th of the previous state's list.
    state.workloadIndices.assign(workloadList.begin(), workloadList.end());
    for (const std::uint32_t w : workloadList) {
        if (w >= queue.workloads.size()) continue;
        const Workload& workload = queue.workloads[w];
        for (std::uint32_t p = 0; p < workload.framebufferPairCount && p < workload.framebufferPairs.size(); ++p) {
            const FramebufferPair& pair = workload.framebufferPairs[p];
            for (std::uint32_t k = 0; k < pair.projectionCount && k < pair.projections.size(); ++k) {
                const std::uint32_t kind = pair.projections[k].kind;
                if (kind != 1 && kind != 2) continue;
                const ProjectionReference reference{w, p, k};
                // Keeps the rule that each group member had a complete camera when added, so the
                // comparison with the front of a group is always between real cameras.
                if (cameraOf(queue, reference) == noIndex) continue;
                std::vector<ProjectionGroup>& groups =
                    kind == 1 ? state.firstProjectionGroups : state.secondProjectionGroups;
                const auto group = std::find_if(groups.begin(), groups.end(), [&](const ProjectionGroup& g) {
                    return projectionsMatch(queue, g.front(), reference);
                });
                if (group != groups.end()) {
                    group->push_back(reference);
                } else {
                    groups.push_back({reference});
                }
            }
        }
    }

    // The switch is the one field that survives the reset of the preset scene.
    const bool enabled = state.presetScene.enabled;
    state.presetScene = PresetScene{};
    state.presetScene.enabled = enabled;

    // Once per workload: a workload shown in two frame states in turn keeps one copy of each light.
    for (const ProjectionGroup& group : state.firstProjectionGroups) {
        for (const ProjectionReference& member : group) {
            Workload& workload = queue.workloads[member.workloadIndex];
            if (workload.sceneLightsAppended) continue;
            // No bounds check is needed, as these references were built above from loops that
            // stayed inside both lists.
            Projection& projection = workload.framebufferPairs[member.pairIndex].projections[member.projectionIndex];
            for (const PointLight& light : workload.pointLights) appendProjectionLight(projection, light);
        }
    }
    // The flag is raised only after all groups are done. Raised inside the loop above, it would
    // leave a workload's second projection without lights.
    for (const std::uint32_t w : workloadList) {
        if (w < queue.workloads.size()) queue.workloads[w].sceneLightsAppended = true;
    }

    // Records are indexed by workload number, so there is one for every slot of the queue, listed
    // or not.
    state.interpolationRecords.resize(WorkloadQueue::workloadCount);
    for (WorkloadInterpolation& record : state.interpolationRecords) record.clear();
}

// Runs the whole match of current against previous and uploads the vertex streams that changed.
// First every listed workload is linked and matched by id, and only then the groups, so a match by
// id has priority over one found through draws.
TransformMatchFlags matchWorkloadTransforms(FrameState& current, RenderWorker* worker, WorkloadQueue& queue,
                                            const FrameState& previous, BufferUploader* uploader) {
    Matching m{current, previous, queue, scratch(), {}};
    // Lets the next call, where this state is the previous one, read its records and carry their
    // histories on.
    current.matched = 1;
    if (current.interpolationRecords.size() < WorkloadQueue::workloadCount) {
        current.interpolationRecords.resize(WorkloadQueue::workloadCount);
    }
    m.s.deltas = {};
    // Workloads beyond the shorter list have no counterpart and are not linked.
    for (std::size_t k = 0; k < current.workloadIndices.size() && k < previous.workloadIndices.size(); ++k) {
        const std::uint32_t c = current.workloadIndices[k];
        const std::uint32_t f = previous.workloadIndices[k];
        if (c < queue.workloads.size() && f < queue.workloads.size()) m.matchWorkload(c, f);
    }
    m.matchGroups(current.firstProjectionGroups, previous.firstProjectionGroups);
    m.matchGroups(current.secondProjectionGroups, previous.secondProjectionGroups);

    std::vector<BufferUpload>& uploads = m.s.uploads;
    uploads.clear();
    const std::uint32_t formatted = rhi::RenderBufferFlag::FORMATTED;
    for (std::size_t w = 0; w < m.s.deltas.size(); ++w) {
        Workload& workload = queue.workloads[w];
        DrawData& d = workload.drawData;
        if (m.s.deltas[w].positions) {
            // The whole stream is sent, not just the changed runs, as three floats per vertex.
            uploads.push_back({d.velocities.data(), {0, d.velocities.size() * 3}, 4, formatted,
                               {rhi::RenderFormat::R32_FLOAT},
                               &workload.streamBuffers[static_cast<std::size_t>(Stream::velocities)]});
        }
        if (m.s.deltas[w].texcoords) {
            // Two floats per vertex here, one for each texture coordinate.
            uploads.push_back({d.extraPerVertex.data(), {0, d.extraPerVertex.size() * 2}, 4, formatted,
                               {rhi::RenderFormat::R32_FLOAT},
                               &workload.streamBuffers[static_cast<std::size_t>(Stream::extraPerVertex)]});
        }
    }
    // Without an uploader or a worker the matching results still stand, but the uploaded flag
    // stays unset, which tells the caller that the buffers were not refreshed.
    if (!uploads.empty() && uploader != nullptr && worker != nullptr) {
        uploader->submit(*worker, uploads);
        m.flags.uploaded = true;
    }
    return m.flags;
}

}  // namespace Kiln
