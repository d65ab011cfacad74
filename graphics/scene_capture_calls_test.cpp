/*
 * Drives the scene observers and the matrix call rings over a small fake guest memory and checks
 * what they leave behind. A test puts argument registers and memory words in place, runs `before`,
 * lets a lambda make the memory changes the guest routine would make, then runs `after` and
 * inspects the record, the rings or the trace file. Captures hinge on how far a guest cursor word
 * moves between those two steps, so the words must be placed before the call and moved inside the
 * lambda. One test instead runs the test cartridge's own frame through the dispatcher.
 */
#include "graphics/scene_capture_calls.h"

#include <gtest/gtest.h>

#include <atomic>

#include "game/native/testing/cartridge_window.h"
#include "graphics/scene_capture_fixture.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

using testing::SceneRam;
using testing::us_bindings;
namespace fx = testing::scene_fixture;

// The game's addresses of the watched routines and call sites.
SceneCaptureRoutines us_routines() {
    // A field left at 0 matches nothing, so a routine missing here would go unobserved instead of
    // raising an error. The two `math_mtx` addresses equal the revision constants of
    // `MatrixCallRings`.
    SceneCaptureRoutines r;
    r.cam_do_sprite = 0x8004'1174;
    r.cam_do_sprite_direct = 0x8004'1450;
    r.cam_push_model_mtx = 0x8004'1CA0;
    r.cam_set_proj_mtx = 0x8004'0AA4;
    r.math_mtx_cat_f = 0x8004'8C7C;
    r.math_mtx_f2l = 0x8004'8D84;
    r.part_allocate = 0x8006'0EC4;
    r.part_release = 0x8006'10CC;
    r.part_free_lib = 0x8005'CE60;
    r.obj_free_object = 0x8000'79B8;
    r.obj_draw_tracer = 0x8000'A300;
    r.shuriken_matrix = 0x07A0'0F38;
    r.collision_response_return = 0x8005'D59C;
    r.tracer_first_return = 0x8000'AB4C;
    r.tracer_second_return = 0x8000'AF5C;
    return r;
}

// Overlay call sites are recognised by base plus offset: the region sprite returns to 0x80300000 +
// 2828 = 0x80300B0C, the eye glow to 0x80320000 + 54600 = 0x8032D548. Tests put these sums in
// `ra`.
constexpr std::uint32_t region_base = 0x8030'0000, drath_base = 0x8032'0000;
constexpr std::uint32_t stack = 0x8038'0000;

// Stands in for the live section table. It answers 0 for other sections, such as the reflection
// overlay's 135, as the real lookup does for a section it does not have.
std::uint32_t fake_sections(std::uint32_t section) noexcept {
    if (section == scene_call_site::region_section) return region_base;
    if (section == scene_call_site::drath_section) return drath_base;
    return 0;
}

// Indices into `ctx.gpr` under the MIPS calling convention. The return value register, number 2,
// has no name here and is written as a plain 2 where it is needed.
enum Reg : unsigned { a0 = 4, a1 = 5, a2 = 6, a3 = 7, s0 = 16, s1 = 17, s3 = 19, s4 = 20, s5 = 21, sp = 29, ra = 31 };

// `calls` keeps references to the record, the two switches, the retrace counter and the trace, so
// those members must be declared before it. For the same reason a test can flip `interpolation` or
// `enhanced` between calls and the next call sees the new value.
struct Rig {
    SceneRam ram;
    SceneCaptureRecord record{us_bindings()};
    bool interpolation = true;
    std::atomic<std::uint32_t> enhanced{0};
    std::uint64_t vi = 10;
    diagnostics::GameplayTrace trace;
    SceneCaptureCalls calls{{record, interpolation, enhanced, vi, trace, &fake_sections}, us_routines()};
    guest_os::DispatchSession session;
    zadezo_context ctx{};

