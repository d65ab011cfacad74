/*
 * Packs staged byte runs end to end in one array that grows but is never shrunk here, and searches
 * their entries newest first, so a later staging hides an earlier one.
 */
#include "render/core/ram_staging_buffer.h"

#include <cstring>

namespace Kiln {

void RamStagingBuffer::append(std::uint32_t tag, std::uint32_t address, const std::uint8_t* bytes,
                              std::uint32_t length) {
    const std::uint32_t offset = size;
    const std::size_t end = static_cast<std::size_t>(offset) + length;
    if (data.size() < end) {
        data.resize(end + end / 2);
    }
    // With a length of 0 the source is not read, yet an entry is still added.
    if (length != 0) {
        std::memcpy(data.data() + offset, bytes, length);
    }
    size = static_cast<std::uint32_t>(end);
    entries.push_back({tag, address, offset, length});
}

// The pointer is into the entry vector, so the next append or clear can invalidate it.
const RamStagingBuffer::Entry* RamStagingBuffer::findEntry(std::uint32_t tag, std::uint32_t address) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->tag <= tag && it->address == address) {
            return &*it;
        }
    }
    return nullptr;
}

void RamStagingBuffer::clear() {
    size = 0;
    entries.clear();
}

}  // namespace Kiln
