// Folding cases written in SPIR-V assembly, assembled and validated with SPIRV-Tools.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/resources/spirv_specializer.h"
#include "render/resources/testing/spirv_validation.h"

namespace Kiln {
namespace {

// An assembly error is recorded as a test failure but does not stop the test, so the caller gets
// an empty vector back. The table test asserts on that before it specialises.
std::vector<std::uint32_t> assemble(const std::string& text) {
    std::string error;
    std::vector<std::uint32_t> words = assembleSpirv(text, error);
    if (words.empty()) ADD_FAILURE() << error << "\n" << text;
    return words;
}

std::string validate(const std::vector<std::uint32_t>& words) { return validateSpirv(words); }

/// The ID that an OpName calls `name`.
std::uint32_t idNamed(const std::vector<std::uint32_t>& words, const char* name) {
    // A module starts with a five-word header. After it, the high 16 bits of each instruction's
    // first word give its length in words, that word included, so adding the length steps to the
    // next instruction. The input must be well formed, since a length of zero would never advance.
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        // Opcode 5 is OpName: word 1 is the target ID and the name begins at word 2,
        // zero-terminated and padded to a whole word, so it can be compared in place as a C
        // string.
        if ((words[i] & 0xFFFF) == 5 && std::strcmp(reinterpret_cast<const char*>(&words[i + 2]), name) == 0) {
            return words[i + 1];
        }
    }
    // Zero is never a valid SPIR-V ID, so a lookup with this result matches no label.
    ADD_FAILURE() << "no OpName " << name;
    return 0;
}

// Result type and result ID count as operands here. An OpLabel has its ID in operands[0], while an
// OpPhi has its type in operands[0], its result in operands[1] and its value and predecessor pairs
// from operands[2] on.
struct Instruction {
    std::uint32_t opcode;
    std::vector<std::uint32_t> operands;  // the words after the first
};
std::vector<Instruction> instructionsOf(const std::vector<std::uint32_t>& words) {
    std::vector<Instruction> result;
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        // The low half of the first word is the opcode, the high half the length. For example
        // 0x000200F8 is opcode 248 with a length of 2, so exactly one operand word is copied.
        result.push_back({words[i] & 0xFFFF, {words.begin() + i + 1, words.begin() + i + (words[i] >> 16)}});
    }
    return result;
}
std::size_t count(const std::vector<Instruction>& instructions, std::uint32_t opcode) {
    std::size_t n = 0;
    for (const Instruction& instruction : instructions) {
        n += instruction.opcode == opcode;
    }
    return n;
}
// A block counts as present when its OpLabel is. The tests pass IDs looked up in the input module,
// which works on the output because specialisation does not renumber.
bool hasLabel(const std::vector<Instruction>& instructions, std::uint32_t id) {
    for (const Instruction& instruction : instructions) {
        if (instruction.opcode == 248 && instruction.operands[0] == id) {
            return true;
        }
    }
    return false;
}

// Opcode numbers as the SPIR-V standard defines them, limited to those the tests refer to by name.
enum : std::uint32_t {
    opPhi = 245,
    opSelectionMerge = 247,
    opLabel = 248,
    opBranch = 249,
    opBranchConditional = 250,
    opSwitch = 251,
    opDecorate = 71,
    opConstant = 43,
    opSpecConstant = 50,
};

/// The specialised module, validated; fails the test when specialisation fails.
std::vector<std::uint32_t> specialize(const std::vector<std::uint32_t>& input, const std::vector<SpecConstant>& constants,
                                      bool optimize = true) {
    SpirvSpecializer module;
    // The size is in bytes, hence the factor of four. The parsed module points into `input` rather
    // than copying it, so `input` has to outlive the call to specialize below.
    EXPECT_TRUE(module.parse(input.data(), input.size() * 4));
    std::vector<std::uint8_t> output;
    EXPECT_TRUE(SpirvSpecializer::specialize(module, constants.data(), static_cast<std::uint32_t>(constants.size()),
                                             output, optimize));
    std::vector<std::uint32_t> words(output.size() / 4);
    std::memcpy(words.data(), output.data(), output.size());
    // Every test that goes through this helper also checks that its output is still a valid
    // module, whatever else it looks at.
    EXPECT_EQ(validate(words), "");
    return words;
}

