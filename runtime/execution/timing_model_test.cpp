/*
 * Exercises the timing entry points on small hand-built machine states and checks the exact cycle,
 * clock, cache and delay-slot bookkeeping they leave behind. A `TimingRig` supplies the CPU timing
 * state, guest context, caches, statistics and session; the entry points reach that state through
 * the global `session_timing_pointer`, so the rig that is active decides which record a step
 * changes. Fast and slow routes are told apart by the session's slow-pass counter, and the inline
 * leaves are compared field by field with the general paths on twin rigs. The later tests cover
 * inline budget accounting, host rounding, SP register access through a fake device port, guest
 * byte stores and the setup of the memory map.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <functional>
#include <optional>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/runtime_entry.h"
#include "runtime/execution/timing_model.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;
using testing::flags_of;
using testing::lw;
using testing::sw;

// One instruction to account. The flags are not stored: the loops derive them from both fields
// with `flags_of` just before the call, as a caller of the entry points has to pass them.
struct Step {
    std::uint32_t pc;
    std::uint32_t word;
};

// Two cycles make one clock tick, and the odd cycle waits in `half_cycle` for the next charge: 49
// cycles give a clock of 24 with 1 left over, 96 give 48 with nothing left. `stats.cycles` keeps
// the undivided total, so each row checks both views of the same cost.
TEST(TimingCostModel, EdgesOfTheCostRules) {
    struct Case {
        const char* name;
        std::function<void(test_support::TimingRig&)> prepare;
        std::vector<Step> steps;
        std::uint64_t cycles, clock, half_cycle;
    };
    const std::uint32_t code = 0x8000'1000;
    // A step that misses the I-cache costs 48 in all and one that hits costs 1, so the first row
    // is 48 + 1 = 49. In the second row `code + 28` is the last word of a 32-byte line and `code +
    // 32` opens the next, hence 48 + 48 = 96. The other rows fill the line beforehand, which
    // leaves a base of 1 plus the cost being tested.
    const Case cases[] = {
        {"first fetch misses, the next in the line hits", {}, {{code, 0}, {code + 4, 0}}, 49, 24, 1},
        {"a new line misses again", {}, {{code + 28, 0}, {code + 32, 0}}, 96, 48, 0},
        {"MULT adds four cycles", [](test_support::TimingRig& f) { f.fill_icache(code); }, {{code, 0x0085'0018}}, 5, 2, 1},
        {"DDIV adds 68 cycles", [](test_support::TimingRig& f) { f.fill_icache(code); }, {{code, 0x0085'001E}}, 69, 34, 1},
        {"load miss into a clean line costs 40",
         [](test_support::TimingRig& f) { f.fill_icache(code); f.ctx.gpr[4] = sign_extend_32(0x8010'0000); },
         {{code, lw(8, 4, 0)}}, 41, 20, 1},
        {"store miss over a dirty line costs 80",
         [](test_support::TimingRig& f) {
             f.fill_icache(code);
             f.ctx.gpr[4] = sign_extend_32(0x8010'0000);
             // The store has to write the dirty line back (40) and then load its own (40), which
             // with the fetch makes 81. The load at offset 4 falls in the same 16-byte line and
             // hits for 2, so the total is 83: clock 41 with one cycle over.
             f.fill_dcache(0x8020'0000, true);         // same index, other tag
         },
         {{code, sw(8, 4, 0)}, {code + 4, lw(9, 4, 4)}}, 1 + 80 + 1 + 1, 41, 1},
        {"KSEG1 load is uncached and costs 1",
         [](test_support::TimingRig& f) { f.fill_icache(code); f.ctx.gpr[4] = sign_extend_32(0xA010'0000); },
         {{code, lw(8, 4, 0)}}, 2, 1, 0},
        {"r0 base addresses from zero", [](test_support::TimingRig& f) { f.fill_icache(code); },
         {{code, lw(8, 0, -0x8000)}}, 2, 1, 0},            // 0xFFFF8000 is KSEG2: uncached
    };
    for (const Case& c : cases) {
        test_support::TimingRig f;
        // Rows without preparation hold an empty `std::function`, and calling one would throw.
        if (c.prepare) c.prepare(f);
        // The steps of a row run on one rig, so a later step sees the cache lines and the half
        // cycle that the earlier ones left.
        for (const Step& st : c.steps) step_instruction(flags_of(st.pc, st.word), st.pc, st.word, &f.ctx);
        EXPECT_EQ(f.stats.cycles, c.cycles) << c.name;
        EXPECT_EQ(f.s.clock, c.clock) << c.name;
        EXPECT_EQ(f.s.half_cycle, c.half_cycle) << c.name;
        // The mirrored count must follow the clock at the end of a step, since `finish_step`
        // copies it after the cycles have been charged.
        EXPECT_EQ(f.count_copy, c.clock) << c.name;
        EXPECT_EQ(f.s.retired, c.steps.size()) << c.name;
        EXPECT_EQ(f.s.slice, c.steps.size()) << c.name;
    }
}

TEST(TimingCostModel, DirtyEvictionLeavesTheNewLineDirtyAndCounts) {
    test_support::TimingRig f;
    f.fill_icache(0x8000'1000);
    f.ctx.gpr[4] = sign_extend_32(0x8010'0010);
    f.fill_dcache(0x8020'0010, true);
    step_instruction(flags_of(0x8000'1000, sw(8, 4, 0)), 0x8000'1000, sw(8, 4, 0), &f.ctx);
    // Both addresses select index 1, because bits 4 to 12 of 0x8010'0010 and 0x8020'0010 are
    // equal. The tag drops the KSEG0 segment bits, which is why 0x0010'0000 is expected, and the
    // line is dirty again because the access that refilled it was a store.
    const CacheLine& line = f.dcache[(0x8010'0010u >> 4) & 0x1FF];
    EXPECT_EQ(line.tag, 0x0010'0000u);
    EXPECT_EQ(line.dirty, 1u);
    EXPECT_EQ(f.stats.dirty_writebacks, 1u);
    EXPECT_EQ(f.stats.dcache_misses, 1u);
    EXPECT_EQ(f.stats.stores, 1u);
}

TEST(TimingCostModel, UncachedLoadLeavesTheDataCacheAlone) {
    test_support::TimingRig f;
    SegmentStatistics segments[8]{};
    // Per-segment counters are optional for the state; this test attaches its own array so that it
    // can see where the uncached load is counted.
    f.s.segment_statistics = segments;
    f.ctx.gpr[4] = sign_extend_32(0xA010'0000);
    f.fill_icache(0x8000'1000);
    step_instruction(flags_of(0x8000'1000, lw(8, 4, 0)), 0x8000'1000, lw(8, 4, 0), &f.ctx);
    EXPECT_EQ(f.stats.uncached_accesses, 1u);
    EXPECT_EQ(f.stats.dcache_hits + f.stats.dcache_misses, 0u);
    EXPECT_EQ(segments[1].uncached_loads, 1u);
    for (const CacheLine& line : f.dcache) EXPECT_EQ(line.valid, 0u);
}

TEST(TimingCostModel, TlbPcWithEmptyRowCountsAFailureAndUsesThePc) {
    test_support::TimingRig f;
    // Bits 20 and up of a low address select the segment, so 0x0050'1234 belongs to segment 5.
    // With a zero row there is no load address to add, and the fetch is modelled at the pc itself:
    // index 0x91, tag 0x0050'1000.
    f.map_module(5, 0);                                      // module 5 not loaded
    step_instruction(0, 0x0050'1234, 0, &f.ctx);
    EXPECT_EQ(f.stats.translation_failures, 1u);
    const CacheLine& line = f.icache[(0x0050'1234u >> 5) & 0x1FF];
    EXPECT_EQ(line.tag, 0x0050'1000u);
}

TEST(TimingCostModel, TlbPcTranslatesThroughItsModuleRow) {
    test_support::TimingRig f;
    f.map_module(5, 0x8012'0000);
    step_instruction(0, 0x0050'1234, 0, &f.ctx);
    EXPECT_EQ(f.stats.translation_failures, 0u);
    // The offset 0x1234 is added to the row's 0x8012'0000, giving 0x8012'1234. Its index is 0x91,
    // the same as for the untranslated pc, because the index bits lie within the offset; it is the
    // tag that proves the translation was used.
    const CacheLine& line = f.icache[(0x8012'1234u >> 5) & 0x1FF];
    EXPECT_EQ(line.tag, 0x0012'1000u);
    EXPECT_EQ(line.valid, 1u);
}

TEST(TimingCostModel, TranslationRefusesUntrustedTables) {
    struct Case {
        const char* name;
        std::uint32_t segment, table, row;
    };
    // Each row breaks one condition while the rest stays usable. In the last one the row itself
    // lies inside the 4 MB of RAM, but 0x803F'FF00 + 0x1234 = 0x8040'1134 does not, so the sum has
    // to be checked and not just the base.
    const Case cases[] = {
        {"segment 21 has no section", 21, 0x8030'0000, 0x8012'0000},
        {"table pointer outside RAM", 5, 0x0030'0000, 0x8012'0000},
        {"table pointer misaligned", 5, 0x8030'0002, 0x8012'0000},
        {"row points past RAM", 5, 0x8030'0000, 0x803F'FF00},
    };
    for (const Case& c : cases) {
        test_support::TimingRig f;
        f.map_module(c.segment, c.row, c.table);
        // A refused translation hands the input address back unchanged with `translated` false and
        // counts one failure, so a caller can still index a cache with the result.
        const TranslatedAddress t = translate_address(f.s, (c.segment << 20) | 0x1234);
        EXPECT_FALSE(t.translated) << c.name;
        EXPECT_EQ(t.address, (c.segment << 20) | 0x1234) << c.name;
        EXPECT_EQ(f.stats.translation_failures, 1u) << c.name;
    }
}

TEST(TimingCostModel, CacheOperations) {
    struct Case {
        std::uint32_t op;
        bool line_valid, line_dirty, line_hits;   // the cache line before, in the cache the op names
        std::uint32_t cycles;
        std::uint32_t valid_after, dirty_after;
        std::uint64_t writebacks;
    };
    // A fill (20), or a hit write-back on the I-cache (24), costs 48; writing back a dirty D-cache
    // line costs 40. Operation 1 works by index and evicts the line whatever its tag, while 17, 21
    // and 25 leave a line with another tag alone. Operation 17 drops even a dirty line without a
    // write-back, so it costs nothing and `writebacks` stays 0.
    const Case cases[] = {
        {0, true, false, true, 0, 0, 0, 0},   {16, true, false, true, 0, 0, 0, 0},
        {16, true, false, false, 0, 1, 0, 0}, {20, false, false, false, 48, 1, 0, 0},
        {24, true, false, true, 48, 1, 0, 0}, {24, true, false, false, 0, 1, 0, 0},
        {1, true, true, false, 40, 0, 0, 1},  {1, true, false, true, 0, 0, 0, 0},
        {17, true, true, true, 0, 0, 0, 0},   {17, true, true, false, 0, 1, 1, 0},
        {21, true, true, true, 40, 0, 0, 1},  {21, true, false, true, 0, 0, 0, 0},
        {25, true, true, true, 40, 1, 0, 1},  {25, true, false, true, 0, 1, 0, 0},
    };
    const std::uint32_t address = 0x8010'0040;
    for (const Case& c : cases) {
        test_support::TimingRig f;
        // The low two bits of the operation choose the cache, 0 for instructions and 1 for data.
        // The two caches also index differently: 32-byte lines shift the address by 5, 16-byte
        // lines by 4.
        const bool icache = c.op == 0 || c.op == 16 || c.op == 20 || c.op == 24;
        // Adding 0x0010'0000 changes the tag but none of the index bits, so the operation still
        // lands on this line and fails the tag comparison.
        const std::uint32_t line_address = c.line_hits ? address : address + 0x0010'0000;
        CacheLine& line = icache ? f.icache[(address >> 5) & 0x1FF] : f.dcache[(address >> 4) & 0x1FF];
        line = {line_address & cache_tag_mask, c.line_valid ? 1u : 0u, c.line_dirty ? 1u : 0u};
        f.ctx.gpr[4] = sign_extend_32(address);
        EXPECT_EQ(cache_operation_cost(f.s, f.ctx, testing::cache_word(c.op, 4, 0)), c.cycles) << c.op;
        EXPECT_EQ(line.valid, c.valid_after) << c.op;
        EXPECT_EQ(line.dirty, c.dirty_after) << c.op;
        EXPECT_EQ(f.stats.dirty_writebacks, c.writebacks) << c.op;
        EXPECT_EQ(f.stats.cache_operations, 1u) << c.op;
    }
    test_support::TimingRig f;
    // Base register 0 with offset 0 gives address 0, in segment 0, which has no mapping. The
    // operation then costs nothing and is recorded as a failed translation.
    EXPECT_EQ(cache_operation_cost(f.s, f.ctx, testing::cache_word(9, 0, 0)), 0u);
    EXPECT_EQ(f.stats.translation_failures, 1u);
}

TEST(TimingFastPath, StampsDelaySlotsAndBranches) {
    test_support::TimingRig f;
    const std::uint32_t beq = 0x1085'0003;                // BEQ a0, a1
    step_instruction(flags_of(0x8000'1000, beq), 0x8000'1000, beq, &f.ctx);
    EXPECT_EQ(f.s.last_was_branch, 1);
    EXPECT_EQ(f.s.in_delay_slot, 0);
    // Being a delay slot is decided by the previous step's `last_was_branch`, not by the pc. The
    // flags are 0 here, so the arbitrary word is stamped into `last_word` without being taken for
    // a branch, and the third step is an ordinary one again.
    step_instruction(0, 0x8000'1004, 0x1234'5678, &f.ctx);
    EXPECT_EQ(f.s.in_delay_slot, 1);
    EXPECT_EQ(f.s.last_was_branch, 0);
    EXPECT_EQ(f.s.last_pc, 0x8000'1004u);
    EXPECT_EQ(f.s.last_word, 0x1234'5678u);
    step_instruction(0, 0x8000'1010, 0, &f.ctx);
    EXPECT_EQ(f.s.in_delay_slot, 0);
}

// Whether one call went to the slow path: CPU-cost profiling counts the slow passes.
template <typename Call>
bool went_slow(test_support::TimingRig& f, Call call) {
    // Slow passes are counted only while CPU-cost profiling is on. The switch stays on for the rig
    // afterwards, and `account_integer_block` refuses its inline path under it. The comparison
    // asks for exactly one pass, so the call must make a single step on the active rig.
    f.session.cpu_costs_enabled = true;
    const std::uint64_t before = f.session.slow_passes;
    call();
    return f.session.slow_passes == before + 1;
}

TEST(TimingFastPath, CeilingAllowsTheLastInstructionThenGoesSlow) {
    test_support::TimingRig f;
    // The limit is compared before the step, with `retired >= retired_ceiling` refusing. One below
    // it still passes and lands on 24,000,000,000; the next step finds the limit reached.
    f.s.retired = 23'999'999'999ull;
    step_instruction(0, 0x8000'1000, 0, &f.ctx);
    EXPECT_EQ(f.s.retired, 24'000'000'000ull);
    EXPECT_TRUE(went_slow(f, [&] { step_instruction(0, 0x8000'1004, 0, &f.ctx); }));
    // Building a second rig makes it the active one, so the steps on `f` have to be finished
    // before this point.
    test_support::TimingRig unbounded;
    unbounded.s.retired = 24'000'000'000ull;
    unbounded.s.unbounded = 1;
    EXPECT_FALSE(went_slow(unbounded, [&] { step_instruction(0, 0x8000'1004, 0, &unbounded.ctx); }));
    EXPECT_EQ(unbounded.s.retired, 24'000'000'001ull);
}

TEST(TimingFastPath, RefusalsGoToTheSlowPath) {
    struct Case {
        const char* name;
        std::function<void(test_support::TimingRig&)> prepare;
        std::uint32_t flags;
    };
    namespace fl = instruction_flags;
    // Each row spoils a single condition of an otherwise open state. The deadline row sets it
    // equal to the clock, since equality already refuses. In the interrupt row, status 0x8001 has
    // the global enable in bit 0 and the timer's mask in bit 15, so a pending timer can be
    // delivered.
    const Case cases[] = {
        {"budget mode", [](test_support::TimingRig& f) { f.s.budget_mode = 1; }, 0},
        {"cycle model off", [](test_support::TimingRig& f) { f.s.cycle_model = 0; }, 0},
        {"hold", [](test_support::TimingRig& f) { f.s.hold = 1; }, 0},
        {"no fast path", {}, fl::no_fast_path},
        {"always slow", {}, fl::always_slow},
        {"deadline reached", [](test_support::TimingRig& f) { f.s.deadline = f.s.clock; }, 0},
        {"epoch moved", [](test_support::TimingRig& f) { f.device_epoch = 1; }, 0},
        {"interrupt deliverable",
         [](test_support::TimingRig& f) { f.ctx.status = 0x8001; f.s.pending_interrupts = pending_ip::timer; }, 0},
        {"FPU without CU1", {}, fl::fpu},
    };
    for (const Case& c : cases) {
        test_support::TimingRig f;
        if (c.prepare) c.prepare(f);
        EXPECT_TRUE(went_slow(f, [&] { step_instruction(c.flags, 0x8000'1000, 0, &f.ctx); })) << c.name;
    }
    // The edges that stay fast.
    test_support::TimingRig f;
    f.ctx.status = 0x8001 | status_cu1_bit;
    f.s.pending_interrupts = pending_ip::mi;                 // pending but masked
    step_instruction(fl::fpu, 0x8000'1000, 0, &f.ctx);
    f.ctx.status = 0x8003;                                   // EXL set: not deliverable
    f.s.pending_interrupts = pending_ip::timer;
    step_instruction(0, 0x8000'1004, 0, &f.ctx);
    EXPECT_EQ(f.s.retired, 2u);
}

TEST(TimingFastPath, WithoutStateOrContextNothingHappens) {
    test_support::TimingRig f;
    step_instruction(0, 0x8000'1000, 0, nullptr);
    // The entry points must test the global pointer before anything is read through it. The rig
    // still exists, so its untouched `retired` shows that neither call accounted a step.
    session_timing_pointer = nullptr;
    step_instruction(0, 0x8000'1000, 0, &f.ctx);
    EXPECT_EQ(f.s.retired, 0u);
}

// The leaves of both fast paths leave the record exactly as their general paths do, for the
// common case they take and for every case they hand on.
TEST(TimingFastPath, LeavesMatchTheGeneralPaths) {
    struct Case {
        const char* name;
        std::function<void(test_support::TimingRig&)> prepare;
        std::vector<Step> steps;
    };
    static constexpr std::uint32_t code = 0x8000'1000;
    const auto resident = [](test_support::TimingRig& f) { f.fill_icache(code); };
    // Several rows change route midway. With the deadline at 1, the DDIV takes 69 cycles and moves
    // the clock from 0 to 34, so the second step is refused. A budget of 3 lets the counted leaf
    // pay twice, 3 to 2 to 1, and the third step goes to the general path because the leaf needs
    // more than 1.
    const Case cases[] = {
        {"I-cache hits", resident, {{code, 0}, {code + 4, 0x0085'0018}, {code + 8, 0x0085'001E}}},
        {"a miss, then hits", {}, {{code + 24, 0}, {code + 28, 0}, {code + 32, 0}}},
        {"a branch and its delay slot", resident, {{code, 0x1000'0003}, {code + 4, 0}, {code + 8, 0}}},
        {"loads and stores",
         [&](test_support::TimingRig& f) { resident(f); f.ctx.gpr[4] = sign_extend_32(0x8010'0000); },
         {{code, lw(8, 4, 0)}, {code + 4, sw(8, 4, 4)}}},
        {"loads and stores that hit",
         [&](test_support::TimingRig& f) {
             resident(f);
             // Offsets 0 and 4 share this clean line, so the store at 4 must turn it dirty, while
             // the store at 0x10 finds a line that is dirty already. Offset 0x20 lies in a line
             // that was not filled, so the last load leaves the hit case and is handed on as a
             // miss.
             f.fill_dcache(0x8010'0000);
             f.fill_dcache(0x8010'0010, true);
             f.ctx.gpr[4] = sign_extend_32(0x8010'0000);
         },
         {{code, lw(8, 4, 0)}, {code + 4, sw(8, 4, 4)}, {code + 8, sw(8, 4, 0x10)}, {code + 12, lw(8, 4, 0x14)},
          {code + 16, lw(8, 4, 0x20)}}},
        {"an uncached load and a TLB-segment address",
         [&](test_support::TimingRig& f) {
             resident(f);
             f.ctx.gpr[4] = sign_extend_32(0xA010'0000);
             f.ctx.gpr[5] = 0x0010'0000;
             f.map_module(1, 0x8020'0000);
             f.fill_dcache(0x8020'0000);
             // This address and 0x8020'0000 both use index 0, so the order of the fills matters:
             // the line ends up with the tag of the untranslated address. A leaf that compared
             // tags without its KSEG0 test would count a hit here, whereas the translated address
             // 0x8020'0000 misses.
             f.fill_dcache(0x0010'0000);
         },
         {{code, lw(8, 4, 0)}, {code + 4, lw(8, 5, 0)}}},
        {"a TLB-segment pc", [](test_support::TimingRig& f) { f.map_module(1, 0x8020'0000); f.fill_icache(0x8020'0040); },
         {{0x0010'0040, 0}, {0x0010'0044, 0}}},
        {"FPU without CU1", resident, {{code, 0x4600'0000}}},
        {"FPU under CU1", [&](test_support::TimingRig& f) { resident(f); f.ctx.status = status_cu1_bit; }, {{code, 0x4600'0000}}},
        {"at the ceiling", [&](test_support::TimingRig& f) { resident(f); f.s.retired = retired_ceiling - 1; },
         {{code, 0}, {code + 4, 0}}},
        {"unbounded past the ceiling",
         [&](test_support::TimingRig& f) { resident(f); f.s.retired = retired_ceiling; f.s.unbounded = 1; }, {{code, 0}}},
        {"the deadline", [&](test_support::TimingRig& f) { resident(f); f.s.deadline = 1; }, {{code, 0x0085'001E}, {code + 4, 0}}},
        {"hold", [&](test_support::TimingRig& f) { resident(f); f.s.hold = 1; }, {{code, 0}}},
        {"cycle model off", [&](test_support::TimingRig& f) { resident(f); f.s.cycle_model = 0; }, {{code, 0}}},
        {"budget mode",
         [&](test_support::TimingRig& f) { resident(f); f.s.cycle_model = 0; f.s.budget_mode = 1; f.s.budget = 3; },
         {{code, 0}, {code + 4, lw(8, 0, 0)}, {code + 8, 0}}},
        {"budget mode with the cycle model",
         [&](test_support::TimingRig& f) { resident(f); f.s.budget_mode = 1; f.s.budget = 2; }, {{code, 0}, {code + 4, 0}}},
        {"an interrupt deliverable",
         [&](test_support::TimingRig& f) { resident(f); f.ctx.status = 0x8001; f.s.pending_interrupts = pending_ip::timer; },
         {{code, 0}}},
    };
    using Entry = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, zadezo_context*);
    // Leaf and general function share one signature, so the same table of cases drives both pairs.
    // The two entries differ in budget mode: `step_instruction` refuses it, while the counted one
    // spends the budget.
    const struct {
        const char* name;
        Entry leaf;
        Entry general;
    } routes[] = {{"step", step_instruction, timing::step_instruction_general},
                  {"counted", step_instruction_counted, timing::step_instruction_counted_general}};
    for (const auto& route : routes) {
        for (const Case& c : cases) {
            test_support::TimingRig a;
            test_support::TimingRig b;
            for (test_support::TimingRig* f : {&a, &b}) {
                // With profiling on, `slow_passes` becomes part of the compared record, so a leaf
                // that reached the right numbers by a different route would still be noticed.
                f->session.cpu_costs_enabled = true;
                if (c.prepare) c.prepare(*f);
            }
            // Both rigs exist at once but there is one global state pointer, so each run has to
            // select its own rig first; otherwise both runs would change the same record.
            a.activate();
            for (const Step& st : c.steps) route.leaf(flags_of(st.pc, st.word), st.pc, st.word, &a.ctx);
            b.activate();
            for (const Step& st : c.steps) route.general(flags_of(st.pc, st.word), st.pc, st.word, &b.ctx);
            const auto record = [](const test_support::TimingRig& f) {
                return std::vector<std::uint64_t>{f.s.clock, f.s.retired, f.s.slice, f.s.half_cycle, f.s.last_pc,
                                                  f.s.last_word, f.s.last_was_branch, f.s.in_delay_slot, f.s.budget,
                                                  f.count_copy, f.session.slow_passes};
            };
            EXPECT_EQ(record(a), record(b)) << route.name << ": " << c.name;
            // Statistics and cache tags are compared as raw bytes, so a counter or line that the
            // record above does not list cannot drift unnoticed.
            EXPECT_EQ(std::memcmp(&a.stats, &b.stats, sizeof a.stats), 0) << route.name << ": " << c.name;
            EXPECT_EQ(std::memcmp(a.icache, b.icache, sizeof a.icache), 0) << route.name << ": " << c.name;
            EXPECT_EQ(std::memcmp(a.dcache, b.dcache, sizeof a.dcache), 0) << route.name << ": " << c.name;
        }
    }
}

TEST(TimingCountedPath, BudgetModeSpendsBudgetWithoutCost) {
    test_support::TimingRig f;
    f.s.cycle_model = 0;
    f.s.budget_mode = 1;
    f.s.budget = 5;
    f.s.clock = 777;
    step_instruction_counted(0, 0x8000'1000, 0, &f.ctx);
    // The counted leaf pays with one unit of budget and leaves clock, caches and fetch counters
    // alone. It still ends in `finish_step`, which is why the mirrored count takes the clock's
    // 777.
    EXPECT_EQ(f.s.budget, 4u);
    EXPECT_EQ(f.s.clock, 777u);
    EXPECT_EQ(f.count_copy, 777u);
    EXPECT_EQ(f.stats.fetches, 0u);
    EXPECT_EQ(f.s.retired, 1u);
    f.s.budget = 1;                                          // the last unit belongs to the slow path
    EXPECT_TRUE(went_slow(f, [&] { step_instruction_counted(0, 0x8000'1004, 0, &f.ctx); }));
}

TEST(TimingCountedPath, CycleModeChargesLikeTheFastPath) {
    test_support::TimingRig a;
    step_instruction_counted(0, 0x8000'1000, 0, &a.ctx);
    step_instruction_counted(0, 0x8000'1004, 0, &a.ctx);
    // A miss and a hit in the same line cost 48 + 1 = 49 cycles, the sum that the cost table gives
    // for `step_instruction`.
    EXPECT_EQ(a.s.clock, 24u);
    EXPECT_EQ(a.s.half_cycle, 1u);
    const std::uint32_t cache = testing::cache_word(0, 0, 0);
    // Cache operations always go through step_instruction, which takes its own fast path.
    step_instruction_counted(flags_of(0x8000'1008, cache), 0x8000'1008, cache, &a.ctx);
    EXPECT_EQ(a.stats.cache_operations, 1u);
}

// Inline accounting has two halves: a permit that only looks, then an update that tests nothing
// itself. The caller must ask first for each instruction or block, with the status matching
// `expected_status` and enough budget left.
TEST(InlineAccounting, PermitAndUpdate) {
    test_support::TimingRig f;
    f.s.budget_mode = 1;
    f.s.budget_armed = 1;
    f.s.budget = 3;
    f.s.expected_status = 0x1;
    f.ctx.status = 0x1;
    f.s.clock = 50;
    EXPECT_TRUE(inline_permit(&f.s, f.ctx, 0));
    // Status 0x1 lacks the CU1 bit, so an FPU instruction is refused; the next line asks with the
    // cache-operation memory class, which is refused as well.
    EXPECT_FALSE(inline_permit(&f.s, f.ctx, instruction_flags::fpu));
    EXPECT_FALSE(inline_permit(&f.s, f.ctx, 3u << instruction_flags::memory_shift));
    // The last argument marks a branch. The second call therefore counts as its delay slot, and
    // the two together take the budget from 3 to 1, where the permit closes because the last unit
    // is reserved.
    account_inline(f.s, 0x8000'1000, 0x1111, true);
    account_inline(f.s, 0x8000'1004, 0x2222, false);
    EXPECT_EQ(f.s.budget, 1u);
    EXPECT_FALSE(inline_permit(&f.s, f.ctx, 0));
    EXPECT_EQ(f.s.in_delay_slot, 1);
    EXPECT_EQ(f.s.retired, 2u);
    EXPECT_EQ(f.count_copy, 50u);
    // Blocks have their own switch besides the budget. Four instructions take 10 down to 6 and
    // count as one batch, and the update clears the delay-slot mark that the single steps above
    // left set.
    f.s.budget = 10;
    f.s.inline_blocks = 1;
    ASSERT_TRUE(inline_block_permit(&f.s, f.ctx, 4, false));
    account_inline_block(f.s, 4, 0x8000'1014, 0x3333);
    EXPECT_EQ(f.s.budget, 6u);
    EXPECT_EQ(f.s.batched_instructions, 4u);
    EXPECT_EQ(f.s.batches, 1u);
    EXPECT_EQ(f.s.in_delay_slot, 0);
}

TEST(RoundingMode, FollowsTheLowTwoBits) {
    // The rounding mode belongs to the host thread and outlives the test, so it is saved here and
    // restored at the end to keep later floating-point results unaffected.
    const int saved = std::fegetround();
    const int expected[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    for (std::uint32_t v = 0; v < 8; ++v) {
        // The bits above the low two are set on purpose and must be ignored: 0xF5 selects entry 1,
        // rounding toward zero.
        set_guest_rounding_mode(0xF0 | v);
        EXPECT_EQ(std::fegetround(), expected[v & 3]) << v;
    }
    std::fesetround(saved);
}

// A device port with a minimal SP model that records what the word accessors do to it. Its
// register words are stored by `offset / 4`, and an empty read result or a false write result says
// that the offset is not a register, so the access belongs to the ordinary window.
class FakeSpPort : public DevicePort {
public:
    bool ready = true;
    std::uint32_t registers[8]{};
    std::uint32_t sp_pc = 0;
    std::uint64_t epoch = 0, reads = 0, writes = 0, logged = 0;
    // 99 is a start value that no expectation uses, so a missing `set_last_write` call shows up as
    // a wrong page.
    std::uint32_t last_page = 99, last_offset = 99, last_value = 0;

    bool any_device_activity() const noexcept override { return true; }
    bool direct_sp_access_ready() const noexcept override { return ready; }
    std::optional<std::uint32_t> sp_register_read(std::uint32_t page, std::uint32_t offset) noexcept override {
        if (page == mmio_page::sp_pc && offset == 0) return sp_pc;
        // Offset 12 is left out although the array has room for it; offset 16 reads
        // `registers[4]`.
        if (page == mmio_page::sp && (offset == 0 || offset == 4 || offset == 8 || offset == 16)) return registers[offset / 4];
        return std::nullopt;
    }
    bool sp_register_write(std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept override {
        if (page != mmio_page::sp || offset != 0) return false;
        registers[0] = value;
        return true;
    }
    bool mi_mask_access_ready() const noexcept override { return false; }
    std::uint32_t mi_interrupt_bits() const noexcept override { return 0; }
    std::uint32_t mi_mask() const noexcept override { return 0; }
    void set_mi_mask(std::uint32_t) noexcept override {}
    void record_mmio_access(std::uint32_t, std::uint32_t, MmioAccessKind) noexcept override { ++logged; }
    void count_direct_access(DirectAccess a) noexcept override { ++(a == DirectAccess::sp_read ? reads : writes); }
    void increment_device_epoch() noexcept override { ++epoch; }
    void set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept override {
        last_page = page;
        last_offset = offset;
        last_value = value;
    }
};

TEST(SpWordAccess, MapsOnlyTheSpRegistersWhenDirectAccessIsOpen) {
    test_support::TimingRig f;
    FakeSpPort port;
    port.registers[4] = 0x55;
    port.sp_pc = 0x0000'0ABC;
    f.session.devices = &port;
    testing::GuestWindow window;
    ASSERT_NE(window.rdram, nullptr);
    // Guest addresses are 64-bit values sign-extended from 32 bits, so this base is
    // 0xFFFF'FFFF'A404'0000. The accessors recognise the registers in that form.
    const std::uint64_t sp_base = sign_extend_32(0xA404'0000);
    EXPECT_EQ(load_word_via_mmio(window.rdram, sp_base, 0x10), 0x55u);
    EXPECT_EQ(load_word_via_mmio(window.rdram, sign_extend_32(0xA408'0000), 0), 0xABCu);
    EXPECT_EQ(port.reads, 2u);
    EXPECT_EQ(port.logged, 2u);
    store_word_via_mmio(window.rdram, sp_base, 0, 0x77);
    EXPECT_EQ(port.registers[0], 0x77u);
    // The two reads before left the epoch alone; one register write moves it by exactly one.
    EXPECT_EQ(port.epoch, 1u);
    EXPECT_EQ(port.last_page, mmio_page::sp);
    EXPECT_EQ(port.last_value, 0x77u);
    EXPECT_EQ(port.writes, 1u);

    // Everything else is an ordinary word of the window.
    std::uint8_t* ram = window.at(0x8000'0010);
    const std::uint32_t marker = 0xCAFE'F00D;
    std::memcpy(ram, &marker, 4);
    const std::uint64_t ram_base = sign_extend_32(0x8000'0000);
    // The marker was copied in host byte order and comes back unchanged, so an aligned word in the
    // window needs no swapping.
    EXPECT_EQ(load_word_via_mmio(window.rdram, ram_base, 0x10), 0xCAFE'F00Du);
    store_word_via_mmio(window.rdram, ram_base, 0x14, 0x1234);
    std::uint32_t stored;
    std::memcpy(&stored, ram + 4, 4);
    EXPECT_EQ(stored, 0x1234u);
    EXPECT_EQ(port.reads, 2u);
}

TEST(SpWordAccess, ClosedOrOddAddressesNeverReachTheSpModel) {
    struct Case {
        const char* name;
        bool ready;
        std::uint64_t base;
        std::int16_t offset;
    };
    const Case cases[] = {
        {"direct access off", false, sign_extend_32(0xA404'0000), 0x10},
        {"misaligned", true, sign_extend_32(0xA404'0000), 0x11},
        {"past the SP page registers", true, sign_extend_32(0xA404'0000), 0x20},
        {"not sign-extended", true, 0x0000'0000'A404'0000ull, 0x10},
        {"SP PC page other offset", true, sign_extend_32(0xA408'0000), 4},
    };
    testing::GuestWindow window;
    ASSERT_NE(window.rdram, nullptr);
    for (const Case& c : cases) {
        test_support::TimingRig f;
        FakeSpPort port;
        port.ready = c.ready;
        f.session.devices = &port;
        // The window is addressed by the low 32 bits of the sum, so the base that is not
        // sign-extended reaches the same word as its extended form, 0xA404'0010. Placing the
        // marker there proves that the load fell through to memory and did not return a register.
        const auto guest = static_cast<std::uint32_t>(c.base + static_cast<std::uint64_t>(std::int64_t{c.offset}));
        const std::uint32_t marker = 0x0BAD'F00D;
        std::memcpy(window.at(guest), &marker, 4);
        EXPECT_EQ(load_word_via_mmio(window.rdram, c.base, c.offset), 0x0BAD'F00Du) << c.name;
        // Falling through must leave no trace in the port: neither the direct-read counter nor the
        // access log may move.
        EXPECT_EQ(port.reads + port.logged, 0u) << c.name;
    }
}

// Success is reported in the low byte of the result. A refusal returns just the top three address
// bits, with a zero low byte: 0xB000'0000 gives 0xA000'0000, and 0x8040'0000, the first address
// past 4 MB, gives 0x8000'0000.
TEST(StoreGuestByte, KsegRamOnly) {
    test_support::TimingRig f;
    EXPECT_EQ(store_guest_byte(f.s, 0x8000'0001, 0xAB) & 0xFF, 1u);
    // RAM is kept as host-order words, so a guest byte sits at its address with the low two bits
    // inverted: 1 becomes 2, and 0x3F'FFFF becomes 0x3F'FFFC.
    EXPECT_EQ(f.ram[2], 0xAB);
    EXPECT_EQ(store_guest_byte(f.s, 0xA03F'FFFF, 0xCD) & 0xFF, 1u);
    EXPECT_EQ(f.ram[0x3F'FFFC], 0xCD);
    EXPECT_EQ(store_guest_byte(f.s, 0x8040'0000, 1), 0x8000'0000u);
    EXPECT_EQ(store_guest_byte(f.s, 0x0010'0000, 1), 0x0000'0000u);
    EXPECT_EQ(store_guest_byte(f.s, 0xB000'0000, 1), 0xA000'0000u);
}

TEST(TimingMemoryMap, InitPublishesTheProcessTables) {
    CpuTimingState s{};
    // Besides filling the fields, this call makes `s` the active state, so `s` must stay alive for
    // as long as the global pointer refers to it.
    init_timing_memory_map(s);
    EXPECT_EQ(session_timing_pointer, &s);
    EXPECT_EQ(s.rdram_size, 0x40'0000u);
    EXPECT_EQ(s.segment_table_offset, 0xF'EAA0u);
    EXPECT_EQ(s.segment_count, 158u);
    EXPECT_EQ(s.segment_stride, 32u);
    ASSERT_NE(s.mapped_segments, nullptr);
    // The map holds one flag per segment, with 157 as the last index for a count of 158. Segments
    // 0, 21 and 56 have no mapping, which is what makes translation refuse address 0 and segment
    // 21 in the tests above.
    EXPECT_EQ(s.mapped_segments[0], 0);
    EXPECT_NE(s.mapped_segments[1], 0);
    EXPECT_EQ(s.mapped_segments[21], 0);
    EXPECT_EQ(s.mapped_segments[56], 0);
    EXPECT_NE(s.mapped_segments[157], 0);
    EXPECT_NE(s.epoch_source, nullptr);
    EXPECT_NE(s.count_mirror, nullptr);
    s.statistics->cycles = 1234;
    // The snapshot takes no state argument, so finding 1234 in slot 10 shows that it reads the
    // same counters that `s.statistics` points to.
    std::uint64_t out[timing_statistics_count];
    snapshot_timing_statistics(out);
    EXPECT_EQ(out[10], 1234u);
    s.statistics->cycles = 0;
    // `s` is a local variable, so the global pointer has to be cleared before it goes out of
    // scope; the counter was set back to zero for the same reason, to leave nothing to later
    // tests.
    session_timing_pointer = nullptr;
}

}  // namespace
}  // namespace zvk::execution