    Rig() {
        fx::place_actor(ram, fx::actor);
        ctx.gpr[sp] = stack;
    }
    // The registers are 64 bits wide and hold 32-bit values sign-extended, so 0x80380000 is stored
    // as 0xFFFFFFFF80380000.
    void set(unsigned reg, std::uint32_t value) { ctx.gpr[reg] = execution::sign_extend_32(value); }
    /// Runs the observers around a routine whose effect `body` stands in for.
    template <typename Body>
    void call(std::uint32_t address, Body body) {
        guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
        guest_os::TranslatedCall translated{dispatch};
        calls.before(translated);
        body();
        // `before` decides through `capture_steps` whether the call has anything to finish. The
        // body runs either way, because observing never replaces the routine.
        if (translated.capture_steps != 0) calls.after(translated);
    }
    void call(std::uint32_t address) {
        call(address, [] {});
    }
    /// A sprite routine writing one record at the cursor.
    void sprite(std::uint32_t address, std::uint32_t return_address, std::uint32_t object, std::uint32_t asset) {
        // The cursor is a guest word holding the address of the next free sprite record. It is put
        // back to the same record on each use, so repeated sprites do not drift through memory.
        // The saved registers are left alone, which lets a test set `s1`, `s3` or `s5` once for
        // several sprites.
        fx::place_sprite_cursor(ram, fx::cursor, fx::sprite_record);
        set(a2, fx::cursor);
        set(a3, object);
        set(ra, return_address);
        // The fifth argument of a MIPS call lies at sp + 16, after the space reserved for the four
        // register arguments.
        ram.word(stack + 16, asset);
        // One sprite record takes 10 bytes, so a cursor that moves on by 10 reports exactly one
        // record.
        call(address, [&] { ram.word(fx::cursor, fx::sprite_record + 10); });
    }
};

