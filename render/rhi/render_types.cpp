/*
 * Finds a format's element size by testing ranges of its number, so renumbering RenderFormat
 * changes the results: BC1_UNORM is 55, falls in 54 to 56 and gives 8.
 */
#include "render/rhi/render_types.h"

namespace rhi {

std::uint32_t renderFormatSize(RenderFormat format) noexcept {
    const auto value = static_cast<std::uint32_t>(format);
    if ((value >= 1 && value <= 4) || (value >= 57 && value <= 62) || (value >= 66 && value <= 74)) {
        return 16;
    }
    if (value >= 5 && value <= 8) {
        return 12;
    }
    // 33 is D32_FLOAT_S8_UINT, 8 bytes amid 4-byte neighbours.
    if ((value >= 9 && value <= 18) || value == 33 || (value >= 54 && value <= 56) ||
        (value >= 63 && value <= 65)) {
        return 8;
    }
    if ((value >= 19 && value <= 32) || (value >= 34 && value <= 36)) {
        return 4;
    }
    if (value >= 37 && value <= 48) {
        return 2;
    }
    return 1;  // the 8-bit formats, UNKNOWN, and anything past the last format
}

}  // namespace rhi
