#pragma once
// Guest address lists of the point probes: comma-separated "0x" and eight hexadecimal digits,
// word-aligned addresses of guest RAM, at most sixteen, none twice.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zvk::boot::native::detail {

inline constexpr std::size_t guest_address_list_limit = 16;
inline constexpr std::uint32_t guest_address_list_first = 0x8000'0000;
inline constexpr std::uint32_t guest_address_list_last = 0x803F'FFFC;

/// The addresses of `text` in its order; empty for an empty text; nothing when any item is
/// malformed, out of range, unaligned or repeated, or there are too many.
std::optional<std::vector<std::uint32_t>> read_guest_address_list(std::string_view text);

}  // namespace zvk::boot::native::detail
