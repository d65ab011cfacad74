/*
 * Runs the ERET trace over an in-memory string stream, so the exact output can be compared without
 * a file. One test follows a window from header to result line; the other spoils single fields of
 * a valid record and checks that the trace fails.
 */
#include "runtime/diagnostics/eret_transfer_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace zvk::diagnostics {
namespace {

constexpr const char* expected_header =
    "zvk-native-eret-transfers-v1\t4\t6\n"
    "sequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount"
    "\tr0\tr1\tr2\tr3\tr4\tr5\tr6\tr7\tr8\tr9\tr10\tr11\tr12\tr13\tr14\tr15"
    "\tr16\tr17\tr18\tr19\tr20\tr21\tr22\tr23\tr24\tr25\tr26\tr27\tr28\tr29\tr30\tr31"
    "\n";

// A record that passes every check. Only r31 is nonzero, which shows that the last register lands
// in the last column at its full 64 bits.
EretTransfer transfer_at(std::uint32_t invocation) {
    EretTransfer t;
    t.invocation = invocation;
    t.pc = 0x8007'5070;
    t.opcode = 0x4200'0018;
    t.from_thread = 0x8020'0000;
    t.to_thread = 0x8020'1000;
    t.target_pc = 0x8000'0440;
    t.status = 0x8001;
    t.count = 0x1'86A0;
    t.registers[31] = 0xFFFF'FFFF'8000'0400ull;
    return t;
}

TEST(EretTransferTrace, HeaderRecordAndResultLine) {
    std::ostringstream out;
    EretTransferTrace trace;
    ASSERT_TRUE(trace.open(out, 4, 6));
    EXPECT_EQ(out.str(), expected_header);
    // Before the window 4..6: accepted, but the output stays as it was.
    EXPECT_TRUE(trace.append(transfer_at(3)));
    ASSERT_TRUE(trace.append(transfer_at(4)));
    // The first invocation past the window adds the result line and is not recorded itself.
    EXPECT_TRUE(trace.append(transfer_at(7)));
    EXPECT_TRUE(trace.finished());
    // The row starts with sequence number 1, which counts rows, followed by invocation 4.
    std::string line = "1\t4\t0x80075070\t0x42000018\t0x80200000\t0x80201000\t0x80000440\t0x00008001\t0x000186a0";
    // Covers r0 to r30.
    for (int i = 0; i < 31; ++i) line += "\t0x0000000000000000";
    line += "\t0xffffffff80000400\n";
    EXPECT_EQ(out.str(), std::string(expected_header) + line + "result\ttrue\t1\n");
}

TEST(EretTransferTrace, RefusesTransfersThatAreNotCompleteErets) {
    struct Case { const char* name; void (*spoil)(EretTransfer&); };
    const Case cases[] = {
        {"EXL still set", [](EretTransfer& t) { t.status |= 2; }},
        {"ERL set", [](EretTransfer& t) { t.status |= 4; }},
        {"not ERET", [](EretTransfer& t) { t.opcode = 0; }},
        {"no destination", [](EretTransfer& t) { t.to_thread = 0; }},
        {"unaligned target", [](EretTransfer& t) { t.target_pc = 0x8000'0442; }},
        {"r0", [](EretTransfer& t) { t.registers[0] = 1; }},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        EretTransferTrace trace;
        ASSERT_TRUE(trace.open(out, 1, 3));
        // 2 lies inside the window 1..3, so the record reaches the field checks instead of being
        // skipped.
        EretTransfer t = transfer_at(2);
        c.spoil(t);
        EXPECT_FALSE(trace.append(t)) << c.name;
        EXPECT_TRUE(trace.failed());
    }
    std::ostringstream out;
    EretTransferTrace trace;
    // 28 - 10 is 18, one more than the limit.
    EXPECT_FALSE(trace.open(out, 10, 28));
    // This window is valid by itself. The stream overload remembers its earlier refusal, unlike
    // the overloads that take a file or path, which leave the trace unmarked after a bad window.
    EXPECT_FALSE(trace.open(out, 10, 27)) << "a failed trace is not opened again";
}

}  // namespace
}  // namespace zvk::diagnostics