// The common start of most test modules, ending among the constants so that a test can append its
// own types, constants and the function %main. SPIR-V fixes the order of sections, so extra names
// and decorations cannot be appended and are inserted into the text instead. Both specialisation
// constants default to 0.
const char* header = R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpName %yes "yes"
OpName %no "no"
OpName %end "end"
OpName %uint_0 "uint_0"
OpDecorate %a SpecId 0
OpDecorate %b SpecId 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%bool = OpTypeBool
%uint_0 = OpConstant %uint 0
%true = OpConstantTrue %bool
%false = OpConstantFalse %bool
%a = OpSpecConstant %uint 0
%b = OpSpecConstant %uint 0
)";

/// The end of a function whose entry block has computed `%c`: to %yes when true, to %no when false.
const char* branchOnC = R"(
OpSelectionMerge %end None
OpBranchConditional %c %yes %no
%yes = OpLabel
OpBranch %end
%no = OpLabel
OpBranch %end
%end = OpLabel
OpReturn
OpFunctionEnd
)";

/// `%r = <expression>` compared with `expected`, branching to %yes when equal.
std::string comparisonModule(const std::string& expression, bool boolResult, const std::string& expected) {
    std::string text = header;
    // For a boolean result `expected` is already a whole instruction such as "OpConstantTrue
    // %bool"; for an integer it is only the literal, so "3" becomes "OpConstant %uint 3".
    text += "%expected = " + (boolResult ? expected : "OpConstant %uint " + expected) + "\n";
    // %ab and %bb are the truth values of %a and %b, nonzero meaning true. The logical operations
    // and OpSelect need boolean operands, while the specialisation constants are integers.
    text += R"(
%main = OpFunction %void None %fn
%entry = OpLabel
%ab = OpINotEqual %bool %a %uint_0
%bb = OpINotEqual %bool %b %uint_0
%r = )" + expression + "\n" +
            (boolResult ? "%c = OpLogicalEqual %bool %r %expected\n" : "%c = OpIEqual %bool %r %expected\n") +
            branchOnC;
    return text;
}

