/*
 * Drives BatonExecutor from the owner's side and checks the same hand-off rules over waiting
 * threads, spinning threads and fibers. The parameterised tests take an already configured
 * executor from their fixture, spawn small tasks that write to locals of the test, then call
 * wait_participant in a chosen order and compare what was written. The plain tests after them
 * cover what is particular to one transport: refused configuration, misuse of fibers, and cycle
 * samples. Tasks capture those locals by reference, so a participant still suspended when a test
 * body ends must not touch them while it unwinds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_handler.h"
#include "platform/fiber.h"
#include "platform/thread_name.h"
#include "platform/thread_time.h"
#include "runtime/guest_os/baton_executor.h"
#include "runtime/guest_os/execution_local_context.h"

namespace zvk::guest_os {
namespace {

enum class Transport { waiting_threads, spinning_threads, fibers };

// GoogleTest appends this to the test name, as in
// Transports/BatonTransport.TimingCountsEveryReceipt/Fibers, so each value needs a distinct result
// made of letters and digits only.
std::string transport_name(const testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
    case Transport::waiting_threads: return "WaitingThreads";
    case Transport::spinning_threads: return "SpinningThreads";
    case Transport::fibers: return "Fibers";
    }
    return "Unknown";
}

// Has to run before the first spawn, because the executor refuses these settings afterwards.
// Waiting threads are what an executor uses when nothing is configured, so that value makes no
// call.
void configure(BatonExecutor& executor, Transport transport) {
    if (transport == Transport::spinning_threads) {
        executor.configure_spin_budget(100);
    }
    if (transport == Transport::fibers) {
        executor.configure_fiber_mode(true);
    }
}

// Turns the outcome of a call into text, so that a missing throw fails the comparison with a
// readable "no exception". ExecutorShutdown does not derive from std::exception and would pass
// straight through.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

class BatonTransport : public testing::TestWithParam<Transport> {
protected:
    BatonTransport() { configure(executor, GetParam()); }
    BatonExecutor executor;
};

TEST_P(BatonTransport, OwnerDecidesWhoRunsAndYieldReturnsTheBaton) {
    std::vector<std::string> log;
    for (const char* name : {"a", "b"}) {
        executor.spawn([&log, name](BatonExecutor& self, std::int32_t index) {
            for (int turn = 0; turn < 2; ++turn) {
                log.push_back(std::string(name) + std::to_string(turn) + "@" + std::to_string(index) + "/" +
                              std::to_string(current_participant_index()));
                self.yield();
            }
            log.push_back(std::string(name) + " ends");
        });
    }
    EXPECT_TRUE(log.empty()) << "nothing runs before its first baton";
    // Pairs of participant index and expected "task has ended". Each task yields twice, so its
    // third baton is the one that ends it: participant 1 gets batons one, four and five,
    // participant 0 gets two, three and six. The uneven order shows that the owner's choice
    // decides who runs, not the order of spawning.
    const std::vector<std::pair<std::int32_t, bool>> drive = {{1, false}, {0, false}, {0, false}, {1, false},
                                                              {1, true},  {0, true}};
    for (const auto& [index, done] : drive) {
        EXPECT_EQ(executor.wait_participant(index), done) << index;
        EXPECT_EQ(current_participant_index(), -1) << "the owner runs between hand-offs";
    }
    EXPECT_EQ(log, (std::vector<std::string>{"b0@1/1", "a0@0/0", "a1@0/0", "b1@1/1", "b ends", "a ends"}));
    EXPECT_TRUE(executor.wait_participant(0)) << "a finished participant reports done at once";
}

// The first baton ends at the yield, the second runs into the throw and rethrows it in the owner,
// and the third only reports that the task has ended.
TEST_P(BatonTransport, ParticipantExceptionReachesOwnerOnce) {
    executor.spawn([](BatonExecutor& self, std::int32_t) {
        self.yield();
        throw std::runtime_error("guest fault in participant");
    });
    EXPECT_FALSE(executor.wait_participant(0));
    EXPECT_EQ(message_of([&] { executor.wait_participant(0); }), "guest fault in participant");
    EXPECT_TRUE(executor.wait_participant(0));
}

// Leaves a trace in the log when the stack it lives on is unwound, which tells a participant that
// was unwound from one that was merely abandoned.
struct Unwound {
    std::vector<std::string>& log;
    ~Unwound() { log.push_back("unwound"); }
};

TEST_P(BatonTransport, JoinAllUnwindsYieldedAndUnstartedParticipants) {
    std::vector<std::string> log;
    executor.spawn([&log](BatonExecutor& self, std::int32_t) {
        Unwound guard{log};
        log.push_back("running");
        try {
            self.yield();
        } catch (const ExecutorShutdown&) {
            log.push_back("shutdown seen");
            // The exception has to leave the task. Swallowing it would let the task carry on and
            // log "continued after shutdown".
            throw;
        }
        log.push_back("continued after shutdown");
    });
    // This participant gets no baton before the shutdown, so its body must not run at all; the
    // expected log has no "never started".
    executor.spawn([&log](BatonExecutor&, std::int32_t) { log.push_back("never started"); });
    EXPECT_FALSE(executor.wait_participant(0));
    // Called here rather than left to the fixture, whose executor outlives the local log that the
    // guard writes to while unwinding.
    executor.join_all();
    EXPECT_EQ(log, (std::vector<std::string>{"running", "shutdown seen", "unwound"}));
    EXPECT_EQ(message_of([&] { executor.spawn([](BatonExecutor&, std::int32_t) {}); }),
              "spawn after executor shutdown");
}

TEST_P(BatonTransport, DestructorFinishesParticipants) {
    executor.join_all();   // one fiber transport per thread
    std::vector<std::string> log;
    {
        BatonExecutor local;
        configure(local, GetParam());
        local.spawn([&log](BatonExecutor& self, std::int32_t) {
            Unwound guard{log};
            // The loop has no exit of its own; only the ExecutorShutdown thrown out of yield can
            // end this task, so the destructor of the inner executor has to cause it.
            for (;;) {
                self.yield();
            }
        });
        EXPECT_FALSE(local.wait_participant(0));
        EXPECT_FALSE(local.wait_participant(0));
    }
    EXPECT_EQ(log, std::vector<std::string>{"unwound"});
    EXPECT_FALSE(platform::is_thread_a_fiber()) << "the owner is a plain thread again";
}

// Three yields cut the task into four runs. Each run is one receipt by the participant and one by
// the owner when the baton comes back, hence 4 * 2 = 8.
TEST_P(BatonTransport, TimingCountsEveryReceipt) {
    executor.join_all();   // one fiber transport per thread
    BatonExecutor timed;
    timed.configure_timing(true);
    configure(timed, GetParam());
    timed.spawn([](BatonExecutor& self, std::int32_t) {
        for (int i = 0; i < 3; ++i) {
            self.yield();
        }
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(timed.wait_participant(0));
    }
    EXPECT_TRUE(timed.wait_participant(0));
    const SwitchTiming timing = timed.switch_timing();
    EXPECT_EQ(timing.switches, 8u) << "four receipts by the participant, four by the owner";
    EXPECT_LE(timing.longest_wait_ns, timing.total_wait_ns);
    EXPECT_EQ(executor.switch_timing().switches, 0u) << "no timing when it is off";
}

// On fibers the participants share the owner's host thread, where a plain thread_local would be
// overwritten by whoever ran last: after the first round participant 0 would read 2 instead of its
// own 1. Rounds two and three read back 1, 2 and then 10, 20.
TEST_P(BatonTransport, ExecutionLocalValuesBelongToTheirParticipant) {
    execution_local<int>() = 100;
    std::vector<int> seen;
    for (int base : {1, 2}) {
        executor.spawn([&seen, base](BatonExecutor& self, std::int32_t) {
            execution_local<int>() = base;
            self.yield();
            seen.push_back(execution_local<int>());
            execution_local<int>() = base * 10;
            self.yield();
            seen.push_back(execution_local<int>());
        });
    }
    for (std::int32_t index : {0, 1, 0, 1, 0, 1}) {
        executor.wait_participant(index);
        EXPECT_EQ(execution_local<int>(), 100) << "the owner keeps its own value";
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 10, 20}));
}

TEST_P(BatonTransport, ThreadsRunOnTheirOwnHostThreadsFibersOnTheOwners) {
    const std::thread::id owner = std::this_thread::get_id();
    std::thread::id seen;
    std::string name;
    executor.spawn([&seen, &name](BatonExecutor&, std::int32_t) {
        seen = std::this_thread::get_id();
        name = platform::current_thread_name();
    });
    EXPECT_TRUE(executor.wait_participant(0));
    // One comparison checks both directions: the ids must match on fibers and must differ on
    // either thread transport.
    EXPECT_EQ(seen == owner, GetParam() == Transport::fibers);
    // A participant thread carries the guest's name, which profilers and the run benchmark look for.
    if (GetParam() != Transport::fibers) {
        EXPECT_EQ(name, guest_thread_name);
    }
}

TEST_P(BatonTransport, ParticipantsNeverRunTogether) {
    // Plain, unsynchronised state: only the baton orders the accesses.
    int inside = 0;
    int overlaps = 0;
    std::uint64_t total = 0;
    constexpr int participants = 3;
    constexpr int turns = 300;
    for (int i = 0; i < participants; ++i) {
        executor.spawn([&](BatonExecutor& self, std::int32_t) {
            for (int turn = 0; turn < turns; ++turn) {
                // The postfix increment compares the old value, so this counts an entry made while
                // another participant is still between the increment and the decrement.
                overlaps += inside++ != 0;
                total += 1;
                --inside;
                self.yield();
            }
        });
    }
    // One wait is one turn of one participant, giving 3 * 300 = 900 increments of total. At the
    // end the participants are still suspended in their last yield; the fixture's teardown throws
    // there, so they leave the loop without touching the captured locals again.
    for (int turn = 0; turn < turns; ++turn) {
        for (std::int32_t index = participants - 1; index >= 0; --index) {
            EXPECT_FALSE(executor.wait_participant(index));
            overlaps += inside != 0;
        }
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, std::uint64_t{participants} * turns);
}

INSTANTIATE_TEST_SUITE_P(Transports, BatonTransport,
                         testing::Values(Transport::waiting_threads, Transport::spinning_threads, Transport::fibers),
                         transport_name);

TEST(BatonExecutor, ConfigurationBeforeAndAfterSpawn) {
    BatonExecutor executor;
    executor.configure_spin_budget(100);
    EXPECT_EQ(message_of([&] { executor.configure_spin_budget(101); }), "spin budget exceeds 100 microseconds");
    executor.spawn([](BatonExecutor&, std::int32_t) {});
    struct Case {
        std::function<void()> step;
        const char* message;
    };
    // The second case passes a value that is also too large and still expects the spawn message,
    // which fixes the order of the two checks: spawn first, range second.
    const Case cases[] = {
        {[&] { executor.configure_spin_budget(0); }, "spin budget must be configured before spawn"},
        {[&] { executor.configure_spin_budget(101); }, "spin budget must be configured before spawn"},
        {[&] { executor.configure_timing(true); }, "timing must be configured before spawn"},
        {[&] { executor.configure_fiber_mode(true); }, "fiber mode must be configured before spawn"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message_of(c.step), c.message);
    }
    executor.join_all();
    // Joining does not reopen configuration, and even a request for the mode already in use is
    // refused.
    EXPECT_EQ(message_of([&] { executor.configure_fiber_mode(false); }), "fiber mode must be configured before spawn");
}

TEST(BatonExecutor, FiberTransportMisuse) {
    {
        BatonExecutor executor;
        executor.configure_fiber_mode(true);
        EXPECT_EQ(message_of([&] { executor.yield(); }), "fiber yield outside guest stack");
        EXPECT_EQ(message_of([&] { executor.wait_participant(0); }), "fiber participant");
        executor.configure_fiber_mode(true);   // already on: nothing changes
        executor.spawn([](BatonExecutor&, std::int32_t) {});
        std::string from_other_thread;
        // Joining before the comparison makes the string readable here without a lock. The refused
        // call must also leave the participant untouched, since the owner runs it to its end right
        // after.
        std::thread([&] { from_other_thread = message_of([&] { executor.wait_participant(0); }); }).join();
        EXPECT_EQ(from_other_thread, "fiber scheduler must stay on its owning stack and thread");
        EXPECT_TRUE(executor.wait_participant(0));
    }
    {
        int error = 0;
        // Makes the thread a fiber before the executor sees it. It is converted back at the end of
        // the block so that the later blocks start on a plain thread.
        ASSERT_NE(platform::convert_thread_to_fiber(nullptr, error), nullptr);
        BatonExecutor executor;
        EXPECT_EQ(message_of([&] { executor.configure_fiber_mode(true); }),
                  "nested or externally owned fiber transport");
        EXPECT_TRUE(platform::convert_fiber_to_thread());
    }
    {
        ExecutionLocalContext foreign;
        set_current_execution_context(&foreign);
        BatonExecutor executor;
        EXPECT_EQ(message_of([&] { executor.configure_fiber_mode(true); }),
                  "nested or externally owned fiber transport");
        // The current context points at a local of this block and has to be cleared before that
        // local goes away.
        set_current_execution_context(nullptr);
    }
    {
        BatonExecutor executor;
        executor.configure_fiber_mode(true);
        executor.configure_fiber_mode(false);
        EXPECT_FALSE(platform::is_thread_a_fiber());
        executor.spawn([](BatonExecutor&, std::int32_t) {});
        EXPECT_TRUE(executor.wait_participant(0)) << "back on the thread transport";
    }
}

TEST(BatonExecutor, ThreadTransportYieldOutsideParticipantIsRefused) {
    BatonExecutor executor;
    EXPECT_EQ(message_of([&] { executor.yield(); }), "baton yield outside participant");
    EXPECT_EQ(message_of([&] { executor.wait_participant(3); }), "baton participant");
}

// Spins until the calling thread's own counter has advanced by the given amount. The argument is
// compared with the counter as it is, and the test below holds its samples against the same
// numbers.
void burn_cpu(std::uint64_t nanoseconds) {
    const platform::ThreadCycles start = platform::thread_cycle_time();
    while (platform::thread_cycle_time().cycles - start.cycles < nanoseconds) {
    }
}

TEST(BatonExecutor, FiberCycleSamplesAccumulateOverRuns) {
    BatonExecutor executor;
    executor.configure_timing(true);
    executor.configure_fiber_mode(true);
    std::vector<CycleSample> samples;
    for (int i = 0; i < 2; ++i) {
        executor.spawn([&samples](BatonExecutor& self, std::int32_t) {
            burn_cpu(2'000'000);
            samples.push_back(self.sample_cycles());
            self.yield();
            burn_cpu(2'000'000);
            samples.push_back(self.sample_cycles());
        });
    }
    // Only participant 1 is driven, so the two samples come from one fiber, and its owner value is
    // 1 | fiber_owner_bit = 0x80000001.
    executor.wait_participant(1);
    burn_cpu(5'000'000);   // the owner's time is no participant's
    executor.wait_participant(1);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].owner, 0x8000'0001u);
    EXPECT_TRUE(samples[0].valid && samples[1].valid);
    EXPECT_GE(samples[0].cycles, 2'000'000u);
    EXPECT_GE(samples[1].cycles, samples[0].cycles + 2'000'000u);
    // Were the owner's burn charged to the fiber, the samples would differ by at least 2 + 5 + 2
    // million less the first burn, that is 7 million, and break this bound.
    EXPECT_LT(samples[1].cycles, samples[0].cycles + 5'000'000u);

    const CycleSample owner = executor.sample_cycles();
    EXPECT_TRUE(owner.valid);
    EXPECT_EQ(owner.owner, platform::current_thread_id());
    // Starts with non-zero values so that the empty sample given to a thread other than the owner
    // is seen to overwrite each field.
    CycleSample other{1, 1, true};
    std::thread([&] { other = executor.sample_cycles(); }).join();
    EXPECT_FALSE(other.valid);
    EXPECT_EQ(other.owner, 0u);
    EXPECT_EQ(other.cycles, 0u);
}

TEST(BatonExecutor, FiberCyclesAreInvalidWithoutTiming) {
    BatonExecutor executor;
    executor.configure_fiber_mode(true);
    // Prefilled as valid, so the checks prove that a sample was written. Without timing it still
    // names the fiber, index 0 with the owner bit set, but carries no cycles.
    CycleSample sample{1, 0, true};
    executor.spawn([&sample](BatonExecutor& self, std::int32_t) { sample = self.sample_cycles(); });
    executor.wait_participant(0);
    EXPECT_FALSE(sample.valid);
    EXPECT_EQ(sample.owner, 0x8000'0000u);
    EXPECT_EQ(sample.cycles, 0u);
}

}  // namespace
}  // namespace zvk::guest_os
