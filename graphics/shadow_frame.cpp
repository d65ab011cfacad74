// The enhanced-shadow caster inventory: for every blob shadow the game drew this frame, the actor
// that casts it, that actor's caster triangles (or its flat sprite caster) and the square region
// its shadow map must cover at this frame's and the previous frame's light. Blob shadows that
// cannot be resolved are counted and listed, so the renderer keeps the game's own or refuses.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <stdexcept>

#include "graphics/frame_matcher.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

using diagnostics::EnhancedShadowFrame;
using diagnostics::ShadowActor;
using diagnostics::ShadowVertex;

constexpr std::uint64_t shadow_tag = 0x53484144;  // 'SHAD'
// At 1022 this tag still passes the tag < 1024 test in corner_usable, so these draws can cast.
// Here it only selects the limb trace in actors().
constexpr std::uint64_t limb_tag = 0x3FE;
constexpr float extent_limit = 1'000'000.0f;

/// Ordered by object, then call, then light and control words.
struct ActorKey {
    std::uint32_t object = 0;
    std::uint64_t call = 0;
    std::uint64_t light_control = 0;
    // Member order is the sort order of the maps keyed by this type, so it also fixes the order in
    // which actors() emits actors.
    friend auto operator<=>(const ActorKey&, const ActorKey&) = default;
};

// What one caster key has gathered. Slots come in threes, one triple a triangle, and an identity
// of 0 means no triangle has been added yet, since corner_usable refuses identity 0.
struct CasterTriangles {
    std::uint64_t identity = 0;
    bool conflict = false;
    std::vector<std::uint32_t> slots;
};

