#pragma once
// The game image: read, brought into cartridge (big-endian) byte order and proved to be the linked
// revision; and the boot memory image, guest RAM as the console's boot code would leave it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "runtime/console/linked_game_data.h"
#include "runtime/execution/execution.h"

namespace zvk::console {

using GameImage = std::vector<std::uint8_t>;   // byte k = cartridge ROM byte k

using execution::kseg0_base;

/// Brings an image whose first word shows the byte-swapped or the word-swapped order into
/// cartridge order; any other first word leaves it as it is.
void normalise_byte_order(std::span<std::uint8_t> image) noexcept;

/// Normalises a read image of game_image_size bytes and checks its digest against the linked
/// revision of the (valid) game data; a mismatch prints its line on `messages` (none when null)
/// and empties the image.
bool identify_game_image(GameImage& image, const LinkedGameData& data, std::FILE* messages = stderr);

/// Reads, normalises and identifies the image against the given game data.
bool load_game_image(const char* path, GameImage& image, const LinkedGameData& data, std::FILE* messages = stderr);
/// The same against the game data linked into the program.
bool load_game_image(const char* path, GameImage& image);

/// 4 MiB of guest RAM in guest byte order (byte k = guest byte 0x80000000 + k), zero-filled and
/// 32-byte aligned.
class BootMemoryImage {
public:
    BootMemoryImage();
    std::span<std::uint8_t> bytes() noexcept { return {m_bytes.get(), execution::rdram_size}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {m_bytes.get(), execution::rdram_size}; }

private:
    struct AlignedDelete {
        void operator()(std::uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t{32}); }
    };
    std::unique_ptr<std::uint8_t[], AlignedDelete> m_bytes;
};

/// Copies every resident section into the boot image; relocatable sections are left to the
/// address space.
bool load_resident_sections(std::span<const std::uint8_t> image, std::span<std::uint8_t> boot_image,
                            std::span<const execution::SectionRecord> sections) noexcept;
/// The same over the sections of the linked translated image.
bool load_resident_sections(std::span<const std::uint8_t> image, std::span<std::uint8_t> boot_image) noexcept;

bool write_boot_values(std::span<std::uint8_t> boot_image) noexcept;

/// Guest RAM keeps host-order words: every 4-byte group of the boot image is reversed on the way.
void copy_boot_image_to_guest_ram(std::span<const std::uint8_t> boot_image, std::uint8_t* guest_ram) noexcept;

}  // namespace zvk::console
