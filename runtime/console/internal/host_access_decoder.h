#pragma once
// Decoding of the x86-64 load and store forms that compiled guest memory accesses use, so that a
// fault on a device page can be carried out against the page's copy instead of the page.

#include <cstddef>
#include <cstdint>

namespace zvk::console {

enum class HostAccessKind : std::uint8_t {
    load = 0,             // into a register
    store_register = 1,
    store_immediate = 2,
};

struct HostAccess {
    HostAccessKind kind = HostAccessKind::load;
    std::uint8_t length = 0;          // of the instruction, in bytes
    std::uint8_t access_size = 0;     // 1, 2, 4 or 8
    std::uint8_t register_width = 0;  // 1, 2, 4 or 8
    bool sign_extend = false;
    bool high_byte = false;           // AH, CH, DH or BH: bits 8-15 of register 0-3
    std::uint8_t register_number = 0; // 0-15
    std::uint64_t immediate = 0;
};

/// Decodes the instruction at the start of `bytes`; false for any form it does not know, or
/// when `count` bytes do not hold the whole instruction.
bool decode_host_access(const std::uint8_t* bytes, std::size_t count, HostAccess& access) noexcept;

}  // namespace zvk::console
