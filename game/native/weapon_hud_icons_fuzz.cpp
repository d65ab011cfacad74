// Fuzzes the weapon icon load with a hostile asset directory: the input gives the section count,
// the sections' lengths and their bytes. The load answers no icons or fifteen valid ones (sizes
// within the limits, one texel per pixel, the opaque box tight around the opaque texels), or
// refuses a directory of fewer than 27 sections with its one message; nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "boot/services/services.h"
#include "game/native/weapon_hud.h"

namespace {

void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

bool valid_icon(const zvk::WeaponHudIcon& icon) {
    const std::uint32_t w = icon.width, h = icon.height;
    if (w == 0 || h == 0 || w % 4 != 0 || w * h > 2'048 || icon.texels.size() != std::size_t{w} * h) return false;
    if (icon.x0 < 0 || icon.y0 < 0 || icon.x0 >= icon.x1 || icon.y0 >= icon.y1 ||
        icon.x1 > static_cast<std::int32_t>(w) || icon.y1 > static_cast<std::int32_t>(h))
        return false;
    std::int32_t x0 = static_cast<std::int32_t>(w), y0 = static_cast<std::int32_t>(h), x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((icon.texels[std::size_t{y} * w + x] & 1u) != 0) {
                x0 = std::min(x0, static_cast<std::int32_t>(x));
                y0 = std::min(y0, static_cast<std::int32_t>(y));
                x1 = std::max(x1, static_cast<std::int32_t>(x + 1));
                y1 = std::max(y1, static_cast<std::int32_t>(y + 1));
            }
    return x0 == icon.x0 && y0 == icon.y0 && x1 == icon.x1 && y1 == icon.y1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t max_sections = 32;
    if (size < 1 + 2 * max_sections) return 0;
    // Byte 0: the section count (mostly 27); then a 16-bit length per section; then the bytes.
    const std::uint32_t count = (data[0] & 0x80) != 0 ? 1 + data[0] % max_sections : 27;
    const std::uint8_t* lengths = data + 1;
    const std::uint8_t* bytes = data + 1 + 2 * max_sections;
    const std::size_t available = size - (1 + 2 * max_sections);
    const std::uint32_t directory_end = 4 + (count + 1) * 4;
    std::vector<std::uint8_t> image(directory_end);
    store_be32(image.data(), count);
    std::size_t taken = 0;
    for (std::uint32_t i = 0; i <= count; ++i) {
        store_be32(image.data() + 4 + 4 * i, static_cast<std::uint32_t>(taken));
        if (i == count) break;
        const std::size_t length = std::min<std::size_t>(std::size_t{lengths[2 * i]} << 8 | lengths[2 * i + 1],
                                                         available - taken);
        taken += length;
    }
    image.insert(image.end(), bytes, bytes + taken);
    const zvk::console::RomAssetRecord record{"zvk-us-r0", 0, directory_end};
    const zvk::boot::services::RomAssetDirectory directory(image, record, "zvk-us-r0");
    std::shared_ptr<const zvk::WeaponHudIconTable> icons;
    try {
        icons = zvk::game::load_weapon_hud_icons(directory);
    } catch (const std::runtime_error& error) {
        if (count >= 27 || std::strcmp(error.what(), "ROM asset index is unavailable") != 0) std::abort();
        return 0;
    }
    if (icons == nullptr) return 0;
    for (const zvk::WeaponHudIcon& icon : *icons)
        if (!valid_icon(icon)) std::abort();
    return 0;
}
