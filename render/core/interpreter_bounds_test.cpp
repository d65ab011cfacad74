// Lists that branch back on themselves through the game's own F3D record: each must end at the
// State's recording bounds with a refusal that ends the task, never grow without bound.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/interpreter.h"
#include "render/core/interpreter_session.h"
#include "render/core/rsp.h"
#include "render/core/state.h"
#include "render/core/testing/looping_lists.h"

namespace {

using Kiln::State;

using Kiln::testing::LoopingList;

// Runs the test below once for each looping list.
class LoopingLists : public testing::TestWithParam<LoopingList> {};

TEST_P(LoopingLists, EndAtTheRecordingBoundsWithAFatalRefusal) {
    const LoopingList& loop = GetParam();
    std::vector<std::uint32_t> ram;
    Kiln::testing::writeLoopingList(ram, loop);
    constexpr std::uint32_t listAddress = Kiln::testing::loopingListAddress;
    auto* bytes = reinterpret_cast<std::uint8_t*>(ram.data());
    Kiln::InterpreterSession session(bytes, ram.size() * 4);
    State& state = session.state;
    // The interpreter keeps only the address of this record, so it has to outlive the walk.
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    state.rsp->setGBIConstants(record);
    session.interpreter.setActiveGBI(&record);
    record.resetCallback(state);
    // The start pointer must lie in the same memory the session was given, as the walk stops at a
    // cursor outside the image.
    session.interpreter.processDisplayLists(listAddress, bytes + listAddress);

    const State::ListRefusal refusal = state.lastListRefusal();
    // Stops the test here if nothing was refused, since the checks below read the refusal's
    // details.
    ASSERT_TRUE(refusal) << loop.name;
    EXPECT_TRUE(refusal.fatal);
    EXPECT_EQ(std::string(refusal.reason), loop.reason);
    // The walk began at depth 0, and abandoning it cuts the returns back to that depth.
    EXPECT_EQ(state.displayListDepth(), 0u);
    const Kiln::Workload& workload = state.currentWorkload();
    // The bounds are tested after a command has run, so the last one may overshoot: by one draw,
    // pair or full sync, and by up to 64 vertices.
    EXPECT_LE(workload.drawCounter, State::maxWorkloadDraws + 1);
    EXPECT_LE(workload.framebufferPairCount, State::maxWorkloadPairs + 1);
    EXPECT_LE(workload.drawData.positions.size() + workload.drawData.rdpPositions.size(),
              State::maxWorkloadVertices + 64);
    EXPECT_LE(state.listFullSyncs, State::maxListFullSyncs + 1);
}

// Names each case after its list; GoogleTest needs these names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Interpreter, LoopingLists, testing::ValuesIn(Kiln::testing::loopingLists()),
                         [](const testing::TestParamInfo<LoopingList>& param) { return std::string(param.param.name); });

// The one command at 0x100 calls its own address, so each run adds a return until the State
// refuses the next. Unlike the loops above, this refusal must not be fatal, though the walk still
// ends and drops its returns.
TEST(ListRefusal, ACallTooDeepIsRefusedButNotFatal) {
    std::vector<std::uint32_t> ram(0x10000 / 4, 0);
    // The array is indexed in 4-byte words, hence the division; the top byte, 0x06, is the
    // command.
    ram[0x100 / 4] = 0x06000000;  // DL: call itself, pushing a return each time
    ram[0x100 / 4 + 1] = 0x100;
    auto* bytes = reinterpret_cast<std::uint8_t*>(ram.data());
    Kiln::InterpreterSession session(bytes, ram.size() * 4);
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    session.state.rsp->setGBIConstants(record);
    session.interpreter.setActiveGBI(&record);
    session.interpreter.processDisplayLists(0x100, bytes + 0x100);
    const State::ListRefusal refusal = session.state.lastListRefusal();
    ASSERT_TRUE(refusal);
    EXPECT_FALSE(refusal.fatal);
    EXPECT_EQ(std::string(refusal.reason), "calls nest deeper than 64 lists");
    EXPECT_EQ(session.state.displayListDepth(), 0u);
}

}  // namespace
