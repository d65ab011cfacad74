// Decodes a console-order RDRAM image into a colour or depth texture and marks the pixels it
// wrote: every pixel, or with CHANGES only those whose word differs from the current image's,
// which it also counts.
#include "framebuffer_formats.hlsli"

[[vk::push_constant]] ConstantBuffer<FramebufferConstants> constants;
[[vk::binding(1, 0)]] Buffer<uint> gNewInput;
#ifdef CHANGES
[[vk::binding(2, 0)]] Buffer<uint> gCurInput;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount;
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor;
[[vk::binding(1, 1)]] RWTexture2D<float4> gOutputChangeDepth;
[[vk::binding(2, 1)]] RWTexture2D<uint4> gOutputChangeBoolean;

float4 decodeBySiz(uint v) {
    if (constants.siz == 1u) {
        return float4(v, v, v, v) / 255.0;
    }
    if (constants.siz == 2u && constants.fmt == 0u) {
        return decodeColor16(v);
    }
    if (constants.siz == 3u && constants.fmt == 0u) {
        return float4((v >> 24) & 0xFFu, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu) / 255.0;
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= constants.resolution.x || id.y >= constants.resolution.y) {
        return;
    }
    const uint index = id.y * constants.resolution.x + id.x;
    const uint2 t = constants.offset + id.xy;
    const uint word = gNewInput[index];
#ifdef CHANGES
    if (word == gCurInput[index]) {
        gOutputChangeBoolean[t] = uint4(0u, 0u, 0u, 0u);
        return;
    }
#endif
    const uint v = swapBySiz(word, constants.siz);
    if (constants.fmt == 5u) {
        gOutputChangeDepth[t] = float4(decodeDepth16(v), 0.0, 0.0, 0.0);
    } else {
        gOutputChangeColor[t] = decodeBySiz(v);
    }
    gOutputChangeBoolean[t] = uint4(1u, 0u, 0u, 0u);
#ifdef CHANGES
    InterlockedAdd(gOutputCount[0], 1u);
#endif
}
