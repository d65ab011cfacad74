/*
 * Checks the event trace's range filter and line limit, and the poll trace's guest-word columns.
 * Each test writes to a string stream and compares the text exactly, so column order and
 * separators count too.
 */
#include "host/event_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "host/poll_trace.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::host {
namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(EventTrace, WritesEventsInItsRangesOnly) {
    std::ostringstream out;
    EventTrace trace;
    bool stop = false;
    // The values all differ, so swapped columns would show; 0x8010 prints in decimal as 32784.
    const EventTraceCounters counters{12, 34, 56, 7, 8, true, 0x8010, -3, 127};
    write_event_trace_line(trace, "input-poll", 5, counters, stop);  // not open
    // Both ends are inclusive, and {10, 10} admits a single value. Skipped events use up no line
    // number, so the three matches are numbered 1 to 3.
    const Ranges ranges{{5, 6}, {10, 10}};
    trace.open(out, ranges);
    for (const std::uint64_t value : {4u, 5u, 6u, 7u, 9u, 10u, 11u}) write_event_trace_line(trace, "input-poll", value, counters, stop);
    EXPECT_EQ(out.str(),
              "1\tinput-poll\t5\t12\t34\t56\t7\t8\t1\t32784\t-3\t127\n"
              "2\tinput-poll\t6\t12\t34\t56\t7\t8\t1\t32784\t-3\t127\n"
              "3\tinput-poll\t10\t12\t34\t56\t7\t8\t1\t32784\t-3\t127\n");
    EXPECT_FALSE(stop);
}

TEST(EventTrace, TheLineAfterThe4096thSetsTheStopRequest) {
    std::ostringstream out;
    EventTrace trace;
    const Ranges ranges{{0, 0}};
    trace.open(out, ranges);
    bool stop = false;
    for (int i = 0; i < 4096; ++i) write_event_trace_line(trace, "e", 0, {}, stop);
    EXPECT_FALSE(stop);
    const std::string full = out.str();
    EXPECT_TRUE(full.ends_with("\n4096\te\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"));
    // An event outside the ranges must not trigger the stop even when the trace is full.
    write_event_trace_line(trace, "e", 1, {}, stop);  // out of range: nothing
    EXPECT_FALSE(stop);
    write_event_trace_line(trace, "e", 0, {}, stop);
    EXPECT_TRUE(stop);
    EXPECT_EQ(out.str(), full);
}

TEST(PollTrace, LinesCarryTheGuestWordsOrZero) {
    // Guest words in host order, RAM covering the three addresses.
    std::vector<std::uint8_t> ram(0x10'0000, 0);
    const guest_os::GuestMemoryView view{ram.data(), ram.size(), guest_os::host_order_words};
    ASSERT_TRUE(guest_os::write_guest_word(view, poll_trace_address::front_mode, 0x10AB'CDEF));
    ASSERT_TRUE(guest_os::write_guest_word(view, poll_trace_address::level_word, 0x0005'0002));
    ASSERT_TRUE(guest_os::write_guest_word(view, poll_trace_address::rng_seed, 0xFFFF'FFFF));
    std::ostringstream out;
    write_poll_trace_line(out, {3, 40, 20, 0x8000, -128, 5}, view);
    // Only the top byte of front_mode is printed, 0x10 as 16, while level_word is printed whole: 5
    // * 65536 + 2 = 327682.
    EXPECT_EQ(out.str(), "3\t40\t20\t16\t327682\t4294967295\t32768\t-128\t5\n");

    std::ostringstream none;
    // With an empty view no guest word can be read, and those columns print 0.
    write_poll_trace_line(none, {0, 0, 0, 0, 0, 0}, guest_os::GuestMemoryView{});
    EXPECT_EQ(none.str(), "0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

}  // namespace
}  // namespace zvk::host
