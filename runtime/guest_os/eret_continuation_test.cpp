/*
 * Drives the guest thread transport with a small synthetic OS and checks who runs, with which
 * registers and on which native stack. The boot participant ERETs to A; A and B then count, park,
 * save their context and ERET to each other until A asks to stop. The participants work on the
 * transport's shared context, so each handler saves it before loading the other owner's. Further
 * tests replace the guest entry or change one setting to reach the error paths, and every test
 * runs once in each executor mode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/guest_os/eret_continuation.h"

namespace zvk::guest_os {
namespace {

using Transport = GuestThreadTransport<zadezo_context>;

constexpr std::uint32_t reset_pc = 0x8000'0400;
constexpr std::uint32_t thread_a = 0x8030'0000;   // OSThread records
constexpr std::uint32_t thread_b = 0x8030'0200;
// A start PC also selects the thread: run_guest takes entry_a as A and any PC other than reset_pc
// and entry_a as B.
constexpr std::uint32_t entry_a = 0x8010'0000;
constexpr std::uint32_t entry_b = 0x8020'0000;

// Returns the message of a std::exception thrown by f, or a fixed text when f returns normally, so
// a missing failure shows up as a plain string mismatch.
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// A tiny console OS: two threads that count in t0, take an interrupt every round, and an
// exception handler that saves the interrupted thread, picks the other one and ends in ERET.
struct SyntheticOs {
    // The handler's copy of an interrupted thread: all its registers and the PC at which it was
    // parked.
    struct Saved {
        zadezo_context context{};
        std::uint32_t pc = 0;
    };
    Transport transport;
    std::map<std::uint32_t, Saved> saved;
    std::vector<std::string> log;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> boundaries;
    std::map<std::uint32_t, std::thread::id> host_threads;
    // Addresses of a local in each thread body, kept for comparison only and not dereferenced.
    std::map<std::uint32_t, const void*> native_stacks;
    int resume_hooks = 0;
    // Three rounds need seven hand-offs: one from boot and six between A and B.
    int rounds = 3;
    std::uint32_t handler_runs = 0;
    // Changes to the well-behaved guest, one per edge case.
    bool park_before_eret = true;
    // Added only when the target was saved before, so a first start at entry_b is unaffected.
    std::uint32_t resume_pc_skew = 0;

    explicit SyntheticOs(bool fibers) {
        if (fibers) {
            transport.executor.configure_fiber_mode(true);
        }
        // Runs on the participant's own side, both before its guest entry and after each
        // resumption, so its count is starts plus resumptions.
        transport.resume_hook = [this](zadezo_context& context) {
            ++resume_hooks;
            execution::apply_float_register_mode(context);
        };
        transport.boundary_observer = [this](Transport::EretBoundary b, const zadezo_context&) {
            boundaries.emplace_back(b.from_owner, b.to_owner, b.resume_pc);
        };
        transport.guest_entry = [this](zadezo_context& context, std::uint32_t pc) { run_guest(context, pc); };
    }

    void run_guest(zadezo_context& context, std::uint32_t pc) {
        if (pc == reset_pc) {
            // osStartThread of the first thread: the boot context never runs again.
            execution::reset_thread_context(context, 0xA, 0x8040'0000);
            // No ERET can target owner 0, so this call must not return; if it did, the next line
            // would add an entry that the expected log lacks.
            handle_eret_continuation(transport, thread_a, entry_a, context);
            log.push_back("boot resumed");
            return;
        }
        thread_body(context, pc == entry_a ? thread_a : thread_b, pc);
    }

    void thread_body(zadezo_context& context, std::uint32_t owner, std::uint32_t entry) {
        const std::string name = owner == thread_a ? "A" : "B";
        host_threads[owner] = std::this_thread::get_id();
        std::uint64_t native_rounds = 0;   // lives on this owner's native stack only
        native_stacks[owner] = &native_rounds;
        // Taken at the start and compared after every resumption, which shows that the register
        // came back with this owner's context.
        const std::uint64_t argument = context.gpr[4];
        for (int round = 0; round < rounds; ++round) {
            context.gpr[8] += 1;
            ++native_rounds;
            // A different PC each round, so a stale record cannot match: A parks at 0x80100040,
            // then 0x80100044, then 0x80100048.
            const std::uint32_t interrupted = entry + 0x40 + 4 * static_cast<std::uint32_t>(round);
            if (park_before_eret) {
                park_eret_continuation(transport, interrupted);
            }
            // Returns only after the other owner has ERETed back here, so the log entry below
            // describes the state after resumption.
            exception_handler(context, owner, interrupted);
            log.push_back(name + std::to_string(round) + " t0=" + std::to_string(context.gpr[8]) +
                          " native=" + std::to_string(native_rounds) + " v0=" + std::to_string(context.gpr[2]) +
                          " a0=" + std::to_string(context.gpr[4] == argument));
            // A stops the run while B is still waiting inside its third handler, which is why the
            // log has no B2 entry.
            if (owner == thread_a && round + 1 == rounds) {
                transport.request_stop();
            }
        }
    }

    void exception_handler(zadezo_context& context, std::uint32_t owner, std::uint32_t interrupted) {
        // Must come before the context is overwritten below, because the reference names the
        // registers both owners share.
        saved[owner] = {context, interrupted};
        const std::uint32_t next = owner == thread_a ? thread_b : thread_a;
        std::uint32_t target_pc = 0;
        if (const auto found = saved.find(next); found != saved.end()) {
            context = found->second.context;
            target_pc = found->second.pc + resume_pc_skew;
        } else {
            execution::reset_thread_context(context, 0xB, 0x8041'0000);
            target_pc = entry_b;
        }
        // Written after the restore, which would otherwise replace it. The count spans both
        // owners: A's first run gives 101 and B's gives 102, so A resumes with 102.
        context.gpr[2] = 100 + ++handler_runs;   // the handler's return value, set before ERET
        handle_eret_continuation(transport, next, target_pc, context);
    }
};

// The parameter selects the executor mode: true for fibers, false for threads.
class EretContinuation : public testing::TestWithParam<bool> {};

TEST_P(EretContinuation, TwoOwnersAlternateOnTheirOwnStacks) {
    SyntheticOs os(GetParam());
    os.transport.run(reset_pc, 100);
    EXPECT_EQ(os.log, (std::vector<std::string>{
                          "A0 t0=1 native=1 v0=102 a0=1",   // resumed by B's first handler run
                          "B0 t0=1 native=1 v0=103 a0=1",
                          "A1 t0=2 native=2 v0=104 a0=1",
                          "B1 t0=2 native=2 v0=105 a0=1",
                          "A2 t0=3 native=3 v0=106 a0=1",
                      }));
    using B = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    EXPECT_EQ(os.boundaries, (std::vector<B>{{0, thread_a, entry_a},
                                             {thread_a, thread_b, entry_b},
                                             {thread_b, thread_a, entry_a + 0x40},
                                             {thread_a, thread_b, entry_b + 0x40},
                                             {thread_b, thread_a, entry_a + 0x44},
                                             {thread_a, thread_b, entry_b + 0x44},
                                             {thread_b, thread_a, entry_a + 0x48}}));
    EXPECT_EQ(os.resume_hooks, 3 + 5) << "boot, A and B start through the hook; five resumptions";
    // Both bodies are still suspended on their stacks when these locals are recorded, so one
    // shared stack could not pass unnoticed.
    EXPECT_NE(os.native_stacks[thread_a], os.native_stacks[thread_b]);
    EXPECT_EQ(os.host_threads[thread_a] == os.host_threads[thread_b], GetParam()) << "fibers share the owner's thread";
    // Boot gets no record, as the run loop adds one only for an owner named by an ERET.
    EXPECT_EQ(os.transport.continuations.size(), 2u);
    // B's third park, in round 2: 0x40 + 4 * 2 = 0x48.
    EXPECT_EQ(os.transport.continuations[thread_b].resume_pc, entry_b + 0x48);
    EXPECT_TRUE(os.transport.continuations[thread_b].parked);
    EXPECT_FALSE(os.transport.in_guest_execution);
}

TEST_P(EretContinuation, EretToTheCurrentOwnerOnlyNotifies) {
    SyntheticOs os(GetParam());
    os.transport.guest_entry = [&os](zadezo_context& context, std::uint32_t pc) {
        if (pc == reset_pc) {
            handle_eret_continuation(os.transport, thread_a, entry_a, context);
            return;
        }
        park_eret_continuation(os.transport, 0x8010'0080);
        const ContinuationRecord before = os.transport.continuations.at(thread_a);
        context.gpr[9] = 77;
        // The PC differs from the parked 0x80100080 on purpose: an ERET to the running owner
        // reports the boundary and returns before any PC check, yield or hook, leaving record and
        // registers alone.
        handle_eret_continuation(os.transport, thread_a, 0x8010'0090, context);
        const ContinuationRecord& after = os.transport.continuations.at(thread_a);
        os.log.push_back(std::to_string(after.resume_pc == before.resume_pc && after.parked) + " " +
                         std::to_string(context.gpr[9]));
        os.transport.request_stop();
    };
    os.transport.run(reset_pc, 10);
    EXPECT_EQ(os.log, std::vector<std::string>{"1 77"});
    EXPECT_EQ(os.boundaries.back(), std::make_tuple(thread_a, thread_a, 0x8010'0090u));
    // The two calls are the starts of boot and A.
    EXPECT_EQ(os.resume_hooks, 2) << "no resumption happened";
}

// Each case breaks one rule and expects its exact message from run, whether a participant or the
// run loop raised it. With limit 3, boot to A, A to B and B to A pass, and the fourth hand-off
// throws. The skewed PC fails at B's first ERET, which names 0x80100044 while A is parked at
// 0x80100040.
TEST_P(EretContinuation, BrokenHandOffsFail) {
    struct Case {
        const char* name;
        std::function<void(SyntheticOs&)> change;
        std::uint64_t limit;
        const char* message;
    };
    const Case cases[] = {
        {"never parked", [](SyntheticOs& os) { os.park_before_eret = false; }, 100, "missing parked continuation"},
        {"wrong resume pc", [](SyntheticOs& os) { os.resume_pc_skew = 4; }, 100, "unobserved guest resume PC"},
        {"hand-off limit", [](SyntheticOs&) {}, 3, "guest handoff limit"},
        {"boot parks",
         [](SyntheticOs& os) {
             os.transport.guest_entry = [&os](zadezo_context&, std::uint32_t) { park_eret_continuation(os.transport, 4); };
         },
         100, "invalid map<K, T> key"},
        {"ERET to owner 0",
         [](SyntheticOs& os) {
             os.transport.guest_entry = [&os](zadezo_context& context, std::uint32_t) {
                 handle_eret_continuation(os.transport, 0, 4, context);
             };
         },
         100, "invalid guest ERET owner"},
        {"participant returns", [](SyntheticOs& os) { os.transport.guest_entry = [](zadezo_context&, std::uint32_t) {}; },
         100, "guest participant exited early"},
    };
    for (const Case& c : cases) {
        // A fresh OS per case, since hand-off counts and records persist in the transport.
        SyntheticOs os(GetParam());
        c.change(os);
        EXPECT_EQ(message_of([&] { os.transport.run(reset_pc, c.limit); }), c.message) << c.name;
        // The scope object in the run loop clears the flag even when the wait throws.
        EXPECT_FALSE(os.transport.in_guest_execution) << c.name;
    }
}

TEST_P(EretContinuation, KnownOwnerMustBeResumedAtItsParkedPc) {
    // The run loop's own check: a hand-off that slipped past the ERET's check still stops.
    SyntheticOs os(GetParam());
    os.transport.guest_entry = [&os](zadezo_context& context, std::uint32_t pc) {
        if (pc == reset_pc) {
            handle_eret_continuation(os.transport, thread_a, entry_a, context);
            return;
        }
        if (pc == entry_a) {
            park_eret_continuation(os.transport, entry_a + 8);
            handle_eret_continuation(os.transport, thread_b, entry_b, context);
            return;
        }
        park_eret_continuation(os.transport, entry_b + 8);
        // Sets the target by hand and yields directly, skipping handle_eret_continuation. A is
        // parked at entry_a + 8, so the loop finds its record but rejects entry_a + 12.
        os.transport.next_owner = thread_a;
        os.transport.next_resume_pc = entry_a + 12;
        os.transport.executor.yield();
    };
    EXPECT_EQ(message_of([&] { os.transport.run(reset_pc, 100); }), "unobserved guest resume PC");
}

// Without run the guest flag stays false, so both calls throw before they look up a record. The
// ERET reports an invalid owner here even though thread_a is a valid target.
TEST_P(EretContinuation, OutsideGuestExecution) {
    SyntheticOs os(GetParam());
    zadezo_context context{};
    EXPECT_EQ(message_of([&] { park_eret_continuation(os.transport, 0x8000'0180); }),
              "continuation outside guest execution");
    EXPECT_EQ(message_of([&] { handle_eret_continuation(os.transport, thread_a, entry_a, context); }),
              "invalid guest ERET owner");
}

INSTANTIATE_TEST_SUITE_P(Transports, EretContinuation, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Fibers" : "Threads"; });

}  // namespace
}  // namespace zvk::guest_os
