// The weapon icons of the game image's asset directory: the icon list names items, an item an
// image of one of two families, an image its header and pixels (RGBA or intensity-alpha, odd rows
// swizzled), packed as a raw DEFLATE stream or not. Every image is checked before it is read;
// any failure loads no icon at all.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "boot/services/services.h"
#include "game/native/weapon_hud.h"

namespace zvk::game {

namespace {

namespace hud = weapon_hud;
using boot::services::RomAssetDirectory;

constexpr const char* index_unavailable = "ROM asset index is unavailable";
constexpr std::size_t icon_list_minimum = 50;    // the list's 15 entries end at byte 50
constexpr std::size_t image_header = 32;
constexpr std::size_t packed_stream = 37;
constexpr std::uint32_t item_limit = 65'536;
constexpr std::uint32_t pixel_limit = 2'048;

std::uint32_t be16(const std::uint8_t* p) noexcept { return std::uint32_t{p[0]} << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) noexcept { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

/// A whole raw DEFLATE stream unpacked into `out`: its length, or nullopt when the stream is
/// damaged, ends early or does not fit.
std::optional<std::size_t> inflate_raw(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    inflateEnd(&z);
    if (result != Z_STREAM_END) return std::nullopt;
    return produced;
}

/// One icon image (header and pixels) into `icon`; false when a check fails.
bool decode_icon(std::span<const std::uint8_t> image, WeaponHudIcon& icon) {
    if (image.size() < image_header) return false;
    const std::uint32_t width = image[0], height = image[1], format = image[2] & 15u;
    if (format > 1 || width == 0 || height == 0 || width % 4 != 0 || width * height > pixel_limit) return false;
    const std::uint32_t size = format == 0 ? 4 : 2;
    const std::uint32_t row = width * size;
    if (image.size() < std::size_t{height} * row + image_header) return false;
    const std::uint8_t* pixels = image.data() + image_header;
    const std::uint32_t swizzle = format == 0 ? 8 : 4;
    icon = {};
    icon.width = width;
    icon.height = height;
    icon.texels.resize(std::size_t{width} * height);
    std::int32_t x0 = static_cast<std::int32_t>(width), y0 = static_cast<std::int32_t>(height), x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t at = y * row + x * size;
            if ((y & 1u) != 0) at ^= swizzle;
            const std::uint8_t* p = pixels + at;
            const std::uint16_t texel =
                format == 0 ? static_cast<std::uint16_t>((p[0] >> 3) << 11 | (p[1] >> 3) << 6 | (p[2] >> 3) << 1 | (p[3] >> 7))
                            : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
            icon.texels[std::size_t{y} * width + x] = texel;
            if ((texel & 1u) == 0) continue;
            x0 = std::min(x0, static_cast<std::int32_t>(x));
            y0 = std::min(y0, static_cast<std::int32_t>(y));
            x1 = std::max(x1, static_cast<std::int32_t>(x + 1));
            y1 = std::max(y1, static_cast<std::int32_t>(y + 1));
        }
    }
    if (x1 == 0) return false;  // no opaque pixel
    icon.x0 = x0;
    icon.y0 = y0;
    icon.x1 = x1;
    icon.y1 = y1;
    return true;
}

/// The icon of one list entry; false when the entry, its item or its image fails a check.
bool load_icon(const RomAssetDirectory& directory, std::uint32_t entry, WeaponHudIcon& icon) {
    if ((entry >> 14) != 2) return false;
    const std::span<const std::uint8_t> item =
        rom_asset_span(directory, hud::item_offset_section, hud::item_section, entry & 0x3FFFu);
    if (item.size() < 4 || item.size() > item_limit || (item[2] == 0 && item[3] == 0)) return false;
    const std::uint32_t select = be16(item.data());
    const bool first_family = (select & 0x8000u) != 0;
    const std::span<const std::uint8_t> image =
        rom_asset_span(directory, first_family ? 1 : 3, first_family ? 0 : 2, select & 0x7FFFu);
    if (image.size() < image_header) return false;
    if (image[25] == 0) return decode_icon(image, icon);
    // A packed image: its unpacked size, then a raw DEFLATE stream of the whole image.
    if (image.size() < packed_stream) return false;
    const std::uint32_t unpacked = le32(image.data() + image_header);
    if (unpacked < image_header || unpacked > hud::unpacked_limit) return false;
    std::vector<std::uint8_t> buffer(hud::unpacked_limit);
    const std::optional<std::size_t> produced = inflate_raw(image.subspan(packed_stream), buffer);
    if (!produced || *produced != unpacked) return false;
    return decode_icon({buffer.data(), unpacked}, icon);
}

}  // namespace

std::span<const std::uint8_t> rom_asset_span(const RomAssetDirectory& directory, std::uint32_t offset_section,
                                             std::uint32_t data_section, std::uint32_t index) {
    if (offset_section >= directory.section_count() || data_section >= directory.section_count()) return {};
    const std::span<const std::uint8_t> offsets = directory.section(offset_section);
    if ((std::uint64_t{index} + 2) * 4 > offsets.size()) return {};
    const std::uint32_t begin = be32(offsets.data() + 4 * std::size_t{index});
    const std::uint32_t end = be32(offsets.data() + 4 * std::size_t{index} + 4);
    const std::span<const std::uint8_t> data = directory.section(data_section);
    if (begin > end || end > data.size()) return {};
    return data.subspan(begin, end - begin);
}

std::shared_ptr<const WeaponHudIconTable> load_weapon_hud_icons(const RomAssetDirectory& directory) {
    if (directory.section_count() < hud::icon_sections) throw std::runtime_error(index_unavailable);
    const std::span<const std::uint8_t> list = directory.section(hud::icon_list_section);
    if (list.size() < icon_list_minimum) return {};
    auto table = std::make_shared<WeaponHudIconTable>();
    for (std::uint32_t i = 0; i < table->size(); ++i)
        if (!load_icon(directory, be16(list.data() + 20 + 2 * i), (*table)[i])) return {};
    return table;
}

}  // namespace zvk::game
