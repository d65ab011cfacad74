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

namespace {

using Kiln::State;

constexpr std::uint32_t listAddress = 0x1000;
constexpr std::uint32_t loopAddress = 0x1100;
constexpr std::uint32_t matrixAddress = 0x2000;
constexpr std::uint32_t viewportAddress = 0x2080;
constexpr std::uint32_t verticesAddress = 0x2100;

struct Loop {
    const char* name;
    std::vector<std::uint32_t> body;  // word pairs, run again and again
    std::string reason;               // the bound it must end at
};

class LoopingList : public testing::TestWithParam<Loop> {
protected:
    LoopingList() : ram(4 * 1024 * 1024 / 4, 0) {}

    void words(std::uint32_t address, const std::vector<std::uint32_t>& values) {
        for (std::size_t i = 0; i < values.size(); i++) ram[address / 4 + i] = values[i];
    }

    std::vector<std::uint32_t> ram;
};

TEST_P(LoopingList, EndsAtTheRecordingBoundsWithAFatalRefusal) {
    const Loop& loop = GetParam();
    // The set-up the test cartridge's frame list makes: a colour image, fill mode, matrices, a viewport.
    words(listAddress, {0xFF10013F, 0x00100000, 0xBA001402, 0x00300000, 0xF7000000, 0xF801F801, 0x01030040,
                        matrixAddress, 0x01020040, matrixAddress, 0x03800010, viewportAddress, 0x06010000,
                        loopAddress});
    std::vector<std::uint32_t> body = loop.body;
    body.insert(body.end(), {0x06010000, loopAddress});  // DL: branch back, no return
    words(loopAddress, body);
    const std::uint16_t identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i += 2) ram[matrixAddress / 4 + i / 2] = (std::uint32_t{identity[i]} << 16) | identity[i + 1];
    words(viewportAddress, {(640u << 16) | 480u, 511u << 16, (640u << 16) | 480u, 511u << 16});
    // Four vertices: x, y, z, flag, s, t and an RGBA colour each.
    words(verticesAddress, {0x00000000, 0x00000000, 0x00000000, 0xFF0000FF, 0x00010000, 0x00000000, 0x00000000,
                            0x00FF00FF, 0x00010001, 0x00000000, 0x00000000, 0x0000FFFF, 0x00000001, 0x00000000,
                            0x00000000, 0xFFFFFFFF});

    auto* bytes = reinterpret_cast<std::uint8_t*>(ram.data());
    Kiln::InterpreterSession session(bytes, ram.size() * 4);
    State& state = session.state;
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    state.rsp->setGBIConstants(record);
    session.interpreter.setActiveGBI(&record);
    record.resetCallback(state);
    session.interpreter.processDisplayLists(listAddress, bytes + listAddress);

    const State::ListRefusal refusal = state.lastListRefusal();
    ASSERT_TRUE(refusal) << loop.name;
    EXPECT_TRUE(refusal.fatal);
    EXPECT_EQ(std::string(refusal.reason), loop.reason);
    EXPECT_EQ(state.displayListDepth(), 0u);
    const Kiln::Workload& workload = state.currentWorkload();
    EXPECT_LE(workload.drawCounter, State::maxWorkloadDraws + 1);
    EXPECT_LE(workload.framebufferPairCount, State::maxWorkloadPairs + 1);
    EXPECT_LE(workload.drawData.positions.size() + workload.drawData.rdpPositions.size(),
              State::maxWorkloadVertices + 64);
    EXPECT_LE(state.listFullSyncs, State::maxListFullSyncs + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Interpreter, LoopingList,
    testing::Values(// Rectangles in one state join one draw: their corners reach the bound.
                    Loop{"fill_rectangles", {0xF64FC3BC, 0}, "it records more than 262144 vertices"},
                    // Two colour images in turn, each with a fill: every change ends a pair.
                    Loop{"colour_images",
                         {0xFF10013F, 0x00100000, 0xF64FC3BC, 0, 0xFF10013F, 0x00200000, 0xF64FC3BC, 0},
                         "it records more than 4096 framebuffer pairs"},
                    // One cycle: four vertices and two triangles each time round.
                    Loop{"vertices_and_triangles",
                         {0xBA001402, 0x00000000, 0x04300040, verticesAddress, 0xBF000000, 0x00000A14, 0xB5000000,
                          0x000A141E},
                         "it records more than 262144 vertices"},
                    Loop{"full_sync", {0xF64FC3BC, 0, 0xE9000000, 0}, "it runs more than 32 full syncs"}),
    [](const testing::TestParamInfo<Loop>& param) { return std::string(param.param.name); });

TEST(ListRefusal, ACallTooDeepIsRefusedButNotFatal) {
    std::vector<std::uint32_t> ram(0x10000 / 4, 0);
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
