// The display-list side's six waits: each measured into its own slot of the calling thread's
// totals only while they are armed, never from a clock that ran backwards, never on another
// thread; unarmed (and without the trace) they only wait.

#include "render/core/sync_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "render/core/buffer_uploader.h"
#include "render/core/interpreter_session.h"
#include "render/core/texture_cache.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

// A clock the test decides: each read returns the next value of the list.
std::vector<std::int64_t> g_ticks;
std::size_t g_tick = 0;
std::int64_t listedClock() { return g_ticks.at(g_tick++); }

class SyncProfileTest : public ::testing::Test {
protected:
    SyncProfileTest() {
        g_ticks.clear();
        g_tick = 0;
        saved = syncProfileCounters();
        syncProfileCounters() = {};
        session.state.drawDataUploader = &drawData;
        session.state.matrixUploader = &matrices;
        session.state.textureCache = &textures;
    }
    ~SyncProfileTest() override { syncProfileCounters() = saved; }

    SyncProfile profile(SyncProfile::Clock clock = listedClock) {
        return {&session.state, &session.state.currentWorkload(), clock};
    }

    SyncProfileCounters saved;
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x1000);
    InterpreterSession session{ram.data(), ram.size()};
    BufferUploader drawData{nullptr};
    BufferUploader matrices{nullptr};
    TextureCache textures;
};

TEST_F(SyncProfileTest, EachWaitIsMeasuredIntoItsOwnSlotWhileArmed) {
    struct Case {
        const char* name;
        SyncWaitSlot slot;
        const char* traceName;
        void (*wait)(const SyncProfile&);
    };
    const Case cases[] = {
        {"draw", SyncWaitSlot::draw, "sync-draw-wait", [](const SyncProfile& p) { p.drawWait(); }},
        {"transform", SyncWaitSlot::transform, "sync-transform-wait", [](const SyncProfile& p) { p.transformWait(); }},
        {"render", SyncWaitSlot::render, "sync-render-wait",
         [](const SyncProfile& p) { p.measure(SyncWaitSlot::render, [] {}); }},
        {"fence", SyncWaitSlot::fence, "sync-fence-wait",
         [](const SyncProfile& p) { p.measure(SyncWaitSlot::fence, [] {}); }},
        {"texture", SyncWaitSlot::texture, "sync-texture-wait", [](const SyncProfile& p) { p.textureWait(); }},
        {"queue", SyncWaitSlot::queue, "sync-queue-wait", [](const SyncProfile& p) { p.queueWait(); }},
    };
    syncProfileCounters().enabled = 1;
    const bool traceOn = zvk::diagnostics::interpolation_trace_enabled();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(syncWaitName(c.slot)), c.traceName);
        const auto index = static_cast<std::size_t>(c.slot);
        g_ticks = {1'000, 1'250, 1'300};
        g_tick = 0;
        c.wait(profile());
        // One clock read before the wait and one after; the trace, when on, reads a third.
        EXPECT_EQ(g_tick, traceOn ? 3u : 2u);
        const SyncProfileCounters& counters = syncProfileCounters();
        for (std::size_t i = 0; i < syncWaitSlotCount; ++i) {
            const bool measured = i <= index;
            EXPECT_EQ(counters.waitNanoseconds[i], measured ? 250u : 0u) << i;
            EXPECT_EQ(counters.waitCount[i], measured ? 1u : 0u) << i;
        }
    }
    // The queue wait moved the unstarted queue's writer on.
    EXPECT_EQ(session.queue.writeCursor, 1);
}

TEST_F(SyncProfileTest, UnarmedOrWithAClockRunningBackwardsNothingIsAdded) {
    // Unarmed, without the trace: no clock is read at all. (Another test of this program may
    // have turned the process's trace on.)
    const bool traceOn = zvk::diagnostics::interpolation_trace_enabled();
    g_ticks = {1'000, 2'000};
    profile().queueWait();
    EXPECT_EQ(g_tick, traceOn ? 2u : 0u);
    const SyncProfileCounters none{};
    EXPECT_EQ(syncProfileCounters().waitNanoseconds, none.waitNanoseconds);
    EXPECT_EQ(syncProfileCounters().waitCount, none.waitCount);

    syncProfileCounters().enabled = 1;
    g_ticks = {5'000, 4'000, 4'000};
    g_tick = 0;
    profile().queueWait();
    EXPECT_EQ(g_tick, traceOn ? 3u : 2u);
    EXPECT_EQ(syncProfileCounters().waitNanoseconds, none.waitNanoseconds);
    EXPECT_EQ(syncProfileCounters().waitCount, none.waitCount);

    // Disarmed during the wait: the wait is not counted.
    g_ticks = {5'000, 6'000, 6'000};
    g_tick = 0;
    profile().measure(SyncWaitSlot::queue, [] { syncProfileCounters().enabled = 0; });
    EXPECT_EQ(syncProfileCounters().waitCount[5], 0u);
}

TEST_F(SyncProfileTest, ArmingOneThreadDoesNotMeasureWaitsOfAnother) {
    syncProfileCounters().enabled = 1;
    SyncProfileCounters other;
    std::thread thread([&] {
        // Its own counters, zero and unarmed: the steady clock is never read for it.
        SyncProfile{nullptr, nullptr, nullptr}.measure(SyncWaitSlot::draw, [] {});
        other = syncProfileCounters();
    });
    thread.join();
    EXPECT_EQ(other.enabled, 0);
    EXPECT_EQ(other.waitCount[0], 0u);
    EXPECT_EQ(syncProfileCounters().waitCount[0], 0u);
}

}  // namespace
}  // namespace Kiln
