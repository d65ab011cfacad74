#pragma once
// Framebuffer bytes copied out of RDRAM while a frame is recorded, so the render side can load a
// framebuffer as the CPU left it at a given pair even after the game has overwritten it.

#include <cstdint>
#include <vector>

namespace Kiln {

struct RamStagingBuffer {
    struct Entry {
        std::uint32_t tag;      // the pair index the bytes were staged for
        std::uint32_t address;  // RDRAM address of the first staged byte
        std::uint32_t offset;   // into data
        std::uint32_t length;
    };

    std::uint32_t size = 0;  // bytes in use
    std::vector<std::uint8_t> data;
    std::vector<Entry> entries;

    void append(std::uint32_t tag, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t length);
    /// The last entry of `address` staged for `tag` or an earlier pair; null when none.
    const Entry* findEntry(std::uint32_t tag, std::uint32_t address) const;
    const std::uint8_t* entryData(const Entry& entry) const { return data.data() + entry.offset; }
    /// Forgets every entry, keeping the storage.
    void clear();
};
static_assert(sizeof(RamStagingBuffer::Entry) == 16);

}  // namespace Kiln
