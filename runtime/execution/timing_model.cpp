/*
 * Charges guest instructions to the CPU timing state and performs the word accesses that may reach
 * SP registers directly. init_timing_memory_map comes first: it fills the state and publishes it
 * through session_timing_pointer, and until then the steps here return without effect. A memory
 * step tries the cycle-model leaf, then the general step, which hands whatever the fast path
 * cannot take to the slow path. Word loads and stores ask the device port first and otherwise use
 * ordinary host memory.
 */
#include "runtime/execution/timing_model.h"

#include <array>
#include <cfenv>
#include <cstring>
#include <optional>

#include "runtime/execution/cache_model.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/guest_memory.h"
#include "runtime/execution/internal/timing_slow_path.h"

// Null until init_timing_memory_map runs, so the functions here test it before use.
zvk::execution::CpuTimingState* session_timing_pointer = nullptr;

namespace zvk::execution {
namespace {

// One session per process: the tag arrays and counters are the process's own.
CacheLine g_icache_tags[icache_lines];
CacheLine g_dcache_tags[dcache_lines];
TimingStatistics g_statistics;
// Targets for epoch_source and count_mirror when the caller supplies none, so that those pointers
// are not left null.
std::uint64_t g_spare_epoch;
std::uint64_t g_spare_count;

constexpr std::array<std::uint8_t, timing_segment_count> make_mapped_segments() {
    std::array<std::uint8_t, timing_segment_count> mapped{};
    // Segment 0 keeps its initial 0 because the loop starts at 1; 21 and 56 are the other unmapped
    // entries.
    for (std::uint32_t seg = 1; seg < timing_segment_count; ++seg) mapped[seg] = (seg == 21 || seg == 56) ? 0 : 1;
    return mapped;
}
constexpr std::array<std::uint8_t, timing_segment_count> g_mapped_segments = make_mapped_segments();

// The SP register window that the dual-path translations may address directly.
inline constexpr std::uint32_t sp_register_base = 0xA404'0000;
// Inclusive: the window is the eight words at offsets 0x00 to 0x1C.
inline constexpr std::uint32_t sp_register_last = 0xA404'001C;
inline constexpr std::uint32_t sp_pc_register = 0xA408'0000;

struct SpRegister {
    std::uint32_t page;
    std::uint32_t offset;
    std::uint32_t address;
};

/// The SP register that `base + offset` names when direct SP access is open, else nothing.
std::optional<SpRegister> direct_sp_register(std::uint64_t base, std::int16_t offset, DevicePort*& port) noexcept {
    const CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || s->session == nullptr || s->session->devices == nullptr) return std::nullopt;
    // Set before the remaining checks, so the caller may use `port` only when a register is
    // returned.
    port = s->session->devices;
    if (!port->direct_sp_access_ready()) return std::nullopt;
    const std::uint64_t address = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    const auto low = static_cast<std::uint32_t>(address);
    // Accepts only aligned, sign-extended 32-bit addresses: 0xFFFFFFFFA4040010 passes and gives
    // offset 0x10, while 0x00000000A4040010 is left to the ordinary path.
    if (address != sign_extend_32(low) || (low & 3) != 0) return std::nullopt;
    if (low >= sp_register_base && low <= sp_register_last) return SpRegister{mmio_page::sp, low - sp_register_base, low};
    if (low == sp_pc_register) return SpRegister{mmio_page::sp_pc, 0, low};
    return std::nullopt;
}

}  // namespace

void init_timing_memory_map(CpuTimingState& state) noexcept {
    state.rdram_size = rdram_size;
    state.segment_table_offset = module_table_pointer_offset;
    state.segment_count = timing_segment_count;
    state.segment_stride = module_table_stride;
    state.mapped_segments = g_mapped_segments.data();
    state.icache_tags = g_icache_tags;
    state.dcache_tags = g_dcache_tags;
    state.statistics = &g_statistics;
    if (state.epoch_source == nullptr) state.epoch_source = &g_spare_epoch;
    if (state.count_mirror == nullptr) state.count_mirror = &g_spare_count;
    // Set last, once the fields are filled. It keeps the caller's address, so `state` must outlive
    // its use by the steps.
    session_timing_pointer = &state;
}

void snapshot_timing_statistics(std::uint64_t (&out)[timing_statistics_count]) noexcept {
    const CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || s->statistics == nullptr) {
        // `out` is a reference to an array, so sizeof covers all its elements and not just a
        // pointer.
        std::memset(out, 0, sizeof(out));
        return;
    }
    std::memcpy(out, s->statistics, sizeof(out));
}

// Returns 1 when the byte is stored. Otherwise it returns the top three address bits, so
// 0xC0001234 gives 0xC0000000; the low bits are cleared, so a failure can never look like 1.
std::uint32_t store_guest_byte(CpuTimingState& state, std::uint32_t address, std::uint8_t value) noexcept {
    const std::uint32_t physical = address & physical_mask;
    if (state.rdram == nullptr || !(is_kseg0(address) || is_kseg1(address)) || physical >= rdram_size)
        return address & 0xE000'0000u;
    state.rdram[byte_lane(physical)] = value;
    return 1;
}

