/*
 * Computes SHA-256 over data that may arrive in pieces. The constructor picks one of two block
 * functions, and the hashing then goes through that pointer. update sends whole 64-byte blocks
 * straight from the caller's memory and keeps a tail of at most 63 bytes in m_block, which the
 * next update or finish completes. finish pads the tail, writes the state out big-endian and
 * resets the object. Both block functions add their result into the same eight state words in the
 * same order, so they are interchangeable.
 */
#include "runtime/diagnostics/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/byte_order.h"
#include "platform/cpu_features.h"

namespace zvk::diagnostics {
namespace {

constexpr std::uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay between 1 and 31, because a shift by 32 would be undefined; the callers here use 2
// to 25.
constexpr std::uint32_t rotr(std::uint32_t x, unsigned n) noexcept { return (x >> n) | (x << (32 - n)); }

void portable_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) noexcept;

// Zero blocks leaves the state alone, which update relies on when less than a block is left.
void portable_blocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data, std::size_t blocks) noexcept {
    for (std::size_t i = 0; i < blocks; ++i) portable_block(state, data + 64 * i);
}

#if defined(__x86_64__)
#define ZVK_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

/// The next four schedule words from the sixteen before them (w0 the oldest four).
ZVK_SHA_TARGET inline __m128i next_words(__m128i w0, __m128i w1, __m128i w2, __m128i w3) noexcept {
    // With w0 holding words 0 to 3, the result is words 16 to 19. The first instruction adds the
    // small sigma of words 1 to 4 to words 0 to 3, and the byte shift across w3 and w2 picks words
    // 9 to 12, the ones seven places back.
    const __m128i with_w7 = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    // Words 18 and 19 depend on the new words 16 and 17; the instruction resolves that dependency
    // itself.
    return _mm_sha256msg2_epu32(with_w7, w3);
}

/// Four rounds with the schedule words w and their constants.
ZVK_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i w, int group) noexcept {
    __m128i message = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_round + 4 * group)));
    // Two rounds use the low two words of message and return the new ABEF. The old ABEF is by
    // definition the new CDGH, so the variables swap roles here and swap back in the second call,
    // leaving both names right after four rounds.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    message = _mm_shuffle_epi32(message, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

// The rounds instruction keeps the state as the word pairs ABEF and CDGH.
ZVK_SHA_TARGET void extension_blocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                                     std::size_t blocks) noexcept {
    // Shuffle mask that reverses the bytes within each 32-bit lane, since message words are
    // big-endian and the load is little-endian.
    const __m128i big_endian = _mm_set_epi64x(0x0C0D0E0F08090A0BLL, 0x0405060700010203LL);
    // Lanes named from the highest down.
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4)), 0x1B);
    // The upper half of efgh (E, F) becomes the low half and the lower half of cdab (A, B) the
    // high half; the blend below joins C, D with G, H in the same way.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (std::size_t i = 0; i < blocks; ++i, data += 64) {
        const __m128i abef_start = abef, cdgh_start = cdgh;
        __m128i w[4];
        for (int j = 0; j < 4; ++j) {
            w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)), big_endian);
            four_rounds(abef, cdgh, w[j], j);
        }
        // w is a ring of the last sixteen schedule words. At group 5, k is 1, so w[1] is the
        // oldest quarter and w[0] the newest, and the new words replace the oldest.
        for (int group = 4; group < 16; ++group) {
            const int k = group & 3;
            w[k] = next_words(w[k], w[(k + 1) & 3], w[(k + 2) & 3], w[(k + 3) & 3]);
            four_rounds(abef, cdgh, w[k], group);
        }
        abef = _mm_add_epi32(abef, abef_start);
        cdgh = _mm_add_epi32(cdgh, cdgh_start);
    }
    // Undoes the regrouping from the top of the function, so that memory again holds a to h in
    // ascending order, as the portable code expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#undef ZVK_SHA_TARGET
#else
// Without the x86 instructions the name stands for the portable function, so blocks_for compiles
// unchanged and gives the same code for either engine.
constexpr Sha256::Blocks extension_blocks = portable_blocks;
#endif

Sha256::Blocks blocks_for(Sha256Engine engine) noexcept {
    // The availability test must come before the extension function is handed out, because its
    // instructions fault on a CPU that lacks them.
    return engine == Sha256Engine::cpu_extensions && Sha256::engine_available(engine) ? extension_blocks : portable_blocks;
}

}  // namespace

bool Sha256::engine_available(Sha256Engine engine) noexcept {
    return engine == Sha256Engine::portable || platform::cpu_has_sha_extensions();
}

Sha256::Sha256() noexcept : Sha256(Sha256Engine::cpu_extensions) {}

Sha256::Sha256(Sha256Engine engine) noexcept : m_blocks(blocks_for(engine)) { reset(); }

void Sha256::reset() noexcept {
    m_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    m_block_used = 0;
    m_total_bytes = 0;
}

namespace {

void portable_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) noexcept {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = platform::load_be32(block + 4 * i);
    }
    // Each later word mixes those 2, 7, 15 and 16 places back, so the loop must run upwards; sums
    // wrap modulo 2^32 as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable is read before it is overwritten;
        // e takes the old d and a is set last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void Sha256::update(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return;      // an empty span may carry a null pointer, which memcpy must not get
    m_total_bytes += bytes.size();
    std::size_t i = 0;
    if (m_block_used > 0) {
        // Tops up a partial block first. With 10 bytes held and 100 arriving, 54 complete the
        // block, and the other 46 become the new tail.
        const std::size_t n = std::min(bytes.size(), m_block.size() - m_block_used);
        std::memcpy(m_block.data() + m_block_used, bytes.data(), n);
        m_block_used += n;
        i = n;
        if (m_block_used < m_block.size()) return;
        compress(m_block.data());
        m_block_used = 0;
    }
    const std::size_t whole = (bytes.size() - i) / 64;
    m_blocks(m_state, bytes.data() + i, whole);
    i += whole * 64;
    if (i < bytes.size()) {
        std::memcpy(m_block.data(), bytes.data() + i, bytes.size() - i);
        m_block_used = bytes.size() - i;
    }
}

void Sha256::update(std::string_view text) noexcept {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Digest Sha256::finish() noexcept {
    // The length must be taken before padding and counts message bytes only.
    const std::uint64_t bits = m_total_bytes * 8;
    m_block[m_block_used++] = 0x80;
    // The last 8 bytes of a block hold the length. A 55-byte message reaches 56 with the marker
    // and still fits; a 56-byte one reaches 57, so this block is zero-filled and compressed and
    // the length goes into another.
    if (m_block_used > 56) {
        std::memset(m_block.data() + m_block_used, 0, 64 - m_block_used);
        compress(m_block.data());
        m_block_used = 0;
    }
    std::memset(m_block.data() + m_block_used, 0, 56 - m_block_used);
    for (int i = 0; i < 8; ++i) m_block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    compress(m_block.data());
    Digest digest{};
    for (int i = 0; i < 8; ++i) {
        platform::store_be32(digest.data() + 4 * i, m_state[i]);
    }
    // Must follow the copy into digest, as it overwrites m_state.
    reset();
    return digest;
}

Sha256::Digest Sha256::of(std::string_view text) noexcept {
    Sha256 hash;
    hash.update(text);
    return hash.finish();
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: byte 0xba becomes the characters b and a.
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    return out;
}

}  // namespace zvk::diagnostics
