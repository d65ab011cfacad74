/*
 * Writes game objects into a small guest RAM, runs the scene identity builder on it and compares
 * both the lists it returns and the entries it leaves in the capture record. Most tests place an
 * object and its control data, add capture entries straight to the record's maps where they need
 * them, and then build. The record lives on between builds, so a test can change RAM or the
 * retrace and build again to see which sequences and entries survive. Range translation and the
 * fade list are tested by direct calls, without a build.
 */
#include "graphics/scene_identity.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/materialize.h"
#include "graphics/scene_identity_fixture.h"

namespace zvk::graphics {
namespace {

using testing::identity_bindings;
using testing::ObjectLayout;
using testing::place_object;
using testing::place_object_list;
using testing::SceneRam;

// The two objects lie 0x4'0000 apart, while place_object fills at most 16 part blocks and so stays
// below object + 0x1'2000; their data cannot overlap.
constexpr std::uint32_t actor = 0x8010'0000;
constexpr std::uint32_t other = 0x8014'0000;
constexpr std::uint64_t now = 100;

struct Built {
    SceneCaptureRecord record{identity_bindings()};
    PresentationSceneIdentity identity;
    void build(const SceneRam& ram, std::uint64_t retrace = now) {
        // The placement list is empty, so no overlay address translates in these builds; the range
        // test further down supplies a placement of its own.
        build_scene_identity(record, identity, ram.view(), retrace, {});
    }
};

// A count over the bound rejects the whole list; it is not cut to the first 256 entries.
TEST(SceneIdentity, ObjectListsAreBoundedAndTakeEachObjectOnce) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool twice;
        std::size_t parts;
    };
    const Case cases[] = {
        {"256 entries are read", 256, false, 1},
        {"257 entries give no objects", 257, false, 0},
        {"an object listed twice is taken once", 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRam ram;
        place_object(ram, actor);
        std::vector<std::uint32_t> list(c.count, 0);
        // The object sits in the last entry behind null ones, so the 256 case passes only if nulls
        // are skipped and the list is read to its end.
        list.back() = actor;
        if (c.twice) list.front() = actor;
        place_object_list(ram, list.data(), c.count);
        Built b;
        b.build(ram);
        EXPECT_EQ(b.identity.parts.size(), c.parts);
        EXPECT_EQ(b.record.object_identities.size(), c.parts);
    }
}

// The model count is limited by how the object was reached: 16 from the object list, 127 for the
// extra object. An object over its limit is dropped whole, with no identity and no parts.
TEST(SceneIdentity, DeletedObjectsAndTooManyModelsAddNothingButTheExtraObjectTakesMore) {
    const game::PresentationBindings bindings = identity_bindings();
    struct Case {
        const char* name;
        bool deleted;
        std::uint32_t models;
        bool extra;
        bool taken;
    };
    const Case cases[] = {
        {"a listed object with 16 models", false, 16, false, true},
        {"a deleted object", true, 1, false, false},
        {"a listed object with 17 models", false, 17, false, false},
        {"the extra object with 17 models", false, 17, true, true},
        {"the extra object with 128 models", false, 128, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRam ram;
        // The header gets the full count, but only the first 16 instances are filled in, so the
        // larger cases turn on the count byte.
        place_object(ram, actor, c.models);
        if (c.deleted) ram.byte(actor + bindings.layout_actor_deleted, 1);
        // With frontend mode 24 the builder takes this actor as the extra object. It is left out
        // of the object list, where the limit of 16 would apply.
        if (c.extra) {
            ram.byte(bindings.globals_frontend_mode, 24);
            ram.word(bindings.renderer_keyboard_key_actor, actor);
        } else {
            place_object_list(ram, &actor, 1);
        }
        Built b;
        b.build(ram);
        EXPECT_EQ(b.record.object_identities.contains(actor), c.taken);
        EXPECT_EQ(!b.identity.parts.empty(), c.taken);
    }
}

TEST(SceneIdentity, CaptureEntriesLiveSixRetracesAndNoneFromTheFuture) {
    struct Case {
        const char* name;
        std::uint64_t stamp;
        bool kept;
    };
    // The age limit is inclusive: at retrace 100 a stamp of 94 stays and 93 goes. A stamp of 101
    // goes too, though a plain unsigned subtraction would wrap instead of giving a negative age.
    const Case cases[] = {{"6 retraces ago", now - 6, true}, {"7 retraces ago", now - 7, false},
                          {"this retrace", now, true},       {"one in the future", now + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRam ram;
        Built b;
        b.record.sync_level(0);
        ProjectionEntry entry;
        entry.vi_retrace = c.stamp;
        b.record.projections[0x20'0000] = entry;
        b.build(ram);
        EXPECT_EQ(b.record.projections.contains(0x20'0000), c.kept);
        // A surviving projection also yields one tracked group, so this shows that the output
        // follows the pruned map.
        EXPECT_EQ(b.identity.tracked_groups.size(), c.kept ? 1u : 0u);
    }
}

TEST(SceneIdentity, AnObjectKeepsItsSequenceUntilItsHeaderChanges) {
    SceneRam ram;
    const ObjectLayout o = place_object(ram, actor);
    place_object(ram, other);
    const std::uint32_t list[] = {actor, other};
    place_object_list(ram, list, 2);
    Built b;
    b.build(ram);
    ASSERT_EQ(b.identity.parts.size(), 2u);
    const std::uint64_t first = b.identity.parts[0].identity;
    EXPECT_NE(first, b.identity.parts[1].identity);
    b.build(ram, now + 1);
    EXPECT_EQ(b.identity.parts[0].identity, first) << "unchanged object, header and models";

    // A new header word with the same contents is a new object to the renderer.
    const game::PresentationBindings bindings = identity_bindings();
    ram.word(actor + bindings.layout_actor_header, o.header() + 0x40);
    // The new header needs its own model count; without it the actor would have no parts and the
    // size check below would fail.
    ram.byte(o.header() + 0x40 + bindings.layout_object_header_model_count, 1);
    b.build(ram, now + 2);
    ASSERT_EQ(b.identity.parts.size(), 2u);
    // A changed object takes a fresh, higher sequence, so data kept under the old one cannot match
    // it by accident.
    EXPECT_GT(b.identity.parts[0].identity, first);
    EXPECT_EQ(b.record.object_identities.at(actor).header, o.header() + 0x40);
}

// A vertex takes 10 bytes, so an offset of 10 is the second vertex and 5 falls inside the first.
// One bad load empties the range list, and the limb is then left out altogether.
TEST(SceneIdentity, LimbVertexLoadsAreWholeVerticesPastTheBase) {
    const game::PresentationBindings bindings = identity_bindings();
    struct Case {
        const char* name;
        std::uint32_t offset;
        std::size_t limbs;
    };
    const Case cases[] = {{"a load at base + 10", 10, 1}, {"a load at base + 5", 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRam ram;
        // Type 64 has the builder read the control block as a limb's; the object has no model
        // parts, so only the command lists matter.
        const ObjectLayout o = place_object(ram, actor, 0, 0, 64);
        place_object_list(ram, &actor, 1);
        const std::uint32_t base = 0x8018'0000, opaque = 0x8018'8000, transparent = 0x8018'9000;
        ram.word(o.control() + bindings.layout_limb_control_vertices, base);
        ram.word(o.control() + bindings.layout_limb_control_opaque_commands, opaque);
        ram.word(o.control() + bindings.layout_limb_control_transparent_commands, transparent);
        // The vertex count starts at bit 19, which makes this word 0x0418'0000, a load of three
        // vertices from the address in the next word.
        ram.word(opaque, 0x0400'0000u | 3u << 19);
        ram.word(opaque + 4, base + c.offset);
        // This command ends a list. The transparent list consists of nothing else and adds no
        // range, yet it must still be readable.
        ram.word(opaque + 8, 0xB800'0000u);
        ram.word(transparent, 0xB800'0000u);
        Built b;
        b.build(ram);
        ASSERT_EQ(b.identity.limbs.size(), c.limbs);
        if (c.limbs == 1) {
            ASSERT_EQ(b.identity.limbs[0].ranges.size(), 1u);
            // Ranges hold 24-bit addresses: base 0x8018'0000 becomes 0x18'0000, and the offset of
            // 10 gives 0x18'000A.
            EXPECT_EQ(b.identity.limbs[0].ranges[0], (VertexRange{0x18'000A, 3}));
        }
    }
}

TEST(SceneIdentity, SkinnedPartsNameTheirPalettesAndMatrixSlots) {
    const game::PresentationBindings bindings = identity_bindings();
    SceneRam ram;
    const ObjectLayout o = place_object(ram, actor, 1, 4, 95);
    place_object_list(ram, &actor, 1);
    ram.byte(o.model(0) + bindings.layout_model_skinned, 1);
    ram.byte(o.model(0) + bindings.layout_model_bone_count, 1);
    ram.word(o.instance(0) + bindings.layout_instance_palette0, o.palette(0, 0));
    ram.word(o.instance(0) + bindings.layout_instance_palette1, o.palette(0, 1));
    // One matrix slot: bone 0's record of n = 1 matrices.
    const std::uint32_t x = actor + 0x1800;
    ram.word(o.control(), x);
    ram.byte(o.control() + 4, 1);
    ram.byte(x + 20, 2);
    ram.byte(x + 21, 1);
    ram.word(x + 16, x + 40);
    // The range's first start is expected at this same address, x + 56; the word at x + 12 points
    // 20 bytes further on, to x + 76.
    ram.word(x + 8, x + 40 + 16);
    ram.word(x + 12, x + 40 + 16 + 20);
    Built b;
    b.build(ram);
    ASSERT_EQ(b.identity.parts.size(), 1u);
    const IdentityPart& part = b.identity.parts[0];
    // Parts store 24-bit addresses, so the guest pointers go through scene_key before the
    // comparison.
    EXPECT_EQ(part.palette0, scene_key(o.palette(0, 0)));
    EXPECT_EQ(part.palette1, scene_key(o.palette(0, 1)));
    EXPECT_EQ(part.type95, 1);
    ASSERT_EQ(b.identity.matrix_ranges.size(), 1u);
    EXPECT_EQ(b.identity.matrix_ranges[0].first_start, scene_key(x + 56));
    EXPECT_EQ(b.identity.matrix_ranges[0].matrix_count, 2u);
}

TEST(SceneIdentity, ModelCapturesNeedTheirOwnerAndUnchangedMatrixWords) {
    SceneRam ram;
    const ObjectLayout o = place_object(ram, actor);
    place_object_list(ram, &actor, 1);
    Built b;
    // This first build gives the actor its identity before any capture names it as owner.
    b.build(ram);
    const std::uint32_t matrix = 0x8019'0000;
    ram.word(matrix, 0x0001'0000);
    // Stores a capture under its matrix's 24-bit address. To be kept, its header and models must
    // match the actor's and its matrix words must equal those in RAM at that address.
    auto capture = [&](std::uint32_t header) {
        ModelInstanceEntry entry;
        entry.object = actor;
        entry.header = header;
        entry.models = o.models();
        entry.vi_retrace = now;
        entry.matrix[0] = 0x0001'0000;
        b.record.model_instances[scene_key(matrix)] = entry;
    };
    capture(o.header());
    b.build(ram);
    ASSERT_EQ(b.identity.model_captures.size(), 1u);
    EXPECT_EQ(b.identity.model_captures[0].owner, b.identity.parts[0].identity);

    capture(o.header() + 4);
    b.build(ram);
    EXPECT_TRUE(b.identity.model_captures.empty()) << "another header is another owner";
    // The rejected entry leaves the record as well as the output, which is why the next case has
    // to capture again.
    EXPECT_TRUE(b.record.model_instances.empty());

    // The right header is back, so only the changed matrix word can cause the rejection.
    capture(o.header());
    ram.word(matrix, 0x0002'0000);
    b.build(ram);
    EXPECT_TRUE(b.identity.model_captures.empty()) << "the matrix words changed";
}

TEST(SceneIdentity, CheckedGraphicsRangesStayInsideOnePlacement) {
    // The placement maps 0x7F00'0000 to 0x7F00'00FF onto 0x50'0000. A range starting at 0xF0 with
    // 40 bytes would end at 0x118, beyond the 0x100 covered, and gives 0 even though its start
    // translates.
    const GraphicsOverlayPlacement placements[] = {{1, 0x7F00'0000, 0x100, 0x50'0000}};
    EXPECT_EQ(checked_graphics_range(placements, 0x8010'0000, 40), 0x8010'0000u);
    EXPECT_EQ(checked_graphics_range(placements, 0x7F00'0010, 40), 0x50'0010u);
    EXPECT_EQ(checked_graphics_range(placements, 0x7F00'00F0, 40), 0u) << "runs past the placement";
    EXPECT_EQ(checked_graphics_range(placements, 0xFFFF'FFF0, 40), 0u) << "wraps";
}

TEST(SceneIdentity, BeamsAndShockwavesNameTheirBanksVertices) {
    const game::PresentationBindings bindings = identity_bindings();
    SceneRam ram;
    const ObjectLayout beam = place_object(ram, actor, 0, 0, 68);
    const ObjectLayout wave = place_object(ram, other, 0, 0, 40);
    const std::uint32_t list[] = {actor, other};
    place_object_list(ram, list, 2);
    ram.byte(beam.control() + bindings.layout_beam_control_active, 1);
    ram.byte(beam.control() + bindings.layout_beam_control_bank, 1);
    ram.half(beam.control() + bindings.layout_beam_control_flags, 5);
    ram.word(wave.control() + bindings.layout_shockwave_control_texture, 0x8019'0000);
    ram.byte(wave.control() + bindings.layout_shockwave_control_bank, 1);
    Built b;
    b.build(ram);
    ASSERT_EQ(b.identity.beams.size(), 1u);
    // Bank 1 adds 80 bytes to a beam's control address and, below, 200 to a shockwave's.
    EXPECT_EQ(b.identity.beams[0].key, scene_key(beam.control()) + 80);
    EXPECT_EQ(b.identity.beams[0].word, 5u);
    ASSERT_EQ(b.identity.shockwaves.size(), 1u);
    EXPECT_EQ(b.identity.shockwaves[0].key, scene_key(wave.control()) + 200);
    EXPECT_EQ(b.identity.shockwaves[0].word, 0x8019'0000u);

    // Flags of 8 and a bank of 2 are the first values out of range; each drops its whole record,
    // and the reset identity keeps nothing from the earlier build.
    ram.half(beam.control() + bindings.layout_beam_control_flags, 8);
    ram.byte(wave.control() + bindings.layout_shockwave_control_bank, 2);
    b.build(ram, now + 1);
    EXPECT_TRUE(b.identity.beams.empty()) << "flags past 7";
    EXPECT_TRUE(b.identity.shockwaves.empty()) << "a bank past 1";
}

TEST(SceneIdentity, TheSkyObjectKeepsItsSequenceAndItsInstancesBecomeTrackedGroups) {
    const game::PresentationBindings bindings = identity_bindings();
    SceneRam ram;
    const ObjectLayout sky = place_object(ram, actor);
    // The sky is reached through this pointer alone and is not in the object list, so its sequence
    // is kept in the record's tracked entry.
    ram.word(bindings.renderer_sky_actor, actor);
    Built b;
    b.build(ram);
    const std::uint64_t sequence = b.record.tracked.identity;
    EXPECT_NE(sequence, 0u);
    ModelInstanceEntry entry;
    entry.object = actor;
    entry.header = sky.header();
    entry.models = sky.models();
    // The stamp matches the coming build; one later than the build's retrace would be pruned as
    // lying in the future.
    entry.vi_retrace = now + 1;
    entry.selector = 1;
    b.record.model_instances[0x19'0000] = entry;
    b.build(ram, now + 1);
    EXPECT_EQ(b.record.tracked.identity, sequence);
    ASSERT_EQ(b.identity.tracked_groups.size(), 1u);
    const TrackedDrawGroup& group = b.identity.tracked_groups[0];
    EXPECT_EQ(group.key_word, (std::uint64_t{0x534B59} << 40) | (std::uint64_t{1} << 32));
    EXPECT_EQ(group.sequence, sequence);
    EXPECT_EQ(group.flag_b, 1);
    EXPECT_TRUE(b.identity.model_captures.empty()) << "the sky's instance is no object capture";

    // The instance is only one retrace old at the next build, so the groups vanish because the sky
    // object is gone and not because of age.
    ram.word(bindings.renderer_sky_actor, 0);
    b.build(ram, now + 2);
    EXPECT_EQ(b.record.tracked.object, 0u);
    EXPECT_TRUE(b.identity.tracked_groups.empty());
}

TEST(SceneIdentity, ALiveFadeCountsWhileItsActorStillHoldsItsWords) {
    SceneRam ram;
    // These are the two words a fade remembers of its actor; if either differs, the address now
    // holds something else and the fade is not listed.
    ram.word(actor + 104, 0x1111);
    ram.word(actor + 64, 0x2222);
    struct Case {
        const char* name;
        PlayerFadeEntry fade;
        bool listed;
    };
    // The last two values are the game update and the opacity out of 255. With the current update
    // at 9, fades of 9 and 8 are live and 7 is too old; 51 / 255 gives the 0.2 expected below.
    const Case cases[] = {
        {"this update's fade", {actor, 0x1111, 0x2222, 0, 9, 51}, true},
        {"the previous update's fade", {actor, 0x1111, 0x2222, 0, 8, 51}, true},
        {"an older fade", {actor, 0x1111, 0x2222, 0, 7, 51}, false},
        {"an opaque fade", {actor, 0x1111, 0x2222, 0, 9, 255}, false},
        {"another object at the address", {actor, 0x1111, 0x3333, 0, 9, 51}, false},
        {"an address outside RAM", {0x4010'0000, 0x1111, 0x2222, 0, 9, 51}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentationSceneIdentity identity;
        const PlayerFadeEntry fades[] = {c.fade};
        append_live_fades(identity, fades, 9, ram.view());
        ASSERT_EQ(identity.fades.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(identity.fades[0].object, actor);
            EXPECT_FLOAT_EQ(identity.fades[0].opacity, 0.2f);
        }
    }
}

}  // namespace
}  // namespace zvk::graphics
