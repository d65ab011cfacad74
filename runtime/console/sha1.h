#pragma once
// SHA-1 (FIPS 180-4): the identity of a game image.

#include <array>
#include <cstdint>
#include <span>

namespace zvk::console {

using Sha1Digest = std::array<std::uint8_t, 20>;

/// The digest in the standard big-endian byte order.
Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace zvk::console
