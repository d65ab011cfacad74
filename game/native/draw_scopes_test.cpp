/*
 * Checks that a draw scope's change to guest memory or to the session records lasts for one call
 * and is gone afterwards. The dispatch tests build a rig, lay out guest records, send a call with
 * chosen registers and read the state twice: in the body, while the scopes are open, and again
 * once the call has returned. Trace tests open the trace before calling and then compare the
 * recorded fields, which are text with numbers in hex. The remaining tests call the helper
 * functions directly, with no dispatch.
 */
#include "game/native/draw_scopes.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/native/testing/call_path_rig.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace ds = draw_scopes;

// The rig's guest records, clear of the cartridge's own RAM.
constexpr std::uint32_t object = 0x8030'0000;
// The same model record serves the three layout helpers, which use different offsets in it and in
// the object. Some of those overlap, so one rig should hold one layout: door() writes model + 8,
// which is the fifth letter of the name anim_camera() stores from model + 4.
constexpr std::uint32_t model = 0x8030'1000;
constexpr std::uint32_t lod_table = 0x8030'2000;
constexpr std::uint32_t lod_entry = 0x8030'3000;
constexpr std::uint32_t lod_data = 0x8030'4000;
constexpr std::uint32_t inner_object = 0x8030'5000;

// Register values for one call; a field left out is 0. Tests name just the registers that the
// scope in question reads, such as a3 for the printed object or ra for the call site.
struct Registers {
    std::uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, s1 = 0, ra = 0;
};

struct DrawRig : testing::CallPathRig {
    // The links hold pointers to this flag and to the detail setting, not copies, so a test may
    // change either after construction and the next call sees it. Both are declared before the
    // scopes so that they outlive them: members are destroyed in reverse order.
    bool enhancements = true;
    std::atomic<std::uint32_t> actor_detail{1};
    std::unique_ptr<DrawScopes> scopes;

    // The trace lists are constructor arguments because they must be in the links before attach(),
    // which installs the trace slots according to them.
    explicit DrawRig(std::vector<std::uint16_t> print_types = {}, std::vector<std::uint32_t> scope_calls = {}) {
        // Fixes are on by default here; the tests for the switched-off case clear this after
        // construction.
        session.replacements.bug_fixes_enabled = true;
        DrawScopeLinks links;
        links.enhancements = &enhancements;
        links.actor_detail = &actor_detail;
        links.print_types = std::move(print_types);
        links.scope_calls = std::move(scope_calls);
        scopes = std::make_unique<DrawScopes>(std::move(links));
        scopes->attach(path);
        scopes->attach(session);
    }

    void byte(std::uint32_t address, std::uint8_t value) { memory.write_u8(address, value); }
    std::uint8_t byte(std::uint32_t address) const { return memory.read_u8(address); }
    /// One dispatched call: the outer scope, the slots, the body, then the ends.
    void call(std::uint32_t address, const Registers& r, const std::function<void()>& body = {}) {
        zadezo_context ctx{};
        // The registers are 64 bits wide and hold 32-bit values sign-extended, as on MIPS:
        // 0x8030'0000 becomes 0xFFFF'FFFF'8030'0000. Indexes 4 to 7 are a0 to a3, 17 is s1 and 31
        // is ra.
        ctx.gpr[4] = execution::sign_extend_32(r.a0);
        ctx.gpr[5] = execution::sign_extend_32(r.a1);
        ctx.gpr[6] = execution::sign_extend_32(r.a2);
        ctx.gpr[7] = execution::sign_extend_32(r.a3);
        ctx.gpr[17] = execution::sign_extend_32(r.s1);
        ctx.gpr[31] = execution::sign_extend_32(r.ra);
        run_slots(ctx, address, [&](guest_os::DispatchCall& dispatch) {
            // The guard lives until the lambda returns, so the body runs with the outer scope open
            // and the code after call() sees it closed.
            const guest_os::CallScopeGuard outer(dispatch);
            // The default body is an empty std::function, and calling that would throw.
            if (body) body();
        });
    }

