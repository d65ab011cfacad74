#include "render/core/color_decode.h"

#include <gtest/gtest.h>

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
