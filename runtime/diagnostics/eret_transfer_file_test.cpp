/*
 * Tests the ERET trace when it writes to a file it keeps, either handed over as an open stream or
 * created from a path. The tests compare the whole file with text built from the header and line
 * helpers, then cover refused records and refused windows. They also pin down which refusals leave
 * a trace usable: a bad window or a closed stream does, a bad record does not.
 */
#include "runtime/diagnostics/eret_transfer_trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

// The trace over the session's own file: it keeps the one handle and closes it at the end.
using test_support::read_file;

// Meets every check a record must pass: the ERET opcode, status bits 1 and 2 clear, addresses on
// four-byte boundaries, a nonzero destination and r0 at 0. Each other register holds its own
// number in the low bits, so a misplaced column shows.
EretTransfer transfer(std::uint32_t invocation) {
    EretTransfer r;
    r.invocation = invocation;
    r.pc = 0x8007'5120;
    r.opcode = 0x4200'0018;
    r.from_thread = 0x800B'1000;
    r.to_thread = 0x800B'2000;
    r.target_pc = 0x8004'0010;
    r.status = 0xFF01;
    r.count = 0x0012'3456;
    for (int i = 1; i < 32; ++i) r.registers[static_cast<std::size_t>(i)] = 0xFFFF'FFFF'8000'0000ull + static_cast<std::uint64_t>(i);
    return r;
}

constexpr const char* header =
    "zvk-native-eret-transfers-v1\t5\t7\n"
    "sequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount"
    "\tr0\tr1\tr2\tr3\tr4\tr5\tr6\tr7\tr8\tr9\tr10\tr11\tr12\tr13\tr14\tr15\tr16\tr17\tr18\tr19\tr20\tr21"
    "\tr22\tr23\tr24\tr25\tr26\tr27\tr28\tr29\tr30\tr31\n";

// The row transfer() should produce. r0 is part of the fixed text, and the loop adds r1 to r31;
// each cell takes 19 characters plus the terminator, within the 24 reserved.
std::string line(int sequence, int invocation) {
    std::string text = std::to_string(sequence) + "\t" + std::to_string(invocation) +
                       "\t0x80075120\t0x42000018\t0x800b1000\t0x800b2000\t0x80040010\t0x0000ff01\t0x00123456"
                       "\t0x0000000000000000";
    for (int i = 1; i < 32; ++i) {
        char cell[24];
        std::snprintf(cell, sizeof cell, "\t0xffffffff800000%02x", i);
        text += cell;
    }
    return text + "\n";
}

TEST(EretTransferTrace, TakesOverTheSessionsOpenFile) {
    const test_support::TempFolder folder;
    const auto path = folder.path() / "eret-transfers.tsv";
    EretTransferTrace refused;
    EXPECT_FALSE(refused.open(std::ofstream{}, 5, 7)) << "a stream that is not open";
    EXPECT_FALSE(refused.opened());

    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(stream.is_open());
    EretTransferTrace trace;
    ASSERT_TRUE(trace.open(std::move(stream), 5, 7));
    EXPECT_FALSE(stream.is_open()) << "the trace keeps the one handle";
    // The trace still holds the file here, so the header must have been flushed during open.
    EXPECT_EQ(read_file(path), header);
    ASSERT_TRUE(trace.append(transfer(5)));
    // Append mode matters: a truncating stream would wipe the file before the trace had a chance
    // to refuse it.
    EXPECT_FALSE(trace.open(std::ofstream(path, std::ios::app), 5, 7)) << "already opened";
}

TEST(EretTransferTrace, WritesTheWindowThenTheResultLine) {
    const test_support::TempFolder folder;
    const auto path = folder.path() / "eret-transfers.tsv";
    EretTransferTrace trace;
    ASSERT_TRUE(trace.open(path, 5, 7));
    EXPECT_EQ(read_file(path), header);
    // 1 to 4 fall before the window and write nothing, 5 to 7 give the three rows, and 8 triggers
    // the result line.
    for (int invocation = 1; invocation <= 8; ++invocation) EXPECT_TRUE(trace.append(transfer(invocation)));
    EXPECT_TRUE(trace.finished());
    EXPECT_TRUE(trace.append(transfer(9))) << "accepted without output once done";
    EXPECT_EQ(read_file(path), header + line(1, 5) + line(2, 6) + line(3, 7) + "result\ttrue\t3\n");
}

