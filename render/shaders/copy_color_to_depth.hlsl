// A colour target's pixels as 16-bit colours read as the console's depth words and written as
// depth; the multisampled form writes the smallest depth of the pixel's samples.
#include "framebuffer_formats.hlsli"

struct CopyConstants {
    uint usesHDR;
};
[[vk::push_constant]] ConstantBuffer<CopyConstants> constants;

#ifdef MULTISAMPLE
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

struct DepthOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

float colorAsDepth(float4 color) {
    return decodeDepth16(encodeColor16(color, 0u, constants.usesHDR != 0u));
}

DepthOutput PSMain(float4 position : SV_Position) {
    const int2 p = int2(position.xy);
#ifdef MULTISAMPLE
    uint width, height, samples;
    gInput.GetDimensions(width, height, samples);
    float depth = 1.0;
    for (uint s = 0u; s < samples; ++s) {
        depth = min(depth, colorAsDepth(gInput.Load(p, int(s))));
    }
#else
    const float depth = colorAsDepth(gInput.Load(int3(p, 0)));
#endif
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = depth;
    return output;
}
