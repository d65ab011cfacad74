#pragma once
// The game's cache of 640-byte cartridge windows in guest RAM, served natively in place of its
// audio source callback. The native lookup keeps the game's own structures exactly as the guest
// routine would, so guest and native code share the one cache; it touches nothing unless the
// routine and the cache are as expected.

#include <cstdint>
#include <optional>

#include "runtime/guest_os/guest_memory_view.h"
#include "runtime/guest_os/internal/native_pi_dma.h"

namespace zvk::guest_os {

struct SourceCacheLayout {
    std::uint32_t routine = 0;
    std::uint32_t header = 0;
    std::uint32_t entries = 0;   // header + 16
    std::uint32_t stamp = 0;
    std::uint32_t busy = 0;      // stamp + 4
};

/// This game's cache: its audio source callback, the cache header and the stamp word.
inline constexpr SourceCacheLayout game_source_cache{0x8000'24C4, 0x800F'1B68, 0x800F'1B78, 0x800A'06D0, 0x800A'06D4};

inline constexpr std::uint32_t source_window_bytes = 640;
inline constexpr std::uint32_t source_cache_entries = 76;
inline constexpr std::uint32_t source_entry_bytes = 20;

struct SourceCacheAnswer {
    std::uint32_t ram_offset = 0;   // guest address - 0x80000000 of the first requested byte
    bool hit = false;
};

/// The RAM offset of image bytes [a, a + n), read into a free window on a miss; nullopt when the
/// routine, the cache or the request is not as the game keeps them, or a miss finds no free window.
std::optional<SourceCacheAnswer> native_source_cache_lookup(const GuestMemoryView& ram, const SourceCacheLayout& layout,
                                                            ImageView image, std::uint32_t a, std::uint32_t n);

}  // namespace zvk::guest_os
