#pragma once

#include <cstdint>
#include <span>

namespace zvk::console {

/// The common CRC-32 (reflected 0xEDB88320, initial and final complement), as zlib computes it.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace zvk::console