// The comparison with the expected value is part of the shader itself. A correct fold makes %c
// true and keeps only %yes, a wrong one would keep only %no, and an operation left unfolded would
// leave the conditional branch standing.
TEST(SpirvSpecializerFolding, EvaluatesIntegerAndBooleanOperations) {
    struct Case {
        const char* expression;
        std::uint32_t a, b;
        bool boolResult;
        const char* expected;  // a uint literal, or the bool constant's instruction
    };
    // Arithmetic wraps to 32 bits: 0xFFFFFFFF + 2 gives 1. The signed comparisons read the same
    // words as two's complement, so 0xFFFFFFFF is -1 and not greater than 1. Shift counts above 31
    // differ by operation: a logical right shift by 32 gives 0 and by 64 leaves the value
    // unchanged, while for the arithmetic right shift and the left shift a count of 33 acts as 1.
    const Case cases[] = {
        {"OpIAdd %uint %a %b", 0xFFFFFFFF, 2, false, "1"},
        {"OpISub %uint %a %b", 1, 2, false, "4294967295"},
        {"OpIMul %uint %a %b", 0x10000, 0x10001, false, "65536"},
        {"OpUDiv %uint %a %b", 0xFFFFFFFE, 2, false, "2147483647"},
        {"OpSDiv %uint %a %b", 0xFFFFFFF9, 2, false, "4294967293"},  // -7 / 2 = -3
        {"OpBitcast %uint %a", 77, 0, false, "77"},
        {"OpShiftRightLogical %uint %a %b", 0x80000000, 31, false, "1"},
        {"OpShiftRightLogical %uint %a %b", 0x80000000, 32, false, "0"},
        {"OpShiftRightLogical %uint %a %b", 0x80000000, 64, false, "2147483648"},
        {"OpShiftRightArithmetic %uint %a %b", 0x80000000, 33, false, "3221225472"},
        {"OpShiftLeftLogical %uint %a %b", 3, 33, false, "6"},
        {"OpBitwiseOr %uint %a %b", 0xF0, 0x0F, false, "255"},
        {"OpBitwiseXor %uint %a %b", 0xFF, 0x0F, false, "240"},
        {"OpBitwiseAnd %uint %a %b", 0xFF, 0x0F, false, "15"},
        {"OpNot %uint %a", 0, 0, false, "4294967295"},
        {"OpSelect %uint %ab %a %b", 5, 6, false, "5"},
        {"OpSelect %uint %ab %a %b", 0, 6, false, "6"},
        {"OpIEqual %bool %a %b", 3, 3, true, "OpConstantTrue %bool"},
        {"OpINotEqual %bool %a %b", 3, 3, true, "OpConstantFalse %bool"},
        {"OpUGreaterThan %bool %a %b", 0xFFFFFFFF, 1, true, "OpConstantTrue %bool"},
        {"OpSGreaterThan %bool %a %b", 0xFFFFFFFF, 1, true, "OpConstantFalse %bool"},
        {"OpUGreaterThanEqual %bool %a %b", 1, 1, true, "OpConstantTrue %bool"},
        {"OpSGreaterThanEqual %bool %a %b", 0x80000000, 0, true, "OpConstantFalse %bool"},
        {"OpULessThan %bool %a %b", 1, 2, true, "OpConstantTrue %bool"},
        {"OpSLessThan %bool %a %b", 0xFFFFFFFE, 0xFFFFFFFF, true, "OpConstantTrue %bool"},
        {"OpULessThanEqual %bool %a %b", 3, 2, true, "OpConstantFalse %bool"},
        {"OpSLessThanEqual %bool %a %b", 0xFFFFFFFF, 0, true, "OpConstantTrue %bool"},
        {"OpLogicalEqual %bool %ab %bb", 5, 9, true, "OpConstantTrue %bool"},
        {"OpLogicalNotEqual %bool %ab %bb", 5, 0, true, "OpConstantTrue %bool"},
        {"OpLogicalOr %bool %ab %bb", 0, 1, true, "OpConstantTrue %bool"},
        {"OpLogicalAnd %bool %ab %bb", 0, 1, true, "OpConstantFalse %bool"},
        {"OpLogicalNot %bool %ab", 0, 0, true, "OpConstantTrue %bool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " a=" + std::to_string(c.a) + " b=" + std::to_string(c.b));
        const std::vector<std::uint32_t> input = assemble(comparisonModule(c.expression, c.boolResult, c.expected));
        ASSERT_FALSE(input.empty());
        // Both constants are fixed in every case, even where the expression uses only %a, because
        // %bb in the same block depends on %b.
        const std::vector<std::uint32_t> output = specialize(input, {{0, {c.a}}, {1, {c.b}}});
        const std::vector<Instruction> instructions = instructionsOf(output);
        EXPECT_EQ(count(instructions, opBranchConditional), 0u);
        // The ID is looked up in the input, since the optimised output no longer carries names.
        EXPECT_TRUE(hasLabel(instructions, idNamed(input, "yes")));
        EXPECT_FALSE(hasLabel(instructions, idNamed(input, "no"))) << "the untaken block is gone";
    }
}

// Division by zero has no defined result, and neither has the signed 0x80000000 / 0xFFFFFFFF, that
// is -2147483648 / -1, whose quotient 2147483648 does not fit in 32 bits. Folding must leave such
// a result unknown instead of computing it on the host.
TEST(SpirvSpecializerFolding, LeavesUndefinedDivisionsUnfolded) {
    for (const auto& [a, b, expression] : {std::tuple{7u, 0u, "OpUDiv %uint %a %b"}, std::tuple{7u, 0u, "OpSDiv %uint %a %b"},
                                           std::tuple{0x80000000u, 0xFFFFFFFFu, "OpSDiv %uint %a %b"}}) {
        SCOPED_TRACE(expression);
        const std::vector<std::uint32_t> input = assemble(comparisonModule(expression, false, "0"));
        const std::vector<std::uint32_t> output = specialize(input, {{0, {a}}, {1, {b}}});
        // With %r unknown, %c is unknown too and both paths must survive. The expected value "0"
        // passed above therefore plays no part.
        EXPECT_EQ(count(instructionsOf(output), opBranchConditional), 1u);
    }
}

TEST(SpirvSpecializerFolding, TakenBranchReplacesTheSelectionMerge) {
    const std::vector<std::uint32_t> input = assemble(comparisonModule("OpIAdd %uint %a %b", false, "3"));
    const std::vector<std::uint32_t> output = specialize(input, {{0, {1}}, {1, {2}}});
    const std::vector<Instruction> instructions = instructionsOf(output);
    // A selection merge may only stand directly before a conditional branch or a switch, so it has
    // to go when the branch becomes unconditional.
    EXPECT_EQ(count(instructions, opSelectionMerge), 0u);
    // The entry block now ends in a branch to %yes; %end is still reached from %yes.
    bool branchToYes = false;
    for (const Instruction& instruction : instructions) {
        // In the input no unconditional branch leads to %yes, so a match can only be the entry
        // block's rewritten ending.
        branchToYes |= instruction.opcode == opBranch && instruction.operands[0] == idNamed(input, "yes");
    }
    EXPECT_TRUE(branchToYes);
    EXPECT_TRUE(hasLabel(instructions, idNamed(input, "end")));
    // Word 3 of the header is the ID bound, one above the highest ID allowed. It stays valid
    // because the surviving instructions keep their IDs.
    EXPECT_EQ(output[3], input[3]) << "the bound is kept";
    EXPECT_EQ(count(instructions, 5), 0u) << "names are dropped";
}

// With %a = 0, %c is true and %no disappears together with %dead. The phi then has only the pair
// of 5 and %yes, so %p is 5, %q is true and the second branch goes straight to %after, which
// removes %stuck as well.
TEST(SpirvSpecializerFolding, PhiOfARemovedPredecessorLosesItsPair) {
    std::string text = header;
    text += R"(
OpDecorate %dead RelaxedPrecision
%uint_5 = OpConstant %uint 5
%uint_6 = OpConstant %uint 6
%ptr = OpTypePointer Private %uint
%var = OpVariable %ptr Private
%main = OpFunction %void None %fn
%entry = OpLabel
%c = OpIEqual %bool %a %uint_0
OpSelectionMerge %end None
OpBranchConditional %c %yes %no
%yes = OpLabel
OpBranch %end
%no = OpLabel
%dead = OpIAdd %uint %b %uint_6
OpBranch %end
%end = OpLabel
%p = OpPhi %uint %uint_5 %yes %dead %no
%q = OpIEqual %bool %p %uint_5
OpSelectionMerge %after None
OpBranchConditional %q %after %stuck
%stuck = OpLabel
OpBranch %after
%after = OpLabel
OpStore %var %p
OpReturn
OpFunctionEnd
)";
    // OpDecorate must precede the types: move it up.
    const std::string decorate = "OpDecorate %dead RelaxedPrecision\n";
    text.erase(text.find(decorate), decorate.size());
    // The position is searched for only after the erase, which has shifted the text. Decorations
    // must come before the first type, and %void is that type.
    text.insert(text.find("%void = OpTypeVoid"), decorate);
    const std::vector<std::uint32_t> input = assemble(text);
    const std::vector<std::uint32_t> output = specialize(input, {{0, {0}}, {1, {1}}});
    const std::vector<Instruction> instructions = instructionsOf(output);
    ASSERT_EQ(count(instructions, opPhi), 1u);
    for (const Instruction& instruction : instructions) {
        if (instruction.opcode == opPhi) {
            // The input phi has six operands: type, result and two pairs. Losing the pair for %no
            // leaves four.
            EXPECT_EQ(instruction.operands.size(), 4u) << "type, result and one pair";
        }
    }
    EXPECT_FALSE(hasLabel(instructions, idNamed(input, "no")));
    // The input has three decorations: the SpecIds of %a and %b, and RelaxedPrecision on %dead. A
    // fixed constant is no longer a specialisation constant and may not keep its SpecId.
    EXPECT_EQ(count(instructions, opDecorate), 0u) << "SpecIds patched, the dead value's decoration gone";
    // The phi was repaired before it was visited, so it resolved and its branch folded as well.
    EXPECT_EQ(count(instructions, opBranchConditional), 0u);
}

