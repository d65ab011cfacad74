/*
 * Interprets a short run of MIPS code over a byte view of guest memory until a JR and its delay
 * slot have run, and reports the JR's target. The interpreter keeps one pending branch between
 * steps, which is how delay slots work here. Whatever stops it, the result carries the registers
 * and step count reached so far, and stores already made stay in the memory. The probe wraps this
 * in a throwaway boot image and reduces the outcome to found or not found.
 */
#include "runtime/console/entry_stub.h"

#include "runtime/console/game_image.h"
#include "platform/byte_order.h"
#include "runtime/execution/execution.h"

namespace zvk::console {
namespace {

namespace mips = execution::mips;

constexpr std::uint64_t address_limit = 0xFFFFFFFFull;

using platform::load_be32;
using platform::store_be32;

// The lower bound is tested first because the subtraction would wrap below it, and the sum is made
// in 64 bits so it cannot. With 0x2000 bytes, 0x80001FFC is the last word inside. Alignment is
// left to the callers.
bool inside(std::span<const std::uint8_t> memory, std::uint32_t address) noexcept {
    return address >= kseg0_base && std::uint64_t{address - kseg0_base} + 4 <= memory.size();
}

}  // namespace

// Success gives an empty text. The default covers the fetch and store failures and also a number
// outside the enumeration.
std::string_view entry_stub_outcome_name(std::uint8_t outcome) noexcept {
    switch (static_cast<EntryStubOutcome>(outcome)) {
    case EntryStubOutcome::success: return {};
    case EntryStubOutcome::unaligned: return "unaligned";
    case EntryStubOutcome::unsupported_instruction: return "unsupported-instruction";
    case EntryStubOutcome::overflow: return "overflow";
    case EntryStubOutcome::budget: return "budget";
    default: return "memory";
    }
}

EntryStubResult interpret_entry_stub(std::span<std::uint8_t> memory, std::uint32_t start_address,
                                     std::uint64_t step_budget) noexcept {
    EntryStubResult result;
    auto& r = result.registers;
    // Fills in the stop details and returns a copy of the result; the registers and the step count
    // stay as the loop left them.
    auto stop = [&](EntryStubOutcome outcome, std::uint32_t address, std::uint32_t instruction) {
        result.outcome = static_cast<std::uint8_t>(outcome);
        result.address = address;
        result.instruction = instruction;
        return result;
    };
    std::uint32_t pc = start_address;
    if (step_budget == 0) return stop(EntryStubOutcome::budget, pc, 0);

    // The branch whose delay slot is the next instruction to run, with its target. It takes effect
    // one step after it was decoded.
    enum class Branch { none, jr, bne };
    Branch pending = Branch::none;
    std::uint32_t pending_target = 0;

    for (;;) {
        // Alignment is checked before range, so a misaligned address outside the memory is
        // reported as unaligned. Both come before the step count, so a failed fetch is not
        // counted.
        if (pc % 4 != 0) return stop(EntryStubOutcome::unaligned, pc, 0);
        if (!inside(memory, pc)) return stop(EntryStubOutcome::fetch_memory, pc, 0);
        ++result.steps;
        const std::uint32_t word = load_be32(memory.data() + (pc - kseg0_base));
        const std::uint32_t opcode = mips::opcode(word);
        const std::uint32_t rs = mips::rs(word);
        const std::uint32_t rt = mips::rt(word);
        const std::uint32_t imm = mips::imm(word);
        const std::int64_t simm = mips::simm(word);

        Branch branch = Branch::none;
        std::uint32_t branch_target = 0;
        if (word == 0) {
            // no operation
        } else if (opcode == mips::op_lui) {
            r[rt] = imm << 16;
        } else if (opcode == mips::op_addi) {
            // The sum is made in 64 bits to detect signed overflow. On overflow the function
            // returns before the target register is written.
            const std::int64_t sum = std::int64_t{static_cast<std::int32_t>(r[rs])} + simm;
            if (sum < INT32_MIN || sum > INT32_MAX) return stop(EntryStubOutcome::overflow, pc, word);
            r[rt] = static_cast<std::uint32_t>(sum);
        } else if (opcode == mips::op_addiu) {
            r[rt] = r[rs] + static_cast<std::uint32_t>(simm);
        } else if (opcode == mips::op_ori) {
            r[rt] = r[rs] | imm;
        } else if (opcode == mips::op_sw) {
            const std::uint32_t address = r[rs] + static_cast<std::uint32_t>(simm);
            if (address % 4 != 0) return stop(EntryStubOutcome::unaligned, address, word);
            if (!inside(memory, address)) return stop(EntryStubOutcome::store_memory, address, word);
            store_be32(memory.data() + (address - kseg0_base), r[rt]);
        } else if (opcode == mips::op_bne) {
            // A branch not taken still gets a target, the instruction after the delay slot, so
            // both cases share one path. Taken at 0x80000418 with an offset of -4 words, it goes
            // to 0x8000041C - 16 = 0x8000040C.
            const std::int64_t target = r[rs] != r[rt] ? std::int64_t{pc} + 4 + simm * 4
                                                       : std::int64_t{pc} + 8;
            if (std::uint64_t{pc} + 4 > address_limit || target < 0 || target > static_cast<std::int64_t>(address_limit))
                return stop(EntryStubOutcome::overflow, pc, word);
            branch = Branch::bne;
            branch_target = static_cast<std::uint32_t>(target);
        } else if (opcode == mips::op_special && mips::funct(word) == mips::fn_jr && rt == 0 && mips::rd(word) == 0) {
            // Refused at the JR itself, before its delay slot runs, and reported with the bad
            // target as the address.
            if (r[rs] % 4 != 0) return stop(EntryStubOutcome::unaligned, r[rs], word);
            branch = Branch::jr;
            branch_target = r[rs];
        } else {
            return stop(EntryStubOutcome::unsupported_instruction, pc, word);
        }
        // Instructions may write register 0 like the others; clearing it here, before the next one
        // reads, keeps it zero.
        r[0] = 0;

        // The instruction just run was a delay slot. It may not branch itself, and a pending JR
        // ends the run only now, so its effects are in the result. Success is returned ahead of
        // the budget test below.
        if (pending != Branch::none) {
            if (branch != Branch::none) return stop(EntryStubOutcome::unsupported_instruction, pc, word);
            if (pending == Branch::jr) {
                result.entry_target = pending_target;
                return stop(EntryStubOutcome::success, 0, 0);
            }
            pc = pending_target;
            pending = Branch::none;
        } else {
            if (std::uint64_t{pc} + 4 > address_limit) return stop(EntryStubOutcome::overflow, pc, word);
            if (branch != Branch::none) {
                pending = branch;
                pending_target = branch_target;
            }
            pc += 4;
        }
        if (result.steps >= step_budget) return stop(EntryStubOutcome::budget, pc, 0);
    }
}

std::pair<bool, std::uint32_t> probe_entry_target(std::span<const std::uint8_t> image,
                                                  std::span<const execution::SectionRecord> sections) {
    // Stores made by the stub land in this scratch copy, so the caller's image is left as it was.
    BootMemoryImage scratch;
    if (!load_resident_sections(image, scratch.bytes(), sections)) return {false, 0};
    const EntryStubResult result = interpret_entry_stub(scratch.bytes(), entry_stub_start, entry_stub_budget);
    if (result.outcome != 0) return {false, 0};
    return {true, result.entry_target};
}

}  // namespace zvk::console
