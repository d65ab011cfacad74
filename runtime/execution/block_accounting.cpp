// Block and loop accounting: one call charges what the per-instruction fast path would have
// charged for a whole straight block or for whole loop iterations. Every condition below exists
// so that an acceptance leaves the state exactly as the single steps would; a refusal is never an
// error, the caller then accounts instruction by instruction.
#include <algorithm>
#include <optional>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/mips_decoding.h"
#include "runtime/execution/timing_model.h"

namespace zvk::execution {
namespace {

// Guest registers hold KSEG0 addresses sign-extended to 64 bits, so the range checks below compare
// full 64-bit values; a zero-extended 0x8010'0040 falls outside the range and is refused.
inline constexpr std::uint64_t kseg0_ram_first = sign_extend_32(kseg0_base);
inline constexpr std::uint64_t kseg0_ram_end = kseg0_ram_first + rdram_size;
// Bit 4 of an access descriptor marks a store and the low four bits hold the width: 0x04 is a
// four-byte load, 0x14 a four-byte store.
inline constexpr std::uint32_t descriptor_store = 0x10;

// Width 0 must fail here, because the callers go on to divide by the width when they check
// alignment.
constexpr bool valid_width(std::uint32_t width) noexcept { return width == 1 || width == 2 || width == 4 || width == 8; }

/// Blocks and loops are never used in budget mode, with the cycle model off, when the slow path
/// is due or an interrupt could be taken.
[[gnu::always_inline]] inline bool batch_entry_open(const CpuTimingState& s, const zadezo_context& ctx) noexcept {
    return s.budget_mode == 0 && s.cycle_model != 0 && s.hold == 0 && s.epoch == *s.epoch_source &&
           !interrupt_deliverable(ctx.status, s.pending_interrupts);
}

/// Instructions that single steps would still account before the retired-instruction ceiling:
/// each needs `retired` below it, so a batch may end exactly on it, never past it.
constexpr std::uint64_t room_below_ceiling(const CpuTimingState& s) noexcept {
    // All ones stands for no limit; the callers compare with it or divide it, and must not add to
    // it.
    if (s.unbounded != 0) return ~0ull;
    return s.retired < retired_ceiling ? retired_ceiling - s.retired : 0;
}

// Only the offset inside the 32-byte line counts: four instructions at offset 0x14 give 20 + 16 =
// 36 and fail. The callers bound n to 8 first, so 4 * n cannot wrap.
constexpr bool in_one_icache_line(std::uint32_t a, std::uint32_t n) noexcept { return (a & 0x1F) + 4 * n <= 32; }

/// The fetch address of a block at a TLB-segment pc: it must resolve, with the block inside RAM
/// and still inside one I-cache line.
[[gnu::noinline]] std::optional<std::uint32_t> tlb_block_address(const CpuTimingState& s, std::uint32_t pc,
                                                                std::uint32_t n) noexcept {
    const auto resolved = resolve_tlb_address(s, pc);
    if (!resolved) return std::nullopt;
    // An address below KSEG0 wraps to a large 32-bit difference and fails the same bound as one
    // past RAM. The line test is made again on the resolved address, since a module need not be
    // line-aligned: offset 0 mapped to offset 0x10 makes eight instructions reach 48.
    if (std::uint64_t{*resolved - kseg0_base} + 4u * n > s.rdram_size || !in_one_icache_line(*resolved, n))
        return std::nullopt;
    return resolved;
}

/// The fetch address of a block at `pc`; false when a TLB-segment pc cannot be used.
[[gnu::always_inline]] inline bool block_fetch_address(const CpuTimingState& s, std::uint32_t pc, std::uint32_t n,
                                                       std::uint32_t& address, bool& translated) noexcept {
    translated = in_tlb_segment(pc);
    address = pc;
    if (!translated) return true;
    const auto resolved = tlb_block_address(s, pc, n);
    if (!resolved) return false;
    address = *resolved;
    return true;
}

[[gnu::always_inline]] inline bool icache_resident(const CpuTimingState& s, std::uint32_t a) noexcept {
    const CacheLine& line = s.icache_tags[icache_index(a)];
    return line.valid != 0 && line.tag == cache_tag(a);
}

// A pure lookup that changes no line, so the loop can call it before it has decided to accept.
bool dcache_resident(const CpuTimingState& s, std::uint32_t a) noexcept {
    const CacheLine& line = s.dcache_tags[dcache_index(a)];
    return line.valid != 0 && line.tag == cache_tag(a);
}

/// Fetch statistics of n instructions in one line; a miss fills it.
[[gnu::always_inline]] inline void charge_block_fetches(CpuTimingState& s, std::uint32_t a, std::uint32_t n, bool miss) noexcept {
    TimingStatistics& st = *s.statistics;
    // The block lies in one line, so at most its first fetch can miss and the fill makes the rest
    // hit. Eight cold instructions count one miss and seven hits.
    st.fetches += n;
    st.icache_hits += n - (miss ? 1 : 0);
    if (!miss) return;
    ++st.icache_misses;
    if (SegmentStatistics* seg = segment_of(s, a)) ++seg->icache_misses;
    CacheLine& line = s.icache_tags[icache_index(a)];
    line.tag = cache_tag(a);
    line.valid = 1;
}

// Call this after charge_cycles, because the count mirror copies the clock as it stands here. It
// describes a last instruction that is neither a branch nor in a delay slot; the loop sets
// in_delay_slot again afterwards.
[[gnu::always_inline]] inline void finish_batch(CpuTimingState& s, std::uint64_t instructions, std::uint32_t last_pc, std::uint32_t word) noexcept {
    s.retired += instructions;
    s.slice += instructions;
    *s.count_mirror = s.clock;
    s.last_was_branch = 0;
    s.in_delay_slot = 0;
    s.last_pc = last_pc;
    s.last_word = word;
}

// Both ranges exclude their end, so ranges that merely touch do not overlap: a store ending at
// 0x60 leaves a word at 0x60 alone.
constexpr bool overlaps(std::uint64_t a_first, std::uint64_t a_end, std::uint64_t b_first, std::uint64_t b_end) noexcept {
    return a_first < b_end && b_first < a_end;
}

/// The session state for a hook, or null when the hook must refuse.
CpuTimingState* hook_state(const zadezo_context* ctx) noexcept {
    // The timing state comes from the shared session pointer, not from ctx. A state without a
    // session passes; a session with CPU costs enabled refuses each batch.
    CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || ctx == nullptr) return nullptr;
    if (s->session != nullptr && s->session->cpu_costs_enabled) return nullptr;
    return s;
}

void count_batch(CpuTimingState& s, std::uint64_t instructions) noexcept {
    // Reached only after an acceptance, so refused attempts do not show in these counters. Without
    // a session there is no switch to read and nothing is counted.
    if (s.session == nullptr || !s.session->batch_statistics) return;
    s.batched_instructions += instructions;
    s.batches += 1;
}

}  // namespace

