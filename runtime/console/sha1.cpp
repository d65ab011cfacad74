#include "runtime/console/sha1.h"

#include <bit>
#include <cstring>

#include "platform/byte_order.h"

namespace zvk::console {
namespace {

using platform::load_be32;

// Four branch-free groups of 20 rounds over a 16-word rolling schedule.
template <int Group>
inline void round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                  std::uint32_t w) noexcept {
    std::uint32_t f, k;
    if constexpr (Group == 0) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (Group == 1) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (Group == 2) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    const std::uint32_t temp = std::rotl(a, 5) + f + e + k + w;
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = temp;
}

void compress(std::array<std::uint32_t, 5>& h, const std::uint8_t* block) noexcept {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    auto next = [&w](int t) noexcept {
        const std::uint32_t v = std::rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        w[t & 15] = v;
        return v;
    };
    for (int t = 0; t < 16; ++t) round<0>(a, b, c, d, e, w[t]);
    for (int t = 16; t < 20; ++t) round<0>(a, b, c, d, e, next(t));
    for (int t = 20; t < 40; ++t) round<1>(a, b, c, d, e, next(t));
    for (int t = 40; t < 60; ++t) round<2>(a, b, c, d, e, next(t));
    for (int t = 60; t < 80; ++t) round<3>(a, b, c, d, e, next(t));
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes) noexcept {
    std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::size_t full = bytes.size() / 64;
    for (std::size_t i = 0; i < full; ++i) compress(h, bytes.data() + 64 * i);

    // Only the tail is copied for padding; the whole message never is.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - full * 64;
    if (rest != 0) std::memcpy(tail, bytes.data() + full * 64, rest);
    tail[rest] = 0x80;
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    compress(h, tail);
    if (tail_size == 128) compress(h, tail + 64);

    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) {
        platform::store_be32(digest.data() + 4 * i, h[i]);
    }
    return digest;
}

}  // namespace zvk::console
