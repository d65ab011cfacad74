#pragma once
// The game-image library of a profile as ZVK-Setup keeps it: one image a region in the profile's
// "roms" folder, its state, and the selected region, in the library file the launcher reads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/protocol/setup_helper_protocol.h"

namespace zvk::launcher::setup {

struct RomRow {
    bool present = false;   // the file holds a row for the region
    std::string state;
    std::string path;
    bool verified() const noexcept { return state == rom_state::verified && !path.empty(); }
};

struct RomLibrary {
    std::string selected{rom_regions[0].key};
    std::array<RomRow, rom_regions.size()> rows;   // in the order of `rom_regions`
};

/// The index of a region key in `rom_regions`; nothing for another text.
std::optional<std::size_t> RegionIndex(std::string_view key);

/// Reads the library as the launcher does: a file whose first two lines are not exactly the
/// header and a region key is an empty library with "us" selected; of several rows of one region
/// the first counts; a row needs two TABs, and its path is everything after the second.
RomLibrary ParseRomLibrary(std::string_view text);
/// The file's text: header, selected region, then a row for every region, line feeds only.
std::string FormatRomLibrary(const RomLibrary& library);

/// Where the profile keeps the image of a region: roms/zvk-<key>.z64.
std::filesystem::path RomImagePath(const std::filesystem::path& profile, std::string_view key);

/// The region a game image's header names by its country code (cartridge byte order only);
/// nothing when the header names none of the three.
std::optional<std::string_view> RegionOfImage(std::span<const std::uint8_t> header);
/// The bytes `RegionOfImage` reads.
inline constexpr std::size_t image_header_bytes = 0x40;

}  // namespace zvk::launcher::setup
