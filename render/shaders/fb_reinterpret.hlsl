// Reads a tile copy's texels as another pixel size or format, as a texture load of the
// framebuffer's bytes would have: 16-bit colour read as 8-bit palette indices, 8-bit read as
// intensity or intensity-alpha, 16-bit colour read as 16-bit intensity-alpha.
#include "framebuffer_formats.hlsli"

struct ReinterpretConstants {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;  // palette type + 1; 0 without a palette
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};
[[vk::push_constant]] ConstantBuffer<ReinterpretConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint4> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

uint tlutByte(uint address) { return gInputTLUT.Load(int2(address & 4095u, 0)).r; }

uint byteOfChannel(float value) { return nearestEven(clamp(value, 0.0, 1.0) * 255.0); }

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint2 c = id.xy;
    if (any(c >= constants.resolution)) {
        return;
    }
    const uint s = uint(floor(float(c.x) * constants.sampleScale));
    const float4 color = gInputColor.Load(int3(s, c.y, 0));
    float4 result = color;
    if (constants.srcFmt == 0u && constants.srcSiz == 2u && constants.dstSiz == 1u && constants.tlutFormat > 0u) {
        const uint2 q = c + constants.ditherOffset;
        const uint d = ditherValue(q, constants.ditherPattern, constants.ditherRandomSeed,
                                   q.y * constants.resolution.x + q.x);
        const uint v = encodeColor16(color, d, constants.usesHDR != 0u);
        const uint b = (c.x & 1u) == 0u ? v >> 8 : v & 255u;
        const uint entry = tlutByte(2048u + 8u * b) << 8 | tlutByte(2049u + 8u * b);
        const uint type = constants.tlutFormat - 1u;
        if (type == 0x8000u) {
            result = decodeColor16(entry);
        } else if (type == 0xC000u) {
            result = float4(float3(1.0, 1.0, 1.0) * float(entry >> 8) / 255.0, float(entry & 255u) / 255.0);
        } else {
            result = float4(0.0, 0.0, 0.0, 1.0);
        }
    } else if (constants.srcSiz == 1u && (constants.dstFmt == 2u || constants.dstFmt == 4u) && constants.dstSiz == 1u) {
        const uint m = byteOfChannel((s & 1u) != 0u ? color.g : color.r);
        result = float4(m, m, m, m) / 255.0;
    } else if (constants.srcSiz == 1u && constants.dstFmt == 3u && constants.dstSiz == 1u) {
        const uint m = byteOfChannel((s & 1u) != 0u ? color.g : color.r);
        const uint h = m >> 4;
        const uint l = m & 15u;
        result = float4(float3(1.0, 1.0, 1.0) * float((h << 4) | h) / 255.0, float((l << 4) | l) / 255.0);
    } else if (constants.srcFmt == 0u && constants.srcSiz == 2u && constants.dstFmt == 3u && constants.dstSiz == 2u) {
        const uint4 n = uint4(round(clamp(color.rgb * 1023.0, 0.0, 1023.0)), 0u);
        const uint u = n.r << 22 | n.g << 12 | n.b << 2 | (color.a > 0.0 ? 3u : 0u);
        result = float4(float3(1.0, 1.0, 1.0) * float(u >> 16) / 65535.0, float(u & 0xFFFFu) / 65535.0);
    }
    gOutput[c] = result;
}
