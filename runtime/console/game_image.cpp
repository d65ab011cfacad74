/*
 * Turns a game image file into bytes proved to be the linked revision, and builds the RAM contents
 * the guest starts from. Loading validates the linked data, reads the file, reorders its bytes and
 * compares the SHA-1 digest; a refusal leaves the image empty. The boot half copies sections from
 * an image into a big-endian buffer and writes the boot values there, and a last step turns that
 * buffer into the host-order words of guest RAM.
 */
#include "runtime/console/game_image.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "runtime/console/sha1.h"

namespace zvk::console {
namespace {

constexpr std::string_view bindings_invalid =
    "native boot setup failed: linked game descriptor or bindings are invalid\n";
constexpr std::string_view rom_mismatch =
    "native boot setup failed: ROM does not match the revision linked into this executable\n";

void print_error(std::string_view text, std::FILE* messages) {
    if (messages == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), messages);
    std::fflush(messages);
}

std::uint32_t load_raw32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store_raw32(std::uint8_t* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }

using platform::load_be32;
using platform::store_be32;

// A record is checked in full before its bytes are copied, but records are handled in turn: when a
// later one fails, earlier ones are already in the boot buffer, so after a false result its
// contents may be partial.
template <typename Fetch>
bool copy_resident_sections(std::span<const std::uint8_t> image, std::span<std::uint8_t> boot, std::uint32_t count,
                            Fetch fetch) noexcept {
    for (std::uint32_t index = 0; index < count; ++index) {
        execution::SectionRecord s{};
        if (!fetch(index, s)) return false;
        if (s.kind > 1) return false;
        if (s.kind == 1) continue;
        // An address below the KSEG0 base would wrap in the subtraction further down and become a
        // huge offset.
        if (s.vram < kseg0_base || s.vram % 4 != 0 || s.rom_offset % 4 != 0) return false;
        if (s.reserved > s.text_size) return false;
        // Formed in 64 bits: a text of 0xFFFFFFFC and data of 8 would add up to 4 in 32 bits and
        // pass the range checks.
        const std::uint64_t loaded = std::uint64_t{s.text_size} + s.data_size;
        // The offset is compared first so that the subtraction cannot go below zero. In a
        // 0x10000-byte image, offset 0xFF00 leaves 0x100 bytes, so a load of 0x104 is refused.
        if (s.rom_offset > image.size() || loaded > image.size() - s.rom_offset) return false;
        const std::uint64_t off = s.vram - kseg0_base;
        if (off > boot.size() || loaded + s.bss_size > boot.size() - off) return false;
        std::memcpy(boot.data() + off, image.data() + s.rom_offset, loaded);
        std::memset(boot.data() + off + loaded, 0, s.bss_size);
    }
    return true;
}

}  // namespace

void normalise_byte_order(std::span<std::uint8_t> image) noexcept {
    if (image.size() < 4) return;
    const std::uint8_t* h = image.data();
    const std::size_t words = image.size() / 4;
    if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
        for (std::size_t i = 0; i < words; ++i) {
            const std::uint32_t v = load_raw32(image.data() + 4 * i);
            // Swaps the two bytes of each halfword, whatever the host's byte order: 37 80 40 12
            // becomes 80 37 12 40.
            store_raw32(image.data() + 4 * i, ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu));
        }
        // A tail of two or three bytes still holds one pair to swap; in a 7-byte image that is
        // bytes 4 and 5.
        if (image.size() % 4 >= 2) std::swap(image[4 * words], image[4 * words + 1]);
    } else if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
        for (std::size_t i = 0; i < words; ++i)
            store_raw32(image.data() + 4 * i, __builtin_bswap32(load_raw32(image.data() + 4 * i)));
    }
}

bool load_game_image(const char* path, GameImage& image, const LinkedGameData& data, std::FILE* messages) {
    image.clear();
    if (validate_game_data(data) != 0) {
        print_error(bindings_invalid, messages);
        return false;
    }
    const RevisionRow* linked = find_revision(data.revisions, data.descriptor->revision_id);
    if (linked == nullptr || path == nullptr) return false;

    // A FIFO or device is refused unopened: nothing the user names can make the load wait.
    const platform::ReadFileResult read = platform::read_regular_file(path, game_image_size, image);
    // A read that succeeds can still be too short, so the size is tested too, and it is saved for
    // the message before the image is emptied.
    if (read != platform::ReadFileResult::read || image.size() != game_image_size) {
        const std::size_t size = image.size();
        image.clear();
        std::string why;
        switch (read) {
        case platform::ReadFileResult::missing: why = "does not exist"; break;
        case platform::ReadFileResult::not_regular: why = "is not a regular file"; break;
        case platform::ReadFileResult::too_large: why = "is larger than 32 MiB"; break;
        case platform::ReadFileResult::read: why = "is " + std::to_string(size) + " bytes, not 32 MiB"; break;
        default: why = "cannot be read"; break;
        }
        print_error("native boot setup failed: game image " + std::string(path) + " " + why + "\n", messages);
        return false;
    }
    return identify_game_image(image, data, messages);
}

bool identify_game_image(GameImage& image, const LinkedGameData& data, std::FILE* messages) {
    const RevisionRow* linked =
        data.descriptor != nullptr ? find_revision(data.revisions, data.descriptor->revision_id) : nullptr;
    // Must come before the digest, which is taken over cartridge order; a swapped copy of the
    // right game then gives the same digest.
    normalise_byte_order(image);
    if (linked == nullptr || image.size() != game_image_size || sha1_digest(image) != linked->sha1) {
        image.clear();
        print_error(rom_mismatch, messages);
        return false;
    }
    return true;
}

BootMemoryImage::BootMemoryImage()
    : m_bytes(static_cast<std::uint8_t*>(::operator new[](execution::rdram_size, std::align_val_t{32}))) {
    std::memset(m_bytes.get(), 0, execution::rdram_size);
}

bool load_resident_sections(std::span<const std::uint8_t> image, std::span<std::uint8_t> boot_image,
                            std::span<const execution::SectionRecord> sections) noexcept {
    return copy_resident_sections(image, boot_image, static_cast<std::uint32_t>(sections.size()),
                                  [&](std::uint32_t index, execution::SectionRecord& out) {
                                      out = sections[index];
                                      return true;
                                  });
}

bool write_boot_values(std::span<std::uint8_t> boot_image) noexcept {
    struct BootValue {
        std::uint32_t offset;
        std::uint32_t value;
    };
    static constexpr BootValue values[] = {
        {0x300, 1},           // television type: NTSC
        {0x304, 0},           // ROM type: cartridge
        {0x308, 0xB0000000},  // ROM base address
        {0x30C, 0},           // reset type: cold
        {0x314, 0},           // operating-system version
        {0x318, execution::rdram_size},  // memory size
    };
    // The whole RAM size is required although the last value ends at 0x31C, and a short buffer is
    // refused before anything is written.
    if (boot_image.size() < execution::rdram_size) return false;
    for (const BootValue& v : values) {
        if (boot_image.size() - v.offset < 4) return false;
        store_be32(boot_image.data() + v.offset, v.value);
    }
    return true;
}

void copy_boot_image_to_guest_ram(std::span<const std::uint8_t> boot_image, std::uint8_t* guest_ram) noexcept {
    // The stored word has the value the guest would read, in host order: 12 34 56 78 becomes 78 56
    // 34 12 on a little-endian host. One to three bytes left at the end are not copied.
    for (std::size_t k = 0; k + 4 <= boot_image.size(); k += 4)
        store_raw32(guest_ram + k, load_be32(boot_image.data() + k));
}

}  // namespace zvk::console
