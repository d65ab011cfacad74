#include "render/core/color_decode.h"

#include <emmintrin.h>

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

std::uint32_t packRgba8(const Vector4& color) {
    const __m128 limit = _mm_set1_ps(255.0f);
    // minps answers its second operand when either is not a number: NaN channels become 255.
    const __m128 c = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(color.data()), limit), limit), _mm_setzero_ps());
    const __m128i whole = _mm_cvttps_epi32(c);
    // 1.99999988 is the float below 2: a fraction of exactly one half stays below 1 and rounds down.
    const __m128 fraction = _mm_mul_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(whole)), _mm_set1_ps(1.99999988f));
    const __m128i channels = _mm_add_epi32(whole, _mm_cvttps_epi32(fraction));
    // Lanes a, b, g, r to bytes in that order: red lands in the top byte of the word.
    const __m128i reversed = _mm_shuffle_epi32(channels, _MM_SHUFFLE(0, 1, 2, 3));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(reversed, reversed), _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
}

}  // namespace Kiln
