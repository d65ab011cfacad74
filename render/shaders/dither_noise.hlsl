// The dither-noise passes drawn after a draw's blend: a per-pixel noise of up to s / 2 either
// way, s being ditherNoiseStrength x 7 / 255. DITHER_NOISE 0 outputs the upward noise, which
// its pipeline adds; 1 the downward noise and 2 its negated form, which their pipelines
// subtract.
#define RASTER_UBER 1
#include "raster_resources.hlsli"
#include "texture_decode.hlsli"

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const uint2 p = uint2(floor(position.xy));
    uint state = randomWord(FrParams.frameCount, gConstants.renderIndex * (p.y * 65536u + p.x));
    float3 noise;
    noise.r = lcgStep(state);
    noise.g = lcgStep(state);
    noise.b = lcgStep(state);
    const float s = FrParams.ditherNoiseStrength * 7.0 / 255.0;
#if DITHER_NOISE == 0
    return float4(max(noise * s - s / 2.0, 0.0), 0.0);
#elif DITHER_NOISE == 1
    return float4(max(s / 2.0 - noise * s, 0.0), 0.0);
#else
    return float4(max((1.0 - noise) * s, 0.0), 0.0);
#endif
}
