// A depth target's pixels as the console's 16-bit depth words read back as 16-bit colours; the
// multisampled form takes the smallest depth of the pixel's samples.
#include "framebuffer_formats.hlsli"

#ifdef MULTISAMPLE
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const int2 p = int2(position.xy);
#ifdef MULTISAMPLE
    uint width, height, samples;
    gInput.GetDimensions(width, height, samples);
    float depth = 1.0;
    for (uint s = 0u; s < samples; ++s) {
        depth = min(depth, gInput.Load(p, int(s)).r);
    }
#else
    const float depth = gInput.Load(int3(p, 0)).r;
#endif
    return decodeColor16(encodeDepth16(depth));
}
