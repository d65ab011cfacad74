/*
 * Pins down the observable behaviour of State, the GBI records and the closing of framebuffer
 * pairs. The State and GBI tests work on small isolated objects, with 64 bytes of RDRAM where they
 * need any. The closing tests use PairFixture, which links a State to its own WorkloadQueue: they
 * open a pair, describe what it drew, close it with finishFramebufferPair, and then look at the
 * pair, the framebuffer manager and the workload. Closing comes before flushFramebufferOperations,
 * because the flush stages framebuffers that a closed pair has registered.
 */
#include "render/core/state.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/core/flag_bits.h"
#include "render/core/gbi.h"
#include "render/core/rdp.h"

namespace {

using Kiln::State;

TEST(State, ConstructionValues) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    // 29 ones, bits 0 to 28: everything starts dirty, up to HookValues at bit 28.
    EXPECT_EQ(state.dirtyMask, 0x1FFFFFFFu);
    EXPECT_EQ(state.extendedPair, (Kiln::Vector4{8092.0f, 8092.0f, 0.0f, 0.0f}));
    EXPECT_EQ(state.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extendedSwitch, 0xFF);
    EXPECT_EQ(state.vertexTestCounting, 0);
    EXPECT_EQ(state.extendedFloat, 1.0f);
    EXPECT_EQ(state.extendedAddressing, 0);
    EXPECT_EQ(state.projectionLightsActive, 0);
    EXPECT_EQ(state.framebufferChangesPending, 1);
    // Minimum above maximum marks an empty index range, so the first index recorded replaces both
    // ends.
    EXPECT_EQ(state.drawCall.minWorldIndex, 0xFFFF);
    EXPECT_EQ(state.drawCall.maxWorldIndex, 0);
    EXPECT_TRUE(state.drawCall.rect.isEmpty() && state.drawCall.scissor.isEmpty());
    EXPECT_EQ(state.drawCall.rectOrigins[1], 0x800);
    EXPECT_EQ(state.drawCall.scissorOrigins[0], 0x800);
    EXPECT_EQ(state.drawCall.combine, 0u);
    EXPECT_EQ(state.displayListTimer.length(), 120u);
    EXPECT_EQ(state.viChangedTimer.length(), 120u);
}

TEST(State, DirtyBitsAreTakenModulo32) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    // Construction sets these bits already, so without clearing the mask the test would pass even
    // if markDirty did nothing.
    state.dirtyMask = 0;
    // 40 modulo 32 is 8, the Texture bit.
    state.markDirty(40);
    EXPECT_EQ(state.dirtyMask, 1u << 8);
    EXPECT_TRUE(Kiln::testBit(state.dirtyMask, static_cast<std::uint32_t>(Kiln::DirtyBit::Texture)));
    state.markDirty(Kiln::DirtyBit::HookValues);
    EXPECT_EQ(state.dirtyMask, (1u << 8) | (1u << 28));
}

TEST(State, RaiseDPInterrupt) {
    std::vector<std::uint8_t> ram(64);
    std::uint32_t mi = 0x01;
    int checks = 0;
    State state(ram.data(), ram.size(), &mi, [&] { checks++; });
    state.raiseDPInterrupt();
    // The DP interrupt is bit 5: 0x01 | 0x20 = 0x21. The bit that was already pending must
    // survive, and the callback runs once for each raise.
    EXPECT_EQ(mi, 0x21u);
    EXPECT_EQ(checks, 1);
}

TEST(State, ExtendedSettersOnlyStore) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    // The arguments carry two fraction bits: 1024 / 4 = 256 and -8 / 4 = -2.
    state.setExtendedPair(1024, -8);
    EXPECT_EQ(state.extendedPair, (Kiln::Vector4{256.0f, -2.0f, 0.0f, 0.0f}));
    state.setExtendedAddressing(true);
    EXPECT_EQ(state.extendedAddressing, 1);
    state.setExtendedOpcode(0xDF);  // no interpreter: ignored
}

// Covers both ends of the display-list return stack. Popping an empty stack gives null, and a push
// beyond the limit fails and is remembered by displayListRefused.
TEST(State, ReturnStackDepth) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    EXPECT_EQ(state.popDisplayListReturn(), nullptr);
    for (std::size_t i = 0; i < State::maxDisplayListDepth; i++) {
        ASSERT_TRUE(state.pushDisplayListReturn(ram.data() + i));
    }
    EXPECT_FALSE(state.displayListRefused());
    EXPECT_FALSE(state.pushDisplayListReturn(ram.data()));
    EXPECT_TRUE(state.displayListRefused());
    // The refused address was not stored, so the top is still the last accepted one, at index
    // maxDisplayListDepth - 1.
    EXPECT_EQ(state.popDisplayListReturn(), ram.data() + State::maxDisplayListDepth - 1);
    // Keeps the two oldest entries, indices 0 and 1, so the next pop returns index 1.
    state.truncateDisplayListReturns(2);
    EXPECT_EQ(state.popDisplayListReturn(), ram.data() + 1);
}

