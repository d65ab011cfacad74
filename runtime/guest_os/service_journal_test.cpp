/*
 * Checks the journal's limits, the traced call records and the VI receive lines against exact
 * expected values. The journal and call site tests work on bare structures. The record tests make
 * guest calls through a dispatch fixture, with a fixed clock and known words in guest RAM, then
 * close the trace and compare the file's lines. The receive tests need no guest call: they build a
 * closure over a plain byte buffer and read the text from a string stream.
 */
#include "runtime/guest_os/internal/service_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"

namespace zvk::guest_os {
namespace {

TEST(ServiceJournal, KeepsOnlyTheKeptTypesAndCountsAll) {
    ServiceJournal j;
    // Types 2, 8, 17, 9 and 15 have counters, while 18 and 400 reach only the total, hence 5
    // counted out of 7. Type 17 at index 1 and type 15 at index 2 also show that 9, appended
    // between them, took no entry.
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
    EXPECT_EQ((*j.entries)[1].detail, -2);
    EXPECT_EQ((*j.entries)[2].type, 15u);
    EXPECT_FALSE(j.overflowed);
}

TEST(ServiceJournal, OverflowLeavesTheEntriesAndKeepsCounting) {
    ServiceJournal j;
    // Fills the array to its last slot. Being exactly full is not yet an overflow; that takes one
    // more kept event.
    for (std::int32_t i = 0; i < 16'384; ++i) append_journal_event(j, journal_event::queue_created, i, 0, 0);
    EXPECT_FALSE(j.overflowed);
    append_journal_event(j, journal_event::thread_created, -1, -1, -1);
    // This type is not a kept one, so it raises the total to 16,386 without reaching the capacity
    // test. The flag comes from the thread event before it.
    append_journal_event(j, journal_event::retrace_delivered, 0, 0, 0);
    EXPECT_TRUE(j.overflowed);
    EXPECT_EQ(j.used, 16'384u);
    EXPECT_EQ((*j.entries)[16'383].type, journal_event::queue_created);
    EXPECT_EQ((*j.entries)[16'383].subject, 16'383);
    EXPECT_EQ(j.counts[journal_event::thread_created], 1u);
    EXPECT_EQ(j.counts[journal_event::queue_created], 16'384u);
    EXPECT_EQ(j.total, 16'386u);
}

TEST(ServiceJournal, KeepsTheFirst1024RegisterAccessesAndOnlyCountsLaterOnes) {
    ServiceJournal j;
    append_journal_event(j, journal_event::thread_created, 7, 0, 0);
    // The loop makes one access more than the journal keeps. The thread event holds index 0, so
    // access i lands at index i + 1, and the one with i = 1,023, marked by width 2, is the last
    // kept, at index 1,024.
    for (std::uint32_t i = 0; i < 1'025; ++i) {
        append_register_access(j, i % 2 == 0 ? journal_event::register_read : journal_event::register_write,
                               0xA440'0000u + 4 * (i % 16), i == 1'023 ? 2 : 4);
    }
    EXPECT_EQ(j.used, 1'025u) << "the thread event and the first 1,024 accesses";
    EXPECT_EQ(j.total, 1'026u);
    EXPECT_EQ(j.counts[10] + j.counts[11], 1'025u);
    EXPECT_FALSE(j.overflowed) << "an access past the bound is only counted";
    const JournalEntry first = (*j.entries)[1];
    EXPECT_EQ(first.type, 10u);
    EXPECT_EQ(static_cast<std::uint32_t>(first.subject), 0xA440'0000u);
    EXPECT_EQ(first.detail, 4);
    EXPECT_EQ(first.extra, 0);
    EXPECT_EQ((*j.entries)[1'024].detail, 2) << "the 1,024th keeps its width";
    // Index 1,025 lies just past the used entries, so type 1 here is the content of an unwritten
    // slot, not a register access. The queue event appended next takes that slot.
    EXPECT_EQ((*j.entries)[1'025].type, 1u) << "the 1,025th is not kept";
    append_journal_event(j, journal_event::queue_created, 1, 0, 0);
    EXPECT_EQ((*j.entries)[1'025].type, journal_event::queue_created) << "the other types still have room";
}

// None of the register allowance is used here, so the access gets as far as the capacity test,
// which sets the flag. Its counter has gone up before that.
TEST(ServiceJournal, RegisterAccessesFindingTheEntriesFullOverflow) {
    ServiceJournal j;
    for (std::int32_t i = 0; i < 16'384; ++i) append_journal_event(j, journal_event::queue_created, i, 0, 0);
    append_register_access(j, journal_event::register_write, 0xA430'000Cu, 4);
    EXPECT_TRUE(j.overflowed);
    EXPECT_EQ(j.counts[11], 1u);
}

TEST(TracedCalls, RecordsTheFirst64CallsThenEveryEighth) {
    TracedCalls traced;
    std::vector<std::uint64_t> recorded;
    // Of 90 calls, numbers 1 to 64 are recorded, then 72, 80 and 88, which makes 67. The next
    // would be 96.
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
    // Different return addresses with one target are separate sites, so 1,024 of them fill the
    // table. The result 0 for a further site is a number that is never recorded, while ra 7 is
    // found again and reaches 2.
    for (std::uint32_t ra = 0; ra < 1'024; ++ra) EXPECT_EQ(count_traced_call(traced, ra, 0x8000'1000), 1u);
    EXPECT_EQ(count_traced_call(traced, 5000, 0x8000'1000), 0u);
    EXPECT_FALSE(traced_call_recorded(0));
    EXPECT_EQ(count_traced_call(traced, 7, 0x8000'1000), 2u) << "known sites go on counting";
}

// A traced call site over the translated dispatcher: records go to a buffered gameplay trace
// with a frozen clock, so the lines are exact.
/// Raw big-endian reads over the fixture's RAM, refused outside it as the game's bindings refuse them.
class RawGameMemory final : public GameMemoryReader {
public:
    // The top three address bits select the segment, and KSEG0 and KSEG1 both map to the same
    // physical bytes once masked. Comparing the remaining room with n, after checking p, avoids a
    // sum that could wrap. At 0x80400000 no room is left, so a one-byte read is refused.
    bool contains(std::uint8_t*, std::uint32_t address, std::uint64_t n) const override {
        const std::uint32_t segment = address & 0xE000'0000u;
        if (segment != 0x8000'0000u && segment != 0xA000'0000u) return false;
        const std::uint64_t p = address & 0x1FFF'FFFFu;
        return p <= execution::rdram_size && execution::rdram_size - p >= n;
    }
    std::uint8_t read_u8(std::uint8_t* rdram, std::uint32_t address) const override {
        if (!contains(rdram, address, 1)) throw std::runtime_error("invalid mod memory range");
        // The XOR mirrors the byte position within its word, since guest words are stored in
        // reversed byte order: guest byte 0 is at index 3 and byte 1 at index 2.
        return rdram[(address & 0x1FFF'FFFFu) ^ 3u];
    }
    std::uint32_t read_u32(std::uint8_t* rdram, std::uint32_t address) const override {
        // Checking four bytes up front rejects a word that straddles the end of RAM before a byte
        // of it is read. The loop then shifts the lowest address into the top byte.
        if (!contains(rdram, address, 4)) throw std::runtime_error("invalid mod memory range");
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < 4; ++i) v = v << 8 | read_u8(rdram, address + i);
        return v;
    }
    std::uint8_t read_resident_u8(std::uint8_t*, std::string_view, std::uint32_t) const override { return 0; }
    std::uint32_t read_resident_u32(std::uint8_t*, std::string_view, std::uint32_t) const override { return 0; }
};

// Sets up a session in which leaf_add is traced, and supplies known values for what a record
// reads. The session keeps the addresses of the trace and the memory reader, so both live in the
// fixture beside it.
struct TracedCallFixture {
    testing::DispatchFixture f;
    RawGameMemory game;
    // The clock stands at zero, which is why the expected lines start with a time of 0.
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    // The process id keeps test processes running at the same time from sharing a file. Fixtures
    // within one process reuse the name, so they must follow one another, each removing the file
    // at its end.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zvk-traced-calls-" + std::to_string(platform::current_process_id()) + ".tsv");
    static constexpr std::uint32_t sp = 0x803F'FF00, block = 0x8010'0000;

    TracedCallFixture() {
        EXPECT_TRUE(trace.open(path, 1 << 20, true));
        f.session.gameplay_trace = &trace;
        f.session.game_memory = &game;
        // The traced address is second in the list, so a match depends on the search going past
        // the first entry.
        f.session.traced_calls.addresses = {0x8000'0004u, testing::sym::leaf_add};
        f.session.progress().vi_retraces = 0x33;
        f.session.routine_context_words = {0xAA, 0xBB};
        f.ctx.gpr[29] = execution::sign_extend_32(sp);
        f.ctx.gpr[7] = 0x44;
        // These are the two stack words of a record, visible as 1111 and 2222 when leaf_add is
        // called directly.
        f.put_word(sp + 16, 0x1111);
        f.put_word(sp + 20, 0x2222);
        // The 32 words cover exactly the 128 bytes read through a2, and word i holds 0x100 + i, so
        // a value tells its offset. Words 0 to 5 go to the memory record, 6 to 18 to block 0 and
        // 19 to 31 to block 1.
        for (std::uint32_t i = 0; i < 32; ++i) f.put_word(block + 4 * i, 0x100 + i);
    }
    ~TracedCallFixture() { std::filesystem::remove(path); }
    std::vector<std::string> lines() {
        // Closing comes first so that buffered records are in the file before it is read. The
        // trace stays closed, so calls made after this add no lines.
        trace.close();
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Formats like the trace's value columns: lower-case hex without a prefix or leading zeros.
std::string hex_text(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

TEST(TracedCalls, RecordsOfATracedCall) {
    TracedCallFixture t;
    const std::string leaf = hex_text(testing::sym::leaf_add);
    const std::string nested_ra = hex_text(testing::sym::call_leaf_add + 16);
    EXPECT_EQ(t.f.call(testing::sym::leaf_add, 0x10, 0, TracedCallFixture::block), 0x11u) << "the call still runs";
    t.f.call(testing::sym::call_leaf_add, 0x20);   // not traced itself; its nested call is another site
    const std::string zeros6 = "\t0\t0\t0\t0\t0\t0";
    const std::string zeros13 = zeros6 + zeros6 + "\t0";
    // One header and four lines for each of the two calls. The nested call comes from another
    // return address, so its own count starts at 1 again. Its a2 is 0, which gives zeros in the
    // memory record and in both blocks, where the first call shows words 0x100 to 0x11f.
    EXPECT_EQ(t.lines(), (std::vector<std::string>{
                             "zvk-gameplay-trace-v1\ttime_us\tevent\tvalues_hex",
                             "0\ttraced-call\t33\t" + leaf + "\t80000100\t10\t0\t80100000\t44\t1111\t2222\taa\tbb\t1",
                             // a1 = 0: six zeros for its words
                             "0\ttraced-call-memory\t33\t" + leaf + "\t80000100" + zeros6 + "\t100\t101\t102\t103\t104\t105",
                             "0\ttraced-call-block\t33\t" + leaf +
                                 "\t80000100\t0\t106\t107\t108\t109\t10a\t10b\t10c\t10d\t10e\t10f\t110\t111\t112",
                             "0\ttraced-call-block\t33\t" + leaf +
                                 "\t80000100\t1\t113\t114\t115\t116\t117\t118\t119\t11a\t11b\t11c\t11d\t11e\t11f",
                             "0\ttraced-call\t33\t" + leaf + "\t" + nested_ra + "\t20\t0\t0\t44\t0\t80000100\taa\tbb\t1",   // its frame: the saved ra at sp + 20
                             "0\ttraced-call-memory\t33\t" + leaf + "\t" + nested_ra + zeros6 + zeros6,
                             "0\ttraced-call-block\t33\t" + leaf + "\t" + nested_ra + "\t0" + zeros13,
                             "0\ttraced-call-block\t33\t" + leaf + "\t" + nested_ra + "\t1" + zeros13,
                         }));
}

TEST(TracedCalls, PointerArgumentsOutsideTheFirst16MiBOrMisalignedGiveZeros) {
    struct Case {
        std::uint32_t a1, a2;
        bool a1_read, a2_read;
    };
    // The first case passes both pointers, with a1 one word into the block so that it reads 101.
    // The second fails on alignment, the third lies outside KSEG0 for both arguments, and in the
    // last a1 is the first address past 0x80FFFFFF while a2 is still read. The two arguments are
    // thus judged separately.
    for (const Case c : {Case{0x8010'0004, 0x8010'0000, true, true}, Case{0x8010'0002, 0x8010'0001, false, false},
                         Case{0x0010'0000, 0x7FFF'FFF0, false, false}, Case{0x8100'0000, 0x8010'0000, false, true}}) {
        TracedCallFixture t;
        t.f.call(testing::sym::leaf_add, 0, c.a1, c.a2);
        const std::vector<std::string> lines = t.lines();
        // A header, one call line, one memory line and two block lines, so index 2 is the memory
        // record and index 3 is block 0.
        ASSERT_EQ(lines.size(), 5u);
        std::istringstream memory(lines[2]);
        std::vector<std::string> fields;
        for (std::string field; std::getline(memory, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 2u + 15u);
        // Time and event name take fields 0 and 1, so record value k is field k + 2. The first a1
        // word is value 3 in field 5, and the first a2 word is value 9 in field 11.
        EXPECT_EQ(fields[5], c.a1_read ? "101" : "0") << std::hex << c.a1;
        EXPECT_EQ(fields[11], c.a2_read ? "100" : "0") << std::hex << c.a2;
        // Block 0 ends with word 18 of the test data, 0x100 + 18 = 0x112.
        EXPECT_EQ(lines[3].ends_with("\t112"), c.a2_read) << std::hex << c.a2;
    }
}

TEST(TracedCalls, ASiteRecordsItsFirst64CallsThenEveryEighth) {
    TracedCallFixture t;
    for (int i = 0; i < 80; ++i) t.f.call(testing::sym::leaf_add);
    std::vector<std::string> counts;
    for (const std::string& line : t.lines())
        if (line.starts_with("0\ttraced-call\t")) counts.push_back(line.substr(line.rfind('\t') + 1));
    // The count is the last column and is in hex: 64 early calls plus numbers 72 and 80 make 66
    // lines, and 72 prints as 48. The tab in the prefix above keeps the memory and block lines
    // out.
    ASSERT_EQ(counts.size(), 66u);
    EXPECT_EQ(counts[0], "1");
    EXPECT_EQ(counts[63], "40");
    EXPECT_EQ(counts[64], "48") << "call 72";
    EXPECT_EQ(counts[65], "50") << "call 80";
}

TEST(TracedCalls, NothingWithoutATracedAddressOrAnOpenTrace) {
    TracedCallFixture t;
    t.f.call(testing::sym::call_a0, testing::sym::osCreateMesgQueue, 0x8010'0000u);   // neither is listed
    t.f.session.traced_calls.addresses.clear();
    t.f.call(testing::sym::leaf_add);
    EXPECT_EQ(t.lines().size(), 1u) << "the header alone";
    t.f.session.traced_calls.addresses = {testing::sym::leaf_add};
    t.f.call(testing::sym::leaf_add);   // the trace is closed now
    // No site was added by any of the calls, so the address and trace checks come before the
    // counting. A call made while tracing is off does not use up a number.
    EXPECT_TRUE(t.f.session.traced_calls.sites.empty());
}

TEST(TracedCalls, AStackArgumentOutsideGuestRamRaisesTheRangeError) {
    TracedCallFixture t;
    t.f.ctx.gpr[29] = execution::sign_extend_32(0x803F'FFF0u);   // sp + 16 is the first word past RAM
    // The error raised by the record's stack read passes out through the guest call. Catching it
    // by hand allows a check of its text as well as its type.
    try {
        t.f.call(testing::sym::leaf_add);
        ADD_FAILURE() << "no range error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid mod memory range");
    }
}

// Stands in for a session whose VI event sends message 7 to the queue at 0x80100000. With 10
// retraces against 11 delivered messages, a matching receive is counted. A closure points into the
// fixture's RAM and session, so it must not outlive the fixture.
struct ReceiveFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x40'0000);
    DispatchSession session;
    std::ostringstream trace;
    ReceiveFixture() {
        session.vi_event = {0x8010'0000, 7, 1};
        session.timing_trace = &trace;
        session.retrace_trace = true;
        session.progress().vi_frames = 12;
        session.progress().vi_retraces = 10;
        session.progress().vi_messages_delivered = 11;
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
    // After the name come frames, retraces, a constant 0, the message read, the event's message,
    // the delivered count and the counted flag.
    EXPECT_EQ(f.trace.str(), "vi-queue-receive\t12\t10\t0\t7\t7\t11\t1\n");

    f.trace.str("");
    execution::store_u32(f.ram.data(), 0x8010'0040, 8);
    EXPECT_FALSE(is_vi_event_receive(f.closure(0x8010'0000, 0x8010'0040)));
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    // The address 0x80400000 is the first one past the 4 MiB buffer. The receive still gets a
    // line, with the word unreadable in place of the message and a counted flag of 0.
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8040'0000));
    trace_vi_queue_receive(f.closure(0x8010'0100, 0x8010'0040));   // another queue: no line
    EXPECT_EQ(f.trace.str(), "vi-queue-receive\t12\t10\t0\t8\t7\t11\t0\n"
                             "vi-queue-receive\t12\t10\t0\tunreadable\t7\t11\t0\n");
    // Destination 0 is turned down before guest memory is read, even though the queue matches.
    EXPECT_FALSE(is_vi_event_receive(f.closure(0x8010'0000, 0)));
}

TEST(ViQueueReceive, OnlyWhenTheTraceIsWanted) {
    ReceiveFixture f;
    // With the general switch off, only the focus window can let a line through, and none has been
    // set yet.
    f.session.retrace_trace = false;
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
    EXPECT_EQ(f.trace.str(), "");
    f.session.focus_window = {5, 6};
    // Updates 4..7 (one either side of the focus) write a line; 3 and 8 do not.
    for (const auto& [in_progress, written] :
         std::initializer_list<std::pair<std::uint64_t, bool>>{{3, false}, {4, true}, {5, true}, {6, true}, {7, true}, {8, false}}) {
        f.trace.str("");
        // The traced function tests completed updates plus one, the update in progress, so 3
        // completed stands for update 4. RAM holds 0 rather than message 7 here, which does not
        // matter, since a mismatch still writes a line.
        f.session.progress().completed_updates = in_progress - 1;
        trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
        EXPECT_EQ(f.trace.str() != "", written) << in_progress;
    }
    // There is no stream to write to now, so the call has only to return without using the null
    // pointer.
    f.session.timing_trace = nullptr;
    trace_vi_queue_receive(f.closure(0x8010'0000, 0x8010'0040));
}

}  // namespace
}  // namespace zvk::guest_os
