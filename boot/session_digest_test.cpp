/*
 * Pins the digests to fixed hex values, so any change to the hashed bytes or their order fails
 * here. Plain inputs are tested first, and then the same data placed in a State has to give the
 * same value, which shows that the copying step loses nothing the digest needs. Other cases
 * compare two digests with each other to show what counts, such as thread order, and what does
 * not, such as whether zero RAM is present or missing.
 */
#include "boot/session_digest.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {
namespace {

// Even without entries the hash covers the domain text and eight zero bytes of count, so the
// result is not the SHA-256 of empty input.
TEST(SessionDigest, EmptyJournalHashesTheDomainAndAZeroCount) {
    EXPECT_EQ(journal_digest(std::span<const guest_os::JournalEntry>{}),
              "239dcfcd08bede49d88d5af6298ec0a3c21cf9e910767e38a6e6c266bbc2d1ec");
    EXPECT_EQ(format_mmio_trace(std::span<const guest_os::JournalEntry>{}), "");
    // A fresh session has kept nothing, so it must match the empty span above.
    State state;
    EXPECT_EQ(journal_digest(state), "239dcfcd08bede49d88d5af6298ec0a3c21cf9e910767e38a6e6c266bbc2d1ec");
    EXPECT_EQ(format_mmio_trace(state), "");
}

TEST(SessionDigest, JournalEntriesHashBigEndianAndRegisterAccessesListInOrder) {
    // The addresses do not fit a positive int32 and are stored as negative numbers; the hash and
    // the trace turn them back into the same 32 bits. The -1 covers the sign conversion of the
    // last word.
    const std::vector<guest_os::JournalEntry> kept{{10, static_cast<std::int32_t>(0xA440'0010), 0, 0},
                                               {11, static_cast<std::int32_t>(0xA440'0004), 0x1234, -1}};
    EXPECT_EQ(journal_digest(kept), "70feca60a5007cf051921125545810575845252fb4416e2068cedad17cd45e32");
    EXPECT_EQ(format_mmio_trace(kept), "r:0xa4400010,w:0xa4400004");

    // Only kept entries count: the session's journal up to its kept count.
    State state;
    zvk::guest_os::ServiceJournal& journal = state.dispatch.journal;
    (*journal.entries)[0] = {10, static_cast<std::int32_t>(0xA440'0010), 0, 0};
    (*journal.entries)[1] = {11, static_cast<std::int32_t>(0xA440'0004), 0x1234, -1};
    (*journal.entries)[2] = {11, static_cast<std::int32_t>(0xA450'0000), 0, 0};
    // The third entry is in the array but past the kept count, so neither the digest nor the trace
    // may show it.
    journal.used = 2;
    EXPECT_EQ(journal_digest(state), "70feca60a5007cf051921125545810575845252fb4416e2068cedad17cd45e32");
    EXPECT_EQ(format_mmio_trace(state), "r:0xa4400010,w:0xa4400004");

    // Types 2 and 15 are no register accesses, so they leave no item and no stray comma.
    const std::vector<guest_os::JournalEntry> services{{2, 1, 2, 3}, {15, 7, 0, 0}};
    EXPECT_EQ(format_mmio_trace(services), "");
}

TEST(SessionDigest, FullJournalCoversOnlyTheKeptEntries) {
    State state;
    zvk::guest_os::ServiceJournal& journal = state.dispatch.journal;
    journal.used = zvk::guest_os::ServiceJournal::capacity;
    journal.overflowed = true;
    // Ten more events than the journal holds: the total and the overflow flag are not part of the
    // digest, only the kept entries are.
    journal.total = zvk::guest_os::ServiceJournal::capacity + 10;
    const std::string full = journal_digest(state);
    // The session's entries were never written, so the comparison also relies on a fresh entry
    // being type 1 with three zeros.
    const std::vector<guest_os::JournalEntry> same(zvk::guest_os::ServiceJournal::capacity, guest_os::JournalEntry{1, 0, 0, 0});
    EXPECT_EQ(full, journal_digest(same));
}

// Holds the RAM and threads that input() points to, so the fixture must outlive each input made
// from it. The values are nonzero almost throughout, so a field that is left out changes the
// pinned digest.
struct DigestFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    // The second thread's index of -1 is hashed as 0xFFFFFFFF.
    std::vector<guest_os::NativeThread> threads{{0x8001'0000, 0}, {0x8002'0000, -1}};
    StateDigestInput input() {
        ram[0] = 0x44;  // guest word 0x11223344 at 0x80000000, kept in host order
        ram[1] = 0x33;
        ram[2] = 0x22;
        ram[3] = 0x11;
        StateDigestInput in;
        in.rdram = ram;
        in.boot_thread_priority = 7;
        in.interrupt_mask = 0x3FF;
        in.vi = {0x8000'1000, 0x8000'2000, 0x55, 1, 0x8010'0000, 0x8020'0000, 0x42, 1};
        in.vi_frames = 5;
        in.vi_interrupts = 3;
        in.vi_messages_delivered = 3;
        in.vi_retraces = 3;
        in.threads = threads;
        return in;
    }
};

TEST(SessionDigest, StateDigestCoversRamOsWordsCountersAndThreads) {
    DigestFixture f;
    const StateDigestInput base = f.input();
    EXPECT_EQ(session_state_digest(base), "d9222d881da9293c65f31af76e65e659ced50f7743c9a8370a9bcfbaba55970b");

    StateDigestInput changed = base;
    changed.vi.mode = 0x8000'1004;
    EXPECT_NE(session_state_digest(changed), session_state_digest(base));

    // The same two threads in the other order: the list is hashed as it stands, not sorted.
    std::vector<guest_os::NativeThread> swapped{f.threads[1], f.threads[0]};
    changed = base;
    changed.threads = swapped;
    EXPECT_NE(session_state_digest(changed), session_state_digest(base));

    // `base` only views the fixture's RAM, so this write reaches it without a new input. Using the
    // last byte shows that the hash covers RAM to its very end.
    f.ram[execution::rdram_size - 1] = 1;
    EXPECT_NE(session_state_digest(base), "d9222d881da9293c65f31af76e65e659ced50f7743c9a8370a9bcfbaba55970b");
}

// One input has no RAM at all and the other a full block of zeros. Padding makes both hash
// rdram_size zero bytes.
TEST(SessionDigest, MissingRamHashesAsZeros) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    StateDigestInput full;
    full.rdram = ram;
    EXPECT_EQ(session_state_digest(StateDigestInput{}), session_state_digest(full));
}

TEST(SessionDigest, ThreadsTheSchedulerKnowsAddTheirRecord) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    // The scheduler is only asked for its records here; no thread is run, so its step count adds
    // nothing that could explain a difference.
    zvk::guest_os::ThreadScheduler scheduler(guest_os::GuestMemoryView{ram.data(), ram.size(), guest_os::host_order_words});
    const std::int32_t index = scheduler.create_thread(10, [](zvk::guest_os::ThreadScheduler&, std::int32_t) {});
    const std::vector<guest_os::NativeThread> threads{{0x8001'0000, index}};
    StateDigestInput unknown;
    unknown.rdram = ram;
    unknown.threads = threads;
    StateDigestInput known = unknown;
    known.scheduler = &scheduler;
    // Without the scheduler the thread contributes zeros for priority, state and queue.
    EXPECT_NE(session_state_digest(known), session_state_digest(unknown));
    // The scheduler has created one thread, so index + 5 is unknown to it and gets the default
    // record. With the step count still 0, the digest equals the one without a scheduler.
    const std::vector<guest_os::NativeThread> gone{{0x8001'0000, index + 5}};
    StateDigestInput forgotten = known;
    forgotten.threads = gone;
    StateDigestInput forgotten_unscheduled = unknown;
    forgotten_unscheduled.threads = gone;
    EXPECT_EQ(session_state_digest(forgotten), session_state_digest(forgotten_unscheduled));
}

// Fills a State with the fixture's values field by field and expects the digest pinned for the
// direct input. A new field in the digest needs a line here as well.
TEST(SessionDigest, StateOverloadReadsTheSessionRecord) {
    DigestFixture f;
    const StateDigestInput expected = f.input();
    State state;
    state.timing.rdram = f.ram.data();
    state.timing.rdram_size = static_cast<std::uint32_t>(f.ram.size());
    state.os_state.boot_thread_priority = 7;
    state.os_state.interrupt_mask = 0x3FF;
    zvk::guest_os::DispatchSession& d = state.dispatch;
    d.vi_mode = expected.vi.mode;
    // Filled by position: queue, message, then retrace count.
    d.vi_event = {expected.vi.event_queue, expected.vi.event_message, expected.vi.retrace_count};
    d.current_framebuffer = expected.vi.current_framebuffer;
    d.next_framebuffer = expected.vi.next_framebuffer;
    d.vi_special_features = expected.vi.special_features;
    d.vi_black = expected.vi.blanked != 0;
    // Written through the execution session but read by session_totals through the dispatcher. The
    // test passes only if both reach the same progress record.
    execution::GuestProgress& progress = state.execution.progress;
    progress.vi_frames = 5;
    progress.vi_interrupts = 3;
    progress.vi_messages_delivered = 3;
    progress.vi_retraces = 3;
    state.dispatch.threads = f.threads;
    EXPECT_EQ(session_state_digest(state), "d9222d881da9293c65f31af76e65e659ced50f7743c9a8370a9bcfbaba55970b");
}

}  // namespace
}  // namespace zvk::boot::native::detail
