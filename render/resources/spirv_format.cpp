/*
 * Classifies SPIR-V instructions by opcode: whether they have a result and a result type, whether
 * they belong to the supported set, and which of their words are id operands. Word positions in a
 * layout count the opcode word as word 0, and the listed layouts leave out the result type, the
 * result id and branch labels. The functions keep no state and can be called in any order.
 */
#include "render/resources/spirv_format.h"

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

namespace Kiln::spirv {

ResultInfo resultInfo(std::uint32_t opcode) {
    ResultInfo info;
    // The header provides this helper only because SPV_ENABLE_UTILITY_CODE is defined before the
    // include.
    spv::HasResultAndType(static_cast<spv::Op>(opcode), &info.hasResult, &info.hasResultType);
    return info;
}

bool isSupported(std::uint32_t opcode) {
    struct Range {
        std::uint32_t first;
        std::uint32_t last;
    };
    // Both ends are inclusive: 57 is accepted through {54, 57}, while 58 falls in the gap before
    // {59, 59} and is refused.
    static constexpr Range supported[] = {
        {1, 1},     {3, 3},     {5, 6},     {10, 12},   {14, 17},   {19, 30},   {32, 33},   {41, 44},
        {46, 46},   {50, 50},   {52, 52},   {54, 57},   {59, 59},   {61, 62},   {65, 65},   {71, 72},   {79, 84},
        {86, 100},  {103, 103}, {106, 106}, {109, 112}, {124, 124}, {126, 152}, {154, 155}, {164, 191},
        {194, 205}, {207, 209}, {245, 255}, {400, 400},
    };
    for (const Range& range : supported) {
        if (opcode >= range.first && opcode <= range.last) {
            return true;
        }
    }
    return false;
}

OperandLayout specConstantOpLayout(std::uint32_t appliedOpcode) {
    using spv::Op;
    // Operands start at word 4, one later than in the plain instruction, because word 3 holds the
    // applied opcode. The named cases end in literals, so just their leading ids are counted;
    // otherwise all remaining words are taken as ids.
    switch (static_cast<Op>(appliedOpcode)) {
    case Op::OpCompositeExtract: return {4, 1, 1, OperandLayout::noStep, false};
    case Op::OpVectorShuffle:
    case Op::OpCompositeInsert: return {4, 2, 1, OperandLayout::noStep, false};
    default: return {4, OperandLayout::all, 1, OperandLayout::noStep, false};
    }
}

OperandLayout operandLayout(std::uint32_t opcode) {
    using spv::Op;
    constexpr std::uint32_t all = OperandLayout::all;
    const auto op = static_cast<Op>(opcode);
    const auto between = [opcode](Op first, Op last) {
        return opcode >= static_cast<std::uint32_t>(first) && opcode <= static_cast<std::uint32_t>(last);
    };
    switch (op) {
    case Op::OpExecutionMode:
    case Op::OpDecorate:
    case Op::OpMemberDecorate:
    case Op::OpBranchConditional:
    case Op::OpSwitch:
    case Op::OpReturnValue:
        return {1, 1, 1, OperandLayout::noStep, false};
    case Op::OpStore:
        return {1, 2, 1, OperandLayout::noStep, false};
    case Op::OpImageWrite:
        // The fourth value is an offset from the first operand word to a word that is no id: here
        // 1 + 3 = 4, the image operands mask after image, coordinate and texel.
        return {1, all, 1, 3, false};
    case Op::OpTypeVector:
    case Op::OpTypeImage:
    case Op::OpTypeSampledImage:
    case Op::OpTypeRuntimeArray:
        return {2, 1, 1, OperandLayout::noStep, false};
    case Op::OpTypeArray:
        return {2, 2, 1, OperandLayout::noStep, false};
    case Op::OpTypeStruct:
    case Op::OpTypeFunction:
        return {2, all, 1, OperandLayout::noStep, false};
    case Op::OpEntryPoint:
        // Word 2 is the function id. Offset 1 leads to the name in word 3, a string of varying
        // length, which the true flag marks; the interface ids follow it.
        return {2, all, 1, 1, true};
    case Op::OpTypePointer:
    case Op::OpLoad:
    case Op::OpCompositeExtract:
    case Op::OpCopyObject:
    case Op::OpTranspose:
    case Op::OpImage:
    case Op::OpImageQueryLevels:
    case Op::OpConvertFToU:
    case Op::OpConvertFToS:
    case Op::OpConvertSToF:
    case Op::OpConvertUToF:
    case Op::OpBitcast:
    case Op::OpSNegate:
    case Op::OpFNegate:
    case Op::OpAny:
    case Op::OpAll:
    case Op::OpLogicalNot:
    case Op::OpNot:
    case Op::OpBitReverse:
    case Op::OpBitCount:
    case Op::OpDPdx:
    case Op::OpDPdy:
    case Op::OpFwidth:
    case Op::OpCopyLogical:
        return {3, 1, 1, OperandLayout::noStep, false};
    case Op::OpVectorShuffle:
    case Op::OpCompositeInsert:
    case Op::OpSampledImage:
    case Op::OpImageQuerySizeLod:
    case Op::OpLogicalEqual:
    case Op::OpLogicalNotEqual:
    case Op::OpLogicalOr:
    case Op::OpLogicalAnd:
    case Op::OpShiftRightLogical:
    case Op::OpShiftRightArithmetic:
    case Op::OpShiftLeftLogical:
    case Op::OpBitwiseOr:
    case Op::OpBitwiseXor:
    case Op::OpBitwiseAnd:
        return {3, 2, 1, OperandLayout::noStep, false};
    case Op::OpSelect:
    case Op::OpBitFieldSExtract:
    case Op::OpBitFieldUExtract:
        return {3, 3, 1, OperandLayout::noStep, false};
    case Op::OpBitFieldInsert:
        return {3, 4, 1, OperandLayout::noStep, false};
    case Op::OpConstantComposite:
    case Op::OpFunctionCall:
    case Op::OpAccessChain:
    case Op::OpCompositeConstruct:
        return {3, all, 1, OperandLayout::noStep, false};
    case Op::OpExtInst:
        // Word 3 is the instruction set id and word 3 + 1 = 4 the literal instruction number.
        return {3, all, 1, 1, false};
    case Op::OpImageSampleImplicitLod:
    case Op::OpImageSampleExplicitLod:
    case Op::OpImageSampleProjImplicitLod:
    case Op::OpImageSampleProjExplicitLod:
    case Op::OpImageFetch:
    case Op::OpImageRead:
        return {3, all, 1, 2, false};
    case Op::OpImageSampleDrefImplicitLod:
    case Op::OpImageSampleDrefExplicitLod:
    case Op::OpImageSampleProjDrefImplicitLod:
    case Op::OpImageSampleProjDrefExplicitLod:
    case Op::OpImageGather:
    case Op::OpImageDrefGather:
        // The depth reference or gather component precedes the mask, so the offset is 3 instead of
        // 2.
        return {3, all, 1, 3, false};
    case Op::OpPhi:
        // The step of 2 visits words 3, 5, 7 and so on, the incoming values, and passes over the
        // parent labels between them.
        return {3, all, 2, OperandLayout::noStep, false};
    case Op::OpFunction:
    case Op::OpVariable:
        return {4, 1, 1, OperandLayout::noStep, false};
    default:
        break;
    }
    // Relies on the numbering of the opcodes: each of the two ranges is an unbroken run of
    // two-operand instructions.
    if (between(Op::OpIAdd, Op::OpSMulExtended) || between(Op::OpIEqual, Op::OpFUnordGreaterThanEqual)) {
        return {3, 2, 1, OperandLayout::noStep, false};
    }
    return {};
}

}  // namespace Kiln::spirv
