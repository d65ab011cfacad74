/*
 * Converts the library file's text to a RomLibrary and back, builds the path of a region's image
 * and reads the region from an image header. The order of `rom_regions` ties these together:
 * RegionIndex turns a key into the index of its row, FormatRomLibrary writes the rows in that
 * order, and RegionOfImage picks its keys by position, so reordering the regions means changing
 * its cases too. Nothing here opens a file; callers pass in text or bytes.
 */
#include "launcher/protocol/rom_library.h"

#include <algorithm>

namespace zvk::launcher::setup {

namespace {

// The first word of an image in cartridge byte order, and where its header keeps the country.
constexpr std::array<std::uint8_t, 4> cartridge_order_magic{0x80, 0x37, 0x12, 0x40};
// Lies below `image_header_bytes` (0x3E < 0x40), so the one size check in RegionOfImage covers
// this byte as well.
constexpr std::size_t country_code_offset = 0x3E;

}  // namespace

std::optional<std::size_t> RegionIndex(std::string_view key) {
    for (std::size_t i = 0; i < rom_regions.size(); ++i)
        if (rom_regions[i].key == key) return i;
    return std::nullopt;
}

RomLibrary ParseRomLibrary(std::string_view text) {
    RomLibrary library;
    std::size_t line_number = 0;
    // Collects what is read while `library` keeps its defaults, so a wrong first or second line
    // can return the untouched defaults.
    RomLibrary read;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a line feed. Without this case `npos + 1` would wrap to 0 and the
        // same text would be read forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++line_number;
        if (line_number == 1) {
            if (line != rom_library_header) return library;
            continue;
        }
        if (line_number == 2) {
            if (!RegionIndex(line)) return library;
            read.selected = std::string(line);
            continue;
        }
        const std::size_t first = line.find('\t');
        // For "us", TAB, "verified", TAB, path the TABs are at 2 and 11: the state is the 8
        // characters from 3, the path starts at 12.
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        const std::optional<std::size_t> region = RegionIndex(line.substr(0, first));
        if (!region || read.rows[*region].present) continue;
        read.rows[*region] = {true, std::string(line.substr(first + 1, second - first - 1)),
                              std::string(line.substr(second + 1))};
    }
    return line_number >= 2 ? read : library;
}

// `selected` is written unchecked, so it must be a region key: ParseRomLibrary drops the whole
// library, rows included, when line two is not one.
std::string FormatRomLibrary(const RomLibrary& library) {
    std::string text = std::string(rom_library_header) + "\n" + library.selected + "\n";
    for (std::size_t i = 0; i < rom_regions.size(); ++i) {
        const RomRow& row = library.rows[i];
        // A row without a state or with a path that would break the file reads as empty.
        const bool usable = !row.state.empty() && row.path.find_first_of("\n\r") == std::string::npos;
        text += std::string(rom_regions[i].key) + "\t" + (usable ? row.state : std::string(rom_state::empty)) + "\t" +
                (usable ? row.path : std::string()) + "\n";
    }
    return text;
}

std::filesystem::path RomImagePath(const std::filesystem::path& profile, std::string_view key) {
    return profile / "roms" / ("zvk-" + std::string(key) + ".z64");
}

std::optional<std::string_view> RegionOfImage(std::span<const std::uint8_t> header) {
    if (header.size() < image_header_bytes || !std::equal(cartridge_order_magic.begin(), cartridge_order_magic.end(), header.begin()))
        return std::nullopt;
    // Reads byte 62, which exists only because the size check above has already returned for
    // shorter input.
    switch (header[country_code_offset]) {
    case 'E': return rom_regions[0].key;
    // Europe and its countries, and Australia: the PAL release.
    case 'P': case 'X': case 'Y': case 'D': case 'F': case 'I': case 'S': case 'U': return rom_regions[1].key;
    case 'J': return rom_regions[2].key;
    default: return std::nullopt;
    }
}

}  // namespace zvk::launcher::setup
