/*
 * Exercises the display-list interpreter with small handlers that record what reaches them. The
 * fixture installs a record with a few opcode slots over a zeroed RDRAM image, each test writes
 * its commands into that image as word pairs, and a run feeds them either through those slots or,
 * for raw streams, through the record attached to the RDP. The findings go to one global that the
 * fixture's constructor resets, so counts add up over the runs inside a test and start from zero
 * in the next.
 */
#include "render/core/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/rdp.h"
#include "render/core/state.h"
#include "runtime/execution/execution.h"

namespace {

using Kiln::DisplayListCursor;
using Kiln::GBIParams;
using Kiln::State;

// What the test handlers saw; plain function pointers cannot capture.
struct Calls {
    int end = 0;
    int slotDF = 0;
    int extended = 0;
    int branch = 0;
    int noop = 0;
    std::vector<std::vector<std::uint8_t>> raw;  // bytes each raw handler was given
    std::vector<std::uint32_t> rawCommands;
};
Calls calls;

void endHandler(State& state, DisplayListCursor& cursor) {
    calls.end++;
    // The popped return is where the run goes on; with nothing on the stack the run ends here.
    cursor = state.popDisplayListReturn();
}
void slotDFHandler(State&, DisplayListCursor&) { calls.slotDF++; }
void extendedHandler(State&, DisplayListCursor&) { calls.extended++; }
void noopHandler(State&, DisplayListCursor&) { calls.noop++; }
// Branches to the RDRAM address in w1, without a return.
void branchHandler(State& state, DisplayListCursor& cursor) {
    calls.branch++;
    // The interpreter steps 8 bytes after a handler returns, so the cursor is set one command
    // early: w1 = 0x1000 gives 0xFF8, and the step lands on 0x1000.
    cursor = state.rdram + GBIParams(cursor).w1 - 8;
}
// Calls the list at the RDRAM address in w1; a refused call ends the list.
void callHandler(State& state, DisplayListCursor& cursor) {
    calls.branch++;
    if (state.pushDisplayListReturn(cursor)) {
        cursor = state.rdram + GBIParams(cursor).w1 - 8;
    }
}
template <std::uint32_t words>
void rawHandler(State&, DisplayListCursor& cursor) {
    calls.raw.emplace_back(cursor, cursor + 8 * words);
    // Words are in host order, so on a little-endian host byte 3 is the top byte of w0; its low
    // six bits are the raw command.
    calls.rawCommands.push_back(cursor[3] & 0x3F);
    cursor = nullptr;  // a raw handler's cursor is its own copy
}

class InterpreterTest : public testing::Test {
protected:
    InterpreterTest()
        : ram(zvk::execution::rdram_size / 4, 0),
          state(bytes(), zvk::execution::rdram_size, &miInterrupt, [this] { interruptChecks++; }) {
        calls = Calls();
        interpreter.setState(&state);
        state.interpreter = &interpreter;
        gbi.slots[0x00] = noopHandler;
        gbi.slots[0xB8] = endHandler;
        gbi.slots[0xDF] = slotDFHandler;
        gbi.slots[0x06] = branchHandler;
        interpreter.setActiveGBI(&gbi);
        interpreter.setExtendedHandler(extendedHandler);
        Kiln::GBI rdpRecord = interpreter.gbiManager().getRDPGBI();
        // Each template argument has to match the word count of its command, since it sets how
        // much is copied from the cursor: 22 words are 176 bytes.
        rdpRecord.slots[0x24] = rawHandler<2>;
        rdpRecord.slots[0x27] = rawHandler<1>;
        rdpRecord.slots[0x0F] = rawHandler<22>;
        state.rdp->attachGBI(rdpRecord);
    }

    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(ram.data()); }
    // `offset` must be a multiple of 4, but need not be one of 8.
    void command(std::uint32_t offset, std::uint32_t w0, std::uint32_t w1 = 0) {
        ram[offset / 4] = w0;
        ram[offset / 4 + 1] = w1;
    }
    void run(std::uint32_t offset) { interpreter.processDisplayLists(offset, bytes() + offset); }
    // Both are byte offsets into the image, `last` exclusive; neither has to fall on a command
    // boundary.
    void runRaw(std::uint32_t first, std::uint32_t last) {
        interpreter.processRDPLists(first, bytes() + first, bytes() + last);
    }

