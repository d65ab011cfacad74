// Converts render-target rows back into the console's pixel format, one output element per
// pixel in console byte order: colour, or with DEPTH the 16-bit depth of sample 0. With PAIR the
// rows are 16-bit colour of even width and each invocation writes two pairs of neighbours, a
// pair a 32-bit word: CPU drivers pay per invocation and per typed store far more than per pixel.
// With RANDOM_DITHER the colour forms take the random dither, and without it the ordered ones or
// none: CPU drivers run both arms of a branch, so the random word's sixteen rounds are paid only
// by the forms for the pattern that asks for them.
#include "framebuffer_formats.hlsli"

[[vk::push_constant]] ConstantBuffer<FramebufferConstants> constants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
#ifdef MULTISAMPLE
[[vk::binding(0, 1)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput;
#endif

float4 loadInput(uint2 q) {
#ifdef MULTISAMPLE
    return gInput.Load(int2(q), 0);
#else
    return gInput.Load(int3(q, 0));
#endif
}

uint writeDither(uint2 q, uint index) {
#ifdef RANDOM_DITHER
    return randomDitherValue(constants.ditherRandomSeed, index);
#else
    return orderedDitherValue(q, constants.ditherPattern);
#endif
}

#ifdef PAIR
uint encodePixel16(uint2 q, uint index) {
    const uint dither = writeDither(q, index);
    return swapBySiz(encodeColor16(loadInput(q), dither, constants.usesHDR != 0u), 2u);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint pairs = constants.resolution.x / 2u;
    const uint pair = id.x * 2u;
    if (pair >= pairs || id.y >= constants.resolution.y) {
        return;
    }
    const uint2 q = constants.offset + uint2(pair * 2u, id.y);
    const uint index = q.y * constants.resolution.x + q.x;
    // The lower address holds the left pixel: little-endian words keep the console's byte order.
    gOutput[index / 2u] = encodePixel16(q, index) | (encodePixel16(q + uint2(1u, 0u), index + 1u) << 16);
    if (pair + 1u < pairs) {
        gOutput[index / 2u + 1u] =
            encodePixel16(q + uint2(2u, 0u), index + 2u) | (encodePixel16(q + uint2(3u, 0u), index + 3u) << 16);
    }
}
#else
[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= constants.resolution.x || id.y >= constants.resolution.y) {
        return;
    }
    const uint2 q = constants.offset + id.xy;
    const uint index = q.y * constants.resolution.x + q.x;
    const float4 color = loadInput(q);
#ifdef DEPTH
    const uint value = swapBySiz(encodeDepth16(color.r), 2u);
#else
    uint value = 0u;
    if (constants.siz == 1u && (constants.fmt == 4u || constants.fmt == 2u)) {
        value = nearestEven(clamp((q.x & 1u) != 0u ? color.g : color.r, 0.0, 1.0) * 255.0);
    } else if (constants.siz == 2u && constants.fmt == 0u) {
        value = encodeColor16(color, writeDither(q, index), constants.usesHDR != 0u);
    } else if (constants.siz == 3u && constants.fmt == 0u) {
        value = encodeColor32(color);
    }
    value = swapBySiz(value, constants.siz);
#endif
    gOutput[index] = value;
}
#endif