// A range may end exactly at the end of RDRAM (56 + 8 = 64) but not beyond it (60 + 8 = 68). An
// empty range at the end pointer counts as inside, while a range that starts before the image is
// outside even though it stops at the first byte.
TEST(State, InRDRAM) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    EXPECT_TRUE(state.inRDRAM(ram.data() + 56, 8));
    EXPECT_FALSE(state.inRDRAM(ram.data() + 60, 8));
    EXPECT_TRUE(state.inRDRAM(ram.data() + 64, 0));
    EXPECT_FALSE(state.inRDRAM(ram.data() - 8, 8));
}

TEST(GBI, ConstantsAndCopies) {
    Kiln::GBI record;
    record.constants[static_cast<std::uint32_t>(Kiln::GBIConstant::CullBoth)] = 0x3000;
    // Looking up a constant that was never set yields 0 and also inserts it, which the count of 1
    // on the next line shows. Code that tests for presence must therefore do so before calling
    // constant().
    EXPECT_EQ(record.constant(Kiln::GBIConstant::MatrixPush), 0u);
    EXPECT_EQ(record.constants.count(static_cast<std::uint32_t>(Kiln::GBIConstant::MatrixPush)), 1u);
    Kiln::GBI copy = record;
    // A copy owns its table: an addition to it must not show up in the source record.
    copy.constants[static_cast<std::uint32_t>(Kiln::GBIConstant::ShadingSmooth)] = 0x200;
    EXPECT_EQ(record.constants.count(static_cast<std::uint32_t>(Kiln::GBIConstant::ShadingSmooth)), 0u);
    EXPECT_EQ(copy.constant(Kiln::GBIConstant::CullBoth), 0x3000u);
}

TEST(GBI, EmptyRecordAndManager) {
    const Kiln::GBI record;
    EXPECT_EQ(record.family, 0u);
    EXPECT_EQ(record.resetCallback, nullptr);
    for (const Kiln::GBIHandler slot : record.slots) {
        EXPECT_EQ(slot, nullptr);
    }
    EXPECT_FALSE(record.flags.pointLighting || record.flags.noNearClipping);
    Kiln::GBIManager manager;
    // The order matters: the manager hands out the RDP record empty, with family 0, until
    // getRDPGBI has filled it in. Both calls then refer to the same object, and the other families
    // stay empty.
    EXPECT_EQ(manager.record(Kiln::GBIFamily::RDP).family, 0u);
    EXPECT_EQ(manager.getRDPGBI().family, 1u);
    EXPECT_EQ(&manager.getRDPGBI(), &manager.record(Kiln::GBIFamily::RDP));
    EXPECT_EQ(manager.record(Kiln::GBIFamily::F3DEX2).family, 0u);
}

TEST(GBIParams, FieldExtraction) {
    Kiln::GBIParams params;
    EXPECT_EQ(params.w0, 0u);
    params.w0 = 0xDE010000;
    params.w1 = 0x80123456;
    EXPECT_EQ(params.extractW0(24, 8), 0xDEu);
    EXPECT_EQ(params.extractW0(16, 8), 0x01u);
    EXPECT_EQ(params.extractW1(0, 24), 0x123456u);
    // Shift and width both wrap: 60 becomes 28 and 36 becomes 4, so the result is the top four
    // bits of 0x80123456, which are 8. A width of 0 gives an empty mask and so 0.
    EXPECT_EQ(params.extractW1(32 + 28, 36), 0x8u);  // modulo 32
    EXPECT_EQ(params.extractW1(0, 0), 0u);
}

// A State over 1 MiB of RDRAM writing into its own WorkloadQueue.
struct PairFixture {
    // Must stay declared before state, whose initializer takes the address and size of this
    // buffer.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x100000);
    State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;