namespace timing {

void step_instruction_general(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || ctx == nullptr) return;
    // Decided before any counter changes, so the slow path can account for the whole instruction
    // without counting it twice.
    if (s->budget_mode != 0 || s->cycle_model == 0 || !detail::fast_path_open(*s, flags, *ctx)) {
        step_instruction_slow(pc, word, ctx);
        return;
    }
    if (at_poll_loop_head(*s, flags, pc)) repeat_device_poll(*s, flags, pc, word, *ctx);
    s->retired += 1;
    s->slice += 1;
    charge_cycles(*s, instruction_cost(*s, flags, pc, word, *ctx));
    // Runs after the counters and cycles are updated, so it sees them with this instruction
    // included.
    detail::finish_step(*s, flags, pc, word);
}

namespace {

/// The cycle-model leaf of an instruction with a memory class; false when it must go further.
[[gnu::always_inline]] inline bool memory_leaf(std::uint32_t flags, std::uint32_t pc, std::uint32_t word,
                                               zadezo_context* ctx) noexcept {
    CpuTimingState* s = session_timing_pointer;
    if (s == nullptr || ctx == nullptr || s->cycle_model != 1 || detail::held(*s)) return false;
    const std::uint32_t pair = detail::mode_pair(*s);
    // After a false result the caller runs the whole step again, so the leaf must not have charged
    // anything by then.
    return !detail::pair_budget_mode(pair) && detail::cycle_leaf<true>(*s, flags, pc, word, pair, *ctx);
}

}  // namespace

void step_instruction_memory(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    if (!memory_leaf(flags, pc, word, ctx)) step_instruction_general(flags, pc, word, ctx);
}

void step_instruction_counted_memory(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    if (!memory_leaf(flags, pc, word, ctx)) step_instruction_counted_general(flags, pc, word, ctx);
}

void step_instruction_counted_general(std::uint32_t flags, std::uint32_t pc, std::uint32_t word, zadezo_context* ctx) {
    CpuTimingState* s = session_timing_pointer;
    // The null tests come first because the later terms dereference both pointers. With
    // cycle_model 0 the budget must exceed 1: a budget of 2 drops to 1 here, and the next step
    // goes through the general function to the slow path.
    const bool open = s != nullptr && ctx != nullptr && flags_memory(flags) != MemoryAccess::cache &&
                      (s->cycle_model != 0 || (s->budget_mode != 0 && s->budget > 1)) &&
                      detail::fast_path_open(*s, flags, *ctx);
    if (!open) {
        step_instruction_general(flags, pc, word, ctx);
        return;
    }
    // In budget mode the instruction costs one unit of budget and no cycles are charged.
    if (s->budget_mode != 0) {
        s->budget -= 1;
    } else {
        if (at_poll_loop_head(*s, flags, pc)) repeat_device_poll(*s, flags, pc, word, *ctx);
        charge_cycles(*s, instruction_cost(*s, flags, pc, word, *ctx));
    }
    s->retired += 1;
    s->slice += 1;
    detail::finish_step(*s, flags, pc, word);
}

void set_guest_rounding_mode(std::uint32_t value) noexcept {
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    // Masking keeps the index inside the table, so 7 selects FE_DOWNWARD. The setting applies to
    // the calling thread.
    std::fesetround(modes[value & 3]);
}

std::uint32_t load_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset) noexcept {
    DevicePort* port = nullptr;
    if (const auto reg = direct_sp_register(base, offset, port)) {
        // The port may still decline; nothing is logged or counted then, and the ordinary load
        // below runs.
        if (const auto value = port->sp_register_read(reg->page, reg->offset)) {
            port->record_mmio_access(reg->page, reg->address, MmioAccessKind::read);
            port->count_direct_access(DirectAccess::sp_read);
            return *value;
        }
    }
    std::uint32_t word;
    std::memcpy(&word, host_address(rdram, base, offset), 4);
    return word;
}

void store_word_via_mmio(std::uint8_t* rdram, std::uint64_t base, std::int16_t offset, std::uint32_t value) noexcept {
    DevicePort* port = nullptr;
    if (const auto reg = direct_sp_register(base, offset, port)) {
        // The port works on this copy, which is then recorded as the last write, while the
        // fallback stores the untouched `value`.
        std::uint32_t written = value;
        if (port->sp_register_write(reg->page, reg->offset, written)) {
            port->record_mmio_access(reg->page, reg->address, MmioAccessKind::write);
            port->count_direct_access(DirectAccess::sp_write);
            // Only a write that the port accepted advances the epoch; direct reads leave it alone.
            port->increment_device_epoch();
            port->set_last_write(reg->page, reg->offset, written);
            return;
        }
    }
    std::memcpy(host_address(rdram, base, offset), &value, 4);
}

}  // namespace timing
}  // namespace zvk::execution
