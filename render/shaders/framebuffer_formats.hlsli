// The console's framebuffer formats: 16-bit RGBA 5-5-5-1, 32-bit RGBA, the 16-bit depth format,
// the byte order of words exchanged with console memory, and the RDP dither values.
#ifndef KILN_FRAMEBUFFER_FORMATS_HLSLI
#define KILN_FRAMEBUFFER_FORMATS_HLSLI

// x rounded to the nearest integer, halves to even.
uint nearestEven(float x) {
    const float f = floor(x);
    const float d = x - f;
    uint n = uint(f);
    if (d > 0.5 || (d == 0.5 && (n & 1u) != 0u)) {
        n += 1u;
    }
    return n;
}

float4 decodeColor16(uint v) {
    const uint3 c = uint3((v >> 11) & 31u, (v >> 6) & 31u, (v >> 1) & 31u);
    const uint3 wide = (c << 3) | (c >> 2);
    return float4(float3(wide) / 255.0, float(v & 1u));
}

uint encodeColor16(float4 color, uint dither, bool highPrecision) {
    uint3 c;
    c.r = min(nearestEven(clamp(color.r * 255.0, 0.0, 255.0)) + dither, 255u) >> 3;
    c.g = min(nearestEven(clamp(color.g * 255.0, 0.0, 255.0)) + dither, 255u) >> 3;
    c.b = min(nearestEven(clamp(color.b * 255.0, 0.0, 255.0)) + dither, 255u) >> 3;
    const float range = highPrecision ? 65535.0 : 255.0;
    const uint alphaBit = ((nearestEven(color.a * range) % 8u) >> 2) & 1u;
    return (c.r << 11) | (c.g << 6) | (c.b << 1) | alphaBit;
}

uint encodeColor32(float4 color) {
    const float4 c = clamp(color, 0.0, 1.0) * 255.0;
    return (nearestEven(c.r) << 24) | (nearestEven(c.g) << 16) | (nearestEven(c.b) << 8) | nearestEven(c.a);
}

uint encodeDepth16(float z) {
    const uint d = nearestEven(clamp(z, 0.0, 1.0) * 262143.0);
    uint e = 0u;
    while (e < 7u && (d & (0x20000u >> e)) != 0u) {
        e += 1u;
    }
    const uint m = d >> (6u - min(6u, e));
    return (e << 13) | ((m << 2) & 0x1FFCu);
}

float decodeDepth16(uint v) {
    const uint e = (v >> 13) & 7u;
    const uint m = (v & 0x1FFCu) >> 2;
    const uint d = (m << (6u - min(6u, e))) + (0x40000u - (0x40000u >> e));
    return float(d) / 262143.0;
}

// 16-bit values swap their bytes, 32-bit values reverse all four; 4 and 8 bits stay.
uint swapBySiz(uint v, uint siz) {
    if (siz == 2u) {
        return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
    }
    if (siz == 3u) {
        return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }
    return v;
}

// The TEA-based random word of GPU programs.
uint randomWord(uint a, uint b) {
    uint y = a;
    uint z = b;
    uint sum = 0u;
    for (uint i = 0u; i < 16u; ++i) {
        sum += 0x9E3779B9u;
        y += ((z << 4) + 0xA341316Cu) ^ (z + sum) ^ ((z >> 5) + 0xC8013EA4u);
        z += ((y << 4) + 0xAD90777Du) ^ (y + sum) ^ ((y >> 5) + 0x7E95761Eu);
    }
    return y;
}

// Pattern 2's dither of the pixel with this index under this seed.
uint randomDitherValue(uint seed, uint index) { return randomWord(seed, index) & 7u; }

// Pattern 0 magic square, 1 Bayer, anything else none.
uint orderedDitherValue(uint2 q, uint pattern) {
    // The 4 x 4 tables as nibbles, two rows a word: a local array would cost every invocation a
    // scratch copy of the table on CPU drivers.
    const uint row = q.y & 3u;
    const uint shift = ((row & 1u) * 4u + (q.x & 3u)) * 4u;
    if (pattern == 0u) {
        return ((row < 2u ? 0x35247160u : 0x06174253u) >> shift) & 0xFu;  // magic square
    }
    if (pattern == 1u) {
        return ((row < 2u ? 0x15045140u : 0x26376273u) >> shift) & 0xFu;  // Bayer
    }
    return 0u;
}

// Pattern 0 magic square, 1 Bayer, 2 random, anything else none.
uint ditherValue(uint2 q, uint pattern, uint seed, uint index) {
    if (pattern == 2u) {
        return randomDitherValue(seed, index);
    }
    return orderedDitherValue(q, pattern);
}

// FbCommonCB: the push constants of the framebuffer read and write shaders.
struct FramebufferConstants {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
};

#endif
