#pragma once
// Where a translated program's sections lie in its cartridge image. The translator's section
// records and the cartridge builder both place them by these, so the two cannot drift.

#include <cstdint>

namespace zvk::translator {

/// The resident section's text and data (its bss takes no cartridge bytes).
inline constexpr std::uint32_t resident_rom = 0x1000;
/// The relocatable sections, in address order, each start rounded up to 16 bytes. They lie past
/// the first 2 MiB, where a game keeps its resident code and data and the asset directory.
inline constexpr std::uint32_t overlay_rom = 0x200000;

}  // namespace zvk::translator
