/*
 * Exercises the native thread, queue, event and video services by calling SDK routine addresses
 * through the dispatcher, with arguments placed in guest registers and on the guest stack. Each
 * test builds a rig that ties a session, a scheduler and the registered services to one guest RAM,
 * initialises the OS and creates its queues before using them. Results are read from the return
 * register, guest memory, the session's counters and the order of log lines. Some threads are made
 * by osCreateThread; others are host callables that make the same calls from inside the run loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/queue_services.h"
#include "runtime/guest_os/thread_scheduler.h"
#include "runtime/guest_os/thread_services.h"
#include "runtime/guest_os/time_services.h"
#include "runtime/guest_os/vi_services.h"

namespace zvk::guest_os::testing {
namespace {

constexpr std::uint32_t queue = 0x8020'0000;
constexpr std::uint32_t queue_messages = 0x8020'0100;
constexpr std::uint32_t vi_queue = 0x8020'0200;
constexpr std::uint32_t vi_messages = 0x8020'0300;
constexpr std::uint32_t other_queue = 0x8020'0400;
constexpr std::uint32_t thread_a = 0x8020'1000;
constexpr std::uint32_t thread_b = 0x8020'1200;
constexpr std::uint32_t thread_stack_top = 0x8030'0000;
constexpr std::uint32_t destination = 0x8020'2000;
// Posted by the rig's destructor to end logging threads that are still parked on queue.
constexpr std::uint32_t logger_stop = 0xFF;

std::uint32_t os(SdkRoutine routine) { return routine_address(routine); }

/// The translated fixture program in the native OS mode: a real scheduler and the native
/// initialisation, thread, queue and time services.
struct NativeServicesRig : DispatchFixture {
    // The base fixture is built before this member, so view() already has RAM to describe when the
    // scheduler takes it.
    NativeServicesRig() : scheduler(view()) {
        session.translated_os = false;
        session.guest_leaf_checks = false;
        session.scheduler = &scheduler;
        EXPECT_TRUE(register_thread_services(session.native_services));
        EXPECT_TRUE(register_queue_services(session.native_services));
        EXPECT_TRUE(register_time_services(session.native_services));
        EXPECT_TRUE(register_vi_services(session.native_services));
    }
    /// Threads parked inside `dispatch` cannot be unwound: the logging threads are told to end.
    ~NativeServicesRig() {
        // Each turn posts one stop message and runs the threads so that a parked one can take it
        // and end. The limit of eight turns keeps a thread that never ends from hanging the test.
        // The scheduler is still alive here, since members are destroyed after this body.
        for (int turn = 0; turn < 8 && scheduler.parked_threads() != 0; ++turn) {
            scheduler.post_message(queue, logger_stop, false);
            scheduler.run_guest_threads(100);
        }
    }
    guest_os::GuestMemoryView view() { return {rdram(), execution::rdram_size, guest_os::host_order_words}; }

    void create_queue(std::uint32_t q, std::uint32_t messages, std::uint32_t capacity) {
        call(os(SdkRoutine::create_mesg_queue), q, messages, capacity);
    }
    /// osCreateThread(thread, id, entry, argument) with the stack top and priority on the stack.
    void create_thread(std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint32_t argument,
                       std::uint32_t priority) {
        // In the MIPS calling convention the first four arguments travel in registers, with 16
        // bytes of stack reserved for them. The fifth and sixth therefore lie at sp + 16 and sp +
        // 20.
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx.gpr[29]);
        put_word(sp + 16, thread_stack_top);
        put_word(sp + 20, priority);
        // The call below passes three arguments, so the fourth goes into its register by hand. It
        // is sign-extended because that is how a 64-bit register holds a 32-bit value.
        ctx.gpr[7] = execution::sign_extend_32(argument);
        call(os(SdkRoutine::create_thread), thread, static_cast<std::uint32_t>(id), entry);
    }
    // Reads the low half of the return register as signed, so a failed call shows as -1.
    std::int32_t result() const { return static_cast<std::int32_t>(ctx.gpr[2]); }

    ThreadScheduler scheduler;
};

TEST(NativeOsServices, CallsTheRunCannotServeEndIt) {
    struct Case {
        const char* name;
        std::function<void(NativeServicesRig&)> run;
        const char* category;
        const char* operation;
        std::uint32_t target;
    };
    const std::vector<Case> cases = {
        {"a second osCreateThread of one record",
         [](NativeServicesRig& r) {
             // This first creation is valid. The second reuses the record, and its different id
             // does not make it acceptable.
             r.create_thread(thread_a, 1, sym::logging_thread, queue, 10);
             r.create_thread(thread_a, 2, sym::logging_thread, queue, 10);
         },
         "hle", "malformed-thread", os(SdkRoutine::create_thread)},
        {"osCreateThread before osInitialize",
         [](NativeServicesRig& r) {
             // The shared setup has already run osInitialize, so the flag is cleared to put the
             // session back before it.
             r.session.os_initialized = false;
             r.create_thread(thread_a, 1, sym::logging_thread, queue, 10);
         },
         "hle", "malformed-thread", os(SdkRoutine::create_thread)},
        {"an entry with no translated function",
         [](NativeServicesRig& r) { r.create_thread(thread_a, 1, 0x8000'4000, 0, 10); }, "generated",
         "thread-entry-unresolved", 0x8000'4000},
        {"the VI manager without event 3 is not substituted",
         [](NativeServicesRig& r) {
             r.call(os(SdkRoutine::set_event_mesg), 7, vi_queue, 0x77);
             r.create_thread(thread_a, 1, vi_manager_entry, 0, 10);
         },
         "generated", "thread-entry-unresolved", vi_manager_entry},
        {"a second VI manager runs its translated entry, which this program lacks",
         [](NativeServicesRig& r) {
             r.call(os(SdkRoutine::set_event_mesg), 7, vi_queue, 0x77);
             // Unlike the case before, event 3 is registered as well as event 7, so the missing
             // event is no longer what prevents the substitution.
             r.call(os(SdkRoutine::set_event_mesg), 3, vi_queue, 0x33);
             r.create_thread(thread_a, 1, vi_manager_entry, 0, 10);
             r.create_thread(thread_b, 1, vi_manager_entry, 0, 10);
         },
         "generated", "thread-entry-unresolved", vi_manager_entry},
        {"osStartThread of a record never created",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::start_thread), thread_b); }, "hle", "unknown-thread",
         os(SdkRoutine::start_thread)},
        {"osGetThreadPri of a record never created",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::get_thread_pri), thread_b); }, "hle", "unknown-thread",
         os(SdkRoutine::get_thread_pri)},
        {"a send to a queue not created", [](NativeServicesRig& r) { r.call(os(SdkRoutine::send_mesg), other_queue, 1, 0); },
         "hle", "invalid-send", os(SdkRoutine::send_mesg)},
        {"a send with block flag 2", [](NativeServicesRig& r) { r.call(os(SdkRoutine::send_mesg), queue, 1, 2); }, "hle",
         "invalid-send", os(SdkRoutine::send_mesg)},
        {"a receive with block flag 2", [](NativeServicesRig& r) { r.call(os(SdkRoutine::recv_mesg), queue, 0, 2); },
         "hle", "invalid-block-mode", os(SdkRoutine::recv_mesg)},
        {"a receive from a queue not created",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::recv_mesg), other_queue, destination, 0); }, "hle",
         "unknown-queue-80200400", os(SdkRoutine::recv_mesg)},
        {"a blocking receive outside the threads",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::recv_mesg), queue, destination, 1); }, "hle", "blocking-recv",
         os(SdkRoutine::recv_mesg)},
        {"a blocking send to a full queue outside the threads",
         [](NativeServicesRig& r) {
             // A capacity of 1 lets the first send fill the queue. The second asks to block, and
             // outside the threads there is none to park.
             r.create_queue(other_queue, queue_messages + 0x80, 1);
             r.call(os(SdkRoutine::send_mesg), other_queue, 1, 0);
             r.call(os(SdkRoutine::send_mesg), other_queue, 2, 1);
         },
         "hle", "blocking-send-outside-thread", os(SdkRoutine::send_mesg)},
        {"a mode record reaching past RAM",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::vi_set_mode), 0x803F'FFB4); }, "hle", "invalid-vi-mode",
         os(SdkRoutine::vi_set_mode)},
        {"a retrace event with a count of 0",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::vi_set_event), vi_queue, 0x77, 0); }, "hle",
         "invalid-vi-event", os(SdkRoutine::vi_set_event)},
        {"a retrace event on a queue not created",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::vi_set_event), other_queue, 0x77, 1); }, "hle",
         "invalid-vi-event", os(SdkRoutine::vi_set_event)},
        {"a frame buffer outside RAM",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::vi_swap_buffer), 0x8040'0000); }, "hle",
         "invalid-framebuffer", os(SdkRoutine::vi_swap_buffer)},
        {"an empty poll under the leaf checks whose own routine answers 0",
         [](NativeServicesRig& r) {
             r.session.guest_leaf_checks = true;
             r.call(os(SdkRoutine::recv_mesg), queue, 0, 0);
         },
         "guest-leaf", "queue-empty-result", os(SdkRoutine::recv_mesg)},
        {"an empty poll under the leaf checks on a stack off its 8-byte grid",
         [](NativeServicesRig& r) {
             r.session.guest_leaf_checks = true;
             // Moves the stack pointer 4 bytes off its grid before the same empty poll as in the
             // case above.
             r.ctx.gpr[29] += 4;
             r.call(os(SdkRoutine::recv_mesg), queue, 0, 0);
         },
         "guest-leaf", "queue-stack-range", os(SdkRoutine::recv_mesg)},
        {"a thread made under the leaf checks after one made without them",
         [](NativeServicesRig& r) {
             // The first thread is made while the checks are off. Turning them on between the two
             // creations is what the second one trips over.
             r.create_thread(thread_a, 1, sym::logging_thread, queue, 10);
             r.session.guest_leaf_checks = true;
             r.create_thread(thread_b, 2, sym::logging_thread, queue, 10);
         },
         "guest-leaf", "thread-mask-index", os(SdkRoutine::create_thread)},
        {"an event registered for a queue not created",
         [](NativeServicesRig& r) { r.call(os(SdkRoutine::set_event_mesg), 5, other_queue, 1); }, "hle", "unknown-queue",
         os(SdkRoutine::set_event_mesg)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is built inside the callable, so every case starts from a new session with a
        // queue of eight messages and a VI queue of one, and nothing carries over to the next.
        expect_trap(
            [&c] {
                NativeServicesRig r;
                r.call(os(SdkRoutine::initialize));
                r.create_queue(queue, queue_messages, 8);
                r.create_queue(vi_queue, vi_messages, 1);
                c.run(r);
            },
            c.category, c.operation, c.target);
    }
}

// A receive on the SI event's queue keeps its return address and block flag; a blocking one also
// the latest dispatched calls, oldest first, with 0 in the places before the first call.
TEST(NativeOsServices, SiReceivesKeepTheirReturnAndTheCallsBeforeThem) {
    NativeServicesRig r;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(queue, queue_messages, 8);
    // Ties event 5 to this queue, which makes receives on it count as SI receives.
    r.call(os(SdkRoutine::set_event_mesg), 5, queue, 0x55);
    // The message has to be there first: a blocking receive on an empty queue outside the threads
    // would end the run.
    r.call(os(SdkRoutine::send_mesg), queue, 0x55, 0);
    r.call(os(SdkRoutine::recv_mesg), queue, destination, 1);
    EXPECT_EQ(r.result(), 0);
    EXPECT_EQ(r.session.si_receive_calls, 1u);
    EXPECT_EQ(r.session.last_si_receive_return, 0x8000'0100u) << "the call's ra";
    EXPECT_EQ(r.session.last_si_receive_block, 1u);
    std::array<std::uint32_t, 16> expected{};
    const std::uint32_t calls[] = {os(SdkRoutine::initialize), os(SdkRoutine::create_mesg_queue),
                                   os(SdkRoutine::set_event_mesg), os(SdkRoutine::send_mesg), os(SdkRoutine::recv_mesg)};
    // The five calls fill the last five of the 16 places, oldest first, and the eleven before them
    // stay 0.
    std::copy(std::begin(calls), std::end(calls), expected.end() - std::size(calls));
    EXPECT_EQ(r.session.last_si_dispatch_trace, expected);

    // A poll counts and keeps its flag, but leaves the calls of the last blocking receive.
    r.call(os(SdkRoutine::recv_mesg), queue, destination, 0);
    EXPECT_EQ(r.session.si_receive_calls, 2u);
    EXPECT_EQ(r.session.last_si_receive_block, 0u);
    EXPECT_EQ(r.session.last_si_dispatch_trace, expected);
    // Another queue's receive is not the SI's.
    r.create_queue(vi_queue, vi_messages, 1);
    // This queue is empty as well as unrelated to event 5; the count must stay at 2.
    r.call(os(SdkRoutine::recv_mesg), vi_queue, destination, 0);
    EXPECT_EQ(r.session.si_receive_calls, 2u);
}

TEST(NativeOsServices, ThreadsPrioritiesAndTheBootStart) {
    NativeServicesRig r;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(queue, queue_messages, 8);
    // A thread argument of 0 means the caller, which here is the boot code and not a created
    // thread.
    r.call(os(SdkRoutine::set_thread_pri), 0, 7);
    r.call(os(SdkRoutine::get_thread_pri), 0);
    EXPECT_EQ(r.result(), 7) << "before the boot start the caller's priority is the boot priority";
    r.create_thread(thread_a, -1, sym::logging_thread, queue, 12);
    r.create_thread(thread_b, 3, sym::logging_thread, queue, 10);
    // Creating a thread records it in the session and the journal but does not start it.
    EXPECT_EQ(r.session.threads.size(), 2u);
    EXPECT_EQ(r.session.journal.counts[journal_event::thread_created], 2u);
    r.call(os(SdkRoutine::get_thread_pri), thread_a);
    EXPECT_EQ(r.result(), 12);
    r.call(os(SdkRoutine::set_thread_pri), thread_a, 14);
    r.call(os(SdkRoutine::get_thread_pri), thread_a);
    EXPECT_EQ(r.result(), 14);

    // No VI event: the boot loop ends as soon as the thread waits on its empty queue.
    r.call(os(SdkRoutine::start_thread), thread_a);
    // The call has returned because the run loop ended, so the flag is down again. The thread
    // remains parked in its one blocking receive.
    EXPECT_FALSE(r.session.native_threads);
    EXPECT_EQ(r.scheduler.parked_threads(), 1u);
    EXPECT_EQ(r.session.blocking_receives, 1u);
    // Scheduler indexes follow the order of creation from 0, so index 1 is thread_b.
    EXPECT_EQ(r.scheduler.thread_info(1)->state, thread_state::none) << "the second was never started";
}

// A thread of negative id starts with Status 0xFF03, any other with 0x0400FF03, the exception level
// cleared as it is entered; the leaf checks' timing line shows the Status each entry starts with.
TEST(NativeOsServices, AThreadsIdDecidesItsInitialStatus) {
    NativeServicesRig r;
    std::ostringstream trace;
    const std::uint32_t mask = 0xAA;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(queue, queue_messages, 8);
    r.session.guest_leaf_checks = true;
    r.session.timing_trace = &trace;
    r.session.rcp_interrupt_mask = &mask;
    r.create_thread(thread_a, -1, sym::logging_thread, queue, 12);
    // An id of 0 tests the border: it is not negative, so it belongs with the positive ids.
    r.create_thread(thread_b, 0, sym::logging_thread, queue, 10);
    // The later thread is started first, so its line comes first in the trace whatever the order
    // of creation or the priorities.
    r.call(os(SdkRoutine::start_thread), thread_b);
    r.call(os(SdkRoutine::start_thread), thread_a);
    // The stream was declared after the rig and is destroyed before it. Clearing the pointer keeps
    // the rig's destructor, which runs threads again, away from a stream that is gone.
    r.session.timing_trace = nullptr;
    // The trace prints the entry address in hex without a prefix, so the expected text is built in
    // the same way.
    const std::string entry = [] {
        std::ostringstream text;
        text << std::hex << sym::logging_thread;
        return text.str();
    }();
    // Without a VI event each start runs its thread until it waits.
    EXPECT_EQ(trace.str(), "thread-entry-status\t" + entry + "\t400ff01\taa\n" + "thread-entry-status\t" + entry +
                               "\tff01\taa\n");
}

// A host thread body making calls through `dispatch` as a guest thread would.
std::int32_t host_thread(NativeServicesRig& r, std::uint32_t priority, std::function<void()> body) {
    // The body is copied into the scheduler's callable, but whatever it captures by reference has
    // to outlive the thread. Starting makes the thread ready; it runs once the loop picks it.
    const std::int32_t index = r.scheduler.create_thread(priority, [body](ThreadScheduler&, std::int32_t) { body(); });
    r.scheduler.start_thread(index);
    return index;
}

TEST(NativeOsServices, SendsAndPollsInsideTheRunLoop) {
    struct Case {
        const char* name;
        bool register_vi_event;
        std::function<void(NativeServicesRig&, std::vector<std::string>&)> body;
        // What the first run of the loop returns. A case that is stopped needs a second run to
        // finish its threads.
        std::int32_t first_run;
        std::vector<std::string> log;   // once every thread finished
    };
    const std::vector<Case> cases = {
        {"a successful send yields; a non-blocking send to a full queue answers -1 without switching", false,
         [](NativeServicesRig& r, std::vector<std::string>& log) {
             // The storage lies 0x80 bytes into the area of the first queue, whose eight 4-byte
             // messages take the first 32 bytes.
             r.create_queue(other_queue, queue_messages + 0x80, 1);
             r.call(os(SdkRoutine::send_mesg), other_queue, 1, 0);
             log.push_back("sent " + std::to_string(r.result()));
             // This thread outranks the caller yet must wait for a yield. If the failed send below
             // switched threads, its line would come before "full -1".
             host_thread(r, 9, [&log] { log.push_back("second high"); });
             r.call(os(SdkRoutine::send_mesg), other_queue, 2, 0);
             log.push_back("full " + std::to_string(r.result()));
         },
         run_result::all_finished, {"low", "high", "sent 0", "full -1", "second high"}},
        {"2,048 empty polls with event 7 registered stop the poller", true,
         [](NativeServicesRig& r, std::vector<std::string>& log) {
             // The 2,048th empty poll reaches the limit and forces one yield. The waiting higher
             // thread therefore logs before the poller, which then reports a count of 1.
             for (int i = 0; i < 2'048; ++i) r.call(os(SdkRoutine::recv_mesg), queue, 0, 0);
             log.push_back("polled " + std::to_string(r.session.forced_yields));
         },
         run_result::stop_requested, {"low", "high", "polled 1"}},
        {"without event 7 the poller is never stopped", false,
         [](NativeServicesRig& r, std::vector<std::string>& log) {
             // This goes past the 2,048 polls of the case above, so a count of 0 shows that the
             // registered event makes the difference. The higher thread has to wait until the
             // poller ends.
             for (int i = 0; i < 2'100; ++i) r.call(os(SdkRoutine::recv_mesg), queue, 0, 0);
             log.push_back("polled " + std::to_string(r.session.forced_yields));
         },
         run_result::all_finished, {"low", "polled 0", "high"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeServicesRig r;
        r.call(os(SdkRoutine::initialize));
        r.create_queue(queue, queue_messages, 8);
        r.create_queue(vi_queue, vi_messages, 1);
        if (c.register_vi_event) r.call(os(SdkRoutine::set_event_mesg), 7, vi_queue, 0x77);
        // No osStartThread call is made here to enter the boot loop, so the flag is set by hand
        // before the threads use the services.
        r.session.native_threads = true;
        std::vector<std::string> log;
        // A higher thread started from a running one waits for that one's next yield.
        host_thread(r, 5, [&] {
            log.push_back("low");
            host_thread(r, 9, [&log] { log.push_back("high"); });
            c.body(r, log);
        });
        EXPECT_EQ(r.scheduler.run_guest_threads(10'000), c.first_run);
        if (c.first_run != run_result::all_finished) {
            // The stop left threads unfinished. They must end before the log is compared, and
            // before the log and the case they refer to go away.
            EXPECT_EQ(r.scheduler.run_guest_threads(10'000), run_result::all_finished);
        }
        EXPECT_EQ(log, c.log);
    }
}

TEST(NativeOsServices, ASuccessfulSendYieldsToTheReceiverItWoke) {
    NativeServicesRig r;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(queue, queue_messages, 8);
    r.session.native_threads = true;
    std::vector<std::string> log;
    // The higher priority runs this thread first, so it is already waiting on the empty queue when
    // the sender gets its turn.
    host_thread(r, 9, [&] {
        r.call(os(SdkRoutine::recv_mesg), queue, destination, 1);
        log.push_back("received " + std::to_string(r.word(destination)));
    });
    host_thread(r, 5, [&] {
        // The block flag is 0, which concerns a full queue; the send still yields once it
        // succeeds. The receiver's line must therefore come before the sender's next one.
        r.call(os(SdkRoutine::send_mesg), queue, 42, 0);
        log.push_back("sender resumes");
    });
    EXPECT_EQ(r.scheduler.run_guest_threads(100), run_result::all_finished);
    EXPECT_EQ(log, (std::vector<std::string>{"received 42", "sender resumes"}));
}

TEST(NativeOsServices, OnlyADeliveredRetraceMessageCountsARetrace) {
    NativeServicesRig r;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(queue, queue_messages, 8);
    // Sets the retrace event directly: its queue, the message that marks a retrace, and a count of
    // 1.
    r.session.vi_event = {queue, 0x99, 1};
    // All three turns receive the same message. The first has 0 delivered against 0 counted, so it
    // adds nothing; the second has 1 against 0 and counts; the third has 1 against 1 and adds
    // nothing again.
    for (const std::uint64_t delivered : {0u, 1u, 1u}) {
        r.session.progress().vi_messages_delivered = delivered;
        r.call(os(SdkRoutine::send_mesg), queue, 0x99, 0);
        r.call(os(SdkRoutine::recv_mesg), queue, destination, 0);
        EXPECT_EQ(r.result(), 0);
    }
    EXPECT_EQ(r.session.progress().vi_retraces, 1u) << "only the message beyond the retraces consumed";
    EXPECT_EQ(r.session.journal.counts[9], 1u);
    EXPECT_EQ(r.session.successful_receives, 3u);
}

TEST(NativeOsServices, TheVideoInterfaceServices) {
    NativeServicesRig r;
    r.call(os(SdkRoutine::initialize));
    r.create_queue(vi_queue, vi_messages, 1);
    constexpr std::uint32_t mode = last_vi_mode_record;   // the last record wholly in RAM
    r.put_word(mode + 4, 0x0000'311E);                     // control
    r.put_word(mode + 28, 0x006C'02EC);                    // H_START
    r.call(os(SdkRoutine::vi_set_mode), mode);
    EXPECT_EQ(r.session.vi_mode, mode);
    EXPECT_EQ(r.session.vi_registers.h_start, 0x006C'02ECu);
    // Black zeroes the start register but leaves the chosen mode in place, which is why turning it
    // off can restore the value.
    r.call(os(SdkRoutine::vi_black), 1);
    EXPECT_TRUE(r.session.vi_black);
    EXPECT_EQ(r.session.vi_registers.h_start, 0u);
    r.call(os(SdkRoutine::vi_black), 0);
    EXPECT_EQ(r.session.vi_registers.h_start, 0x006C'02ECu) << "the mode's H_START again";

    r.call(os(SdkRoutine::vi_set_event), vi_queue, 0x77, 2);
    EXPECT_EQ(r.session.vi_event.retrace_count, 2u);
    EXPECT_EQ(r.session.journal.counts[journal_event::retrace_target_set], 1u);

    r.call(os(SdkRoutine::vi_swap_buffer), 0x8010'0000);
    // No retrace comes between the two swaps, so this one replaces the next buffer and not the
    // current one.
    r.call(os(SdkRoutine::vi_swap_buffer), 0x8020'0000);
    r.call(os(SdkRoutine::vi_get_current_framebuffer));
    EXPECT_EQ(r.ctx.gpr[2], execution::sign_extend_32(0x8010'0000)) << "the first stays current";
    r.call(os(SdkRoutine::vi_get_next_framebuffer));
    EXPECT_EQ(r.ctx.gpr[2], execution::sign_extend_32(0x8020'0000));
    EXPECT_EQ(r.session.vi_swap_calls, 2u);

    // 0x41 joins gamma on (0x01) and dither filter on (0x40). The mode's control 0x311E already
    // has the gamma bit 0x08; the filter clears the anti-alias bits 0x300 and sets 0x10000, which
    // gives 0x1301E.
    r.call(os(SdkRoutine::vi_set_special_features), 0x41);
    EXPECT_EQ(r.session.vi_special_features, 0x41u);
    EXPECT_EQ(r.session.vi_registers.control, 0x0001'301Eu);
}

// Checks the flag arithmetic alone, without a rig. Each on flag is applied before its off flag, so
// off wins when both are given.
TEST(ViSpecialFeatures, FlagsApplyInOrder) {
    struct Case {
        std::uint32_t control, mode_control, flags, expected;
    };
    for (const Case c : {
             Case{0x0000'0000, 0, 0x01, 0x0000'0008},   // gamma on
             Case{0x0000'000C, 0, 0x0A, 0x0000'0000},   // gamma and gamma dither off
             Case{0x0000'0008, 0, 0x03, 0x0000'0000},   // on then off: off wins
             Case{0x0000'0000, 0, 0x14, 0x0000'0014},   // gamma dither and divot on
             Case{0x0000'0010, 0, 0x20, 0x0000'0000},   // divot off
             Case{0x0000'0300, 0, 0x40, 0x0001'0000},   // dither filter: anti-alias bits cleared
             Case{0x0001'0100, 0x0000'0200, 0x80, 0x0000'0200},   // filter off: the mode's bits back
             Case{0x0000'0000, 0x0000'0300, 0xC0, 0x0000'0300},   // on then off
         }) {
        // For flags 0xC0 with mode bits 0x300, 0x40 first sets 0x10000 and 0x80 then clears it and
        // brings back 0x300. In the case before it, control's own 0x100 is replaced by the mode's
        // 0x200 and not merged with it.
        EXPECT_EQ(vi_special_features_control(c.control, c.mode_control, c.flags), c.expected)
            << std::hex << c.control << " " << c.flags;
    }
}

}  // namespace
}  // namespace zvk::guest_os::testing
