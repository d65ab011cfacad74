#pragma once
// What the SPIR-V specialiser knows of instruction layouts: opcode names, which opcodes have a
// result and a result type, and where the value operands of an instruction are. Private to the
// folder.

#include <cstdint>

namespace Kiln::spirv {

inline constexpr std::uint32_t magicNumber = 0x07230203u;
inline constexpr std::uint32_t maxVersion = 0x00010600u;
inline constexpr std::uint32_t headerWordCount = 5;
inline constexpr std::uint32_t erasedWord = 0xFFFFFFFFu;

/// The SPIR-V name of an opcode ("OpTypeInt"), "Unknown" for a number without one.
const char* opcodeName(std::uint32_t opcode);

struct ResultInfo {
    bool hasResult = false;
    bool hasResultType = false;
};
ResultInfo resultInfo(std::uint32_t opcode);

/// Whether a module may contain the opcode.
bool isSupported(std::uint32_t opcode);

struct OperandLayout {
    static constexpr std::uint32_t all = 0xFFFFFFFFu;
    static constexpr std::uint32_t noStep = 0xFFFFFFFFu;
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // 0: no value operands
    std::uint32_t stride = 1;
    std::uint32_t stepPosition = noStep;  // the one literal among the operands
    bool stepString = false;              // that literal is a string rather than one word
};
OperandLayout operandLayout(std::uint32_t opcode);
/// An OpSpecConstantOp's operands follow the literal opcode it applies (word 3); the few opcodes
/// with literal operands name them last.
OperandLayout specConstantOpLayout(std::uint32_t appliedOpcode);
inline constexpr std::uint32_t opSpecConstantOp = 52;

/// Calls `visit(wordIndexInInstruction)` for every value operand of the instruction at `words`
/// whose word count is `wordCount`.
template <typename Visit>
void forEachOperand(const std::uint32_t* words, std::uint32_t wordCount, Visit&& visit) {
    const std::uint32_t opcode = words[0] & 0xFFFFu;
    const OperandLayout layout = opcode == opSpecConstantOp ? specConstantOpLayout(wordCount > 3 ? words[3] : 0)
                                                            : operandLayout(opcode);
    std::uint32_t position = layout.first;
    for (std::uint32_t i = 0; i < layout.count; i++) {
        if (i == layout.stepPosition) {
            if (!layout.stepString) {
                position++;
                continue;
            }
            // A zero-terminated string padded to whole words, never read past the instruction.
            std::uint32_t length = 0;
            const std::uint32_t available = position < wordCount ? (wordCount - position) * 4 : 0;
            const auto* bytes = reinterpret_cast<const unsigned char*>(words + position);
            while (length < available && bytes[length] != 0) {
                length++;
            }
            position += (length + 4) / 4;
            continue;
        }
        if (position >= wordCount) {
            break;
        }
        visit(position);
        position += layout.stride;
    }
}

}  // namespace Kiln::spirv
