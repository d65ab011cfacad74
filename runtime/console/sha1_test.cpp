/*
 * Checks SHA-1 digests against known answers and the two engines against each other. Digests are
 * compared as lower-case hex where an answer is written out, and as raw arrays between engines.
 * The message lengths cluster around the 64-byte block and its padding, where the number of blocks
 * to process changes.
 */
#include "runtime/console/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zvk::console {
namespace {

std::string hex_of(const Sha1Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        // High nibble first, so the byte 0xDA becomes "da".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

std::string sha1_hex(std::string_view text) {
    return hex_of(sha1_digest({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

TEST(Sha1, StandardVectors) {
    struct Case {
        std::string message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // A failure prints the message's size, since the last message is a million bytes long.
    for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.message), c.digest) << c.message.size();
}

// The extension engine (where this CPU has one) gives the portable digest at every length
// around the block and padding edges and over many blocks.
TEST(Sha1, EnginesAgree) {
    std::vector<std::uint8_t> bytes(64 * 70 + 63);
    std::uint32_t x = 0x1234'5678;
    for (std::uint8_t& b : bytes) {
        // The fixed seed gives the same bytes on every run. The top byte is used because the low
        // bits of a generator modulo 2^32 repeat with short periods.
        x = x * 1'664'525u + 1'013'904'223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (const std::size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 64u * 70, 64u * 70 + 63}) {
        const std::span<const std::uint8_t> part(bytes.data(), size);
        // Where the extensions cannot run, both sides come from the portable code and agree
        // trivially; the literal digest below still checks that code.
        EXPECT_EQ(sha1_digest(part, Sha1Engine::cpu_extensions), sha1_digest(part, Sha1Engine::portable)) << size;
    }
    EXPECT_EQ(hex_of(sha1_digest({reinterpret_cast<const std::uint8_t*>("abc"), 3}, Sha1Engine::portable)),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(sha1_engine_available(Sha1Engine::portable));
}

TEST(Sha1, PaddingBoundaries) {
    // 55 bytes pad in one block, 56 and 64 need a second one.
    EXPECT_EQ(sha1_hex(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
    // Padding adds a 0x80 byte and an 8-byte length: 55 + 9 fills 64 exactly, while 56 + 9 = 65
    // spills over.
    EXPECT_EQ(sha1_hex(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
    EXPECT_EQ(sha1_hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

}  // namespace
}  // namespace zvk::console
