/*
 * Checks the address rule of the scene reads and what the capture record stores, refuses, erases
 * and forgets. A typical test writes guest records into a zeroed SceneRam through the fixture's
 * place functions, passes its view to one or more observer calls and then inspects the record's
 * public maps directly. The RAM and the record are separate state: a later RAM write reaches the
 * record only through another call that takes a view. Order therefore matters, since the level
 * word, the sprite cursor and the particle fields must be in RAM before the call that reads them.
 */
#include "graphics/scene_capture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/scene_capture_fixture.h"

namespace zvk::graphics {
namespace {

using testing::SceneRam;
using testing::us_bindings;
namespace fx = testing::scene_fixture;

TEST(SceneAddressRule, ReadsAcceptOnlyThePhysicalKseg0AndKseg1FormsInsideTheView) {
    SceneRam ram;
    // The bytes from this address up are 11 22 33 44 in guest order, so the halfword at offset 1
    // is 0x2233 and the byte at offset 3 is 0x44.
    ram.word(0x8010'0000, 0x1122'3344);
    const SceneMemoryView v = ram.view();
    EXPECT_EQ(scene_read_u32(v, 0x8010'0000), 0x1122'3344u);
    EXPECT_EQ(scene_read_u32(v, 0xA010'0000), 0x1122'3344u);
    EXPECT_EQ(scene_read_u32(v, 0x0010'0000), 0x1122'3344u);
    EXPECT_EQ(scene_read_u16(v, 0x8010'0001), 0x2233u);   // no alignment asked
    EXPECT_EQ(scene_read_u8(v, 0xA010'0003), 0x44u);
    struct Case {
        std::uint32_t address;
        const char* why;
    };
    // A refused read returns 0, which blank RAM would return as well. Ones at offset 0 and in the
    // last word make a wrongly accepted address there show up as a nonzero value.
    ram.word(0x0, 0xFFFF'FFFF);
    ram.word(scene_live_ram_size - 4, 0xFFFF'FFFF);
    // Most of these would reach a stored value if the address were only masked to the RAM size:
    // 0x2010'0000, 0x8110'0000 and 0x8050'0000 all reduce to offset 0x10'0000, and 0x8040'0000
    // reduces to offset 0.
    for (const Case& c : {Case{0x2010'0000, "top byte 0x20"}, Case{0x8110'0000, "top byte 0x81"},
                          Case{0xA110'0000, "top byte 0xA1"}, Case{0x8000'0000, "offset 0"},
                          Case{0x8040'0000, "at the view's end"}, Case{0x8050'0000, "past the view"},
                          Case{0x8010'0002, "unaligned word"}}) {
        EXPECT_EQ(scene_read_u32(v, c.address), 0u) << c.why;
    }
    EXPECT_EQ(scene_read_u8(v, 0x8040'0000), 0u);
    EXPECT_EQ(scene_read_u16(v, 0x803F'FFFF), 0u);   // its second byte lies past the view
    EXPECT_EQ(scene_read_u16(v, 0x803F'FFFE), 0xFFFFu);
    // Offset 0x3F'FFF0 plus 16 is 0x40'0000, exactly the end of the view, so the span still fits;
    // a 17th byte would not.
    EXPECT_TRUE(scene_span_available(v, 0x803F'FFF0, 16));
    EXPECT_FALSE(scene_span_available(v, 0x803F'FFF0, 17));
}

TEST(SceneCaptureRecord, AFreshRecordSyncsOnItsFirstObserverEvenAtLevelZero) {
    SceneRam ram;   // the level word is 0
    SceneCaptureRecord record(us_bindings());
    // The initial key differs from level 0, so the first observer sees a change and syncs. If it
    // started at 0, a capture on level 0 would leave the generation at 0.
    EXPECT_EQ(record.level_key, 0xFFFF'FFFFu);
    EXPECT_EQ(record.generation, 0u);
    fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record);
    fx::place_actor(ram, fx::actor);
    // The asset 0x1234 is not the one in the actor's table, and the entry is stored all the same:
    // a generic sprite takes the asset it is given and gets kind 0.
    record.capture_billboard(ram.view(), fx::cursor, fx::actor, 0x1234, 7);
    EXPECT_EQ(record.level_key, 0u);
    EXPECT_EQ(record.generation, 1u);
    EXPECT_EQ(record.sequence, 1u);
    ASSERT_EQ(record.sprites.size(), 1u);
    const SpriteCaptureEntry& entry = record.sprites.begin()->second;
    // The key comes from the record the cursor points at, not from the cursor's own address.
    EXPECT_EQ(record.sprites.begin()->first, scene_key(fx::sprite_record));
    EXPECT_EQ(entry.object, fx::actor);
    EXPECT_EQ(entry.header, fx::header);
    EXPECT_EQ(entry.models, fx::models);
    EXPECT_EQ(entry.kind, 0u);
    EXPECT_EQ(entry.vi_retrace, 7u);

    // The same record through its KSEG1 form lands on the one key.
    fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record | 0x2000'0000u);
    record.capture_billboard(ram.view(), fx::cursor, fx::actor, 0x5678, 8);
    ASSERT_EQ(record.sprites.size(), 1u);
    EXPECT_EQ(record.sprites.begin()->second.asset, 0x5678u);
    // The level word is still 0 and now equals the key, so the second capture does not sync again.
    EXPECT_EQ(record.generation, 1u);
}

TEST(SceneCaptureRecord, The4097thSpriteEmptiesTheMapAndLeavesOneEntry) {
    SceneRam ram;
    fx::place_actor(ram, fx::actor);
    SceneCaptureRecord record(us_bindings());
    // The cap is 4,096. The pass with i = 4,095 fills the map to exactly that size; the pass with
    // i = 4,096 empties it and then stores its own sprite, so the newest entry is the survivor.
    for (std::uint32_t i = 0; i < 4'097; ++i) {
        fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record + 10 * i);
        record.capture_billboard(ram.view(), fx::cursor, fx::actor, 1, i);
        ASSERT_EQ(record.sprites.size(), i < 4'096 ? i + 1 : 1u);
    }
    EXPECT_EQ(record.sprites.begin()->first, scene_key(fx::sprite_record + 10 * 4'096));
}

TEST(SceneCaptureRecord, ALevelChangeKeepsOnlyTheParticleHistory) {
    SceneRam ram;
    SceneCaptureRecord record(us_bindings());
    fx::fill_every_map(ram, record);
    // Set by hand so that the size of 1 checked after the level change has an entry to account
    // for.
    record.particle_history[3] = {0x100, 1};
    // Each of these maps must hold an entry first, or finding it empty after the sync would prove
    // nothing.
    for (const std::size_t size : {record.sprites.size(), record.model_instances.size(), record.projections.size(),
                                   record.particles.size(), record.particle_owners.size(), record.particle_sprites.size(),
                                   record.transforms.size(), record.tracer_matrices.size(), record.reticle_matrices.size()})
        ASSERT_EQ(size, 1u);
    // The new generation is taken from the running sequence, not from a count of levels, so the
    // expected value has to be saved before the sync.
    const std::uint64_t sequence = record.sequence;
    ram.word(us_bindings().globals_current_level, 5);
    record.sync_level_from(ram.view());
    EXPECT_EQ(record.level_key, 5u);
    EXPECT_EQ(record.generation, sequence + 1);
    EXPECT_TRUE(record.sprites.empty() && record.model_instances.empty() && record.projections.empty());
    EXPECT_TRUE(record.particles.empty() && record.particle_owners.empty() && record.particle_sprites.empty());
    EXPECT_TRUE(record.transforms.empty() && record.tracer_matrices.empty() && record.reticle_matrices.empty());
    EXPECT_TRUE(record.object_identities.empty() && record.shadow_receivers.empty() && record.shadow_casters.empty());
    EXPECT_EQ(record.tracked.object, 0u);
    EXPECT_EQ(record.particle_history.size(), 1u);
    // An unreadable level word syncs as level 0.
    SceneCaptureRecord other(us_bindings());
    game::PresentationBindings b = us_bindings();
    // The RAM still holds level 5 at the usual address, so the 0 expected below can only come from
    // the refused read, which returns 0 for top byte 0x20.
    b.globals_current_level = 0x2010'0000;
    other.bindings = b;
    other.sync_level_from(ram.view());
    EXPECT_EQ(other.level_key, 0u);
}

TEST(SceneCaptureRecord, FreeingTheTrackedObjectEmptiesItsSlotAndKeepsParticlesAndProjections) {
    SceneRam ram;
    SceneCaptureRecord record(us_bindings());
    fx::fill_every_map(ram, record);
    record.tracked = {fx::actor, 9, fx::header, fx::models};
    record.object_identities[fx::actor] = {9, fx::header, fx::models};
    // The particle was allocated with this actor as its owner, yet its entry has to outlive the
    // actor. Counts taken beforehand, and required to be nonzero, make the later equality
    // meaningful.
    const std::size_t particles = record.particles.size(), projections = record.projections.size();
    ASSERT_GT(particles, 0u);
    ASSERT_GT(projections, 0u);
    // This passes 0xA020'0000 while the slot holds 0x8020'0000. The tracked object is matched by
    // its full address, unlike sprite keys, where the KSEG0 and KSEG1 forms meet, so a free must
    // name the object in the form it was tracked under.
    record.on_object_free(fx::actor | 0x2000'0000u);   // another form names another object
    EXPECT_EQ(record.tracked.object, fx::actor);
    record.on_object_free(fx::actor);
    EXPECT_EQ(record.tracked.object, 0u);
    EXPECT_TRUE(record.sprites.empty());
    EXPECT_TRUE(record.model_instances.empty());
    EXPECT_TRUE(record.object_identities.empty());
    EXPECT_EQ(record.particles.size(), particles);
    EXPECT_EQ(record.projections.size(), projections);
}

// A refused generic capture leaves the map untouched. The region and boss captures tested below
// differ: a refused call there also erases the entry already stored under that key.
TEST(SpriteCapture, AGenericSpriteThatFailsItsChecksKeepsTheOldEntry) {
    SceneRam ram;
    fx::place_actor(ram, fx::actor);
    SceneCaptureRecord record(us_bindings());
    fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record);
    record.capture_billboard(ram.view(), fx::cursor, fx::actor, 1, 1);
    record.capture_billboard(ram.view(), fx::cursor + 2, 0, 2, 2);   // unaligned cursor
    // This is 0x803F'FFF7. The start of the record is inside RAM, but only 9 bytes remain before
    // the end, so the check has to cover the record's whole span and not just its first byte.
    const std::uint32_t last = 0x8000'0000u + scene_live_ram_size - 9;
    fx::place_sprite_cursor(ram, fx::cursor, last);                  // a record in the last 9 bytes
    record.capture_billboard(ram.view(), fx::cursor, fx::actor, 3, 3);
    ASSERT_EQ(record.sprites.size(), 1u);
    EXPECT_EQ(record.sprites.at(scene_key(fx::sprite_record)).asset, 1u);
}

TEST(SpriteCapture, ARegionSpriteNeedsItsIndexTypeControlAndAsset) {
    SceneRam ram;
    const game::PresentationBindings b = us_bindings();
    // Sets everything a region sprite needs: type 136, the active byte in the control record, and
    // the asset as the first word of the table. Each step below then spoils one condition.
    fx::place_region_actor(ram, fx::actor, fx::asset);
    fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record);
    const std::uint32_t key = scene_key(fx::sprite_record);
    SceneCaptureRecord record(b);
    record.capture_object_sprite(ram.view(), fx::cursor, fx::actor, fx::control, 4, fx::asset, 1);
    ASSERT_EQ(record.sprites.count(key), 1u);
    EXPECT_EQ(record.sprites.at(key).kind, 5u);
    EXPECT_EQ(record.sprites.at(key).control, fx::control);

    record.capture_object_sprite(ram.view(), fx::cursor, fx::actor, fx::control, 20, fx::asset, 2);
    EXPECT_EQ(record.sprites.count(key), 0u) << "index 20 erases";
    // Stores the entry again, because the index 20 call removed it. Without this the type 135
    // check would find the key missing whatever that call did.
    record.capture_object_sprite(ram.view(), fx::cursor, fx::actor, fx::control, 4, fx::asset, 3);
    ram.half(fx::actor + b.layout_actor_type, 135);
    record.capture_object_sprite(ram.view(), fx::cursor, fx::actor, fx::control, 4, fx::asset, 4);
    EXPECT_EQ(record.sprites.count(key), 0u) << "type 135 erases";
    // The type is put back so that the inactive control byte is the only reason left to refuse.
    // The key is already absent here, so this step shows that nothing is stored, not that
    // something is erased.
    ram.half(fx::actor + b.layout_actor_type, 136);
    ram.byte(fx::control + b.layout_region_control_active, 0);
    record.capture_object_sprite(ram.view(), fx::cursor, fx::actor, fx::control, 4, fx::asset, 5);
    EXPECT_EQ(record.sprites.count(key), 0u) << "an inactive region stores nothing";
}

TEST(SpriteCapture, ABossSpriteNeedsVariantZeroOrOneAndTheTablesAsset) {
    SceneRam ram;
    fx::place_actor(ram, fx::actor);
    // The variant picks the word of the asset table: variant 0 reads the first word, which
    // place_actor set to the asset, and variant 1 reads this one at offset 4. The asset passed to
    // the call has to match that word.
    ram.word(fx::asset_table + 4, fx::asset + 16);
    SceneCaptureRecord record(us_bindings());
    const std::uint32_t key = scene_key(fx::sprite_record);
    // Unlike the billboard and region calls, this one takes the sprite record's address itself,
    // not a cursor that points to it.
    record.capture_sprite_call(ram.view(), fx::sprite_record, fx::actor, fx::asset + 16, 1, sprite_kind_boss_flare, 1);
    ASSERT_EQ(record.sprites.count(key), 1u);
    EXPECT_EQ(record.sprites.at(key).vertex_copied, 1u);
    record.capture_sprite_call(ram.view(), fx::sprite_record, fx::actor, fx::asset, 2, sprite_kind_boss_ball, 2);
    EXPECT_EQ(record.sprites.count(key), 0u) << "variant 2 erases and stores nothing";
    record.capture_sprite_call(ram.view(), fx::sprite_record, fx::actor, fx::asset, 0, sprite_kind_boss_glow, 3);
    EXPECT_EQ(record.sprites.at(key).asset, fx::asset);
}

TEST(DiagnosticSwitches, OnlyExactlyOneTurnsADiagnosticOn) {
    EXPECT_TRUE(diagnostic_switch_value("1"));
    // The whole string is compared. Parsing it as a number would let "01" and "1 " through, and a
    // test for a leading 1 would accept "11".
    for (const char* value : {"1 ", "01", "", "0", "true", "11"}) EXPECT_FALSE(diagnostic_switch_value(value)) << value;
    EXPECT_FALSE(diagnostic_switch_value(nullptr));
}

TEST(MatrixCapture, ATracerAt256UnitsIsNearAndANonFiniteOneIsNot) {
    SceneRam ram;
    const game::PresentationBindings b = us_bindings();
    fx::place_actor(ram, fx::actor);
    struct Case {
        float x;
        std::uint8_t near;
    };
    // With the actor at 0 the distance is x itself. The limit is inclusive: 256 counts as near and
    // 256.01 does not. An infinite or NaN origin still gets its entry, only without the near mark.
    for (const Case& c : {Case{256.0f, 1}, Case{256.01f, 0}, Case{std::numeric_limits<float>::infinity(), 0},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        ram.word(fx::properties + 12, std::bit_cast<std::uint32_t>(c.x));   // origin x; the actor sits at 0
        SceneCaptureRecord record(b);
        record.capture_object_matrix(ram.view(), fx::actor, fx::display_list, fx::matrix, 1);
        ASSERT_EQ(record.tracer_matrices.size(), 1u) << c.x;
        EXPECT_EQ(record.tracer_matrices.begin()->second.near_origin, c.near) << c.x;
    }
    SceneCaptureRecord record(b);
    record.capture_object_matrix(ram.view(), fx::actor, fx::display_list, fx::matrix, 1);
    // Planted by hand, since a capture at an odd position stores nothing that could be erased. The
    // size of 1 afterwards is the valid entry from the call before.
    record.tracer_matrices[scene_key(fx::display_list + 1)] = {};   // an entry the odd position erases
    record.capture_object_matrix(ram.view(), fx::actor, fx::display_list + 1, fx::matrix, 1);
    EXPECT_EQ(record.tracer_matrices.size(), 1u);
    EXPECT_EQ(record.tracer_matrices.count(scene_key(fx::display_list + 1)), 0u) << "an odd display-list position";
    // Positions and matrices count by their 24-bit offsets, whatever segment names them.
    record.capture_object_matrix(ram.view(), fx::actor, 0x0623'0000, 0x0622'0000, 2);
    ASSERT_EQ(record.tracer_matrices.size(), 1u);
    EXPECT_EQ(record.tracer_matrices.begin()->second.matrix, scene_key(fx::matrix));
    EXPECT_EQ(record.tracer_matrices.begin()->second.vi_retrace, 2u);
}

TEST(MatrixCapture, The257thProjectionEmptiesTheMapAndAReticleMatrixNeedsEightByteAlignment) {
    SceneRam ram;
    SceneCaptureRecord record(us_bindings());
    // Slots lie 64 bytes apart so that each gets its own key. The first 256 fill the map, and the
    // last, at matrix + 0x4000, empties it and stays alone.
    for (std::uint32_t i = 0; i < 257; ++i) record.capture_projection(ram.view(), fx::matrix + 64 * i, i);
    EXPECT_EQ(record.projections.size(), 1u);
    EXPECT_EQ(record.projections.begin()->first, scene_key(fx::matrix + 64 * 256));
    // The slot at the matrix address was dropped when the map emptied. Completing a projection
    // does not create a missing entry, so the count stays at 1.
    record.complete_projection(ram.view(), fx::matrix, 300);   // rejected slot: nothing
    EXPECT_EQ(record.projections.size(), 1u);

    // An offset of 4 is word aligned but not a multiple of 8, which separates this rule from the
    // ordinary word check.
    record.capture_display_matrix(ram.view(), fx::matrix + 4, 1, 2, 3, 4, 5);
    EXPECT_TRUE(record.reticle_matrices.empty());
    record.capture_display_matrix(ram.view(), fx::matrix + 8, 1, 2, 3, 4, 5);
    EXPECT_EQ(record.reticle_matrices.size(), 1u);
    EXPECT_EQ(record.reticle_matrices.begin()->second.level, record.level_key);
}

TEST(MatrixCapture, ViewportSelectorFourCapturesNoMatrixOrProjection) {
    SceneRam ram;
    const game::PresentationBindings b = us_bindings();
    fx::place_actor(ram, fx::actor);
    ram.word(b.diagnostic_camera_viewport1, 4);
    SceneCaptureRecord record(b);
    record.capture_model_instance(ram.view(), fx::matrix, fx::actor, 1, 0, 0);
    record.capture_object_matrix(ram.view(), fx::actor, fx::display_list, fx::matrix, 1);
    record.capture_object_transform(ram.view(), fx::matrix, fx::actor, fx::matrix + 64, fx::matrix + 128, 1);
    record.capture_projection(ram.view(), fx::matrix, 1);
    EXPECT_TRUE(record.model_instances.empty() && record.tracer_matrices.empty() && record.transforms.empty() &&
                record.projections.empty());
    // The 4 refused above is the word in RAM, while the 4 expected below is the stored selector: a
    // word of 3 is accepted and recorded as 4.
    ram.word(b.diagnostic_camera_viewport1, 3);
    record.capture_model_instance(ram.view(), fx::matrix, fx::actor, 1, 0, 0);
    ASSERT_EQ(record.model_instances.size(), 1u);
    EXPECT_EQ(record.model_instances.begin()->second.selector, 4u);
}

// The particle capture's edge list: each row starts from a fresh record with one numbered particle
// that drew one sprite, does one thing and says what the three maps hold after it.
TEST(ParticleCapture, EdgeCases) {
    // The three numbers are the full map sizes after the action, not changes. Every row starts
    // from 1, 1, 1, so 2, 1, 1 means that the second particle was numbered but got no owner. The
    // actions are plain function pointers, so their lambdas cannot capture and must work through
    // the two parameters and the fixture's constants.
    struct Row {
        const char* what;
        void (*act)(SceneRam& ram, SceneCaptureRecord& record);
        std::size_t particles, owners, sprites;
    };
    const Row rows[] = {
        {"allocating again at the address replaces the sequence and drops the old sprites and owner",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             // Copied by value, because the allocation below replaces the number stored under the
             // same key.
             const std::uint64_t old = r.particles.at(scene_key(fx::particle));
             r.on_particle_allocate(ram.view(), fx::particle, 0);
             EXPECT_GT(r.particles.at(scene_key(fx::particle)), old);
         },
         1, 0, 0},
        {"owner 0 numbers the particle without an owner",
         [](SceneRam& ram, SceneCaptureRecord& r) { r.on_particle_allocate(ram.view(), fx::particle + 128, 0); }, 2, 1,
         1},
        {"an unaligned owner records none",
         [](SceneRam& ram, SceneCaptureRecord& r) { r.on_particle_allocate(ram.view(), fx::particle + 128, fx::actor + 2); },
         2, 1, 1},
        {"an owner in the last 160 bytes of RAM records none",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             // Exactly 160 bytes are left from this address to the end of RAM and the owner is
             // still refused, so an owner record needs more than that.
             r.on_particle_allocate(ram.view(), fx::particle + 128, 0x8000'0000u + scene_live_ram_size - 160);
         },
         2, 1, 1},
        {"a particle not of kind 2 is never numbered",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             // Overwrites the kind 2 that the shared setup gave this second particle. The kind is
             // read at allocation, so it has to change before the call.
             ram.half(fx::particle + 128 + 44, 3);
             r.on_particle_allocate(ram.view(), fx::particle + 128, fx::actor);
         },
         1, 1, 1},
        {"a sprite of a released particle is not captured",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             r.on_particle_release(fx::particle);
             // The cursor moves to a fresh record. At the old position a wrongly accepted sprite
             // could replace an entry under the same key, and the count would not reveal it.
             fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record + 40);
             r.capture_particle_state(ram.view(), fx::cursor, fx::particle, fx::asset, 2);
         },
         0, 0, 0},
        {"a sprite whose asset differs from the particle's is not captured",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record + 40);
             r.capture_particle_state(ram.view(), fx::cursor, fx::particle, fx::asset + 4, 2);
         },
         1, 1, 1},
        {"a sprite with asset 0 is not captured",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             // The particle's own asset is cleared too, so the two assets agree and the zero is
             // the only ground for refusal.
             ram.word(fx::particle + 76, 0);
             fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record + 40);
             r.capture_particle_state(ram.view(), fx::cursor, fx::particle, 0, 2);
         },
         1, 1, 1},
        {"freeing the library empties the three maps but not the history",
         [](SceneRam&, SceneCaptureRecord& r) {
             r.on_particle_library_free();
             EXPECT_EQ(r.particle_history.size(), 1u);
         },
         0, 0, 0},
        {"the 4,097th allocation clears all three maps first",
         [](SceneRam& ram, SceneCaptureRecord& r) {
             // The setup's particle is the first, so the pass with i = 4,095 reaches the cap of
             // 4,096 and the last one empties the maps before adding itself. The setup's owner and
             // sprite go with them, and since these allocations pass owner 0, the result is 1, 0,
             // 0.
             for (std::uint32_t i = 1; i <= 4'096; ++i) {
                 const std::uint32_t p = fx::particle + 128 * i;
                 ram.half(p + 44, 2);
                 r.on_particle_allocate(ram.view(), p, 0);
             }
         },
         1, 0, 0},
    };
    for (const Row& row : rows) {
        SceneRam ram;
        fx::place_actor(ram, fx::actor);
        SceneCaptureRecord record(us_bindings());
        // The order of the setup matters: allocation reads the kind at offset 44, and the sprite
        // capture needs both a numbered particle and the asset at offset 76.
        ram.half(fx::particle + 44, 2);
        ram.word(fx::particle + 76, fx::asset);
        ram.half(fx::particle + 128 + 44, 2);
        record.on_particle_allocate(ram.view(), fx::particle, fx::actor);
        fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record);
        record.capture_particle_state(ram.view(), fx::cursor, fx::particle, fx::asset, 1);
        ASSERT_EQ(record.particle_sprites.size(), 1u) << row.what;
        // Gives the row that frees the library a history entry that must survive.
        record.particle_history[1] = {scene_key(fx::particle), 1};
        row.act(ram, record);
        EXPECT_EQ(record.particles.size(), row.particles) << row.what;
        EXPECT_EQ(record.particle_owners.size(), row.owners) << row.what;
        EXPECT_EQ(record.particle_sprites.size(), row.sprites) << row.what;
    }
}

TEST(SceneCaptureRecord, MoveAssignmentReplacesEveryMember) {
    SceneRam ram;
    SceneCaptureRecord record(us_bindings());
    fx::fill_every_map(ram, record);
    // The new record starts with the unsynced level key again, so the next observer call syncs as
    // if it were the first.
    record = SceneCaptureRecord(us_bindings());
    EXPECT_TRUE(record.sprites.empty() && record.particles.empty() && record.projections.empty());
    EXPECT_EQ(record.level_key, 0xFFFF'FFFFu);
    EXPECT_EQ(record.sequence, 0u);
}

}  // namespace
}  // namespace zvk::graphics
