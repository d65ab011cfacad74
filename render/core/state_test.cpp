#include "render/core/state.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/core/flag_bits.h"
#include "render/core/gbi.h"

namespace {

using Kiln::State;

TEST(State, ConstructionValues) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    EXPECT_EQ(state.dirtyMask, 0x1FFFFFFFu);
    EXPECT_EQ(state.extendedPair, (Kiln::Vector4{8092.0f, 8092.0f, 0.0f, 0.0f}));
    EXPECT_EQ(state.refreshRate, 0xFFFF);
    EXPECT_EQ(state.extendedSwitch, 0xFF);
    EXPECT_EQ(state.vertexTestCounting, 0);
    EXPECT_EQ(state.extendedFloat, 1.0f);
    EXPECT_EQ(state.extendedAddressing, 0);
    EXPECT_EQ(state.projectionLightsActive, 0);
    EXPECT_EQ(state.framebufferChangesPending, 1);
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
    state.dirtyMask = 0;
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
    EXPECT_EQ(mi, 0x21u);
    EXPECT_EQ(checks, 1);
}

TEST(State, ExtendedSettersOnlyStore) {
    std::vector<std::uint8_t> ram(64);
    State state(ram.data(), ram.size(), nullptr, {});
    state.setExtendedPair(1024, -8);
    EXPECT_EQ(state.extendedPair, (Kiln::Vector4{256.0f, -2.0f, 0.0f, 0.0f}));
    state.setExtendedAddressing(true);
    EXPECT_EQ(state.extendedAddressing, 1);
    state.setExtendedOpcode(0xDF);  // no interpreter: ignored
}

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
    EXPECT_EQ(state.popDisplayListReturn(), ram.data() + State::maxDisplayListDepth - 1);
    state.truncateDisplayListReturns(2);
    EXPECT_EQ(state.popDisplayListReturn(), ram.data() + 1);
}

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
    EXPECT_EQ(record.constant(Kiln::GBIConstant::MatrixPush), 0u);
    EXPECT_EQ(record.constants.count(static_cast<std::uint32_t>(Kiln::GBIConstant::MatrixPush)), 1u);
    Kiln::GBI copy = record;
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
    EXPECT_EQ(params.extractW1(32 + 28, 36), 0x8u);  // modulo 32
    EXPECT_EQ(params.extractW1(0, 0), 0u);
}

}  // namespace
