// The G-buffer's lighting composed into one image: the diffuse colour lit by the direct and the
// indirect light by the diffuse alpha, plus reflection, refraction and transparency.
[[vk::binding(0, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse;
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight;
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight;
[[vk::binding(5, 0)]] Texture2D<float4> gReflection;
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction;
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent;

float3 toGamma(float3 color) { return pow(max(color, 0.0), 1.0 / 2.2); }

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float4 diffuse = gDiffuse.Sample(gSampler, uv);
    const float w = diffuse.a;
    if (w <= 1e-6) {
        return float4(toGamma(diffuse.rgb), 1.0);
    }
    const float3 light = gDirectLight.Sample(gSampler, uv).rgb + gIndirectLight.Sample(gSampler, uv).rgb;
    const float3 lit = lerp(toGamma(diffuse.rgb), toGamma(diffuse.rgb * light), w);
    const float3 added = gReflection.Sample(gSampler, uv).rgb + gRefraction.Sample(gSampler, uv).rgb +
                         gTransparent.Sample(gSampler, uv).rgb;
    return float4(lit + added, 1.0);
}