// All refusal tests run before charge_block_fetches, the first write, so a false return leaves the
// state untouched. The block has no data accesses, so it costs one cycle an instruction plus at
// most one line fill.
bool CpuTimingState::account_alu_block(const zadezo_context& ctx, std::uint32_t pc, std::uint32_t n,
                                       std::uint32_t word) noexcept {
    if (!batch_entry_open(*this, ctx) || room_below_ceiling(*this) < n) return false;
    if (n < 4 || n > 8 || pc % 4 != 0 || !in_one_icache_line(pc, n)) return false;
    std::uint32_t a = 0;
    bool translated = false;
    if (!block_fetch_address(*this, pc, n, a, translated)) return false;
    const bool miss = !icache_resident(*this, a);
    // The missing fetch's own cycle is already in n, hence the minus one. With a miss at 48
    // cycles, four cold instructions cost 4 + 47 = 51.
    const std::uint64_t cost = n + (miss ? icache_miss_cycles - 1 : 0);
    // One clock tick is two cycles, and half_cycle carries the odd one over. The first test keeps
    // the unsigned deadline - clock from wrapping. From clock 0, 51 cycles end on tick 25, so a
    // deadline of 26 accepts and 25 refuses.
    if (clock >= deadline || (half_cycle + cost) / 2 >= deadline - clock) return false;
    charge_block_fetches(*this, a, n, miss);
    charge_cycles(*this, cost);
    finish_batch(*this, n, pc + 4 * n - 4, word);
    return true;
}