    // The link is made in the body because queue is declared after state. It points into this
    // object, so a copied fixture would still refer to the original's queue.
    PairFixture() { state.workloadQueue = &queue; }
    Kiln::Workload& workload() { return queue.current(); }
    /// A new pair of a 16-bit colour image that drew `drawn` (pixels), with depth as given.
    Kiln::FramebufferPair& addPair(std::uint32_t color, std::uint32_t depth, Kiln::IntRect drawn, bool depthRead,
                                   bool depthWrite) {
        workload().addFramebufferPair(color, 0, 2, 320, depth);
        Kiln::FramebufferPair& pair = workload().currentPair();
        // Drawn rectangles are held in quarter pixels, so an edge at x 100 is stored as 400.
        pair.drawnRect = Kiln::IntRect(drawn.left * 4, drawn.top * 4, drawn.right * 4, drawn.bottom * 4);
        // A nonzero count makes the pair one that drew something, which is what gets its images
        // registered on closing.
        pair.drawCount = 1;
        pair.depthRead = depthRead ? 1 : 0;
        pair.depthWrite = depthWrite ? 1 : 0;
        if (depthWrite) {
            pair.depthWrittenRect = pair.drawnRect;
        }
        return pair;
    }
};

// The pair is opened without addPair, so no draw is recorded. Closing must still hand over the
// pending operations, the changed addresses and the display-list position, and raise both
// image-changed flags, but it registers no framebuffer.
TEST(FramebufferPairClosing, PairThatDrewNothing) {
    PairFixture f;
    f.workload().addFramebufferPair(0x1000, 0, 2, 320, 0x40000);
    Kiln::FramebufferOperation operation;
    operation.address = 0x1000;
    operation.textureId = 4;
    f.state.pendingFramebufferOperations.push_back(operation);
    f.state.pendingChangedFramebuffers.push_back(0x8000);
    f.state.displayListAddress = 0x123450;
    f.state.displayListCount = 9;

    f.state.finishFramebufferPair(3);
    const Kiln::FramebufferPair& pair = f.workload().currentPair();
    EXPECT_EQ(pair.endReason, 3u);
    ASSERT_EQ(pair.operations.size(), 1u);
    EXPECT_EQ(pair.operations[0].textureId, 4u);
    EXPECT_EQ(pair.changedFramebuffers, std::vector<std::uint32_t>{0x8000});
    EXPECT_TRUE(f.state.pendingFramebufferOperations.empty() && f.state.pendingChangedFramebuffers.empty());
    EXPECT_EQ(pair.displayListAddress, 0x123450u);
    EXPECT_EQ(pair.displayListCount, 9u);
    EXPECT_TRUE(f.state.framebufferManager.framebuffers.empty());
    EXPECT_EQ(f.state.rdp->colorImageChanged, 1);
    EXPECT_EQ(f.state.rdp->depthImageChanged, 1);
    EXPECT_EQ(f.workload().finishedPairCount, 1u);

    // Finishing again changes nothing.
    f.state.rdp->colorImageChanged = 0;
    // Gives the second close something it could wrongly take: a new address and another end
    // reason. A finished pair must keep its first values and be counted once.
    f.state.pendingChangedFramebuffers.push_back(0x9000);
    f.state.finishFramebufferPair(4);
    EXPECT_EQ(pair.endReason, 3u);
    EXPECT_EQ(pair.changedFramebuffers.size(), 1u);
    EXPECT_EQ(f.state.rdp->colorImageChanged, 0);
    EXPECT_EQ(f.workload().finishedPairCount, 1u);
}

TEST(FramebufferPairClosing, WritesReachTheFramebufferManager) {
    PairFixture f;
    // One row drawn up to x 100: only 100 pixels of the row count as written.
    f.addPair(0x10000, 0x40000, {0, 0, 100, 1}, false, false);
    f.state.finishFramebufferPair(3);
    Kiln::Framebuffer* color = f.state.framebufferManager.find(0x10000);
    ASSERT_NE(color, nullptr);
    // 100 pixels of two bytes each make 200 bytes.
    EXPECT_EQ(color->gpuWrittenBytes, 200u);
    EXPECT_EQ(color->height, 1u);
    EXPECT_EQ(color->modifiedStamp, 1u);
    EXPECT_EQ(f.workload().currentPair().colorChanged, 1);  // first registration
    EXPECT_EQ(f.workload().currentPair().framebuffersChanged, 1);
    EXPECT_EQ(color->widthChanged, 0);                      // read and cleared
    // The pair neither read nor wrote depth, so its depth address gets no record.
    EXPECT_EQ(f.state.framebufferManager.find(0x40000), nullptr);

    // A pair drawing 10 rows and writing depth over the next colour image's start.
    color->cpuChangedBytes = 5000;
    // The depth image starts 2560 bytes into the colour image, at its fifth row of 640 bytes. Ten
    // rows of colour cover 6400 bytes, so the two ranges overlap.
    Kiln::FramebufferPair& pair = f.addPair(0x10000, 0x10000 + 640 * 4, {0, 0, 320, 10}, true, true);
    pair.ditherCounts[2] = 3;
    f.state.finishFramebufferPair(3);
    EXPECT_EQ(pair.colorChanged, 0);
    // The earlier pointer is read again after a second record was added, so records must keep
    // their addresses. 320 pixels by 10 rows by 2 bytes is 6400.
    EXPECT_EQ(color->gpuWrittenBytes, 6400u);
    EXPECT_EQ(color->cpuChangedBytes, 0);
    EXPECT_EQ(color->ditherCounts[2], 3u);
    EXPECT_EQ(color->fmt, 0);
    Kiln::Framebuffer* depth = f.state.framebufferManager.find(0x10000 + 640 * 4);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->fmt, 5);
    EXPECT_EQ(depth->usedAsDepth, 1);
    EXPECT_EQ(depth->gpuWrittenBytes, 6400u);
    // Both writes of one closing carry the same stamp, so neither image counts as newer.
    EXPECT_EQ(depth->modifiedStamp, color->modifiedStamp);
    EXPECT_EQ(pair.depthChanged, 1);
    // Each write overlapped the other record.
    EXPECT_EQ(color->overlapped, 1);
    EXPECT_EQ(depth->overlapped, 1);
}

