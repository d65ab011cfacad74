#include "render/core/color_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "render/core/hashing.h"

namespace {

TEST(ColorDecode, Color16) {
    EXPECT_EQ(Kiln::decodeColor16(0xF801), (Kiln::Vector4{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Kiln::decodeColor16(0x07C0), (Kiln::Vector4{0.0f, 1.0f, 0.0f, 0.0f}));
    // 0b00001 widens to 0b00001000 | 0b000 = 8.
    EXPECT_EQ(Kiln::decodeColor16(0x0002)[2], 8.0f / 255.0f);
    EXPECT_EQ(Kiln::decodeColor16(0x8000)[0], 132.0f / 255.0f);
}

TEST(ColorDecode, Color32) {
    EXPECT_EQ(Kiln::decodeColor32(0xFF0080FF), (Kiln::Vector4{1.0f, 0.0f, 128.0f / 255.0f, 1.0f}));
}

TEST(ColorDecode, Depth16) {
    EXPECT_EQ(Kiln::decodeDepth16(0), 0.0f);
    EXPECT_EQ(Kiln::decodeDepth16(0xFFFF), 1.0f);
    // Exponent 0: mantissa << 6.
    EXPECT_EQ(Kiln::decodeDepth16(0x0004), 64.0f / 262143.0f);
    // Exponent 1: (m << 5) + 0x20000.
    EXPECT_EQ(Kiln::decodeDepth16(0x2000), 131072.0f / 262143.0f);
}

// The tools' conversions written out as their own steps, as the checks below compare them.
float depthByItsSteps(std::uint16_t v) {
    const std::uint32_t e = v >> 13;
    const std::uint32_t m = (v >> 2) & 0x7FF;
    const std::int64_t z = (std::int64_t{m} << (6 - std::min<std::uint32_t>(e, 6))) - (0x40000 >> e) + 0x40000;
    return static_cast<float>(static_cast<double>(z) / 262143.0);
}

Kiln::Vector4 color16ByItsSteps(std::uint16_t v) {
    const auto widen = [](std::uint32_t c) { return static_cast<float>(((c << 3) | (c >> 2)) / 255.0); };
    return {widen((v >> 11) & 0x1F), widen((v >> 6) & 0x1F), widen((v >> 1) & 0x1F), (v & 1) != 0 ? 1.0f : 0.0f};
}

std::uint32_t channelByItsSteps(float x) {
    float c = 255.0f * x;
    c = std::isnan(c) ? 255.0f : std::min(c, 255.0f);
    c = std::max(c, 0.0f);
    const float t = std::trunc(c);
    return static_cast<std::uint32_t>(t) + static_cast<std::uint32_t>((c - t) * 1.99999988f);
}

// Every 16-bit input: the core's decoders, which the tools' names are, agree bit for bit with the
// tools' own formulas (exponents 6 and 7 shift by zero either way; float division by 255 and
// 262143 rounds as double division rounded to float).
TEST(ColorDecode, EverySixteenBitInputDecodesAsTheToolsStepsSay) {
    for (std::uint32_t v = 0; v <= 0xFFFF; v++) {
        const auto value = static_cast<std::uint16_t>(v);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(Kiln::unpackDepth16(value)),
                  std::bit_cast<std::uint32_t>(depthByItsSteps(value)))
            << std::hex << v;
        const Kiln::Vector4 color = Kiln::unpackFillColor16(value);
        const Kiln::Vector4 expected = color16ByItsSteps(value);
        for (std::size_t c = 0; c < 4; c++) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(color[c]), std::bit_cast<std::uint32_t>(expected[c])) << std::hex << v;
        }
    }
    EXPECT_EQ(Kiln::unpackDepth16(0xFFFF), 1.0f);
    EXPECT_EQ(Kiln::unpackDepth16(0), 0.0f);
    EXPECT_EQ(Kiln::unpackFillColor16(0xFFFF), (Kiln::Vector4{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(Kiln::unpackFillColor16(0xFFFE), (Kiln::Vector4{1.0f, 1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(Kiln::unpackFillColor32(0x80FF0001), (Kiln::Vector4{128.0f / 255.0f, 1.0f, 0.0f, 1.0f / 255.0f}));
}

TEST(ColorDecode, PackRgba8RoundsHalvesDownAndLimitsEachChannel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Kiln::Vector4 color;
        std::uint32_t packed;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x7F7F7F7Fu},  // 127.5 rounds down
        {{1.0f, 0.0f, 0.0f, 1.0f}, 0xFF0000FFu},
        {{2.0f, -1.0f, nan, 0.999f}, 0xFF00FFFFu},  // 254.745 rounds up
        {{inf, -inf, -nan, 0.0f}, 0xFF00FF00u},
        {{1.0f, 0.0f, 1.0f, 0.5f}, 0xFF00FF7Fu},
        {{0.25f, 0.75f, 0.25f, 0.5f}, 0x40BF407Fu},
    };
    for (const Case& c : cases) EXPECT_EQ(Kiln::packRgba8(c.color), c.packed) << std::hex << c.packed;
    // Each lane against the steps, over a range wider than 0 to 1 in steps finer than a byte.
    for (int k = -600; k <= 6000; k++) {
        const float x = static_cast<float>(k) / 4096.0f;
        const float y = std::nextafter(x, 2.0f);
        const std::uint32_t expected = channelByItsSteps(x) << 24 | channelByItsSteps(y) << 16 |
                                       channelByItsSteps(1.0f - x) << 8 | channelByItsSteps(x * 0.5f);
        ASSERT_EQ(Kiln::packRgba8({x, y, 1.0f - x, x * 0.5f}), expected) << x;
    }
}

TEST(Hashing, Xxh3AndFnv1a) {
    constexpr std::string_view abc = "abc";
    EXPECT_EQ(Kiln::xxh3Hash(abc.data(), abc.size()), 0x78af5f94892f3950ULL);
    EXPECT_EQ(Kiln::xxh3Hash(nullptr, 0), Kiln::xxh3Hash("", 0));
    // FNV-1a 64 of the single byte 'a', and of the bytes 'a', 'b' least significant first.
    EXPECT_EQ(Kiln::fnv1aHash(static_cast<std::uint8_t>('a')), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(Kiln::fnv1aHash(static_cast<std::uint16_t>(0x6261)), 0x089c4407b545986aULL);
    EXPECT_EQ(Kiln::FnvHash{}(std::uint32_t{7}), Kiln::fnv1aHash(std::uint32_t{7}));
}

}  // namespace