    // Must stay declared before `state`: members are initialised in declaration order, and `state`
    // is handed a pointer into this buffer.
    std::vector<std::uint32_t> ram;
    std::uint32_t miInterrupt = 0;
    int interruptChecks = 0;
    Kiln::GBI gbi;
    Kiln::Interpreter interpreter;
    State state;
};

TEST_F(InterpreterTest, EndOfListWithAnEmptyStackRunsOneHandler) {
    command(0x100, 0xB8000000);
    // A no-op right behind the end command, which would be counted if the list ran on.
    command(0x108, 0x00000000);
    state.framebufferChangesPending = 1;
    run(0x100);
    EXPECT_EQ(calls.end, 1);
    EXPECT_EQ(calls.noop, 0);
    EXPECT_EQ(state.displayListAddress, 0x100u);
    EXPECT_EQ(state.displayListCount, 1u);
    EXPECT_EQ(state.framebufferChangesPending, 0);
    EXPECT_FALSE(state.displayListTimer.running());
}

TEST_F(InterpreterTest, ExtendedOpcodeTakesItsByteFromTheRecord) {
    command(0x100, 0xDF000000);
    command(0x108, 0xB8000000);
    // Only the low byte, 0xDF, is compared with the command; while it is set, the extended handler
    // is taken in place of slot 0xDF.
    interpreter.setExtendedOpcode(0x1DF);
    run(0x100);
    EXPECT_EQ(calls.extended, 1);
    EXPECT_EQ(calls.slotDF, 0);
    state.clearExtendedOpcode();
    run(0x100);
    EXPECT_EQ(calls.extended, 1);
    EXPECT_EQ(calls.slotDF, 1);
}

TEST_F(InterpreterTest, EmptySlotsAreSkipped) {
    // Slot 0x01 has no handler, yet the cursor must still move on to the no-op.
    command(0x100, 0x01000000);
    command(0x108, 0x00000000);
    command(0x110, 0xB8000000);
    run(0x100);
    EXPECT_EQ(calls.noop, 1);
    EXPECT_EQ(calls.end, 1);
}

TEST_F(InterpreterTest, ASelfBranchingListEndsAtTheCommandLimit) {
    command(0x1000, 0x06000000, 0x1000);
    run(0x1000);
    EXPECT_EQ(static_cast<std::uint32_t>(calls.branch), Kiln::Interpreter::maxCommandsPerCall);
    EXPECT_FALSE(state.displayListTimer.running());
}

TEST_F(InterpreterTest, ACallChainDeeperThan64EndsAndLeavesNoReturns) {
    gbi.slots[0x06] = callHandler;
    command(0x2000, 0x06000000, 0x2000);  // calls itself
    run(0x2000);
    // 64 accepted calls plus the refused one, which callHandler counts before it tries to push.
    EXPECT_EQ(calls.branch, 65);
    EXPECT_EQ(state.displayListDepth(), 0u);
    // The next list runs normally.
    command(0x100, 0xB8000000);
    // A return left behind by the first run would make endHandler resume there instead of ending
    // this list.
    run(0x100);
    EXPECT_EQ(calls.end, 1);
}

TEST_F(InterpreterTest, ACommandNotWhollyInsideTheImageEndsTheList) {
    const std::uint32_t size = zvk::execution::rdram_size;
    command(size - 12, 0x00000000);  // the next command would start in the last 4 bytes
    run(size - 12);
    EXPECT_EQ(calls.noop, 1);
    // A branch out of the image.
    command(0x100, 0x06000000, size + 0x100);
    run(0x100);
    EXPECT_EQ(calls.branch, 1);
    // Still the 1 from the first run: nothing was executed at the branch target.
    EXPECT_EQ(calls.noop, 1);
}

TEST_F(InterpreterTest, NoRecordInstalledRunsNothing) {
    interpreter.setActiveGBI(nullptr);
    command(0x100, 0x00000000);
    run(0x100);
    EXPECT_EQ(calls.noop, 0);
    EXPECT_EQ(state.displayListCount, 1u);
}

TEST(RawCommandWordCount, Table) {
    // In 8-byte words: 4 for the plain triangle, 2 more for bit 0 of the command and 8 more for
    // each of bits 1 and 2, so 0x0F has 4 + 2 + 8 + 8 = 22.
    const std::uint32_t triangles[] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (std::uint32_t command = 0; command < 0x40; command++) {
        std::uint32_t expected = 1;
        if (command >= 0x08 && command <= 0x0F) {
            expected = triangles[command - 0x08];
        } else if (command == 0x24 || command == 0x25) {
            expected = 2;
        }
        EXPECT_EQ(Kiln::rawCommandWordCount(command), expected) << command;
    }
}