// The first pair only fills 0x20000, and the second names that address as its depth image. Bit 0
// of the first pair's flags is expected only when the second pair really uses depth, not when it
// merely has the address set.
TEST(FramebufferPairClosing, FillOnlyPairBeforeItsDepthUseIsFlagged) {
    for (const bool usesDepth : {false, true}) {
        SCOPED_TRACE(usesDepth);
        PairFixture f;
        Kiln::FramebufferPair& clear = f.addPair(0x20000, 0x30000, {0, 0, 320, 240}, false, false);
        clear.fillRectanglesOnly = 1;
        f.state.finishFramebufferPair(3);
        f.addPair(0x10000, 0x20000, {0, 0, 320, 240}, usesDepth, false);
        f.state.finishFramebufferPair(3);
        EXPECT_EQ(f.workload().framebufferPairs[0].flags & 1, usesDepth ? 1u : 0u);
    }
    // Same addresses, and depth is both read and written, yet a pair that did more than fill
    // rectangles must stay unflagged.
    PairFixture f;
    Kiln::FramebufferPair& clear = f.addPair(0x20000, 0x30000, {0, 0, 320, 240}, false, false);
    clear.fillRectanglesOnly = 0;  // drew triangles as well
    f.state.finishFramebufferPair(3);
    f.addPair(0x10000, 0x20000, {0, 0, 320, 240}, true, true);
    f.state.finishFramebufferPair(3);
    EXPECT_EQ(f.workload().framebufferPairs[0].flags & 1, 0u);
}

TEST(FramebufferPairClosing, FlushStagesAndDetectsCPUWrites) {
    PairFixture f;
    f.addPair(0x10000, 0, {0, 0, 320, 2}, false, false);
    f.state.finishFramebufferPair(3);
    // Hashing comes before the byte is changed, so the manager holds the old contents to compare
    // with.
    f.state.framebufferManager.hashRAMContents(f.ram.data(), f.ram.size());
    f.state.pendingChangedFramebuffers.push_back(0x10000);
    f.ram[0x10004] = 0x77;

    f.state.flushFramebufferOperations();
    EXPECT_EQ(f.state.framebufferChangesPending, 0);
    const auto* entry = f.workload().ramStagingBuffer.findEntry(0, 0x10000);
    ASSERT_NE(entry, nullptr);
    // Two rows of 320 pixels at two bytes each: 1280. Offset 4 in the staged copy is the byte
    // changed at 0x10004.
    EXPECT_EQ(entry->length, 1280u);
    EXPECT_EQ(f.workload().ramStagingBuffer.entryData(*entry)[4], 0x77);
    EXPECT_TRUE(f.state.changedFramebufferList.empty());
    // The pending CPU-changed framebuffer is dropped; its address stays for the next pair.
    EXPECT_EQ(f.state.framebufferManager.find(0x10000), nullptr);
    EXPECT_EQ(f.state.pendingChangedFramebuffers.size(), 1u);

    f.state.flushFramebufferOperations();  // nothing pending: nothing staged
    // Still the one entry from the first flush. Entries last until the workload is reset.
    EXPECT_EQ(f.workload().ramStagingBuffer.entries.size(), 1u);
    f.workload().reset(1);
    EXPECT_TRUE(f.workload().ramStagingBuffer.entries.empty());
}

}  // namespace
