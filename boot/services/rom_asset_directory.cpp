/*
 * Finds sections in a big-endian offset table inside the image and hands them out as views,
 * without copying bytes. The constructor checks the revision, the bounds and each offset word once
 * and throws at the first failure, so later calls to section() need only check their index.
 * build_rom_asset_index builds such a directory for one call and passes three of its sections to
 * the reader. The image must outlive the directory and the spans taken from it.
 */
#include "boot/services/rom_asset_directory.h"

#include <stdexcept>

#include "platform/byte_order.h"

namespace zvk::boot::services {
namespace {

constexpr const char* wrong_image = "ROM asset directory belongs to a different or invalid image";
constexpr const char* short_directory = "Short ROM asset directory";
constexpr const char* table_exceeded = "ROM asset directory exceeds its declared table";
constexpr const char* section_leaves = "ROM asset section leaves its image";
constexpr const char* index_unavailable = "ROM asset index is unavailable";

constexpr std::uint32_t max_sections = 4095;
constexpr std::uint32_t npc_sections_needed = 11;

using platform::load_be32;

}  // namespace

RomAssetDirectory::RomAssetDirectory(std::span<const std::uint8_t> image, const RomAssetRecord& record,
                                     std::string_view expected_revision_id)
    : m_image(image), m_revision_id(record.revision_id), m_directory_offset(record.directory_offset),
      m_directory_end(record.directory_end) {
    // An empty expected id is refused even if the record's id is empty too. These bounds also keep
    // the size subtractions below from wrapping.
    if (expected_revision_id.empty() || expected_revision_id != record.revision_id ||
        m_directory_offset % 4 != 0 || m_directory_offset >= m_directory_end || m_directory_end > m_image.size())
        throw std::runtime_error(wrong_image);
    if (m_image.size() - m_directory_offset < 4) throw std::runtime_error(short_directory);
    const std::uint32_t count = load_be32(m_image.data() + m_directory_offset);
    // The table is the count word plus count + 1 offsets, so count + 2 words. At 0x10 with end
    // 0x40, ten sections end exactly at 0x40 and eleven at 0x44, which is refused. The 64-bit sum
    // cannot wrap.
    if (count < 1 || count > max_sections ||
        std::uint64_t{m_directory_offset} + (std::uint64_t{count} + 2) * 4 > m_directory_end)
        throw std::runtime_error(table_exceeded);
    m_section_count = count;
    // Offsets count from the directory's end, so this is the largest one allowed. An offset equal
    // to it is valid and marks the image's end.
    const std::uint64_t room = m_image.size() - m_directory_end;
    std::uint32_t previous = 0;
    // The loop includes word `count`, the end of the last section. Since offsets never decrease,
    // end - begin in section() cannot wrap; equal neighbours make an empty section.
    for (std::uint32_t i = 0; i <= count; ++i) {
        const std::uint32_t offset = offset_word(i);
        if (offset < previous || offset > room) throw std::runtime_error(section_leaves);
        previous = offset;
    }
}

std::uint32_t RomAssetDirectory::offset_word(std::uint32_t index) const {
    const std::uint64_t at = std::uint64_t{m_directory_offset} + 4 + std::uint64_t{index} * 4;
    if (at > m_image.size() || m_image.size() - at < 4) throw std::runtime_error(short_directory);
    return load_be32(m_image.data() + at);
}

std::span<const std::uint8_t> RomAssetDirectory::section(std::uint32_t index) const {
    // The constructor proved every offset word; an index past the table would read beyond it.
    if (index >= m_section_count) throw std::out_of_range("ROM asset section index");
    const std::uint32_t begin = offset_word(index);
    const std::uint32_t end = offset_word(index + 1);
    return m_image.subspan(std::size_t{m_directory_end} + begin, end - begin);
}

bool build_rom_asset_index(NpcCatalogueReader& navigation, std::span<const std::uint8_t> image,
                           const RomAssetRecord& record, std::string_view expected_revision_id) {
    // Clearing comes before the directory is built, so a throw leaves the reader cleared instead
    // of holding an earlier image's catalogue.
    navigation.clear_npc_catalogue();
    const RomAssetDirectory directory(image, record, expected_revision_id);
    if (directory.section_count() < npc_sections_needed) throw std::runtime_error(index_unavailable);
    const auto section_8 = directory.section(8);
    const auto section_9 = directory.section(9);
    const auto section_10 = directory.section(10);
    return navigation.read_npc_catalogue(section_8, section_9, section_10);
}

}  // namespace zvk::boot::services