// Makes two passes over the accesses: the first validates them, the second charges their real
// costs. They cannot be merged, because dcache_access_cost changes the cache, and a refusal at a
// later access could not undo that.
bool CpuTimingState::account_cached_block(const zadezo_context& ctx, std::uint32_t pc, std::uint32_t n,
                                          std::uint32_t word, std::uint32_t extra, bool has_fpu,
                                          const std::uint64_t* addresses, const std::uint8_t* descriptors,
                                          std::uint32_t count) noexcept {
    // With CU1 clear the first FPU instruction raises a coprocessor-unusable exception, which a
    // charge for the whole block cannot express.
    if (has_fpu && (ctx.status & status_cu1_bit) == 0) return false;
    if (!batch_entry_open(*this, ctx) || room_below_ceiling(*this) < n) return false;
    if (n < 4 || n > 8 || pc % 4 != 0 || !in_one_icache_line(pc, n)) return false;
    // Extra cycles are limited to 127 an instruction, so four instructions may bring 508 but not
    // 509; the 64-bit product cannot wrap. The second test allows at most one access per
    // instruction.
    if (std::uint64_t{127} * n < extra || n < count) return false;
    if (count > 0 && (addresses == nullptr || descriptors == nullptr)) return false;
    std::uint32_t a = 0;
    bool translated = false;
    if (!block_fetch_address(*this, pc, n, a, translated)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t d = descriptors[i];
        const std::uint32_t width = d & 0xF;
        // 24 is an eight-byte store (0x10 + 8), the largest valid descriptor, so stray higher bits
        // are refused along with bad widths.
        if (d > 24 || !valid_width(width)) return false;
        const std::uint64_t address = addresses[i];
        // Comparing with the end minus the width avoids address + width, which would wrap to a
        // small number near the top of the 64-bit range.
        if (address < kseg0_ram_first || address > kseg0_ram_end - width || address % width != 0) return false;
        // Code of a relocatable section never stores through a block: the store could reach code.
        if (translated && (d & descriptor_store) != 0) return false;
    }
    const bool miss = !icache_resident(*this, a);
    const std::uint64_t miss_cycles = miss ? icache_miss_cycles - 1 : 0;
    // The real cost is unknown until the cache is touched, so each access is assumed to be a dirty
    // miss. A block close to the deadline may therefore be refused although it would have fitted.
    const std::uint64_t bound = half_cycle + n + miss_cycles + std::uint64_t{dcache_dirty_miss_cycles} * count + extra;
    if (clock >= deadline || bound / 2 >= deadline - clock) return false;
    charge_block_fetches(*this, a, n, miss);
    std::uint64_t cycles = n + extra + miss_cycles;
    // Program order matters: an access can hit the line an earlier one filled, or miss the line an
    // earlier one evicted.
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool store = (descriptors[i] & descriptor_store) != 0;
        ++(store ? statistics->stores : statistics->loads);
        cycles += dcache_access_cost(*this, static_cast<std::uint32_t>(addresses[i]), store);
    }
    charge_cycles(*this, cycles);
    finish_batch(*this, n, pc + 4 * n - 4, word);
    return true;
}

