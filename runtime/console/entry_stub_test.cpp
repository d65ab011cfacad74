/*
 * Assembles small MIPS programs from encoder helpers, places them at the stub's start address in
 * an 8 KiB guest memory and runs the interpreter over them. The checks compare the outcome, the
 * reported address, the step count, the registers and the bytes left in memory. Expected step
 * counts include delay slots and the instruction that fails, but not a fetch that fails.
 */
#include "runtime/console/entry_stub.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace zvk::console {
namespace {

constexpr std::uint32_t t0 = 8, t1 = 9, t2 = 10, ra = 31;

// The mask keeps a negative immediate from spilling into the register fields. For example,
// addiu(t1, 0, 16) becomes 0x24090010.
constexpr std::uint32_t itype(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return itype(0x0F, 0, rt, imm); }
constexpr std::uint32_t ori(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return itype(0x0D, rs, rt, imm); }
constexpr std::uint32_t addi(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) {
    return itype(0x08, rs, rt, static_cast<std::uint32_t>(imm));
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) {
    return itype(0x09, rs, rt, static_cast<std::uint32_t>(imm));
}
// The arguments follow assembly order, value, offset and base, so the base register comes last
// here.
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t imm, std::uint32_t rs) {
    return itype(0x2B, rs, rt, static_cast<std::uint32_t>(imm));
}
// The distance is in instructions counted from the delay slot, so -1 would lead back to the branch
// itself.
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, std::int32_t words) {
    return itype(0x05, rs, rt, static_cast<std::uint32_t>(words));
}
constexpr std::uint32_t jr(std::uint32_t rs) { return (rs << 21) | 8; }
constexpr std::uint32_t nop = 0;

/// Guest memory 0x80000000..0x80002000 with a program at 0x80000400.
struct Memory {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x2000);
    explicit Memory(std::initializer_list<std::uint32_t> program) {
        std::uint32_t at = 0x400;
        for (const std::uint32_t word : program) poke(at, word), at += 4;
    }
    void poke(std::uint32_t offset, std::uint32_t word) {
        // Guest words are stored high byte first, which is how the interpreter loads them.
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
    }
    // Runs directly on the bytes, so stores made by the program can be inspected afterwards.
    EntryStubResult run(std::uint64_t budget = entry_stub_budget, std::uint32_t start = entry_stub_start) {
        return interpret_entry_stub(bytes, start, budget);
    }
};

// t1 counts down from 16 by 8, giving two passes that clear 8 bytes each. The addi after the bne
// sits in its delay slot and runs on the last pass too, so t0 ends at 0x80001010.
TEST(EntryStub, ClearsTheBssAndJumpsToMain) {
    Memory m({lui(t0, 0x8000), ori(t0, t0, 0x1000), addiu(t1, 0, 16),
              addi(t1, t1, -8), sw(0, 0, t0), sw(0, 4, t0), bne(t1, 0, -4), addi(t0, t0, 8),
              lui(t2, 0x8000), addiu(t2, t2, 0x440), jr(t2), nop});
    // Four bytes more than the loop clears are filled, so a store past the end would be noticed.
    for (std::uint32_t at = 0x1000; at < 0x1014; ++at) m.bytes[at] = 0xFF;
    const EntryStubResult r = m.run();
    EXPECT_EQ(r.outcome, 0);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.entry_target, 0x80000440u);
    EXPECT_EQ(r.steps, 17u);                   // 3 + two loop passes of 5 + 4 including the delay slot
    EXPECT_EQ(r.registers[t0], 0x80001010u);
    EXPECT_EQ(r.registers[t1], 0u);
    EXPECT_EQ(r.registers[t2], 0x80000440u);
    for (std::uint32_t at = 0x1000; at < 0x1010; ++at) EXPECT_EQ(m.bytes[at], 0) << at;
    EXPECT_EQ(m.bytes[0x1010], 0xFF);
}

TEST(EntryStub, LoopWithoutJumpRunsOutOfBudget) {
    // The branch leads back to the lui, making a loop of three instructions. 350,890 full passes
    // take 1,052,670 steps, and the last two steps are the lui and the bne.
    Memory m({lui(t0, 1), bne(t0, 0, -2), nop});
    const EntryStubResult r = m.run();
    EXPECT_EQ(r.outcome, 6);
    EXPECT_EQ(r.steps, 1052672u);
    EXPECT_EQ(r.address, 0x80000408u);         // a budget of 2 mod 3: the delay slot comes next
    EXPECT_EQ(entry_stub_outcome_name(r.outcome), "budget");
}

