/*
 * Takes a SPIR-V module, parses it once into an instruction graph, and produces copies of it with
 * specialisation constants fixed, optionally folding whatever follows from them. Parsing runs
 * parseModule, buildGraph and sortInstructions, each relying on the tables of the one before.
 * specialize copies the words and lets a Specialization rewrite them in place: constants are
 * patched, values are evaluated in dependency order, decided branches are folded, and code that
 * loses its last reference is overwritten with erasedWord. compact comes last and closes the gaps.
 * The parsed module is only read; changing counts live in a per-thread Scratch.
 */
#include "render/resources/spirv_specializer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#define SPV_ENABLE_UTILITY_CODE
#include <spirv/unified1/spirv.hpp11>

#include "render/resources/spirv_format.h"

namespace Kiln {

namespace {

using spv::Op;

// SPIR-V's universal limit on the ID bound; a larger one would only size tables for IDs that
// cannot exist.
constexpr std::uint32_t maxBound = 0x3FFFFF;
// Specialisation-constant slots are a table indexed by SpecId.
constexpr std::uint32_t maxSpecId = 0xFFFF;

/// A failure's message: into the caller's text when it asked for it, else onto standard error.
[[gnu::format(printf, 2, 3)]] void report(std::string* into, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    if (into == nullptr) {
        std::vfprintf(stderr, format, arguments);
    } else {
        // The first vsnprintf only measures, and it uses up the list it is given, so it works on a
        // copy and leaves `arguments` for the second call.
        std::va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        // One character more than the text, for the terminator vsnprintf writes; pop_back then
        // removes it. A negative length (a formatting error) counts as 0 and ends as an empty
        // string.
        into->assign(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
        std::vsnprintf(into->data(), into->size(), format, arguments);
        into->pop_back();
    }
    va_end(arguments);
}

constexpr std::uint32_t opcodeOf(std::uint32_t word) { return word & 0xFFFFu; }
constexpr std::uint32_t wordCountOf(std::uint32_t word) { return word >> 16; }
constexpr bool is(std::uint32_t opcode, Op op) { return opcode == static_cast<std::uint32_t>(op); }

bool isTerminator(std::uint32_t opcode) {
    // Relies on the opcode numbers from OpBranch to OpUnreachable being consecutive; the branches,
    // the switch, the returns and OpKill lie between them.
    return opcode >= static_cast<std::uint32_t>(Op::OpBranch) && opcode <= static_cast<std::uint32_t>(Op::OpUnreachable);
}

/// Calls `visit(labelWordIndex)` for every block a merge or branch instruction names.
template <typename Visit>
void forEachControlTarget(const std::uint32_t* words, std::uint32_t wordCount, Visit&& visit) {
    // The visitor gets a position within the instruction, not a label ID, so callers read
    // `words[i]` themselves. Instructions that name no block, such as a return, visit nothing, and
    // every position stays below wordCount, so a truncated instruction is not read past its end.
    const std::uint32_t opcode = opcodeOf(words[0]);
    const auto upTo = [&](std::uint32_t last) {
        for (std::uint32_t i = 1; i <= last && i < wordCount; i++) {
            visit(i);
        }
    };
    if (is(opcode, Op::OpLoopMerge)) {
        upTo(2);
    } else if (is(opcode, Op::OpSelectionMerge) || is(opcode, Op::OpBranch)) {
        upTo(1);
    } else if (is(opcode, Op::OpBranchConditional)) {
        // Word 1 is the condition and words 2 and 3 are the true and false labels; branch weights
        // may follow and must not be taken for labels.
        for (std::uint32_t i = 2; i <= 3 && i < wordCount; i++) {
            visit(i);
        }
    } else if (is(opcode, Op::OpSwitch)) {
        // Word 2 is the default label. After it come pairs of a one-word literal and a label, so
        // the labels sit at words 2, 4, 6 and so on.
        for (std::uint32_t i = 2; i < wordCount; i += 2) {
            visit(i);
        }
    }
}

// `unresolved` means not evaluated so far, which for an operand of anything but a phi is an error
// unless its definition was erased. `variable` means evaluated, but with no value known before run
// time.
enum class ResultState : std::uint32_t { unresolved = 0, constant = 1, variable = 2 };

// `value` counts only in the state `constant`. It holds 32 raw bits: signed operations reinterpret
// them, and booleans are stored as 0 or 1.
struct ResultValue {
    ResultState state = ResultState::unresolved;
    std::uint32_t value = 0;
};

/// The working state of one specialisation; one per thread, reused so that the steady state
/// allocates nothing.
struct Scratch {
    // Incoming graph edges per instruction index. For a label this is the number of merge and
    // branch operands that still name it, and the block goes when it reaches 0.
    std::vector<std::uint32_t> inDegrees;
    // Remaining uses per instruction index; releaseValues counts them down and erases the
    // instruction at 0.
    std::vector<std::uint32_t> userCounts;
    // Indexed by result ID, unlike the two counts above, which are indexed by instruction.
    std::vector<ResultValue> results;
    // Holds label IDs in removeBlockReference but instruction indices in removeUnreachableBlocks;
    // both clear it before use.
    std::vector<std::uint32_t> labelStack;
    // Value IDs, with one entry for each use that was dropped, so an ID used twice by an erased
    // instruction appears twice.
    std::vector<std::uint32_t> releaseStack;
    std::vector<std::uint32_t> phiReleases;
    std::vector<std::uint8_t> reachable;
};

// Rewrites one copy of the module's words. Patching must come before resolveConstants, which knows
// a fixed constant by its changed opcode, and compact must be the final call: it moves words,
// after which the wordIndex offsets behind at() no longer fit.
class Specialization {
public:
    Specialization(const SpirvSpecializer& module, Scratch& scratch, std::uint32_t* words, std::string* message)
        : m_module(module), m_scratch(scratch), m_words(words), m_message(message) {}

    bool patchSpecConstants(const SpecConstant* constants, std::uint32_t count);
    bool resolveConstants();
    void removeUnreachableBlocks();
    void eraseDecorationsOfErased();
    bool repairPhis();
    std::size_t compact(bool optimize);

private:
    // Points into the copy being rewritten. Code that needs an instruction as it was parsed, even
    // after it was erased, reads `m_module.words()` instead.
    std::uint32_t* at(std::uint32_t instruction) const {
        return m_words + m_module.instructions()[instruction].wordIndex;
    }
    // Testing the first word is enough, because erase overwrites an instruction from its first
    // word on, and foldBranch blanks the old branch in the same way when it moves the new one to
    // the merge.
    bool erased(std::uint32_t instruction) const { return *at(instruction) == spirv::erasedWord; }
    void erase(std::uint32_t instruction) {
        std::uint32_t* words = at(instruction);
        // Without this test a second erase would take 0xFFFF from the marker as the word count and
        // overwrite 65535 words.
        if (*words != spirv::erasedWord) {
            std::fill_n(words, wordCountOf(*words), spirv::erasedWord);
        }
    }
    // Turns an ID into the index of the instruction that defines it, or `none` for an ID that is
    // out of range or undefined. Counts and erasure work on indices, instruction operands on IDs.
    std::uint32_t definition(std::uint32_t id) const {
        return id < m_module.results().size() ? m_module.results()[id] : SpirvSpecializer::none;
    }
    /// Literal words may be read as IDs by the evaluator; those out of range are unresolved.
    ResultValue valueOf(std::uint32_t id) const {
        return id < m_scratch.results.size() ? m_scratch.results[id] : ResultValue{};
    }

    bool repairPhi(std::uint32_t phi);
    void evaluateResult(const std::uint32_t* words, ResultValue& result);
    void foldBranch(std::uint32_t instruction);
    void removeBlockReference(std::uint32_t label);
    void eraseBlock(std::uint32_t label, std::vector<std::uint32_t>* targets, std::vector<std::uint32_t>& releases);
    void releaseValues(std::vector<std::uint32_t>& stack);
    void pushOperands(const std::uint32_t* words, std::vector<std::uint32_t>& stack) {
        spirv::forEachOperand(words, wordCountOf(words[0]), [&](std::uint32_t i) { stack.push_back(words[i]); });
    }

    const SpirvSpecializer& m_module;
    Scratch& m_scratch;
    std::uint32_t* m_words;
    std::string* m_message;
};

// Turns each named specialisation constant into an ordinary one with the given value. Constants
// that are not named keep their opcode and default, and evaluateResult later treats them as
// variable.
bool Specialization::patchSpecConstants(const SpecConstant* constants, std::uint32_t count) {
    const auto& slots = m_module.specializations();
    for (std::uint32_t c = 0; c < count; c++) {
        const SpecConstant& constant = constants[c];
        // A SpecId the module does not declare is ignored rather than reported, so one list of
        // constants can serve modules that use only part of it.
        if (constant.specId >= slots.size() || slots[constant.specId].constantInstructionIndex == SpirvSpecializer::none) {
            continue;
        }
        const SpirvSpecializer::SpecConstantSlot& slot = slots[constant.specId];
        std::uint32_t* words = at(slot.constantInstructionIndex);
        const std::uint32_t opcode = opcodeOf(words[0]);
        const std::uint32_t wordCount = wordCountOf(words[0]);
        if (is(opcode, Op::OpSpecConstantTrue) || is(opcode, Op::OpSpecConstantFalse)) {
            if (constant.values.empty()) {
                report(m_message,
                             "Optimization error. Value count for specialization constant %u differs from the expected "
                             "size.\n",
                             constant.specId);
                return false;
            }
            const Op patched = constant.values[0] != 0 ? Op::OpConstantTrue : Op::OpConstantFalse;
            // The changed opcode also marks the constant as done: a second entry with the same
            // specId finds no OpSpecConstant opcode here, ends in the last branch and fails.
            words[0] = (wordCount << 16) | static_cast<std::uint32_t>(patched);
        } else if (is(opcode, Op::OpSpecConstant)) {
            if (wordCount < 4) {
                report(m_message, "Optimization error. Specialization constant has less words than expected.\n");
                return false;
            }
            // Words 0 to 2 are the opcode, the type and the result ID; the rest is the value. A
            // 32-bit constant has 4 words and needs one value, a 64-bit one has 5 and needs two.
            if (constant.values.size() != wordCount - 3) {
                report(m_message,
                             "Optimization error. Value count for specialization constant %u differs from the expected "
                             "size.\n",
                             constant.specId);
                return false;
            }
            words[0] = (wordCount << 16) | static_cast<std::uint32_t>(Op::OpConstant);
            std::copy(constant.values.begin(), constant.values.end(), words + 3);
        } else {
            report(m_message, "Optimization error. Can't patch opCode %u.\n", opcode);
            return false;
        }
        // The constant is no longer a specialisation constant, so its SpecId decoration must go
        // with the old opcode.
        erase(slot.decorationInstructionIndex);
    }
    return true;
}

// Walks the instructions in dependency order, so that operands are evaluated before their users.
// Results are recorded in the scratch table and the instructions themselves stay as they are; only
// branches with a constant selector and phis with lost parents are rewritten. Folding erases
// instructions further on in the order, which is why each one is tested for erasure when its turn
// comes.
bool Specialization::resolveConstants() {
    for (const std::uint32_t instruction : m_module.instructionOrder()) {
        if (erased(instruction)) {
            continue;
        }
        const std::uint32_t* words = at(instruction);
        const std::uint32_t opcode = opcodeOf(words[0]);
        const spirv::ResultInfo info = spirv::resultInfo(opcode);
        if (info.hasResult) {
            const bool phi = is(opcode, Op::OpPhi);
            // Pairs from removed blocks must go first: a phi left with a single pair can then take
            // over that pair's value, and folding continues through it.
            if (phi && !repairPhi(instruction)) {
                return false;
            }
            // Read after repairPhi, which may have shortened the instruction.
            const std::uint32_t wordCount = wordCountOf(words[0]);
            // Result IDs were checked against the bound by the parse.
            ResultValue& result = m_scratch.results[words[info.hasResultType ? 2 : 1]];
            bool unresolved = false;
            std::uint32_t unresolvedId = 0;
            bool variable = false;
            spirv::forEachOperand(words, wordCount, [&](std::uint32_t i) {
                // The visitor cannot stop the iteration, so once the outcome is settled the
                // remaining operands are passed over.
                if (unresolved || variable) {
                    return;
                }
                const ResultValue operand = valueOf(words[i]);
                if (operand.state == ResultState::unresolved && !phi) {
                    // Defined in a removed block: this one sits in a loop that only its own back
                    // edge still reaches, which removeUnreachableBlocks takes away.
                    const std::uint32_t definer = definition(words[i]);
                    if (definer != SpirvSpecializer::none && erased(definer)) {
                        variable = true;
                        return;
                    }
                    unresolved = true;
                    unresolvedId = words[i];
                } else if (operand.state == ResultState::variable) {
                    // One variable operand makes the whole result variable, even where the others
                    // would decide it, as in `false && x` or a select with a constant condition.
                    variable = true;
                }
            });
            if (unresolved) {
                report(m_message, "Error in resolution of the operations. Operand %u was not solved.\n",
                             unresolvedId);
                return false;
            }
            if (variable) {
                result = {ResultState::variable, 0};
            } else {
                evaluateResult(words, result);
            }
        } else if (is(opcode, Op::OpBranchConditional) || is(opcode, Op::OpSwitch)) {
            // A selector that is variable leaves the branch alone, and all its targets keep their
            // references.
            if (wordCountOf(words[0]) >= 2 && valueOf(words[1]).state == ResultState::constant) {
                foldBranch(instruction);
            }
        }
    }
    return true;
}

// Computes one result whose operands are not variable. Whatever cannot be expressed as a known
// 32-bit value, including each opcode without a case here, such as OpSpecConstantOp, falls out of
// the switch and becomes variable, which merely prevents folding.
void Specialization::evaluateResult(const std::uint32_t* words, ResultValue& result) {
    const std::uint32_t opcode = opcodeOf(words[0]);
    const std::uint32_t wordCount = wordCountOf(words[0]);
    // Operands start at word 3, after the opcode, the result type and the result ID. A missing
    // operand reads as 0.
    const auto operandValue = [&](std::uint32_t i) { return i < wordCount ? valueOf(words[i]).value : 0u; };
    const std::uint32_t a = operandValue(3);
    const std::uint32_t b = operandValue(4);
    const auto sa = static_cast<std::int32_t>(a);
    const auto sb = static_cast<std::int32_t>(b);
    const auto constant = [&](std::uint32_t value) { result = {ResultState::constant, value}; };
    const auto truth = [&](bool value) { constant(value ? 1u : 0u); };
    switch (static_cast<Op>(opcode)) {
    case Op::OpConstant: {
        const std::uint32_t type = definition(words[1]);
        if (type != SpirvSpecializer::none && wordCount >= 4) {
            const std::uint32_t* typeWords = m_module.words() + m_module.instructions()[type].wordIndex;
            // Only 32-bit integers are tracked. Floats and integers of other widths become
            // variable, since `value` has room for a single word and the arithmetic below assumes
            // that width.
            if (is(opcodeOf(typeWords[0]), Op::OpTypeInt) && wordCountOf(typeWords[0]) >= 3 && typeWords[2] == 32) {
                constant(words[3]);
                return;
            }
        }
        break;
    }
    case Op::OpConstantTrue: constant(1); return;
    case Op::OpConstantFalse: constant(0); return;
    case Op::OpBitcast: constant(a); return;
    // Unsigned arithmetic wraps, so 0 - 1 gives 0xFFFFFFFF, the same bits as -1, and one case
    // serves signed and unsigned types alike.
    case Op::OpIAdd: constant(a + b); return;
    case Op::OpISub: constant(a - b); return;
    case Op::OpIMul: constant(a * b); return;
    case Op::OpUDiv:
        // A division by zero is left in the module as variable; carrying it out here would be
        // undefined behaviour in C++.
        if (b != 0) {
            constant(a / b);
            return;
        }
        break;
    case Op::OpSDiv:
        // Besides zero, INT32_MIN / -1 is excluded: its result, 2147483648, does not fit an
        // int32_t and the division would be undefined.
        if (sb != 0 && !(sa == INT32_MIN && sb == -1)) {
            constant(static_cast<std::uint32_t>(sa / sb));
            return;
        }
        break;
    case Op::OpLogicalEqual: truth((a != 0) == (b != 0)); return;
    case Op::OpLogicalNotEqual: truth((a != 0) != (b != 0)); return;
    case Op::OpLogicalOr: truth(a != 0 || b != 0); return;
    case Op::OpLogicalAnd: truth(a != 0 && b != 0); return;
    case Op::OpLogicalNot: truth(a == 0); return;
    case Op::OpSelect: constant(a != 0 ? b : operandValue(5)); return;
    case Op::OpIEqual: truth(a == b); return;
    case Op::OpINotEqual: truth(a != b); return;
    case Op::OpUGreaterThan: truth(a > b); return;
    case Op::OpUGreaterThanEqual: truth(a >= b); return;
    case Op::OpULessThan: truth(a < b); return;
    case Op::OpULessThanEqual: truth(a <= b); return;
    case Op::OpSGreaterThan: truth(sa > sb); return;
    case Op::OpSGreaterThanEqual: truth(sa >= sb); return;
    case Op::OpSLessThan: truth(sa < sb); return;
    case Op::OpSLessThanEqual: truth(sa <= sb); return;
    // C++ requires a shift amount below the width of the shifted type, hence the remainders.
    // Widened to 64 bits, a shift by 40 gives 0 here, whereas the two shifts below reduce 40 to 8.
    case Op::OpShiftRightLogical: constant(static_cast<std::uint32_t>(std::uint64_t{a} >> (b % 64))); return;
    case Op::OpShiftRightArithmetic: constant(static_cast<std::uint32_t>(sa >> (b % 32))); return;
    case Op::OpShiftLeftLogical: constant(a << (b % 32)); return;
    case Op::OpBitwiseOr: constant(a | b); return;
    case Op::OpBitwiseXor: constant(a ^ b); return;
    case Op::OpBitwiseAnd: constant(a & b); return;
    case Op::OpNot: constant(~a); return;
    case Op::OpPhi:
        // A pair whose value is not known yet (a loop's back edge) leaves the phi variable.
        if (wordCount == 5 && valueOf(words[3]).state != ResultState::unresolved) {
            result = valueOf(words[3]);
            return;
        }
        break;
    default: break;
    }
    result = {ResultState::variable, 0};
}

// Replaces a branch whose selector is constant by one that can only go to the taken block. The
// blocks not taken lose one reference each, and the selector loses one use. The taken block keeps
// the reference it already had, so its count is not touched.
void Specialization::foldBranch(std::uint32_t instruction) {
    std::uint32_t* words = at(instruction);
    const std::uint32_t opcode = opcodeOf(words[0]);
    const std::uint32_t wordCount = wordCountOf(words[0]);
    const std::uint32_t selector = words[1];
    const std::uint32_t selectorValue = valueOf(selector).value;
    if (is(opcode, Op::OpBranchConditional)) {
        if (wordCount < 4) {
            return;
        }
        const std::uint32_t taken = selectorValue != 0 ? words[2] : words[3];
        // Take `if (c) A else B` with merge block M and c true. A and B have one reference each, M
        // has three: the merge and the branches of A and B. B drops to 0 and is erased, which
        // takes M to 2; dropping the merge takes M to 1, held by A.
        removeBlockReference(selectorValue != 0 ? words[3] : words[2]);
        std::uint32_t* replacement = words;
        // An OpSelectionMerge may stand only before a conditional branch or a switch, so it cannot
        // stay in front of the OpBranch. An OpLoopMerge may precede an OpBranch and is kept.
        if (instruction > 0 && !erased(instruction - 1) && is(opcodeOf(*at(instruction - 1)), Op::OpSelectionMerge)) {
            std::uint32_t* merge = at(instruction - 1);
            if (wordCountOf(merge[0]) >= 2) {
                removeBlockReference(merge[1]);
            }
            replacement = merge;
        }
        // The end of the old branch, even when the new one starts at the merge. A merge of 3 words
        // and a branch of 4 become 2 words of OpBranch and 5 erased ones; the branch's own record
        // then reads as erased, and the merge's record holds the OpBranch.
        std::uint32_t* end = words + wordCount;
        replacement[0] = (2u << 16) | static_cast<std::uint32_t>(Op::OpBranch);
        replacement[1] = taken;
        std::fill(replacement + 2, end, spirv::erasedWord);
    } else {
        if (wordCount < 3) {
            return;
        }
        std::uint32_t match = SpirvSpecializer::none;
        // For `switch (2)` with default D and cases 1: A and 2: B, A loses its reference in this
        // loop, B becomes the match, and D loses its reference below. Without a match the default
        // is taken and keeps its own.
        for (std::uint32_t i = 3; i + 1 < wordCount; i += 2) {
            if (words[i] != selectorValue) {
                removeBlockReference(words[i + 1]);
            } else if (match == SpirvSpecializer::none) {
                match = words[i + 1];
            }
        }
        std::uint32_t taken = words[2];
        if (match != SpirvSpecializer::none) {
            removeBlockReference(words[2]);
            taken = match;
        }
        // The switch stays a switch, reduced to its default label, so a merge instruction in front
        // of it remains valid. The selector is replaced by an integer constant of the module,
        // which frees the computation of the old one.
        words[0] = (3u << 16) | static_cast<std::uint32_t>(Op::OpSwitch);
        words[1] = static_cast<std::uint32_t>(m_module.defaultSwitchOpConstantInt());
        words[2] = taken;
        std::fill(words + 3, words + wordCount, spirv::erasedWord);
        const std::uint32_t replacement = definition(words[1]);
        if (replacement != SpirvSpecializer::none) {
            // Counted before the old selector is released: if that is this very constant, its
            // count goes up by one and down by one instead of reaching 0 and erasing it.
            m_scratch.userCounts[replacement]++;
        }
    }
    // The shared stack is free again here, because each removeBlockReference above has emptied it.
    // The selector could not vanish earlier, as this branch still counted as one of its users.
    m_scratch.releaseStack.clear();
    m_scratch.releaseStack.push_back(selector);
    releaseValues(m_scratch.releaseStack);
}

// Takes away one reference to the block with this label ID and, when it was the last, erases the
// block and follows its own branches and merges in the same way. An explicit stack replaces
// recursion, so long chains of blocks do not deepen the call stack.
void Specialization::removeBlockReference(std::uint32_t label) {
    std::vector<std::uint32_t>& stack = m_scratch.labelStack;
    std::vector<std::uint32_t>& releases = m_scratch.releaseStack;
    stack.clear();
    releases.clear();
    stack.push_back(label);
    while (!stack.empty()) {
        const std::uint32_t block = definition(stack.back());
        stack.pop_back();
        // A count of 0 means the block is already gone; decrementing it would wrap around and
        // erasing it again would run on into the next block.
        if (block == SpirvSpecializer::none || m_scratch.inDegrees[block] == 0) {
            continue;
        }
        if (--m_scratch.inDegrees[block] != 0) {
            continue;
        }
        // Unreachable now: erase the whole block and drop its references to others.
        eraseBlock(block, &stack, releases);
    }
    // Values are released only after all the blocks are erased, so definitions that went with a
    // block are skipped and the cascade touches just those outside.
    releaseValues(releases);
}

// `label` is an instruction index here, and the label must not be erased yet: the loop skips
// erased instructions until it meets a terminator, so from an erased block it would go on into the
// following one. Operands and, when `targets` is given, block references are collected before each
// erase destroys the words.
void Specialization::eraseBlock(std::uint32_t label, std::vector<std::uint32_t>* targets,
                                std::vector<std::uint32_t>& releases) {
    const auto instructionCount = static_cast<std::uint32_t>(m_module.instructions().size());
    for (std::uint32_t i = label; i < instructionCount; i++) {
        if (erased(i)) {
            continue;
        }
        const std::uint32_t* words = at(i);
        const std::uint32_t opcode = opcodeOf(words[0]);
        if (targets != nullptr) {
            forEachControlTarget(words, wordCountOf(words[0]), [&](std::uint32_t w) { targets->push_back(words[w]); });
        }
        pushOperands(words, releases);
        erase(i);
        if (isTerminator(opcode)) {
            break;
        }
    }
}

void Specialization::removeUnreachableBlocks() {
    // Reference counts cannot free a loop whose entry was removed: its back edge still refers to
    // its header. In a module with loops, whatever the entry blocks of the functions no longer
    // reach (through branches and the merge and continue targets of reached blocks) goes the same
    // way as a removed block.
    const auto& records = m_module.instructions();
    const auto instructionCount = static_cast<std::uint32_t>(records.size());
    std::vector<std::uint8_t>& reachable = m_scratch.reachable;
    std::vector<std::uint32_t>& stack = m_scratch.labelStack;
    reachable.assign(instructionCount, 0);
    stack.clear();
    bool inFunction = false;
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        // Reads the parsed words because an erased label no longer shows its opcode. The first
        // label after an OpFunction is the entry block, and it must end the search even when
        // erased, or a later block would pass for the entry.
        const std::uint32_t opcode = opcodeOf(m_module.words()[records[i].wordIndex]);
        if (is(opcode, Op::OpFunction)) {
            inFunction = true;
        } else if (inFunction && is(opcode, Op::OpLabel)) {
            inFunction = false;
            if (!erased(i)) {
                reachable[i] = 1;
                stack.push_back(i);
            }
        }
    }
    while (!stack.empty()) {
        const std::uint32_t label = stack.back();
        stack.pop_back();
        for (std::uint32_t i = label + 1; i < instructionCount; i++) {
            if (erased(i)) {
                continue;
            }
            const std::uint32_t* words = at(i);
            forEachControlTarget(words, wordCountOf(words[0]), [&](std::uint32_t w) {
                const std::uint32_t target = definition(words[w]);
                // Marked when pushed, not when popped, so that a block with several predecessors
                // is scanned once and a back edge does not keep the loop running.
                if (target != SpirvSpecializer::none && !erased(target) && reachable[target] == 0) {
                    reachable[target] = 1;
                    stack.push_back(target);
                }
            });
            if (isTerminator(opcodeOf(words[0]))) {
                break;
            }
        }
    }
    std::vector<std::uint32_t>& releases = m_scratch.releaseStack;
    releases.clear();
    for (std::uint32_t i = 0; i < instructionCount; i++) {
        if (reachable[i] == 0 && !erased(i) && is(opcodeOf(*at(i)), Op::OpLabel)) {
            // No targets are collected: this loop meets every unreached label itself, and the
            // reference counts of blocks are not consulted again after this pass.
            eraseBlock(i, nullptr, releases);
        }
    }
    releaseValues(releases);
}

// Each entry is one use that went away. When the last use of a value goes, its instruction is
// erased and its own operands are pushed in turn. If x = a + a loses its only user, a is pushed
// twice and so loses both of the uses x had counted for.
void Specialization::releaseValues(std::vector<std::uint32_t>& stack) {
    while (!stack.empty()) {
        const std::uint32_t instruction = definition(stack.back());
        stack.pop_back();
        if (instruction == SpirvSpecializer::none || erased(instruction)) {
            continue;
        }
        std::uint32_t& users = m_scratch.userCounts[instruction];
        // A count already at 0 is left alone, since decrementing it would wrap to the largest
        // number.
        if (users == 0 || --users != 0) {
            continue;
        }
        pushOperands(at(instruction), stack);
        erase(instruction);
    }
}

// Drops the pairs whose parent block is gone or no longer branches to the phi's block, and closes
// the gaps in place. It runs during constant resolution and again at the end, when later folds may
// have removed further parents.
bool Specialization::repairPhi(std::uint32_t phi) {
    // The phi's block: the nearest label before it in the module as parsed.
    const auto& records = m_module.instructions();
    std::uint32_t label = SpirvSpecializer::none;
    for (std::uint32_t i = phi; i-- > 1;) {
        if (is(opcodeOf(m_module.words()[records[i].wordIndex]), Op::OpLabel)) {
            label = i;
            break;
        }
    }
    if (label == SpirvSpecializer::none || erased(label)) {
        report(m_message, "Unable to find a label before OpPhi.\n");
        return false;
    }
    const std::uint32_t labelId = wordCountOf(*at(label)) >= 2 ? at(label)[1] : SpirvSpecializer::none;
    const auto instructionCount = static_cast<std::uint32_t>(records.size());
    // A parent counts if its block still exists and its first remaining terminator names this
    // label. The terminator has to be looked at as well, since a surviving parent may have had its
    // branch folded towards another block.
    const auto leadsHere = [&](std::uint32_t parent) {
        if (parent == SpirvSpecializer::none || erased(parent)) {
            return false;
        }
        for (std::uint32_t i = parent; i < instructionCount; i++) {
            if (erased(i)) {
                continue;
            }
            const std::uint32_t* words = at(i);
            if (!isTerminator(opcodeOf(words[0]))) {
                continue;
            }
            bool found = false;
            forEachControlTarget(words, wordCountOf(words[0]), [&](std::uint32_t w) { found |= words[w] == labelId; });
            return found;
        }
        return false;
    };

    std::uint32_t* words = at(phi);
    const std::uint32_t wordCount = wordCountOf(words[0]);
    std::vector<std::uint32_t>& dropped = m_scratch.phiReleases;
    dropped.clear();
    std::uint32_t kept = 0;
    for (std::uint32_t i = 3; i + 1 < wordCount; i += 2) {
        const std::uint32_t value = words[i];
        const std::uint32_t parent = words[i + 1];
        if (leadsHere(definition(parent))) {
            // `kept` never exceeds the number of pairs read, so a write does not reach a pair that
            // is still to be read. With three pairs and the middle one dropped, the third moves
            // from words 7 and 8 to words 5 and 6, and the count falls from 9 to 7.
            words[3 + 2 * kept] = value;
            words[4 + 2 * kept] = parent;
            kept++;
        } else {
            dropped.push_back(value);
        }
    }
    const std::uint32_t newCount = 3 + 2 * kept;
    if (newCount < wordCount) {
        words[0] = (newCount << 16) | static_cast<std::uint32_t>(Op::OpPhi);
        std::fill(words + newCount, words + wordCount, spirv::erasedWord);
    }
    // Released after the phi has its new shape. The dropped values lost the use this phi made of
    // them and may disappear along with what they were computed from.
    releaseValues(dropped);
    return true;
}

// A decoration must not outlive its target, whose ID has no definition any more. Names need no
// such pass: it runs only when optimising, and compact then drops every OpName and OpMemberName.
void Specialization::eraseDecorationsOfErased() {
    for (const std::uint32_t decoration : m_module.decorations()) {
        if (erased(decoration)) {
            continue;
        }
        const std::uint32_t* words = at(decoration);
        const std::uint32_t target = wordCountOf(words[0]) >= 2 ? definition(words[1]) : SpirvSpecializer::none;
        if (target != SpirvSpecializer::none && erased(target)) {
            erase(decoration);
        }
    }
}

bool Specialization::repairPhis() {
    for (const std::uint32_t phi : m_module.phis()) {
        if (!erased(phi) && !repairPhi(phi)) {
            return false;
        }
    }
    return true;
}

// Moves the surviving instructions together behind the header and returns the new length in words.
// Records are in module order, so the write position never passes the read position, but source
// and destination can overlap, hence memmove. The erased tail of a shortened phi or switch is left
// behind because only the current word count is copied.
std::size_t Specialization::compact(bool optimize) {
    std::size_t written = spirv::headerWordCount;
    for (const SpirvSpecializer::InstructionRecord& record : m_module.instructions()) {
        const std::uint32_t* words = m_words + record.wordIndex;
        if (words[0] == spirv::erasedWord) {
            continue;
        }
        const std::uint32_t opcode = opcodeOf(words[0]);
        if (optimize && (is(opcode, Op::OpSource) || is(opcode, Op::OpName) || is(opcode, Op::OpMemberName))) {
            continue;
        }
        const std::uint32_t wordCount = wordCountOf(words[0]);
        std::memmove(m_words + written, words, wordCount * sizeof(std::uint32_t));
        written += wordCount;
    }
    return written;
}

}  // namespace

// Keeps a pointer to `data` instead of copying it, and specialize reads the words through that
// pointer, so the buffer must be aligned for 32-bit words and outlive every later specialize call.
// Old tables are cleared first, so an object can be parsed again. `message` is held only until
// parse returns.
bool SpirvSpecializer::parse(const void* data, std::size_t size, std::string* message) {
    m_message = message;
    m_words = nullptr;
    m_wordCount = 0;
    m_instructions.clear();
    m_instructionInDegrees.clear();
    m_instructionUserCounts.clear();
    m_instructionOrder.clear();
    m_results.clear();
    m_specializations.clear();
    m_decorations.clear();
    m_phis.clear();
    m_listNodes.clear();
    m_defaultSwitchOpConstantInt = -1;
    m_hasLoops = false;
    m_parsed = parseModule(data, size) && buildGraph() && sortInstructions();
    m_message = nullptr;
    return m_parsed;
}

// Checks the header, records where each instruction starts and which one defines each ID. This has
// to finish before the graph is built, because branches, phis and decorations may name IDs defined
// further on. Trailing bytes that do not fill a word are ignored.
bool SpirvSpecializer::parseModule(const void* data, std::size_t size) {
    m_words = static_cast<const std::uint32_t*>(data);
    m_wordCount = size / 4;
    if (size < spirv::headerWordCount * 4) {
        report(m_message, "Not enough words in SPIR-V.\n");
        return false;
    }
    if (m_words[0] != spirv::magicNumber) {
        report(m_message, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (m_words[1] > spirv::maxVersion) {
        report(m_message, "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     spirv::maxVersion);
        return false;
    }
    const std::uint32_t bound = m_words[3];
    if (bound > maxBound) {
        report(m_message, "SPIR-V Parsing error. Invalid ID bound: %u.\n", bound);
        return false;
    }
    m_instructions.reserve(bound);
    m_listNodes.reserve(bound);
    m_results.assign(bound, none);
    for (std::size_t position = spirv::headerWordCount; position < m_wordCount;) {
        const std::uint32_t first = m_words[position];
        const std::uint32_t opcode = opcodeOf(first);
        const std::uint32_t wordCount = wordCountOf(first);
        const spirv::ResultInfo info = spirv::resultInfo(opcode);
        const std::uint32_t resultWord = info.hasResultType ? 2 : 1;
        // A count of 0 would never advance the loop. Comparing with the words left, rather than
        // adding to the position, keeps the instruction inside the buffer, and the last test makes
        // sure the result ID read below belongs to it.
        if (wordCount == 0 || wordCount > m_wordCount - position || (info.hasResult && wordCount <= resultWord)) {
            report(m_message, "SPIR-V Parsing error. Invalid word count %u of %s at word %zu.\n", wordCount,
                         spirv::opcodeName(opcode), position);
            return false;
        }
        const auto index = static_cast<std::uint32_t>(m_instructions.size());
        if (info.hasResult) {
            const std::uint32_t id = m_words[position + resultWord];
            if (id >= bound) {
                report(m_message, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            m_results[id] = index;
        }
        if (is(opcode, Op::OpDecorate) || is(opcode, Op::OpMemberDecorate)) {
            m_decorations.push_back(index);
        } else if (is(opcode, Op::OpPhi)) {
            m_phis.push_back(index);
        }
        m_instructions.push_back({static_cast<std::uint32_t>(position), -1});
        position += wordCount;
    }
    return true;
}

// Prepends to a linked list kept inside one shared vector; -1 ends a list. After edges to 5 and
// then 9, the list reads 9, 5. An edge means that `to` has to be handled after `from`.
void SpirvSpecializer::addEdge(std::uint32_t from, std::uint32_t to) {
    m_listNodes.push_back({to, m_instructions[from].adjacentListIndex});
    m_instructions[from].adjacentListIndex = static_cast<std::int32_t>(m_listNodes.size() - 1);
}

// Validates the IDs that instructions refer to and links the instructions. Edges run from a type
// or value to its user, from a branch or merge to the label it names, and from a parent label to a
// phi. The outgoing edges of a value thus count its uses, and the incoming edges of a label count
// its references.
bool SpirvSpecializer::buildGraph() {
    bool switchSeen = false;
    const auto bound = static_cast<std::uint32_t>(m_results.size());
    const auto defined = [&](std::uint32_t id) { return id < bound && m_results[id] != none; };
    for (std::uint32_t a = 0; a < m_instructions.size(); a++) {
        const std::uint32_t* words = m_words + m_instructions[a].wordIndex;
        const std::uint32_t opcode = opcodeOf(words[0]);
        const std::uint32_t wordCount = wordCountOf(words[0]);
        if (!spirv::isSupported(opcode)) {
            report(m_message, "%s is not supported yet.\n", spirv::opcodeName(opcode));
            return false;
        }
        const spirv::ResultInfo info = spirv::resultInfo(opcode);
        if (info.hasResultType) {
            const std::uint32_t type = words[1];
            if (type >= bound) {
                report(m_message, "SPIR-V Parsing error. Invalid Type ID: %u.\n", type);
                return false;
            }
            if (m_results[type] == none) {
                report(m_message, "SPIR-V Parsing error. Result %u is not valid.\n", type);
                return false;
            }
            addEdge(m_results[type], a);
            if (is(opcode, Op::OpConstant) && m_defaultSwitchOpConstantInt < 0 &&
                is(opcodeOf(m_words[m_instructions[m_results[type]].wordIndex]), Op::OpTypeInt)) {
                // Stores the result ID, not the instruction index, of the first OpConstant with an
                // integer type. foldBranch writes it into folded switches as their selector.
                m_defaultSwitchOpConstantInt = static_cast<std::int32_t>(words[2]);
            }
        }
        bool failed = false;
        spirv::forEachOperand(words, wordCount, [&](std::uint32_t i) {
            if (failed) {
                return;
            }
            const std::uint32_t id = words[i];
            if (id >= bound) {
                report(m_message, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", id);
                failed = true;
            } else if (m_results[id] == none) {
                report(m_message, "SPIR-V Parsing error. Result %u is not valid.\n", id);
                failed = true;
            } else {
                addEdge(m_results[id], a);
            }
        });
        forEachControlTarget(words, wordCount, [&](std::uint32_t i) {
            if (failed) {
                return;
            }
            if (!defined(words[i])) {
                report(m_message, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", words[i]);
                failed = true;
            } else {
                // The direction is reversed compared with operands: the label depends on the
                // branch, so a branch can be folded before the blocks behind it have their turn.
                addEdge(a, m_results[words[i]]);
            }
        });
        if (failed) {
            return false;
        }
        if (is(opcode, Op::OpPhi)) {
            // Parent labels are at words 4, 6 and so on, after each value. The edge places the phi
            // behind those labels in the order.
            for (std::uint32_t i = 4; i < wordCount; i += 2) {
                if (!defined(words[i])) {
                    report(m_message, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", words[i]);
                    return false;
                }
                addEdge(m_results[words[i]], a);
            }
        }
        if (is(opcode, Op::OpDecorate) && wordCount >= 4 && words[2] == static_cast<std::uint32_t>(spv::Decoration::SpecId)) {
            if (!defined(words[1])) {
                report(m_message, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", words[1]);
                return false;
            }
            const std::uint32_t specId = words[3];
            if (specId > maxSpecId) {
                report(m_message, "SPIR-V Parsing error. Invalid SpecId: %u.\n", specId);
                return false;
            }
            if (m_specializations.size() <= specId) {
                // The table grows to the highest SpecId seen, at most 65536 slots; IDs in between
                // that the module does not use stay empty.
                m_specializations.resize(specId + 1);
            }
            m_specializations[specId] = {m_results[words[1]], a};
        }
        switchSeen |= is(opcode, Op::OpSwitch);
        m_hasLoops |= is(opcode, Op::OpLoopMerge);
    }
    // Checked for each module with a switch, because whether one will be folded is known only once
    // the constants are given.
    if (switchSeen && m_defaultSwitchOpConstantInt < 0) {
        report(m_message,
                     "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                     "automatically is not supported yet.\n");
        return false;
    }
    return true;
}

// Derives both counts from the edges, then orders the instructions by dependency. An instruction's
// level is its longest chain of predecessors: with b computed from a, and c from a and b, the
// levels are 0, 1 and 2.
bool SpirvSpecializer::sortInstructions() {
    const std::size_t count = m_instructions.size();
    m_instructionInDegrees.assign(count, 0);
    m_instructionUserCounts.assign(count, 0);
    for (std::size_t i = 0; i < count; i++) {
        for (std::int32_t node = m_instructions[i].adjacentListIndex; node >= 0; node = m_listNodes[node].nextListIndex) {
            m_instructionInDegrees[m_listNodes[node].instructionIndex]++;
            m_instructionUserCounts[i]++;
        }
    }

    // A loop whose header phi takes a value computed inside the loop is a cycle. When the graph
    // has one, the edges that reach a phi from later in the module (the loop's back edges) are left
    // out of the order: such a phi has a pair per entry into the loop, so it stays variable unless
    // the back edge's block is removed, and its users still wait for it.
    std::vector<std::uint32_t> remaining;
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> levels;
    for (const bool skipBackEdges : {false, true}) {
        const auto ordered = [&](std::uint32_t from, std::uint32_t to) {
            // Indices follow the module's order, so an edge that does not go forward comes from
            // the same or a later place. Only such edges into a phi are left out in the second
            // round; the others must still be respected.
            return !skipBackEdges || from < to ||
                   opcodeOf(m_words[m_instructions[to].wordIndex]) != static_cast<std::uint32_t>(Op::OpPhi);
        };
        remaining.assign(count, 0);
        for (std::uint32_t i = 0; i < count; i++) {
            for (std::int32_t node = m_instructions[i].adjacentListIndex; node >= 0;
                 node = m_listNodes[node].nextListIndex) {
                remaining[m_listNodes[node].instructionIndex] += ordered(i, m_listNodes[node].instructionIndex);
            }
        }
        stack.clear();
        order.clear();
        order.reserve(count);
        for (std::uint32_t i = 0; i < count; i++) {
            if (remaining[i] == 0) {
                stack.push_back(i);
            }
        }
        while (!stack.empty()) {
            const std::uint32_t i = stack.back();
            stack.pop_back();
            order.push_back(i);
            for (std::int32_t node = m_instructions[i].adjacentListIndex; node >= 0;
                 node = m_listNodes[node].nextListIndex) {
                const std::uint32_t target = m_listNodes[node].instructionIndex;
                if (ordered(i, target) && --remaining[target] == 0) {
                    stack.push_back(target);
                }
            }
        }
        // Instructions on a cycle, and those behind one, never reach 0 and are absent from the
        // order. The first round then gives way to the second; if that falls short too, the check
        // after the loop reports it.
        if (order.size() < count) {
            continue;
        }
        levels.assign(count, 0);
        for (const std::uint32_t i : order) {
            for (std::int32_t node = m_instructions[i].adjacentListIndex; node >= 0;
                 node = m_listNodes[node].nextListIndex) {
                const std::uint32_t target = m_listNodes[node].instructionIndex;
                if (ordered(i, target)) {
                    levels[target] = std::max(levels[target], levels[i] + 1);
                }
            }
        }
        break;
    }
    if (order.size() < count) {
        report(m_message,
                     "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly "
                     "from loop operations).\n");
        return false;
    }

    m_instructionOrder.resize(count);
    for (std::uint32_t i = 0; i < count; i++) {
        m_instructionOrder[i] = i;
    }
    // Stable, so instructions of one level keep their order in the module and the result does not
    // depend on how the stack was worked off.
    std::stable_sort(m_instructionOrder.begin(), m_instructionOrder.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return levels[x] < levels[y]; });
    return true;
}

// Leaves the parsed module untouched and keeps its working state per thread, so threads can
// specialise the same module with separate outputs. Without `optimize` only the constants are
// patched and the phis checked. After a failure `output` may hold a partly rewritten module and
// must not be used.
bool SpirvSpecializer::specialize(const SpirvSpecializer& module, const SpecConstant* constants,
                                  std::uint32_t constantCount, std::vector<std::uint8_t>& output, bool optimize,
                                  std::string* message) {
    if (!module.m_parsed) {
        report(message, "Optimization error. The module was not parsed.\n");
        return false;
    }
    static thread_local Scratch scratch;
    // Each call starts from fresh counts, since the previous one on this thread has counted them
    // down. assign keeps the capacity already allocated.
    scratch.results.assign(module.m_results.size(), ResultValue{});
    scratch.inDegrees.assign(module.m_instructionInDegrees.begin(), module.m_instructionInDegrees.end());
    scratch.userCounts.assign(module.m_instructionUserCounts.begin(), module.m_instructionUserCounts.end());
    output.resize(module.m_wordCount * sizeof(std::uint32_t));
    std::memcpy(output.data(), module.m_words, output.size());
    auto* words = reinterpret_cast<std::uint32_t*>(output.data());
    Specialization specialization(module, scratch, words, message);
    if (!specialization.patchSpecConstants(constants, constantCount)) {
        return false;
    }
    if (optimize) {
        if (!specialization.resolveConstants()) {
            return false;
        }
        if (module.m_hasLoops) {
            specialization.removeUnreachableBlocks();
        }
        specialization.eraseDecorationsOfErased();
    }
    if (!specialization.repairPhis()) {
        return false;
    }
    output.resize(specialization.compact(optimize) * sizeof(std::uint32_t));
    return true;
}

}  // namespace Kiln