// Returns the iterations charged, 0 for a refusal. The grant starts at `wanted` and is only
// lowered, by the data lines, the ceiling and then the deadline; no state is written until the
// store-overlap tests have passed.
std::uint32_t CpuTimingState::account_integer_loop(const zadezo_context& ctx, std::uint32_t start, std::uint32_t body,
                                                   std::uint32_t word, std::uint64_t base, std::uint32_t stride,
                                                   std::uint64_t wanted, const std::uint32_t* descriptors,
                                                   std::uint32_t count) noexcept {
    if (!batch_entry_open(*this, ctx)) return 0;
    // The upper limit on `wanted` keeps the later products of iterations and cycles well inside 64
    // bits and lets the result fit its 32-bit return type.
    if (descriptors == nullptr || count < 1 || count > 20 || wanted < 1 || wanted > 0x7FFF'FFFF) return 0;
    // Stride 0: every iteration accesses the same words (a poll loop), allowed for loads only.
    if (body < 5 || body > 64 || stride > 16 || (stride & (stride - 1)) != 0 || start % 4 != 0) return 0;
    // Adding 0x8000'0000 wraps a sign-extended KSEG0 base round to its RAM offset:
    // 0xFFFF'FFFF'8010'0040 becomes 0x10'0040. Other bases give a number too large and are
    // refused.
    if (base + 0x8000'0000ull >= rdram_size) return 0;
    const std::uint32_t last = start + 4 * body - 4;
    // Staying inside one 1 MiB unit lets the single translation of `start` stand for the whole
    // body.
    if ((start >> 20) != (last >> 20)) return 0;

    // The body's fetch address, in KSEG0 RAM.
    std::uint32_t h = start;
    const bool translated = in_tlb_segment(start);
    if (translated) {
        const auto resolved = resolve_tlb_address(*this, start);
        if (!resolved) return 0;
        h = *resolved;
    }
    if (!is_kseg0(h) || std::uint64_t{h - kseg0_base} + 4u * body > rdram_size) return 0;
    const std::uint32_t code_first = h & physical_mask;
    const std::uint32_t code_end = code_first + 4 * body;

    // The whole body is resident in the I-cache, so every fetch hits.
    for (std::uint32_t line = h & ~(icache_line_bytes - 1); line <= h + 4 * body - 4; line += icache_line_bytes)
        if (!icache_resident(*this, line)) return 0;

    // Every access stays in its resident D-cache line for the iterations granted.
    std::uint64_t granted = wanted;
    std::uint32_t stores = 0;
    // An empty range to begin with, so the first store sets both ends.
    std::uint64_t stored_first = ~0ull;
    std::uint64_t stored_end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t d = descriptors[i];
        const std::uint32_t width = d & 0xF;
        // Bits 5 to 15 must be zero; the upper half is a signed 16-bit offset. So (8 << 16) | 4 is
        // a four-byte load at base + 8.
        if (!valid_width(width) || (d & 0xFFE0) != 0) return 0;
        const auto offset = static_cast<std::int16_t>(d >> 16);
        const std::uint64_t address = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
        if (address < kseg0_ram_first || address > kseg0_ram_first + rdram_size - width) return 0;
        // With the first address aligned and the stride a multiple of the width, the later
        // iterations are aligned as well.
        if (address % width != 0 || stride % width != 0) return 0;
        if (stride == 0 && (d & descriptor_store) != 0) return 0;
        const auto low = static_cast<std::uint32_t>(address);
        if (!dcache_resident(*this, low)) return 0;
        const std::uint32_t physical = low & physical_mask;
        const std::uint32_t room = std::min(16 - (physical & 0xF), rdram_size - physical);
        // A four-byte access at line offset 8 with stride 4 has room 8, giving (8 - 4) / 4 + 1 = 2
        // iterations. Alignment makes room at least the width, so the subtraction cannot wrap.
        if (stride != 0) granted = std::min<std::uint64_t>(granted, (room - width) / stride + 1);
        if ((d & descriptor_store) != 0) {
            ++stores;
            stored_first = std::min<std::uint64_t>(stored_first, physical);
            stored_end = std::max<std::uint64_t>(stored_end, std::uint64_t{physical} + width);
        }
    }

    // No iteration past the ceiling, none past the deadline.
    granted = std::min<std::uint64_t>(granted, room_below_ceiling(*this) / body);
    // Only whole iterations fit under the ceiling: 13 instructions of room allow two runs of a
    // six-instruction body.
    if (granted == 0) return 0;
    // One cycle per fetch and one more per access, since all of them hit: six instructions with
    // one load cost 7.
    const std::uint64_t u = body + count;
    if (clock >= deadline) return 0;
    if ((half_cycle + granted * u) / 2 >= deadline - clock) {
        // Solves for the largest count that ends strictly before the deadline. With 10 ticks left,
        // a carried half cycle and u = 7, (20 - 1 - 1) / 7 = 2, which takes 7 ticks.
        granted = ((deadline - clock) * 2 - half_cycle - 1) / u;
        if (granted == 0) return 0;
    }

    // No store into the body's code or the words that translate it.
    if (stores > 0) {
        // Needs the final grant, as the range grows with each iteration. It spans all the stores
        // together, gaps included, so it can refuse a loop whose stores merely surround the code.
        const std::uint64_t range_end = stored_end + std::uint64_t{stride} * (granted - 1);
        if (overlaps(stored_first, range_end, code_first, code_end)) return 0;
        if (translated) {
            // The table pointer and the module's row are one word each. If the loop rewrote
            // either, the translation taken from `start` could stop holding for later iterations.
            const std::uint64_t table = segment_table_offset;
            const std::uint64_t row = module_row_offset(*this, start);
            if (overlaps(stored_first, range_end, table, table + 4) || overlaps(stored_first, range_end, row, row + 4))
                return 0;
        }
        // A second pass, because dirty bits may be set only after the last refusal. One mark per
        // store is enough, as its iterations all stay in this line.
        for (std::uint32_t i = 0; i < count; ++i) {
            if ((descriptors[i] & descriptor_store) == 0) continue;
            const auto offset = static_cast<std::int16_t>(descriptors[i] >> 16);
            const auto low = static_cast<std::uint32_t>(base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)));
            dcache_tags[dcache_index(low)].dirty = 1;
        }
    }

    // Every fetch and every access hits.
    TimingStatistics& st = *statistics;
    st.fetches += std::uint64_t{body} * granted;
    st.icache_hits += std::uint64_t{body} * granted;
    st.loads += std::uint64_t{count - stores} * granted;
    st.stores += std::uint64_t{stores} * granted;
    st.dcache_hits += std::uint64_t{count} * granted;
    charge_cycles(*this, u * granted);
    // Must come before the next line, since finish_batch clears in_delay_slot. `last` is the guest
    // pc, not the translated address.
    finish_batch(*this, std::uint64_t{body} * granted, last, word);
    in_delay_slot = 1;          // the last body instruction is the delay slot of the backward branch
    return static_cast<std::uint32_t>(granted);
}