// Each case changes one field of a good record. With status 0xFF01, setting bit 1 gives 0xFF03 and
// setting bit 2 gives 0xFF05, and both must be refused.
TEST(EretTransferTrace, RefusedRecordsFailTheTraceForGood) {
    struct Case {
        const char* name;
        void (*change)(EretTransfer&);
    };
    const Case cases[] = {
        {"not an ERET", [](EretTransfer& r) { r.opcode = 0x4200'0008; }},
        {"EXL still set", [](EretTransfer& r) { r.status |= 2; }},
        {"ERL still set", [](EretTransfer& r) { r.status |= 4; }},
        {"r0 not zero", [](EretTransfer& r) { r.registers[0] = 1; }},
        {"to the boot context", [](EretTransfer& r) { r.to_thread = 0; }},
        {"unaligned pc", [](EretTransfer& r) { r.pc += 2; }},
        {"unaligned from thread", [](EretTransfer& r) { r.from_thread += 1; }},
        {"unaligned to thread", [](EretTransfer& r) { r.to_thread += 3; }},
        {"unaligned target", [](EretTransfer& r) { r.target_pc += 2; }},
        {"older invocation", [](EretTransfer& r) { r.invocation = 6; }},
    };
    const test_support::TempFolder folder;
    for (const Case& c : cases) {
        EretTransferTrace trace;
        // Every case uses the same path; opening truncates what the case before it wrote.
        ASSERT_TRUE(trace.open(folder.path() / "eret-transfers.tsv", 5, 7)) << c.name;
        // Recording 7 first gives the "older invocation" case something to be older than.
        ASSERT_TRUE(trace.append(transfer(7))) << c.name;
        EretTransfer bad = transfer(7);
        c.change(bad);
        EXPECT_FALSE(trace.append(bad)) << c.name;
        EXPECT_TRUE(trace.failed()) << c.name;
        EXPECT_FALSE(trace.append(transfer(7))) << c.name;
        // 8 is past the window and would normally write the result line, so this shows that a
        // failed trace cannot look complete.
        EXPECT_FALSE(trace.append(transfer(8))) << c.name << ": no result line after a failure";
    }
}

TEST(EretTransferTrace, OpensOnlyValidWindowsOnce) {
    const test_support::TempFolder folder;
    const auto path = folder.path() / "eret-transfers.tsv";
    struct Window {
        std::uint32_t first, last;
        bool accepted;
    };
    // 1..18 spans 17 and is the widest window accepted. The last two windows differ only in their
    // end, on either side of the 1,000,000 limit.
    for (const Window w : {Window{1, 1, true}, Window{1, 18, true}, Window{1, 19, false}, Window{0, 3, false},
                           Window{4, 3, false}, Window{999'990, 1'000'000, true}, Window{999'990, 1'000'001, false}}) {
        EretTransferTrace trace;
        EXPECT_EQ(trace.open(path, w.first, w.last), w.accepted) << w.first << ".." << w.last;
        // Works both ways: after a successful open the second one is refused, while after a
        // refused window the trace is untouched and accepts 1..1.
        EXPECT_EQ(trace.open(path, 1, 1), !w.accepted) << "a second open is refused";
    }
    EretTransferTrace never_opened;
    EXPECT_FALSE(never_opened.append(transfer(1)));
    EretTransferTrace unwritable;
    // The parent folder does not exist and opening a file stream does not create it, so the trace
    // gets a closed stream and stays unopened.
    EXPECT_FALSE(unwritable.open(folder.path() / "missing" / "eret-transfers.tsv", 1, 1));
    EXPECT_FALSE(unwritable.opened());
}

}  // namespace
}  // namespace zvk::diagnostics