// Both calls move their cursors by the amounts that are captured elsewhere, 10 for a sprite and 64
// for a matrix, so the switches are what keeps the record empty.
TEST(SceneCaptureCalls, NothingIsCapturedWithInterpolationAndEnhancedShadowsOff) {
    Rig rig;
    rig.interpolation = false;
    rig.sprite(us_routines().cam_do_sprite, 0x8000'1000, fx::actor, fx::asset);
    rig.set(a1, fx::cursor + 4);
    rig.ram.word(fx::cursor + 4, fx::matrix);
    rig.call(us_routines().cam_push_model_mtx, [&] { rig.ram.word(fx::cursor + 4, fx::matrix + 64); });
    EXPECT_TRUE(rig.record.sprites.empty());
    EXPECT_TRUE(rig.record.model_instances.empty());
    EXPECT_EQ(rig.record.generation, 0u);
}

TEST(SceneCaptureCalls, EnhancedShadowsAloneCaptureGenericAndRegionSpritesButNoBossSprite) {
    Rig rig;
    rig.interpolation = false;
    rig.enhanced = 1;
    const SceneCaptureRoutines r = us_routines();
    // The return address 0x80001000 is none of the watched call sites, so the sprite is filed as a
    // generic one, kind 0.
    rig.sprite(r.cam_do_sprite, 0x8000'1000, fx::actor, fx::asset);
    ASSERT_EQ(rig.record.sprites.size(), 1u);
    EXPECT_EQ(rig.record.sprites.begin()->second.kind, 0u);
    rig.record.sprites.clear();

    // The region call site with its frame shape: a3 = sp + 400, s3 within sp + 641..660.
    fx::place_region_actor(rig.ram, fx::actor, fx::asset);
    // The actor is taken from the caller's frame at sp + 684, since `a3` points into the stack
    // here and not at an object. With `s3` at sp + 650, the byte set at sp + 649 is the one just
    // below it.
    rig.ram.word(stack + 684, fx::actor);
    rig.set(s5, fx::control);
    rig.set(s3, stack + 650);
    rig.ram.byte(stack + 649, 2);
    rig.sprite(r.cam_do_sprite, region_base + scene_call_site::region_sprite_return, stack + 400, fx::asset);
    ASSERT_EQ(rig.record.sprites.size(), 1u);
    EXPECT_EQ(rig.record.sprites.begin()->second.kind, 3u);
    // Out of shape: nothing, not even a generic sprite.
    rig.record.sprites.clear();
    // One past the upper end of the accepted range, 660. A recognised call site with a frame that
    // does not fit must not fall back to a generic capture, which would file the stack address in
    // `a3` as an object.
    rig.set(s3, stack + 661);
    rig.sprite(r.cam_do_sprite, region_base + scene_call_site::region_sprite_return, stack + 400, fx::asset);
    EXPECT_TRUE(rig.record.sprites.empty());

    rig.set(s1, fx::actor);
    // Enhanced shadows are still on, so `capture_needed()` holds and the sprite is turned down by
    // the narrower rule for boss kinds.
    rig.sprite(r.cam_do_sprite_direct, drath_base + scene_call_site::drath_eye_glow_return, fx::asset, fx::asset);
    EXPECT_TRUE(rig.record.sprites.empty()) << "a boss sprite needs interpolation";
    rig.interpolation = true;
    rig.set(a3, fx::asset);
    // The stack word is 0 this time and the sprite is still captured: for this routine the asset
    // comes in `a3`.
    rig.sprite(r.cam_do_sprite_direct, drath_base + scene_call_site::drath_eye_glow_return, fx::asset, 0);
    ASSERT_EQ(rig.record.sprites.size(), 1u);
    EXPECT_EQ(rig.record.sprites.begin()->second.kind, sprite_kind_boss_glow);
}

TEST(SceneCaptureCalls, ADirectSpriteThatWroteTwoRecordsIsNotCaptured) {
    Rig rig;
    rig.set(s1, fx::actor);
    fx::place_sprite_cursor(rig.ram, fx::cursor, fx::sprite_record);
    rig.set(a2, fx::cursor);
    rig.set(a3, fx::asset);
    rig.set(ra, drath_base + scene_call_site::drath_eye_glow_return);
    // The `sprite` helper moves the cursor by 10, so this call is written out to move it by 20.
    // The site and registers are those of the captured glow sprite in the previous test, which
    // leaves the distance as the reason for the rejection.
    rig.call(us_routines().cam_do_sprite_direct, [&] { rig.ram.word(fx::cursor, fx::sprite_record + 20); });
    EXPECT_TRUE(rig.record.sprites.empty());
}

TEST(SceneCaptureCalls, ATracerNeedsItsMatrixCommandAndFortyBytes) {
    struct Case {
        std::uint32_t command, advance;
        bool captured;
    };
    // The second case alters the command word by one bit and the third lets the display list grow
    // by 48 bytes instead of 40. Either mismatch alone prevents the capture.
    for (const Case& c : {Case{0x0101'0040, 40, true}, Case{0x0101'0041, 40, false}, Case{0x0101'0040, 48, false}}) {
        Rig rig;
        // The matrix command sits 0x100 bytes past the display list the routine appends to, so the
        // two do not overlap. `a0` and `a1` both point at cursor words, not at the lists
        // themselves.
        const std::uint32_t commands = fx::display_list + 0x100;
        rig.ram.word(commands, c.command);
        rig.ram.word(commands + 4, fx::matrix);
        rig.ram.word(fx::cursor, fx::display_list);
        rig.set(a0, fx::cursor + 8);
        rig.ram.word(fx::cursor + 8, commands);
        rig.set(a1, fx::cursor);
        rig.set(s4, fx::actor);
        rig.set(ra, us_routines().tracer_first_return);
        rig.call(us_routines().obj_draw_tracer, [&] { rig.ram.word(fx::cursor, fx::display_list + c.advance); });
        EXPECT_EQ(rig.record.tracer_matrices.size(), c.captured ? 1u : 0u) << std::hex << c.command << " " << c.advance;
    }
}

// Ids 0 to 40 select the keyboard key actor and are stored one higher, as 1 to 41, which keeps key
// index 0 free for an ordinary object. The cases sit on both edges of the range.
TEST(SceneCaptureCalls, AFrontObjectIdOutsideTheKeysUsesA2WithKeyIndexZero) {
    constexpr std::uint32_t key_actor = 0x8020'4000;
    struct Case {
        std::int32_t id;
        std::uint32_t object;
        std::int32_t key_index;
    };
    for (const Case& c : {Case{-1, fx::actor, 0}, Case{41, fx::actor, 0}, Case{0, key_actor, 1}, Case{40, key_actor, 41}}) {
        Rig rig;
        fx::place_actor(rig.ram, key_actor);
        // Ids 0 and 40 both find their object through this one word, so the id affects the key
        // index but not which actor is recorded.
        rig.ram.word(us_bindings().renderer_keyboard_key_actor, key_actor);
        rig.calls.front_object_id = c.id;
        rig.ram.word(fx::cursor, fx::matrix);
        rig.set(a1, fx::cursor);
        rig.set(a2, fx::actor);
        // A matrix is 16 words of 4 bytes, hence the step of 64.
        rig.call(us_routines().cam_push_model_mtx, [&] { rig.ram.word(fx::cursor, fx::matrix + 64); });
        ASSERT_EQ(rig.record.model_instances.size(), 1u) << c.id;
        const ModelInstanceEntry& entry = rig.record.model_instances.begin()->second;
        EXPECT_EQ(entry.object, c.object) << c.id;
        EXPECT_EQ(entry.key_index, c.key_index) << c.id;
    }
}

TEST(SceneCaptureCalls, AProjectionIsPreparedBeforeTheRoutineAndCompletedAfterIt) {
    Rig rig;
    rig.ram.word(fx::cursor, fx::matrix);
    rig.set(a1, fx::cursor);
    rig.call(us_routines().cam_set_proj_mtx, [&] {
        // A failed `ASSERT` inside the lambda leaves just the lambda, and `after` still runs. The
        // checks below then report on their own.
        ASSERT_EQ(rig.record.projections.size(), 1u);
        EXPECT_EQ(rig.record.projections.begin()->second.complete, 0u);
        // The matrix is written during the call, so finding this word in the entry afterwards
        // shows that it was read once the routine had finished.
        rig.ram.word(fx::matrix, 0x0001'0000);
        rig.ram.word(fx::cursor, fx::matrix + 64);
    });
    ASSERT_EQ(rig.record.projections.size(), 1u);
    EXPECT_EQ(rig.record.projections.begin()->second.complete, 1u);
    EXPECT_EQ(rig.record.projections.begin()->second.projection[0], 0x0001'0000u);
}

TEST(SceneCaptureCalls, ParticlesAreNumberedAtAllocationDrawnAtTheirSiteAndForgottenAtRelease) {
    Rig rig;
    const SceneCaptureRoutines r = us_routines();
    rig.ram.half(fx::particle + 44, 2);
    rig.ram.word(fx::particle + 76, fx::asset);
    // The sixth argument, at sp + 20, is the one recorded as the particle's owner.
    rig.ram.word(stack + 20, fx::actor);
    // The particle's address exists only as the return value, so it can be recorded no earlier
    // than in `after`.
    rig.call(r.part_allocate, [&] { rig.set(2, fx::particle); });
    ASSERT_EQ(rig.record.particles.size(), 1u);
    EXPECT_EQ(rig.record.particle_owners.at(scene_key(fx::particle)).owner, fx::actor);
    // The same sprite routine serves particles and billboards; the return address alone marks this
    // sprite as a particle's.
    rig.sprite(r.cam_do_sprite, r.collision_response_return, fx::particle, fx::asset);
    EXPECT_EQ(rig.record.particle_sprites.size(), 1u);
    EXPECT_TRUE(rig.record.sprites.empty()) << "a particle sprite is not a billboard";
    rig.set(a0, fx::particle);
    rig.call(r.part_release);
    EXPECT_TRUE(rig.record.particles.empty() && rig.record.particle_sprites.empty());
    rig.set(a0, fx::actor);
    rig.sprite(r.cam_do_sprite, 0x8000'1000, fx::actor, fx::asset);
    // `a0` still names the actor, because `sprite` does not touch that register.
    rig.call(r.obj_free_object);
    EXPECT_TRUE(rig.record.sprites.empty());
}

// The test cartridge's frame through the dispatcher, its routines found through its bindings: each
// frame leaves the actor's model instance, its sprite, one complete projection and, once the
// particle is released, no particle.
TEST(SceneCaptureCalls, TheCartridgesFramesThroughTheDispatcherLeaveTheActorsCaptures) {
    namespace sym = guest_programs::test_cartridge_program::symbols;
    game::testing::CartridgeWindow window;
    const SceneCaptureRoutines& routines = linked_scene_capture_routines();
    // An unresolved binding would be 0 and match nothing, so a lookup failure is stopped here
    // before it can show up as missing captures.
    ASSERT_EQ(routines.cam_push_model_mtx, sym::game_cam_push_model_mtx);
    ASSERT_EQ(routines.collision_response_return, sym::scene_particle_sprite_return);
    SceneCaptureRecord record;
    bool interpolation = true;
    std::atomic<std::uint32_t> enhanced{0};
    std::uint64_t vi = 0;
    diagnostics::GameplayTrace trace;
    SceneCaptureCalls calls({record, interpolation, enhanced, vi, trace}, routines);
    calls.attach(window.path);
    window.session.translated_calls = &window.path;
    ASSERT_TRUE(guest_os::register_dispatch(window.session));
    zadezo_context ctx{};
    // The cartridge's code uses floating point: CU1 enables the coprocessor and FR selects the
    // full set of 64-bit registers. The status is set first because the register mode is applied
    // from the context.
    ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
    execution::apply_float_register_mode(ctx);
    // The loop variable is also the retrace counter the observers read by reference, which is why
    // the instance below carries 3, the value during the last frame.
    for (vi = 1; vi <= 3; ++vi) {
        ctx.gpr[29] = execution::sign_extend_32(0x8038'0000u);
        ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        ASSERT_EQ(guest_os::dispatch(&window.session, static_cast<std::int32_t>(sym::scene_capture_frame),
                                     window.space.base(), &ctx),
                  1);
    }
    guest_os::unregister_dispatch(window.session);

    // Entries are keyed by guest address, and the three frames reuse the same buffers, so later
    // frames replace the entry instead of adding to it.
    ASSERT_EQ(record.model_instances.size(), 1u);
    const auto& [matrix_key, instance] = *record.model_instances.begin();
    EXPECT_EQ(matrix_key, scene_key(sym::scene_matrix_stack));
    EXPECT_EQ(instance.object, sym::scene_actor);
    EXPECT_EQ(instance.vi_retrace, 3u);
    EXPECT_EQ(instance.matrix[0], 0x0001'0000u);   // the quad's matrix as pushed
    ASSERT_EQ(record.sprites.size(), 1u);
    EXPECT_EQ(record.sprites.begin()->first, scene_key(sym::scene_sprite_vertices));
    EXPECT_EQ(record.sprites.begin()->second.kind, 0u);
    EXPECT_EQ(record.sprites.begin()->second.asset, sym::scene_asset);
    ASSERT_EQ(record.projections.size(), 1u);
    EXPECT_EQ(record.projections.begin()->second.complete, 1u);
    EXPECT_NE(record.projections.begin()->second.projection, Words16{});
    EXPECT_TRUE(record.particles.empty());
    EXPECT_TRUE(record.particle_sprites.empty());
    EXPECT_TRUE(record.particle_owners.empty());
    EXPECT_EQ(record.sequence, 4u);   // the first level sync and three particles
}

// ---- Matrix call rings ---------------------------------------------------------------------------

TEST(MatrixCallRings, EachRingKeepsItsLast64CallsWithTheWordsBeforeAndAfter) {
    SceneRam ram;
    MatrixCallRings rings(us_routines().math_mtx_cat_f, us_routines().math_mtx_f2l);
    const std::uint32_t a = 0x8030'0000, b = 0x8030'1000, out = 0x8030'2000;
    // 70 calls overrun the 64 slots by six, so the oldest entry left is the one for i = 6.
    for (std::uint32_t i = 0; i < 70; ++i) {
        ram.word(a, i);
        ram.word(b + 48, 0x100 + i);
        rings.before(ram.view(), us_routines().math_mtx_cat_f, a, b, out);
        ram.word(out, 0x200 + i);   // the routine's result
        rings.after(ram.view(), us_routines().math_mtx_cat_f);
    }
    EXPECT_EQ(rings.cat_count(), 70u);
    const auto cats = rings.recent_cats();
    ASSERT_EQ(cats.size(), 64u);
    // Three arguments come first, then words read from the operands. For i = 6 the word at `a` is
    // 6, the word at `b` + 48 is 0x106, and the last field, filled in by `after`, is the result
    // 0x206.
    EXPECT_EQ(cats.front(), (MatrixCallRings::CatEntry{a, b, out, 6, 0, 0, 0, 0, 0, 0, 0x106, 0x206}));
    EXPECT_EQ(cats.back()[3], 69u);

    ram.word(a + 12, 0x3F80'0000);
    rings.before(ram.view(), us_routines().math_mtx_f2l, a, out, 0);
    ram.word(out + 36, 0x55);
    rings.after(ram.view(), us_routines().math_mtx_f2l);
    const auto conversions = rings.recent_conversions();
    ASSERT_EQ(conversions.size(), 1u);
    // 69 and 0x245 are leftovers of the final loop pass: i = 69 at `a` and 0x200 + 69 at `out`.
    // The last field is the word at `out` + 36, written between the two steps.
    EXPECT_EQ(conversions[0], (MatrixCallRings::ConversionEntry{a, out, 69, 0, 0, 0x3F80'0000, 0x245, 0, 0, 0x55}));
    rings.before(ram.view(), 0x8000'1000, a, b, out);
    rings.after(ram.view(), 0x8000'1000);
    EXPECT_EQ(rings.cat_count() + rings.conversion_count(), 71u) << "other routines are not counted";
}

TEST(MatrixCallRings, TheCameraDestinationsNeverExceedEightAndKeepTheirFirstTwo) {
    SceneRam ram;
    MatrixCallRings rings(us_routines().math_mtx_cat_f, us_routines().math_mtx_f2l);
    const std::uint32_t source = MatrixCallRings::camera_matrix_source;
    const auto convert = [&](std::uint32_t from, std::uint32_t to, std::uint32_t first) {
        rings.before(ram.view(), us_routines().math_mtx_f2l, from, to, 0);
        ram.word(to, first);
        rings.after(ram.view(), us_routines().math_mtx_f2l);
    };
    convert(0x8030'0000, 0x8031'0000, 1);   // another source: not a camera destination
    // Two of the eight slots are taken from the start, so the first six new destinations fill
    // indices 2 to 7 and the last four are dropped without displacing anything.
    for (std::uint32_t i = 0; i < 10; ++i) convert(source, 0x8032'0000 + 64 * i, 0x10 + i);
    // The table is full by now, but a destination already in it needs no free slot.
    convert(source, 0x800F'AF7C, 0x99);
    const auto& table = rings.camera_destinations();
    EXPECT_EQ(table[0].destination, source);
    EXPECT_EQ(table[1].destination, 0x800F'AF7Cu);
    EXPECT_EQ(table[1].first_word, 0x99u) << "a known destination is updated in place";
    for (std::uint32_t i = 2; i < 8; ++i) {
        // Index 7 holds the sixth destination, 0x80320000 + 64 * 5 = 0x80320140, with first word
        // 0x15.
        EXPECT_EQ(table[i].destination, 0x8032'0000 + 64 * (i - 2)) << i;
        EXPECT_EQ(table[i].first_word, 0x10 + (i - 2)) << i;
    }
}

// The camera-motion trace records each emitted projection pose without a capture.
TEST(SceneCaptureCalls, TheCameraMotionTraceFollowsTheProjectionPoseWithoutACapture) {
    test_support::TempFolder folder;
    SceneRam ram;
    SceneCaptureRecord record{us_bindings()};
    bool interpolation = false;
    std::atomic<std::uint32_t> enhanced{0};
    std::uint64_t vi = 12;
    diagnostics::GameplayTrace trace;
    ASSERT_TRUE(trace.open(folder / "trace.txt", 1u << 20, true));
    SceneCaptureSession session{record, interpolation, enhanced, vi, trace, &fake_sections};
    // Must be set before `calls` is built, since the constructor takes its own copy of the session
    // and a later change to this flag would not reach it.
    session.camera_motion = true;
    SceneCaptureCalls calls{session, us_routines()};
    guest_os::DispatchSession dispatch_session;
    zadezo_context ctx{};
    ctx.gpr[a1] = execution::sign_extend_32(fx::cursor);
    for (std::uint32_t i = 0; i < 16; ++i) ram.word(fx::matrix + 4 * i, 0x40 + i);
    ram.word(0x800F'AF78, 0x77);
    // The cursor is put back for both passes. Moving on by 64 means one matrix was emitted and is
    // traced; moving by 10 does not, and leaves no line.
    for (const std::uint32_t moved : {64u, 10u}) {
        ram.word(fx::cursor, fx::matrix);
        guest_os::DispatchCall dispatch{dispatch_session, us_routines().cam_set_proj_mtx, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        calls.before(call);
        ram.word(fx::cursor, fx::matrix + moved);
        if (call.capture_steps != 0) calls.after(call);
    }
    EXPECT_TRUE(record.projections.empty()) << "nothing captured";
    // Closed before the file is read back, so the check does not depend on output still held in a
    // buffer.
    trace.close();
    const auto poses = test_support::trace_records(test_support::read_file(folder / "trace.txt"), "camera-emitted-pose");
    ASSERT_EQ(poses.size(), 1u) << "only a pose whose cursor moved on by 64";
    ASSERT_EQ(poses[0].size(), 54u);
    EXPECT_EQ(std::stoull(poses[0][2], nullptr, 16), fx::matrix);
    EXPECT_EQ(std::stoull(poses[0][5], nullptr, 16), 1u) << "the pose counter";
    EXPECT_EQ(std::stoull(poses[0][6], nullptr, 16), 0x77u);
    // The matrix words run from 0x40 to 0x4F, so the record's final field is the matrix's
    // sixteenth word.
    EXPECT_EQ(std::stoull(poses[0][53], nullptr, 16), 0x4Fu);
}

}  // namespace
}  // namespace zvk::graphics
