/*
 * Drives the observers over the test cartridge's RAM and checks the records they write, picking
 * fields out of the trace file by position. The tests lay out guest structures by hand, set the
 * argument registers and run the hook stages; the game routine itself is not executed, so a test
 * that needs its effect on memory writes that change between the stages. The trace has to be
 * closed before its file is read.
 */
#include "game/native/scene_observers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/native/testing/call_path_rig.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {
namespace {

namespace so = scene_observer;
using guest_os::AfterCall;
using guest_os::BeforeCall;

// The small records sit 4,096 bytes apart and the model has 64 KiB to itself, so none of the
// fixture's writes overlap.
constexpr std::uint32_t door = 0x8030'0000, header = 0x8030'1000, control = 0x8030'2000, table = 0x8030'3000;
constexpr std::uint32_t instance = 0x8030'4000, animation = 0x8030'5000, model = 0x8031'0000;

// Trace values are hexadecimal text. A field that does not start as a number makes stoull throw,
// which fails the test.
std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

struct ObserverRig : testing::CallPathRig {
    SceneObservers observers;

    explicit ObserverRig(SceneObserverLinks links = {.blur_audit = true, .shot_matching = true}) : observers(links) {
        // Attaching before the trace is open works because the hooks look for an open trace at
        // each call, not when they are added.
        observers.attach(path);
        open_trace();
    }
    /// One call through the observers' stages of the path.
    void call(std::uint32_t address, zadezo_context& ctx) {
        // The same call object goes through all three stages, since it carries the saved words and
        // step bits from the before stage to the after stages.
        guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        path.before(BeforeCall::scene_capture).run(call);
        path.after(AfterCall::door_packet_traces).run(call);
        path.after(AfterCall::scene_captures).run(call);
    }
    /// A door indicator of opacity `opacity` whose model record fills 65,536 bytes.
    void make_door(std::uint8_t opacity, std::uint32_t door_header = header) {
        memory.write_u16(door + 72, so::door_indicator_kind);
        memory.write_u8(door + 57, opacity);
        // Index 1 selects the second table entry, which is why the instance pointer is stored at
        // table + 4 below.
        memory.write_u8(door + 58, 1);
        word(door + 64, door_header);
        word(door + 104, control);
        word(door + 108, table);
        // The packet is traced only when this byte is 1.
        memory.write_u8(control + 8, 1);
        word(table + 4, instance);
        word(instance, model);
        word(instance + 116, animation);
        word(animation + 4, 0xABCD'0123);
        // Written at the fixture's own header even when the door is given another one, so a test
        // can point the door elsewhere without losing this word.
        word(header + 204, 0x1234'5678);
        // The last word of the model's 65,536 bytes; finding it in the trace proves that the block
        // was followed to its end.
        word(model + 65'532, 0xFEED'F00D);
    }
    void draw(std::uint32_t object) {
        zadezo_context ctx{};
        // Register 4 is a0. Guest registers are 64 bits wide, and a 32-bit address is held in them
        // sign-extended.
        ctx.gpr[4] = execution::sign_extend_32(object);
        call(so::print_model_object, ctx);
    }
};

// One packet is expected from two draws, while the indicator and material records, which have no
// key, appear for both.
TEST(DoorPacketTrace, AModelOf65536BytesIsTracedIn2048RowsOncePerKey) {
    ObserverRig rig;
    rig.vi(7);
    rig.make_door(0x80);
    rig.draw(door);
    rig.draw(door);   // the same model and opacity: the packet is traced once
    rig.trace.close();
    const std::string text = test_support::read_file(rig.folder / "trace.tsv");
    const auto rows = test_support::trace_records(text, "door-packet-model");
    ASSERT_EQ(rows.size(), 2'048u);
    // Row 2,047 starts at 2,047 * 32 = 65,504. Fields 0 to 2 are the retrace count, actor and row
    // address, so field 10 is the row's eighth word, at model + 65,532.
    EXPECT_EQ(hex(rows.back()[2]), model + 65'504);
    EXPECT_EQ(hex(rows.back()[10]), 0xFEED'F00Du) << "the row's last big-endian word";
    // 160 / 32 = 5 rows for the actor, and 256 / 32 = 8 each for the instance and the animation.
    EXPECT_EQ(test_support::trace_records(text, "door-packet-actor").size(), 5u);
    EXPECT_EQ(test_support::trace_records(text, "door-packet-instance").size(), 8u);
    EXPECT_EQ(test_support::trace_records(text, "door-packet-animation").size(), 8u);
    const auto begins = test_support::trace_records(text, "door-packet-begin");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(hex(begins[0][3]), model);
    EXPECT_EQ(test_support::trace_records(text, "door-packet-end").size(), 1u);
    const auto draws = test_support::trace_records(text, "door-indicator-draw");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(hex(draws[0][4]), 0x1234'5678u);
    const auto materials = test_support::trace_records(text, "door-indicator-material-v2");
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(hex(materials[0][4]), 0xABCD'0123u);
    EXPECT_EQ(rig.observers.door_packet_keys().size(), 1u);
}

TEST(DoorPacketTrace, TheBlockTracerFollowsOnlyAlignedRecordsInRam) {
    struct Case {
        std::uint32_t record;
        std::uint32_t size;
        std::uint32_t rows;
    };
    // In order: a full model, a size whose tail is less than a row, a misaligned address, an
    // address in neither KSEG0 nor KSEG1, a block running past the end of RAM at 0x80400000, and
    // one ending exactly there.
    for (const Case c : {Case{model, 65'536, 2'048}, Case{model, 63, 1}, Case{model + 2, 64, 0}, Case{0x0031'0000, 64, 0},
                         Case{0x803F'FFE0, 64, 0}, Case{0x803F'FFE0, 32, 1}}) {
        ObserverRig rig;
        // A null register context is enough, because the block tracer uses only the session from
        // the call.
        guest_os::DispatchCall dispatch{rig.session, 0, rig.ram.data(), nullptr};
        EXPECT_EQ(trace_door_packet_block(dispatch, rig.memory, "door-packet-model", door, c.record, c.size), c.rows)
            << std::hex << c.record << " " << c.size;
    }
}

// The draw records read the door's records only where they lie in RAM; the draw goes on.
TEST(DoorPacketTrace, ADoorWhosePointersLeaveRamIsLeftOutOfTheTrace) {
    ObserverRig rig;
    // The header pointer 0x10 makes the observer look at 0x10 + 204 = 0xDC, which is not accepted
    // as RAM. The material record does not depend on the header, so only the draw record is
    // checked.
    rig.make_door(0x80, 0x0000'0010);
    EXPECT_NO_THROW(rig.draw(door));
    EXPECT_TRUE(rig.records("door-indicator-draw").empty());
}

// Runs the stages by hand instead of through the rig's call(), since the cursor has to move
// between them.
TEST(ShotMatrixTrace, TheMatrixAtTheCursorIsTracedAfterTheCall) {
    ObserverRig rig;
    const std::uint32_t cursor = 0x8030'6000, matrix = 0x8030'7000, shooter = 0x8030'8000;
    rig.word(cursor, matrix);
    for (std::uint32_t i = 0; i < 16; ++i) rig.word(matrix + 4 * i, 0x100 + i);
    rig.memory.write_u16(shooter + 72, 9);
    zadezo_context ctx{};
    // Registers 5, 21 and 31 are a1, s5 and ra, the three the observer saves before the call.
    ctx.gpr[5] = execution::sign_extend_32(cursor);
    ctx.gpr[21] = execution::sign_extend_32(shooter);
    ctx.gpr[31] = execution::sign_extend_32(0x8001'2340);
    // The game's push moves the cursor on before the record reads it.
    guest_os::DispatchCall dispatch{rig.session, so::push_muzzle_mtx, rig.ram.data(), &ctx};
    guest_os::TranslatedCall call{dispatch};
    rig.path.before(BeforeCall::scene_capture).run(call);
    // One matrix is 16 words of 4 bytes, so the cursor moves on by 64. Field 4 must keep the old
    // address and field 5 show the new one.
    rig.word(cursor, matrix + 64);
    rig.path.after(AfterCall::scene_captures).run(call);
    const auto records = rig.records("shot-draw-matrix");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 24u);
    EXPECT_EQ(hex(records[0][1]), so::push_muzzle_mtx);
    EXPECT_EQ(hex(records[0][2]), 0x8001'2340u);
    EXPECT_EQ(hex(records[0][4]), matrix);
    EXPECT_EQ(hex(records[0][5]), matrix + 64);
    EXPECT_EQ(hex(records[0][6]), 9u);
    // Field 23 is the last matrix word: 8 leading fields plus index 15, holding 0x100 + 15.
    EXPECT_EQ(hex(records[0][23]), 0x10Fu);
}

TEST(ReticleTrace, TheTargetDrawsAreTracedWithThePlayersColour) {
    struct Case {
        std::uint32_t routine;
        std::uint8_t flags;
        std::uint64_t colour;
    };
    constexpr std::uint32_t actor = 0x8032'0000, player = 0x8033'0000;
    // Flags of 1 select the colour byte at 118 + 460 in the player's record for either routine.
    // Flags of 3 select no entry, so 255 is expected although the player record is valid.
    for (const Case c : {Case{so::target_draw, 1, 0x5A}, Case{so::target_player, 1, 0x5A}, Case{so::target_draw, 3, 255}}) {
        ObserverRig rig({.reticle_lines = true});
        rig.word(rig.memory.range_address("globals.selectedPlayer", 0, 4, 4), player);
        rig.memory.write_u8(player + 118 + 460, 0x5A);
        rig.memory.write_u8(actor + 1, c.flags);
        rig.memory.write_u16(actor + 482, 0x1234);
        zadezo_context ctx{};
        // target_draw takes the actor in a0 (register 4) and target_player in a1 (register 5).
        ctx.gpr[c.routine == so::target_draw ? 4 : 5] = execution::sign_extend_32(actor);
        rig.call(c.routine, ctx);
        const auto records = rig.records(c.routine == so::target_draw ? "reticle-draw" : "reticle-player");
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(records[0].size(), 13u);
        EXPECT_EQ(hex(records[0][1]), actor);
        EXPECT_EQ(hex(records[0][2]), c.colour);
        EXPECT_EQ(hex(records[0][12]), 0x1234u);
    }
    ObserverRig rig({.reticle_lines = true});
    zadezo_context ctx{};
    // Only 256 bytes remain between this address and the end of RAM, so the actor must be rejected
    // without a record.
    ctx.gpr[4] = execution::sign_extend_32(0x803F'FF00);   // 1,476 bytes do not fit
    rig.call(so::target_draw, ctx);
    ctx.gpr[29] = execution::sign_extend_32(0x8034'0000);
    // 0x14 is 20, the stack offset of the sixth argument. It ends up in field 6, after the retrace
    // count, four register arguments and the word at sp + 16.
    rig.word(0x8034'0014, 7);
    rig.call(so::draw_line, ctx);
    rig.trace.close();
    const std::string text = test_support::read_file(rig.folder / "trace.tsv");
    EXPECT_TRUE(test_support::trace_records(text, "reticle-draw").empty());
    const auto lines = test_support::trace_records(text, "reticle-line-append");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hex(lines[0][6]), 7u) << "the word at sp + 20";
}

}  // namespace
}  // namespace zvk::game
