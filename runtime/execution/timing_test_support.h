/*
 * Builds a self-contained timing environment for tests, together with a sparse guest address
 * window and encoders for MIPS instruction words. TimingFixture owns the memory, tags and counters
 * that its CpuTimingState points to and publishes that state through the global
 * session_timing_pointer.
 */
#pragma once
// Test support for the timing model: a complete timing record over its own RAM, cache tags and
// counters, published as the session's while the fixture lives.

#include <cstring>
#include <vector>

#include "platform/virtual_memory.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/instruction_flags.h"

namespace zvk::execution::testing {

// Not copyable, because s holds pointers into the fixture's own members. Do not resize ram either:
// s.rdram is taken once, in the constructor.
struct TimingFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(rdram_size);
    CacheLine icache[icache_lines]{};
    CacheLine dcache[dcache_lines]{};
    TimingStatistics stats{};
    std::uint64_t device_epoch = 0;
    std::uint64_t count_copy = 0;
    CpuTimingState s{};
    ExecutionSession session{};
    zadezo_context ctx{};

    TimingFixture() {
        init_timing_memory_map(s);
        s.rdram = ram.data();
        s.icache_tags = icache;
        s.dcache_tags = dcache;
        s.statistics = &stats;
        s.epoch_source = &device_epoch;
        s.count_mirror = &count_copy;
        s.cycle_model = 1;
        // The largest clock value, so no event is due until a test sets a deadline.
        s.deadline = ~0ull;
        attach_execution_session(s, session);
        activate();
    }
    // Clears the pointer whichever fixture it names; if another one is still alive, call its
    // activate() before stepping again.
    ~TimingFixture() { session_timing_pointer = nullptr; }
    TimingFixture(const TimingFixture&) = delete;
    TimingFixture& operator=(const TimingFixture&) = delete;

    void activate() { session_timing_pointer = &s; }

    // The address must be in KSEG0 with all four bytes inside ram: 0x80000180 becomes offset
    // 0x180. Words are kept in host byte order, and memcpy allows unaligned addresses.
    void put_word(std::uint32_t guest, std::uint32_t value) { std::memcpy(ram.data() + (guest - 0x8000'0000u), &value, 4); }
    std::uint32_t word_at(std::uint32_t guest) const {
        std::uint32_t v;
        std::memcpy(&v, ram.data() + (guest - 0x8000'0000u), 4);
        return v;
    }
    /// Places module `segment` (TLB addresses segment << 20) at KSEG0 `ram_address`.
    void map_module(std::uint32_t segment, std::uint32_t ram_address, std::uint32_t table = 0x8030'0000) {
        put_word(0x8000'0000u + module_table_pointer_offset, table);
        const std::uint32_t row = table + segment * module_table_stride;
        // The table pointer is stored in any case, but a row outside the 4 MiB of RDRAM is
        // skipped, so a test can aim the table elsewhere without writing past ram.
        if (row >= 0x8000'0000u && row <= 0x803F'FFFCu) put_word(row, ram_address);
    }
    void fill_icache(std::uint32_t address) {
        icache[(address >> 5) & 0x1FF] = {address & cache_tag_mask, 1, 0};
    }
    void fill_dcache(std::uint32_t address, bool dirty = false) {
        // Lines are 16 bytes here, so addresses repeat every 8 KiB.
        dcache[(address >> 4) & 0x1FF] = {address & cache_tag_mask, 1, dirty ? 1u : 0u};
    }
};

/// A 4 GiB guest address window; pages are committed as the test touches them.
struct GuestWindow {
    static constexpr std::size_t size = std::size_t{1} << 32;
    std::uint8_t* rdram = static_cast<std::uint8_t*>(platform::reserve_memory(size));
    GuestWindow() = default;
    ~GuestWindow() { platform::release_memory(rdram, size); }
    GuestWindow(const GuestWindow&) = delete;
    GuestWindow& operator=(const GuestWindow&) = delete;
    /// The host address of `guest`, with its page committed.
    std::uint8_t* at(std::uint32_t guest) {
        // The subtraction wraps at 32 bits: guest 0x10 lands at offset 0x80000010.
        std::uint8_t* p = rdram + static_cast<std::uint32_t>(guest - 0x8000'0000u);
        const std::size_t page = platform::page_size();
        auto* first = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
        // Commits one page only; an access running past its end needs another at() call for the
        // next page.
        platform::commit_memory_at(first, page, platform::PageAccess::read_write);
        return p;
    }
};

/// Instruction words for the tests.
constexpr std::uint32_t nop_word = 0;
// The cast to 16 bits keeps a negative offset out of the register fields. For example, lw(9, 8,
// 0x10) is 0x8D090010.
constexpr std::uint32_t lw(std::uint32_t rt, std::uint32_t base, std::int16_t offset) {
    return (35u << 26) | (base << 21) | (rt << 16) | static_cast<std::uint16_t>(offset);
}
constexpr std::uint32_t sw(std::uint32_t rt, std::uint32_t base, std::int16_t offset) {
    return (43u << 26) | (base << 21) | (rt << 16) | static_cast<std::uint16_t>(offset);
}
// The cache operation takes the place of rt.
constexpr std::uint32_t cache_word(std::uint32_t op, std::uint32_t base, std::int16_t offset) {
    return (47u << 26) | (base << 21) | (op << 16) | static_cast<std::uint16_t>(offset);
}
inline std::uint32_t flags_of(std::uint32_t pc, std::uint32_t word) { return make_instruction_flags(0, pc, word, false); }

}  // namespace zvk::execution::testing
