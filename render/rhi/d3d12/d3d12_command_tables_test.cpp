/*
 * Checks the Direct3D 12 decision rules on any host, without a device. Barrier, footprint and
 * present rules run over tables of inputs with literal native numbers, so a wrong named constant
 * fails as well as a wrong branch. Tests of remembered state pass the same variables through
 * successive calls, since each result depends on the one before. The fence tests pair
 * FenceTimeline, which numbers the submissions, with a simulated fence that completes them while
 * the code under test waits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "render/rhi/d3d12/d3d12_command_tables.h"
#include "render/rhi/d3d12/d3d12_swap_chain_rules.h"

namespace rhi::d3d12 {
namespace {

using RenderBarrierStage::COMPUTE;
using RenderBarrierStage::COPY;
using RenderBarrierStage::GRAPHICS;
constexpr std::uint32_t read = RenderBufferAccess::READ;
constexpr std::uint32_t write = RenderBufferAccess::WRITE;

TEST(D3D12Barriers, BufferTargetStates) {
    using namespace RenderBufferFlag;
    struct Case {
        std::uint32_t stages, access, flags, state;
    };
    // Several rows pin precedence: an acceleration structure wins over a copy write, CONSTANT over
    // INDEX, and mixed copy access falls through to unordered access. 0xC0 is the two shader-read
    // states, 0x40 | 0x80.
    const Case cases[] = {
        {GRAPHICS, read, ACCELERATION_STRUCTURE, 0x400000},
        {COPY, write, ACCELERATION_STRUCTURE | UNORDERED_ACCESS, 0x400000},
        {COPY, write, VERTEX, 0x400},
        {COPY, read, VERTEX, 0x800},
        {COPY, read | write, UNORDERED_ACCESS, 0x8},
        {COMPUTE, write, UNORDERED_ACCESS, 0x8},
        {GRAPHICS | COMPUTE, read | write, UNORDERED_ACCESS, 0x8},
        {GRAPHICS | COMPUTE, read, VERTEX, 0xC0},
        {GRAPHICS | COMPUTE, write, VERTEX, 0},
        {GRAPHICS, read, VERTEX, 0x1},
        {GRAPHICS, read, CONSTANT | INDEX, 0x1},
        {GRAPHICS, read, INDEX, 0x2},
        {GRAPHICS, read, STORAGE, 0x80},
        {GRAPHICS, write, VERTEX, 0},
        {COMPUTE, read, STORAGE, 0},
        {GRAPHICS | COPY, read, VERTEX, 0},
    };
    for (const Case& c : cases) {
        // The streamed inputs identify the failing row, which the loop would otherwise hide.
        EXPECT_EQ(bufferBarrierState(c.stages, c.access, c.flags), c.state)
            << c.stages << " " << c.access << " " << c.flags;
    }
}

TEST(D3D12Barriers, TextureTargetStates) {
    using L = RenderTextureLayout;
    struct Case {
        L layout;
        std::uint32_t stages, flags, state;
    };
    // SHADER_READ has rows for one stage, both stages and an unrelated stage, because the last two
    // must give the same 0xC0. DEPTH_READ adds 0x20 to that, giving 0xE0. The final row casts a
    // raw number to a layout to reach the fallback.
    const Case cases[] = {
        {L::PRESENT, GRAPHICS, 0, 0},
        {L::UNKNOWN, GRAPHICS, 0, 0},
        {L::GENERAL, COMPUTE, RenderTextureFlag::UNORDERED_ACCESS, 0x8},
        {L::GENERAL, COMPUTE, RenderTextureFlag::STORAGE, 0},
        {L::SHADER_READ, GRAPHICS, 0, 0x80},
        {L::SHADER_READ, COMPUTE, 0, 0x40},
        {L::SHADER_READ, GRAPHICS | COMPUTE, 0, 0xC0},
        {L::SHADER_READ, COPY, 0, 0xC0},
        {L::COLOR_WRITE, GRAPHICS, 0, 0x4},
        {L::DEPTH_WRITE, GRAPHICS, 0, 0x10},
        {L::DEPTH_READ, GRAPHICS, 0, 0xE0},
        {L::COPY_SOURCE, COPY, 0, 0x800},
        {L::COPY_DEST, COPY, 0, 0x400},
        {L::RESOLVE_SOURCE, GRAPHICS, 0, 0x2000},
        {L::RESOLVE_DEST, GRAPHICS, 0, 0x1000},
        {static_cast<L>(11), GRAPHICS, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(textureBarrierState(c.layout, c.stages, c.flags), c.state) << static_cast<int>(c.layout);
    }
}

TEST(D3D12Barriers, WhatEachBarrierRecords) {
    using K = BarrierKind;
    const auto direct = RenderCommandListType::DIRECT;
    // A written read-write buffer, twice in a row: a transition, then one unordered-access barrier.
    const std::uint32_t rw = RenderBufferFlag::UNORDERED_ACCESS;
    // State 0 is the common state, where the walk starts; the calls below update it in place.
    std::uint32_t state = 0;
    BarrierStep step = bufferBarrierStep(direct, COMPUTE, write, rw, state);
    EXPECT_EQ(step.kind, K::transition);
    EXPECT_EQ(step.before, 0u);
    EXPECT_EQ(step.after, 0x8u);
    EXPECT_EQ(state, 0x8u);
    // The call is the same, but state is now 0x8 and equals the target, so ordering the writes is
    // all that remains.
    EXPECT_EQ(bufferBarrierStep(direct, COMPUTE, write, rw, state).kind, K::unorderedAccess);
    // An acceleration structure stays in its state and still orders its builds.
    state = 0x400000;
    EXPECT_EQ(bufferBarrierStep(direct, COMPUTE, write, RenderBufferFlag::ACCELERATION_STRUCTURE, state).kind,
              K::unorderedAccess);
    // An unchanged plain buffer: nothing.
    state = 0x1;
    EXPECT_EQ(bufferBarrierStep(direct, GRAPHICS, read, RenderBufferFlag::VERTEX, state).kind, K::none);
    // On a copy queue the state follows but nothing is recorded.
    state = 0;
    EXPECT_EQ(bufferBarrierStep(RenderCommandListType::COPY, COPY, write, RenderBufferFlag::VERTEX, state).kind,
              K::none);
    // The state must move on although nothing was recorded, or the next barrier would start from a
    // wrong before state.
    EXPECT_EQ(state, 0x400u);
    // Current and target are both 0x400 and the buffer allows unordered access, so on a direct
    // queue this would record an unordered-access barrier.
    EXPECT_EQ(bufferBarrierStep(RenderCommandListType::COPY, COPY, write, rw, state).kind, K::none);

    // A swap-chain texture PRESENT -> COLOR_WRITE -> PRESENT: two transitions.
    using L = RenderTextureLayout;
    const std::uint32_t target = RenderTextureFlag::RENDER_TARGET;
    RenderTextureLayout layout = L::PRESENT;
    state = 0;
    EXPECT_EQ(textureBarrierStep(direct, GRAPHICS, L::COLOR_WRITE, target, state, layout).kind, K::transition);
    EXPECT_EQ(layout, L::COLOR_WRITE);
    step = textureBarrierStep(direct, GRAPHICS, L::PRESENT, target, state, layout);
    EXPECT_EQ(step.kind, K::transition);
    EXPECT_EQ(step.before, 0x4u);
    EXPECT_EQ(step.after, 0u);
    // A repeated PRESENT is silent because state and target are both 0 and a render target lacks
    // the unordered-access flag.
    EXPECT_EQ(textureBarrierStep(direct, GRAPHICS, L::PRESENT, target, state, layout).kind, K::none);
    // A read-write texture in GENERAL twice: one unordered-access barrier.
    state = 0x8;
    EXPECT_EQ(textureBarrierStep(direct, COMPUTE, L::GENERAL, RenderTextureFlag::UNORDERED_ACCESS, state, layout).kind,
              K::unorderedAccess);
    // A copy queue records the state and layout only.
    state = 0;
    EXPECT_EQ(textureBarrierStep(RenderCommandListType::COPY, COPY, L::COPY_DEST, 0, state, layout).kind, K::none);
    EXPECT_EQ(state, 0x400u);
    EXPECT_EQ(layout, L::COPY_DEST);

    // All three conditions are needed, so the checks withhold the sample locations first and then
    // the multisampling.
    RenderTextureDesc depth;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.multisampling.sampleCount = 4;
    EXPECT_FALSE(barrierNeedsSamplePositions(depth));
    depth.multisampling.sampleLocationsEnabled = true;
    EXPECT_TRUE(barrierNeedsSamplePositions(depth));
    depth.multisampling.sampleCount = 1;
    EXPECT_FALSE(barrierNeedsSamplePositions(depth));
}

TEST(D3D12CommandTables, PushConstantsAndDrawState) {
    EXPECT_EQ(pushConstantValueCount(0, 16), 4u);   // the whole range
    // Sizes are in bytes and round up to whole 4-byte values: (18 + 3) / 4 = 5.
    EXPECT_EQ(pushConstantValueCount(0, 18), 5u);
    EXPECT_EQ(pushConstantValueCount(8, 64), 2u);
    EXPECT_EQ(pushConstantFirstValue(0), 0u);
    // An offset inside a value moves up to the next one: (6 + 3) / 4 = 2, the same as for offset
    // 8.
    EXPECT_EQ(pushConstantFirstValue(6), 2u);
    EXPECT_EQ(pushConstantFirstValue(8), 2u);

    // Two draws of one pipeline set the topology once; a new list starts from nothing.
    DrawStateCache cache;
    EXPECT_TRUE(cache.takeTopology(4));
    EXPECT_FALSE(cache.takeTopology(4));
    EXPECT_TRUE(cache.takeTopology(5));
    // A fresh cache already holds stencil reference 0, so asking for 0 reports no change.
    EXPECT_FALSE(cache.takeStencilRef(0));
    EXPECT_TRUE(cache.takeStencilRef(0x80));
    EXPECT_FALSE(cache.takeStencilRef(0x80));
    // Resetting forgets topology 5, so it has to be set again even though it was the last one
    // used.
    cache = {};
    EXPECT_TRUE(cache.takeTopology(5));
}

TEST(D3D12CommandTables, CopyFootprintsAndSubresources) {
    struct Case {
        RenderPlacedFootprint footprint;
        FootprintPlan plan;
    };
    // Plans list format, width, height, depth, row pitch and offset. The pitch follows the row
    // width, not the image width: 32 texels of 4 bytes give 128 for an image 30 wide.
    const Case cases[] = {
        {{RenderFormat::R8G8B8A8_UNORM, 30, 7, 1, 32, 512}, {28, 30, 7, 1, 128, 512}},
        {{RenderFormat::R16_UINT, 5, 5, 2, 5, 0}, {57, 5, 5, 2, 10, 0}},
        // BC1: whole blocks, the pitch counts 8-byte blocks of a 13-texel row.
        {{RenderFormat::BC1_UNORM, 13, 5, 1, 13, 64}, {71, 16, 8, 1, 32, 64}},
        {{RenderFormat::BC7_UNORM, 4, 4, 1, 8, 0}, {98, 4, 4, 1, 32, 0}},
    };
    for (const Case& c : cases) {
        const FootprintPlan plan = placedFootprint(c.footprint);
        EXPECT_EQ(plan.format, c.plan.format);
        EXPECT_EQ(plan.width, c.plan.width);
        EXPECT_EQ(plan.height, c.plan.height);
        EXPECT_EQ(plan.depth, c.plan.depth);
        EXPECT_EQ(plan.rowPitch, c.plan.rowPitch) << static_cast<int>(c.footprint.format);
        EXPECT_EQ(plan.offset, c.plan.offset);
    }
    // Three array slices of five mips come first, then mip 2: 2 + 3 * 5 = 17.
    EXPECT_EQ(subresourceIndex(2, 3, 5), 17u);
    EXPECT_EQ(toResolveMode(RenderResolveMode::MIN), 1u);
    EXPECT_EQ(toResolveMode(RenderResolveMode::MAX), 2u);
    EXPECT_EQ(toResolveMode(RenderResolveMode::AVERAGE), 3u);
    // A value outside the named modes has to average too.
    EXPECT_EQ(toResolveMode(static_cast<RenderResolveMode>(7)), 3u);
    EXPECT_EQ(toCommandListType(RenderCommandListType::DIRECT), 0u);
    EXPECT_EQ(toCommandListType(RenderCommandListType::COMPUTE), 2u);
    EXPECT_EQ(toCommandListType(RenderCommandListType::COPY), 3u);
    EXPECT_FALSE(toCommandListType(RenderCommandListType::UNKNOWN));
}

TEST(D3D12CommandTables, TimestampsAndDispatchRegions) {
    EXPECT_EQ(timestampNanoseconds(10'000'000, 10'000'000), 1'000'000'000u);
    EXPECT_EQ(timestampNanoseconds(3, 1'000'000'000), 3u);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(timestampNanoseconds(1, 3), 333'333'333u);
    // A zero frequency returns 0 instead of dividing by it.
    EXPECT_EQ(timestampNanoseconds(5, 0), 0u);
    // The result would be about a billion times the 64-bit range, so it saturates.
    EXPECT_EQ(timestampNanoseconds(UINT64_MAX, 1), UINT64_MAX);

    // The group starts 128 bytes into the table and then skips one 64-byte record.
    const DispatchRegion miss = dispatchRegion(0x10000, {128, 128, 64, 1});
    EXPECT_EQ(miss.address, 0x10000u + 128 + 64);
    EXPECT_EQ(miss.size, 128u);
    EXPECT_EQ(miss.stride, 64u);
    EXPECT_EQ(dispatchRegion(0x10000, {0, 0, 0, 0}).address, 0u);
}

// A fence as the GPU drives it: signals complete in order when the test lets them, and the event
// resets itself when it releases a wait, like the Win32 auto-reset event.
class FakeFence {
public:
    void submit(std::uint64_t value) { m_pending.push_back(value); }
    // Needs a pending submission, since it takes the front of the queue unchecked; waitEvent tests
    // for that first.
    void completeNext() {
        m_completed = m_pending.front();
        m_pending.pop_front();
        // This must follow the update of m_completed, which fire compares against.
        fire();
    }
    bool hung() const { return m_hung; }
    std::uint32_t waits() const { return m_waits; }

    std::uint64_t completedValue() const { return m_completed; }
    bool armEvent(std::uint64_t value) {
        // Refusing after a hang makes waitForFenceValue return, so a broken wait shows up as a
        // failed expectation rather than an endless test.
        if (m_hung) {
            return false;
        }
        m_armed.push_back(value);
        // A value that is already complete sets the event at once, as Direct3D 12 does; otherwise
        // the following wait could sleep for a signal that has passed.
        fire();
        return true;
    }
    void waitEvent() {
        m_waits++;
        // Waiting is what drives the simulated GPU: submissions complete one by one until one of
        // them sets the event. An event that is already set completes nothing.
        while (!m_eventSet) {
            if (m_pending.empty()) {
                m_hung = true;  // a real wait would never return
                return;
            }
            completeNext();
        }
        m_eventSet = false;
    }
    // Sets the event without completing anything, to imitate a leftover wake.
    void setEvent() { m_eventSet = true; }

private:
    void fire() {
        for (auto it = m_armed.begin(); it != m_armed.end();) {
            if (*it <= m_completed) {
                m_eventSet = true;
                // Each armed value fires once and is then dropped; erase returns the next element,
                // so the loop does not advance here.
                it = m_armed.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::deque<std::uint64_t> m_pending;
    // Values whose completion will set the event. The same value may appear more than once if it
    // is armed again after an early wake.
    std::vector<std::uint64_t> m_armed;
    std::uint64_t m_completed = 0;  // a fence is created at 0
    bool m_eventSet = false;
    bool m_hung = false;
    std::uint32_t m_waits = 0;
};

TEST(D3D12FenceWait, ReturnsOnlyOnceTheLastSubmissionCompleted) {
    FakeFence fence;
    FenceTimeline timeline;
    // Nothing submitted yet: the fence's initial value already counts as reached.
    waitForFenceValue(fence, timeline.lastSignalled());
    // lastSignalled() is 0 and so is the completed value, so the loop body never runs.
    EXPECT_EQ(fence.waits(), 0u);

    fence.submit(timeline.nextSignal());
    fence.submit(timeline.nextSignal());
    // The two submissions took values 1 and 2, leaving 3 for the next.
    EXPECT_EQ(timeline.fenceValue, 3u);
    waitForFenceValue(fence, timeline.lastSignalled());
    EXPECT_EQ(fence.completedValue(), 2u);
    EXPECT_FALSE(fence.hung());

    // A second wait with nothing new submitted returns at once.
    const std::uint32_t waits = fence.waits();
    waitForFenceValue(fence, timeline.lastSignalled());
    // Comparing the wait count proves that the early check was enough and the event was not
    // touched.
    EXPECT_EQ(fence.waits(), waits);
    EXPECT_FALSE(fence.hung());
}

TEST(D3D12FenceWait, AnEarlierWakeDoesNotEndTheWait) {
    FakeFence fence;
    FenceTimeline timeline;
    fence.submit(timeline.nextSignal());
    fence.submit(timeline.nextSignal());
    // Value 1 completes with nothing armed, so the event stays clear until the next line sets it.
    fence.completeNext();
    fence.setEvent();  // left set by an earlier value
    // The first wait returns on the leftover event with just value 1 complete. The loop must then
    // check again, arm 2 once more and wait a second time; code that waited once would return too
    // early.
    waitForFenceValue(fence, timeline.lastSignalled());
    EXPECT_EQ(fence.completedValue(), 2u);
    EXPECT_FALSE(fence.hung());
}

TEST(D3D12SwapChainRules, FlagsIntervalsAndSizes) {
    EXPECT_EQ(swapChainFlags(false), 0x40u);
    EXPECT_EQ(swapChainFlags(true), 0x840u);
    struct Present {
        bool vsync, presentWait, tearing;
        std::uint32_t interval, flags;
    };
    // An interval of 1 needs vsync without the present wait. Flag 0x200 needs vsync off and a swap
    // chain created with tearing, which is why the flags from swapChainFlags are passed in.
    const Present presents[] = {
        {true, false, false, 1, 0},     {true, false, true, 1, 0},  {true, true, true, 0, 0},
        {false, false, true, 0, 0x200}, {false, true, true, 0, 0x200}, {false, false, false, 0, 0},
    };
    for (const Present& p : presents) {
        EXPECT_EQ(presentSyncInterval(p.vsync, p.presentWait), p.interval);
        EXPECT_EQ(presentFlags(p.vsync, swapChainFlags(p.tearing)), p.flags);
    }
    EXPECT_FALSE(clientAreaUsable(0, 720));
    EXPECT_FALSE(clientAreaUsable(1280, 0));
    EXPECT_TRUE(clientAreaUsable(1, 1));
    EXPECT_TRUE(swapChainEmpty(true, 0, 0));
    // A valid size is not enough: with the first argument false, the result is still empty.
    EXPECT_TRUE(swapChainEmpty(false, 1280, 720));
    EXPECT_FALSE(swapChainEmpty(true, 1280, 720));
    // Equal sizes still call for a resize when the first argument is false; when it is true, one
    // differing dimension is enough.
    EXPECT_TRUE(swapChainNeedsResize(false, 1280, 720, 1280, 720));
    EXPECT_TRUE(swapChainNeedsResize(true, 1280, 720, 1280, 700));
    EXPECT_FALSE(swapChainNeedsResize(true, 1280, 720, 1280, 720));
}

}  // namespace
}  // namespace rhi::d3d12
