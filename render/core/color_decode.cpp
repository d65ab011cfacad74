#include "render/core/color_decode.h"

namespace Kiln {

namespace {

float channel5(std::uint32_t c) { return static_cast<float>((c << 3) | (c >> 2)) / 255.0f; }

float channel8(std::uint32_t c) { return static_cast<float>(c & 0xFF) / 255.0f; }

}  // namespace

Vector4 decodeColor16(std::uint16_t value) {
    return {channel5((value >> 11) & 0x1F), channel5((value >> 6) & 0x1F), channel5((value >> 1) & 0x1F),
            (value & 1) ? 1.0f : 0.0f};
}

Vector4 decodeColor32(std::uint32_t value) {
    return {channel8(value >> 24), channel8(value >> 16), channel8(value >> 8), channel8(value)};
}

float decodeDepth16(std::uint16_t value) {
    const std::int32_t e = (value >> 13) & 7;
    const std::int32_t m = (value >> 2) & 0x7FF;
    const std::int32_t offset = 0x40000 - (0x40000 >> e);
    const std::int32_t depth = value < 0xC000 ? (m << (6 - e)) + offset : m + offset;
    return static_cast<float>(depth) / 262143.0f;
}

}  // namespace Kiln
