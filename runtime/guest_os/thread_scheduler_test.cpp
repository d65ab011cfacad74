/*
 * Drives a scheduler over a small block of guest RAM and checks which thread runs next, what ends
 * a run, and how message queues park and wake threads. Each test builds its own Fixture, creates
 * threads whose bodies are lambdas, then calls run_guest_threads from the test body, where no
 * thread is current. Where order matters, the bodies append to a log that is compared as a whole.
 * Tests that use the queue set it up with init_queue before a thread touches it. A second run
 * continues parked or stopped threads where they left off, so several tests alternate runs with
 * posts or wake-ups.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os {
namespace {

// These three addresses fall within the first 0x10000 bytes from 0x8000'0000, which is all the RAM
// the fixture provides.
constexpr std::uint32_t queue = 0x8000'1000;
constexpr std::uint32_t queue_array = 0x8000'1100;
constexpr std::uint32_t destination = 0x8000'2000;

// Member order matters. The scheduler views ram, so ram must be built first and destroyed last.
// The log is destroyed before the scheduler, so a body that is still unfinished when the fixture
// dies must not write to it while unwinding.
struct Fixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000, 0);
    ThreadScheduler scheduler{guest_os::GuestMemoryView{ram.data(), ram.size(), guest_os::host_order_words}};
    std::vector<std::string> log;

    // A failed read is recorded as a test failure and yields 0. The const_cast is there because
    // the view takes a mutable pointer; the read itself changes nothing.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t value = 0;
        EXPECT_TRUE(guest_os::read_guest_word({const_cast<std::uint8_t*>(ram.data()), ram.size(), 1}, address, value));
        return value;
    }
    // Indices follow creation order from 0, which is why the tests can name threads 0, 1 and 2
    // without keeping the result.
    std::int32_t started(std::uint32_t priority, ThreadScheduler::Entry entry) {
        const std::int32_t index = scheduler.create_thread(priority, std::move(entry));
        scheduler.start_thread(index);
        return index;
    }
    // An index without a thread makes value() throw, so a wrong index fails the test loudly.
    std::uint32_t state(std::int32_t index) const { return scheduler.thread_info(index).value().state; }
};

// Index 0 has priority 10, indices 1 and 2 have 20. Thread 1 goes first, and because a yield
// leaves it ready, it wins the tie against thread 2 again until its body ends. Equal priorities
// therefore do not take turns.
TEST(ThreadScheduler, HighestPriorityRunsFirstLowestIndexAmongEquals) {
    Fixture f;
    for (std::uint32_t priority : {10u, 20u, 20u}) {
        f.started(priority, [&f](ThreadScheduler& s, std::int32_t index) {
            for (int turn = 0; turn < 2; ++turn) {
                f.log.push_back(std::to_string(index) + "." + std::to_string(turn));
                s.yield_current();   // still ready: ranks first again
            }
        });
    }
    std::vector<std::pair<std::int32_t, bool>> observed;
    // The observer has to be set before the first run, as the refusal near the end of this test
    // shows.
    ASSERT_TRUE(f.scheduler.set_transport_callback([&](std::int32_t i, bool entering) { observed.push_back({i, entering}); }));
    EXPECT_EQ(f.scheduler.run_guest_threads(100), run_result::all_finished);
    EXPECT_EQ(f.log, (std::vector<std::string>{"1.0", "1.1", "2.0", "2.1", "0.0", "0.1"}));
    EXPECT_EQ(f.scheduler.steps(), 9u) << "three runs per thread: two yields and the end";
    // Nine runs with one entering and one leaving notice each make 18 entries; the last is thread
    // 0 leaving.
    ASSERT_EQ(observed.size(), 18u);
    EXPECT_EQ(observed[0], (std::pair<std::int32_t, bool>{1, true}));
    EXPECT_EQ(observed[1], (std::pair<std::int32_t, bool>{1, false}));
    EXPECT_EQ(observed[17], (std::pair<std::int32_t, bool>{0, false}));
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.scheduler.thread_info(i), (GuestThreadInfo{i == 0 ? 10u : 20u, thread_state::finished, 0}));
    }
    EXPECT_FALSE(f.scheduler.set_transport_callback([](std::int32_t, bool) {}))
        << "the observer is fixed once a thread has run";
    EXPECT_EQ(f.scheduler.current_thread(), -1);
}

// Pins down which result wins when several could apply, with the step budget as the main variable.
TEST(ThreadScheduler, RunResults) {
    Fixture f;
    EXPECT_EQ(f.scheduler.run_guest_threads(5), run_result::all_finished) << "no threads";
    const std::int32_t idle = f.scheduler.create_thread(1, [&f](ThreadScheduler&, std::int32_t) { f.log.push_back("ran"); });
    EXPECT_EQ(f.scheduler.run_guest_threads(5), run_result::none_ready) << "created, never started";
    f.scheduler.start_thread(idle);
    // A budget of 0 with a ready thread reports the limit and runs nothing.
    EXPECT_EQ(f.scheduler.run_guest_threads(0), run_result::step_limit);
    EXPECT_TRUE(f.log.empty());
    // The single step also finishes the last thread. Completion takes precedence over the spent
    // budget, and the later call with budget 0 confirms it.
    EXPECT_EQ(f.scheduler.run_guest_threads(1), run_result::all_finished);
    EXPECT_EQ(f.log, std::vector<std::string>{"ran"});
    EXPECT_EQ(f.scheduler.run_guest_threads(0), run_result::all_finished);

    // Each stop ends one run but leaves the thread ready. Two stops give two stop_requested
    // results, and the third run reaches the end of the body.
    f.started(1, [](ThreadScheduler& s, std::int32_t) {
        s.stop_current();
        s.stop_current();
    });
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::stop_requested);
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::stop_requested);
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::all_finished);
}

// Bad indices come back as false or an empty optional, and starting a thread that does not exist
// is ignored.
TEST(ThreadScheduler, InvalidIndicesAndIgnoredStarts) {
    Fixture f;
    EXPECT_FALSE(f.scheduler.set_priority(0, 3));
    EXPECT_FALSE(f.scheduler.get_priority(-1));
    EXPECT_FALSE(f.scheduler.thread_info(7));
    f.scheduler.start_thread(4);
    ASSERT_TRUE(f.scheduler.init_queue(queue, queue_array, 1));
    const std::int32_t waiter = f.started(5, [](ThreadScheduler& s, std::int32_t) { s.receive(queue, destination); });
    const std::int32_t quick = f.started(5, [](ThreadScheduler&, std::int32_t) {});
    // The quick thread has finished, but the waiter is parked on the empty queue, so the result is
    // none_ready and not all_finished.
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
    EXPECT_EQ(f.scheduler.thread_info(waiter), (GuestThreadInfo{5, thread_state::waiting, queue}));
    for (std::int32_t index : {waiter, quick}) {
        const auto before = f.scheduler.thread_info(index);
        f.scheduler.start_thread(index);
        EXPECT_EQ(f.scheduler.thread_info(index), before) << "start_thread leaves waiting and finished threads";
    }
    EXPECT_TRUE(f.scheduler.set_priority(waiter, 9));
    EXPECT_EQ(f.scheduler.get_priority(waiter), 9u);
    EXPECT_EQ(f.scheduler.receive(queue, destination), -1) << "no thread is current: no blocking";
    // This address is not a multiple of four and no queue was set up there; the caller gets -1
    // instead of an exception.
    EXPECT_EQ(f.scheduler.send(0x8000'0002, 1, false), -1);
}

// Both receivers park on the empty queue. One post makes thread 0 ready and leaves thread 1
// waiting, so a single message causes a single wake-up.
TEST(ThreadScheduler, OnePostedMessageWakesTheFirstParkedOfEqualReceivers) {
    Fixture f;
    ASSERT_TRUE(f.scheduler.init_queue(queue, queue_array, 2));
    for (int i = 0; i < 2; ++i) {
        f.started(7, [&f](ThreadScheduler& s, std::int32_t index) {
            // A slot per thread, 4 bytes apart, keeps one receiver from overwriting the other's
            // word.
            const std::uint32_t slot = destination + 4 * static_cast<std::uint32_t>(index);
            EXPECT_EQ(s.receive(queue, slot), 0);
            f.log.push_back(std::to_string(index) + " got " + std::to_string(f.word(slot)));
        });
    }
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
    // Posting from outside a thread changes states but runs nothing; the log is filled in by the
    // next run, where 0x55 reads as 85.
    EXPECT_EQ(f.scheduler.post_message(queue, 0x55, false), 0);
    EXPECT_EQ(f.state(0), thread_state::ready);
    EXPECT_EQ(f.state(1), thread_state::waiting);
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
    EXPECT_EQ(f.log, std::vector<std::string>{"0 got 85"});
    EXPECT_EQ(f.scheduler.thread_info(1), (GuestThreadInfo{7, thread_state::waiting, queue}));
}

// The one-slot queue holds 1 while senders of priority 5 and 15 park. Taking the 1 wakes sender
// 15, although sender 5 has the lower index. A receiver of priority 10 gives way before it can
// log; one of priority 20 logs first. Sender 15 then takes its own 115 out again, which lets
// sender 5 in.
TEST(ThreadScheduler, ReceiveFromFullQueueWakesBestSenderAndYieldsOnlyToAHigherOne) {
    struct Case {
        std::uint32_t receiver_priority;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {10, {"sent 15", "received 1", "sent 5"}},   // the woken sender outranks the receiver
        {20, {"received 1", "sent 15", "sent 5"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_TRUE(f.scheduler.init_queue(queue, queue_array, 1));
        ASSERT_EQ(f.scheduler.post_message(queue, 1, false), 0);
        EXPECT_EQ(f.scheduler.post_message(queue, 2, false), -1) << "full";
        for (std::uint32_t priority : {5u, 15u}) {
            f.started(priority, [&f, priority](ThreadScheduler& s, std::int32_t) {
                EXPECT_EQ(s.send(queue, 100 + priority, false), 0);
                f.log.push_back("sent " + std::to_string(priority));
                s.receive(queue, 0);   // makes room for the other sender
            });
        }
        EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
        EXPECT_EQ(f.state(0), thread_state::waiting);
        EXPECT_EQ(f.state(1), thread_state::waiting);
        f.started(c.receiver_priority, [&f](ThreadScheduler& s, std::int32_t) {
            EXPECT_EQ(s.receive(queue, destination), 0);
            f.log.push_back("received " + std::to_string(f.word(destination)));
        });
        EXPECT_EQ(f.scheduler.run_guest_threads(20), run_result::all_finished) << c.receiver_priority;
        EXPECT_EQ(f.log, c.expected) << c.receiver_priority;
    }
}

// A failed post must leave the parked sender alone. Room made behind the scheduler's back is
// noticed only after notify_space, which then lets the sender deliver its 9.
TEST(ThreadScheduler, PostToFullQueueWakesNobody) {
    Fixture f;
    ASSERT_TRUE(f.scheduler.init_queue(queue, queue_array, 1));
    ASSERT_EQ(f.scheduler.post_message(queue, 1, false), 0);
    f.started(3, [](ThreadScheduler& s, std::int32_t) { s.send(queue, 9, true); });
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
    EXPECT_EQ(f.scheduler.post_message(queue, 2, true), -1);
    EXPECT_EQ(f.state(0), thread_state::waiting);
    EXPECT_EQ(f.scheduler.wake_waiter(queue, wait_kind::receive), std::nullopt) << "the sender waits to send";
    // The dispatcher's non-blocking receive takes the message past the scheduler.
    ASSERT_EQ(guest_os::receive_mesg({f.ram.data(), f.ram.size(), 1}, queue, destination), 0);
    EXPECT_EQ(f.word(destination), 1u);
    EXPECT_EQ(f.state(0), thread_state::waiting);
    f.scheduler.notify_space(queue);
    EXPECT_EQ(f.state(0), thread_state::ready);
    EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::all_finished);
    EXPECT_EQ(f.scheduler.receive(queue, destination), 0);
    EXPECT_EQ(f.word(destination), 9u);
}

// A paused thread has state none and start_thread does not revive it. Its stack is unwound when
// the scheduler is destroyed, so destructors run but the code after the pause does not.
TEST(ThreadScheduler, PausedThreadNeverContinuesAndUnwindsAtDestruction) {
    // Kept outside the fixture because the guard writes to it while the scheduler is being
    // destroyed, when the fixture's own log is already gone.
    std::vector<std::string> log;
    {
        Fixture f;
        f.started(4, [&log](ThreadScheduler& s, std::int32_t) {
            struct Unwound {
                std::vector<std::string>& log;
                ~Unwound() { log.push_back("unwound"); }
            } guard{log};
            log.push_back("before pause");
            s.pause_current();
            log.push_back("after pause");
        });
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(f.scheduler.run_guest_threads(10), run_result::none_ready);
            EXPECT_EQ(f.state(0), thread_state::none);
            f.scheduler.start_thread(0);
        }
        f.scheduler.pause_current();   // no thread is current: returns at once
        EXPECT_EQ(log, std::vector<std::string>{"before pause"});
    }
    EXPECT_EQ(log, (std::vector<std::string>{"before pause", "unwound"}));
}

// An exception from a body passes through run_guest_threads to its caller, before the ready thread
// of lower priority gets a turn.
TEST(ThreadScheduler, ThreadExceptionLeavesTheRunLoop) {
    Fixture f;
    f.started(2, [](ThreadScheduler&, std::int32_t) { throw std::runtime_error("thread body failed"); });
    f.started(1, [&f](ThreadScheduler&, std::int32_t) { f.log.push_back("lower ran"); });
    try {
        f.scheduler.run_guest_threads(10);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "thread body failed");
    }
    EXPECT_TRUE(f.log.empty());
}

}  // namespace
}  // namespace zvk::guest_os
