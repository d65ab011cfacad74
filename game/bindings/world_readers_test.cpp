/*
 * Checks the readers that turn raw game memory into object lists, meshes, markers, camera and
 * progress records. A test builds a valid world in the fixture, edits a few words of it, then
 * calls a reader and compares the result or the text that error_of gives for what was thrown, an
 * empty text standing for success. The list from list_game_objects is the input of several later
 * readers, so actors must be added before it is taken. Where one fixture serves several checks, an
 * earlier edit is put back first if it would spoil the next one.
 */
#include "game/bindings/world_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "game/bindings/world_fixture.h"

namespace zvk::game {
namespace {

using testing::error_of;
using testing::WorldFixture;
using F = WorldFixture;

// ---- Objects, positions and names ------------------------------------------------------------

TEST(WorldObjects, TheObjectCountBoundsTheList) {
    struct Case {
        std::uint32_t count;
        std::string error;
        std::size_t listed;
    };
    // The limit is inclusive: 1,024 slots are read in full, 1,025 is refused before anything is
    // listed, and 0 is a valid empty list.
    for (const Case& c : {Case{1025, "invalid mod actor count", 0}, Case{1024, "", 1024}, Case{0, "", 0}}) {
        auto f = std::make_unique<F>();
        // The x coordinate carries the index, so the last entry must come out at x 1023, which
        // shows that the order of the slots is kept.
        for (std::uint32_t i = 0; i < 1024; ++i) f->add_actor(61, static_cast<float>(i), 0, 0);
        f->put_u32(F::object_count, c.count);
        if (c.count == 0) f->put_u32(F::object_list, 0xFFFF'FFF0);  // no slot may be read
        GameObjectList objects;
        // When the call throws, the assignment never happens and objects stays empty; that is why
        // the refused count expects 0 listed entries.
        EXPECT_EQ(error_of([&] { objects = list_game_objects(f->context()); }), c.error) << c.count;
        ASSERT_EQ(objects.size(), c.listed) << c.count;
        if (c.listed == 1024) {
            EXPECT_EQ(objects[1023], (GameObjectEntry{F::actor(1023), 61, {1023, 0, 0}}));
        }
    }
}

TEST(WorldObjects, SlotsWithoutAnActorAreSkippedAndTheNextIsRead) {
    // Three ways for a slot to hold no actor: null, an address without the 0x8000'0000 base, and
    // one only 0xA0 bytes below the end of RAM at 0x8040'0000.
    for (const std::uint32_t slot : {0u, 0x0010'0000u, 0x803F'FF60u}) {
        F f;
        f.add_actor(8, 1, 2, 3);
        f.add_actor(61, 4, 5, 6);
        f.add_actor(66, 7, 8, 9);
        // Slots are 4 bytes wide, so this overwrites the second of three actors. The third must
        // still be found, which rules out stopping at the first bad slot.
        f.put_u32(F::list + 4, slot);
        const GameObjectList objects = list_game_objects(f.context());
        ASSERT_EQ(objects.size(), 2u) << slot;
        EXPECT_EQ(objects[0], (GameObjectEntry{F::actor(0), 8, {1, 2, 3}}));
        EXPECT_EQ(objects[1], (GameObjectEntry{F::actor(2), 66, {7, 8, 9}}));
    }
    F f;
    f.add_actor(8, 1, 2, 3);
    // The first slot is the last word of RAM and the second would be at 0x8040'0000. A bad actor
    // in a slot is skipped, but a list that itself leaves RAM is an error.
    f.put_u32(F::object_list, 0x803F'FFFC);
    f.put_u32(F::object_count, 2);
    EXPECT_EQ(error_of([&] { list_game_objects(f.context()); }), "invalid mod memory range") << "the slots leave RAM";
}

TEST(WorldObjects, ANonFiniteCoordinateEndsTheList) {
    // Infinity, a quiet NaN and a signalling NaN, the last two with the sign bit set. They share
    // an exponent of all ones, and that is what makes a coordinate unusable.
    for (const std::uint32_t y : {0x7F80'0000u, 0xFFC0'0000u, 0xFF80'0001u}) {
        F f;
        f.add_actor(61, 1, 2, 3);
        // The position is three floats at offsets 12, 16 and 20 of the actor, so this is y.
        f.put_u32(F::actor(0) + 16, y);
        EXPECT_EQ(error_of([&] { list_game_objects(f.context()); }), "nonfinite mod coordinate") << y;
    }
    F f;
    f.add_actor(61, 1, 2, 3);
    f.put_u32(F::actor(0) + 16, 0x8000'0000u);  // -0 is finite: the sign is not looked at
    // -0 compares equal to 0, so this proves that the value is accepted, not that its sign is
    // kept.
    EXPECT_EQ(list_game_objects(f.context()).at(0).position[1], 0.0f);
    // With x at offset 12, x would be the last word of RAM, 0x803F'FFFC, and y already lies
    // outside. The whole position has to fit, not just its start.
    EXPECT_EQ(error_of([&] { read_actor_position(f.context(), 0x803F'FFF0); }), "invalid mod memory range");
    EXPECT_EQ(error_of([&] { check_finite_coordinate(f.context(), 0x0000'1000); }), "invalid mod memory range");
}

TEST(WorldObjects, EntityNames) {
    struct Case {
        std::string bytes;
        std::string name;
    };
    // Quotes, backslashes and control bytes, 0x7F included, each turn into one question mark, so
    // the length is kept. The last case needs the explicit length 4, since a plain literal would
    // end at its leading zero byte; a name that starts with zero gets the fallback text.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},   // 16 bytes, no terminator
        {"say \"hi\"", "say ?hi?"},
        {"a\\b\x7F\x1F", "a?b??"},
        {std::string("\0abc", 4), "Unnamed entity"},
    };
    for (const Case& c : cases) {
        F f;
        const std::uint32_t a = f.add_actor(1, 0, 0, 0);
        f.set_name(a, F::record(0), c.bytes);
        EXPECT_EQ(read_entity_name(f.context(), a), c.name) << c.bytes;
    }
    F f;
    const std::uint32_t a = f.add_actor(1, 0, 0, 0);
    // The header pointer is left 16 bytes below the end of RAM, too near for the name that is read
    // through it. A bad pointer throws here and does not give the fallback text.
    f.put_field_u32(a, "layout.actor.header", 0x803F'FFF0);
    EXPECT_EQ(error_of([&] { read_entity_name(f.context(), a); }), "invalid mod memory range");
    // A key that the bindings lack throws too, so a misspelt name cannot pass for an address of 0.
    EXPECT_EQ(error_of([&] { require_data_binding(f.context(), "globals.noSuchTable"); }),
              "Required resident game data binding is absent");
}

// ---- The track mesh --------------------------------------------------------------------------

TEST(TrackMesh, BlockCounts) {
    struct Case {
        std::uint32_t blocks;
        std::string error;
    };
    // Both sides of both limits: 0 and 513 blocks are refused, 1 and 512 are accepted.
    for (const Case& c : {Case{0, "invalid mod mesh block count"}, Case{513, "invalid mod mesh block count"},
                          Case{512, ""}, Case{1, ""}}) {
        auto f = std::make_unique<F>();
        f->build_track(c.blocks, 4);
        TriangleMesh mesh;
        EXPECT_EQ(error_of([&] { mesh = export_track_mesh(f->context(), F::track); }), c.error) << c.blocks;
        // A refused export leaves the mesh empty, and the call to back() below needs at least one
        // triangle.
        if (!c.error.empty()) continue;
        EXPECT_EQ(mesh.blocks, c.blocks);
        ASSERT_EQ(mesh.vertices.size(), 6u * c.blocks);
        ASSERT_EQ(mesh.triangles.size(), 4u * c.blocks);
        // Each block's indices start where the previous block's vertices ended.
        const MeshTriangle& last = mesh.triangles.back();
        // With 512 blocks the last one starts at vertex 6 * 511 = 3066, so its last face has
        // corners 3069 to 3071, the final vertex of the mesh.
        EXPECT_EQ(last.vertex_a, 6 * (c.blocks - 1) + 3);
        EXPECT_EQ(last.vertex_c, 6 * (c.blocks - 1) + 5);
        EXPECT_EQ(last.block, c.blocks - 1);
        EXPECT_EQ(last.flags, 0x100u);
        EXPECT_EQ(last.normal, (Vec3{0, 0, -1}));
        EXPECT_EQ(mesh.vertices[5], (Vec3{5, -5, 10}));
    }
}

TEST(TrackMesh, ABlockWithoutVerticesAddsNothing) {
    auto f = std::make_unique<F>();
    f->build_track(3, 4);
    // Only the middle block is emptied; 2 * 6 vertices and 2 * 4 faces remain from its neighbours.
    f->put_field_u16(F::block_record(1), "layout.trackBlock.vertexCount", 0);
    const TriangleMesh mesh = export_track_mesh(f->context(), F::track);
    ASSERT_EQ(mesh.vertices.size(), 12u);
    ASSERT_EQ(mesh.triangles.size(), 8u);
    EXPECT_EQ(mesh.triangles[4].vertex_a, 6u) << "block 2 starts where block 0's vertices ended";
    // The block number is the one in the track, not a count of the blocks that were exported, so
    // it skips from 0 to 2.
    EXPECT_EQ(mesh.triangles[4].block, 2u);
}

TEST(TrackMesh, FacesAndBatchesAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        std::function<void(F&)> edit;
        std::string error;
        std::size_t triangles;
    };
    // Faces and batches are both 16 bytes per entry. A face has its three corners in bytes 1 to 3;
    // a batch has its first face at offset 8, and the same field of the next entry, at offset 24,
    // is where the batch ends.
    const std::uint32_t faces = F::mesh_data + 0x30000, batches = F::mesh_data + 0x70000;
    // The two blocks share one face table and one batch table, so an edit there counts twice: a
    // batch that starts at face 1 drops one face per block and leaves 6 of 8. Emptying block 0 by
    // its own record leaves the 4 faces of block 1.
    const Case cases[] = {
        // Face 3 of 4 has corners 3, 4, 5 of 6 vertices; a corner byte one more reaches the count.
        {"corner at the count", [&](F& f) { f.put_u8(faces + 16 * 3 + 3, 6); }, "invalid mod triangle index", 0},
        {"corner below the count", [&](F& f) { f.put_u8(faces + 16 * 3 + 1, 5); }, "", 8},
        {"a batch from face 1", [&](F& f) { f.put_u16(batches + 8, 1); }, "", 6},
        {"first face above the end", [&](F& f) { f.put_u16(batches + 8, 3); f.put_u16(batches + 24, 2); },
         "invalid mod mesh batch", 0},
        {"end past the faces", [&](F& f) { f.put_u16(batches + 24, 5); }, "invalid mod mesh batch", 0},
        {"a block without vertices", [&](F& f) { f.put_field_u16(F::block_record(0), "layout.trackBlock.vertexCount", 0); },
         "", 4},
        {"vertices outside RAM",
         [&](F& f) { f.put_field_u32(F::block_record(1), "layout.trackBlock.vertices", 0x803F'FFF0); },
         "invalid mod memory range", 0},
        {"a plane outside RAM", [&](F& f) { f.put_field_u32(F::block_record(1), "layout.trackBlock.planes", 0xFFFF'FFF0); },
         "invalid mod memory range", 0},
        {"a non-finite normal", [&](F& f) { f.put_u32(F::mesh_data + 0x91000 + 4, 0x7FC0'0000); },
         "nonfinite mod coordinate", 0},
        {"too many vertices in a block",
         [&](F& f) { f.put_field_u16(F::block_record(1), "layout.trackBlock.vertexCount", 0x4001); }, "mod mesh too large", 0},
        {"vertices past 0x20000 in all", [&](F& f) {
             // Builds a larger track over the two blocks made below. A block may hold 0x4000
             // vertices, and nine of them make 0x24000, past the total of 0x20000, while no single
             // block breaks its own limit.
             f.build_track(9, 4);
             for (std::uint32_t b = 0; b < 9; ++b)
                 f.put_field_u16(F::block_record(b), "layout.trackBlock.vertexCount", 0x4000);
         }, "mod mesh too large", 0},
        {"too many batches", [&](F& f) { f.put_field_u16(F::block_record(0), "layout.trackBlock.batchCount", 4097); },
         "mod mesh too large", 0},
    };
    for (const Case& c : cases) {
        auto f = std::make_unique<F>();
        f->build_track(2, 4);
        // The edit has to follow build_track, which would otherwise write the valid data over it.
        c.edit(*f);
        TriangleMesh mesh;
        EXPECT_EQ(error_of([&] { mesh = export_track_mesh(f->context(), F::track); }), c.error) << c.what;
        // An error in the second block must not hand out the triangles of the first: the export
        // gives a whole mesh or none.
        EXPECT_EQ(mesh.triangles.size(), c.triangles) << c.what;
    }
}

// ---- Collision surfaces ----------------------------------------------------------------------

TEST(CollisionSurfaces, TheAccessorAndTheTable) {
    F f;
    EXPECT_EQ(read_collision_surfaces(f.context(), {}).reason, "registered model bounds") << "an empty table";
    const std::uint32_t bridge = f.add_bridge();
    const GameObjectList objects = list_game_objects(f.context());
    // The object list is needed as well as the table, because a registered actor that is not in
    // the list counts as stale.
    const CollisionSurfaceSet set = read_collision_surfaces(f.context(), objects);
    ASSERT_TRUE(set.known);
    ASSERT_EQ(set.models.size(), 1u);
    const CollisionModel& m = set.models[0];
    EXPECT_EQ(m.actor, bridge);
    EXPECT_TRUE(m.enabled);
    EXPECT_EQ(m.lower, (Vec3{-10, -10, -10}));
    EXPECT_EQ(m.upper, (Vec3{10, 10, 10}));
    ASSERT_EQ(m.surface.vertices.size(), 4u);
    EXPECT_EQ(m.surface.vertices[2], (Vec3{1, 5, 1})) << "moved up by matrix 1";
    ASSERT_EQ(m.surface.triangles.size(), 2u);
    EXPECT_EQ(m.surface.triangles[1].vertex_c, 3u);
    EXPECT_EQ(m.surface.triangles[1].flags, 0x40u);
    EXPECT_EQ(m.surface.triangles[1].normal, (Vec3{0, 1, 0}));

    // Each round breaks one of the seven guard words in a fresh fixture, so a guard that is not
    // compared shows up by its number. Flipping a bit, rather than writing a constant, makes sure
    // the word differs from the expected one; the bit moves from 0 up to 24.
    for (std::uint32_t i = 0; i < 7; ++i) {
        F g;
        g.add_bridge();
        const std::uint32_t a = F::guard_address("guard.collision.accessor_" + std::to_string(i));
        g.put_u32(a, g.ram_word(a) ^ (1u << (i * 4)));
        const CollisionSurfaceSet s = read_collision_surfaces(g.context(), list_game_objects(g.context()));
        // A guard mismatch is reported as not known with a reason, whereas bad data behind intact
        // guards throws, as the next test expects.
        EXPECT_FALSE(s.known) << i;
        EXPECT_EQ(s.reason, "unsupported collision accessor") << i;
        EXPECT_TRUE(s.models.empty());
    }
}

TEST(CollisionSurfaces, ErrorsOfTheTableAndTheBridge) {
    struct Case {
        const char* what;
        std::function<void(F&)> edit;
        // Empty where the read must succeed. These cases mark the accepted side of a limit: lower
        // equal to upper is allowed, and 1,000 scaled by 1,000 gives exactly the permitted
        // million, while 1,001 gives 1,001,000 and fails.
        std::string error;
    };
    // Setting bit 0x2000'0000 turns the actor's cached KSEG0 address into the uncached KSEG1
    // address of the same memory, so duplicates must be found whichever form the table uses. A
    // matrix index of 2 is an error only while the model is enabled: with byte 11 of the
    // properties at 0 the surface is not needed, and the bad index does no harm.
    const Case cases[] = {
        {"count 1,025", [](F& f) { f.put_u32(F::asset_count, 1025); }, "collision count"},
        {"a misaligned table", [](F& f) { f.put_u32(F::asset_table_global, F::asset_table + 2); }, "collision table alignment"},
        {"a table outside RAM", [](F& f) { f.put_u32(F::asset_table_global, 0x803F'FFFC); f.put_u32(F::asset_count, 2); },
         "invalid mod memory range"},
        {"an actor not listed", [](F& f) { f.put_u32(F::asset_table, F::actor(5)); }, "stale collision actor"},
        {"a misaligned actor", [](F& f) { f.put_u32(F::asset_table, F::actor(0) + 2); }, "stale collision actor"},
        {"the actor twice", [](F& f) { f.put_u32(F::asset_table + 4, F::actor(0) | 0x2000'0000); f.put_u32(F::asset_count, 2); },
         "duplicate collision actor"},
        {"a misaligned state", [](F& f) { f.put_field_u32(F::actor(0), "layout.actor.state", F::bridge_state + 1); },
         "collision alignment"},
        {"lower above upper", [](F& f) { f.put_field_float(F::bridge_state, "layout.bridgeState.lowerX", 10); f.put_field_float(F::bridge_state, "layout.bridgeState.upperX", 9); },
         "invalid collision bounds"},
        {"lower equal to upper", [](F& f) { f.put_field_float(F::bridge_state, "layout.bridgeState.lowerY", 10); }, ""},
        {"bounds past a million", [](F& f) { f.put_field_float(F::bridge_state, "layout.bridgeState.upperZ", 1'000'001); },
         "invalid collision bounds"},
        {"matrix index 2", [](F& f) { f.put_field_u8(F::bridge_state, "layout.bridgeState.matrixIndex", 2); }, "bridge buffer index"},
        {"matrix index 2, disabled",
         [](F& f) { f.put_field_u8(F::bridge_state, "layout.bridgeState.matrixIndex", 2); f.put_u8(F::bridge_properties + 11, 0); }, ""},
        {"model index 32", [](F& f) { f.put_field_u8(F::bridge_state, "layout.bridgeState.modelIndex", 32); }, "bridge buffer index"},
        {"two vertices", [](F& f) { f.put_field_u16(F::bridge_model, "layout.model.vertexCount", 2); }, "bridge mesh counts"},
        {"no faces", [](F& f) { f.put_u16(F::bridge_batches + 16 + 8, 0); }, "bridge face sentinel"},
        {"x 1,000 scaled by 1,000", [](F& f) { f.set_bridge_scale(1000); f.put_bridge_vertex_x(1, 1000); }, ""},
        {"x 1,001 scaled by 1,000", [](F& f) { f.set_bridge_scale(1000); f.put_bridge_vertex_x(1, 1001); },
         "bridge world coordinate"},
        {"a batch that starts late", [](F& f) { f.put_u16(F::bridge_batches + 8, 1); }, "bridge face ranges"},
        {"a corner past the vertices", [](F& f) { f.put_u8(F::bridge_faces + 16 + 3, 4); }, "bridge face index"},
        {"plane 8,192", [](F& f) { f.put_u16(F::bridge_plane_indices + 14, 8192); }, "bridge plane index"},
        {"a non-finite matrix", [](F& f) { f.put_u32(F::bridge_state + 0x80 + 64 + 4, 0x7F80'0000); }, "nonfinite mod coordinate"},
    };
    for (const Case& c : cases) {
        F f;
        f.add_bridge();
        c.edit(f);
        // The list is taken after the edit and inside the lambda, so that an error from either
        // reader would be compared with the expected text.
        EXPECT_EQ(error_of([&] { read_collision_surfaces(f.context(), list_game_objects(f.context())); }), c.error)
            << c.what;
    }
    F f;
    f.add_bridge();
    // An actor of another type gives an empty surface instead of an error, even though its state
    // still holds valid bridge data.
    f.put_field_u16(F::actor(0), "layout.actor.type", 61);
    EXPECT_TRUE(read_bridge_surface(f.context(), F::actor(0), F::bridge_state).vertices.empty()) << "not a bridge";
}

// ---- Exits and the camera --------------------------------------------------------------------

TEST(Exits, DestinationsAndConditions) {
    F f;
    f.add_exit(255, 7, 25, 0);
    f.add_exit(1, 7, 2, 2);
    f.add_exit(0, 3, 0, 4);
    // The type has to be checked first: this control pointer lies 16 bytes below the end of RAM,
    // and following it would throw.
    f.put_field_u32(f.add_actor(8, 0, 0, 0), "layout.actor.control", 0x803F'FFF0);  // skipped
    const std::vector<ExitRecord> exits = read_exit_controls(f.context(), list_game_objects(f.context()));
    ASSERT_EQ(exits.size(), 3u);
    EXPECT_EQ(exits[0].destination, 7);
    // The destination is made of two bytes: 1 * 256 + 7 = 263. A high byte of 255 adds nothing,
    // which is why the first exit leads to plain 7.
    EXPECT_EQ(exits[1].destination, 263);
    EXPECT_EQ(exits[0], (ExitRecord{F::actor(0), {7, 8, 9}, {0, 1, 0}, -8, 30, 7, 25, -1}));

    NpcConditionContext progress{};
    progress.valid = 1;
    progress.story_flags[0] = 0x08;  // flag 3
    // A condition is 4 bytes, two pairs of a story flag and the sense it must have: 1 for set, 0
    // for clear. Flag 255 marks an unused term. Condition 2 therefore takes bytes 8 to 11.
    const auto put_terms = [&](std::uint32_t condition, std::uint8_t f0, std::uint8_t s0, std::uint8_t f1, std::uint8_t s1) {
        f.put_u8(F::exit_conditions + 4 * condition, f0);
        f.put_u8(F::exit_conditions + 4 * condition + 1, s0);
        f.put_u8(F::exit_conditions + 4 * condition + 2, f1);
        f.put_u8(F::exit_conditions + 4 * condition + 3, s1);
    };
    // Works on a copy of one exit and passes no player, so only the table, the progress and the
    // condition number decide. Results are 1 for met, 0 for not met and -1 for unknown.
    const auto evaluate = [&](std::uint16_t condition) {
        ExitRecord e = exits[1];
        e.condition = condition;
        return evaluate_exit_condition(f.context(), e, progress, 0);
    };
    put_terms(2, 3, 1, 255, 0);
    EXPECT_EQ(evaluate(2), 1) << "flag 3 set";
    put_terms(2, 3, 0, 255, 0);
    EXPECT_EQ(evaluate(2), 0) << "flag 3 must be clear";
    // Flag 4 is clear, so the first term alone would give 0. The unknown sense in the second term
    // must still win, so evaluation may not stop at the first failed term.
    put_terms(2, 4, 1, 3, 2);
    EXPECT_EQ(evaluate(2), -1) << "sense 2 is unknown even beside a term that is 0";
    // Both terms would hold, since flag 3 is set; only the missing save data makes the answer
    // unknown.
    put_terms(2, 3, 1, 3, 1);
    progress.valid = 0;
    EXPECT_EQ(evaluate(2), -1) << "no save data";
    progress.valid = 1;
    // Byte 96 starts entry 24, the last one of the table. Condition 25 is the first number past
    // it.
    f.put_u32(F::exit_conditions + 100 - 4, 0xFFFF'FFFF);
    EXPECT_EQ(evaluate(25), 1) << "past the table: met without reading it";
    // With both terms unused, condition 5 depends on the race state alone: 1 meets it, 2 does not,
    // and -1 stays unknown.
    put_terms(5, 255, 0, 255, 0);
    progress.race_state = -1;
    EXPECT_EQ(evaluate(5), -1);
    progress.race_state = 1;
    EXPECT_EQ(evaluate(5), 1);
    progress.race_state = 2;
    EXPECT_EQ(evaluate(5), 0);
    // Conditions 3 and 4 read bit 2 of the player's character flags.
    put_terms(3, 255, 0, 255, 0);
    put_terms(4, 255, 0, 255, 0);
    const std::uint32_t player = f.add_actor(1, 0, 0, 0);
    f.put_field_u32(player, "layout.actor.control", F::record(40));
    f.put_field_u8(F::record(40), "layout.playerControl.characterFlags", 0x04);
    // Conditions 4 and 3 are opposites: with 0x04 in the character flags, 4 is met and 3 is not.
    ExitRecord e = exits[1];
    e.condition = 4;
    EXPECT_EQ(evaluate_exit_condition(f.context(), e, progress, player), 1);
    e.condition = 3;
    EXPECT_EQ(evaluate_exit_condition(f.context(), e, progress, player), 0);
    // A player address too near the end of RAM gives unknown here and does not throw.
    EXPECT_EQ(evaluate_exit_condition(f.context(), e, progress, 0x803F'FFF0), -1);
    // Condition 25 gave 1 above without looking at the table, so a -1 now can come only from the
    // guard.
    f.put_u32(F::guard_address("guard.exit.entry"), 0);
    EXPECT_EQ(evaluate(25), -1) << "the guard";
}

TEST(ControlledCamera, GuardsAndTheCameraArray) {
    F f;
    // The third camera of an array with 76 bytes per entry. The pointer must name the start of an
    // entry.
    const std::uint32_t camera = F::camera_actors + 2 * 76;
    f.put_u32(F::controlled_camera, camera);
    f.put_u16(camera, 0x1234);
    f.put_float(camera + 12, 1);
    f.put_float(camera + 16, 2);
    f.put_float(camera + 20, 3);
    EXPECT_EQ(read_controlled_camera(f.context()), (CameraObservation{true, 0x1234, {1, 2, 3}}));
    // One address inside an entry, one four entries from the start and one a full entry before it.
    // The last two have the right spacing, so a check of the remainder alone would let them
    // through.
    for (const std::uint32_t other : {camera + 4, F::camera_actors + 4 * 76, F::camera_actors - 76}) {
        f.put_u32(F::controlled_camera, other);
        EXPECT_FALSE(read_controlled_camera(f.context()).known) << other;
    }
    f.put_u32(F::controlled_camera, camera);
    f.put_u32(camera + 20, 0x7F80'0000);
    EXPECT_EQ(read_controlled_camera(f.context()), CameraObservation{}) << "a caught error is all zero";
    // Puts z back so that the changed guard word is the only thing left to fail.
    f.put_float(camera + 20, 3);
    f.put_u32(F::guard_address("guard.camera.list_lo"), 0x2442A4D4);
    EXPECT_FALSE(read_controlled_camera(f.context()).known);
}

// ---- Markers, chests and progress ------------------------------------------------------------

TEST(Markers, ChestsPickupsAndKeys) {
    struct Case {
        std::uint8_t content;
        bool opened;
        const char* kind;
        std::string label;
    };
    // Content numbers are not item numbers: content 7 has the name of item 16, and 18 that of item
    // 9. Contents without a known name show their number. An opened chest changes its kind even
    // when it holds a weapon.
    const Case cases[] = {
        {0, false, "weapon", "Chest: Plasma shotgun"},
        {0, true, "opened", "Chest: Plasma shotgun (opened)"},
        {6, false, "chest", "Chest: item 6 (unidentified)"},
        {7, false, "chest", "Chest: " + npc_item_name(16)},
        {18, false, "chest", "Chest: " + npc_item_name(9)},
        {21, false, "chest", "Chest: item 21 (unidentified)"},
    };
    for (const Case& c : cases) {
        F f;
        const std::uint32_t chest = f.add_chest(F::record(0), c.content);
        // State 5 is what makes a chest count as opened.
        if (c.opened) f.put_field_u8(F::record(0), "layout.chestControl.state", 5);
        const std::vector<MarkerRecord> m = list_markers(f.context(), list_game_objects(f.context()));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0], (MarkerRecord{chest, {100, 0, 50}, c.kind, c.label, c.content, c.opened})) << c.label;
    }

    F f;
    f.add_actor(109, 0, 0, 0);
    f.add_actor(61, 0, 0, 0);
    f.add_actor(66, 0, 0, 0);
    // This actor is a weapon only because its id, 412, is entered in the powerup table below; the
    // halfword at offset 136 then tells which weapon, here 6.
    const std::uint32_t listed = f.add_actor(1, 0, 0, 0, 412);      // in the powerup table
    f.put_u16(F::weapon_powerups + 2 * 4, 412);
    f.put_u16(listed + 136, 6);
    const std::uint32_t id136 = f.add_actor(1, 0, 0, 0, 136);       // weapon 15: left out
    f.put_u16(id136 + 136, 15);
    const std::uint32_t key = f.add_actor(1, 0, 0, 0, 603);
    f.set_name(key, F::record(1), "Blue KEY");
    // The same name as the key before it, but id 608 is left out, so the name alone does not make
    // a key.
    const std::uint32_t far_key = f.add_actor(1, 0, 0, 0, 608);
    f.set_name(far_key, F::record(2), "Blue KEY");
    // Its name ends in byte 0x7F, which read_entity_name would show as a question mark; the actor
    // is left out.
    const std::uint32_t bad_key = f.add_actor(1, 0, 0, 0, 601);
    f.set_name(bad_key, F::record(3), "key\x7F");
    f.add_chest(0x003F'0000, 0);                                    // control not in KSEG0: left out
    const std::vector<MarkerRecord> m = list_markers(f.context(), list_game_objects(f.context()));
    // Nine actors were added and four are left out: weapon 15, keys 608 and 601, and the chest
    // with the bad control pointer. The rest keep the order of the object list.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].kind + "/" + m[0].label, "token/Drath token");
    EXPECT_EQ(m[1].kind + "/" + m[1].label, "health/Health");
    EXPECT_EQ(m[2].kind + "/" + m[2].label, "ammo/Ammo / capacity");
    EXPECT_EQ(m[3], (MarkerRecord{listed, {0, 0, 0}, "weapon", "Flamethrower", 6, false}));
    EXPECT_EQ(m[4], (MarkerRecord{key, {0, 0, 0}, "key", "Key", 3, false}));
    // Names run up to 14, so 15 is the first number without one; the largest 32-bit value must not
    // be used as an index either.
    EXPECT_EQ(weapon_display_name(15), "Unknown weapon");
    EXPECT_EQ(weapon_display_name(0xFFFF'FFFF), "Unknown weapon");
    EXPECT_EQ(weapon_display_name(14), "Cluster bombs");
}

TEST(Markers, ChestApproach) {
    struct Case {
        const char* field;
        float value;
        bool valid;
    };
    // One field is changed at a time and the others keep the fixture's valid values. A radius of
    // 1, a height of 256 and an offset of 1,000 are still accepted; 0.5, 257, -1 and 1,000.5 are
    // not.
    const Case cases[] = {
        {"layout.chestControl.radius", 0.5f, false}, {"layout.chestControl.radius", 257, false},
        {"layout.chestControl.radius", 1, true},     {"layout.chestControl.height", -1, false},
        {"layout.chestControl.height", 256, true},   {"layout.chestControl.offsetX", 1000, true},
        {"layout.chestControl.offsetX", 1000.5f, false},
    };
    for (const Case& c : cases) {
        F f;
        const std::uint32_t chest = f.add_chest(F::record(0), 0);
        f.put_field_float(F::record(0), c.field, c.value);
        EXPECT_EQ(read_chest_approach(f.context(), chest).valid, c.valid) << c.field << " " << c.value;
    }
    F f;
    const std::uint32_t chest = f.add_chest(F::record(0), 0);
    f.put_field_u16(chest, "layout.actor.yaw", 0x9000);
    // The approach yaw is the chest's yaw plus half a turn in 16 bits: 0x9000 + 0x8000 = 0x1'1000,
    // which wraps to 0x1000.
    EXPECT_EQ(read_chest_approach(f.context(), chest), (ChestApproach{true, {100, 0, 60}, 24, 40, 0x1000}));
    f.put_u32(F::record(0) + 0x1C, 0x7F80'0000);
    EXPECT_EQ(read_chest_approach(f.context(), chest), ChestApproach{}) << "a caught error";
    // The radius is made valid again, so that the next failure is due to the guard.
    f.put_field_float(F::record(0), "layout.chestControl.radius", 24);
    f.put_u32(F::guard_address("guard.chest.entry"), 0);
    EXPECT_FALSE(read_chest_approach(f.context(), chest).valid);
    EXPECT_FALSE(read_chest_approach(f.context(), 0xFFFF'FFFF).valid);
}

TEST(Progress, TheSaveRecordAndTheRace) {
    F f;
    f.build_save();
    // An empty observation gives no progress at all, although a save record has been built. The
    // race state is -1 and not 0, so that unknown cannot be taken for a real state.
    const NpcConditionContext none = read_progress_counters(f.context(), {}, 0);
    EXPECT_EQ(none.valid, 0);
    EXPECT_EQ(none.race_state, -1);
    EXPECT_EQ(none.first_conversation, 0);
    EXPECT_EQ(none.tokens, 0);

    const std::uint32_t player = f.add_actor(1, 0, 0, 0);
    f.put_field_u32(player, "layout.actor.control", F::record(40));
    f.put_field_u8(F::record(40), "layout.playerControl.race", 1);
    const NpcConditionContext c = read_progress_counters(f.context(), {true, false, 1, 0x24}, player);
    EXPECT_EQ(c.valid, 1);
    EXPECT_EQ(c.character, 1u);
    EXPECT_EQ(c.weapons, 0x24u);
    EXPECT_EQ(c.tokens, 11);
    EXPECT_EQ(c.race_state, 1);
    EXPECT_EQ(c.items[1], 1);
    EXPECT_EQ(c.items[5], 2);
    EXPECT_EQ(c.items[9], 4);
    EXPECT_EQ(npc_story_flag(c, 3), 1) << "the companion's flag";
    EXPECT_EQ(read_progress_counters(f.context(), {true, false, 0, 0}, 0).race_state, -1) << "no player";
    // Only 256 bytes remain above this address, too few for the record. This reader lets the error
    // out, unlike the camera and chest readers, which catch it.
    f.put_u32(F::selected_player, 0x803F'FF00);
    EXPECT_EQ(error_of([&] { read_progress_counters(f.context(), {true, false, 0, 0}, player); }),
              "invalid mod memory range");
}

// ---- NPCs and motion -------------------------------------------------------------------------

TEST(Npcs, TalkingNpcsAndRescuableSquadMembers) {
    F f;
    // A health of -3 is still listed while 0 counts as dead, so the test is for zero and not for
    // the sign.
    const std::uint32_t mole = f.add_npc(489, -3, 0);
    f.add_npc(489, 0, 2);                                   // dead: left out
    const std::uint32_t tomkin = f.add_squad_member(285, 5, 4);
    f.add_squad_member(200, 5, 7);                          // hostile
    f.add_squad_member(343, 0, 10);                         // dead
    const std::uint32_t hammer = f.add_squad_member(343, 1, 13);
    const std::uint32_t guide = f.add_npc(550, 1, 16);
    const std::uint32_t no_properties = f.add_npc(476, 1, 18);
    f.put_field_u32(no_properties, "layout.actor.properties", 0);
    const std::vector<NpcDescription> n = describe_npc_actor(f.context(), list_game_objects(f.context()));
    // Eight actors were added. The dead NPC, the hostile and the dead squad member, and the NPC
    // without properties are left out.
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[0], (NpcDescription{mole, {1, 2, 3}, 489, 90, -1, "npc", "NPC: Old mole"}));
    EXPECT_EQ(n[1], (NpcDescription{tomkin, {4, 5, 6}, 300, 24, 285, "tomkin", "Tomkin"}));
    EXPECT_EQ(n[2].address, hammer);
    EXPECT_EQ(n[2].label, "Tomkin: Hammer");
    EXPECT_EQ(n[3].address, guide);
    EXPECT_EQ(n[3].label, "NPC: Guide");

    F g;
    const std::uint32_t member = g.add_squad_member(285, 5, 0);
    g.put_field_u32(member, "layout.actor.properties", 0);
    EXPECT_TRUE(describe_npc_actor(g.context(), list_game_objects(g.context())).empty()) << "no properties: skipped";
    // The entry is written by hand, since list_game_objects might never return an actor this close
    // to the end of RAM.
    EXPECT_EQ(error_of([&] { describe_npc_actor(g.context(), {{0x803F'FF80, 24, {}}}); }), "invalid mod memory range")
        << "the properties slot leaves RAM";
    EXPECT_TRUE(is_friendly_squad_type(343));
    EXPECT_FALSE(is_friendly_squad_type(342));
    EXPECT_FALSE(is_friendly_squad_type(289));
}

TEST(Motion, LedgeHangState) {
    F f;
    const std::uint32_t player = f.add_actor(1, 0, 0, 0);
    f.put_field_u32(player, "layout.actor.control", F::record(40));
    f.put_field_u8(F::record(40), "layout.playerControl.movement", 6);
    f.put_field_u8(player, "layout.actor.animation", 0x21);
    f.put_field_float(player, "layout.actor.animationFrame", 12.5f);
    EXPECT_EQ(read_ledge_hang_state(f.context(), player), (MotionState{true, 6, 0x21, 12.5f}));
    EXPECT_FALSE(read_ledge_hang_state(f.context(), player + 2).known) << "not a multiple of 4";
    EXPECT_FALSE(read_ledge_hang_state(f.context(), 0x803F'FFA0).known);
    // The address itself is inside RAM, 1,024 bytes below the end, but the record reaches further
    // than that, so checking only the pointer would not be enough.
    f.put_field_u32(player, "layout.actor.control", 0x803F'FC00);
    EXPECT_FALSE(read_ledge_hang_state(f.context(), player).known) << "the control record leaves RAM";
    // The control pointer is put back first, so that the frame at offset 0x28 is the only bad
    // value. A bad address gives an unknown state, but a non-finite frame throws.
    f.put_field_u32(player, "layout.actor.control", F::record(40));
    f.put_u32(player + 0x28, 0xFFC0'0000);
    EXPECT_EQ(error_of([&] { read_ledge_hang_state(f.context(), player); }), "nonfinite mod coordinate");
    f.put_field_float(player, "layout.actor.animationFrame", 1);
    f.put_u32(F::guard_address("guard.hang.state"), 0x24190007);  // a revision whose hang constant is 7
    EXPECT_EQ(read_ledge_hang_state(f.context(), player), MotionState{});
}

}  // namespace
}  // namespace zvk::game
