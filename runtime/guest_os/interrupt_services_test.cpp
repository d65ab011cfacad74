/*
 * Drives the native interrupt side (VI retraces, SI completions, OS timers), the time services and
 * host-to-guest calls against a small translated guest program, and compares what the guest
 * received with the emulated clock. Many tests build a rig that joins a session, a scheduler and a
 * host; the interrupt cases then arm timers or set pending state, serve a VI interval or a
 * retrace, and read back queues, counters and the log a guest thread left in guest RAM. State that
 * must not occur is tested by expecting the run to end with a given category, operation and guest
 * address.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/guest_calls.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/thread_scheduler.h"
#include "runtime/guest_os/time_services.h"

namespace zvk::guest_os::testing {
namespace {

// The addresses are KSEG0 ones inside guest RAM and are spaced so that queue headers, message
// buffers, timers, the log and the stack do not overlap.
constexpr std::uint32_t queue = 0x8020'0000;
constexpr std::uint32_t queue_messages = 0x8020'0100;
constexpr std::uint32_t vi_queue = 0x8020'0200;
constexpr std::uint32_t vi_messages = 0x8020'0300;
constexpr std::uint32_t timer_a = 0x8020'1000;
// Exactly 0x20 bytes after timer_a, so the two timer structures lie side by side.
constexpr std::uint32_t timer_b = 0x8020'1020;
constexpr std::uint32_t log_area = 0x8021'0000;
constexpr std::uint32_t thread_stack_top = 0x8030'0000;
// The message values differ from one another so that a log shows which source posted. They must
// also be nonzero, because reading the log back stops at the first zero word.
constexpr std::uint32_t si_message = 0x51;
constexpr std::uint32_t timer_message = 0x55;
constexpr std::uint32_t vi_message = 0x77;
constexpr std::uint32_t logger_stop = 0xFF;

/// The session's neighbours as far as the interrupt side needs them: the due work after each charge.
struct DueWorkHost final : DispatchHost {
    // Has to be set before the first dispatched call, since due work is delivered through it
    // without a null check.
    DispatchSession* session = nullptr;
    void deliver_due_guest_work(std::uint32_t guest_address) override {
        // The one callback here that acts. It makes timers and SI completions go out during
        // ordinary guest calls too, so a guest thread's own calls can trigger deliveries.
        guest_os::deliver_due_guest_work(*session, guest_address);
    }
    void write_progress_snapshot(std::string_view) override {}
    void controller_read_start_before() override {}
    void controller_read_start_after(bool) override {}
    void controller_get_data_before() override {}
    bool sp_task_active() override { return false; }
    void sp_task_start(std::uint32_t) override {}
    // Returning false declines to replace the routine's body, so dispatch carries on with the
    // service or translated code under test.
    bool replace_os_body(SdkRoutine, DispatchCall&) override { return false; }
    bool validate_vi_mode(const guest_os::GuestMemoryView&, std::uint32_t) override { return true; }
    void apply_vi_black(bool) override {}
    std::uint32_t apply_vi_special_features(std::uint32_t, std::uint32_t control) override { return control; }
    void vi_buffer_swapped(std::uint32_t) override {}
    void process_vi_field(std::uint32_t) override {}
    void retrace_consumed() override {}
    void os_call_returned(SdkRoutine, const DispatchCall&, std::uint64_t) override {}
};

// The blocking receive the logging thread makes, on the real scheduler.
void receive_service(void* data, DispatchCall& call) {
    // The scheduler arrives through the service's data pointer, so it must outlive the
    // registration; the rig keeps both as members.
    auto& scheduler = *static_cast<ThreadScheduler*>(data);
    // The result is sign-extended because a 32-bit value in a 64-bit MIPS register is held that
    // way. Only the queue and the destination address are passed on; the guest's blocking flag is
    // not read.
    call.ctx->gpr[2] = execution::sign_extend_32(static_cast<std::uint32_t>(scheduler.receive(call.args[0], call.args[1])));
}

/// The translated fixture program in the native OS mode with a real scheduler, the time services
/// and a logging guest thread on the queue that the SI completion and the timers post to.
struct NativeOsRig : DispatchFixture {
    // The scheduler can be built from view() here because the fixture base, which owns guest RAM,
    // is constructed before the members.
    NativeOsRig() : scheduler(view()) {
        session.translated_os = false;
        session.guest_leaf_checks = false;
        session.scheduler = &scheduler;
        // Session and host point at each other, so the rig must stay at one address while it is in
        // use.
        host.session = &session;
        session.host = &host;
        EXPECT_TRUE(register_time_services(session.native_services));
        EXPECT_TRUE(session.native_services.register_service("osRecvMesg", {&receive_service, &scheduler}));
        // Eight slots hold the messages the interrupt cases post, and tests that need a full queue
        // fill exactly these eight.
        EXPECT_TRUE(scheduler.init_queue(queue, queue_messages, 8));
        // One slot only: a second VI interrupt posted before the first is taken finds the queue
        // full, which ends the run. Tests with several retraces therefore empty this queue in
        // between.
        EXPECT_TRUE(scheduler.init_queue(vi_queue, vi_messages, 1));
        session.event_registrations[os_event_si] = {queue, si_message};
        session.vi_interrupt_event = {vi_queue, vi_message};
        // Queue 0 means the game has registered no retrace message of its own; the last field is
        // the retrace count, here one interrupt per retrace.
        session.vi_event = {0, 0, 1};
        session.native_threads = true;
        // Set to 0 so that deadlines in the cases can be written as absolute clock values.
        timing.clock = 0;
    }
    /// A translated thread parked inside `dispatch` cannot be unwound: the logger is told to end.
    ~NativeOsRig() {
        // Skipped when no logger was started. The post does not block and may be refused by a full
        // queue, so it is repeated after the thread has had a chance to drain; 20 turns bound the
        // loop if the thread never finishes.
        for (int turn = 0; logger >= 0 && turn < 20; ++turn) {
            if (scheduler.thread_info(logger)->state == thread_state::finished) break;
            scheduler.post_message(queue, logger_stop, false);
            scheduler.run_guest_threads(100);
        }
    }
    // The view covers all of guest RAM, with words kept in host order, so byte access has to go
    // through the lane mapping.
    guest_os::GuestMemoryView view() { return {rdram(), execution::rdram_size, guest_os::host_order_words}; }

    /// Starts the logging thread and lets it block on its first receive.
    void start_logger() {
        // After the session and RAM come the entry address, its argument, the stack top, the
        // function to enter, the queue for the retrace loop (0 here), the initial status, the
        // retrace-loop flag and an empty gate.
        const ThreadEntryClosure closure{&session, rdram(), sym::logging_thread, queue, thread_stack_top,
                                         ::lookup_guest_function(sym::logging_thread), 0, 0xFF03, false, {}};
        logger = scheduler.create_thread(10, [closure](ThreadScheduler& s, std::int32_t i) { guest_thread_entry(closure, s, i); });
        scheduler.start_thread(logger);
        // none_ready shows that the logger is blocked in its receive, so the next message posted
        // to the queue wakes it.
        EXPECT_EQ(scheduler.run_guest_threads(100), run_result::none_ready);
    }
    /// osSetTimer through the translated caller, which starts at `clock`.
    void arm_at(std::uint64_t clock, std::uint32_t timer, std::uint32_t countdown, std::uint32_t interval) {
        // The translated caller spends ticks of its own before the timer is armed, so the deadline
        // is not simply clock plus countdown. Callers that need the exact arming time read it back
        // from the timer queue.
        timing.clock = clock;
        // The queue is the fourth argument and goes into the register directly; call() fills in
        // the first three.
        ctx.gpr[7] = execution::sign_extend_32(queue);
        call(sym::set_timer, timer, countdown, interval);
    }
    // Arms directly in the timer queue without running guest code, so no ticks pass and the
    // deadline is exactly now plus countdown. Returns false when the arguments are refused.
    bool arm(std::uint64_t now, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
             std::uint32_t message = timer_message, std::uint32_t to = queue) {
        return session.timers.arm(view(), now, timer, countdown, interval, to, message);
    }
    /// The messages the logging thread took, in order.
    std::vector<std::uint32_t> messages() {
        std::vector<std::uint32_t> out;
        // A log record is two words, the message and then the clock at which the thread logged it,
        // hence the step of 8.
        for (std::uint32_t a = log_area; word(a) != 0; a += 8) out.push_back(word(a));
        return out;
    }
    std::uint64_t timer_value(std::uint32_t timer) {
        // The 64-bit value is stored big-endian, high word at the lower address.
        return (std::uint64_t{word(timer + os_timer::value)} << 32) | word(timer + os_timer::value + 4);
    }
    std::vector<std::uint64_t> deadlines() const {
        std::vector<std::uint64_t> out;
        for (const GuestTimerEntry& e : session.timers.entries()) out.push_back(e.deadline);
        return out;
    }

    ThreadScheduler scheduler;
    DueWorkHost host;
    // Stays -1 until start_logger runs; the destructor uses the sign to tell whether there is a
    // thread to stop.
    std::int32_t logger = -1;
};

// An empty deadlines list means that the queue is not compared after the run, which suits cases
// that check it themselves.
struct InterruptCase {
    const char* name;
    std::function<void(NativeOsRig&)> run;
    std::vector<std::uint32_t> messages;     // what the logging thread received, in order
    std::vector<std::uint64_t> deadlines;    // the timer queue afterwards, in array order
};

// Runs each case on a fresh rig with the logger already blocked, then compares the messages the
// guest thread logged with the expected order.
TEST(NativeInterruptSide, TimersSiAndRetracesOverTheTranslatedProgram) {
    const std::vector<InterruptCase> cases = {
        {"a periodic timer keeps its phase when served late",
         [](NativeOsRig& r) {
             r.arm_at(0, timer_a, 500, 1000);
             // Recovers the clock at arming by taking the countdown off the deadline, because the
             // translated caller consumed an unknown number of ticks first.
             const std::uint64_t armed = r.session.timers.entries().at(0).deadline - 500;
             EXPECT_EQ(r.timer_value(timer_a), 500u);
             // The next call charges native_os_call_ticks before due work is delivered, so
             // delivery happens at armed + 2'600. Firings at +500, +1'500 and +2'500 are then due,
             // which gives three messages.
             r.timing.clock = armed + 2'600 - native_os_call_ticks;   // the next service comes late
             r.call(routine_address(SdkRoutine::get_count));
             r.scheduler.run_guest_threads(100);
             EXPECT_EQ(r.timer_value(timer_a), 1000u) << "each firing writes the interval into the value";
             // The next deadline is counted from the last deadline, not from the late service:
             // 2'500 + 1'000 = 3'500, where counting from the service would give 3'600.
             EXPECT_EQ(r.deadlines(), (std::vector<std::uint64_t>{armed + 3'500}));
         },
         {timer_message, timer_message, timer_message}, {}},
        {"equal deadlines fire in arming order; re-arming leaves one entry",
         [](NativeOsRig& r) {
             // The messages 0x61 and 0x62 identify the timers, since with equal deadlines the
             // logged order is the only sign of which fired first.
             ASSERT_TRUE(r.arm(0, timer_b, 900, 0, 0x62));
             ASSERT_TRUE(r.arm(0, timer_a, 900, 0, 0x61));
             ASSERT_TRUE(r.arm(0, timer_b, 900, 0, 0x62));   // replaces its entry, now armed after timer_a
             EXPECT_EQ(r.deadlines(), (std::vector<std::uint64_t>{900, 900}));
             serve_vi_interval(r.session, 0x8000'0100);
         },
         {0x61, 0x62}, {}},
        {"an SI deadline and a timer due at one clock: SI first, both before the thread runs",
         [](NativeOsRig& r) {
             ASSERT_TRUE(r.arm(0, timer_a, 4'000, 0));
             // The submission below adds si_completion_ticks to the clock, so the SI completion
             // falls due at 4'000, the same tick as the timer.
             r.timing.clock = 4'000 - si_completion_ticks;
             // Must be set before the submission, which ends the run when no SI transfer is
             // pending.
             r.session.si_pending = 1;
             submit_si_deadline(r.session, 0x8000'0100);
             serve_vi_interval(r.session, 0x8000'0100);
             EXPECT_EQ(r.session.si_pending, 0u);
             EXPECT_EQ(r.session.interrupt_events.si_completions, 1u);
             // The second word of the first record is the time of logging. A value below 4'000
             // would mean that the thread ran before the shared deadline.
             EXPECT_GE(r.word(log_area + 4), 4'000u) << "the thread ran after both were delivered";
         },
         {si_message, timer_message}, {}},
        {"an event exactly at the VI deadline is delivered within the interval, a later one is not",
         [](NativeOsRig& r) {
             // Due at the very end of the field, so delivery has to include the deadline itself.
             ASSERT_TRUE(r.arm(0, timer_a, vi_field_ticks, 0));
             // Not so close that the thread's own calls, each delivering what is due, reach it.
             ASSERT_TRUE(r.arm(0, timer_b, vi_field_ticks + 10'000, 0, 0x62));
             serve_vi_interval(r.session, 0x8000'0100);
         },
         {timer_message}, {vi_field_ticks + 10'000}},
        {"a periodic timer fires every period of the field and the clock reaches the VI deadline",
         [](NativeOsRig& r) {
             // The firings fall at 500, 300'500 and 600'500 within the field; the next one, at
             // 900'500, lies beyond it and stays queued.
             ASSERT_TRUE(r.arm(0, timer_a, 500, 300'000));
             serve_vi_interval(r.session, 0x8000'0100);
             EXPECT_GE(r.timing.clock, vi_field_ticks) << "past it by what the thread's last run consumed";
             EXPECT_LT(r.timing.clock, vi_field_ticks + 1'000);
             EXPECT_EQ(r.session.progress().vi_frames, 1u);
         },
         {timer_message, timer_message, timer_message}, {900'500}},
        {"a countdown of 0 with an interval fires one interval after arming",
         [](NativeOsRig& r) {
             // A zero countdown takes the interval as the first wait: 100 + 700'000 = 700'100.
             // That fires once within the field and re-arms at 1'400'100.
             ASSERT_TRUE(r.arm(100, timer_a, 0, 700'000));
             EXPECT_EQ(r.deadlines(), (std::vector<std::uint64_t>{700'100}));
             serve_vi_interval(r.session, 0x8000'0100);
         },
         {timer_message}, {1'400'100}},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        NativeOsRig r;
        // The logger must be blocked on the queue before the case arms anything, otherwise its
        // start-up ticks would shift the clock-based expectations.
        r.start_logger();
        c.run(r);
        EXPECT_EQ(r.messages(), c.messages);
        // The first case leaves its list empty because its deadline depends on the arming clock,
        // and compares the queue inside its own body.
        if (!c.deadlines.empty()) {
            EXPECT_EQ(r.deadlines(), c.deadlines);
        }
    }
}

// The VI interrupt queue's messages taken by the host, one per post.
std::uint32_t drain(NativeOsRig& r, std::uint32_t from) {
    // Each successful receive returns 0 and frees a slot; the first failure means that the queue
    // is empty. The destination 0 is passed because only the number of messages matters.
    std::uint32_t taken = 0;
    while (guest_os::receive_mesg(r.view(), from, 0) == 0) taken += 1;
    return taken;
}

// Delivers four retraces with a retrace count of 2 and empties the VI queue after each, so every
// step shows whether that retrace posted.
TEST(NativeInterruptSide, RetraceCountTwoPostsTheViInterruptEverySecondRetrace) {
    NativeOsRig r;
    std::ostringstream trace;
    r.session.timing_trace = &trace;
    // The focus window is set together with the trace stream because the execution-window line
    // checked below is expected in that stream.
    r.session.focus_window = {1, 10};
    r.session.vi_event = {queue, 0x99, 2};
    std::vector<std::uint32_t> posted;
    for (int retrace = 0; retrace < 4; ++retrace) {
        deliver_retrace(r.session, 0x8000'0100);
        // Draining on each turn keeps the single slot free for the next interrupt.
        posted.push_back(drain(r, vi_queue));
    }
    // With a count of 2 the first and third retraces only count down; the second and fourth post.
    EXPECT_EQ(posted, (std::vector<std::uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(r.session.progress().vi_interrupts, 2u);
    EXPECT_EQ(r.session.interrupt_events.retraces, 4u);
    // Each delivered retrace moves the clock on by one full field, whether or not it posts.
    EXPECT_EQ(r.timing.clock, 4 * vi_field_ticks);
    EXPECT_NE(trace.str().find("\tvi-service-entry\t"), std::string::npos);
    EXPECT_NE(trace.str().find("guest-clock\t0\t0\t0\tvi-deadline\t80000100\t3125000\n"), std::string::npos) << trace.str();
}

// A swap only names the next framebuffer, and the retrace makes it current. The same retrace drops
// the per-queue counts of empty polls, so counting starts afresh in each field.
TEST(NativeInterruptSide, TheRetraceTakesTheSwappedFramebufferAndClearsTheEmptyPollCounts) {
    NativeOsRig r;
    r.session.next_framebuffer = 0x8030'0000;
    r.session.empty_poll_counts[queue] = 2'047;
    deliver_retrace(r.session, 0x8000'0100);
    EXPECT_EQ(r.session.current_framebuffer, 0x8030'0000u);
    EXPECT_TRUE(r.session.empty_poll_counts.empty());
}

// With a target of 2 the budget is 20 * 2 = 40 fields. Those pass, and the 41st ends the run.
TEST(NativeInterruptSide, TheTwentyTimesTargetPlusFirstFieldEndsTheRun) {
    expect_trap([] {
        NativeOsRig r;
        const std::uint32_t target = 2;
        r.session.retrace_target = &target;
        for (int field = 0; field < 40; ++field) serve_vi_interval(r.session, 0x8000'0100);
        // A plain exit ends the process before the expected trap, so a wrong frame count cannot
        // pass as the frame-budget failure.
        if (r.session.progress().vi_frames != 40) std::exit(1);
        serve_vi_interval(r.session, 0x8000'0100);
    }, "vi", "frame-budget", 0x8000'0100);
}

// Puts the session into one inconsistent state per case and expects the trap to name the category,
// operation and guest address that belong to it.
TEST(NativeInterruptSide, ImpossibleStatesEndTheRun) {
    struct Case {
        const char* category;
        const char* operation;
        std::function<void(NativeOsRig&)> run;
    };
    // The first case submits an SI deadline without setting si_pending, so there is no transfer
    // for it to complete.
    const std::vector<Case> cases = {
        {"si", "deadline-submission", [](NativeOsRig& r) { submit_si_deadline(r.session, 0x8000'0100); }},
        {"si", "deadline-ownership",
         [](NativeOsRig& r) {
             // Armed and already due at clock 0, but with no transfer pending that could own it.
             r.session.si_deadline = {0, true, queue, si_message};
             deliver_si_deadline(r.session, 0x8000'0100);
         }},
        {"timer", "missing-scheduler",
         [](NativeOsRig& r) {
             r.arm(0, timer_a, 10, 0);
             // The clock is still 0 and the timer is due at 10, so the missing scheduler is
             // reported although no timer has fallen due.
             r.session.scheduler = nullptr;
             deliver_due_timers(r.session, 0x8000'0100);
         }},
        {"controller", "si-delivery",
         [](NativeOsRig& r) {
             r.session.si_pending = 1;
             // A pending SI transfer with no registered event has no queue to be reported to,
             // which the retrace treats as fatal.
             r.session.event_registrations.clear();
             deliver_retrace(r.session, 0x8000'0100);
         }},
        {"vi", "interrupt-delivery",
         [](NativeOsRig& r) {
             r.scheduler.post_message(vi_queue, 1, false);   // the one slot is taken
             deliver_retrace(r.session, 0x8000'0100);
         }},
        {"timer", "invalid-timer-arguments",
         [](NativeOsRig& r) { r.arm_at(0, timer_a + 4, 10, 0); }},   // 4-aligned, not 8-aligned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The timer case fails inside the dispatched osSetTimer, so its trap carries that
        // routine's address; the others carry the address passed to the delivery function.
        const std::uint32_t target =
            std::string_view(c.operation) == "invalid-timer-arguments" ? sym::osSetTimer : 0x8000'0100u;
        // The rig is built inside the trapped body, so the state a case corrupts exists only
        // there.
        expect_trap([&c] {
            NativeOsRig r;
            c.run(r);
        }, c.category, c.operation, target);
    }
}

// Checks each refusal with the other arguments valid, then that cancelling removes just the named
// timer.
TEST(GuestTimerQueue, RefusesWhatTheConsoleCouldNotArm) {
    NativeOsRig r;
    EXPECT_FALSE(r.arm(0, timer_a + 4, 10, 0)) << "4-aligned";
    // The address is 8-aligned, but a 0x20-byte timer starting there would run past the end of the
    // 32-bit address space; 0xFFFF'FFE0 is the last address where one fits.
    EXPECT_FALSE(r.arm(0, 0xFFFF'FFE8u, 10, 0)) << "past the highest timer address";
    // The clock is 2^64 - 6, so adding 10 would wrap round to 4 and the timer would look long
    // overdue.
    EXPECT_FALSE(r.arm(~0ull - 5, timer_a, 10, 0)) << "past the clock's range";
    EXPECT_FALSE(r.arm(0, 0x8040'0000u, 10, 0)) << "outside guest RAM";
    // A refused arm must leave nothing behind in the queue.
    EXPECT_TRUE(r.session.timers.empty());
    ASSERT_TRUE(r.arm(0, timer_a, 10, 0));
    ASSERT_TRUE(r.arm(0, timer_b, 20, 0));
    r.session.timers.cancel(timer_a);
    EXPECT_EQ(r.deadlines(), (std::vector<std::uint64_t>{20}));
    EXPECT_EQ(r.session.timers.earliest_deadline(), 20u);
}

// Each read charges 64 ticks before it takes its value, so the expected results are the starting
// value plus 64.
TEST(NativeTimeServices, ClockAndTimeAsTheGameReadsThem) {
    struct Case {
        const char* name;
        std::uint64_t clock;
        std::function<void(NativeOsRig&)> before;
        SdkRoutine routine;
        std::uint64_t v0;
        std::uint64_t v1;
    };
    // In the second case the base is 0x1'FFFF'FFC0; adding 64 carries into the high word and gives
    // 2 and 0. The last case reaches 0x8000'0000 after the charge and is returned sign-extended.
    const std::vector<Case> cases = {
        {"osGetTime right after osSetTime(0, 0) is the one charge", 5'000,
         [](NativeOsRig& r) { r.call(routine_address(SdkRoutine::set_time), 0, 0); }, SdkRoutine::get_time, 0, 64},
        {"osGetTime counts from the time base", 0,
         [](NativeOsRig& r) { r.call(routine_address(SdkRoutine::set_time), 1, 0xFFFF'FFC0u); }, SdkRoutine::get_time,
         2, 0},
        {"before any osSetTime the time is the clock", 0x1'0000'0000ull, [](NativeOsRig&) {}, SdkRoutine::get_time, 1,
         64},
        {"osGetCount past 2^31 is negative", 0x8000'0000ull - 64, [](NativeOsRig&) {}, SdkRoutine::get_count,
         0xFFFF'FFFF'8000'0000ull, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeOsRig r;
        r.timing.clock = c.clock;
        c.before(r);
        // Cleared so that the osGetCount case can show that the second result register is left
        // alone, while osGetTime puts its low word there.
        r.ctx.gpr[3] = 0;
        EXPECT_EQ(r.call(routine_address(c.routine)), c.v0);
        EXPECT_EQ(r.ctx.gpr[3], c.v1);
    }
}

// Runs both delivery paths, the timed deadline and the retrace, into a full queue, and checks that
// the completion survives the refusal and is delivered once there is room.
TEST(NativeInterruptSide, AnSiCompletionRefusedByAFullQueueStaysOwedAndGoesOutAtTheNextRetrace) {
    for (const bool deadline_mode : {true, false}) {
        SCOPED_TRACE(deadline_mode ? "deadline mode" : "at the retrace");
        NativeOsRig r;
        r.session.si_deadline_mode = deadline_mode;
        // Fills all eight slots. No logger is started in this test, so nothing empties the queue
        // behind its back.
        for (std::uint32_t i = 0; i < 8; ++i) ASSERT_EQ(r.scheduler.post_message(queue, 0x10 + i, false), 0);
        r.session.si_pending = 1;
        if (deadline_mode) {
            submit_si_deadline(r.session, 0x8000'0100);
            // Moves the clock exactly to the deadline that the submission has just set.
            r.timing.clock += si_completion_ticks;
            deliver_si_deadline(r.session, 0x8000'0100);
            // The deadline is spent even though the post was refused; the debt is carried by
            // si_pending alone, and the next retrace picks it up.
            EXPECT_FALSE(r.session.si_deadline.armed);
        } else {
            deliver_retrace(r.session, 0x8000'0100);
        }
        EXPECT_EQ(r.session.si_pending, 1u) << "a completion the game never got is still owed";
        EXPECT_EQ(r.session.interrupt_events.si_completions, 0u);
        EXPECT_EQ(drain(r, queue), 8u);
        // In the retrace mode the first retrace has filled the one-slot VI queue; without this the
        // second would end the run.
        drain(r, vi_queue);
        deliver_retrace(r.session, 0x8000'0100);
        EXPECT_EQ(r.session.si_pending, 0u);
        EXPECT_EQ(r.session.interrupt_events.si_completions, 1u);
        std::uint32_t message = 0;
        // The log area serves as scratch space for the received message, as no logging thread
        // writes to it here.
        ASSERT_EQ(guest_os::receive_mesg(r.view(), queue, log_area), 0);
        ASSERT_TRUE(guest_os::read_guest_word(r.view(), log_area, message));
        EXPECT_EQ(message, si_message);
    }
}

// With no thread receiving and a queue of one slot, a late timer service shows what happens to the
// firings that find no room.
TEST(NativeInterruptSide, TimerMessagesToAFullQueueAreDroppedCountedAndRecorded) {
    // Declared first so that it is destroyed last, after the trace that writes a file inside it.
    test_support::TempFolder folder;
    NativeOsRig r;
    diagnostics::GameplayTrace trace;
    ASSERT_TRUE(trace.open(folder / "trace.txt", 1 << 20, true));
    r.session.gameplay_trace = &trace;
    r.execution.progress.vi_retraces = 3;
    // Sets the queue up again with a single slot in place of the rig's eight.
    ASSERT_TRUE(r.scheduler.init_queue(queue, queue_messages, 1));
    ASSERT_TRUE(r.arm(0, timer_a, 100, 100));
    // Firings at 100, 200 and 300 are all due now. One fills the slot, two are dropped, and the
    // timer is re-armed for 400.
    r.timing.clock = 300;
    deliver_due_timers(r.session, 0x8000'0100);
    EXPECT_EQ(r.session.interrupt_events.timer_messages_dropped, 2u) << "the first stored, the next two dropped";
    EXPECT_EQ(r.deadlines(), (std::vector<std::uint64_t>{400})) << "the period keeps its phase";
    // Closed before the file is read back, so that buffered records have reached it.
    trace.close();
    const std::string text = test_support::read_file(folder / "trace.txt");
    std::size_t records = 0;
    for (std::size_t at = text.find("timer-message-dropped"); at != std::string::npos;
         at = text.find("timer-message-dropped", at + 1))
        records += 1;
    EXPECT_EQ(records, 2u);
    // The record holds the retrace number set above, the timer address, the queue address and the
    // message, the last three in hex.
    EXPECT_NE(text.find("\ttimer-message-dropped\t3\t80201000\t80200000\t55\n"), std::string::npos) << text;
}

// ---- Host-to-guest calls and guest thread entry ----------------------------------------------

TEST(CallGuestFunction, LeavesTheCallersContextAndRestoresItsRoundingMode) {
    DispatchFixture f;
    for (unsigned i = 1; i < 32; ++i) f.ctx.gpr[i] = 0x1111'0000ull * i;
    f.ctx.gpr[29] = execution::sign_extend_32(0x803F'FF00u);
    // The low two bits of the FP control register select the rounding mode; 1 is toward zero.
    f.ctx.fcsr = 1;   // toward zero
    f.ctx.fpr[12] = 0x4000'0000'0000'0000ull;
    const zadezo_context before = f.ctx;
    const std::int32_t sp = static_cast<std::int32_t>(0x803F'F000u);
    const GuestCallClosure closure{&f.ctx, &sp, {f.rdram(), execution::rdram_size, guest_os::host_order_words}, &f.session};
    // The host is put into a third mode, so finding toward-zero afterwards proves that the call
    // set the mode from the caller's control register rather than leaving it untouched.
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(call_guest_function(closure, sym::call_leaf_add, 5, 0, 0, 0, 0, 0), 106);
    EXPECT_EQ(std::memcmp(&before, &f.ctx, sizeof before), 0) << "the callee ran on a copy";
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // The rounding mode belongs to the host thread and would otherwise leak into later tests.
    std::fesetround(FE_TONEAREST);
}

TEST(CallGuestFunction, StackWordsAtSpPlus16And20) {
    DispatchFixture f;
    std::int32_t sp = static_cast<std::int32_t>(0x803F'E000u);
    const GuestCallClosure closure{&f.ctx, &sp, {f.rdram(), execution::rdram_size, guest_os::host_order_words}, &f.session};
    // The guest function combines its two stack words as high and low bytes, so 5 and 6 give
    // 0x506.
    EXPECT_EQ(call_guest_function(closure, sym::stack_words, 0, 0, 0, 0, 5, 6), 0x506);
    EXPECT_EQ(f.word(0x803F'E010u), 5u);
    EXPECT_EQ(f.word(0x803F'E014u), 6u);
    sp = static_cast<std::int32_t>(0x803F'D000u);   // the holder is read at every call
    // The flagged form takes no stack arguments and supplies 1 and 0 itself, which gives 0x100.
    EXPECT_EQ(call_guest_function_flagged(closure, sym::stack_words, 0, 0, 0, 0), 0x100);
    EXPECT_EQ(f.word(0x803F'D010u), 1u);
}

// Swaps in a service that records the argument registers, to compare how the two call forms widen
// 32-bit values to 64 bits.
TEST(CallGuestFunction, SignExtendsArgumentsAndTheFlaggedFormZeroExtends) {
    DispatchFixture f;
    f.session.translated_os = false;
    // Static because the service is a plain function pointer, so the lambda cannot capture a
    // local.
    static std::uint64_t seen[4];
    ASSERT_TRUE(f.session.native_services.register_service(
        "osGetCount", {[](void*, DispatchCall& call) {
                           for (unsigned i = 0; i < 4; ++i) seen[i] = call.ctx->gpr[4 + i];
                           call.ctx->gpr[2] = execution::sign_extend_32(0xFFFF'FFFFu);
                       },
                       nullptr}));
    const std::int32_t sp = static_cast<std::int32_t>(0x803F'F000u);
    const GuestCallClosure closure{&f.ctx, &sp, {f.rdram(), execution::rdram_size, guest_os::host_order_words}, &f.session};
    const std::uint32_t address = routine_address(SdkRoutine::get_count);
    EXPECT_EQ(call_guest_function(closure, address, 0xFFFF'FFFFu, 0x8000'0000u, 1, 0, 0, 0), -1);
    EXPECT_EQ(seen[0], ~0ull);
    EXPECT_EQ(seen[1], 0xFFFF'FFFF'8000'0000ull);
    EXPECT_EQ(seen[2], 1u);
    EXPECT_EQ(call_guest_function_flagged(closure, address, 0xFFFF'FFFFu, 0x8000'0000u, 1, 0), -1);
    // The same argument 0xFFFF'FFFF arrives as 0x0000'0000'FFFF'FFFF here, where the ordinary form
    // passed 64 set bits.
    EXPECT_EQ(seen[0], 0xFFFF'FFFFull);
    EXPECT_EQ(seen[1], 0x8000'0000ull);
}

TEST(WriteGuestWords3, WritesInOrderAndSkipsWhatItCannotWrite) {
    DispatchFixture f;
    const guest_os::GuestMemoryView view{f.rdram(), execution::rdram_size, guest_os::host_order_words};
    write_guest_words3(view, 0x8020'0000u, {1, 2, 3});
    EXPECT_EQ(f.word(0x8020'0000u), 1u);
    EXPECT_EQ(f.word(0x8020'0008u), 3u);
    // 7 and 8 fill the last two words of RAM; 9 would go to 0x8040'0000 and is skipped without
    // ending the run or undoing the first two.
    write_guest_words3(view, 0x803F'FFF8u, {7, 8, 9});   // the third word lies past guest RAM
    EXPECT_EQ(f.word(0x803F'FFFCu), 8u);
}

// A thread's entry is a plain function without a data argument, so it hands its registers to the
// test through this global, which the next entry overwrites.
zadezo_context entered_context;
void record_entry(std::uint8_t*, zadezo_context* ctx) { entered_context = *ctx; }

// Enters a recording function through the scheduler and checks the whole initial register file,
// not only the registers that carry values.
TEST(GuestThreadEntry, StartsWithItsStackArgumentAndStatus) {
    struct Case {
        std::uint32_t initial;
        std::uint32_t expected;
    };
    // The status changes as an exception return would change it: if bit 2 is set, only that bit is
    // cleared, so 0xFF07 becomes 0xFF03; otherwise bit 1 is cleared, so 0xFF03 becomes 0xFF01.
    for (const Case c : {Case{0xFF03, 0xFF01}, Case{0xFF07, 0xFF03}, Case{0xFF04, 0xFF00},
                         Case{execution::status_fr_bit | 0x2, execution::status_fr_bit}}) {
        SCOPED_TRACE(c.initial);
        NativeOsRig r;
        const ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0x8012'3456, thread_stack_top,
                                         &record_entry, 0, c.initial, false, {}};
        const std::int32_t index =
            r.scheduler.create_thread(1, [closure](ThreadScheduler& s, std::int32_t i) { guest_thread_entry(closure, s, i); });
        r.scheduler.start_thread(index);
        EXPECT_EQ(r.scheduler.run_guest_threads(10), run_result::all_finished);
        EXPECT_EQ(entered_context.status, c.expected);
        // The stack pointer starts 16 bytes below the top, which leaves room for the callee's four
        // argument slots.
        EXPECT_EQ(entered_context.gpr[29], execution::sign_extend_32(thread_stack_top - 16));
        EXPECT_EQ(entered_context.gpr[4], execution::sign_extend_32(0x8012'3456));
        for (unsigned i = 0; i < 32; ++i)
            if (i != 4 && i != 29) {
                EXPECT_EQ(entered_context.gpr[i], 0u) << "r" << i;
            }
        // The floating-point register mode of the context has to follow the FR bit of the status,
        // or guest code would address the wrong halves of the registers.
        EXPECT_EQ(entered_context.mips3_float, (c.expected & execution::status_fr_bit) != 0 ? 1 : 0);
    }
}

TEST(GuestThreadEntry, UnderTheLeafChecksTheTimingTraceShowsTheStartStatus) {
    NativeOsRig r;
    std::ostringstream trace;
    const std::uint32_t mask = 0x2A;
    r.session.guest_leaf_checks = true;
    r.session.timing_trace = &trace;
    r.session.rcp_interrupt_mask = &mask;
    const ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0, thread_stack_top, &record_entry, 0, 0xFF03,
                                     false, {}};
    // Called directly rather than from a scheduled thread; the recording function returns at once,
    // so nothing has to block.
    guest_thread_entry(closure, r.scheduler, 0);
    // If the stream were still in hex, 12 would appear as c.
    trace << 12;
    EXPECT_EQ(trace.str(), "thread-entry-status\t80004000\tff01\t2a\n12") << "decimal again afterwards";
}

TEST(CallGuestBzero, ClearsThroughTheTranslatedBzeroBetweenItsWindowLines) {
    DispatchFixture f;
    std::ostringstream trace;
    f.session.timing_trace = &trace;
    f.session.focus_window = {1, 10};
    for (std::uint32_t a = 0x8022'0000u; a < 0x8022'000Cu; a += 4) f.put_word(a, 0xFFFF'FFFFu);
    // Starts at byte 2 with length 5, so bytes 2 to 6 are cleared. Both ends are unaligned: the
    // first word keeps its upper two bytes and the second keeps its last one.
    f.ctx.gpr[4] = execution::sign_extend_32(0x8022'0002u);
    f.ctx.gpr[5] = 5;
    call_guest_bzero({&f.ctx, 5, &f.session, 0x8000'0700, sym::guest_bzero, f.rdram()});
    EXPECT_EQ(f.word(0x8022'0000u), 0xFFFF'0000u);
    EXPECT_EQ(f.word(0x8022'0004u), 0x0000'00FFu);
    // The word after the range shows that the clearing stops in time.
    EXPECT_EQ(f.word(0x8022'0008u), 0xFFFF'FFFFu);
    const std::string text = trace.str();
    const std::size_t entry = text.find("guest-memory-entry"), back = text.find("guest-memory-return");
    EXPECT_NE(entry, std::string::npos) << text;
    EXPECT_NE(back, std::string::npos) << text;
    EXPECT_LT(entry, back);
}

TEST(CallGuestBzero, ALengthItWasNotAskedForOrAMissingBzeroEndsTheRun) {
    expect_trap([] {
        DispatchFixture f;
        // The register says 6 while the closure says 5. The translated routine would use the
        // register, so the mismatch has to be caught before it runs.
        f.ctx.gpr[5] = 6;
        call_guest_bzero({&f.ctx, 5, &f.session, 0x8000'0700, sym::guest_bzero, f.rdram()});
    }, "guest-leaf", "bzero-length-extension", 0x8000'0700);
    expect_trap([] {
        DispatchFixture f;
        f.ctx.gpr[5] = 5;
        // No translated function exists at this address. The trap still reports the caller's
        // address, 0x8000'0700.
        call_guest_bzero({&f.ctx, 5, &f.session, 0x8000'0700, 0x8030'0000u, f.rdram()});
    }, "guest-leaf", "bzero-unavailable", 0x8000'0700);
}

TEST(GuestThreadEntry, EntriesItCannotEnterEndTheRun) {
    expect_trap([] {
        NativeOsRig r;
        // The function pointer is null and the retrace-loop flag is false, so there is nothing
        // that the thread could run.
        const ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0, thread_stack_top, nullptr, 0, 0, false, {}};
        guest_thread_entry(closure, r.scheduler, 0);
    }, "guest-os", "thread-entry-unavailable", 0x8000'4000);
    expect_trap([] {
        NativeOsRig r;
        ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0, thread_stack_top, &record_entry, 0, 0, false, {}};
        // The gate stands between the thread and its entry function; returning false means that
        // the entry could not be invoked.
        closure.gate = {[](void*, std::uint8_t*, zadezo_context*) { return false; }, nullptr};
        guest_thread_entry(closure, r.scheduler, 0);
    }, "generated", "invoke-failed", 0x8000'4000);
}

// Runs the built-in retrace loop as a thread: it waits on the VI queue and posts the game's own
// message to the queue registered in vi_event.
TEST(GuestThreadEntry, TheRetraceLoopPostsTheGamesRetraceMessageAndJournalsIt) {
    NativeOsRig r;
    r.session.vi_event = {queue, 0x99, 1};
    // With the last flag set no entry function is needed, so the function pointer may be null;
    // vi_queue is where the loop waits.
    const ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0, thread_stack_top, nullptr, vi_queue, 0, true, {}};
    const std::int32_t index =
        r.scheduler.create_thread(20, [closure](ThreadScheduler& s, std::int32_t i) { guest_thread_entry(closure, s, i); });
    r.scheduler.start_thread(index);
    EXPECT_EQ(r.scheduler.run_guest_threads(10), run_result::none_ready);
    for (int retrace = 0; retrace < 2; ++retrace) {
        deliver_retrace(r.session, 0x8000'0100);
        // The loop has to run after each retrace to take the interrupt from the one-slot queue
        // before the next is posted.
        EXPECT_EQ(r.scheduler.run_guest_threads(10), run_result::none_ready);
    }
    EXPECT_EQ(r.session.progress().vi_messages_delivered, 2u);
    EXPECT_EQ(drain(r, queue), 2u);
    EXPECT_EQ(r.session.journal.counts[8], 2u) << "journal event 8 for each retrace message";
}

// The game's queue is filled beforehand, so the loop's post is refused. The trap carries the
// thread's entry address, since the failure arises in the loop and not in the retrace delivery.
TEST(GuestThreadEntry, TheRetraceLoopFacingAFullQueueEndsTheRun) {
    expect_trap([] {
        NativeOsRig r;
        r.session.vi_event = {queue, 0x99, 1};
        for (std::uint32_t i = 0; i < 8; ++i) r.scheduler.post_message(queue, i + 1, false);
        const ThreadEntryClosure closure{&r.session, r.rdram(), 0x8000'4000, 0, thread_stack_top, nullptr, vi_queue, 0, true, {}};
        const std::int32_t index =
            r.scheduler.create_thread(20, [closure](ThreadScheduler& s, std::int32_t i) { guest_thread_entry(closure, s, i); });
        r.scheduler.start_thread(index);
        // Lets the loop reach its wait on the VI queue first, so the later run starts from a
        // blocked thread as in the working case.
        r.scheduler.run_guest_threads(10);
        deliver_retrace(r.session, 0x8000'0100);
        r.scheduler.run_guest_threads(10);
    }, "vi", "retrace-delivery", 0x8000'4000);
}

}  // namespace
}  // namespace zvk::guest_os::testing
