#pragma once
// Small checked steps the world readers share.

#include <cstdint>

#include "game/bindings/bindings.h"
#include "game/bindings/world_readers.h"

namespace zvk::game::world_detail {

/// The save record of the selected player and its three character records.
inline constexpr std::uint32_t save_record_bytes = 820;
inline constexpr std::uint32_t save_characters = 348;  // the first of three character records
inline constexpr std::uint32_t save_character_bytes = 118;

[[noreturn]] inline void fail(const char* message) { throw GameMemoryError(message); }

inline bool is_kseg(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}

/// A KSEG0 address with `n` bytes in RAM.
inline bool kseg0_with(const GameMemoryContext& memory, std::uint32_t address, std::uint64_t n) noexcept {
    return (address & 0xE000'0000u) == 0x8000'0000u && memory.contains(address, n);
}

/// `base + offset` as a guest address; "invalid mod memory range" when it leaves the 32-bit space,
/// so a hostile count cannot wrap a pointer back into RAM.
inline std::uint32_t at(std::uint32_t base, std::uint64_t offset) {
    const std::uint64_t a = std::uint64_t{base} + offset;
    if (a > 0xFFFF'FFFFull) fail(memory_error::invalid_range);
    return static_cast<std::uint32_t>(a);
}

inline std::int16_t read_s16(const GameMemoryContext& memory, std::uint32_t address) {
    return static_cast<std::int16_t>(memory.read_u16(address));
}

inline Vec3 read_finite3(const GameMemoryContext& memory, std::uint32_t address) {
    const float x = check_finite_coordinate(memory, address);
    const float y = check_finite_coordinate(memory, address + 4);
    return {x, y, check_finite_coordinate(memory, address + 8)};
}

}  // namespace zvk::game::world_detail
