#pragma once
// The RDP's texture image and tile descriptors, and their JSON forms for texture dumps.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace Kiln {

struct TextureImage {
    std::uint32_t address = 0;
    std::uint8_t format = 0;
    std::uint8_t size = 0;    // RDP pixel size: 0 = 4-bit, 1 = 8-bit, 2 = 16-bit, 3 = 32-bit
    std::uint16_t width = 0;  // pixels
};

struct TileDescriptor {
    std::uint8_t fmt = 0;
    std::uint8_t siz = 0;
    std::uint16_t line = 0;  // TMEM words of 8 bytes per row
    std::uint16_t tmem = 0;  // TMEM word address
    std::uint8_t palette = 0;
    std::uint8_t cms = 0;
    std::uint8_t cmt = 0;
    std::uint8_t masks = 0;
    std::uint8_t maskt = 0;
    std::uint8_t shifts = 0;
    std::uint8_t shiftt = 0;
    std::uint16_t uls = 0;  // 10.2 fixed point
    std::uint16_t ult = 0;
    std::uint16_t lrs = 0;
    std::uint16_t lrt = 0;  // after a load block, the block's dxt
};

nlohmann::json toJson(const TextureImage& image);
/// Fixed-point fields are written as the unsigned values they hold.
nlohmann::json toJson(const TileDescriptor& tile);

}  // namespace Kiln
