#include "runtime/guest_os/service_journal.h"

#include <gtest/gtest.h>

#include <sstream>

#include "runtime/execution/guest_memory.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::boot {
namespace {

TEST(ServiceJournal, KeepsOnlyTheKeptTypesAndCountsAll) {
    ServiceJournal j;
    for (const unsigned type : {2u, 8u, 17u, 9u, 18u, 400u, 15u}) append_journal_event(j, type, 1, -2, 3);
    EXPECT_EQ(j.total, 7u);
    EXPECT_EQ(j.used, 3u);
    EXPECT_EQ(j.counts[2], 1u);
    EXPECT_EQ(j.counts[8], 1u);
    EXPECT_EQ(j.counts[9], 1u);
    std::uint64_t counted = 0;
    for (const std::uint64_t c : j.counts) counted += c;
    EXPECT_EQ(counted, 5u) << "types 18 and above only count in the total";
    EXPECT_EQ((*j.entries)[1].type, 17u);
    EXPECT_EQ((*j.entries)[1].b, -2);
    EXPECT_EQ((*j.entries)[2].type, 15u);
    EXPECT_FALSE(j.overflowed);
}

TEST(ServiceJournal, OverflowLeavesTheEntriesAndKeepsCounting) {
    ServiceJournal j;
    for (std::int32_t i = 0; i < 16'384; ++i) append_journal_event(j, journal_event::queue_created, i, 0, 0);
    EXPECT_FALSE(j.overflowed);
    append_journal_event(j, journal_event::thread_created, -1, -1, -1);
    append_journal_event(j, journal_event::retrace_delivered, 0, 0, 0);
    EXPECT_TRUE(j.overflowed);
    EXPECT_EQ(j.used, 16'384u);
    EXPECT_EQ((*j.entries)[16'383].type, journal_event::queue_created);
    EXPECT_EQ((*j.entries)[16'383].a, 16'383);
    EXPECT_EQ(j.counts[journal_event::thread_created], 1u);
    EXPECT_EQ(j.counts[journal_event::queue_created], 16'384u);
    EXPECT_EQ(j.total, 16'386u);
}

TEST(TracedCalls, RecordsTheFirst64CallsThenEveryEighth) {
    TracedCalls traced;
    std::vector<std::uint64_t> recorded;
    for (int i = 0; i < 90; ++i) {
        const std::uint64_t n = count_traced_call(traced, 0x8000'2000, 0x8000'1000);
        if (traced_call_recorded(n)) recorded.push_back(n);
    }
    ASSERT_EQ(recorded.size(), 64u + 3u);
    EXPECT_EQ(recorded[63], 64u);
    EXPECT_EQ(recorded[64], 72u);
    EXPECT_EQ(recorded[66], 88u);
    EXPECT_EQ(traced.sites.size(), 1u);
    EXPECT_EQ(traced.sites[0].key, 0x8000'2000'8000'1000ull);
}

TEST(TracedCalls, AFullSiteTableIgnoresNewSites) {
    TracedCalls traced;
    for (std::uint32_t ra = 0; ra < 1'024; ++ra) EXPECT_EQ(count_traced_call(traced, ra, 0x8000'1000), 1u);
    EXPECT_EQ(count_traced_call(traced, 5000, 0x8000'1000), 0u);
    EXPECT_FALSE(traced_call_recorded(0));
    EXPECT_EQ(count_traced_call(traced, 7, 0x8000'1000), 2u) << "known sites go on counting";
}

struct ReceiveFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x40'0000);
    DispatchSession session;
    std::ostringstream trace;
    ReceiveFixture() {
        session.vi_event = {0x8010'0000, 7, 1};
        session.timing_trace = &trace;
        session.retrace_trace = true;
        session.vi_frames = 12;
        session.vi_retraces = 10;
        session.vi_messages_delivered = 11;
    }
    ViReceiveClosure closure(std::uint32_t queue, std::uint32_t destination) {
        return {true, queue, destination, &session, {ram.data(), 0x40'0000, 1}};
    }
};

TEST(ViQueueReceive, LineAndRetraceTest) {
    ReceiveFixture f;
    execution::store_u32(f.ram.data(), 0x8010'0040, 7);
    EXPECT_TRUE(is_vi_event_receive(f.closure(0x8010'0000, 0x8010'0040)));
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    EXPECT_EQ(f.trace.str(), "vi-queue-receive\t12\t10\t0\t7\t7\t11\t1\n");

    f.trace.str("");
    execution::store_u32(f.ram.data(), 0x8010'0040, 8);
    EXPECT_FALSE(is_vi_event_receive(f.closure(0x8010'0000, 0x8010'0040)));
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8040'0000));
    trace_vi_queue_receive(f.closure(0x8010'0100, 0x8010'0040));   // another queue: no line
    EXPECT_EQ(f.trace.str(), "vi-queue-receive\t12\t10\t0\t8\t7\t11\t0\n"
                             "vi-queue-receive\t12\t10\t0\tunreadable\t7\t11\t0\n");
    EXPECT_FALSE(is_vi_event_receive(f.closure(0x8010'0000, 0)));
}

TEST(ViQueueReceive, OnlyWhenTheTraceIsWanted) {
    ReceiveFixture f;
    f.session.retrace_trace = false;
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    EXPECT_EQ(f.trace.str(), "");
    f.session.focus_window = {5, 6};
    f.session.completed_updates = 4;   // update 5 in progress
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    EXPECT_NE(f.trace.str(), "");
    f.session.timing_trace = nullptr;
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
}

}  // namespace
}  // namespace zvk::boot
