#pragma once
// The directory of asset sections inside the game image, read straight from the image by native
// features of the port. Every check failure throws; no partial directory is ever used.

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/console/console.h"

namespace zvk::boot::services {

using console::RomAssetRecord;

class RomAssetDirectory {
public:
    /// Throws std::runtime_error unless the image holds a well-formed directory of the expected revision.
    RomAssetDirectory(std::span<const std::uint8_t> image, const RomAssetRecord& record,
                      std::string_view expected_revision_id);

    std::uint32_t section_count() const noexcept { return m_section_count; }
    /// Section `index` (below the section count) as a byte range of the image.
    std::span<const std::uint8_t> section(std::uint32_t index) const;

private:
    std::uint32_t offset_word(std::uint32_t index) const;

    std::span<const std::uint8_t> m_image;
    std::string_view m_revision_id;
    std::uint32_t m_directory_offset;
    std::uint32_t m_directory_end;
    std::uint32_t m_section_count = 0;
};

/// The part of the navigation mod's state that the ROM asset index fills.
class NpcCatalogueReader {
public:
    virtual void clear_npc_catalogue() = 0;
    virtual bool read_npc_catalogue(std::span<const std::uint8_t> section_8, std::span<const std::uint8_t> section_9,
                                    std::span<const std::uint8_t> section_10) = 0;

protected:
    ~NpcCatalogueReader() = default;
};

/// Clears the catalogue and reads it from sections 8, 9 and 10; the reader's result. Throws the
/// directory's failures and "ROM asset index is unavailable" below 11 sections.
bool build_rom_asset_index(NpcCatalogueReader& navigation, std::span<const std::uint8_t> image,
                           const RomAssetRecord& record, std::string_view expected_revision_id);

}  // namespace zvk::boot::services
