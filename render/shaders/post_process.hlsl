// The frame's motion blur along its flow, then the tonemapping by the average luminance.
#include "raytracing_params.hlsli"

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float4> gFlow;
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float strength = RtParams.motionBlurStrength;
    const uint samples = RtParams.motionBlurSamples;
    const float2 f = gFlow.SampleLevel(gSampler, uv, 0.0).xy / RtParams.resolution.xy;
    float4 color;
    if (strength > 0.0 && samples > 0u && length(f) > 1e-6) {
        float3 sum = float3(0.0, 0.0, 0.0);
        const float2 start = uv - f * strength * 0.5;
        for (uint i = 0u; i < samples; ++i) {
            const float2 at = clamp(start + f * float(i) * strength / float(samples), 0.0, 1.0);
            sum += gInput.SampleLevel(gSampler, at, 0.0).rgb;
        }
        color = float4(sum / float(samples), 1.0);
    } else {
        color = float4(gInput.SampleLevel(gSampler, uv, 0.0).rgb, 1.0);
    }
    const float4 c = max(color, 0.0);
    const float black = RtParams.tonemapBlack;
    const float3 rgb = (c.rgb * RtParams.tonemapExposure / gLumaAvg.Load(int3(0, 0, 0)) - black) /
                       (RtParams.tonemapWhite - black);
    return clamp(float4(rgb, c.a), 0.0, 1.0);
}