namespace timing {

// Recognises a four-word wait loop (LW, ANDI, branch, NOP) from its load and charges whole
// iterations at once. Each runs from the load round to the load again, so last_pc, last_word and
// the branch flags stay as they are and finish_batch is not used.
void repeat_device_poll(CpuTimingState& s, std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                        zadezo_context& ctx) noexcept {
    using namespace mips;
    const ExecutionSession* session = s.session;
    if (session == nullptr || session->devices == nullptr || session->cpu_costs_enabled ||
        !session->cached_integer_loops || !batch_entry_open(s, ctx))
        return;
    if (pc % 4 != 0 || !is_kseg0(pc) || std::uint64_t{pc - kseg0_base} + 16 > s.rdram_size || s.rdram == nullptr) return;
    const std::uint32_t test = load_u32(s.rdram, pc + 4);
    const std::uint32_t branch = load_u32(s.rdram, pc + 8);
    const std::uint32_t slot = load_u32(s.rdram, pc + 12);
    const std::uint32_t value_reg = rt(word);
    const std::uint32_t base_reg = rs(word);
    const std::uint32_t tested_reg = rt(test);
    const std::uint32_t branch_op = opcode(branch);
    // The branch sits at pc + 8 and counts from its delay slot at pc + 12, so an offset of -3
    // words leads back to pc.
    if (opcode(word) != op_lw || opcode(test) != op_andi || rs(test) != value_reg || slot != 0 ||
        (branch_op != op_beq && branch_op != op_bne) || rs(branch) != tested_reg || rt(branch) != 0 ||
        simm(branch) != -3)
        return;
    // Neither write may change the base register, so that each iteration reads the same address.
    // The loaded and the tested register may be the same one.
    if (value_reg == 0 || tested_reg == 0 || base_reg == value_reg || base_reg == tested_reg) return;
    const std::uint64_t base = base_reg == 0 ? 0 : ctx.gpr[base_reg];
    if (base != sign_extend_32(static_cast<std::uint32_t>(base))) return;

    const std::uint32_t address = effective_address(ctx, word);
    if (!is_kseg1(address) || s.clock >= s.deadline) return;
    // This only asks for the value; repeat_read tells the device about the repeats at the end,
    // once they are certain.
    const auto read = session->devices->repeatable_read(address);
    if (!read) return;
    const std::uint32_t mask = imm(test);
    // BEQ goes round while the masked value is zero, BNE while it is not.
    if (((*read & mask) == 0) != (branch_op == op_beq)) return;  // this iteration leaves the loop
    // Starting from the aligned line address catches both lines of a loop that straddles them: pc
    // 0x8000'1B38 checks 0x8000'1B20 and 0x8000'1B40.
    for (std::uint32_t a = pc & ~(icache_line_bytes - 1); a <= pc + 12; a += icache_line_bytes)
        if (!icache_resident(s, a)) return;

    // Every fetch hits and the load is uncached; no iteration may reach the deadline, so each
    // instruction of every one takes a fast path, as the loop's own single steps would.
    std::uint64_t u = 1 + std::uint64_t{flags_extra_cycles(flags)} + uncached_access_cycles;
    // The load's flags come from the caller; those of the other three are built from the words in
    // RAM, and one that must take the slow path ends the attempt.
    const std::uint32_t rest[] = {test, branch, slot};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t f = make_instruction_flags(flags & instruction_flags::section_mask, pc + 4 * (i + 1), rest[i],
                                                       (flags & instruction_flags::budget_style) != 0);
        if ((f & (instruction_flags::no_fast_path | instruction_flags::always_slow)) != 0) return;
        u += 1 + flags_extra_cycles(f);
    }
    // The cap keeps room * 2 from overflowing when the deadline is very far away.
    const std::uint64_t room = std::min<std::uint64_t>(s.deadline - s.clock, std::uint64_t{1} << 40);
    const std::uint64_t granted =
        std::min<std::uint64_t>((room * 2 - s.half_cycle - 1) / u, room_below_ceiling(s) / 4);
    if (granted == 0) return;

