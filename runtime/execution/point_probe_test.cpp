/*
 * Tests the probe directly and through step_instruction_slow, using a timing rig with test devices
 * and a string stream as output. The fixture sets up registers, counters and RAM words with known
 * values, so that whole lines can be compared. Refusals end the process, so they are checked as
 * death tests by exit code 4 and the trap text. The last test covers the RAM reader alone, at the
 * edges of its address range.
 */
#include "runtime/execution/point_probe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/execution/internal/slow_path_test_devices.h"
#include "runtime/execution/internal/timing_slow_path.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using testing::TestDevices;
using test_support::TimingRig;

constexpr std::uint32_t point = 0x8000'2000;
constexpr std::uint32_t addiu_t0 = 0x2408'0001;   // ADDIU t0, zero, 1

/// `n` registers that hold zero, as their columns read.
std::string zero_registers(int n) {
    std::string out;
    // Each 64-bit register fills two columns, hence twice n.
    for (int i = 0; i < 2 * n; ++i) out += "\t0x00000000";
    return out;
}

struct PointProbeTest : ::testing::Test {
    test_support::TimingRig f;
    TestDevices dev;
    std::ostringstream out;
    // The pcs are given in descending order, so lookups succeed only if the constructor sorts
    // them. The window is updates 5 to 7.
    PointProbe probe{{0x8000'3000, point}, {0x8000'0100, 0x8000'0104}, 5, 7, &out};

    PointProbeTest() {
        f.s.epoch_source = &dev.epoch;
        f.session.devices = &dev;
        f.session.device_model = true;
        // The trap hook turns a failure into a process exit, which the death tests below look for.
        f.session.trap = test_support::exit_trap_hook();
        f.session.point_probe = &probe;
        f.session.progress.vi_retraces = 7;
        f.session.progress.controller_polls = 3;
        // Four completed updates put update 5 in progress, the first one of the window.
        f.session.progress.completed_updates = 4;
        f.put_word(point, addiu_t0);
        f.put_word(0x8000'0100, 0x1234'5678);
        f.put_word(0x8000'0104, 0xDEAD'BEEF);
        // The two halves differ in both nonzero registers, so swapped columns would show up.
        f.ctx.gpr[1] = 0xFFFF'FFFF'8000'1234ull;
        f.ctx.gpr[31] = 0x0000'000A'8000'ABCDull;
    }
    void hit() { probe.probe(f.session, f.ctx, point, addiu_t0); }
};

TEST_F(PointProbeTest, WritesOneLineWithRegistersAndWatchedWords) {
    hit();
    // After the five leading columns come register 0, register 1, the 29 zero registers 2 to 30,
    // register 31 and then the two watched words.
    EXPECT_EQ(out.str(), "5\t7\t3\t0x80002000\t0x24080001" + zero_registers(1) + "\t0x80001234\t0xffffffff" +
                             zero_registers(29) + "\t0x8000abcd\t0x0000000a\t0x12345678\t0xdeadbeef\n");
    EXPECT_EQ(probe.hits(), 1u);
}

TEST_F(PointProbeTest, OnlyPointsWithinOneUpdateOfTheFocusedWindow) {
    struct Case {
        std::uint64_t update;   // the update in progress
        std::uint32_t pc;
        bool written;
    };
    // Updates 4 and 8 are the outermost accepted ones, 3 and 9 the first refused on either side.
    // Within the window, a pc four bytes past the point is refused and the second watched pc is
    // accepted.
    const Case cases[] = {
        {3, point, false}, {4, point, true},        {5, point, true}, {8, point, true},
        {9, point, false}, {6, point + 4, false},   {6, 0x8000'3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        out.str("");
        // The probe adds 1 to the completed count, so one less is stored here.
        f.session.progress.completed_updates = c.update - 1;
        // The probe compares RAM with the word it is given, so the instruction must be present at
        // each pc tried.
        f.put_word(c.pc, addiu_t0);
        probe.probe(f.session, f.ctx, c.pc, addiu_t0);
        EXPECT_EQ(!out.str().empty(), c.written) << std::hex << c.pc;
        if (c.written) {
            // The updates have a single digit, so two characters hold the number and its tab.
            EXPECT_EQ(out.str().substr(0, 2), std::to_string(c.update) + "\t");
        }
    }
    // With first 0, update 1 would satisfy both comparisons (2 >= 0 and 1 <= 8); only the explicit
    // zero test keeps the line out.
    PointProbe unfocused{{point}, {}, 0, 7, &out};
    out.str("");
    f.session.progress.completed_updates = 0;
    unfocused.probe(f.session, f.ctx, point, addiu_t0);
    EXPECT_EQ(out.str(), "") << "no window without a focus";
}

TEST_F(PointProbeTest, TheSlowPathProbesAfterItsStamps) {
    f.s.last_pc = point - 4;
    step_instruction_slow(point, addiu_t0, &f.ctx);
    EXPECT_EQ(f.s.last_pc, point);
    // The prefix is 28 characters long: six for the three counters with their tabs and eleven for
    // each of the two hex columns.
    EXPECT_EQ(out.str().substr(0, 28), "5\t7\t3\t0x80002000\t0x24080001\t");
    // The next instruction is not a watched point, so the hit count stays at 1.
    step_instruction_slow(point + 4, 0, &f.ctx);
    EXPECT_EQ(probe.hits(), 1u);
}

TEST_F(PointProbeTest, BudgetModeDoesNotRefillPastAPoint) {
    f.s.budget_mode = 1;
    f.s.budget_armed = 1;
    f.s.budget = 1;                   // ran out exactly: the quick refill would return early
    f.s.expected_status = f.ctx.status;
    f.s.epoch = dev.epoch;
    f.s.last_pc = point - 4;
    step_instruction_slow(point, addiu_t0, &f.ctx);
    // One hit shows that the probe ran although the budget was used up at this very instruction.
    EXPECT_EQ(probe.hits(), 1u);
    EXPECT_FALSE(out.str().empty());
}

TEST_F(PointProbeTest, RefusalsEndTheRunWithTheirTrap) {
    struct Case {
        const char* name;
        void (*arrange)(PointProbeTest&);
        const char* expected;
    };
    // Static storage lets the captureless lambda below take its address.
    static std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    // The word-read cases use 0x80400000, the first address past the rig's RAM, and 0x80000102,
    // which is not a multiple of 4.
    const Case cases[] = {
        {"instruction bytes", [](PointProbeTest& t) { t.f.put_word(point, 0); }, "trap point-probe/instruction-bytes 0x80002000"},
        {"word read", [](PointProbeTest& t) { t.probe = PointProbe{{point}, {0x8040'0000}, 5, 7, &t.out}; },
         "trap point-probe/word-read 0x80002000"},
        {"misaligned word", [](PointProbeTest& t) { t.probe = PointProbe{{point}, {0x8000'0102}, 5, 7, &t.out}; },
         "trap point-probe/word-read 0x80002000"},
        {"bad stream", [](PointProbeTest& t) { t.probe = PointProbe{{point}, {}, 5, 7, &failed}; },
         "trap point-probe/output-failed 0x80002000"},
        {"no stream", [](PointProbeTest& t) { t.probe = PointProbe{{point}, {}, 5, 7, nullptr}; },
         "trap point-probe/output-failed 0x80002000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in a child process, so a probe or instruction word replaced by arrange()
        // does not carry over to the next case.
        EXPECT_EXIT(
            {
                c.arrange(*this);
                hit();
            },
            ::testing::ExitedWithCode(4), c.expected);
    }
    EXPECT_EQ(out.str(), "") << "a refused hit writes no part of its line";
}

TEST_F(PointProbeTest, The4097thHitEndsTheRun) {
    // Exactly the budget is used: the counter is raised first and then compared with >, so hit
    // 4096 passes and hit 4097 traps.
    for (std::uint32_t i = 0; i < point_probe_hit_budget; ++i) hit();
    EXPECT_EQ(probe.hits(), 4'096u);
    EXPECT_EXIT(hit(), ::testing::ExitedWithCode(4), "trap point-probe/hit-budget 0x80002000");
}

TEST(PointProbeRam, ReadsKseg0AndKseg1WordsInsideRam) {
    test_support::TimingRig f;
    // The last word of the 4 MiB RAM; the 0xA03FFFFC read below reaches the same physical word.
    f.put_word(0x803F'FFFC, 0xCAFE'F00D);
    std::uint32_t v = 0;
    EXPECT_TRUE(read_guest_ram_word(f.s, 0x803F'FFFC, v));
    EXPECT_EQ(v, 0xCAFE'F00Du);
    // Cleared so that the value from the first read cannot satisfy the second check.
    v = 0;
    EXPECT_TRUE(read_guest_ram_word(f.s, 0xA03F'FFFC, v));
    EXPECT_EQ(v, 0xCAFE'F00Du);
    // In order: just past the end, misaligned, segment 0 and segment 6.
    for (const std::uint32_t bad : {0x8040'0000u, 0x803F'FFFEu, 0x0010'0000u, 0xC000'0000u})
        EXPECT_FALSE(read_guest_ram_word(f.s, bad, v)) << std::hex << bad;
}

}  // namespace
}  // namespace zvk::execution
