#pragma once
// SHA-1 (FIPS 180-4): the identity of a game image.

#include <array>
#include <cstdint>
#include <span>

namespace zvk::console {

using Sha1Digest = std::array<std::uint8_t, 20>;

/// The digest in the standard big-endian byte order, with the CPU's SHA extensions where present.
Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes) noexcept;

/// The two implementations behind `sha1_digest`; the portable one serves every CPU.
enum class Sha1Engine { portable, cpu_extensions };

/// The engine can run on this CPU.
bool sha1_engine_available(Sha1Engine engine) noexcept;

/// The digest by `engine`, or by the portable code where `engine` cannot run.
Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes, Sha1Engine engine) noexcept;

}  // namespace zvk::console