    TimingStatistics& st = *s.statistics;
    st.fetches += 4 * granted;
    st.icache_hits += 4 * granted;
    st.loads += granted;
    st.uncached_accesses += granted;
    charge_cycles(s, u * granted);
    s.retired += 4 * granted;
    s.slice += 4 * granted;
    *s.count_mirror = s.clock;
    // The registers end as the last repeated iteration leaves them. The order matters when both
    // are the same register: the masked value has to win, as the ANDI follows the LW.
    ctx.gpr[value_reg] = sign_extend_32(*read);
    ctx.gpr[tested_reg] = ctx.gpr[value_reg] & mask;
    session->devices->repeat_read(granted);
    count_batch(s, 4 * granted);
}

// An unset switch counts as on. The second character is read only after a leading '1', so the read
// cannot pass the terminator.
bool batch_switch_on(const char* value) noexcept {
    return value == nullptr || (value[0] == '1' && value[1] == '\0');
}

// Has no session switch of its own, unlike the two hooks below; only hook_state and the block's
// own tests can refuse.
int account_integer_block_general(std::uint32_t first_pc, std::uint32_t n, std::uint32_t last_word,
                                  zadezo_context* ctx) noexcept {
    CpuTimingState* s = hook_state(ctx);
    if (s == nullptr || !s->account_alu_block(*ctx, first_pc, n, last_word)) return 0;
    count_batch(*s, n);
    return 1;
}

int account_cached_instruction_block(std::uint32_t first_pc, std::uint32_t n, std::uint32_t last_word,
                                     std::uint32_t extra_cycles, int has_fpu, const std::uint64_t* addresses,
                                     const std::uint8_t* descriptors, std::uint32_t count,
                                     zadezo_context* ctx) noexcept {
    CpuTimingState* s = hook_state(ctx);
    // The session's switch; a record without a session keeps the accounting on.
    if (s == nullptr || (s->session != nullptr && !s->session->cached_instruction_blocks)) return 0;
    if (!s->account_cached_block(*ctx, first_pc, n, last_word, extra_cycles, has_fpu != 0, addresses,
                                                 descriptors, count))
        return 0;
    count_batch(*s, n);
    return 1;
}

std::uint32_t account_cached_integer_loop(std::uint32_t loop_pc, std::uint32_t body, std::uint32_t last_word,
                                          std::uint64_t base, std::uint32_t stride, std::uint64_t wanted,
                                          const std::uint32_t* descriptors, std::uint32_t count,
                                          zadezo_context* ctx) noexcept {
    CpuTimingState* s = hook_state(ctx);
    if (s == nullptr || (s->session != nullptr && !s->session->cached_integer_loops)) return 0;
    const std::uint32_t granted =
        s->account_integer_loop(*ctx, loop_pc, body, last_word, base, stride, wanted, descriptors, count);
    if (granted != 0) count_batch(*s, std::uint64_t{body} * granted);
    return granted;
}

}  // namespace timing
}  // namespace zvk::execution
