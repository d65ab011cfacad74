// Texels of texture memory as the RDP reads them: TMEM is a one-dimensional image of 4,096
// unsigned bytes; the caller passes the image, so the raster pixel shader (one of its texture
// array) and the decode compute shader (a single image) share one decoder.
#ifndef KILN_TEXTURE_DECODE_HLSLI
#define KILN_TEXTURE_DECODE_HLSLI

#include "framebuffer_formats.hlsli"

// x rounded to the nearest integer, halves to even; unlike nearestEven it keeps the sign.
float nearestFloat(float x) {
    const float f = floor(x);
    const float d = x - f;
    if (d > 0.5 || (d == 0.5 && frac(f * 0.5) != 0.0)) {
        return f + 1.0;
    }
    return f;
}

float2 nearestFloat2(float2 x) { return float2(nearestFloat(x.x), nearestFloat(x.y)); }

// One step of the linear congruential generator of the noise inputs; its value in [0, 1).
float lcgStep(inout uint state) {
    state = 1664525u * state + 1013904223u;
    return float(state & 0xFFFFFFu) / 16777216.0;
}

uint tmemByte(Texture1D<uint> tmem, uint address) { return tmem.Load(int2(address & 4095u, 0)).r & 255u; }

// The TMEM address of byte offset k of a texture. Odd rows have their adjacent 32-bit words
// swapped; 32-bit RGBA keeps its blue-alpha half in the high 2 KB, palettes use the high 2 KB.
uint tmemTexelAddress(uint k, bool oddRow, uint address, uint stride, uint mask, bool highHalf) {
    uint a = address + k;
    if (oddRow) {
        // A stride of 0 has a single row: every offset lies in it.
        const uint rowStart = stride == 0u ? 0u : (k / stride) * stride;
        const uint i = k - rowStart;
        a = address + rowStart + (((i / 4u) ^ 1u) * 4u) + (k & 3u);
    }
    a &= mask;
    if (highHalf) {
        a |= 2048u;
    }
    return a & 4095u;
}

float4 textureDecodeGray(uint v) { return float4(float(v), float(v), float(v), float(v)) / 255.0; }

// Texel p of a texture of format fmt (0 RGBA, 1 YUV, 2 colour index, 3 intensity-alpha,
// 4 intensity) and size siz (0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit) at `address` with a row
// `stride` in bytes; tlut is the palette type (0 none, 0x8000 16-bit colour, 0xC000
// intensity-alpha) and palette the 4-bit palette number.
float4 textureDecode(Texture1D<uint> tmem, uint2 p, uint fmt, uint siz, uint address, uint stride, uint tlut,
                     uint palette) {
    const bool rgba32 = fmt == 0u && siz == 3u;
    const uint shift = rgba32 ? 2u : siz;
    const uint mask = (rgba32 || tlut != 0u) ? 2047u : 4095u;
    const bool oddRow = (p.y & 1u) != 0u;
    const uint b = p.y * stride + ((p.x << shift) >> 1);
    const uint k2 = rgba32 ? b : b + 2u;
    // The four texel bytes b0 to b3, fetched in one loop so that the fetch exists once.
    const uint offsets[4] = {b, b + 1u, k2, k2 + 1u};
    uint bytes[4] = {0u, 0u, 0u, 0u};
    [loop] for (uint i = 0u; i < 4u; ++i) {
        const bool highHalf = rgba32 && i >= 2u;
        bytes[i] = tmemByte(tmem, tmemTexelAddress(offsets[i], oddRow, address, stride, mask, highHalf));
    }
    const uint b0 = bytes[0];
    const uint b1 = bytes[1];
    const uint b2 = bytes[2];
    const uint b3 = bytes[3];
    const bool oddX = (p.x & 1u) != 0u;
    const uint n = oddX ? (b0 & 15u) : (b0 >> 4);
    if (tlut != 0u) {
        const uint entryAddress = siz == 0u ? 2048u + (palette << 7) + (n << 3) : 2048u + (b0 << 3);
        uint entry = 0u;
        [loop] for (uint i = 0u; i < 2u; ++i) {
            entry = (entry << 8) | tmemByte(tmem, entryAddress + i);
        }
        if (tlut == 0x8000u) {
            return decodeColor16(entry);
        }
        if (tlut == 0xC000u) {
            const float i = float(entry >> 8) / 255.0;
            return float4(i, i, i, float(entry & 255u) / 255.0);
        }
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    if (siz == 0u) {
        if (fmt == 4u || fmt == 0u) {
            return float4(1.0, 1.0, 1.0, 1.0) * float(n * 17u) / 255.0;
        }
        if (fmt == 3u) {
            const uint i = n & 14u;
            const float intensity = float((i << 4) | (i << 1) | (i >> 2)) / 255.0;
            return float4(intensity, intensity, intensity, float(n & 1u));
        }
        if (fmt == 2u) {
            return float4(1.0, 1.0, 1.0, 1.0) * float((palette << 4) | n) / 255.0;
        }
    } else if (siz == 1u) {
        if (fmt == 4u || fmt == 0u || fmt == 2u) {
            return textureDecodeGray(b0);
        }
        if (fmt == 3u) {
            const float h = float((b0 >> 4) * 17u) / 255.0;
            return float4(h, h, h, float((b0 & 15u) * 17u) / 255.0);
        }
    } else if (siz == 2u) {
        if (fmt == 0u) {
            return decodeColor16((b0 << 8) | b1);
        }
        if (fmt == 3u) {
            return float4(float(b0), float(b0), float(b0), float(b1)) / 255.0;
        }
        if (fmt == 2u || fmt == 4u) {
            return float4(float(b0), float(b1), float(b0), float(b1)) / 255.0;
        }
    } else if (siz == 3u) {
        if (fmt == 0u) {
            return float4(float(b0), float(b1), float(b2), float(b3)) / 255.0;
        }
        if (fmt == 2u || fmt == 3u || fmt == 4u) {
            return oddX ? float4(float(b0), float(b1), float(b0), float(b1)) / 255.0
                        : float4(float(b2), float(b3), float(b2), float(b3)) / 255.0;
        }
    }
    return float4(0.0, 0.0, 0.0, 1.0);
}

#endif
