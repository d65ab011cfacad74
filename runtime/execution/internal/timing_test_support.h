#pragma once
// Test support for the timing model beyond the shared timing rig: a sparse 4 GiB guest window and
// the instruction words the tests step.

#include <cstdint>

#include "platform/virtual_memory.h"
#include "runtime/execution/execution_session.h"
#include "runtime/execution/instruction_flags.h"

namespace zvk::execution::testing {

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
        std::uint8_t* p = rdram + static_cast<std::uint32_t>(guest - 0x8000'0000u);
        const std::size_t page = platform::page_size();
        auto* first = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
        platform::commit_memory_at(first, page, platform::PageAccess::read_write);
        return p;
    }
};

/// Instruction words for the tests.
constexpr std::uint32_t nop_word = 0;
constexpr std::uint32_t lw(std::uint32_t rt, std::uint32_t base, std::int16_t offset) {
    return (35u << 26) | (base << 21) | (rt << 16) | static_cast<std::uint16_t>(offset);
}
constexpr std::uint32_t sw(std::uint32_t rt, std::uint32_t base, std::int16_t offset) {
    return (43u << 26) | (base << 21) | (rt << 16) | static_cast<std::uint16_t>(offset);
}
constexpr std::uint32_t cache_word(std::uint32_t op, std::uint32_t base, std::int16_t offset) {
    return (47u << 26) | (base << 21) | (op << 16) | static_cast<std::uint16_t>(offset);
}
inline std::uint32_t flags_of(std::uint32_t pc, std::uint32_t word) { return make_instruction_flags(0, pc, word, false); }

}  // namespace zvk::execution::testing