TEST_F(InterpreterTest, RawTextureRectangleCarriedOver) {
    command(0x100, 0x24000001, 0x11111111);
    command(0x108, 0x22222222, 0x33333333);
    command(0x110, 0x27000000);
    // The command needs 16 bytes and this piece ends after 8, so it is held back and its handler
    // must not run yet.
    runRaw(0x100, 0x108);
    EXPECT_TRUE(calls.raw.empty());
    EXPECT_EQ(state.rdp->partialCommand.bytesHeld, 8u);
    EXPECT_EQ(state.rdp->partialCommand.bytesMissing, 8u);
    runRaw(0x108, 0x118);
    ASSERT_EQ(calls.rawCommands, (std::vector<std::uint32_t>{0x24, 0x27}));
    std::vector<std::uint8_t> joined(16);
    std::memcpy(joined.data(), bytes() + 0x100, 16);
    EXPECT_EQ(calls.raw[0], joined);
    EXPECT_EQ(state.rdp->partialCommand.bytesHeld, 0u);
    EXPECT_EQ(state.rdp->partialCommand.bytesMissing, 0u);
    EXPECT_EQ(state.displayListCount, 2u);
}

TEST_F(InterpreterTest, RawTriangleInThreePieces) {
    command(0x200, 0x0F000000);
    for (std::uint32_t offset = 0x208; offset < 0x200 + 176; offset += 8) {
        // Every word differs, so a byte lost, repeated or misplaced when the pieces are joined
        // shows in the comparison.
        command(offset, offset, ~offset);
    }
    // The 176 bytes arrive as 40, 100 and 36; the second cut, at 140, falls inside an 8-byte word.
    runRaw(0x200, 0x200 + 40);
    runRaw(0x200 + 40, 0x200 + 140);
    EXPECT_TRUE(calls.raw.empty());
    runRaw(0x200 + 140, 0x200 + 176);
    ASSERT_EQ(calls.rawCommands, (std::vector<std::uint32_t>{0x0F}));
    EXPECT_EQ(std::memcmp(calls.raw[0].data(), bytes() + 0x200, 176), 0);
}

TEST_F(InterpreterTest, RawPieceTooShortForTheCommandByte) {
    command(0x300, 0x24000000, 0x44444444);
    command(0x308, 0x55555555, 0x66666666);
    // Two bytes do not reach byte 3, where the command sits, so the length is still unknown. The
    // next piece brings the total to 12 of 16 bytes.
    runRaw(0x300, 0x302);
    runRaw(0x302, 0x30C);  // now known to be a 16-byte command
    EXPECT_TRUE(calls.raw.empty());
    runRaw(0x30C, 0x310);
    ASSERT_EQ(calls.rawCommands, (std::vector<std::uint32_t>{0x24}));
    EXPECT_EQ(std::memcmp(calls.raw[0].data(), bytes() + 0x300, 16), 0);
}

TEST_F(InterpreterTest, RawStreamEdges) {
    command(0x100, 0x27000000);
    // A null end runs nothing, but the call is still counted.
    interpreter.processRDPLists(0x100, bytes() + 0x100, nullptr);
    EXPECT_TRUE(calls.raw.empty());
    EXPECT_EQ(state.displayListCount, 1u);
    // An end beyond the image is cut to the image; a command there is carried over.
    const std::uint32_t size = zvk::execution::rdram_size;
    command(size - 8, 0x24000000);
    interpreter.processRDPLists(size - 8, bytes() + size - 8, bytes() + size + 64);
    EXPECT_TRUE(calls.raw.empty());
    EXPECT_EQ(state.rdp->partialCommand.bytesHeld, 8u);
    // A stream outside the image runs nothing.
    std::vector<std::uint32_t> elsewhere(4, 0x27000000);
    const auto* outside = reinterpret_cast<const std::uint8_t*>(elsewhere.data());
    // The 8 bytes held from the previous call make this stricter: had these bytes been accepted,
    // they would have completed that command and a handler would have run.
    interpreter.processRDPLists(0, outside, outside + 16);
    EXPECT_TRUE(calls.raw.empty());
}

}  // namespace