// The budget is tested before the first fetch, so even the lui leaves no trace in the registers.
TEST(EntryStub, ZeroBudget) {
    Memory m({lui(t0, 1)});
    const EntryStubResult r = m.run(0);
    EXPECT_EQ(r.outcome, 6);
    EXPECT_EQ(r.address, 0x80000400u);
    EXPECT_EQ(r.steps, 0u);
    EXPECT_EQ(r.registers, (std::array<std::uint32_t, 32>{}));
}

// The address is that of the failing instruction, except for store and JR target failures, which
// report the address they were aiming at.
TEST(EntryStub, Failures) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint32_t> program;
        std::uint8_t outcome;
        std::uint32_t address;
        std::string_view outcome_name;
    };
    const Case cases[] = {
        {"branch in a JR delay slot", {lui(t2, 0x8000), jr(t2), bne(t2, 0, 4)}, 3, 0x80000408, "unsupported-instruction"},
        {"store outside the view", {lui(t0, 0xA000), sw(0, 0, t0)}, 4, 0xA0000000, "memory"},
        {"store past the view end", {lui(t0, 0x8000), sw(0, 0x1FFE, t0)}, 2, 0x80001FFE, "unaligned"},
        {"store just past the view", {lui(t0, 0x8000), sw(0, 0x2000, t0)}, 4, 0x80002000, "memory"},
        {"unaligned store", {lui(t0, 0x8000), sw(0, 2, t0)}, 2, 0x80000002, "unaligned"},
        {"ADDI overflow", {lui(t0, 0x7FFF), ori(t0, t0, 0xFFFF), addi(t0, t0, 1)}, 5, 0x80000408, "overflow"},
        {"JALR-like word", {lui(t2, 0x8000), (ra << 21) | (1 << 11) | 8}, 3, 0x80000404, "unsupported-instruction"},
        {"JR with rt set", {lui(t2, 0x8000), (t2 << 21) | (1 << 16) | 8}, 3, 0x80000404, "unsupported-instruction"},
        {"unaligned JR target", {lui(t2, 0x8000), ori(t2, t2, 2), jr(t2)}, 2, 0x80000002, "unaligned"},
        {"load word", {itype(0x23, 0, t0, 0)}, 3, 0x80000400, "unsupported-instruction"},
        {"other SPECIAL", {0x00000025 | (t0 << 11)}, 3, 0x80000400, "unsupported-instruction"},
    };
    for (const Case& c : cases) {
        // A fresh memory for each program, so stores from one case cannot reach the next.
        Memory m(c.program);
        const EntryStubResult r = m.run();
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.address, c.address) << c.name;
        EXPECT_EQ(entry_stub_outcome_name(r.outcome), c.outcome_name) << c.name;
    }
}

TEST(EntryStub, FailureKeepsEarlierEffectsAndNamesTheWord) {
    // The same addition of 1 to 0x7FFFFFFF is done twice: ADDIU wraps into t1, then ADDI stops
    // with t0 unchanged. The failing word counts as the fourth step.
    Memory m({lui(t0, 0x7FFF), ori(t0, t0, 0xFFFF), addiu(t1, t0, 1), addi(t0, t0, 1)});
    const EntryStubResult r = m.run();
    EXPECT_EQ(r.outcome, 5);
    EXPECT_EQ(r.instruction, addi(t0, t0, 1));
    EXPECT_EQ(r.registers[t0], 0x7FFFFFFFu);
    EXPECT_EQ(r.registers[t1], 0x80000000u);   // ADDIU wraps
    EXPECT_EQ(r.steps, 4u);
}

TEST(EntryStub, RegisterZeroStaysZero) {
    // Two writes aim at register 0, and the addiu that builds t1 from it would show a leftover
    // value. That addiu is also the JR's delay slot, so the 7 proves it ran before the stop.
    Memory m({addiu(0, 0, 5), lui(0, 0x1234), lui(t2, 0x8000), addiu(t2, t2, 0x500), jr(t2), addiu(t1, 0, 7)});
    const EntryStubResult r = m.run();
    EXPECT_EQ(r.outcome, 0);
    EXPECT_EQ(r.registers[0], 0u);
    EXPECT_EQ(r.registers[t1], 7u);
    EXPECT_EQ(r.entry_target, 0x80000500u);
}

TEST(EntryStub, FetchChecks) {
    Memory m({nop});
    // Misaligned but inside the memory, then aligned but just past its end, to tell the two fetch
    // failures apart.
    EXPECT_EQ(m.run(entry_stub_budget, 0x80000402).outcome, 2);
    EXPECT_EQ(m.run(entry_stub_budget, 0x80002000).outcome, 1);
    const EntryStubResult r = m.run(entry_stub_budget, 0x80001FFC);   // a NOP at the last word, then off the end
    EXPECT_EQ(r.outcome, 1);
    EXPECT_EQ(r.address, 0x80002000u);
    EXPECT_EQ(r.steps, 1u);
}

}  // namespace
}  // namespace zvk::console
