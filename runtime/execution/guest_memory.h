#pragma once
// Guest addressing: guest RAM and the game image are stored as 32-bit words in host byte order.

#include <cstdint>
#include <cstring>

#include "runtime/execution/memory_map.h"

namespace zvk::execution {

/// Physical address of a KSEG0 or KSEG1 address.
constexpr std::uint32_t physical_address(std::uint32_t address) noexcept { return address & physical_mask; }

/// Host offset from `rdram` (guest 0x80000000) of a 32-bit guest address, modulo 2^32.
constexpr std::uint32_t window_offset(std::uint32_t address) noexcept { return address - kseg0_base; }

/// Host address of base register + 16-bit offset, the form translated code uses: registers hold
/// sign-extended values, so base + offset + 0x80000000 wraps to the same 32-bit window offset.
inline std::uint8_t* host_address(std::uint8_t* rdram, std::uint64_t base, std::int64_t offset) noexcept {
    const std::uint64_t sum = base + static_cast<std::uint64_t>(offset) + 0x8000'0000ull;
    return rdram + static_cast<std::uint32_t>(sum);
}

constexpr std::uint32_t byte_lane(std::uint32_t offset) noexcept { return offset ^ 3u; }
constexpr std::uint32_t halfword_lane(std::uint32_t offset) noexcept { return offset ^ 2u; }

inline std::uint8_t load_u8(const std::uint8_t* rdram, std::uint64_t address) noexcept {
    return rdram[byte_lane(window_offset(static_cast<std::uint32_t>(address)))];
}
inline void store_u8(std::uint8_t* rdram, std::uint64_t address, std::uint8_t value) noexcept {
    rdram[byte_lane(window_offset(static_cast<std::uint32_t>(address)))] = value;
}
inline std::uint16_t load_u16(const std::uint8_t* rdram, std::uint64_t address) noexcept {
    std::uint16_t v;
    std::memcpy(&v, rdram + halfword_lane(window_offset(static_cast<std::uint32_t>(address))), 2);
    return v;
}
inline void store_u16(std::uint8_t* rdram, std::uint64_t address, std::uint16_t value) noexcept {
    std::memcpy(rdram + halfword_lane(window_offset(static_cast<std::uint32_t>(address))), &value, 2);
}
inline std::uint32_t load_u32(const std::uint8_t* rdram, std::uint64_t address) noexcept {
    std::uint32_t v;
    std::memcpy(&v, rdram + window_offset(static_cast<std::uint32_t>(address)), 4);
    return v;
}
inline void store_u32(std::uint8_t* rdram, std::uint64_t address, std::uint32_t value) noexcept {
    std::memcpy(rdram + window_offset(static_cast<std::uint32_t>(address)), &value, 4);
}
/// A doubleword is two words: the high word at the address, the low word 4 above it.
inline std::uint64_t load_u64(const std::uint8_t* rdram, std::uint64_t address) noexcept {
    return (std::uint64_t{load_u32(rdram, address)} << 32) | load_u32(rdram, address + 4);
}
inline void store_u64(std::uint8_t* rdram, std::uint64_t address, std::uint64_t value) noexcept {
    store_u32(rdram, address, static_cast<std::uint32_t>(value >> 32));
    store_u32(rdram, address + 4, static_cast<std::uint32_t>(value));
}

/// The word at KSEG0 `address` of guest RAM held as host-order words from `rdram` (guest
/// 0x80000000) over `size` bytes; false, with nothing read, for no RAM, an unaligned address or
/// one outside the storage (segment bits are not masked).
inline bool read_checked_word(const std::uint8_t* rdram, std::uint64_t size, std::uint32_t address,
                              std::uint32_t& out) noexcept {
    if (rdram == nullptr || address % 4 != 0 || address < kseg0_base || std::uint64_t{address - kseg0_base} + 4 > size)
        return false;
    std::memcpy(&out, rdram + (address - kseg0_base), 4);
    return true;
}

constexpr std::uint64_t sign_extend_32(std::uint32_t value) noexcept {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

}  // namespace zvk::execution