    /// An object whose level-of-detail entry the override accepts, with `count` entries.
    void lod_object(std::uint32_t count, std::uint8_t selector = 0) {
        word(object + 0x40, model);
        word(object + 0x6C, lod_table);
        byte(model + 0x1F, static_cast<std::uint8_t>(count));
        byte(object + 0x3A, selector);
        // All 64 table words are filled whatever the count, so a refused case fails on its count
        // or selector and not on a null entry.
        for (std::uint32_t i = 0; i < 64; ++i) word(lod_table + 4 * i, lod_entry);
        word(lod_entry, lod_data);
        word(model + 0xCC, 0x4480'0000);  // 1024.0
        // A non-zero mode, like the non-zero distance above, makes the override's zeroing visible.
        byte(ds::render_mode_byte, 3);
    }
    // The flags are a big-endian halfword, so the byte at + 6 is its upper half: 0x0001 leaves
    // that byte 0, while 0x0400 (bit 10) makes it 4, the very bit the fix sets.
    void anim_camera(std::uint32_t at, std::uint16_t flags = 0x0001) {
        memory.write_u16(at + 6, flags);
        // This word also carries the object type in its upper halfword: 0x002F, or 47, at + 0x48.
        // The print trace test relies on that.
        word(at + 0x48, ds::anim_camera_kind);
        word(at + 0x40, model);
        const char name[] = "AnimCamera";
        // sizeof counts the terminating zero, so 11 bytes are written for the ten letters.
        for (std::uint32_t i = 0; i < sizeof name; ++i) byte(model + 4 + i, static_cast<std::uint8_t>(name[i]));
    }
    // Fills in a record that the opacity scope accepts, leaving the opacity to decide the outcome.
    // The model pointer goes at + 0x68 here, not at + 0x40 as in the other two layouts.
    void door(std::uint8_t opacity) {
        memory.write_u16(object + 0x48, ds::door_indicator_type);
        byte(object + 0x93, 0);
        word(object + 0x68, model);
        byte(model + 8, 1);
        word(object + 0x28, 0x3F80'0000);
        byte(object + 0x39, opacity);
    }
};

TEST(ActorLodOverride, ZeroesTheDistanceAndRenderModeForTheDrawOnly) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint8_t selector;
        bool high_detail;
        bool acts;
    };
    // The limits from both sides: 64 entries are accepted and 65 refused, and the selector must be
    // below the count, so 63 of 64 passes while 4 of 4 does not.
    for (const Case c : {Case{"one entry", 1, 0, true, true}, Case{"64 entries", 64, 63, true, true},
                         Case{"65 entries", 65, 0, true, false}, Case{"selector past the count", 4, 4, true, false},
                         Case{"detail not high", 4, 0, false, false}}) {
        DrawRig rig;
        rig.actor_detail = c.high_detail ? 1 : 0;
        rig.lod_object(c.count, c.selector);
        std::uint32_t distance = 0, mode = 0;
        rig.call(ds::print_model_object, {.a0 = object}, [&] {
            distance = rig.word(model + 0xCC);
            mode = rig.byte(ds::render_mode_byte);
        });
        EXPECT_EQ(distance, c.acts ? 0u : 0x4480'0000u) << c.name;
        EXPECT_EQ(mode, c.acts ? 0u : 3u) << c.name;
        EXPECT_EQ(rig.word(model + 0xCC), 0x4480'0000u) << c.name << ": restored";
        EXPECT_EQ(rig.byte(ds::render_mode_byte), 3u) << c.name;
    }
    DrawRig rig;
    rig.lod_object(4);
    rig.word(0x8000'D3D8, 0);  // a guard word the game's code no longer holds
    // Four entries with selector 0 lie inside the accepted ranges and detail is high, which leaves
    // the changed guard word as the reason for holding nothing.
    EXPECT_EQ(begin_actor_lod_override(rig.memory, ds::print_model_object, object, true).distance.address, 0u);
}

TEST(AnimCameraFlagScope, SetsBitTwoOfAnAnimatedCamerasFlags) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        bool fixes;
        const char* model_name;
        std::uint8_t during;
    };
    for (const Case c : {Case{"camera", 0x0001, true, "AnimCamera", 0x04}, Case{"fixes off", 0x0001, false, "AnimCamera", 0x00},
                         Case{"bit 10 set", 0x0400, true, "AnimCamera", 0x04}, Case{"other model", 0x0001, true, "AnimCamerb", 0x00}}) {
        DrawRig rig;
        rig.session.replacements.bug_fixes_enabled = c.fixes;
        rig.anim_camera(object, c.flags);
        // Replaces the name anim_camera() stored, terminator included. "AnimCamerb" differs in its
        // last letter alone, so a comparison of just a prefix would be caught.
        for (std::uint32_t i = 0; i < 11; ++i) rig.byte(model + 4 + i, static_cast<std::uint8_t>(c.model_name[i]));
        std::uint8_t seen = 0;
        const std::uint8_t before = rig.byte(object + 6);
        rig.call(ds::print_object, {.a3 = object}, [&] { seen = rig.byte(object + 6); });
        // The case name selects the expectation, so renaming "camera" changes what the test
        // demands. With bit 10 already set, the byte is 4 before, during and after.
        const bool acts = std::string(c.name) == "camera";
        EXPECT_EQ(seen, acts ? (before | 4) : before) << c.name;
        EXPECT_EQ(rig.byte(object + 6), before) << c.name << ": restored";
    }
}

TEST(DoorIndicatorOpacity, APartialOpacityDrawsOpaqueAndIsTraced) {
    // Both ends of the range stay as they are; 128 stands for the partial values and is drawn as
    // 255. Its trace record holds the saved value in hex, 0x80, not the 255 written for the draw.
    for (const std::uint8_t opacity : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}}) {
        DrawRig rig;
        rig.open_trace();
        rig.door(opacity);
        std::uint8_t seen = 0;
        rig.call(ds::print_model_object, {.a0 = object}, [&] { seen = rig.byte(object + 0x39); });
        const bool partial = opacity == 128;
        EXPECT_EQ(seen, partial ? 255 : opacity) << int{opacity};
        EXPECT_EQ(rig.byte(object + 0x39), opacity) << int{opacity};
        const auto traced = rig.records("door-indicator-opacity-candidate");
        ASSERT_EQ(traced.size(), partial ? 1u : 0u) << int{opacity};
        if (partial) {
            EXPECT_EQ(traced[0][2], "80") << "the saved opacity";
        }
    }
    DrawRig rig;
    rig.door(128);
    // One below the door indicator's type 67, with the rest of the record still acceptable, so the
    // type check alone must refuse it.
    rig.memory.write_u16(object + 0x48, 66);
    EXPECT_EQ(begin_door_indicator_opacity(rig.memory, object).address, 0u) << "another actor type";
}