TEST(SpirvSpecializerFolding, SwitchKeepsOnlyTheTakenTarget) {
    // Selectors 1 and 2 match a case literal; 9 matches none and so takes the default target.
    for (const auto& [selector, taken] : {std::pair{1u, "one"}, std::pair{2u, "two"}, std::pair{9u, "other"}}) {
        SCOPED_TRACE(selector);
        std::string text = header;
        // Names must precede decorations, so they go in before the first OpDecorate of the header.
        text.insert(text.find("OpDecorate"), "OpName %one \"one\"\nOpName %two \"two\"\nOpName %other \"other\"\n");
        text += R"(
%main = OpFunction %void None %fn
%entry = OpLabel
OpSelectionMerge %end None
OpSwitch %a %other 1 %one 2 %two
%one = OpLabel
OpBranch %end
%two = OpLabel
OpBranch %end
%other = OpLabel
OpBranch %end
%end = OpLabel
OpReturn
OpFunctionEnd
)";
        const std::vector<std::uint32_t> input = assemble(text);
        const std::vector<std::uint32_t> output = specialize(input, {{0, {selector}}});
        const std::vector<Instruction> instructions = instructionsOf(output);
        // Unlike a conditional branch, a resolved switch remains an OpSwitch, so its selection
        // merge has to remain in front of it.
        EXPECT_EQ(count(instructions, opSelectionMerge), 1u);
        for (const Instruction& instruction : instructions) {
            if (instruction.opcode == opSwitch) {
                // Only the selector and the default target are left, with no pairs of literal and
                // label. The taken block becomes the default, so it is reached whatever the
                // selector's value, and any integer constant will do as selector.
                EXPECT_EQ(instruction.operands.size(), 2u);
                EXPECT_EQ(instruction.operands[0], idNamed(input, "uint_0"))
                    << "the replacement constant";
                EXPECT_EQ(instruction.operands[1], idNamed(input, taken));
            }
        }
        // Exactly one of the three blocks may survive, so this checks the removal of the other two
        // as well as the presence of the taken one.
        for (const char* label : {"one", "two", "other"}) {
            EXPECT_EQ(hasLabel(instructions, idNamed(input, label)), std::string(label) == taken) << label;
        }
    }
}

