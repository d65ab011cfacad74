#pragma once
// Single-bit queries of 32-bit flag words such as the dirty mask.

#include <cstdint>

namespace Kiln {

/// The bit number is taken modulo 32.
constexpr bool testBit(std::uint32_t word, std::uint32_t bit) { return ((word >> (bit & 31)) & 1) != 0; }

constexpr bool anyBit(std::uint32_t word) { return word != 0; }

}  // namespace Kiln
