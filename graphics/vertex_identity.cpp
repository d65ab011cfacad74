/*
 * Gives loaded vertices a key that names the object, part and index they come from, together with
 * a position and the matrix that goes with it. Lookups search the scene by matrix address and
 * vertex address, and a lookup that finds two claimants mostly answers with none, because a wrong
 * key is worse than a missing one. The associations and sources found this way are passed to
 * build_vertex_records, which picks one kind of record per vertex and can fill a separate shadow
 * header. Results hold pointers into the scene, so the scene's lists must stay unchanged while
 * they are in use.
 */
#include "graphics/vertex_identity.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/game_hooks.h"

namespace zvk::graphics {

namespace {

// Stride of a stored vertex. Every index here is a byte distance divided by it, and an address
// between two strides belongs to no vertex.
constexpr std::uint32_t vertex_bytes = 10;
constexpr std::uint32_t bone_bytes = 64;
// Sets the top bit of a reflected slot's identity, which keeps it apart from the same value used
// without a reflection.
constexpr std::uint64_t reflection_bit = std::uint64_t{1} << 63;

// Keeps the low 24 bits, so 0x80123456 and 0x00123456 compare as the same place. Scene records are
// compared without this mask and must already hold such offsets.
std::uint32_t offset(std::uint32_t address) noexcept { return address & 0xFF'FFFFu; }

/// The load of `count` vertices at `vertex` lies inside `slots` whole vertices from `start`.
bool load_inside(std::uint32_t start, std::uint32_t slots, std::uint32_t vertex, std::uint32_t count) noexcept {
    // Must come before the subtraction, which is unsigned and would wrap for a vertex below the
    // start.
    if (vertex < start) return false;
    const std::uint64_t distance = vertex - start;
    // With start 1000 and 4 slots, a load of 2 at 1020 is at index 2 and just fits, a load of 3
    // runs past the end, and a load at 1025 fails the stride test. The sum is 64 bits wide, so a
    // large count can't wrap. A count of zero passes even at the end address, so callers that need
    // a real load test the count themselves.
    return distance % vertex_bytes == 0 && distance / vertex_bytes + count <= slots;
}

bool part_holds(const IdentityPart& part, std::uint32_t vertex, std::uint32_t count) noexcept {
    return load_inside(part.vertices, part.vertex_count, offset(vertex), count);
}

bool all_finite(const Kiln::Matrix& m) noexcept {
    for (const Kiln::Vector4& row : m)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// Row-vector product with an input w of 1: the fourth row is the translation. With an identity
// upper part and a fourth row of (10, 0, 0, 1), the point (1, 2, 3) goes to (11, 2, 3) with w 1.
Kiln::Vector4 transform(const std::array<float, 3>& p, const Kiln::Matrix& m) noexcept {
    Kiln::Vector4 out{};
    for (std::size_t c = 0; c < 4; ++c) out[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c];
    return out;
}

bool w_is_one(float w) noexcept { return std::isfinite(w) && std::fabs(w - 1.0f) <= 0.001f; }

void reset(IdentityHeader& header, const Kiln::Matrix& matrix) noexcept {
    header = {};
    header.matrix = matrix;
}

/// The shadow header's position test: every element used finite, x, y and z below a million and
/// w within 0.001 of 1.
bool shadow_position_keyed(const Kiln::Matrix& m, const Kiln::Vector4& p) noexcept {
    if (!all_finite(m)) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (!std::isfinite(p[i]) || std::fabs(p[i]) >= 1'000'000.0f) return false;
    return w_is_one(p[3]);
}

// Finding a capture by address doesn't show that its matrices belong to the slot's present matrix.
// This compares the three captured matrices with it, and callers rely on that before they use the
// captured model for a position.
bool capture_matches(const ModelMatrixCapture& capture, const Kiln::Matrix& matrix) noexcept {
    return matches_capture_product(to_matrix(capture.matrices[0]), to_matrix(capture.matrices[1]),
                                   to_matrix(capture.matrices[2]), matrix);
}

// Tries two sources in turn. The first uses the association and the slot's own model matrix; the
// second, reached only if the first gave no key, uses the matrix capture and looks the vertex up
// by address. The scene is dereferenced without a test, so the caller must have ruled out null.
void shadow_header(const VertexRecordFrame& frame, const SlotBinding& slot, std::uint32_t vertex,
                   const std::array<float, 3>& position, const VertexSources& sources,
                   const VertexAssociation& association, IdentityHeader& header) {
    const PresentationSceneIdentity& scene = *frame.scene;
    const IdentityPart* palette = association.palette;
    const IdentityPart* part = association.part;
    if (slot.model_slot && palette != nullptr && part != nullptr && association.range == nullptr &&
        palette->identity == part->identity && palette->object == part->object) {
        const Kiln::Vector4 p = transform(position, slot.raw_model);
        header.identity = part->identity;
        // Two 32-bit values share one word, the object in the high half: object 3 and instance 5
        // give 0x0000000300000005. The other attributes are packed in the same way.
        header.attribute = std::uint64_t{part->object} << 32 | part->instance;
        header.second_attribute = part->model;
        header.object_key = 1;
        header.tag = association.bone;
        header.sixth = association.index;
        header.position = {p[0], p[1], p[2]};
        // The fields above stay filled even when this comes out false, so a reader must look at
        // keyed before it uses them.
        header.keyed = palette->identity != 0 && association.bone < palette->bone_count &&
                       shadow_position_keyed(slot.raw_model, p);
    }
    const ModelMatrixCapture* capture = sources.capture;
    if (header.keyed != 0 || capture == nullptr || capture->owner == 0 || !capture_matches(*capture, slot.matrix)) return;
    const std::uint32_t at = offset(vertex);
    const IdentityPart* held = nullptr;
    // Claims are counted over single vertices. Limb claims count ranges, not limbs, so two
    // overlapping ranges of one limb are already ambiguous.
    int parts = 0;
    for (const IdentityPart& candidate : scene.parts)
        if (candidate.object == capture->object && part_holds(candidate, at, 1)) held = &candidate, ++parts;
    const LimbRecord* limb = nullptr;
    int limbs = 0;
    for (const LimbRecord& candidate : scene.limbs) {
        if (candidate.object != capture->object) continue;
        for (const VertexRange& range : candidate.ranges)
            if (load_inside(range.address, range.count, at, 1)) limb = &candidate, ++limbs;
    }
    const Kiln::Matrix model = to_matrix(capture->matrices[0]);
    // Only one claim over both lists is accepted. The header is cleared first so that nothing from
    // the failed first attempt survives, and the tags 1023 and 1022 tell the two sources apart.
    // The last field is a vertex index for a part but the plain offset for a limb.
    if (parts == 1 && limbs == 0) {
        header = {};
        header.identity = held->identity;
        header.attribute = std::uint64_t{held->object} << 32 | held->instance;
        header.second_attribute = held->model;
        header.object_key = 1;
        header.tag = 1023;
        header.sixth = (at - held->vertices) / vertex_bytes;
    } else if (limbs == 1 && parts == 0) {
        header = {};
        header.identity = limb->identity;
        header.attribute = std::uint64_t{limb->object} << 32 | limb->control;
        header.second_attribute = std::uint64_t{limb->header} << 32 | limb->base;
        header.object_key = 1;
        header.tag = 1022;
        header.sixth = at;
    } else {
        return;
    }
    // Clearing the header also cleared its matrix. Identity is right here because the position
    // below has already been through the model matrix.
    header.matrix = Kiln::identityMatrix();
    const Kiln::Vector4 p = transform(position, model);
    header.position = {p[0], p[1], p[2]};
    header.keyed = shadow_position_keyed(model, p) ? 1 : 0;
}

/// The tracer's affine matrix with its upper 3 x 3 determinant, in double precision.
double determinant3(const Kiln::Matrix& m) noexcept {
    const auto e = [&](std::size_t r, std::size_t k) { return static_cast<double>(m[r][k]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Expresses the vertex in the tracer's own space. All tests come before the first write, so a
// refusal leaves the record as it was.
bool tracer_record(const SlotBinding& slot, std::uint32_t vertex, const std::array<float, 3>& position,
                   const ObjectMatrixEntry& tracer, VertexInterpolationRecord& record) {
    const std::uint64_t viewport = std::uint64_t{tracer.selector} << 32 | tracer.viewport;
    if (tracer.zero == 0 || viewport == 0 || tracer.control == 0) return false;
    const Kiln::Matrix m = to_matrix(tracer.identity);
    if (!all_finite(m) || !Kiln::isAffineMatrix(m)) return false;
    const double determinant = determinant3(m);
    // Written as a negated range so that a NaN is refused too. A mirrored matrix has a negative
    // determinant and fails as well, and the lower bound keeps nearly singular matrices away from
    // the inversion.
    if (!(determinant >= 0.5 && determinant <= 2.0)) return false;
    // Into the tracer's own space: the translation off, then the rotation undone.
    const Kiln::Matrix inverse = Kiln::invertMatrix(m);
    // Vertices are row vectors, so the forward step is local times rotation plus translation, and
    // the way back subtracts first. With a translation of (100, 0, 0) and no rotation, 103 becomes
    // 3.
    const std::array<float, 3> moved = {position[0] - m[3][0], position[1] - m[3][1], position[2] - m[3][2]};
    IdentityHeader& h = record.header;
    for (std::size_t c = 0; c < 3; ++c)
        h.position[c] = moved[0] * inverse[0][c] + moved[1] * inverse[1][c] + moved[2] * inverse[2][c];
    h.identity = tracer.zero;
    h.attribute = std::uint64_t{tracer.object} << 32 | tracer.control;
    h.second_attribute = tracer.header;
    h.object_key = viewport;
    h.tag = vertex_tag::tracer;
    h.sixth = (offset(vertex) - tracer.position) / vertex_bytes;
    // The tracer matrix goes in front of the slot's matrix to make up for the position's move into
    // local space: local position times this product lands where the original position times the
    // slot's matrix does, apart from rounding.
    h.matrix = Kiln::multiplyMatrix(m, slot.matrix);
    h.keyed = 1;
    return true;
}

/// The tail of a vertex bound to an object's captured matrices.
void object_bound(const ModelMatrixCapture& capture, std::uint32_t relative, const std::array<float, 3>& position,
                  VertexInterpolationRecord& record) {
    IdentityHeader& h = record.header;
    // The distance is in bytes from the first vertex of the object's range; the caller has already
    // matched it to the stride.
    h.sixth = relative / vertex_bytes;
    record.model = to_matrix(capture.matrices[0]);
    // The first captured matrix is applied to the position and the other two are multiplied into
    // the header, so position times header matrix still covers the whole captured product. Putting
    // the model into both would apply it twice.
    h.matrix = Kiln::multiplyMatrix(to_matrix(capture.matrices[1]), to_matrix(capture.matrices[2]));
    const Kiln::Vector4 p = transform(position, record.model);
    h.position = {p[0], p[1], p[2]};
    h.keyed = w_is_one(p[3]) ? 1 : 0;
}

// Builds the record of a vertex whose matrix lies in a part's palette. The palette must not be
// null; the part and the range may be. Without a part, the palette's own part supplies the
// instance and model.
void palette_record(const SlotBinding& slot, const std::array<float, 3>& position,
                    const VertexAssociation& association, VertexInterpolationRecord& record) {
    const IdentityPart& palette = *association.palette;
    const IdentityPart& named = association.part != nullptr ? *association.part : palette;
    IdentityHeader& h = record.header;
    h.identity = slot.reflection != nullptr ? slot.reflection->zero0 | reflection_bit : palette.identity;
    h.attribute = std::uint64_t{palette.object} << 32 | named.instance;
    h.second_attribute = named.model;
    h.object_key = slot.object_key;
    h.tag = association.bone;
    h.sixth = association.index;
    // A vertex found through a matrix range is named by the range's two start addresses instead of
    // a model, and its index counts from the start that matched. The anchor pointers lead back to
    // the range and its palette in the scene.
    if (association.range != nullptr) {
        h.second_attribute = std::uint64_t{association.range->first_start} << 32 | association.range->second_start;
        record.anchor = association.range;
        record.anchor_group = association.palette;
    }
    record.model = slot.model;
    h.matrix = slot.camera;
    // Nothing names this vertex, so the function leaves before it computes a position or sets
    // keyed. The flag says why.
    if (association.part == nullptr && association.range == nullptr) {
        record.binding_flags = binding_flag::no_part;
        return;
    }
    const Kiln::Vector4 p = transform(position, slot.model);
    h.position = {p[0], p[1], p[2]};
    const bool w_one = w_is_one(p[3]);
    h.keyed = slot.finite && w_one ? 1 : 0;
    // The two flags record separately why keyed is 0, and both can be set at once.
    if (!slot.finite) record.binding_flags |= binding_flag::slot_not_finite;
    if (!w_one) record.binding_flags |= binding_flag::w_not_one;
    const Kiln::Matrix& m = slot.model;
    // When the upper three rows are zero, every finite position goes to the fourth row: with (5,
    // 6, 7, 1) there, all vertices land on (5, 6, 7). Their w is then 1, so for such a position
    // keyed can be 0 only because the slot isn't finite. That case is marked stable.
    bool upper_zero = true;
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 4; ++k) upper_zero = upper_zero && m[r][k] == 0.0f;
    const bool fourth_finite = std::isfinite(m[3][0]) && std::isfinite(m[3][1]) && std::isfinite(m[3][2]) && m[3][3] == 1.0f;
    h.stable = h.keyed == 0 && upper_zero && fourth_finite ? 1 : 0;
}

}  // namespace

// The sixteen values are stored row by row, so element 6 is row 1, column 2.
Kiln::Matrix to_matrix(const Floats16& m) noexcept {
    Kiln::Matrix out{};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k) out[r][k] = m[4 * r + k];
    return out;
}

// Each word holds the bits of a float and is reinterpreted, not converted: 0x3F800000 becomes 1.0.
Kiln::Matrix to_matrix(const Words16& words) noexcept {
    Floats16 floats{};
    for (std::size_t i = 0; i < 16; ++i) floats[i] = std::bit_cast<float>(words[i]);
    return to_matrix(floats);
}

// Scans the whole list even after a hit, because a second capture with the same key makes the
// answer null. Null therefore means either no capture or more than one.
const ModelMatrixCapture* find_object_for_matrix(const PresentationSceneIdentity& scene, std::uint32_t matrix) {
    const ModelMatrixCapture* found = nullptr;
    for (const ModelMatrixCapture& capture : scene.model_captures) {
        if (capture.key != offset(matrix)) continue;
        if (found != nullptr) return nullptr;
        found = &capture;
    }
    return found;
}

// Finds one key for a whole load, not for each vertex. Glass is searched first, then limbs, then
// parts, and the first list with a hit decides: one hit gives its key, several give an empty key,
// and later lists are not consulted.
RigidPartKey find_rigid_part_key(const PresentationSceneIdentity& scene, std::uint32_t matrix, std::uint32_t vertex,
                                 std::uint32_t count) {
    const ModelMatrixCapture* capture = find_object_for_matrix(scene, matrix);
    if (capture == nullptr || capture->owner == 0 || capture->viewport == 0 || count == 0) return {};
    // Widened to 64 bits here so that the object can be shifted into the high half of a key
    // without losing it.
    const std::uint64_t owner = capture->owner, object = capture->object, viewport = capture->viewport;
    const std::uint32_t at = offset(vertex);
    bool listed = false;
    // Each list in turn: one hit gives the key, a second hit none.
    RigidPartKey key{};
    int hits = 0;
    for (const GlassRecord& glass : scene.glass) {
        if (glass.object != object || glass.identity != owner) continue;
        // Set before the address test: it notes that the object has a record at all, even if the
        // load lies outside it.
        listed = true;
        if (!load_inside(glass.vertices, 4, at, count)) continue;
        key = {owner, object << 32 | glass.control, (std::uint64_t{glass.header} << 32) + vertex_tag::glass, viewport};
        ++hits;
    }
    if (hits > 0) return hits == 1 ? key : RigidPartKey{};
    for (const LimbRecord& limb : scene.limbs) {
        if (limb.object != object || limb.identity != owner) continue;
        listed = true;
        for (const VertexRange& range : limb.ranges) {
            if (!load_inside(range.address, range.count, at, count)) continue;
            key = {owner, object << 32 | limb.control, std::uint64_t{limb.header} << 32 | limb.base, viewport};
            ++hits;
        }
    }
    if (hits > 0) return hits == 1 ? key : RigidPartKey{};
    for (const IdentityPart& part : scene.parts) {
        if (part.object != object || part.identity != owner) continue;
        listed = true;
        if (!part_holds(part, at, count)) continue;
        key = {owner, object << 32 | part.instance, std::uint64_t{capture->key_index} << 32 | part.model, viewport};
        ++hits;
    }
    if (hits > 0) return hits == 1 ? key : RigidPartKey{};
    // Without a hit, the object gets a general key only if its capture has an explicit second key
    // or no list mentions it. An object that is listed but doesn't hold these vertices falls
    // through to the empty key.
    if (capture->explicit_second != 0 || !listed)
        return {owner, object << 32, (std::uint64_t{capture->key_index} << 32) + vertex_tag::custom, viewport};
    return {};
}

// Returns one entry per vertex, or an empty vector if the count is outside 1 to 32 or the last
// vertex's address would pass 32 bits. Callers must tell that empty vector from entries whose
// pointers are all null, which mean that no single palette was found.
std::vector<VertexAssociation> associate_vertex_parts(const PresentationSceneIdentity& scene, std::uint32_t matrix,
                                                      std::uint32_t vertex, std::uint32_t count) {
    if (count == 0 || count > 32 || std::uint64_t{vertex} + vertex_bytes * (count - 1) > 0xFFFF'FFFFu) return {};
    std::vector<VertexAssociation> entries(count);
    const std::uint32_t m = offset(matrix);
    const IdentityPart* palette = nullptr;
    std::uint32_t bone = 0;
    for (const IdentityPart& part : scene.parts) {
        for (const std::uint32_t start : {part.palette0, part.palette1}) {
            // A palette start of zero counts as absent. With start 0x1000 and 3 bones, matrix
            // 0x1080 is 128 bytes in, below the limit of 192, and gives bone 2. An address inside
            // a bone's 64 bytes is rounded down to that bone.
            if (start == 0 || m < start || m - start >= std::uint64_t{bone_bytes} * part.bone_count) continue;
            // A second part that claims the matrix leaves every entry blank. Two palettes of the
            // same part don't conflict.
            if (palette != nullptr && palette != &part) return entries;
            palette = &part;
            bone = (m - start) / bone_bytes;
        }
    }
    if (palette == nullptr) return entries;
    for (VertexAssociation& entry : entries) entry.palette = palette, entry.bone = bone;
    const std::uint32_t at = offset(vertex);
    // Remembers vertices that two parts have claimed. Their part pointer is null again, so without
    // this mark a third claimant would look like the first and win.
    std::vector<std::uint8_t> contested(count, 0);
    for (const IdentityPart& part : scene.parts) {
        if (part.object != palette->object) continue;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t a = at + vertex_bytes * i;
            if (!load_inside(part.vertices, part.vertex_count, a, 1)) continue;
            VertexAssociation& entry = entries[i];
            if (contested[i] != 0) continue;
            if (entry.part != nullptr) {
                // Two parts claim it: it belongs to neither for the rest of the load.
                entry.part = nullptr;
                entry.index = 0;
                contested[i] = 1;
                continue;
            }
            entry.part = &part;
            entry.index = (a - part.vertices) / vertex_bytes;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        VertexAssociation& entry = entries[i];
        // Matrix ranges are a fallback for vertices without a part, contested ones included.
        if (entry.part != nullptr) continue;
        const std::uint32_t a = at + vertex_bytes * i;
        int matches = 0;
        for (const ObjectMatrixRange& range : scene.matrix_ranges) {
            if (range.identity != palette->identity || range.object != palette->object ||
                range.instance != palette->instance || range.bone_index != entry.bone)
                continue;
            // Either start may hold the vertex, and each hit counts, so a vertex inside both
            // arrays of one range is ambiguous and loses the range below.
            for (const std::uint32_t start : {range.first_start, range.second_start}) {
                if (!load_inside(start, range.matrix_count, a, 1)) continue;
                entry.range = &range;
                entry.index = (a - start) / vertex_bytes;
                ++matches;
            }
        }
        if (matches > 1) entry.range = nullptr, entry.index = 0;
    }
    return entries;
}

// Looks for special sources that hold the whole load, each kind on its own, so several may be set;
// build_vertex_records settles which one counts. Beams, shockwaves and bridges depend on the
// capture's object, while tracers are found by matrix address alone.
VertexSources find_vertex_sources(const PresentationSceneIdentity& scene, const SlotBinding& slot, std::uint32_t vertex,
                                  std::uint32_t count, bool interpolation, bool bridges) {
    VertexSources sources;
    const std::uint32_t at = offset(vertex);
    // Keeps the latest candidate and only notes a second one. The pointer is therefore not usable
    // until the check after each loop has cleared it, and the flag must be reset before the next
    // kind.
    const auto unique = [](auto*& slot_pointer, auto* candidate, bool& ambiguous) {
        if (slot_pointer != nullptr) ambiguous = true;
        slot_pointer = candidate;
    };
    const ModelMatrixCapture* capture = find_object_for_matrix(scene, slot.matrix_address);
    sources.capture = capture;
    const bool owned = capture != nullptr && capture->owner != 0;
    // Stricter than owned: it also asks for a viewport and a nonempty load. The beam search uses
    // only the weaker condition.
    const bool viewed = owned && capture->viewport != 0 && count != 0;
    bool ambiguous = false;
    if (owned)
        for (const EffectRecord& beam : scene.beams)
            if (beam.object == capture->object && beam.identity == capture->owner && load_inside(beam.key, 8, at, count))
                unique(sources.beam, &beam, ambiguous);
    if (ambiguous) sources.beam = nullptr;
    ambiguous = false;
    if (viewed)
        for (const EffectRecord& shockwave : scene.shockwaves)
            if (shockwave.object == capture->object && shockwave.identity == capture->owner &&
                load_inside(shockwave.key, 20, at, count))
                unique(sources.shockwave, &shockwave, ambiguous);
    if (ambiguous) sources.shockwave = nullptr;
    ambiguous = false;
    if (interpolation && count >= 1 && count <= 4)
        for (const ObjectMatrixEntry& tracer : scene.tracers)
            if (tracer.matrix == offset(slot.matrix_address) && load_inside(tracer.position, 4, at, count))
                unique(sources.tracer, &tracer, ambiguous);
    if (ambiguous) sources.tracer = nullptr;
    ambiguous = false;
    if (bridges && viewed)
        for (const IdentityPart& part : scene.parts)
            if (part.object == capture->object && part_holds(part, at, count))
                unique(sources.bridge, &part, ambiguous);
    // The type test runs after the search, so a part with type55 of 0 that also holds the load
    // still makes the bridge ambiguous.
    if (ambiguous || (sources.bridge != nullptr && sources.bridge->type55 == 0)) sources.bridge = nullptr;
    return sources;
}

bool shadow_receiver_in_use(const ShadowReceiverEntry& entry, bool enhanced_shadows) noexcept {
    return enhanced_shadows || entry.receiver.position_valid != 0;
}

bool load_overlaps_shadow_receiver(const PresentationSceneIdentity& scene, std::uint32_t vertex, std::uint32_t count,
                                   bool enhanced_shadows) noexcept {
    // Both spans are half open. A receiver at 1000 with 4 codes covers 1000 up to 1040: a load at
    // 1040 doesn't touch it, while a load of 2 at 1030 does. Unlike load_inside, partial overlap
    // is enough and the stride doesn't matter.
    const std::uint64_t begin = offset(vertex), end = begin + std::uint64_t{vertex_bytes} * count;
    for (const ShadowReceiverEntry& entry : scene.shadow_receivers) {
        const std::uint64_t first = entry.receiver.vertex_start;
        const std::uint64_t last = first + std::uint64_t{vertex_bytes} * entry.receiver.codes.size();
        if (first < end && begin < last && shadow_receiver_in_use(entry, enhanced_shadows)) return true;
    }
    return false;
}

// Returns false before writing anything if no receiver or no single camera fits. True means the
// record was filled, not that it is keyed.
bool shadow_receiver_record(const VertexRecordFrame& frame, const SlotBinding& slot, std::uint32_t vertex,
                            const std::array<float, 3>& position, VertexInterpolationRecord& record) {
    if (frame.scene == nullptr || frame.anchored) return false;
    const PresentationSceneIdentity& scene = *frame.scene;
    if (scene.shadow_receivers.empty()) return false;
    const std::uint32_t at = offset(vertex);
    const ShadowReceiverEntry* entry = find_shadow_receiver(scene, at);
    if (entry == nullptr || !shadow_receiver_in_use(*entry, frame.enhanced_shadows)) return false;
    // The shadow is drawn in world space under the camera alone: the camera is a tracked group
    // whose captured product is the slot's matrix, and every such group must name the same one.
    const TrackedDrawGroup* camera = nullptr;
    for (const TrackedDrawGroup& group : scene.tracked_groups) {
        if (group.flag_a == 0 || !matches_capture_product(to_matrix(group.block_a[0]), to_matrix(group.block_a[1]),
                                                          to_matrix(group.block_a[2]), slot.matrix))
            continue;
        // Several groups may match as long as they share a key word; the first one then supplies
        // the matrices.
        if (camera != nullptr && camera->key_word != group.key_word) return false;
        if (camera == nullptr) camera = &group;
    }
    if (camera == nullptr) return false;
    const ShadowReceiverRecord& r = entry->receiver;
    const std::uint32_t index = (at - r.vertex_start) / vertex_bytes;
    IdentityHeader& h = record.header;
    h.identity = r.reserved0;
    h.attribute = std::uint64_t{r.owner} << 32 | r.control;
    h.second_attribute = r.reserved1;
    h.object_key = camera->key_word;
    h.tag = vertex_tag::shadow;
    h.sixth = index;
    h.position = position;
    // The stored vertex is the receiver's point truncated; the point itself is the more precise.
    if (index < r.points.size()) {
        const std::array<float, 3>& point = r.points[index];
        bool same = true;
        // All three coordinates must agree: a stored 12 accepts a point at 12.7, and a stored -3
        // accepts -3.4, since truncation goes toward zero. One mismatch or a value that isn't
        // finite keeps the stored position whole, never a mix of the two.
        for (std::size_t k = 0; same && k < 3; ++k) same = std::isfinite(point[k]) && std::trunc(point[k]) == position[k];
        if (same) h.position = point;
    }
    record.model = to_matrix(camera->block_a[0]);
    h.matrix = Kiln::multiplyMatrix(to_matrix(camera->block_a[1]), to_matrix(camera->block_a[2]));
    record.camera = &camera->block_a;
    bool finite = h.identity != 0;
    for (const float v : h.position) finite = finite && std::isfinite(v) && std::fabs(v) < 1'000'000.0f;
    h.keyed = finite ? 1 : 0;
    return true;
}

// Chooses the first source that applies: tracer, beam, shockwave, bridge, shadow receiver, then
// palette. The shadow header is filled separately and doesn't affect that choice. Without a scene,
// or in an anchored frame, the record carries only its address.
VertexInterpolationRecord build_vertex_records(const VertexRecordFrame& frame, const SlotBinding& slot,
                                               std::uint32_t vertex, const std::array<float, 3>& position,
                                               const VertexSources& sources, const VertexAssociation& association,
                                               VertexShadowRecord* shadow) {
    VertexInterpolationRecord record;
    record.address = static_cast<std::int32_t>(vertex);
    // Done before the early return, so the caller's shadow header never keeps values from an
    // earlier vertex.
    if (shadow != nullptr) reset(*shadow, Kiln::identityMatrix());
    if (frame.scene == nullptr || frame.anchored) return record;
    if (shadow != nullptr) shadow_header(frame, slot, vertex, position, sources, association, *shadow);

    // A tracer ends the choice even if tracer_record refuses it; the record then stays without a
    // key instead of taking one from another source.
    if (sources.tracer != nullptr) {
        tracer_record(slot, vertex, position, *sources.tracer, record);
        return record;
    }
    const ModelMatrixCapture* capture = sources.capture;
    const bool captured = capture != nullptr && capture_matches(*capture, slot.matrix);
    const std::uint32_t at = offset(vertex);
    IdentityHeader& h = record.header;
    if ((sources.beam != nullptr || sources.shockwave != nullptr) && captured) {
        if (const EffectRecord* beam = sources.beam; beam != nullptr) {
            h.identity = beam->identity;
            h.attribute = std::uint64_t{beam->object} << 32 | beam->control;
            h.second_attribute = std::uint64_t{beam->header} << 16 | beam->word;
            h.object_key = capture->viewport;
            h.tag = vertex_tag::beam;
            object_bound(*capture, at - beam->key, position, record);
        } else {
            const EffectRecord& shockwave = *sources.shockwave;
            h.identity = shockwave.identity;
            h.attribute = std::uint64_t{shockwave.object} << 32 | shockwave.control;
            h.second_attribute = std::uint64_t{shockwave.header} << 32 | shockwave.word;
            h.object_key = capture->viewport;
            h.tag = vertex_tag::shockwave;
            object_bound(*capture, at - shockwave.key, position, record);
        }
        return record;
    }
    if (sources.bridge != nullptr && captured) {
        const IdentityPart& part = *sources.bridge;
        h.identity = part.identity;
        h.attribute = std::uint64_t{part.object} << 32 | part.instance;
        h.second_attribute = part.model;
        h.object_key = capture->viewport;
        h.tag = vertex_tag::bridge;
        object_bound(*capture, at - part.vertices, position, record);
        return record;
    }
    if (association.palette == nullptr && shadow_receiver_record(frame, slot, vertex, position, record)) return record;
    // For a reflected slot, the reflection must belong to the same object as the palette, or the
    // two would be mixed in one key.
    if (slot.object_key != 0 && association.palette != nullptr &&
        (slot.reflection == nullptr || slot.reflection->object == association.palette->object))
        palette_record(slot, position, association, record);
    return record;
}

// An unset variable means on. Once it is set, only exactly "1" keeps it on, so "0" and "true" both
// turn it off.
bool bridge_vertices_value(const char* value) noexcept {
    return value == nullptr || std::strcmp(value, "1") == 0;
}

bool bridge_vertices_enabled() noexcept {
    // The environment is read on the first call only; later changes to the variable have no effect
    // in this process.
    static const bool enabled = bridge_vertices_value(std::getenv("ZVK_DIAGNOSTIC_BRIDGE_VERTICES"));
    return enabled;
}

}  // namespace zvk::graphics
