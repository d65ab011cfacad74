/*
 * Decides, frame by frame, which earlier position and matrix a draw may be paired with. A run
 * hashes the draws' six-word keys, looks them up in the previous frame's table while filling the
 * current one, and judges a match by object matrices, screen position or camera similarity.
 * Verdicts gather as flags on the draw's identity, so one rejected draw takes the history from the
 * identity's other draws too. Far moves wait for a second pass over the whole identity. At the end
 * the tables swap, so frame numbers must rise between runs for continuity to hold.
 */
#include "graphics/draw_history.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zvk::graphics {

namespace {

constexpr std::uint64_t tag_beam = 0x4245414D, tag_bridge = 0x42524944, tag_shockwave = 0x53484F43,
                        tag_tracer = 0x54524143;
constexpr double max_move = 128.0;
// The square of max_move (128 * 128), so that squared distances can be compared without a root.
// Change both together.
constexpr double max_move_squared = 16384.0;

// Identity set membership of one update.
enum IdentityFlag : std::uint32_t {
    // Step 8 zeroes has_previous on each draw of the identity, even on those accepted one by one.
    cleared = 1u << 0,
    // Rules out the matrix carry of steps 7 and 8, which no_history alone would still permit.
    blocked = 1u << 1,
    // Step 9 clears keyed on the identity's entries, so the next frame's lookups miss them.
    unkeyed = 1u << 2,
    // At least one keyed draw had neither a previous entry nor a usable anchor.
    no_history = 1u << 3,
    passed = 1u << 4,
    failed = 1u << 5,
    not_carried = 1u << 6,
};

// An exponent field of all ones means infinity or NaN, so one mask test covers both.
bool finite(float v) noexcept { return (std::bit_cast<std::uint32_t>(v) & 0x7F80'0000u) != 0x7F80'0000u; }

bool finite(const Kiln::Matrix& m) noexcept {
    for (const Kiln::Vector4& row : m)
        for (const float v : row)
            if (!finite(v)) return false;
    return true;
}

bool finite(const std::array<float, 3>& p) noexcept { return finite(p[0]) && finite(p[1]) && finite(p[2]); }

bool has_nan(const DrawKeyRecord& r) noexcept {
    for (const float v : r.position)
        if (std::isnan(v)) return true;
    for (const Kiln::Vector4& row : r.matrix)
        for (const float v : row)
            if (std::isnan(v)) return true;
    return false;
}

// Written as !(a == b) so that a NaN element makes the matrices unequal, even a matrix against
// itself. Zeros of opposite sign count as equal.
bool equal(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept {
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            if (!(a[r][c] == b[r][c])) return false;
    return true;
}

template <std::size_t N>
bool equal(const std::array<float, N>& a, const std::array<float, N>& b) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool same_draw_data(const DrawKeyRecord& a, const DrawKeyRecord& b) noexcept {
    return equal(a.position, b.position) && equal(a.matrix, b.matrix) && equal(a.extra, b.extra);
}

// Works in double: the square of the largest float difference would overflow a float but fits
// here.
double distance_squared(const std::array<float, 3>& a, const std::array<float, 3>& b) noexcept {
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return sum;
}

// The limit is inclusive, so a move of exactly 128 passes. Positions with an infinity or NaN fail
// before any distance is taken.
bool within_move(const std::array<float, 3>& a, const std::array<float, 3>& b) noexcept {
    return finite(a) && finite(b) && distance_squared(a, b) <= max_move_squared;
}

// Treats p as a row vector with w = 1, so row 3 of the matrix is the translation.
Kiln::Vector4 project(const std::array<float, 3>& p, const Kiln::Matrix& m) noexcept {
    Kiln::Vector4 out{};
    for (std::size_t c = 0; c < 4; ++c) out[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c];
    return out;
}

// Only the low 32 bits of the tag are compared; the upper half may hold anything.
bool effect_tag(std::uint64_t tag) noexcept {
    const std::uint64_t code = tag & 0xFFFF'FFFFu;
    return code == tag_beam || code == tag_bridge || code == tag_shockwave || code == tag_tracer;
}

std::uint64_t as_unsigned(double distance) noexcept {
    // The literal rounds to 2^64 as a double, the first value the cast could not hold. Distances
    // from there up, infinities and NaN become all ones, while 5.9 becomes 5.
    if (!std::isfinite(distance) || distance >= 18446744073709551615.0) return ~std::uint64_t{0};
    return distance <= 0.0 ? 0 : static_cast<std::uint64_t>(distance);
}

std::uint64_t next_power_of_two(std::uint64_t v) noexcept { return std::bit_ceil(v); }

/// One update's view of the identities, through the history's scratch.
class Identities {
public:
    Identities(DrawHistoryScratch& s, std::size_t draws) : m_s(s) {
        m_s.identities.clear();
        // Twice the draw count keeps the slots at most half full, since a draw adds at most one
        // identity. 100 draws ask for 200 and get 256 slots. The size must be a power of two for
        // the mask in find_or_add.
        const std::uint64_t wanted = next_power_of_two(std::max<std::uint64_t>(16, 2 * std::uint64_t{draws}));
        if (m_s.slots.size() < wanted) m_s.slots.resize(wanted);
        // The whole array is wiped, including slots left over from a larger frame, because
        // find_or_add masks with its full size.
        std::fill(m_s.slots.begin(), m_s.slots.end(), -1);
    }

    // Returns an index and not a reference, because a later push_back may move the identities.
    std::uint32_t find_or_add(std::uint64_t identity) {
        const std::size_t mask = m_s.slots.size() - 1;
        // The product is shifted before masking so that its better mixed higher bits pick the
        // slot. From there the search steps on by one, wrapping at the end, until it meets the
        // identity or an empty slot.
        for (std::size_t slot = static_cast<std::size_t>(identity * 0x9E37'79B9'7F4A'7C15ull >> 17) & mask;;
             slot = (slot + 1) & mask) {
            const std::int32_t at = m_s.slots[slot];
            if (at < 0) {
                m_s.slots[slot] = static_cast<std::int32_t>(m_s.identities.size());
                m_s.identities.push_back({});
                m_s.identities.back().identity = identity;
                return static_cast<std::uint32_t>(m_s.identities.size() - 1);
            }
            if (m_s.identities[static_cast<std::size_t>(at)].identity == identity)
                return static_cast<std::uint32_t>(at);
        }
    }

private:
    DrawHistoryScratch& m_s;
};

// Marks draws whose identity is 0. The later steps skip them, and their output stays at the
// default.
constexpr std::uint32_t no_identity = ~0u;

struct Update {
    DrawTransformHistory& history;
    std::span<const DrawKeyRecord> draws;
    std::vector<PreviousTransform>& out;
    const DrawHistoryInputs& in;
    DrawHistoryScratch& s;
    bool continuity = false;
    std::vector<std::uint64_t>* similar_cameras = nullptr;
    std::vector<std::uint64_t>* unchanged_objects = nullptr;

    // Null when the caller passed no counters, so each use has to test the pointer first.
    SemanticRejectCounters* counters(std::uint64_t identity) const {
        return in.counters != nullptr ? &(*in.counters)[identity] : nullptr;
    }
};

// Binary search needs ascending keys. The two vectors are filled in the iteration order of the
// input maps and not sorted afterwards, so that order has to be ascending.
bool contains(const std::vector<std::uint64_t>& sorted, std::uint64_t key) noexcept {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

}  // namespace

// These must be the same six fields that same_key compares as leading bytes of the record. If they
// differed, records with equal keys could start probing at different slots.
DrawKey draw_key(const DrawKeyRecord& r) noexcept {
    return {r.identity, r.attribute, r.second_attribute, r.object_key, r.tag, r.sixth};
}

namespace {

// Feeds the eight bytes in from the lowest up by shifting, so the result does not depend on the
// machine's byte order.
std::uint64_t fnv1a_word(std::uint64_t word) noexcept {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325ull;
    for (int b = 0; b < 8; ++b) h = (h ^ ((word >> (8 * b)) & 0xFFu)) * 0x100'0000'01B3ull;
    return h;
}

}  // namespace

std::uint64_t history_key_hash(const DrawKey& key) noexcept {
    // The six words' FNV-1a chains are independent, so they overlap before the fold.
    const std::uint64_t h0 = fnv1a_word(key[0]), h1 = fnv1a_word(key[1]), h2 = fnv1a_word(key[2]),
                        h3 = fnv1a_word(key[3]), h4 = fnv1a_word(key[4]), h5 = fnv1a_word(key[5]);
    std::uint64_t hash = 0;
    // The shifts of the running hash make the fold depend on order, so the same words in other
    // positions generally hash differently. XOR alone would lose that.
    for (const std::uint64_t h : {h0, h1, h2, h3, h4, h5}) hash ^= h + 0x9E37'79B9ull + (hash << 6) + (hash >> 2);
    return hash;
}

// Empties the table and sizes it for n entries. The index may grow but does not shrink, so a table
// reused from frame to frame soon stops allocating.
void reset_history_table(HistoryTable& table, std::uint64_t n) {
    // With n at most 2^62 - 1, doubling it stays below 2^63 and the rounding up to a power of two
    // still fits 64 bits.
    if (n > (std::uint64_t{1} << 62) - 1) throw std::length_error("semantic history capacity");
    // For example, 10 entries ask for 20 slots and get 32; up to 8 entries get the minimum of 16.
    const std::uint64_t wanted = next_power_of_two(std::max<std::uint64_t>(16, 2 * n));
    if (table.index.size() < wanted) table.index.resize(static_cast<std::size_t>(wanted));
    std::fill(table.index.begin(), table.index.end(), -1);
    table.entries.clear();
    table.entries.reserve(static_cast<std::size_t>(n));
}

namespace {

/// The six key words compared as raw bytes.
bool same_key(const DrawKeyRecord& a, const DrawKeyRecord& b) noexcept {
    // With sixth at byte 40, the 48 bytes compared below end exactly with it. Moving a field in
    // front of it breaks the build instead of the comparison.
    static_assert(offsetof(DrawKeyRecord, sixth) == 5 * sizeof(std::uint64_t));
    return std::memcmp(&a, &b, 6 * sizeof(std::uint64_t)) == 0;
}

/// The slot of the record's key (of hash `hash`): its entry's, or the empty one where it would go.
std::size_t probe(const HistoryTable& table, const DrawKeyRecord& record, std::uint64_t hash) noexcept {
    // Needs an index that is not empty, has a power-of-two size and holds at least one empty slot.
    // Without such a slot, a missing key would loop forever.
    const std::size_t mask = table.index.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (true) {
        const std::int64_t at = table.index[slot];
        if (at < 0 || same_key(table.entries[static_cast<std::size_t>(at)].record, record)) return slot;
        slot = (slot + 1) & mask;
    }
}

// Returns the key's entry and whether it is new. For a key already present the stored record and
// index stay untouched, so the first draw of a key wins. The pointer holds only until the entries
// are reset or reallocated.
std::pair<HistoryEntry*, bool> insert_hashed(HistoryTable& table, const DrawKeyRecord& record, std::uint64_t index,
                                             std::uint64_t hash) {
    if (table.index.empty()) reset_history_table(table, table.entries.size() + 1);
    const std::size_t slot = probe(table, record, hash);
    if (const std::int64_t at = table.index[slot]; at >= 0)
        return {&table.entries[static_cast<std::size_t>(at)], false};
    // Past half full the index doubles, so probing always ends at an empty slot.
    if (2 * (table.entries.size() + 1) > table.index.size()) {
        // The entries are copied out because the reset clears them. With 16 slots, the ninth key
        // triggers this (2 * 9 > 16), and the reset for 9 entries rounds 18 up to 32.
        const std::vector<HistoryEntry> kept = table.entries;
        reset_history_table(table, kept.size() + 1);
        for (const HistoryEntry& entry : kept)
            insert_hashed(table, entry.record, entry.index, history_key_hash(draw_key(entry.record)));
        // The slot found above belongs to the old mask, so the insertion starts over on the larger
        // index.
        return insert_hashed(table, record, index, hash);
    }
    table.index[slot] = static_cast<std::int64_t>(table.entries.size());
    table.entries.push_back({record, index});
    return {&table.entries.back(), true};
}

const HistoryEntry* find_hashed(const HistoryTable& table, const DrawKeyRecord& record, std::uint64_t hash) noexcept {
    // A table that was never filled has no slots to probe, which is the case for the previous
    // table on a first run.
    if (table.index.empty()) return nullptr;
    const std::int64_t at = table.index[probe(table, record, hash)];
    if (at < 0) return nullptr;
    const HistoryEntry& entry = table.entries[static_cast<std::size_t>(at)];
    // An entry that step 9 marked as not keyed keeps its slot, so probe chains stay whole, but is
    // reported as missing.
    return entry.record.keyed != 0 ? &entry : nullptr;
}

}  // namespace

std::pair<HistoryEntry*, bool> insert_history_entry(HistoryTable& table, const DrawKeyRecord& record,
                                                    std::uint64_t index) {
    return insert_hashed(table, record, index, history_key_hash(draw_key(record)));
}

// Hashes the key anew; match_draw uses the hash computed up front instead.
const HistoryEntry* find_keyed_history_entry(const HistoryTable& table, const DrawKeyRecord& record) noexcept {
    return find_hashed(table, record, history_key_hash(draw_key(record)));
}

bool screen_position_stable(const DrawKeyRecord& previous, const DrawKeyRecord& record) noexcept {
    // A position or matrix float that is not finite makes its lane of the projection so too (an
    // infinity times 0 is NaN), so testing the projections tests them all.
    const Kiln::Vector4 a = project(previous.position, previous.matrix);
    const Kiln::Vector4 b = project(record.position, record.matrix);
    for (std::size_t i = 0; i < 4; ++i)
        if (!finite(a[i]) || !finite(b[i])) return false;
    // At or behind w = 0.001 the divide below is meaningless, so two such positions count as
    // stable and a crossing from one side to the other does not.
    if (a[3] <= 0.001f) return b[3] <= 0.001f;
    if (!(b[3] > 0.001f)) return false;
    // Bounds the change in w to between half and double. From w = 10 the draw may go to anything
    // from 5 to 20.
    const float ratio = b[3] / a[3];
    if (!(ratio >= 0.5f && ratio <= 2.0f)) return false;
    // Compares x and y after the divide by w. At w = 10, x moving from 1 to 4 shifts 0.1 to 0.4
    // and passes; moving to 5 shifts by 0.4 and fails. Depth is not compared.
    return std::fabs(a[0] / a[3] - b[0] / b[3]) <= 0.35f && std::fabs(a[1] / a[3] - b[1] / b[3]) <= 0.35f;
}

namespace {

/// Finite, with the column (3, 7, 11, 15) at (0, 0, 0, 1) and an orthonormal upper 3 x 3.
bool orthonormal_view(const Kiln::Matrix& v) noexcept {
    if (!finite(v)) return false;
    if (v[0][3] != 0.0f || v[1][3] != 0.0f || v[2][3] != 0.0f || v[3][3] != 1.0f) return false;
    // The dot product is symmetric, so b starts at a and six column pairs cover the whole 3 x 3.
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = a; b < 3; ++b) {
            const double dot = static_cast<double>(v[0][a]) * v[0][b] + static_cast<double>(v[1][a]) * v[1][b] +
                               static_cast<double>(v[2][a]) * v[2][b];
            // A column's squared length may be off by 0.005, and two different columns may have a
            // dot product of up to 0.001 either way.
            if (a == b ? std::fabs(dot - 1.0) > 0.005 : std::fabs(dot) > 0.001) return false;
        }
    return true;
}

double column_dot(const Kiln::Matrix& a, const Kiln::Matrix& b, std::size_t c) noexcept {
    return static_cast<double>(a[0][c]) * b[0][c] + static_cast<double>(a[1][c]) * b[1][c] +
           static_cast<double>(a[2][c]) * b[2][c];
}

/// Minus the translation row through the transposed 3 x 3, each axis over its column's length².
std::array<double, 3> eye_position(const Kiln::Matrix& v) noexcept {
    std::array<double, 3> eye{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double scale = static_cast<double>(v[3][axis]) / column_dot(v, v, axis);
        for (std::size_t i = 0; i < 3; ++i) eye[i] -= scale * v[i][axis];
    }
    return eye;
}

}  // namespace

// Matrices 0 and 2 must match exactly; only the view in matrix 1 may differ. Each of its axes may
// turn by about 20 degrees (cosine 0.94) and the eye may move by 128.
bool same_camera(const CameraRecord& a, const CameraRecord& b) noexcept {
    if (!equal(a.matrices[0], b.matrices[0]) || !equal(a.matrices[2], b.matrices[2])) return false;
    const Kiln::Matrix& va = a.matrices[1];
    const Kiln::Matrix& vb = b.matrices[1];
    if (!orthonormal_view(va) || !orthonormal_view(vb)) return false;
    for (std::size_t c = 0; c < 3; ++c) {
        const double cosine = column_dot(va, vb, c) / std::sqrt(column_dot(va, va, c) * column_dot(vb, vb, c));
        if (!(cosine >= 0.94)) return false;
    }
    const std::array<double, 3> ea = eye_position(va), eb = eye_position(vb);
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) sum += (ea[i] - eb[i]) * (ea[i] - eb[i]);
    return sum <= max_move_squared;
}

// Like same_camera, but also accepts a small uniform zoom, seen as a change in the first two
// diagonal elements of matrix 2.
bool camera_records_similar(const CameraRecord& a, const CameraRecord& b) noexcept {
    const Kiln::Matrix& pa = a.matrices[2];
    const Kiln::Matrix& pb = b.matrices[2];
    if (!finite(pa) || !finite(pb)) return false;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            if ((r == 0 && c == 0) || (r == 1 && c == 1)) continue;
            if (!(pa[r][c] == pb[r][c])) return false;
        }
    // Rules out division by zero and a mirrored axis before the ratios are taken.
    if (!(pa[0][0] > 0.0f && pb[0][0] > 0.0f && pa[1][1] > 0.0f && pb[1][1] > 0.0f)) return false;
    const double rx = static_cast<double>(pb[0][0]) / pa[0][0];
    const double ry = static_cast<double>(pb[1][1]) / pa[1][1];
    constexpr double low = 1.0 / 1.02, high = 1.02;
    // Both axes must scale by the same factor within 2 percent. Ratios of 1.01 and 1.01 pass; 1.01
    // and 1.0 fail, since they differ by more than 1e-5.
    if (!(rx >= low && rx <= high && ry >= low && ry <= high) || std::fabs(rx - ry) > 1e-5) return false;
    // Gives b the matrix of a, so the exact comparison in same_camera passes for the zoom just
    // checked and the other two matrices decide.
    CameraRecord zoomed = b;
    zoomed.matrices[2] = pa;
    return same_camera(a, zoomed);
}

namespace {

enum class Verdict { none, accept, reject };

// None means the object data says nothing about this draw, and the caller falls back on its other
// tests. Accept and reject are final there, so a reject stands even for a draw that is stable on
// screen.
Verdict object_matrix_verdict(const Update& u, const DrawKeyRecord& previous, const DrawKeyRecord& record) {
    if (u.in.object_transforms == nullptr) return Verdict::none;
    const auto current = u.in.object_transforms->find(record.object_key);
    if (current == u.in.object_transforms->end()) return Verdict::none;
    const auto before = u.history.previous_object_transforms.find(previous.object_key);
    if (before == u.history.previous_object_transforms.end()) return Verdict::none;
    // The verdict holds only for draws placed by their object's own matrix in both frames. A draw
    // with a matrix of its own gives none.
    if (!equal(record.matrix, current->second.matrix) || !equal(previous.matrix, before->second.matrix))
        return Verdict::none;
    return contains(*u.unchanged_objects, record.object_key) && within_move(previous.position, record.position)
               ? Verdict::accept
               : Verdict::reject;
}

// Lets an effect keep its history although it jumped on screen, provided its identity's camera is
// similar to the one before and it moved at most 128.
bool effect_continuity(const Update& u, const DrawKeyRecord& previous, const DrawKeyRecord& record) {
    if (!effect_tag(record.tag) || !contains(*u.similar_cameras, record.identity)) return false;
    return finite(previous.matrix) && finite(record.matrix) && within_move(previous.position, record.position);
}

PreviousTransform accepted_from(const DrawKeyRecord& entry) noexcept {
    PreviousTransform t;
    t.position = entry.position;
    t.matrix = entry.matrix;
    t.has_previous = 1;
    t.matrix_carried = 0;
    t.extra = entry.extra;
    return t;
}

// The flags are set before the counter test, so results do not depend on whether counters are
// gathered. c[8] keeps the largest rejected distance, and c[9] counts rejects that came from an
// object verdict.
void reject(DrawHistoryScratch::Identity& id, SemanticRejectCounters* k, double distance, bool verdict) {
    id.flags |= cleared | blocked;
    if (k == nullptr) return;
    k->c[4] += 1;
    k->c[8] = std::max(k->c[8], as_unsigned(distance));
    if (verdict) k->c[9] += 1;
}

void widen(DrawHistoryScratch::Identity& id, const std::array<float, 3>& p) noexcept {
    // The first point becomes both corners; box records that they are set, so zeros never enter
    // the bounds by default.
    if (id.box == 0) {
        id.low = id.high = p;
        id.box = 1;
        return;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        id.low[i] = std::min(id.low[i], p[i]);
        id.high[i] = std::max(id.high[i], p[i]);
    }
}

double box_diagonal(const DrawHistoryScratch::Identity& id) noexcept {
    return id.box != 0 ? std::sqrt(distance_squared(id.low, id.high)) : 0.0;
}

/// Steps 3 and 4 for one draw.
void match_draw(Update& u, std::size_t i) {
    // The reference to the identity stays valid throughout, because find_or_add, which may move
    // the identities, ran before this call.
    const DrawKeyRecord& record = u.draws[i];
    DrawHistoryScratch::Identity& id = u.s.identities[u.s.draw_identity[i]];
    SemanticRejectCounters* k = u.counters(record.identity);
    if (k != nullptr) {
        if (record.keyed == 0) k->c[0] += 1;
        if (!u.continuity) k->c[1] += 1;
    }
    // One draw without a key, or a gap in continuity, costs the whole identity its history and its
    // carry.
    if (record.keyed == 0 || !u.continuity) id.flags |= cleared | blocked;
    if (record.keyed == 0) {
        id.flags |= unkeyed;
        return;
    }
    const std::uint64_t hash = u.s.hashes[i];
    // Inserted even without continuity, so that the next frame has something to match against.
    const auto [entry, inserted] = insert_hashed(u.history.current, record, i, hash);
    if (!inserted) {
        // An exact repeat takes the first draw's result as it stands now. If that one is still
        // waiting as a candidate, the copy is empty and step 6 fills it in later.
        if (same_draw_data(entry->record, record)) {
            u.out[i] = u.out[static_cast<std::size_t>(entry->index)];
            return;
        }
        // Two draws with one key but different data cannot be told apart next frame, so the
        // identity loses its history now and its key for the next run.
        id.flags |= cleared | unkeyed | blocked;
        if (k != nullptr) k->c[2] += 1;
    }
    // NaN never compares equal, so such an identity is kept from being matched in the next frame.
    if (has_nan(record)) id.flags |= unkeyed;

    DrawKeyRecord anchored_entry;
    const DrawKeyRecord* previous = nullptr;
    bool anchored = false;
    bool stable = false;
    Verdict verdict = Verdict::none;
    bool accept = false;
    if (const HistoryEntry* found = find_hashed(u.history.previous, record, hash); found != nullptr) {
        previous = &found->record;
        stable = screen_position_stable(*previous, record);
        verdict = object_matrix_verdict(u, *previous, record);
        // An object verdict overrules the other tests; only without one do screen position and
        // effect continuity count.
        accept = verdict != Verdict::none ? verdict == Verdict::accept
                                          : stable || effect_continuity(u, *previous, record);
    } else {
        const AnchorTransforms* anchors = u.in.anchor_transforms;
        const auto anchor = anchors != nullptr && u.continuity ? anchors->find(draw_key(record))
                                                               : AnchorTransforms::const_iterator{};
        // The anchor iterator is compared only once the map is known to exist and continuity to
        // hold, so the default-built iterator is never used. This exit leaves blocked unset, which
        // keeps the carry of step 8 open.
        if (anchors == nullptr || !u.continuity || anchor == anchors->end() || anchor->second.has_previous == 0) {
            id.flags |= cleared | no_history;
            if (k != nullptr) k->c[3] += 1;
            return;
        }
        // Only position and matrix come from the anchor. The key and extra stay those of the
        // current draw, so an accepted result returns the current extra.
        anchored_entry = record;
        anchored_entry.position = anchor->second.position;
        anchored_entry.matrix = anchor->second.matrix;
        previous = &anchored_entry;
        anchored = true;
        stable = screen_position_stable(anchored_entry, record);
        verdict = object_matrix_verdict(u, anchored_entry, record);
        // Without an object verdict, an anchor is enough only for the tracer tag, and then only if
        // the draw is stable on screen.
        accept = verdict != Verdict::none ? verdict == Verdict::accept
                                          : (record.tag & 0xFFFF'FFFFu) == tag_tracer && stable;
    }

    const double distance = std::sqrt(distance_squared(record.position, previous->position));
    const bool candidate = !anchored && verdict != Verdict::none && std::isfinite(distance) &&
                           contains(*u.unchanged_objects, record.object_key);
    // Accepted draws are gathered too, so the median in outlier_pass reflects the whole identity
    // and not just its far movers. The box covers the previous positions.
    if (candidate) {
        u.s.gathered.push_back({u.s.draw_identity[i], distance});
        widen(id, previous->position);
    }
    if (accept) {
        u.out[i] = accepted_from(*previous);
        if (k != nullptr) {
            k->c[5] += 1;
            if (anchored) k->c[7] += 1;
            if (!stable && verdict == Verdict::accept) k->c[6] += 1;
        }
        return;
    }
    // Reaching this point means an unchanged object moved more than 128. The transform it would
    // get is kept aside until outlier_pass decides.
    if (candidate) {
        // Each identity enters the order once, with its first candidate as the lead whose
        // attribute picks the threshold.
        if (id.first_candidate == ~0u) {
            id.first_candidate = static_cast<std::uint32_t>(u.s.candidates.size());
            u.s.order.push_back(u.s.draw_identity[i]);
        }
        u.s.candidates.push_back({i, u.s.draw_identity[i], distance, accepted_from(*previous),
                                  static_cast<std::uint32_t>(record.attribute >> 32)});
        return;
    }
    reject(id, k, distance, verdict != Verdict::none);
}

/// Step 5: an unchanged object's far move passes when the identity as a whole moved little.
void outlier_pass(Update& u) {
    DrawHistoryScratch& s = u.s;
    if (s.candidates.empty()) return;
    std::uint32_t next = 0;
    // Groups the distances by identity in three passes: count, assign ranges, fill. Counts of 2, 0
    // and 3 give ranges starting at 0, 2 and 2 in an array of 5.
    for (DrawHistoryScratch::Identity& id : s.identities) id.distance_count = 0;
    for (const DrawHistoryScratch::Distance& d : s.gathered) s.identities[d.identity].distance_count += 1;
    for (DrawHistoryScratch::Identity& id : s.identities) {
        id.distance_first = next;
        next += id.distance_count;
        // Reset to serve as the write position in the fill below, which brings it back to the full
        // count.
        id.distance_count = 0;
    }
    s.distances.resize(next);
    for (const DrawHistoryScratch::Distance& d : s.gathered) {
        DrawHistoryScratch::Identity& id = s.identities[d.identity];
        s.distances[id.distance_first + id.distance_count++] = d.distance;
    }
    for (const std::uint32_t at : s.order) {
        DrawHistoryScratch::Identity& id = s.identities[at];
        const auto first = s.distances.begin() + id.distance_first;
        const auto last = first + id.distance_count;
        // The lower median: of 4 distances the one at index 1, of 5 the one at index 2. The count
        // is at least 1, since each candidate was also gathered.
        const auto median = first + (id.distance_count - 1) / 2;
        std::nth_element(first, median, last);
        const double diagonal = box_diagonal(id);
        // With a box diagonal of 600 a draw may move 300; for diagonals up to 256 the limit stays
        // at 128.
        const double limit = std::max(diagonal / 2.0, max_move);
        bool pass = *median <= max_move;
        const DrawHistoryScratch::Candidate& lead = s.candidates[id.first_candidate];
        // If the median is too large, a finite threshold of at most 128 for the lead's attribute
        // can still let the identity pass.
        if (!pass && u.in.thresholds != nullptr)
            if (const auto t = u.in.thresholds->find(lead.attribute); t != u.in.thresholds->end())
                pass = finite(t->second) && t->second <= max_move;
        // A single candidate beyond the limit fails the whole identity, whatever the median or
        // threshold said.
        for (const DrawHistoryScratch::Candidate& c : s.candidates)
            if (c.identity == at && !(c.distance <= limit)) pass = false;
        id.flags |= pass ? passed : failed;
        if (!pass)
            if (SemanticRejectCounters* k = u.counters(id.identity); k != nullptr) k->c[10] = as_unsigned(diagonal);
    }
    // Runs after all the identities are judged. A passing candidate gets its saved transform,
    // though step 8 can still clear it if another draw of the identity was rejected.
    for (const DrawHistoryScratch::Candidate& c : s.candidates) {
        DrawHistoryScratch::Identity& id = s.identities[c.identity];
        SemanticRejectCounters* k = u.counters(id.identity);
        if ((id.flags & passed) != 0) {
            u.out[c.draw] = c.accepted;
            if (k != nullptr) k->c[5] += 1;
        } else {
            reject(id, k, c.distance, true);
        }
    }
}

/// Step 7: identities without history whose every draw is an unchanged object at its matrix.
void mark_not_carried(Update& u) {
    // Must not be null; the update calls this only when object transforms were given.
    const ObjectTransforms* objects = u.in.object_transforms;
    for (std::size_t i = 0; i < u.draws.size(); ++i) {
        if (u.s.draw_identity[i] == no_identity) continue;
        DrawHistoryScratch::Identity& id = u.s.identities[u.s.draw_identity[i]];
        // Only identities that lack history and are not blocked can carry, and one failing draw
        // settles the matter for the rest.
        if ((id.flags & no_history) == 0 || (id.flags & (blocked | not_carried)) != 0) continue;
        const DrawKeyRecord& r = u.draws[i];
        const auto current = objects->find(r.object_key);
        const auto before = u.history.previous_object_transforms.find(r.object_key);
        // The previous matrix has to be finite because step 8 hands it out as the result.
        const bool carried = contains(*u.unchanged_objects, r.object_key) && current != objects->end() &&
                             before != u.history.previous_object_transforms.end() &&
                             equal(r.matrix, current->second.matrix) && finite(before->second.matrix);
        if (!carried) id.flags |= not_carried;
    }
}

}  // namespace

void update_draw_transform_history(DrawTransformHistory& history, std::span<const DrawKeyRecord> draws,
                                   std::uint64_t frame, bool run, bool continuity_flag,
                                   std::vector<PreviousTransform>& out, const DrawHistoryInputs& inputs) {
    // 1. One default output per draw; a frame without the run leaves the history as it was.
    out.assign(draws.size(), PreviousTransform{});
    // last_frame stays put as well, so skipped frames count toward the gap that continuity allows.
    if (!run) return;
    // 2. The current table, and continuity within six frames.
    reset_history_table(history.current, draws.size());
    // A last run at frame 10 still connects to frame 16 but not to 17. Testing for a smaller
    // last_frame first keeps the unsigned subtraction from wrapping, and 0 stands for no earlier
    // run.
    const bool continuity = continuity_flag && history.last_frame != 0 && history.last_frame < frame &&
                            frame - history.last_frame <= 6;
    DrawHistoryScratch& s = history.scratch;
    // 3. Effects whose camera barely changed, objects whose word and camera stayed.
    std::vector<std::uint64_t>& similar_cameras = s.similar_cameras;
    std::vector<std::uint64_t>& unchanged_objects = s.unchanged_objects;
    similar_cameras.clear();
    unchanged_objects.clear();
    if (inputs.effect_cameras != nullptr)
        for (const auto& [identity, camera] : *inputs.effect_cameras)
            if (const auto before = history.previous_effect_cameras.find(identity);
                before != history.previous_effect_cameras.end() && camera_records_similar(before->second, camera))
                similar_cameras.push_back(identity);
    // An object word of 0 never counts as unchanged, even when it was 0 before too.
    if (inputs.object_transforms != nullptr)
        for (const auto& [key, object] : *inputs.object_transforms)
            if (const auto before = history.previous_object_transforms.find(key);
                before != history.previous_object_transforms.end() && object.object_word != 0 &&
                object.object_word == before->second.object_word &&
                camera_records_similar(before->second.camera, object.camera))
                unchanged_objects.push_back(key);
    Update u{history, draws, out, inputs, s, continuity, &similar_cameras, &unchanged_objects};

    // 4. Each draw with an identity, in order.
    Identities identities(s, draws.size());
    s.draw_identity.assign(draws.size(), no_identity);
    s.gathered.clear();
    s.candidates.clear();
    s.order.clear();
    s.hashes.resize(draws.size());
    // Computed up front because the prefetches need the hashes of draws still to come.
    for (std::size_t i = 0; i < draws.size(); ++i) s.hashes[i] = history_key_hash(draw_key(draws[i]));
    // The lookups land anywhere in both tables: the index slots of a draw a few ahead are fetched
    // first, then its previous entry, so each draw finds them in the cache.
    const std::size_t previous_mask = history.previous.index.size() - 1;
    // Stays valid through the loop: the reset above made room for one entry per draw, so the index
    // does not grow while draws are inserted.
    const std::size_t current_mask = history.current.index.size() - 1;
    // Without an index the mask above has wrapped around and must not be used.
    const bool previous_indexed = !history.previous.index.empty();
    for (std::size_t i = 0; i < draws.size(); ++i) {
        if (i + 16 < draws.size()) {
            const std::uint64_t ahead = s.hashes[i + 16];
            if (previous_indexed) __builtin_prefetch(&history.previous.index[ahead & previous_mask]);
            __builtin_prefetch(&history.current.index[ahead & current_mask]);
        }
        // The slot was fetched eight draws earlier, so reading it here should be cheap. Only the
        // key's first slot is followed; after a collision this fetches another entry, which costs
        // time but changes no result.
        if (previous_indexed && i + 8 < draws.size())
            if (const std::int64_t at = history.previous.index[s.hashes[i + 8] & previous_mask]; at >= 0) {
                const HistoryEntry& ahead = history.previous.entries[static_cast<std::size_t>(at)];
                const auto* entry = reinterpret_cast<const char*>(&ahead);
                __builtin_prefetch(entry);
                __builtin_prefetch(entry + 64);
                __builtin_prefetch(entry + 128);
            }
        // Such a draw is not entered in the table either, so it leaves no history behind.
        if (draws[i].identity == 0) continue;
        s.draw_identity[i] = identities.find_or_add(draws[i].identity);
        match_draw(u, i);
    }
    // 5. The outlier pass.
    outlier_pass(u);
    // 6. A passing identity's second draw of a key takes the first one's result.
    for (std::size_t i = 0; i < draws.size(); ++i) {
        // Only draws still without a result are filled, so what match_draw or the outlier pass
        // wrote stays.
        if (s.draw_identity[i] == no_identity || draws[i].keyed == 0 || out[i].has_previous != 0) continue;
        if ((s.identities[s.draw_identity[i]].flags & passed) == 0) continue;
        // Has to run before step 9, which clears keyed on entries and would hide them from this
        // lookup.
        if (const HistoryEntry* first = find_keyed_history_entry(history.current, draws[i]); first != nullptr) {
            const auto j = static_cast<std::size_t>(first->index);
            if (j != i && out[j].has_previous != 0) out[i] = out[j];
        }
    }
    // 7. The carry set needs the objects.
    if (inputs.object_transforms != nullptr) {
        mark_not_carried(u);
    } else {
        // Without object transforms there is no matrix to carry, so the identities are excluded
        // outright.
        for (DrawHistoryScratch::Identity& id : s.identities) id.flags |= not_carried;
    }
    // 8. An identity moves with all of its draws or with none; carried ones keep their matrix.
    for (std::size_t i = 0; i < draws.size(); ++i) {
        if (s.draw_identity[i] == no_identity) continue;
        const std::uint32_t flags = s.identities[s.draw_identity[i]].flags;
        if ((flags & cleared) != 0) out[i].has_previous = 0;
        // These identities are cleared as well; the carry gives them the object's previous matrix
        // while has_previous stays 0.
        if ((flags & no_history) != 0 && (flags & (blocked | not_carried)) == 0) {
            const auto before = history.previous_object_transforms.find(draws[i].object_key);
            // mark_not_carried found this entry for each draw of an identity that gets here, so
            // the throw only guards that agreement between the steps.
            if (before == history.previous_object_transforms.end()) throw std::out_of_range("invalid map<K, T> key");
            PreviousTransform& t = out[i];
            // The position is the current one; only the matrix comes from the previous frame.
            t.position = draws[i].position;
            t.matrix = before->second.matrix;
            t.has_previous = 0;
            t.matrix_carried = 1;
            t.extra = {0.0f, 0.0f, 0.0f, 1.0f};
        }
    }
    // 9. An identity that cannot be matched is not found next frame.
    for (HistoryEntry& entry : history.current.entries) {
        const std::uint64_t identity = entry.record.identity;
        // The entry's index is the number of the draw that inserted it, which leads back to the
        // identity's flags.
        const auto d = static_cast<std::size_t>(entry.index);
        if (identity != 0 && d < s.draw_identity.size() && s.draw_identity[d] != no_identity &&
            (s.identities[s.draw_identity[d]].flags & unkeyed) != 0)
            entry.record.keyed = 0;
    }
    // 10. The frame becomes the previous one.
    std::swap(history.previous, history.current);
    // Recorded only once the run is complete, together with the swap, so the number and the
    // previous table describe the same frame.
    history.last_frame = frame;
    // Replaced on each run, even by nothing: a frame without these inputs leaves the next one no
    // cameras or objects to compare with.
    if (inputs.effect_cameras != nullptr)
        history.previous_effect_cameras = *inputs.effect_cameras;
    else
        history.previous_effect_cameras.clear();
    if (inputs.object_transforms != nullptr)
        history.previous_object_transforms = *inputs.object_transforms;
    else
        history.previous_object_transforms.clear();
}

}  // namespace zvk::graphics
