#pragma once
// The system's cryptographic random source.

#include <cstdint>
#include <span>

namespace zvk::platform {

/// Fills `out` with bytes from the system's cryptographic random generator; false when it fails
/// (the bytes are then unspecified).
bool fill_random_bytes(std::span<std::uint8_t> out) noexcept;

}  // namespace zvk::platform
