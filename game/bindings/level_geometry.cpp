// The level's geometry: the track mesh, collision actors with their bridge surfaces, exits and
// their conditions, and the controlled camera.
#include <algorithm>
#include <cmath>

#include "game/bindings/internal/world_memory.h"
#include "game/bindings/world_readers.h"

namespace zvk::game {

using world_detail::at;
using world_detail::fail;
using world_detail::read_finite3;
using world_detail::read_s16;

namespace {

// The counts below come from guest memory, so they are compared with these limits before they size
// a loop or an allocation.
constexpr std::uint32_t max_blocks = 512;
constexpr std::uint32_t block_bytes = 72;
constexpr std::uint32_t max_block_vertices = 0x4000, max_block_faces = 0x4000, max_block_batches = 4096;
// Totals over the whole track. The per-block limits alone would allow 512 times 16384 vertices,
// far above the 131072 accepted here.
constexpr std::uint32_t max_mesh_vertices = 0x20000, max_mesh_triangles = 0x40000;
constexpr std::uint32_t max_bridge_vertices = 8192, max_bridge_batches = 1024, max_bridge_faces = 8192;
constexpr float max_world = 1'000'000.0f;

// The collision-table accessor the game calls: it stores the count at 0x801047E0 through its
// argument and returns the table at 0x801047E4.
constexpr std::uint32_t collision_accessor[7] = {0x3C0E8010, 0x8DCE47E0, 0x3C028010, 0xAC8E0000,
                                                 0x8C4247E4, 0x03E00008, 0x00000000};

// Holds offsets within a block record, not values: vertices says where the vertex pointer sits,
// vertex_count where the count sits. The first five locate 32-bit pointers, the last three 16-bit
// counts.
struct TrackBlockFields {
    std::uint16_t vertices, faces, batches, plane_indices, planes, vertex_count, face_count, batch_count;
};

/// A face's three corners: the batch's first vertex plus each corner byte, below `vertex_count`.
template <typename Fail>
std::array<std::uint32_t, 3> face_corners(const GameMemoryContext& memory, std::uint32_t face, std::uint32_t first_vertex,
                                          std::uint32_t vertex_count, Fail&& on_bad_index) {
    std::array<std::uint32_t, 3> k{};
    for (std::uint32_t c = 0; c < 3; ++c) {
        // Corner bytes are relative to the batch, which lets a single byte address a large vertex
        // array: first vertex 300 with bytes 0, 1 and 2 gives 300, 301 and 302. Byte 0 of the face
        // is skipped. The callback has to throw, because a bad index would otherwise stay in the
        // result.
        k[c] = first_vertex + memory.read_u8(face + 1 + c);
        if (k[c] >= vertex_count) on_bad_index();
    }
    return k;
}

/// Start and end face of batch `batch` (the next entry's first face ends it).
std::pair<std::uint32_t, std::uint32_t> batch_faces(const GameMemoryContext& memory, std::uint32_t batch) {
    // Entries are 16 bytes, so offset 24 is the next entry's first face. Starts of 0, 12 and 20
    // describe two batches, faces 0 to 11 and 12 to 19. The table therefore needs one entry more
    // than it has batches, and callers must check that range first.
    return {memory.read_u16(batch + 8), memory.read_u16(batch + 16 + 8)};
}

}  // namespace

// Merges the track's blocks into one mesh. Each block's counts and arrays are checked before its
// vertices are appended, and its triangles then refer to them through a base index. Bad data
// throws, so a caller never receives a partly filled mesh.
TriangleMesh export_track_mesh(const GameMemoryContext& memory, std::uint32_t track) {
    memory.require_range(track, 32);
    const std::uint32_t blocks = memory.read_u32(track + memory.member_offset("layout.track.blocks"));
    const std::uint32_t count = memory.read_u16(track + memory.member_offset("layout.track.blockCount"));
    if (count < 1 || count > max_blocks) fail(world_error::mesh_block_count);
    // With the whole block array known to be in RAM, the block address in the loop can be formed
    // by plain addition without wrapping.
    memory.require_range(blocks, std::uint64_t{block_bytes} * count);
    // The names are the same for every block: resolved once, they fail where the first block would.
    const TrackBlockFields f{memory.member_offset("layout.trackBlock.vertices"),
                             memory.member_offset("layout.trackBlock.faces"),
                             memory.member_offset("layout.trackBlock.batches"),
                             memory.member_offset("layout.trackBlock.planeIndices"),
                             memory.member_offset("layout.trackBlock.planes"),
                             memory.member_offset("layout.trackBlock.vertexCount"),
                             memory.member_offset("layout.trackBlock.faceCount"),
                             memory.member_offset("layout.trackBlock.batchCount")};
    TriangleMesh mesh;
    // Counts empty blocks as well, so that the block number stored in a triangle stays below this
    // value.
    mesh.blocks = count;
    for (std::uint32_t b = 0; b < count; ++b) {
        const std::uint32_t block = blocks + block_bytes * b;
        const std::uint32_t vertices = memory.read_u32(at(block, f.vertices));
        const std::uint32_t faces = memory.read_u32(at(block, f.faces));
        const std::uint32_t batches = memory.read_u32(at(block, f.batches));
        const std::uint32_t plane_indices = memory.read_u32(at(block, f.plane_indices));
        const std::uint32_t planes = memory.read_u32(at(block, f.planes));
        const std::uint32_t vertex_count = memory.read_u16(at(block, f.vertex_count));
        const std::uint32_t face_count = memory.read_u16(at(block, f.face_count));
        const std::uint32_t batch_count = memory.read_u16(at(block, f.batch_count));
        // Totals are tested before anything is appended. The triangle test uses the block's
        // declared face count, which may exceed what its batches cover.
        if (vertex_count > max_block_vertices || face_count > max_block_faces || batch_count > max_block_batches ||
            mesh.vertices.size() + vertex_count > max_mesh_vertices ||
            mesh.triangles.size() + face_count > max_mesh_triangles)
            fail(world_error::mesh_too_large);
        // An empty block is skipped before its pointers are checked, so they may hold anything.
        // Its number is still used up: if block 1 is empty, the triangles of the next one carry 2.
        if (vertex_count == 0 || face_count == 0) continue;
        // Sizes per element are 10 bytes for a vertex, 16 for a face, 16 for a batch and 8 for a
        // plane-index row. The extra batch is the entry that ends the last one.
        if (!memory.contains(vertices, std::uint64_t{vertex_count} * 10) ||
            !memory.contains(faces, std::uint64_t{face_count} * 16) ||
            !memory.contains(batches, (std::uint64_t{batch_count} + 1) * 16) ||
            !memory.contains(plane_indices, std::uint64_t{face_count} * 8))
            fail(memory_error::invalid_range);
        // Taken before this block's vertices are appended. If earlier blocks left 100 vertices,
        // local corner 5 becomes 105 in the merged mesh.
        const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
        for (std::uint32_t v = 0; v < vertex_count; ++v) {
            const std::uint32_t p = vertices + 10 * v;
            // The position is three signed halfwords at the start of the 10-byte vertex. They are
            // used without a transform, unlike those of a bridge.
            mesh.vertices.push_back({static_cast<float>(read_s16(memory, p)), static_cast<float>(read_s16(memory, p + 2)),
                                     static_cast<float>(read_s16(memory, p + 4))});
        }
        for (std::uint32_t j = 0; j < batch_count; ++j) {
            const std::uint32_t batch = batches + 16 * j;
            const std::uint32_t first_vertex = memory.read_u16(batch + 6);
            const auto [first, end] = batch_faces(memory, batch);
            // Equal bounds make an empty batch, which is accepted. Batches need not cover the
            // block's faces here, and a face outside them yields no triangle.
            if (end < first || end > face_count) fail(world_error::mesh_batch);
            const std::uint32_t flags = memory.read_u32(batch + 12);
            for (std::uint32_t face = first; face < end; ++face) {
                // Corners are checked against this block's own vertex count before the base is
                // added. A check on the merged index could let a face reach into an earlier
                // block's vertices.
                const auto k = face_corners(memory, faces + 16 * face, first_vertex, vertex_count,
                                            [] { fail(world_error::triangle_index); });
                // The first halfword of the 8-byte row is the plane number; number 3 means planes
                // + 48. No plane count is read, so each plane is range-checked by itself, and at()
                // stops the sum from wrapping.
                const std::uint32_t plane = at(planes, 16ull * memory.read_u16(plane_indices + 8 * face));
                memory.require_range(plane, 16);
                // The first three floats of the plane are the normal. The block number b is kept
                // so that a triangle can be traced to its block.
                mesh.triangles.push_back({base + k[0], base + k[1], base + k[2], flags, b, read_finite3(memory, plane)});
            }
        }
    }
    return mesh;
}

// Follows actor, model table, instance and model to the collision mesh, then moves vertices and
// normals into world space with the matrix from the state record. An actor that is neither bridge
// nor chest gives an empty mesh; for those two, inconsistent data throws.
TriangleMesh read_bridge_surface(const GameMemoryContext& memory, std::uint32_t actor, std::uint32_t state) {
    TriangleMesh mesh;
    const std::int16_t type = read_s16(memory, at(actor, memory.member_offset("layout.actor.type")));
    if (type != actor_type::bridge && type != actor_type::chest) return mesh;
    // Covers both matrices, which occupy bytes 128 to 255 of the state, so the matrix reads below
    // need no range check of their own.
    memory.require_range(state, 308);
    const std::uint32_t mi = memory.read_u8(state + memory.member_offset("layout.bridgeState.matrixIndex"));
    const std::uint32_t ni = memory.read_u8(state + memory.member_offset("layout.bridgeState.modelIndex"));
    // There are two matrices, so the index is 0 or 1. The model index is limited before it is used
    // to size and address the pointer table.
    if (mi > 1 || ni > 31) fail(world_error::bridge_buffer_index);
    const std::uint32_t table = memory.read_u32(at(actor, memory.member_offset("layout.actor.models")));
    // The table's length is not known, so just the part up to the chosen entry has to be in RAM:
    // index 3 needs 16 bytes.
    memory.require_range(table, (ni + 1) * 4);
    const std::uint32_t instance = memory.read_u32(table + 4 * ni);
    memory.require_range(instance, 152);
    const std::uint32_t model = memory.read_u32(instance + memory.member_offset("layout.instance.model"));
    memory.require_range(model, 100);
    const std::uint32_t vc = memory.read_u16(at(model, memory.member_offset("layout.model.vertexCount")));
    const std::uint32_t bc = memory.read_u16(at(model, memory.member_offset("layout.model.batchCount")));
    // Fewer than three vertices cannot form a triangle. The upper limits also keep the 32-bit size
    // products below from overflowing: 8192 vertices take 81920 bytes.
    if (vc < 3 || vc > max_bridge_vertices || bc < 1 || bc > max_bridge_batches) fail(world_error::bridge_mesh_counts);
    // Vertices belong to the instance, while faces and batches belong to the model. Reading the
    // vertices from the model would break that pairing.
    const std::uint32_t vertices = memory.read_u32(at(instance, memory.member_offset("layout.instance.vertices")));
    const std::uint32_t faces = memory.read_u32(at(model, memory.member_offset("layout.model.faces")));
    const std::uint32_t batches = memory.read_u32(at(model, memory.member_offset("layout.model.batches")));
    std::uint32_t collision = memory.read_u32(at(instance, memory.member_offset("layout.instance.collision")));
    // The instance's own collision record takes precedence; 0 means it has none, and the model's
    // is used.
    if (collision == 0) collision = memory.read_u32(at(model, memory.member_offset("layout.model.collision")));
    memory.require_range(batches, (bc + 1) * 16);
    // The entry after the last batch holds the total face count in its first-face field. It sizes
    // the face and plane-index ranges, so it is bounded before they are checked.
    const std::uint32_t total = memory.read_u16(batches + 16 * bc + 8);
    if (total < 1 || total > max_bridge_faces) fail(world_error::bridge_face_sentinel);
    memory.require_range(vertices, vc * 10);
    memory.require_range(faces, total * 16);
    memory.require_range(collision, 16);
    // The collision record has the plane-index pointer at 0 and the plane pointer at 12. Rows are
    // 14 bytes per face here, not the 8 of the track mesh, so the two readers cannot share a
    // stride.
    const std::uint32_t plane_indices = memory.read_u32(collision);
    const std::uint32_t planes = memory.read_u32(collision + 12);
    memory.require_range(plane_indices, total * 14);

    std::array<float, 16> m{};
    // Matrices are 64 bytes each from offset 128, so index 1 reads from 192.
    const std::uint32_t matrix = state + 0x80 + 64 * mi;
    for (std::uint32_t i = 0; i < 16; ++i) m[i] = check_finite_coordinate(memory, matrix + 4 * i);
    mesh.vertices.reserve(vc);
    for (std::uint32_t v = 0; v < vc; ++v) {
        const std::uint32_t p = vertices + 10 * v;
        const float x = read_s16(memory, p), y = read_s16(memory, p + 2), z = read_s16(memory, p + 4);
        // Vertices are row vectors, with the translation in elements 12 to 14. With an identity
        // rotation and m[12] = 100, the point (10, 0, 0) becomes (110, 0, 0).
        const Vec3 w = {x * m[0] + y * m[4] + z * m[8] + m[12], x * m[1] + y * m[5] + z * m[9] + m[13],
                        x * m[2] + y * m[6] + z * m[10] + m[14]};
        // Finite matrix elements can still overflow in the sums above, so the result is tested
        // again and held within 1,000,000 units on each axis.
        for (const float c : w)
            if (!std::isfinite(c) || std::fabs(c) > max_world) fail(world_error::bridge_world_coordinate);
        mesh.vertices.push_back(w);
    }
    std::uint32_t running = 0;
    for (std::uint32_t j = 0; j < bc; ++j) {
        const std::uint32_t batch = batches + 16 * j;
        const std::uint32_t first_vertex = memory.read_u16(batch + 6);
        const auto [first, end] = batch_faces(memory, batch);
        // Batches must follow on from one another starting at face 0. As a batch ends where the
        // next entry starts, a table starting at 4 fails at once, and one that runs backwards,
        // such as 0, 9, 5, fails at its second batch.
        if (first != running || first > end || end > total) fail(world_error::bridge_face_ranges);
        running = end;
        const std::uint32_t flags = memory.read_u32(batch + 12);
        for (std::uint32_t face = first; face < end; ++face) {
            // The mesh holds a single model, so corners need no base and the block number stays 0.
            const auto k = face_corners(memory, faces + 16 * face, first_vertex, vc,
                                        [] { fail(world_error::bridge_face_index); });
            const std::uint32_t number = memory.read_u16(plane_indices + 14 * face);
            if (number > max_bridge_faces - 1) fail(world_error::bridge_plane_index);
            // Limiting the number to 8191 keeps this product small. The range then covers the
            // plane's 16 bytes, so the address formed next cannot wrap.
            memory.require_range(planes, (number + 1) * 16);
            const Vec3 n = read_finite3(memory, planes + 16 * number);
            // Directions take the matrix without its translation: the normal (0, 1, 0) becomes
            // (m[4], m[5], m[6]). The result is not normalised, so a scaling matrix also scales
            // the normal.
            mesh.triangles.push_back({k[0], k[1], k[2], flags, 0,
                                      {n[0] * m[0] + n[1] * m[4] + n[2] * m[8], n[0] * m[1] + n[1] * m[5] + n[2] * m[9],
                                       n[0] * m[2] + n[1] * m[6] + n[2] * m[10]}});
        }
    }
    if (running != total) fail(world_error::incomplete_bridge_faces);
    return mesh;
}

// Reads the table of registered collision actors and pairs each with its bounds and, if enabled,
// its surface. Unrecognised accessor code returns a set with a reason and known left unset, while
// a malformed table throws, so callers have two outcomes to handle.
CollisionSurfaceSet read_collision_surfaces(const GameMemoryContext& memory, const GameObjectList& objects) {
    CollisionSurfaceSet set;
    for (std::uint32_t i = 0; i < 7; ++i) {
        const std::string name = "guard.collision.accessor_" + std::to_string(i);
        const console::InstructionBinding* row = memory.instruction_row(name);
        // An absent binding row is an error in the bindings and throws. A row whose code does not
        // match merely means the table's location cannot be relied on, and that is reported
        // through reason.
        if (row == nullptr) fail(memory_error::absent_instruction);
        const std::optional<std::uint32_t> address =
            console::resolve_instruction_address(memory.descriptor(), row->reference);
        if (!address || !memory.contains(*address, 4) || memory.read_u32(*address) != collision_accessor[i]) {
            set.reason = "unsupported collision accessor";
            return set;
        }
    }
    const std::uint32_t count = memory.read_resident_u32("globals.objectAssetCount", 0);
    const std::uint32_t table = memory.read_resident_u32("globals.objectAssetTable", 0);
    if (count > 1024) fail(world_error::collision_count);
    // With no entries the table pointer may hold anything. The function then still reports a known
    // set, just without models.
    if (count > 0) {
        if (table % 4 != 0) fail(world_error::collision_table_alignment);
        memory.require_range(table, std::uint64_t{count} * 4);
    }
    std::vector<std::uint32_t> listed;
    listed.reserve(objects.size());
    // Dropping the top three bits makes cached and uncached forms of an address equal: 0x80123450
    // and 0xA0123450 both become 0x00123450. The list is sorted because the lookup below is a
    // binary search.
    for (const GameObjectEntry& o : objects) listed.push_back(o.address & 0x1FFF'FFFFu);
    std::sort(listed.begin(), listed.end());
    const std::uint16_t state_field = memory.member_offset("layout.actor.state");
    const std::uint16_t properties_field = memory.member_offset("layout.actor.properties");
    // The order matters: entries 0 to 2 are the lower corner and 3 to 5 the upper one, which the
    // loop below pairs as c and c + 3.
    const std::array<std::uint16_t, 6> corners = {
        memory.member_offset("layout.bridgeState.lowerX"), memory.member_offset("layout.bridgeState.lowerY"),
        memory.member_offset("layout.bridgeState.lowerZ"), memory.member_offset("layout.bridgeState.upperX"),
        memory.member_offset("layout.bridgeState.upperY"), memory.member_offset("layout.bridgeState.upperZ")};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t actor = memory.read_u32(table + 4 * i);
        // An entry must point to an object in the current list. One that does not makes the whole
        // read fail instead of being skipped, so no collision set is built from a half-updated
        // table.
        if (actor % 4 != 0 || !std::binary_search(listed.begin(), listed.end(), actor & 0x1FFF'FFFFu))
            fail(world_error::stale_collision_actor);
        memory.require_range(actor, 96);
        // Compared without segment bits as well, so the same actor listed through two address
        // forms counts as a duplicate. The scan is quadratic but limited by the 1024-entry
        // maximum.
        for (const CollisionModel& earlier : set.models)
            if ((earlier.actor & 0x1FFF'FFFFu) == (actor & 0x1FFF'FFFFu)) fail(world_error::duplicate_collision_actor);
        const std::uint32_t state = memory.read_u32(at(actor, state_field));
        const std::uint32_t properties = memory.read_u32(at(actor, properties_field));
        if (state % 4 != 0 || properties % 4 != 0) fail(world_error::collision_alignment);
        memory.require_range(state, 280);
        memory.require_range(properties, 12);
        CollisionModel model;
        model.actor = actor;
        // Bit 0 of byte 11 enables the model, which is why 12 bytes of properties are required
        // above.
        model.enabled = (memory.read_u8(properties + 11) & 1) != 0;
        for (std::uint32_t c = 0; c < 3; ++c) {
            model.lower[c] = check_finite_coordinate(memory, at(state, corners[c]));
            model.upper[c] = check_finite_coordinate(memory, at(state, corners[c + 3]));
        }
        // Equal corners pass, so a flat box is valid. The negated comparison also fails for a NaN.
        for (std::uint32_t c = 0; c < 3; ++c)
            if (!(model.lower[c] <= model.upper[c]) || std::fabs(model.lower[c]) > max_world ||
                std::fabs(model.upper[c]) > max_world)
                fail(world_error::collision_bounds);
        // A disabled model keeps its bounds with an empty surface. An enabled one can have an
        // empty surface too, when the actor is neither bridge nor chest, so test enabled rather
        // than the triangle count.
        if (model.enabled) model.surface = read_bridge_surface(memory, actor, state);
        set.models.push_back(std::move(model));
    }
    // Set after the last entry has passed, so known also means that the list is complete.
    set.known = true;
    set.reason = "registered model bounds";
    return set;
}

// Collects the exits among the listed objects in list order. The condition is stored as a number
// here and judged later by evaluate_exit_condition().
std::vector<ExitRecord> read_exit_controls(const GameMemoryContext& memory, const GameObjectList& objects) {
    std::vector<ExitRecord> exits;
    for (const GameObjectEntry& o : objects) {
        if (o.type != actor_type::exit) continue;
        const std::uint32_t control = memory.read_u32(at(o.address, memory.member_offset("layout.actor.control")));
        const std::uint32_t definition = memory.read_u32(at(o.address, memory.member_offset("layout.actor.objectData")));
        // An exit whose control or definition record is not fully in RAM is left out, and the
        // others are still returned.
        if (!memory.contains(control, 24) || !memory.contains(definition, 28)) continue;
        ExitRecord e;
        e.address = o.address;
        e.position = o.position;
        e.normal = {check_finite_coordinate(memory, at(control, memory.member_offset("layout.exitControl.normalX"))),
                    check_finite_coordinate(memory, at(control, memory.member_offset("layout.exitControl.normalY"))),
                    check_finite_coordinate(memory, at(control, memory.member_offset("layout.exitControl.normalZ")))};
        e.plane_d = check_finite_coordinate(memory, at(control, memory.member_offset("layout.exitControl.planeD")));
        e.radius = memory.read_u32(at(control, memory.member_offset("layout.exitControl.radius")));
        const std::uint32_t high = memory.read_u8(at(definition, memory.member_offset("layout.exitDefinition.levelHigh")));
        const std::uint32_t low = memory.read_u8(at(definition, memory.member_offset("layout.exitDefinition.levelLow")));
        // A high byte of 255 stands for none: high 1 with low 4 gives 260, while high 255 with low
        // 4 gives 4.
        e.destination = static_cast<std::uint16_t>((high == 255 ? 0 : high << 8) | low);
        e.condition = memory.read_u16(at(control, memory.member_offset("layout.exitControl.condition")));
        e.directional = read_s16(memory, at(control, memory.member_offset("layout.exitControl.directional")));
        exits.push_back(e);
    }
    return exits;
}

// Combines up to two story-flag tests with the extra rule of conditions 3, 4 and 5. Unknown is an
// answer of its own, distinct from a condition that is not met, and callers have to keep the two
// apart.
Tristate evaluate_exit_condition(const GameMemoryContext& memory, const ExitRecord& exit,
                                 const NpcConditionContext& progress, std::uint32_t player) {
    if (!memory.instruction_matches("guard.exit.entry")) return tristate_unknown;
    // The table is used for numbers 0 to 24. Larger ones carry no requirement and count as met.
    if (exit.condition > 24) return tristate_met;
    Tristate r = tristate_met;
    for (std::uint32_t t = 0; t < 2; ++t) {
        // A row is two pairs of flag and sense bytes, 4 bytes in total. Condition 2 with t = 1
        // reads at offset 10.
        const std::uint32_t a = memory.range_address("globals.exitConditions", 4 * exit.condition + 2 * t, 2, 1);
        const std::uint8_t flag = memory.read_u8(a);
        const std::uint8_t sense = memory.read_u8(a + 1);
        // Flag 255 marks an unused pair, so a row with two of them leaves the result at met.
        if (flag == 255) continue;
        if (sense > 1) return tristate_unknown;
        Tristate v = npc_story_flag(progress, flag);
        // Sense 0 asks for the flag to be clear, so the value is inverted. Unknown is kept out of
        // the inversion and stays unknown.
        if (sense == 0 && v != tristate_unknown) v = tristate_not(v);
        r = tristate_and(r, v);
    }
    // Both conditions look at bit 2 of the character flags: 4 needs it set, 3 needs it clear. If
    // the player or control record cannot be read, the test counts as unknown.
    if (exit.condition == 3 || exit.condition == 4) {
        Tristate c = tristate_unknown;
        if (memory.contains(player, 108)) {
            const std::uint32_t control = memory.read_u32(at(player, memory.member_offset("layout.actor.control")));
            const std::uint32_t flags = control + memory.member_offset("layout.playerControl.characterFlags");
            if (memory.contains(control, 2) && memory.contains(flags, 1)) {
                const Tristate b = (memory.read_u8(flags) >> 2) & 1;
                c = exit.condition == 4 ? b : tristate_not(b);
            }
        }
        r = tristate_and(r, c);
    }
    // A negative race state means it is not known. Otherwise 1 alone meets the condition, and the
    // story flags must still agree.
    if (exit.condition == 5)
        return tristate_and(r, progress.race_state < 0 ? tristate_unknown : progress.race_state == 1 ? 1 : 0);
    return r;
}

// Reports the camera's yaw and position once the guards match and the pointer is the start of a
// record in the camera array. When one of those tests fails, the default observation is returned.
CameraObservation read_controlled_camera(const GameMemoryContext& memory) {
    if (!memory.is_resident("globals.controlledCamera")) return {};
    for (const char* guard : {"guard.camera.list_hi", "guard.camera.list_return", "guard.camera.list_lo",
                              "guard.player.store_camera"})
        if (!memory.instruction_matches(guard)) return {};
    const std::uint32_t camera = memory.read_resident_u32("globals.controlledCamera", 0);
    const console::GameBindingReference cameras = require_data_binding(memory, "globals.cameraActors");
    const std::uint32_t base = *console::resolve_data_address(memory.descriptor(), cameras, false);
    const std::uint32_t size = cameras.size;
    // Tested before the subtraction, since an unsigned difference would wrap to a large value.
    if (camera < base) return {};
    const std::uint32_t d = camera - base;
    // The first comparison keeps size - d from wrapping, the second leaves room for a full record,
    // and the remainder rejects a pointer into the middle of one.
    if (d > size || size - d < camera_record_bytes || d % camera_record_bytes != 0 ||
        !memory.contains(camera, camera_record_bytes))
        return {};
    const std::uint16_t yaw_field = memory.member_offset("layout.actor.yaw");
    // A position that cannot be read gives the default observation instead of an error. The yaw
    // offset is looked up before the try block, so a failure there would still reach the caller.
    try {
        const std::int16_t yaw = read_s16(memory, camera + yaw_field);
        return {true, yaw, read_actor_position(memory, camera)};
    } catch (const GameMemoryError&) {
        return {};
    }
}

}  // namespace zvk::game