TEST(SpirvSpecializerFolding, WideConstantsArePatchedButNotFolded) {
    const std::string text = R"(
OpCapability Shader
OpCapability Int64
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
OpDecorate %wide SpecId 3
%void = OpTypeVoid
%fn = OpTypeFunction %void
%ulong = OpTypeInt 64 0
%bool = OpTypeBool
%wide = OpSpecConstant %ulong 0
%ulong_1 = OpConstant %ulong 1
%main = OpFunction %void None %fn
%entry = OpLabel
%c = OpIEqual %bool %wide %ulong_1
OpSelectionMerge %end None
OpBranchConditional %c %yes %end
%yes = OpLabel
OpBranch %end
%end = OpLabel
OpReturn
OpFunctionEnd
)";
    const std::vector<std::uint32_t> input = assemble(text);
    // A 64-bit value takes two words, lowest first, so {1, 0} is the number 1.
    const std::vector<std::uint32_t> output = specialize(input, {{3, {1, 0}}});
    const std::vector<Instruction> instructions = instructionsOf(output);
    EXPECT_EQ(count(instructions, opSpecConstant), 0u);
    // The comparison would be true, 1 == 1, yet the branch stays: folding does not evaluate 64-bit
    // operands, so %c remains unknown.
    EXPECT_EQ(count(instructions, opBranchConditional), 1u);
    bool patched = false;
    for (const Instruction& instruction : instructions) {
        patched |= instruction.opcode == opConstant && instruction.operands.size() == 4 && instruction.operands[2] == 1 &&
                   instruction.operands[3] == 0;
    }
    EXPECT_TRUE(patched);
}

