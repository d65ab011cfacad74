/*
 * Computes SHA-1 digests with either portable code or the x86 SHA instructions. sha1_digest picks
 * a block function, runs it over the full 64-byte blocks directly in the input, then over a local
 * copy of the remaining bytes with padding and length added. Both block functions take and leave
 * the same five state words in the same order, so they are interchangeable. A request for the
 * extensions falls back to portable code when the CPU lacks them.
 */
#include "runtime/console/sha1.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/byte_order.h"
#include "platform/cpu_features.h"

namespace zvk::console {
namespace {

using platform::load_be32;

// Four branch-free groups of 20 rounds over a 16-word rolling schedule.
template <int Group>
inline void round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                  std::uint32_t w) noexcept {
    std::uint32_t f, k;
    if constexpr (Group == 0) {
        // Takes the bit of c where b is 1 and of d where b is 0, without a branch.
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (Group == 1) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (Group == 2) {
        // Majority: a bit is 1 when at least two of b, c and d have it set.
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
    // Sixteen slots suffice because a new word needs only those 3, 8, 14 and 16 back, taken modulo
    // 16: t = 16 reads slots 13, 8, 2 and 0, then overwrites slot 0, the oldest. Calls must
    // therefore run in order of t.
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

using Blocks = void (*)(std::array<std::uint32_t, 5>&, const std::uint8_t*, std::size_t) noexcept;

void portable_blocks(std::array<std::uint32_t, 5>& h, const std::uint8_t* data, std::size_t blocks) noexcept {
    for (std::size_t i = 0; i < blocks; ++i) compress(h, data + 64 * i);
}

#if defined(__x86_64__)
#define ZVK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

/// Four rounds with the function of group F: `e` receives the next E (plus schedule words) from
/// the A of four rounds back.
template <int F>
ZVK_SHA_TARGET inline void four_rounds(__m128i& abcd, __m128i& e, __m128i& previous, __m128i w) noexcept {
    // The next E comes from the old A held in previous, so previous may take the current state
    // only after this line and before abcd is replaced.
    e = _mm_sha1nexte_epu32(previous, w);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

/// The next four schedule words from the sixteen before them.
ZVK_SHA_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2, __m128i w3) noexcept {
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

ZVK_SHA_TARGET void extension_blocks(std::array<std::uint32_t, 5>& h, const std::uint8_t* data,
                                     std::size_t blocks) noexcept {
    // Reverses all 16 bytes, which both fixes the byte order and puts the earliest word in the top
    // lane, where the SHA instructions expect it.
    const __m128i big_endian = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    // 0x1B reverses the four lanes so that A sits on top; the same shuffle undoes it before the
    // store.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h.data())), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (std::size_t i = 0; i < blocks; ++i, data += 64) {
        const __m128i abcd_start = abcd;
        const __m128i e_start = e;
        __m128i w[4];
        for (int j = 0; j < 4; ++j)
            w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), big_endian);
        // Rounds 0-3 take E as it stands; every later group derives it.
        e = _mm_add_epi32(e, w[0]);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
        four_rounds<0>(abcd, e, previous, w[1]);
        four_rounds<0>(abcd, e, previous, w[2]);
        four_rounds<0>(abcd, e, previous, w[3]);
// Arguments a to d are slots from oldest to newest, and the new words replace the oldest. Sixteen
// uses after the four loaded groups make 20 groups of four, or 80 rounds.
#define ZVK_SHA_GROUP(F, a, b, c, d)                  \
    w[a] = next_words(w[a], w[b], w[c], w[d]);        \
    four_rounds<F>(abcd, e, previous, w[a]);
        ZVK_SHA_GROUP(0, 0, 1, 2, 3)
        ZVK_SHA_GROUP(1, 1, 2, 3, 0) ZVK_SHA_GROUP(1, 2, 3, 0, 1) ZVK_SHA_GROUP(1, 3, 0, 1, 2)
        ZVK_SHA_GROUP(1, 0, 1, 2, 3) ZVK_SHA_GROUP(1, 1, 2, 3, 0)
        ZVK_SHA_GROUP(2, 2, 3, 0, 1) ZVK_SHA_GROUP(2, 3, 0, 1, 2) ZVK_SHA_GROUP(2, 0, 1, 2, 3)
        ZVK_SHA_GROUP(2, 1, 2, 3, 0) ZVK_SHA_GROUP(2, 2, 3, 0, 1)
        ZVK_SHA_GROUP(3, 3, 0, 1, 2) ZVK_SHA_GROUP(3, 0, 1, 2, 3) ZVK_SHA_GROUP(3, 1, 2, 3, 0)
        ZVK_SHA_GROUP(3, 2, 3, 0, 1) ZVK_SHA_GROUP(3, 3, 0, 1, 2)
#undef ZVK_SHA_GROUP
        e = _mm_sha1nexte_epu32(previous, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h.data()), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e, 3));
}
#undef ZVK_SHA_TARGET
#else
constexpr Blocks extension_blocks = portable_blocks;
#endif

Blocks blocks_for(Sha1Engine engine) noexcept {
    return engine == Sha1Engine::cpu_extensions && sha1_engine_available(engine) ? extension_blocks : portable_blocks;
}

}  // namespace

bool sha1_engine_available(Sha1Engine engine) noexcept {
    return engine == Sha1Engine::portable || platform::cpu_has_sha_extensions();
}

Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes) noexcept {
    return sha1_digest(bytes, Sha1Engine::cpu_extensions);
}

Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes, Sha1Engine engine) noexcept {
    const Blocks run_blocks = blocks_for(engine);
    std::array<std::uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::size_t full = bytes.size() / 64;
    run_blocks(h, bytes.data(), full);

    // Only the tail is copied for padding; the whole message never is.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - full * 64;
    // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
    if (rest != 0) std::memcpy(tail, bytes.data() + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8-byte length need nine bytes: a rest of 55 fills 64 exactly, while 56
    // needs a second block.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    // Stores the length big-endian in the last eight bytes: 3 input bytes are 24 bits, so the
    // final byte is 0x18 and the other seven are 0.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    run_blocks(h, tail, tail_size / 64);

    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) {
        platform::store_be32(digest.data() + 4 * i, h[i]);
    }
    return digest;
}

}  // namespace zvk::console
