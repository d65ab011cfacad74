#include "runtime/execution/mips_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zvk::execution::mips {
namespace {

TEST(MipsDecoding, FieldsOfAnRTypeAndAnITypeWord) {
    const std::uint32_t dsra32 = 0x0003'17FF;       // dsra32 v0, v1, 31 with every field set
    EXPECT_EQ(opcode(dsra32), op_special);
    EXPECT_EQ(rt(dsra32), 3u);
    EXPECT_EQ(rd(dsra32), 2u);
    EXPECT_EQ(sa(dsra32), 31u);
    EXPECT_EQ(funct(dsra32), fn_dsra32);
    const std::uint32_t lw = 0x8FA4'FFFC;           // lw a0, -4(sp)
    EXPECT_EQ(opcode(lw), op_lw);
    EXPECT_EQ(rs(lw), 29u);
    EXPECT_EQ(rt(lw), 4u);
    EXPECT_EQ(imm(lw), 0xFFFCu);
    EXPECT_EQ(simm(lw), -4);
}

TEST(MipsDecoding, JumpAndBranchTargets) {
    struct Case {
        std::uint32_t pc, word, target;
        bool jump;
    };
    const Case cases[] = {
        {0x8000'0400, 0x0C01'D5A6, 0x8007'5698, true},   // jal 0x80075698
        // The region is the delay slot's: a J in the last word of a 256 MiB region jumps into the next.
        {0x8FFF'FFFC, 0x0800'0010, 0x9000'0040, true},
        {0x8000'1000, 0x1000'FFFF, 0x8000'1000, false},  // b . (the idle loop)
        {0x8000'1000, 0x1000'8000, 0x7FFE'1004, false},  // the farthest backward branch
        {0xFFFF'FFF8, 0x1000'0001, 0x0000'0000, false},  // wraps at 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.jump ? jump_target(c.pc, c.word) : branch_target(c.pc, c.word), c.target) << std::hex << c.pc;
}

}  // namespace
}  // namespace zvk::execution::mips
