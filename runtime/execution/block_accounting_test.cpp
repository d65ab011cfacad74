/*
 * Checks batch accounting against the instruction-by-instruction path. The equality tests prepare
 * two identical rigs, charge one through a batch and the other through single steps, then compare
 * clock, counters and both tag arrays. The refusal tests break one condition at a time and check
 * that nothing is charged. The hooks find their state through a shared pointer, so two rigs in one
 * test must take turns, each activated before its own route. The device-poll tests add a fake
 * device that records how many reads it was asked to repeat.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/timing_model.h"
#include "runtime/execution/internal/slow_path_test_devices.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;
using testing::flags_of;
using testing::lw;
using testing::sw;

/// A fixture set up for batches, without the retired-instruction ceiling.
struct BatchFixture : test_support::TimingRig {
    // Without a ceiling, a refusal comes from the condition under test and not from the retired
    // count.
    BatchFixture() { s.unbounded = 1; }
};

/// A fixture under the ceiling with `room` instructions left below it.
struct CeilingFixture : test_support::TimingRig {
    explicit CeilingFixture(std::uint64_t room) {
        s.unbounded = 0;
        // Starts `room` instructions short of the limit: a four-instruction block fits a room of 4
        // and ends exactly on the ceiling.
        s.retired = retired_ceiling - room;
    }
};

/// Everything the accounting may change, for comparing a batch with its single steps.
void expect_same_accounting(const test_support::TimingRig& a, const test_support::TimingRig& b, const char* name) {
    EXPECT_EQ(a.s.clock, b.s.clock) << name;
    EXPECT_EQ(a.s.half_cycle, b.s.half_cycle) << name;
    EXPECT_EQ(a.s.retired, b.s.retired) << name;
    EXPECT_EQ(a.s.slice, b.s.slice) << name;
    EXPECT_EQ(a.s.last_pc, b.s.last_pc) << name;
    EXPECT_EQ(a.s.last_word, b.s.last_word) << name;
    EXPECT_EQ(a.s.last_was_branch, b.s.last_was_branch) << name;
    EXPECT_EQ(a.s.in_delay_slot, b.s.in_delay_slot) << name;
    EXPECT_EQ(a.count_copy, b.count_copy) << name;
    // Compares raw bytes, so a statistic added later is covered without a change here.
    EXPECT_EQ(std::memcmp(&a.stats, &b.stats, sizeof(a.stats)), 0) << name;
    EXPECT_EQ(std::memcmp(a.icache, b.icache, sizeof(a.icache)), 0) << name;
    EXPECT_EQ(std::memcmp(a.dcache, b.dcache, sizeof(a.dcache)), 0) << name;
}

// Each case runs once as a batch and once as n single steps from the same starting state. The
// cases vary the line's residency, the carried half cycle and the address translation, because
// these change the cost or the fetch address.
TEST(IntegerBlock, AccountsExactlyWhatSingleStepsWould) {
    struct Case {
        const char* name;
        std::uint32_t pc, n;
        bool resident;
        std::uint64_t half_cycle;
        std::uint32_t tlb_ram;   // non-zero: pc is in TLB segment 3, module at this KSEG0 address
    };
    // With a 48-cycle miss, eight cold instructions cost 8 + 47 = 55 cycles. Five cold ones cost
    // 52, which a carried half cycle makes 53: 26 ticks with one cycle carried on again.
    const Case cases[] = {
        {"eight at a cold line start", 0x8000'2000, 8, false, 0, 0},
        {"four at offset 0x10, resident", 0x8000'2010, 4, true, 1, 0},
        {"five with a carried half cycle", 0x8000'2004, 5, false, 1, 0},
        {"eight resident with a carried half cycle", 0x8000'2000, 8, true, 1, 0},
        {"relocatable code", 0x0030'0100, 6, false, 0, 0x8011'0000},
    };
    for (const Case& c : cases) {
        BatchFixture block, single;
        for (test_support::TimingRig* f : {static_cast<test_support::TimingRig*>(&block), static_cast<test_support::TimingRig*>(&single)}) {
            f->s.half_cycle = c.half_cycle;
            f->s.last_was_branch = 1;                    // cleared by either route
            if (c.tlb_ram != 0) f->map_module(3, c.tlb_ram);
            if (c.resident) f->fill_icache(c.pc);
        }
        block.activate();
        // The hook gets only the last instruction's word, so the steps pass 0xABCD with their last
        // instruction and 0 before it.
        ASSERT_EQ(account_integer_block(c.pc, c.n, 0xABCD, &block.ctx), 1) << c.name;
        single.activate();
        for (std::uint32_t i = 0; i < c.n; ++i)
            step_instruction(0, c.pc + 4 * i, i + 1 == c.n ? 0xABCD : 0, &single.ctx);
        expect_same_accounting(block, single, c.name);
    }
}

TEST(IntegerBlock, ColdLineCostsOneMissAndThreeHits) {
    BatchFixture f;
    ASSERT_EQ(account_integer_block(0x8000'2000, 4, 0, &f.ctx), 1);
    // One 48-cycle miss and three one-cycle hits: 48 + 3 = 51.
    EXPECT_EQ(f.stats.cycles, 51u);
    EXPECT_EQ(f.stats.icache_misses, 1u);
    EXPECT_EQ(f.stats.icache_hits, 3u);
}

// A refusal must leave no trace, because the caller then accounts the same instructions singly and
// anything already charged would count twice.
TEST(IntegerBlock, Refusals) {
    struct Case {
        const char* name;
        std::function<void(BatchFixture&)> prepare;
        std::uint32_t pc, n;
    };
    // Offset 0x14 plus 16 bytes is 36, past the 32-byte line. A deadline of 2 refuses even the
    // resident block, whose 4 cycles end on tick 2. Moving device_epoch leaves the epoch held in
    // the state behind. Status 0x401 enables interrupts and unmasks the pending one.
    const Case cases[] = {
        {"crosses the line", {}, 0x8000'2014, 4},
        {"too short", {}, 0x8000'2000, 3},
        {"too long", {}, 0x8000'2000, 9},
        {"misaligned", {}, 0x8000'2002, 4},
        {"ceiling inside the block", [](BatchFixture& f) { f.s.unbounded = 0; f.s.retired = retired_ceiling - 3; },
         0x8000'2000, 4},
        {"ceiling reached", [](BatchFixture& f) { f.s.unbounded = 0; f.s.retired = retired_ceiling; }, 0x8000'2000, 4},
        {"budget mode", [](BatchFixture& f) { f.s.budget_mode = 1; }, 0x8000'2000, 4},
        {"cycle model off", [](BatchFixture& f) { f.s.cycle_model = 0; }, 0x8000'2000, 4},
        {"hold", [](BatchFixture& f) { f.s.hold = 1; }, 0x8000'2000, 4},
        {"epoch moved", [](BatchFixture& f) { f.device_epoch = 3; }, 0x8000'2000, 4},
        {"interrupt deliverable",
         [](BatchFixture& f) { f.ctx.status = 0x401; f.s.pending_interrupts = pending_ip::mi; }, 0x8000'2000, 4},
        {"deadline inside the block", [](BatchFixture& f) { f.s.deadline = 2; }, 0x8000'2000, 4},
        {"deadline reached", [](BatchFixture& f) { f.s.deadline = 0; }, 0x8000'2000, 4},
        {"untranslatable TLB pc", [](BatchFixture& f) { f.map_module(3, 0); }, 0x0030'0100, 4},
        {"translated block leaves its line", [](BatchFixture& f) { f.map_module(3, 0x8011'0010); }, 0x0030'0000, 8},
        {"CPU-cost profiling", [](BatchFixture& f) { f.session.cpu_costs_enabled = true; }, 0x8000'2000, 4},
    };
    // Each case with a cold line and with a resident one, the resident block's own route.
    for (const bool resident : {false, true}) {
        for (const Case& c : cases) {
            BatchFixture f;
            if (c.prepare) c.prepare(f);
            if (resident) f.fill_icache(c.pc);
            // Taken after prepare, which may already have changed fields such as retired.
            const CpuTimingState before = f.s;
            const std::uint64_t failures = f.stats.translation_failures;
            EXPECT_EQ(account_integer_block(c.pc, c.n, 0, &f.ctx), 0) << c.name;
            EXPECT_EQ(f.s.clock, before.clock) << c.name;
            EXPECT_EQ(f.s.retired, before.retired) << c.name;
            EXPECT_EQ(f.stats.fetches, 0u) << c.name;
            EXPECT_EQ(f.stats.translation_failures, failures) << c.name;   // the single steps will count it
        }
    }
    BatchFixture f;
    f.s.deadline = 26;                          // 51 cycles end at clock 25: still before the deadline
    EXPECT_EQ(account_integer_block(0x8000'2000, 4, 0, &f.ctx), 1);
    // A null context must be refused, not dereferenced.
    EXPECT_EQ(account_integer_block(0x8000'2010, 4, 0, nullptr), 0);
}

TEST(Batches, UnderTheCeilingEndOnItAtTheLatest) {
    // Single steps account while `retired` is below the ceiling: the last one reaches it.
    for (const bool resident : {false, true}) {
        // Room for exactly four: the block is accepted and lands on the ceiling, with a cold line
        // as well as a resident one, since the ceiling counts instructions and not cycles.
        CeilingFixture f(4);
        if (resident) f.fill_icache(0x8000'2000);
        EXPECT_EQ(account_integer_block(0x8000'2000, 4, 0, &f.ctx), 1) << resident;
        EXPECT_EQ(f.s.retired, retired_ceiling) << resident;
    }
    CeilingFixture cached(4);
    // Five instructions do not fit a room of four. The refusal leaves that room unchanged, so the
    // four-instruction block after it still fits. The null arrays are allowed because count is 0.
    EXPECT_EQ(account_cached_instruction_block(0x8000'3000, 5, 0, 0, 0, nullptr, nullptr, 0, &cached.ctx), 0);
    EXPECT_EQ(account_cached_instruction_block(0x8000'3000, 4, 0, 0, 0, nullptr, nullptr, 0, &cached.ctx), 1);
    EXPECT_EQ(cached.s.retired, retired_ceiling);

    // Loops: whole iterations of 6 instructions, 13 left below the ceiling allow two of them.
    const std::uint32_t load = 0x04;
    // Only whole iterations count: 12 / 6 = 2, 11 / 6 = 1 and 5 / 6 = 0. The data starts at a line
    // boundary, which would allow four iterations, so the ceiling is what limits these grants.
    for (const auto& [room, granted] : {std::pair<std::uint64_t, std::uint32_t>{13, 2}, {12, 2}, {11, 1}, {5, 0}}) {
        CeilingFixture loop(room);
        loop.fill_icache(0x8000'4000);
        loop.fill_dcache(0x8010'0040);
        EXPECT_EQ(account_cached_integer_loop(0x8000'4000, 6, 0, sign_extend_32(0x8010'0040), 4, 100, &load, 1, &loop.ctx),
                  granted)
            << room;
        EXPECT_LE(loop.s.retired, retired_ceiling) << room;
    }
}

TEST(IntegerBlock, BatchStatisticsOnlyWhenSwitchedOn) {
    BatchFixture f;
    ASSERT_EQ(account_integer_block(0x8000'2000, 4, 0, &f.ctx), 1);
    EXPECT_EQ(f.s.batches, 0u);
    f.session.batch_statistics = true;
    // The first block ran with the switch off and stays uncounted, so the counters show only these
    // four instructions.
    ASSERT_EQ(account_integer_block(0x8000'2010, 4, 0, &f.ctx), 1);
    EXPECT_EQ(f.s.batched_instructions, 4u);
    EXPECT_EQ(f.s.batches, 1u);
}

TEST(CachedBlock, AccountsExactlyWhatSingleStepsWould) {
    // LW t0, 0(a0); SW t1, 4(a0); MULT; LW t2, 0x20(a0); NOP; NOP at a resident or cold line.
    const std::uint32_t pc = 0x8000'3000;
    // Register 4 is a0, the base that both rigs set to `data`; registers 8 to 10 are t0 to t2.
    const std::uint32_t words[] = {lw(8, 4, 0), sw(9, 4, 4), 0x0085'0018, lw(10, 4, 0x20), 0, 0};
    const std::uint32_t data = 0x8010'0040;
    struct Case {
        const char* name;
        bool icache_resident, dcache_dirty_victim;
    };
    // The cold case starts without the lines it needs. The other has its code line ready but a
    // dirty data line in the way, so both the cheap and the dear side of the cost are compared.
    for (const Case c : {Case{"cold", false, false}, Case{"resident with a dirty victim", true, true}}) {
        BatchFixture block, single;
        for (test_support::TimingRig* f : {static_cast<test_support::TimingRig*>(&block), static_cast<test_support::TimingRig*>(&single)}) {
            f->ctx.gpr[4] = sign_extend_32(data);
            if (c.icache_resident) f->fill_icache(pc);
            // The address 1 MiB higher shares the D-cache index of `data` but not its tag, so the
            // load at `data` has to evict a dirty line.
            if (c.dcache_dirty_victim) f->fill_dcache(data + 0x0010'0000, true);
        }
        // The store at +4 hits the line that the load at +0 has just filled, while +0x20 lies in
        // another line. The totals agree only if the batch takes the accesses in program order.
        const std::uint64_t addresses[] = {sign_extend_32(data), sign_extend_32(data + 4), sign_extend_32(data + 0x20)};
        const std::uint8_t descriptors[] = {0x04, 0x14, 0x04};
        block.activate();
        // The 4 extra cycles belong to the MULT; the single steps get them from that instruction's
        // flags instead.
        ASSERT_EQ(account_cached_instruction_block(pc, 6, 0, 4, 0, addresses, descriptors, 3, &block.ctx), 1) << c.name;
        single.activate();
        for (std::uint32_t i = 0; i < 6; ++i) step_instruction(flags_of(pc + 4 * i, words[i]), pc + 4 * i, words[i], &single.ctx);
        expect_same_accounting(block, single, c.name);
    }
}

TEST(CachedBlock, Refusals) {
    const std::uint64_t ok_address = sign_extend_32(0x8010'0040);
    struct Case {
        const char* name;
        std::uint32_t pc, n, extra;
        int has_fpu;
        std::uint64_t address;
        std::uint8_t descriptor;
        std::uint32_t count;
    };
    // Four instructions may bring at most 4 * 127 = 508 extra cycles, so 509 fails. The wrapping
    // address plus its width gives 0, which must not pass as a small number. Five accesses cannot
    // come from four instructions.
    const Case cases[] = {
        {"FPU without CU1", 0x8000'3000, 4, 0, 1, ok_address, 4, 1},
        {"descriptor above 24", 0x8000'3000, 4, 0, 0, ok_address, 25, 1},
        {"width 3", 0x8000'3000, 4, 0, 0, ok_address, 3, 1},
        {"KSEG1 address", 0x8000'3000, 4, 0, 0, sign_extend_32(0xA010'0040), 4, 1},
        {"past RAM", 0x8000'3000, 4, 0, 0, sign_extend_32(0x803F'FFFC), 8, 1},
        {"wrapping address", 0x8000'3000, 4, 0, 0, ~0ull - 3, 4, 1},
        {"misaligned", 0x8000'3000, 4, 0, 0, ok_address + 2, 4, 1},
        {"more accesses than instructions", 0x8000'3000, 4, 0, 0, ok_address, 4, 5},
        {"too many extra cycles", 0x8000'3000, 4, 509, 0, ok_address, 4, 1},
        {"store from relocatable code", 0x0030'0000, 4, 0, 0, ok_address, 0x14, 1},
    };
    for (const Case& c : cases) {
        BatchFixture f;
        // Mapped for each case, although only the store from relocatable code runs there. The same
        // store descriptor is accepted when the pc is in KSEG0.
        f.map_module(3, 0x8011'0000);
        // Five entries match the largest count in the table, so the hook does not read past the
        // arrays in any case.
        std::uint64_t addresses[5];
        std::uint8_t descriptors[5];
        for (std::uint32_t i = 0; i < 5; ++i) {
            addresses[i] = c.address;
            descriptors[i] = c.descriptor;
        }
        EXPECT_EQ(account_cached_instruction_block(c.pc, c.n, 0, c.extra, c.has_fpu, addresses, descriptors, c.count,
                                                   &f.ctx),
                  0)
            << c.name;
        EXPECT_EQ(f.stats.fetches, 0u) << c.name;
    }
    BatchFixture f;
    // The accepting side of two limits: 508 extra cycles pass, and null arrays pass while count is
    // 0. The next call claims one access without arrays and is refused.
    EXPECT_EQ(account_cached_instruction_block(0x8000'3000, 4, 0, 508, 0, nullptr, nullptr, 0, &f.ctx), 1);
    EXPECT_EQ(account_cached_instruction_block(0x8000'3010, 4, 0, 0, 0, nullptr, nullptr, 1, &f.ctx), 0);
}

TEST(CachedBlock, CostBoundCountsEveryAccessAsADirtyMiss) {
    BatchFixture f;
    f.fill_icache(0x8000'3000);
    f.fill_dcache(0x8010'0040);
    const std::uint64_t address = sign_extend_32(0x8010'0040);
    const std::uint8_t load = 4;
    f.s.deadline = (4 + 80) / 2;                // bound reaches the deadline, real cost (5) would not
    EXPECT_EQ(account_cached_instruction_block(0x8000'3000, 4, 0, 0, 0, &address, &load, 1, &f.ctx), 0);
    // At 43 the bound of 84 cycles, 42 ticks, ends before the deadline and the block is accepted.
    // The charge is still the real cost, four fetches and one D-cache hit, not the bound.
    f.s.deadline += 1;
    EXPECT_EQ(account_cached_instruction_block(0x8000'3000, 4, 0, 0, 0, &address, &load, 1, &f.ctx), 1);
    EXPECT_EQ(f.stats.cycles, 5u);
}

/// Loop body of six instructions at `start`: LW t0, 0(a0) at index 1, the backward branch at 4.
struct LoopProgram {
    std::uint32_t start;
    std::uint32_t words[6];
};

// The branch word 0x1520'FFFB has offset -5, counted from its delay slot at index 5, so it returns
// to index 0. The third word adds 4 to a0, which matches the stride the tests pass to the hook.
LoopProgram load_loop(std::uint32_t start, bool store) {
    const std::uint32_t access = store ? sw(8, 4, 0) : lw(8, 4, 0);
    return {start, {0x2529'0001, access, 0x2484'0004, 0x0000'0000, 0x1520'FFFB, 0x0000'0000}};
}

void run_loop_by_steps(test_support::TimingRig& f, const LoopProgram& p, std::uint64_t base, std::uint32_t iterations) {
    for (std::uint32_t k = 0; k < iterations; ++k) {
        // The steps only account and do not run the ADDIU, so the base register is advanced by
        // hand, 4 bytes an iteration.
        f.ctx.gpr[4] = base + 4ull * k;
        for (std::uint32_t i = 0; i < 6; ++i)
            step_instruction(flags_of(p.start + 4 * i, p.words[i]), p.start + 4 * i, p.words[i], &f.ctx);
    }
}

TEST(IntegerLoop, GrantsStayInTheDataLineAndMatchSingleSteps) {
    struct Case {
        const char* name;
        std::uint32_t data;   // first accessed address
        bool store;
        std::uint64_t wanted;
        std::uint32_t granted;
    };
    // A 16-byte line holds four words. Starting at offset 8 leaves (8 - 4) / 4 + 1 = 2 iterations,
    // and at offset 0xC just one. The last two cases show that `wanted` can be the smaller limit,
    // and that a batch of stores leaves the same dirty bit as single steps.
    const Case cases[] = {
        {"line offset 0 allows four", 0x8010'0040, false, 100, 4},
        {"line offset 8 allows two", 0x8010'0048, false, 100, 2},
        {"last word of the line allows one", 0x8010'004C, false, 100, 1},
        {"fewer wanted", 0x8010'0040, false, 3, 3},
        {"stores dirty the line", 0x8010'0040, true, 100, 4},
    };
    const std::uint32_t start = 0x8000'4000;
    for (const Case& c : cases) {
        BatchFixture loop, single;
        const LoopProgram p = load_loop(start, c.store);
        for (test_support::TimingRig* f : {static_cast<test_support::TimingRig*>(&loop), static_cast<test_support::TimingRig*>(&single)}) {
            f->fill_icache(start);
            // Both rigs start with the data line resident, because the hook grants nothing
            // otherwise.
            f->fill_dcache(c.data);
        }
        const std::uint32_t descriptor = c.store ? 0x14 : 0x04;
        loop.activate();
        EXPECT_EQ(account_cached_integer_loop(start, 6, 0, sign_extend_32(c.data), 4, c.wanted, &descriptor, 1, &loop.ctx),
                  c.granted)
            << c.name;
        single.activate();
        // The steps run just the iterations granted, not those wanted, so both rigs must agree at
        // that point.
        run_loop_by_steps(single, p, sign_extend_32(c.data), c.granted);
        // The body's words are only the loop's last word to the hook.
        single.s.last_word = 0;
        expect_same_accounting(loop, single, c.name);
    }
}

/// Poll body of five instructions at `start`: LW t0, 8(a0); BNE t0, zero, out; NOP; BNE a2, zero,
/// start; NOP. Every iteration loads the same word.
constexpr std::uint32_t poll_words[] = {lw(8, 4, 8), 0x1500'0005, 0, 0x14C0'FFFC, 0};

TEST(IntegerLoop, PollLoopWithStrideZeroRunsUpToTheDeadline) {
    // At line offset 0x10 the five-word body runs into the next I-cache line, so two lines have to
    // be filled below.
    const std::uint32_t start = 0x8009'6910;
    const std::uint32_t queue = 0x8010'0040;
    // The upper half is the offset 8 and the low bits are the width 4, matching the LW at 8(a0) in
    // the poll body.
    const std::uint32_t load = (8u << 16) | 4u;
    struct Case {
        const char* name;
        std::uint64_t deadline, half_cycle;
        std::uint32_t granted;   // 6 cycles an iteration, 3 ticks
    };
    // Five fetches and one load hit make 6 cycles. 30'000 ticks give (60'000 - 1) / 6 = 9'999,
    // because an iteration that ends on the deadline itself is not granted. With 3 ticks and a
    // carried half cycle, (6 - 1 - 1) / 6 = 0.
    const Case cases[] = {
        {"far deadline", 30'000, 0, 9'999},
        {"odd half cycle", 30'000, 1, 9'999},
        {"one iteration fits", 4, 0, 1},
        {"none fits", 3, 1, 0},
    };
    for (const Case& c : cases) {
        BatchFixture loop, single;
        for (test_support::TimingRig* f : {static_cast<test_support::TimingRig*>(&loop), static_cast<test_support::TimingRig*>(&single)}) {
            f->fill_icache(start);
            f->fill_icache(start + 0x10);
            f->fill_dcache(queue + 8);
            f->s.deadline = c.deadline;
            f->s.half_cycle = c.half_cycle;
            f->ctx.gpr[4] = sign_extend_32(queue);
            // A non-zero a2 is what keeps the poll loop's backward branch taken.
            f->ctx.gpr[6] = 1;
        }
        loop.activate();
        // 0x7FFF'FFFF is the largest count the hook takes and stride 0 puts no limit on the data
        // line, so the deadline alone decides the grant.
        EXPECT_EQ(account_cached_integer_loop(start, 5, poll_words[4], sign_extend_32(queue), 0, 0x7FFF'FFFF, &load, 1,
                                              &loop.ctx),
                  c.granted)
            << c.name;
        EXPECT_LT(loop.s.clock, c.deadline) << c.name;
        single.activate();
        for (std::uint32_t k = 0; k < c.granted; ++k)
            for (std::uint32_t i = 0; i < 5; ++i)
                step_instruction(flags_of(start + 4 * i, poll_words[i]), start + 4 * i, poll_words[i], &single.ctx);
        // Nothing was charged and nothing was stepped, so there is nothing to compare.
        if (c.granted == 0) continue;
        expect_same_accounting(loop, single, c.name);
    }
}

TEST(IntegerLoop, DeadlineLimitsTheGrant) {
    BatchFixture f;
    f.fill_icache(0x8000'4000);
    f.fill_dcache(0x8010'0040);
    const std::uint32_t load = 0x04;
    // A clock other than 0 shows that the grant is worked out from the time left: 10 ticks give
    // (20 - 1 - 1) / 7 = 2 iterations. Their 14 cycles and the carried one make 7 ticks, with one
    // cycle carried again.
    f.s.clock = 100;
    f.s.half_cycle = 1;
    f.s.deadline = 100 + 10;                       // 7 cycles per iteration: (1 + 2 * 7) / 2 = 7 < 10
    EXPECT_EQ(account_cached_integer_loop(0x8000'4000, 6, 0, sign_extend_32(0x8010'0040), 4, 4, &load, 1, &f.ctx), 2u);
    EXPECT_EQ(f.s.clock, 107u);
    EXPECT_LT(f.s.clock, f.s.deadline);
    f.s.deadline = f.s.clock + 3;                  // (1 + 7) / 2 = 4: not even one iteration fits
    EXPECT_EQ(account_cached_integer_loop(0x8000'4000, 6, 0, sign_extend_32(0x8010'0040), 4, 4, &load, 1, &f.ctx), 0u);
}

// Breaks one rule at a time in a loop that would otherwise be granted; `retired` must not move.
TEST(IntegerLoop, Refusals) {
    struct Case {
        const char* name;
        std::function<void(BatchFixture&)> prepare;
        std::uint32_t start, body, stride, descriptor;
        std::uint32_t data;
    };
    const std::uint32_t code = 0x8000'4000;
    const std::uint32_t data = 0x8010'0040;
    // From offset 0x10, six instructions reach into 0x8000'4020, a line that is not filled.
    // Descriptor 0x24 sets bit 5, which must be zero. The store at 0x8000'4010 falls inside the
    // code, which runs from 0x8000'4000 up to 0x8000'4018. The last two stores would change a word
    // that translates the loop's own pc.
    const Case cases[] = {
        {"ceiling reached", [](BatchFixture& f) { f.s.unbounded = 0; f.s.retired = retired_ceiling; }, code, 6, 4, 0x04,
         data},
        {"stride 0 with a store", {}, code, 6, 0, 0x14, data},
        {"body not resident", [](BatchFixture& f) { f.icache[(0x8000'4000u >> 5) & 0x1FF] = {}; }, code, 6, 4, 0x04, data},
        {"second body line not resident", {}, code + 0x10, 6, 4, 0x04, data},
        {"data line not resident", [](BatchFixture& f) { f.dcache[(0x8010'0040u >> 4) & 0x1FF] = {}; }, code, 6, 4, 0x04, data},
        {"stride not a power of two", {}, code, 6, 3, 0x04, data},
        {"stride not a multiple of the width", {}, code, 6, 2, 0x04, data},
        {"body too short", {}, code, 4, 4, 0x04, data},
        {"reserved descriptor bits", {}, code, 6, 4, 0x24, data},
        {"store into its own code", [](BatchFixture& f) { f.fill_dcache(0x8000'4010); }, code, 6, 4, 0x14, 0x8000'4010},
        {"store into the module table pointer",
         [](BatchFixture& f) { f.map_module(3, 0x8011'0000); f.fill_icache(0x8011'0000); f.fill_dcache(0x800F'EAA0); },
         0x0030'0000, 6, 4, 0x14, 0x800F'EAA0},
        {"store into the module row",
         [](BatchFixture& f) { f.map_module(3, 0x8011'0000); f.fill_icache(0x8011'0000); f.fill_dcache(0x8030'0060); },
         0x0030'0000, 6, 4, 0x14, 0x8030'0060},
    };
    for (const Case& c : cases) {
        BatchFixture f;
        f.fill_icache(code);
        f.fill_dcache(data);
        // Runs after the default fills, so that a case can take a resident line away again.
        if (c.prepare) c.prepare(f);
        const std::uint64_t retired = f.s.retired;
        EXPECT_EQ(account_cached_integer_loop(c.start, c.body, 0, sign_extend_32(c.data), c.stride, 10, &c.descriptor, 1,
                                              &f.ctx),
                  0u)
            << c.name;
        EXPECT_EQ(f.s.retired, retired) << c.name;
    }
    // The same stores are fine from resident code once they miss the protected words.
    BatchFixture f;
    f.map_module(3, 0x8011'0000);
    f.fill_icache(0x8011'0000);
    f.fill_dcache(0x8030'0070);
    const std::uint32_t store = 0x14;
    // Four stores cover 0x8030'0070 to 0x8030'007F, clear of the row word at 0x8030'0060 that is
    // refused above, so the whole data line is granted.
    EXPECT_EQ(account_cached_integer_loop(0x0030'0000, 6, 0, sign_extend_32(0x8030'0070), 4, 10, &store, 1, &f.ctx), 4u);
    EXPECT_EQ(f.s.in_delay_slot, 1);
    // The recorded pc is the guest's own, start + 5 * 4, not the RAM address behind it.
    EXPECT_EQ(f.s.last_pc, 0x0030'0014u);
    EXPECT_EQ(f.dcache[(0x8030'0070u >> 4) & 0x1FF].dirty, 1u);
}

/// A status word the monitor would repeat: the value, and how many reads it was asked to repeat.
struct PollDevices : testing::TestDevices {
    std::uint32_t address = 0xA404'0010;
    // An empty value makes the device decline the repeat; the default 0 keeps a BEQ loop waiting.
    std::optional<std::uint32_t> value = 0;
    std::uint64_t repeated = 0;
    // Leaves `repeated` alone: asking for the value is separate from repeating the read, so a
    // refusal that follows this call leaves no trace in the device.
    std::optional<std::uint32_t> repeatable_read(std::uint32_t a) const noexcept override {
        return a == address ? value : std::nullopt;
    }
    void repeat_read(std::uint64_t count) noexcept override { repeated += count; }
};

// The cartridge's wait for the SP to halt: lw t2, 0x10(t1); andi t2, t2, 1; beq t2, $zero, back; nop.
// At line offset 0x18 it spans two I-cache lines.
constexpr std::uint32_t sp_poll_pc = 0x8000'1B38;
constexpr std::uint32_t sp_poll_words[] = {lw(10, 9, 0x10), 0x314A'0001, 0x1140'FFFD, 0};
// The PI wait: bne t1, $zero while the busy bit is set.
constexpr std::uint32_t pi_poll_words[] = {lw(9, 8, 0x10), 0x3129'0001, 0x1520'FFFD, 0};
// A load that replaces its own base: the next iteration would read elsewhere.
constexpr std::uint32_t rebased_poll_words[] = {lw(9, 9, 0x10), 0x3129'0001, 0x1120'FFFD, 0};

// The session keeps a pointer to this rig's own `devices` member, so a copy of the rig would still
// talk to the original's device.
struct PollRig : BatchFixture {
    PollDevices devices;
    const std::uint32_t* words = sp_poll_words;
    std::uint32_t pc = sp_poll_pc;
    PollRig(const std::uint32_t* loop_words, std::uint64_t deadline, std::uint64_t half_cycle,
            std::uint32_t loop_pc = sp_poll_pc)
        : words(loop_words), pc(loop_pc) {
        session.devices = &devices;
        // repeat_device_poll decodes the loop from RAM, so the words have to be stored there and
        // not only kept in `words`.
        for (std::uint32_t i = 0; i < 4; ++i) put_word(pc + 4 * i, words[i]);
        fill_icache(pc);
        // Together with the fill at pc, this covers both lines when the loop crosses a line end;
        // otherwise it fills the same line again.
        fill_icache(pc + 12);
        const std::uint32_t base = mips::rs(words[0]);
        // Register 9 is the base in the SP loop and register 8 in the PI loop. The address is
        // sign-extended because the poll code refuses a base in any other form.
        ctx.gpr[base] = sign_extend_32(base == 9 ? 0xA404'0000 : 0xA460'0000);
        devices.address = base == 9 ? 0xA404'0010 : 0xA460'0010;
        devices.value = base == 9 ? 0u : 1u;  // SP running, PI busy: both loops go round
        s.deadline = deadline;
        s.half_cycle = half_cycle;
    }
    void step(std::uint32_t i) {
        const std::uint32_t at = pc + 4 * i;
        step_instruction_counted(testing::flags_of(at, words[i]), at, words[i], &ctx);
    }
    /// One iteration by single steps, with the registers the loop writes.
    void iterate() {
        // The steps only account, so the register writes of the LW and the ANDI are made here,
        // each after its own step.
        for (std::uint32_t i = 0; i < 4; ++i) {
            step(i);
            if (i == 0) ctx.gpr[mips::rt(words[0])] = sign_extend_32(*devices.value);
            if (i == 1) ctx.gpr[mips::rt(words[1])] = ctx.gpr[mips::rs(words[1])] & mips::imm(words[1]);
        }
    }
};

TEST(DevicePoll, RepeatsTheIterationsBeforeTheDeadlineAsSingleStepsWould) {
    struct Case {
        const char* name;
        const std::uint32_t* words;
        std::uint64_t deadline, half_cycle;
        std::uint64_t repeated;  // 5 cycles an iteration: one fetch each, one uncached load
    };
    // In the last case the first iteration's 5 cycles put the clock at 2 with a half cycle over.
    // Four ticks remain, and (8 - 1 - 1) / 5 = 1 iteration fits. The far deadline leaves 9'998
    // ticks, and (19'996 - 1 - 1) / 5 = 3'998.
    const Case cases[] = {
        {"SP wait, far deadline", sp_poll_words, 10'000, 0, 3'998},
        {"SP wait, a carried half cycle", sp_poll_words, 10'000, 1, 3'998},
        {"PI wait", pi_poll_words, 1'000, 0, 398},
        {"the deadline in the next iteration but one", sp_poll_words, 6, 0, 1},
    };
    for (const Case& c : cases) {
        PollRig poll(c.words, c.deadline, c.half_cycle), single(c.words, c.deadline, c.half_cycle);
        // With the switch off this rig does not repeat anything, so it supplies the plain
        // single-step result.
        single.session.cached_integer_loops = false;
        for (PollRig* r : {&poll, &single}) {
            r->activate();
            r->iterate();  // around once: the load is reached from the delay slot
        }
        poll.activate();
        // This one step of the load charges the repeated iterations as well as itself, which is
        // why the other rig runs c.repeated iterations and then one more load.
        poll.step(0);
        EXPECT_EQ(poll.devices.repeated, c.repeated) << c.name;
        single.activate();
        for (std::uint64_t k = 0; k < c.repeated; ++k) single.iterate();
        single.step(0);
        EXPECT_EQ(single.devices.repeated, 0u) << c.name;
        expect_same_accounting(poll, single, c.name);
        const std::uint32_t value = mips::rt(c.words[0]);
        // The batch writes the loop's register itself, while iterate() does so for the other rig;
        // both must end with the masked value.
        EXPECT_EQ(poll.ctx.gpr[value], single.ctx.gpr[value]) << c.name;
    }
}

TEST(DevicePoll, Refusals) {
    struct Case {
        const char* name;
        std::function<void(PollRig&)> change;
    };
    // A value of 1 sets the tested bit, so the BEQ falls through. A branch word ending in FFFC
    // goes back four words, to the one before the load. Three ticks with a half cycle carried give
    // (6 - 1 - 1) / 5 = 0 iterations. The address pc + 8 is 0x8000'1B40, the first word of the
    // second line.
    const Case cases[] = {
        {"the word ends the loop", [](PollRig& r) { r.devices.value = 1; }},
        {"the monitor would not repeat the read", [](PollRig& r) { r.devices.value.reset(); }},
        {"the loop switch off", [](PollRig& r) { r.session.cached_integer_loops = false; }},
        {"CPU-cost profiling", [](PollRig& r) { r.session.cpu_costs_enabled = true; }},
        {"budget mode", [](PollRig& r) { r.s.budget_mode = 1; }},
        {"the slot is not a nop", [](PollRig& r) { r.put_word(sp_poll_pc + 12, 0x2529'0001); }},
        {"the load writes its base",
         [](PollRig& r) {
             // The rig's copy and RAM change together, so the steps and the decoder see the same
             // loop.
             r.words = rebased_poll_words;
             for (std::uint32_t i = 0; i < 4; ++i) r.put_word(sp_poll_pc + 4 * i, rebased_poll_words[i]);
         }},
        {"the branch goes elsewhere", [](PollRig& r) { r.put_word(sp_poll_pc + 8, 0x1140'FFFC); }},
        {"the second line is not resident", [](PollRig& r) { r.icache[icache_index(sp_poll_pc + 8)] = {}; }},
        {"no whole iteration before the deadline", [](PollRig& r) { r.s.deadline = r.s.clock + 3; }},
        {"an interrupt could be taken",
         [](PollRig& r) {
             r.ctx.status = 0x0401;
             r.s.pending_interrupts = 0x0400;
         }},
    };
    for (const Case& c : cases) {
        PollRig r(sp_poll_words, 10'000, 0);
        r.activate();
        r.iterate();
        // The full iteration before this brings the rig to the point where the next load would
        // repeat, so the change made here is what stops it.
        c.change(r);
        const std::uint64_t retired = r.s.retired;
        r.step(0);
        EXPECT_EQ(r.devices.repeated, 0u) << c.name;
        // The step may account the load itself, but no more than that.
        EXPECT_LE(r.s.retired, retired + 1) << c.name;
    }
    // The loop's andi on a site that never takes a fast path: its single steps go the slow way.
    PollRig site(sp_poll_words, 10'000, 0, no_fast_path_sites[1] - 4);
    site.activate();
    site.iterate();
    site.step(0);
    EXPECT_EQ(site.devices.repeated, 0u) << "a no-fast-path site in the loop";
}

TEST(BatchSwitches, OnWhenUnsetOrExactlyOne) {
    struct Case {
        const char* value;
        bool on;
    };
    // The match is exact and nothing is trimmed: "10" fails on its second character and " 1" on
    // its first. A null pointer stands for an unset switch.
    for (const Case c : {Case{nullptr, true}, Case{"1", true}, Case{"0", false}, Case{"yes", false}, Case{"", false},
                         Case{"10", false}, Case{" 1", false}})
        EXPECT_EQ(timing::batch_switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

}  // namespace
}  // namespace zvk::execution