// Compares only the low 32 bits of the tag. The shadow tag is far above 1023, so corner_usable
// keeps shadow draws from casting.
bool shadow_key(const DrawKeyRecord& key) noexcept { return (key.tag & 0xFFFF'FFFFu) == shadow_tag; }
std::uint32_t object_of(const DrawKeyRecord& key) noexcept { return static_cast<std::uint32_t>(key.attribute >> 32); }
/// A cheap mix of a draw key's six words for the inventory's small tables.
std::uint64_t mix_key(const DrawKey& key) noexcept {
    const std::uint64_t h = key[0] * 0x9E37'79B9'7F4A'7C15u ^ key[1] * 0xBF58'476D'1CE4'E5B9u ^
                            key[2] * 0x94D0'49BB'1331'11EBu ^ key[3] * 0xD6E8'FEB8'6659'FD93u ^
                            key[4] * 0xA076'1D64'78BD'642Fu ^ key[5] * 0xE703'7ED1'A0B4'28DBu;
    // Multiplication carries only upwards, so the low bits of h miss the high bits of the key. The
    // shifts fold them down, because the tables index with the low bits.
    return h ^ (h >> 29) ^ (h >> 47);
}

bool finite_within(float v) noexcept { return std::isfinite(v) && std::fabs(v) < extent_limit; }

// Running x and z bounds of projected points. They start inverted, so the first ordinary point
// sets both ends.
struct Extents {
    float min_x = 1e9f, max_x = -1e9f, min_z = 1e9f, max_z = -1e9f;
    bool finite = true;

    // One unusable coordinate clears finite for good, and actors() then drops the whole actor.
    // Bounded also requires the value to lie under extent_limit; the sprite path asks only for
    // finiteness.
    void extend(float x, float z, bool bounded) noexcept {
        const bool usable = bounded ? finite_within(x) && finite_within(z) : std::isfinite(x) && std::isfinite(z);
        if (!usable) finite = false;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_z = std::min(min_z, z);
        max_z = std::max(max_z, z);
    }
};

/// The inventory of one frame: its inputs by slot and its working tables.
class Inventory {
public:
    // Keeps references and spans into both arguments, so they must outlive the object. Caster
    // records, when there are any, replace the draw keys as the source of triangles but not as the
    // source of receivers.
    Inventory(const Kiln::Workload& workload, const ShadowFrameInputs& in)
        : m_in(in),
          m_indices(workload.drawData.faceIndices),
          m_calls(workload.drawData.worldIndices),
          m_workload(workload),
          m_caster_mode(!in.caster_keys.empty()),
          m_active(m_caster_mode ? in.caster_keys : in.draw_keys),
          m_active_previous(m_caster_mode ? in.caster_previous : in.previous) {}

    // The steps depend on their order: receiver keys filter the caster triangles, the triangles
    // feed the actors, the receivers look up actor indices, and grouping needs both. The tables
    // are not cleared afterwards, so call it once per object.
    std::shared_ptr<EnhancedShadowFrame> run() {
        m_frame = std::make_shared<EnhancedShadowFrame>();
        receiver_keys();
        caster_triangles();
        actors();
        receivers();
        group();
        const EnhancedShadowFrame& f = *m_frame;
        if (f.receivers.empty() && f.unresolved_count == 0 && f.unresolved_ranges.empty()) return nullptr;
        // The frame is a member, so it is not moved implicitly; the move hands over the reference
        // without keeping one here.
        return std::move(m_frame);
    }

private:
    std::size_t keys() const noexcept { return m_in.draw_keys.size(); }
    std::uint64_t call_key(std::size_t slot) const noexcept { return call_key_of_slot(m_calls, m_in.draw_keys, slot); }
    // With caster records the call is zeroed, so an object's triangles pool across its calls.
    // Otherwise they stay separate per call. Lookups in actors() and receiver_keys() must build
    // the key the same way.
    CasterKey caster_key(std::size_t slot) const noexcept {
        return {object_of(m_active[slot]), m_caster_mode ? 0 : call_key(slot)};
    }

    // Uses the receiver stream where it covers the slot. Past its end it builds a receiver from
    // the draw key, with object 0 for a draw that is not a shadow and full alpha; fields not set
    // here keep their defaults.
    ReceiverVertex receiver(std::size_t slot) const noexcept {
        if (slot < m_in.receivers.size()) return m_in.receivers[slot];
        const DrawKeyRecord& key = m_in.draw_keys[slot];
        ReceiverVertex v;
        v.object = shadow_key(key) ? object_of(key) : 0;
        v.position = key.position;
        v.height_offset = key.extra[0];
        v.valid = key.keyed != 0 && shadow_key(key) ? 1 : 0;
        v.alpha = 1.0f;
        return v;
    }

    void receiver_keys() {
        for (std::size_t i = 0; i < keys(); ++i) {
            const ReceiverVertex e = receiver(i);
            if (e.object == 0) continue;
            // The same key shape as caster_key(), so caster_triangles() can discard triangles of
            // objects that have no shadow.
            m_receiver_keys.insert({e.object, m_caster_mode ? 0 : call_key(i)});
            const ActorKey key{e.object, call_key(i), e.light_control};
            // Several slots share a key; the last one stays, and its projection becomes the
            // actor's current light.
            m_receiver_actors[key] = e;
            const DrawKeyRecord& draw = m_in.draw_keys[i];
            const PreviousTransform& before = m_in.previous[i];
            if (draw.keyed != 0 && shadow_key(draw) && before.has_previous != 0)
                m_previous_light[key] = {before.extra[1], before.extra[2]};
        }
    }

    /// The corner tests that do not depend on the triangle, once a slot.
    bool corner_usable(std::uint32_t slot) {
        // A reference into the cache, so the result below is stored for the next triangle that
        // shares this slot. caster_triangles() must have filled the cache with 2 first.
        std::uint8_t& known = m_corner_usable[slot];
        if (known == 2) {
            const DrawKeyRecord& key = m_active[slot];
            // Rejects unkeyed records, identities that are zero or have the top bit set, tags from
            // 1024 up, and positions that are not finite or reach the limit.
            known = key.keyed != 0 && key.identity != 0 && (key.identity >> 63) == 0 && key.tag < 1024 &&
                            finite_within(key.position[0]) && finite_within(key.position[1]) &&
                            finite_within(key.position[2])
                        ? 1
                        : 0;
        }
        return known != 0;
    }

    // Compares the same six words that slot_hash() mixes, so equal keys have equal hashes.
    // Position is left out on purpose of the test: the caller looks for equal keys at different
    // positions.
    bool same_key(std::uint32_t a, std::uint32_t b) const noexcept {
        const DrawKeyRecord& x = m_active[a];
        const DrawKeyRecord& y = m_active[b];
        return a == b || (x.identity == y.identity && x.attribute == y.attribute &&
                          x.second_attribute == y.second_attribute && x.object_key == y.object_key && x.tag == y.tag &&
                          x.sixth == y.sixth);
    }

    std::uint64_t slot_hash(std::uint32_t slot) {
        std::uint64_t& h = m_slot_hash[slot];
        if (h == 0) {
            const DrawKeyRecord& k = m_active[slot];
            // Setting the low bit keeps a computed hash from being 0, which marks a slot not yet
            // hashed.
            h = mix_key({k.identity, k.attribute, k.second_attribute, k.object_key, k.tag, k.sixth}) | 1;
        }
        return h;
    }

    // Collects candidate triangles, marks repeats when caster records are in use, then files the
    // slots of the rest under their caster keys.
    void caster_triangles() {
        if (m_indices.size() < 3) return;
        m_corner_usable.assign(keys(), 2);
        // The triangles that may cast: three valid corners of one receiver's caster key.
        struct Candidate {
            std::size_t first = 0;
            CasterKey key;
        };
        std::vector<Candidate> candidates;
        // Two indices left over at the end do not form a triangle and are ignored.
        for (std::size_t i = 0; i + 2 < m_indices.size(); i += 3) {
            const std::array<std::uint32_t, 3> t{m_indices[i], m_indices[i + 1], m_indices[i + 2]};
            if (t[0] >= keys() || t[1] >= keys() || t[2] >= keys()) continue;
            if (!corner_usable(t[0]) || !corner_usable(t[1]) || !corner_usable(t[2])) continue;
            const CasterKey k = caster_key(t[0]);
            const std::uint64_t identity = m_active[t[0]].identity;
            // The corners must agree on caster key and identity, so a triangle joining two objects
            // is dropped rather than given to either.
            if (caster_key(t[1]) != k || caster_key(t[2]) != k || m_active[t[1]].identity != identity ||
                m_active[t[2]].identity != identity || !m_receiver_keys.contains(k))
                continue;
            candidates.push_back({i, k});
        }
        // With caster records, a triangle drawn again (the same three keys in any order) counts
        // once, and a key drawn at two positions makes its actor's casters conflict.
        std::vector<std::uint8_t> repeated(candidates.size(), 0);
        if (m_caster_mode && !candidates.empty()) {
            m_slot_hash.assign(keys(), 0);
            // A power of two at least twice the corner count, so linear probing always meets an
            // empty entry. One candidate gives bit_ceil(6) = 8 entries and mask 7. The triangle
            // table has the same size and holds fewer entries.
            const std::size_t mask = std::bit_ceil(2 * 3 * candidates.size()) - 1;
            std::vector<std::int64_t> triangles(mask + 1, -1), positions(mask + 1, -1);
            std::vector<std::array<std::uint32_t, 3>> corners(candidates.size());
            std::vector<std::uint64_t> hashes(candidates.size());
            // Triangles compare as sets of keys: corners ordered by hash, any order among equal hashes.
            const auto same_triangle = [&](const std::array<std::uint32_t, 3>& a, const std::array<std::uint32_t, 3>& b) {
                std::array<std::uint32_t, 3> p = b;
                // next_permutation visits all the orders only when it starts from the sorted one.
                // Three different slots give six orders to try.
                std::sort(p.begin(), p.end());
                do {
                    if (same_key(a[0], p[0]) && same_key(a[1], p[1]) && same_key(a[2], p[2])) return true;
                } while (std::next_permutation(p.begin(), p.end()));
                return false;
            };
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                std::array<std::uint32_t, 3>& t = corners[c];
                std::uint64_t combined = 0;
                for (std::size_t n = 0; n < 3; ++n) {
                    const std::uint32_t slot = m_indices[candidates[c].first + n];
                    t[n] = slot;
                    const std::uint64_t h = slot_hash(slot);
                    // A sum does not depend on order, so a triangle drawn as a, b, c and again as
                    // c, a, b gets the same value. Overflow wraps and does no harm.
                    combined += h;
                    std::size_t at = h & mask;
                    for (; positions[at] >= 0; at = (at + 1) & mask) {
                        const auto other = static_cast<std::uint32_t>(positions[at]);
                        // Probe on past a different key. The same slot matches at once, and the
                        // hash test spares most full comparisons.
                        if (other != slot && (slot_hash(other) != h || !same_key(other, slot))) continue;
                        const auto& here = m_active[slot].position;
                        // The comparison is bitwise, so 0 and -0 count as different positions. A
                        // mismatch marks the whole caster key, possibly creating its entry before
                        // the loop below fills it.
                        if (std::memcmp(here.data(), m_active[other].position.data(), sizeof here) != 0)
                            m_casters[candidates[c].key].conflict = true;
                        break;
                    }
                    // The first slot with a key stays as the reference for later ones.
                    if (positions[at] < 0) positions[at] = slot;
                }
                hashes[c] = combined;
                std::size_t at = mix_key({combined, 0, 0, 0, 0, 0}) & mask;
                for (; triangles[at] >= 0; at = (at + 1) & mask) {
                    const auto other = static_cast<std::size_t>(triangles[at]);
                    // Equal sums can come from different triangles, so the corners are compared as
                    // well.
                    if (hashes[other] == combined && same_triangle(t, corners[other])) break;
                }
                if (triangles[at] >= 0)
                    repeated[c] = 1;
                else
                    triangles[at] = static_cast<std::int64_t>(c);
            }
        }
        // Runs for both sources; without caster records nothing is marked as repeated and each
        // candidate is added.
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const std::size_t i = candidates[c].first;
            CasterTriangles& entry = m_casters[candidates[c].key];
            const std::uint64_t identity = m_active[m_indices[i]].identity;
            // Triangles of two identities under one caster key cannot be told apart by receiver,
            // so the key becomes unusable and actors() skips it.
            if (entry.identity != 0 && entry.identity != identity) entry.conflict = true;
            entry.identity = identity;
            if (repeated[c] != 0) continue;
            entry.slots.insert(entry.slots.end(), m_indices.begin() + static_cast<std::ptrdiff_t>(i),
                               m_indices.begin() + static_cast<std::ptrdiff_t>(i + 3));
        }
    }

    // Finds the sprite caster by object and light control; the call plays no part. Two matches
    // throw instead of picking one. The pointer refers to the caller's records.
    const ProducerRecord* producer_of(const ActorKey& key) const {
        const ProducerRecord* found = nullptr;
        for (const ProducerRecord& p : m_in.producers) {
            if (p.object != key.object || p.light_control != key.light_control) continue;
            if (found != nullptr) throw std::runtime_error("Enhanced shadows: ambiguous sprite caster");
            found = &p;
        }
        return found;
    }

    // Builds an actor for each receiver key that has a usable caster. A key skipped here gets no
    // index, and receiver_draw() later reports its draws as unresolved.
    void actors() {
        std::vector<ShadowVertex>& vertices = m_frame->vertices;
        for (const auto& [key, entry] : m_receiver_actors) {
            const ProducerRecord* producer = producer_of(key);
            const CasterTriangles* casters = nullptr;
            if (producer == nullptr) {
                const auto at = m_casters.find({key.object, m_caster_mode ? 0 : key.call});
                // A sprite caster takes precedence; triangles are looked up only when there is
                // none.
                if (at == m_casters.end()) continue;
                casters = &at->second;
                if (casters->conflict || casters->slots.empty()) {
                    diagnostics::write_interpolation_trace("enhanced-caster-conflict", 0, key.object, 0, 0,
                                                           static_cast<std::int32_t>(casters->slots.size()), 0.0f,
                                                           casters->conflict ? 1 : 0, m_caster_mode ? 1 : 0);
                    continue;
                }
            } else if (producer->position_valid == 0 || producer->owner == 0 || !(producer->pose[3] > 0.0f) ||
                       !(producer->previous_pose[3] > 0.0f) || !(producer->last_size > 0.0f) ||
                       !(producer->previous_last_size > 0.0f)) {
                // The negated comparisons also reject NaN. An unusable sprite caster does not fall
                // back to triangles.
                continue;
            }
            const auto previous_light = m_previous_light.find(key);
            const std::array<float, 2> now = entry.projection;
            // Without a previous light the current one stands in, so the light does not move
            // between the two frames.
            const std::array<float, 2> before = previous_light != m_previous_light.end() ? previous_light->second : now;
            // Both poses are projected with both lights, so the region also covers the mixed cases
            // of an old pose under the new light and the reverse.
            const std::array<std::array<float, 2>, 2> lights{now, before};
            const std::size_t caster_start = vertices.size();
            Extents extents;
            if (producer != nullptr) {
                const std::array<std::pair<const std::array<float, 4>*, float>, 2> poses{
                    std::pair{&producer->pose, producer->last_size},
                    std::pair{&producer->previous_pose, producer->previous_last_size}};
                for (const auto& [pose, last] : poses)
                    for (const auto& l : lights) {
                        const auto& p = *pose;
                        const float cx = l[0] * p[1] + p[0];
                        // With light 0.5, last 80 and pose {100, 40, z, 30}, the centre is 0.5 *
                        // 40 + 100 = 120 and the half width is sqrt(40² + 30²) = 50, so x runs
                        // from 70 to 170.
                        const float rx = std::sqrt(l[0] * l[0] * last * last + p[3] * p[3]);
                        const float cz = l[1] * p[1] + p[2];
                        const float rz = std::sqrt(l[1] * l[1] * last * last + p[3] * p[3]);
                        extents.extend(cx - rx, cz - rz, false);
                        extents.extend(cx + rx, cz + rz, false);
                    }
            } else {
                for (const std::uint32_t s : casters->slots) {
                    const DrawKeyRecord& key_s = m_active[s];
                    const PreviousTransform& was = m_active_previous[s];
                    ShadowVertex v;
                    v.x = key_s.position[0];
                    v.height = key_s.position[1] - key_s.extra[0];
                    v.z = key_s.position[2];
                    v.source_slot = s;
                    // A slot with no previous transform repeats its current position and height
                    // offset, so it shows no motion.
                    const bool has = was.has_previous != 0;
                    v.previous_x = has ? was.position[0] : key_s.position[0];
                    v.previous_height = (has ? was.position[1] : key_s.position[1]) - (has ? was.extra[0] : key_s.extra[0]);
                    v.previous_z = has ? was.position[2] : key_s.position[2];
                    vertices.push_back(v);
                    const std::array<std::array<float, 3>, 2> points{std::array{v.x, v.height, v.z},
                                                                      std::array{v.previous_x, v.previous_height,
                                                                                 v.previous_z}};
                    // A point lands at its x or z plus height times light: x 10 at height 20 under
                    // light 0.5 reaches 20.
                    for (const auto& p : points)
                        for (const auto& l : lights) extents.extend(p[1] * l[0] + p[0], p[1] * l[1] + p[2], true);
                }
            }
            // Doubles from 128 until the longer side and 16 units of margin fit: a span of 112
            // keeps 128, a span of 200 needs 256. The finiteness test ends the loop when no size
            // is large enough.
            float size = 128.0f;
            const float span = std::max(extents.max_z - extents.min_z, extents.max_x - extents.min_x);
            while (std::isfinite(size) && span + 16.0f > size) size *= 2.0f;
            if (!extents.finite || !std::isfinite(size)) {
                // Takes back the vertices added above, so a dropped actor leaves none behind.
                vertices.resize(caster_start);
                continue;
            }
            // The region is divided into 512 cells a side, 0.5 units each at size 256.
            const float cell = size / 512.0f;
            ShadowActor actor;
            actor.object = key.object;
            actor.caster_start = static_cast<std::uint32_t>(caster_start);
            actor.caster_count = static_cast<std::uint32_t>(vertices.size() - caster_start);
            actor.caster_identity = producer != nullptr ? producer->owner : casters->identity;
            actor.call_key = key.call;
            actor.light_control = key.light_control;
            if (producer != nullptr) {
                actor.producer = *producer;
                actor.has_producer = 1;
            }
            actor.light = {now[0], now[1], before[0], before[1]};
            // Origin x, origin z, size and its reciprocal. The origin is centred, then rounded
            // down to a whole cell so it moves in cell steps: x from 10.3 to 210 at size 256 gives
            // -17.85, which becomes -18.
            actor.bounds = {std::floor(((extents.min_x + extents.max_x - size) * 0.5f) / cell) * cell,
                            std::floor(((extents.min_z + extents.max_z - size) * 0.5f) / cell) * cell, size,
                            1.0f / size};
            if (producer == nullptr && m_active[casters->slots.front()].tag == limb_tag)
                diagnostics::write_interpolation_trace("enhanced-limb-caster", 0, key.object,
                                                       static_cast<std::int32_t>(casters->identity & 0xFFFF'FFFFu),
                                                       actor.caster_count, 0, 0.0f, key.light_control, key.call);
            // Taken before the push, so the current size is the new actor's index.
            m_actor_index[key] = static_cast<std::uint32_t>(m_frame->actors.size());
            m_frame->actors.push_back(actor);
        }
    }

    // The range is listed in either case; counted decides whether it also adds to the unresolved
    // total.
    void unresolved(std::uint32_t first, std::uint32_t count, bool counted) {
        if (counted) m_frame->unresolved_count += 1;
        m_frame->unresolved_ranges.push_back({first, count});
    }

    void trace_inventory(std::uint32_t object) const {
        std::map<std::array<std::uint64_t, 3>, std::uint32_t> groups;
        for (std::size_t i = 0; i < m_active.size(); ++i) {
            const DrawKeyRecord& key = m_active[i];
            if (object_of(key) != object) continue;
            // Bit 0 says the record is keyed, bit 1 that its identity has the top bit set, so 3
            // means both. corner_usable refuses a record with bit 1 set or bit 0 clear.
            const std::uint64_t flags = (key.keyed != 0 ? 1 : 0) | ((key.identity >> 63) != 0 ? 2 : 0);
            groups[{flags, key.tag & 0xFFFF'FFFFu, call_key(i)}] += 1;
        }
        for (const auto& [group, count] : groups)
            diagnostics::write_interpolation_trace("enhanced-caster-inventory", 0, object,
                                                   static_cast<std::int32_t>(group[2]),
                                                   static_cast<std::uint32_t>(group[1]),
                                                   static_cast<std::int32_t>(count), 0.0f, group[0], 0);
    }

    // Resolves one draw to an actor and copies its vertices, or records it as unresolved. The
    // caller guarantees that count is not zero and that the range lies inside the indices.
    void receiver_draw(const Kiln::FramebufferPair& pair, const Kiln::DrawCallRecord& call, std::uint32_t first,
                       std::uint32_t count) {
        const std::span<const std::uint32_t> range(m_indices.data() + first, count);
        const std::uint32_t s0 = range.front();
        if (s0 >= keys()) return;
        // A draw without a single shadow vertex is ordinary geometry and is not reported.
        if (std::none_of(range.begin(), range.end(),
                         [&](std::uint32_t v) { return v < keys() && receiver(v).object != 0; }))
            return;
        // Shadow draws to a narrower target or one of another pixel size are listed without being
        // counted.
        if (pair.colorWidth < 320 || pair.colorSize != 2) {
            unresolved(first, count, false);
            return;
        }
        const ReceiverVertex e0 = receiver(s0);
        const std::uint64_t call0 = call_key(s0);
        // Kind 1 is an unusable first vertex, 2 a key without an actor, 3 vertices that disagree
        // with the first.
        const auto missing = [&](std::uint32_t kind, std::uint64_t last) {
            unresolved(first, count, true);
            diagnostics::write_interpolation_trace("enhanced-shadow-missing", 0, kind, static_cast<std::int32_t>(s0),
                                                   first, static_cast<std::int32_t>(count), 0.0f, e0.object, last);
        };
        if (e0.object == 0 || e0.valid == 0) {
            missing(1, m_in.draw_keys[s0].tag);
            return;
        }
        const auto actor = m_actor_index.find({e0.object, call0, e0.light_control});
        const float alpha = call.primColor[3];
        if (actor == m_actor_index.end()) {
            missing(2, call0);
            diagnostics::write_interpolation_trace("enhanced-caster-required", 0, e0.object,
                                                   static_cast<std::int32_t>(s0), first,
                                                   static_cast<std::int32_t>(count), alpha,
                                                   std::bit_cast<std::uint32_t>(e0.alpha), e0.light_control);
            // Walks the whole stream and builds a map, so it runs only while tracing is on.
            if (diagnostics::interpolation_trace_enabled()) trace_inventory(e0.object);
            return;
        }
        // The whole range is checked before a vertex is stored, so a failure here leaves no
        // partial receiver in the frame.
        for (const std::uint32_t v : range) {
            if (v >= keys()) {
                missing(3, call0);
                return;
            }
            const ReceiverVertex e = receiver(v);
            if (e.valid == 0 || e.object != e0.object || call_key(v) != call0 || e.light_control != e0.light_control ||
                std::memcmp(e.projection.data(), e0.projection.data(), sizeof e.projection) != 0) {
                missing(3, call0);
                return;
            }
        }
        if (!std::isfinite(alpha) || alpha < 0.0f || alpha > 1.0f) {
            unresolved(first, count, true);
            return;
        }
        const std::uint32_t vertex_start = static_cast<std::uint32_t>(m_frame->vertices.size());
        for (const std::uint32_t v : range) {
            const ReceiverVertex e = receiver(v);
            const DrawKeyRecord& key = m_in.draw_keys[v];
            const PreviousTransform& was = m_in.previous[v];
            ShadowVertex out;
            out.x = e.position[0];
            out.height = e.position[1] - e.height_offset;
            out.z = e.position[2];
            out.source_slot = v;
            out.opacity = e.alpha * alpha;
            // The previous state comes from the draw key's transform, which applies only if that
            // key is a shadow of the same object. The previous opacity still uses this frame's
            // primitive alpha.
            if (key.keyed != 0 && shadow_key(key) && object_of(key) == e.object && was.has_previous != 0) {
                out.previous_x = was.position[0];
                out.previous_height = was.position[1] - was.extra[0];
                out.previous_z = was.position[2];
                out.previous_opacity = was.extra[3] * alpha;
            } else {
                out.previous_x = out.x;
                out.previous_height = out.height;
                out.previous_z = out.z;
                out.previous_opacity = out.opacity;
            }
            m_frame->vertices.push_back(out);
        }
        m_frame->receivers.push_back({first, count, vertex_start, actor->second});
    }

    // Walks the draws in order to recover each one's index range, as the calls carry only triangle
    // counts: calls of 2 and 4 triangles cover indices 0 to 5 and 6 to 17.
    void receivers() {
        // The frame's triangle indices start at the workload's first.
        std::uint64_t cursor = 0;
        const std::size_t pairs = std::min<std::size_t>(m_workload.framebufferPairCount, m_workload.framebufferPairs.size());
        for (std::size_t p = 0; p < pairs; ++p) {
            const Kiln::FramebufferPair& pair = m_workload.framebufferPairs[p];
            const std::size_t projections = std::min<std::size_t>(pair.projectionCount, pair.projections.size());
            for (std::size_t j = 0; j < projections; ++j) {
                const Kiln::Projection& projection = pair.projections[j];
                // Skipped projections do not advance the cursor, so their triangles must not be
                // counted in the index stream.
                if (!projection.usesViewport()) continue;
                const std::size_t calls = std::min<std::size_t>(projection.drawCallCount, projection.drawCalls.size());
                for (std::size_t k = 0; k < calls; ++k) {
                    const Kiln::DrawCallRecord& call = projection.drawCalls[k];
                    const std::uint64_t first = cursor, count = 3ull * call.triangleCount;
                    // Advances before the checks below, so a skipped draw does not shift the
                    // ranges of later ones.
                    cursor += count;
                    // Subtracting after the first test avoids the overflow that first + count
                    // could suffer.
                    if (count == 0 || first > m_indices.size() || count > m_indices.size() - first) continue;
                    receiver_draw(pair, call, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count));
                }
            }
        }
    }

    // Appends a second copy of the receiver vertices, contiguous per actor. The copies by draw
    // stay, because each receiver's vertex_start still points at them.
    void group() {
        EnhancedShadowFrame& f = *m_frame;
        // A separate buffer is needed: inserting a vector's own range into itself is not allowed,
        // and growth would invalidate the iterators.
        std::vector<ShadowVertex> collected;
        for (std::size_t a = 0; a < f.actors.size(); ++a) {
            collected.clear();
            for (const diagnostics::ShadowReceiver& r : f.receivers)
                if (r.actor == a)
                    collected.insert(collected.end(), f.vertices.begin() + r.vertex_start,
                                     f.vertices.begin() + r.vertex_start + r.index_count);
            f.actors[a].receiver_start = static_cast<std::uint32_t>(f.vertices.size());
            f.actors[a].receiver_count = static_cast<std::uint32_t>(collected.size());
            f.vertices.insert(f.vertices.end(), collected.begin(), collected.end());
        }
    }

    const ShadowFrameInputs& m_in;
    std::span<const std::uint32_t> m_indices;
    std::span<const std::uint16_t> m_calls;
    const Kiln::Workload& m_workload;
    // Must stay declared before the two active spans, whose initialisers read it; members are
    // initialised in declaration order.
    bool m_caster_mode;
    std::span<const DrawKeyRecord> m_active;
    std::span<const PreviousTransform> m_active_previous;
    std::shared_ptr<EnhancedShadowFrame> m_frame;
    std::map<ActorKey, ReceiverVertex> m_receiver_actors;
    std::set<CasterKey> m_receiver_keys;
    std::map<ActorKey, std::array<float, 2>> m_previous_light;
    std::map<CasterKey, CasterTriangles> m_casters;
    std::map<ActorKey, std::uint32_t> m_actor_index;
    std::vector<std::uint8_t> m_corner_usable;  // per slot: 2 not yet known
    std::vector<std::uint64_t> m_slot_hash;     // per slot: 0 not yet known
};

}  // namespace

std::uint64_t call_key_of_slot(std::span<const std::uint16_t> calls, std::span<const DrawKeyRecord> keys,
                               std::size_t slot) noexcept {
    // The recorded call index wins where there is one; later slots use the key's object_key, and a
    // slot outside both spans gives 0.
    if (slot < calls.size()) return calls[slot];
    return slot < keys.size() ? keys[slot].object_key : 0;
}

std::shared_ptr<diagnostics::EnhancedShadowFrame> build_enhanced_shadow_frame(const Kiln::Workload& workload,
                                                                             const ShadowFrameInputs& inputs) {
    // Streams of different lengths yield no frame, while caster streams of the wrong length throw.
    // Past these checks one slot number indexes all of them, which Inventory relies on.
    if (inputs.draw_keys.size() != inputs.previous.size()) return nullptr;
    if (!inputs.caster_keys.empty() && (inputs.caster_keys.size() != inputs.draw_keys.size() ||
                                        inputs.caster_previous.size() != inputs.draw_keys.size()))
        throw std::runtime_error("Enhanced shadows: malformed caster stream");
    return Inventory(workload, inputs).run();
}

}  // namespace zvk::graphics
