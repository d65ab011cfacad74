/*
 * Tests the watch words directly through `check_watch_words`, and the remaining checks through
 * `run_per_call_checks` or a full dispatch. `WatchFixture` supplies its own RAM, session and
 * context, so the watch tests need no dispatcher. Trap cases run inside `expect_trap`, which is
 * given the expected category, operation and address. The last test follows one paused thread from
 * parking, through a second start, to the destruction of its scheduler.
 */
#include "runtime/guest_os/internal/per_call_checks.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/thread_scheduler.h"

namespace zvk::guest_os::testing {
namespace {

// The session points at this object's own `progress` string, so a copied or moved fixture would
// still refer to the old one. A non-empty string is what turns the watch on.
struct WatchFixture {
    // 4 MiB, so that the highest watched word, 0x803F'FFFC, still lies inside at offset 0x3F'FFFC.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x40'0000);
    std::string progress = "progress.json";
    DispatchSession session;
    zadezo_context ctx{};
    WatchFixture() {
        session.progress_output = &progress;
        // Clears the two default camera words, so that a test sees changes only from the slots it
        // sets.
        session.watch.addresses = {};
    }
    void put(std::uint32_t address, std::uint32_t value) { execution::store_u32(ram.data(), address, value); }
    void check(std::uint32_t guest_address, std::uint32_t ra = 0x8000'1000) {
        // `ra` reaches the log through register 31, held sign-extended as 32-bit values are in the
        // 64-bit guest registers.
        ctx.gpr[31] = execution::sign_extend_32(ra);
        DispatchCall call{session, guest_address, ram.data(), &ctx};
        check_watch_words(call);
    }
};

TEST(WatchWords, StartsWithTheTwoCameraWords) {
    const WatchWords w;
    EXPECT_EQ(w.addresses[0], 0x800F'AAF0u);
    EXPECT_EQ(w.addresses[1], 0x800F'AF7Cu);
    for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(w.addresses[i], 0u);
}

TEST(WatchWords, OnlyAlignedWordsInRamAreRead) {
    struct Case {
        std::uint32_t address;
        bool read;
    };
    // The edges of the accepted range: its last and first word, the address just past it, a
    // misaligned address, the free-slot marker and the word just below RAM.
    for (const Case c : {Case{0x803F'FFFC, true}, Case{0x8000'0000, true}, Case{0x8040'0000, false},
                         Case{0x800F'AF7D, false}, Case{0, false}, Case{0x7FFF'FFFC, false}}) {
        WatchFixture f;
        f.session.watch.addresses[3] = c.address;
        // Only readable cases store a value; 0x8040'0000, for one, would fall just past the end of
        // the vector.
        if (c.read) f.put(c.address, 5);
        f.check(0x8000'2000);
        EXPECT_EQ(f.session.watch.changes, c.read ? 1u : 0u) << std::hex << c.address;
    }
}

TEST(WatchWords, LogsChangesWithTheLatestDispatchesAndWrapsAfter64) {
    WatchFixture f;
    f.session.watch.addresses[0] = 0x8010'0000;
    f.session.recent_dispatch.push(0x8000'0A00);
    f.session.recent_dispatch.push(0x8000'0B00);
    // One change more than the log holds, so the last one lands on entry 0 again while entry 1
    // keeps the second change.
    for (std::uint32_t i = 1; i <= 65; ++i) {
        f.put(0x8010'0000, i);
        f.check(0x8000'3000 + i, 0x8000'4000);
        f.check(0x8000'3000 + i);   // no change: nothing logged
    }
    const WatchWords& w = f.session.watch;
    EXPECT_EQ(w.changes, 65u);
    const WatchLogEntry& first = w.log[0];   // the 65th change
    EXPECT_EQ(first.address, 0x8010'0000u);
    EXPECT_EQ(first.old_value, 64u);
    EXPECT_EQ(first.new_value, 65u);
    EXPECT_EQ(first.previous_dispatch, 0x8000'0B00u);
    EXPECT_EQ(first.dispatch_before_previous, 0x8000'0A00u);
    // 0x8000'3000 + 65 = 0x8000'3041, the call that noticed the 65th change.
    EXPECT_EQ(first.guest_address, 0x8000'3041u);
    EXPECT_EQ(first.ra, 0x8000'4000u);
    EXPECT_EQ(w.log[1].new_value, 2u);
    EXPECT_EQ(w.last[0], 65u);
}

TEST(WatchWords, ViewChangeKeepsOnlyTheRecordedDispatches) {
    WatchFixture f;
    // The view record is chosen by the address, not by the slot it is watched from.
    f.session.watch.addresses[1] = 0x800F'AF7C;
    f.put(0x800F'AF7C, 9);
    f.check(0x8000'5000);
    EXPECT_EQ(f.session.watch.view_change.previous_dispatch, 0u) << "no dispatch recorded yet";
    for (std::uint32_t i = 0; i < 3; ++i) f.session.recent_dispatch.push(0x8000'0100 + i);
    f.put(0x800F'AF7C, 10);
    f.check(0x8000'5004);
    // A reference, so the checks after the next change read the updated record.
    const ViewChange& v = f.session.watch.view_change;
    EXPECT_EQ(v.old_value, 9u);
    EXPECT_EQ(v.new_value, 10u);
    EXPECT_EQ(v.previous_dispatch, 0x8000'0102u);
    EXPECT_EQ(v.dispatch_before_previous, 0x8000'0101u);
    EXPECT_EQ(v.guest_address, 0x8000'5004u);
    EXPECT_EQ(v.recent[0], 0x8000'0100u);
    EXPECT_EQ(v.recent[2], 0x8000'0102u);
    for (std::size_t k = 3; k < 16; ++k) EXPECT_EQ(v.recent[k], 0u) << k;

    // Now 3 + 40 = 43 dispatches are recorded, more than the 16 a view change keeps. The oldest
    // kept is number 43 - 16 = 27 counting from 0, which is the 24th of this loop, also from 0.
    for (std::uint32_t i = 0; i < 40; ++i) f.session.recent_dispatch.push(0x8000'0200 + i);
    f.put(0x800F'AF7C, 11);
    f.check(0x8000'5008);
    EXPECT_EQ(v.recent[0], 0x8000'0200u + 24) << "the last 16, oldest first";
    EXPECT_EQ(v.recent[15], 0x8000'0200u + 39);
}

TEST(WatchWords, IdleWithoutProgressOutput) {
    WatchFixture f;
    f.session.watch.addresses[0] = 0x8010'0000;
    f.put(0x8010'0000, 1);
    // An empty path and a null pointer each stop the watch before it reads a word, so the 1 stored
    // above is never logged.
    f.progress.clear();
    f.check(0x8000'2000);
    f.session.progress_output = nullptr;
    f.check(0x8000'2000);
    EXPECT_EQ(f.session.watch.changes, 0u);
}

TEST(PerCallChecks, CountsCallsThatPassThem) {
    DispatchSession s;
    // Sixteen bytes are enough only while the watch is off, since the default watch words lie far
    // beyond them.
    std::vector<std::uint8_t> ram(16);
    zadezo_context ctx{};
    // The session holds a pointer to this value; zero behind it means no unsupported access, so
    // both calls pass.
    const std::uint32_t unsupported = 0;
    s.mmio_unsupported_access = &unsupported;
    DispatchCall call{s, 0x8000'1000, ram.data(), &ctx};
    run_per_call_checks(call);
    run_per_call_checks(call);
    EXPECT_EQ(s.dispatches, 2u);
}

TEST(PerCallChecks, StopsAfterAnUnsupportedRegisterAccess) {
    expect_trap([] {
        DispatchFixture f;
        const std::uint32_t unsupported = 1;
        f.session.mmio_unsupported_access = &unsupported;
        // The trap carries the address of the call being dispatched, here the function itself, as
        // the check runs on its way in.
        f.call(sym::leaf_add, 1);
    }, "mmio", "unsupported-register", sym::leaf_add);
}

TEST(PerCallChecks, PauseRequestOutsideAScheduledThread) {
    // Through the support runtime's pause entry, as the timing slow path parks a thread.
    expect_trap([] {
        DispatchFixture f;
        pause_self(f.rdram());
    }, "scheduler", "pause-outside-thread", 0xFFFF'FFFEu);
    expect_trap([] {
        DispatchFixture f;
        // Both a scheduler and native threads are needed to park; with one missing the request
        // still traps.
        f.session.native_threads = true;   // but no scheduler
        f.call(0xFFFF'FFFEu);
    }, "scheduler", "pause-outside-thread", 0xFFFF'FFFEu);
}

TEST(PerCallChecks, PauseRequestParksTheScheduledThreadForGood) {
    DispatchFixture f;
    // Records entry to and exit from a dispatch, which shows later that the parked call really
    // unwinds.
    struct Profiler final : FunctionProfiler {
        std::vector<std::string> events;
        void enter(std::uint32_t address, const zadezo_context&) noexcept override {
            events.push_back("enter " + std::to_string(address));
        }
        void leave(std::uint32_t address, const zadezo_context&) noexcept override {
            events.push_back("leave " + std::to_string(address));
        }
    } profiler;
    f.session.function_profiler = &profiler;
    auto scheduler = std::make_unique<ThreadScheduler>(guest_os::GuestMemoryView{f.rdram(), 0x40'0000, guest_os::host_order_words});
    f.session.scheduler = scheduler.get();
    f.session.native_threads = true;
    std::vector<std::string> log;
    zadezo_context paused_ctx{};
    // The thread created with 1 is started first, yet the one created with 10 runs first, as the
    // log order below confirms.
    const std::int32_t quiet = scheduler->create_thread(1, [&](ThreadScheduler&, std::int32_t) { log.push_back("quiet"); });
    const std::int32_t paused = scheduler->create_thread(10, [&](ThreadScheduler&, std::int32_t) {
        log.push_back("paused");
        // -2 is 0xFFFF'FFFE as an unsigned 32-bit address, the pause request.
        guest_os::dispatch(&f.session, -2, f.rdram(), &paused_ctx);
        log.push_back("resumed");
    });
    scheduler->start_thread(quiet);
    scheduler->start_thread(paused);
    EXPECT_EQ(scheduler->run_guest_threads(16), run_result::none_ready);
    EXPECT_EQ(log, (std::vector<std::string>{"paused", "quiet"})) << "the others run on";
    EXPECT_EQ(scheduler->thread_info(paused)->state, thread_state::none);
    // The entry is written before the thread parks, so it is there although the call never came
    // back.
    ASSERT_EQ(f.session.journal.used, 1u);
    const JournalEntry& parked = (*f.session.journal.entries)[0];
    EXPECT_EQ(parked.type, 17u);
    EXPECT_EQ(parked.subject, -2);
    EXPECT_EQ(parked.detail, paused);
    EXPECT_EQ(parked.extra, 0);
    EXPECT_EQ(f.session.dispatches, 0u) << "a pause request is never counted";

    // Started again, it parks itself again inside the same call.
    scheduler->start_thread(paused);
    EXPECT_EQ(scheduler->run_guest_threads(16), run_result::none_ready);
    EXPECT_EQ(log.size(), 2u);
    // Still one entry: the second start resumes inside `pause_current`, which parks again without
    // returning. Had it returned, the "pause-resumed" trap would have ended the run.
    EXPECT_EQ(f.session.journal.used, 1u);
    EXPECT_EQ(f.session.dispatches, 0u);

    // At the end of the session the parked call unwinds through the dispatcher without a trap.
    const std::string pause = std::to_string(0xFFFF'FFFEu);
    // Entered but not left: the dispatch is still on the parked thread's stack.
    EXPECT_EQ(profiler.events, (std::vector<std::string>{"enter " + pause}));
    // Destroying the scheduler unwinds the parked thread, which still calls `leave`, so the
    // profiler and the fixture must be alive here. The rest of the thread body is skipped, hence
    // no "resumed" in the log.
    scheduler.reset();
    EXPECT_EQ(profiler.events, (std::vector<std::string>{"enter " + pause, "leave " + pause}));
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace zvk::guest_os::testing