// Separates two outcomes that are easy to confuse: -1 replaces the id for the length of the call,
// while nullopt leaves the outer id, here 7, visible inside it.
TEST(FrontObjectDrawScope, TheDrawnIdIsTheCallsAndTheOldOneAfter) {
    DrawRig rig;
    rig.scopes->drawn_front_object = 7;
    std::int32_t during = 0;
    rig.call(ds::front_draw_object, {.a0 = 53, .s1 = 12}, [&] { during = rig.scopes->drawn_front_object; });
    EXPECT_EQ(during, -1);
    EXPECT_EQ(rig.scopes->drawn_front_object, 7);
    rig.call(0x8000'1000, {.a0 = 52, .s1 = 12}, [&] { during = rig.scopes->drawn_front_object; });
    EXPECT_EQ(during, 7) << "other routines leave the id";

    // The function takes the site as a full address and compares ra with it, so a made-up section
    // base of 0x0290'0000 plus the offset 0x288C is enough.
    constexpr std::uint32_t site = 0x0290'288C;
    struct Case {
        const char* name;
        bool enhancements;
        std::uint32_t ra, a0, s1;
        std::uint8_t mode;
        std::int32_t id;
    };
    // The first case meets all the conditions and yields s1, not a0: 40 is accepted and 41 is not.
    // The others break one condition at a time and give -1.
    for (const Case c : {Case{"front-end site", true, site, 52, 40, 24, 40}, Case{"a0 53", true, site, 53, 12, 24, -1},
                         Case{"s1 41", true, site, 52, 41, 24, -1}, Case{"mode 23", true, site, 52, 12, 23, -1},
                         Case{"other site", true, site + 4, 52, 12, 24, -1}, Case{"enhancements off", false, site, 52, 12, 24, -1}})
        EXPECT_EQ(front_object_draw_id(ds::front_draw_object, c.enhancements, c.ra, site, c.mode, c.a0, c.s1), c.id) << c.name;
    EXPECT_EQ(front_object_draw_id(0x8000'1000, true, site, site, 24, 52, 12), std::nullopt);
}

TEST(CallTraceScopes, NestedPrintsRestoreTheOuterObject) {
    DrawRig rig({47});
    rig.open_trace();
    rig.anim_camera(object);         // type 0x002F = 47 at +72
    // Type 48 is not in the list, yet the nested call must still become the printed object; the
    // list limits what is traced, not what is tracked.
    rig.memory.write_u16(inner_object + 72, 48);
    std::vector<std::uint32_t> seen;
    rig.call(ds::print_object, {.a3 = object}, [&] {
        seen.push_back(rig.scopes->printed_object);
        rig.call(ds::print_object, {.a3 = inner_object}, [&] { seen.push_back(rig.scopes->printed_object); });
        seen.push_back(rig.scopes->printed_object);
        // Same routine, type and return address, so the nine calls share one counter. Records
        // appear at counts 1, 2, 3, 4 and 8; calls 5, 6, 7 and 9 are counted without one.
        for (int k = 0; k < 9; ++k) rig.call(ds::print_custom_object, {.a0 = object, .ra = 0x8000'DBC0});
    });
    seen.push_back(rig.scopes->printed_object);
    // Closing the inner call brings back the outer object instead of clearing it; 0 returns when
    // the outermost call ends.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{object, inner_object, object, 0}));
    std::vector<std::string> counts;
    for (const auto& v : rig.records("print-call")) {
        EXPECT_EQ(v[1], "2f");
        EXPECT_EQ(v[3], "8000aa34");
        counts.push_back(v[9]);
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "8"}));
}

TEST(CallTraceScopes, OneReturnAddressUnderAScopeIsTracedAtOneToThirtyTwoAndSixtyFour) {
    DrawRig rig({}, {0x8000'DB94});
    rig.open_trace();
    rig.call(ds::print_object, {.a2 = 0x55}, [&] {
        // A hundred calls run past 64 to show the gaps: 33 records are expected, for counts 1 to
        // 32 and 64, and none for 33 to 63 or 65 to 100.
        for (int k = 0; k < 100; ++k) rig.call(0x8000'1000, {.ra = 0x8000'DBC0});
    });
    rig.call(0x8000'1000, {.ra = 0x8000'DBC0});  // no scope open: not counted
    std::vector<std::uint64_t> counts;
    for (const auto& v : rig.records("scope-call")) {
        EXPECT_EQ(v[1], "8000db94");
        EXPECT_EQ(v[2], "55") << "the scope's a2";
        // Counts are traced in hex, so the thirty-second arrives as "20" and needs base 16.
        counts.push_back(std::stoull(v[9], nullptr, 16));
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t n = 1; n <= 32; ++n) expected.push_back(n);
    expected.push_back(64);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(rig.scopes->open_scope.routine, 0u);
}

// The scope also clears the custom matrix for the call, so the body reads 0 and not the value set
// beforehand, which returns afterwards. No trace list is given, so this tracking does not depend
// on one.
TEST(CallTraceScopes, TheCustomObjectIsTheCallsAndTheOuterOneAfter) {
    DrawRig rig;
    rig.scopes->custom_matrix = 0x8012'0000;
    std::vector<std::uint32_t> seen;
    rig.call(ds::print_custom_object, {.a0 = object}, [&] {
        rig.call(ds::print_custom_object, {.a0 = inner_object}, [&] { seen.push_back(rig.scopes->custom_object); });
        seen.push_back(rig.scopes->custom_object);
        seen.push_back(rig.scopes->custom_matrix);
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{inner_object, object, 0}));
    EXPECT_EQ(rig.scopes->custom_object, 0u);
    EXPECT_EQ(rig.scopes->custom_matrix, 0x8012'0000u);
}

TEST(HeldValues, ARestoreWritesBackOnce) {
    DrawRig rig;
    rig.byte(object, 9);
    HeldByte held{object, 5};
    restore_byte_if_held(rig.memory, held);
    EXPECT_EQ(rig.byte(object), 5);
    // Writing 9 again exposes a second restore: it would put 5 back if the first had not cleared
    // the held address.
    rig.byte(object, 9);
    restore_byte_if_held(rig.memory, held);
    EXPECT_EQ(rig.byte(object), 9);
    HeldInt word_held{object + 4, 0x1234'5678};
    restore_int_if_held(rig.memory, word_held);
    restore_int_if_held(rig.memory, word_held);
    EXPECT_EQ(rig.word(object + 4), 0x1234'5678u);
    EXPECT_EQ(word_held.address, 0u);
}

TEST(HeldValues, OnlyValidPointersAreFollowed) {
    struct Case {
        std::uint32_t pointer, bytes;
        bool valid;
    };
    // RAM ends at offset 0x40'0000 here. Sixteen bytes from 0x803F'FFF0 end exactly there and
    // pass; from 0x803F'FFF4 they run four bytes over. The other refusals are a misaligned
    // address, top bytes 0x20 and 0x90, and offset 0.
    for (const Case c : {Case{0x8030'0000, 164, true}, Case{0x0030'0000, 4, true}, Case{0xA030'0000, 4, true},
                         Case{0x8030'0002, 4, false}, Case{0x2030'0000, 4, false}, Case{0x9030'0000, 4, false},
                         Case{0x8000'0000, 4, false}, Case{0x803F'FFF0, 16, true}, Case{0x803F'FFF4, 16, false},
                         Case{0x8040'0000, 4, false}})
        EXPECT_EQ(valid_guest_pointer(c.pointer, c.bytes), c.valid) << std::hex << c.pointer;
}

// The paused front-end's objects 27 to 36 are drawn through row heads widened by 1.03125, put
// back after the draw; anything else leaves the matrix as it is.
TEST(FrontObjectMatrixScale, ThePausedFrontEndsObjectsAreWidenedForTheirDraw) {
    struct Case {
        const char* what;
        std::uint32_t object;
        bool paused;
        std::uint32_t flags;
        float head;
        bool fixes;
        bool scaled;
    };
    constexpr std::uint32_t bit30 = 1u << 30;
    // The bounds are inclusive: objects 27 and 36 are scaled, 26 and 37 are not. The head limit
    // applies to the magnitude before scaling, so 32,768 passes although it becomes 33,792. Other
    // display flags, such as bit 0, do not matter.
    const Case cases[] = {
        {"object 30 while paused", 30, true, bit30, 2.0f, true, true},
        {"object 27", 27, true, bit30 | 1u, -8.0f, true, true},
        {"object 36", 36, true, bit30, 32'768.0f, true, true},
        {"object 26", 26, true, bit30, 2.0f, true, false},
        {"object 37", 37, true, bit30, 2.0f, true, false},
        {"a value of 40,000", 30, true, bit30, 40'000.0f, true, false},
        {"not paused", 30, false, bit30, 2.0f, true, false},
        {"bit 30 clear", 30, true, 1u << 29, 2.0f, true, false},
        {"bug fixes off", 30, true, bit30, 2.0f, false, false},
    };
    for (const Case& c : cases) {
        DrawRig rig;
        rig.session.replacements.bug_fixes_enabled = c.fixes;
        rig.byte(rig.memory.range_address("globals.pauseActive", 0, 1, 1), c.paused ? 1 : 0);
        rig.word(rig.memory.range_address("globals.frontendDisplayFlags", 0, 4, 4), c.flags);
        // Just the first row varies by case. A head of 40,000 there must leave all four rows
        // unscaled, even though the other three are within the limit.
        const float heads[4] = {c.head, 1.0f, -3.5f, 0.25f};
        for (std::uint32_t row = 0; row < 4; ++row) {
            rig.word(ds::front_object_matrix + 16 * row, std::bit_cast<std::uint32_t>(heads[row]));
            // A marker beside each row head, read back after the draw to show that the
            // neighbouring element was kept.
            rig.word(ds::front_object_matrix + 16 * row + 4, 0x3F80'0000u);
        }
        float seen[4] = {};
        rig.call(ds::front_draw_object, {.a0 = c.object}, [&] {
            for (std::uint32_t row = 0; row < 4; ++row)
                seen[row] = std::bit_cast<float>(rig.word(ds::front_object_matrix + 16 * row));
        });
        for (std::uint32_t row = 0; row < 4; ++row) {
            // Exact comparison works because 1.03125 is 33/32 and these heads have short binary
            // fractions: 2.0 gives 2.0625 and -3.5 gives -3.609375.
            EXPECT_EQ(seen[row], c.scaled ? heads[row] * 1.03125f : heads[row]) << c.what << " row " << row;
            EXPECT_EQ(std::bit_cast<float>(rig.word(ds::front_object_matrix + 16 * row)), heads[row]) << c.what;
            EXPECT_EQ(rig.word(ds::front_object_matrix + 16 * row + 4), 0x3F80'0000u) << c.what << ": the rest kept";
        }
    }
}

// A new scale in a slot first gives the old one's matrix back.
TEST(FrontObjectMatrixScale, EmplacingEndsTheSlotsPreviousScale) {
    DrawRig rig;
    rig.word(ds::front_object_matrix, std::bit_cast<std::uint32_t>(4.0f));
    std::optional<FrontObjectMatrixScale> slot;
    emplace_front_object_scale(slot, rig.memory, ds::front_object_matrix, 1u << 30, true);
    ASSERT_TRUE(slot->active());
    EXPECT_EQ(std::bit_cast<float>(rig.word(ds::front_object_matrix)), 4.125f);
    // Zero display flags make the new scale inactive, so the 4.0 read below can come only from the
    // old one's restore. The old scale has to end before a new one reads the matrix; otherwise an
    // active successor would save 4.125 as the original value.
    emplace_front_object_scale(slot, rig.memory, ds::front_object_matrix, 0, true);
    EXPECT_FALSE(slot->active());
    EXPECT_EQ(std::bit_cast<float>(rig.word(ds::front_object_matrix)), 4.0f);
    EXPECT_THROW(slot->write_floats({1, 1, 1, 1}), GameMemoryError) << "an inactive scale has no matrix in RAM";
}

}  // namespace
}  // namespace zvk::game