// The raster shaders size their texture arrays by a specialisation constant the pipeline sets,
// through OpSpecConstantOp. Such an instruction stays for the driver as it stands, whether its
// operands are constants, specialisation constants left alone or ones this pass fixes, and what
// depends on it stays unknown; a literal operand (the index of CompositeExtract) is no ID.
TEST(SpirvSpecializerFolding, SpecConstantOpsAreCarriedThroughForTheDriver) {
    std::string text = header;
    text.insert(text.find("%void"), "OpDecorate %length SpecId 5\n");
    // The driver would get %next = 5 + 1 = 6, %first = 1 and %last = 8192 - 1 = 8191, so %sum = 7
    // and %c is true. The specialiser may not conclude this, because all three inputs come from an
    // OpSpecConstantOp.
    text += R"(
%uint_1 = OpConstant %uint 1
%v2uint = OpTypeVector %uint 2
%pair = OpConstantComposite %v2uint %uint_1 %uint_0
%length = OpSpecConstant %uint 8192
%last = OpSpecConstantOp %uint ISub %length %uint_1
%next = OpSpecConstantOp %uint IAdd %a %uint_1
%first = OpSpecConstantOp %uint CompositeExtract %pair 0
%main = OpFunction %void None %fn
%entry = OpLabel
%sum = OpIAdd %uint %next %first
%c = OpULessThan %bool %sum %last
)";
    text += branchOnC;
    const std::vector<std::uint32_t> input = assemble(text);
    // SpecId 5 is missing from the list on purpose, so %length stays a specialisation constant,
    // while %a and %b become plain ones.
    const std::vector<std::uint32_t> output = specialize(input, {{0, {5}}, {1, {0}}});
    std::vector<Instruction> carried;
    for (const Instruction& instruction : instructionsOf(input)) {
        // Opcode 52 is OpSpecConstantOp.
        if (instruction.opcode == 52) carried.push_back(instruction);
    }
    ASSERT_EQ(carried.size(), 3u);
    const std::vector<Instruction> instructions = instructionsOf(output);
    std::size_t found = 0;
    for (const Instruction& instruction : instructions) {
        if (instruction.opcode != 52) continue;
        // Stops the test before an extra instruction in the output could index past the end of
        // `carried`.
        ASSERT_LT(found, carried.size());
        // Comparing by position checks the order as well as the words. The operands of %next still
        // match although %a was fixed, because the constant keeps its ID.
        EXPECT_EQ(instruction.operands, carried[found].operands) << found;
        found++;
    }
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(count(instructions, opBranchConditional), 1u) << "the branch waits for the driver's value";
    // SpecId 5 is left to the pipeline, SpecId 0 is fixed.
    EXPECT_EQ(count(instructions, opSpecConstant), 1u);
    std::size_t specIds = 0;
    for (const Instruction& instruction : instructions) {
        // The operands of a SpecId decoration are the target, the decoration number 1 and the ID
        // literal. Of the three in the input, only the one on %length may remain.
        specIds += instruction.opcode == opDecorate && instruction.operands.size() == 3 && instruction.operands[1] == 1;
    }
    EXPECT_EQ(specIds, 1u);
}

}  // namespace
}  // namespace Kiln
