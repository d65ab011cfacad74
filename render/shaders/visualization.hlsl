// Shows one G-buffer image of the frame, chosen by the visualization mode, through the raster
// pipeline layout: the ray-tracing parameters and the G-buffer images of set 0.
#include "framebuffer_formats.hlsli"
#include "raytracing_params.hlsli"

[[vk::binding(25, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(45, 0)]] RWTexture2D<float4> gShadingPosition;
[[vk::binding(46, 0)]] RWTexture2D<float4> gShadingNormal;
[[vk::binding(47, 0)]] RWTexture2D<float4> gShadingSpecular;
[[vk::binding(48, 0)]] RWTexture2D<float4> gDiffuse;
[[vk::binding(49, 0)]] RWTexture2D<int> gInstanceId;
[[vk::binding(50, 0)]] RWTexture2D<float4> gDirectLightAccum;
[[vk::binding(51, 0)]] RWTexture2D<float4> gFilteredDirectLight;
[[vk::binding(52, 0)]] RWTexture2D<float4> gIndirectLightAccum;
[[vk::binding(53, 0)]] RWTexture2D<float4> gFilteredIndirectLight;
[[vk::binding(54, 0)]] RWTexture2D<float4> gReflection;
[[vk::binding(55, 0)]] RWTexture2D<float4> gRefraction;
[[vk::binding(56, 0)]] RWTexture2D<float4> gTransparent;
[[vk::binding(57, 0)]] RWTexture2D<float4> gFlow;
[[vk::binding(58, 0)]] RWTexture2D<float4> gReactiveMask;
[[vk::binding(59, 0)]] RWTexture2D<float4> gLockMask;
[[vk::binding(67, 0)]] Texture2D<float4> gDepth;

float4 gammaOf(float4 c) { return float4(pow(max(c.rgb, 0.0), 1.0 / 2.2), 1.0); }

float4 instanceColor(int id) {
    if (id < 0) {
        return float4(0.0, 0.0, 0.0, 0.0);
    }
    uint r = randomWord(uint(id), 0u);
    float3 color;
    for (uint i = 0u; i < 3u; ++i) {
        r = 1664525u * r + 1013904223u;
        color[i] = float(r & 0xFFFFFFu) / 16777216.0;
    }
    return float4(color, 1.0);
}

// White within one pixel of the flow line drawn from the centre of each 32-pixel cell. The centre
// of a cell cut by the image's edge lies outside it and has no flow, as a Direct3D read there gives.
float4 flowLines(float2 P) {
    const float2 m = floor(P / 32.0) * 32.0 + 16.0;
    uint width, height;
    gFlow.GetDimensions(width, height);
    const bool inside = m.x < float(width) && m.y < float(height);
    const float2 e = m + (inside ? gFlow[uint2(m)].xy : float2(0.0, 0.0));
    const float2 d = e - m;
    const float lengthSquared = dot(d, d);
    const float t = lengthSquared > 0.0 ? saturate(dot(P - m, d) / lengthSquared) : 0.0;
    return distance(P, m + d * t) < 1.0 ? float4(1.0, 1.0, 1.0, 1.0) : float4(0.0, 0.0, 0.0, 0.0);
}

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float2 P = uv * RtParams.resolution.xy;
    const uint2 p = uint2(P);
    switch (RtParams.visualizationMode) {
    case 1u: return float4(gShadingPosition[p].rgb, 1.0);
    case 2u: return float4((gShadingNormal[p].rgb + 1.0) * 0.5, 1.0);
    case 3u: return float4(gShadingSpecular[p].rgb, 1.0);
    case 4u: return gammaOf(gDiffuse[p]);
    case 5u: return instanceColor(gInstanceId[p]);
    case 6u: return gammaOf(gDirectLightAccum[p]);
    case 7u: return gammaOf(gFilteredDirectLight[p]);
    case 8u: return gammaOf(gIndirectLightAccum[p]);
    case 9u: return gammaOf(gFilteredIndirectLight[p]);
    case 10u: return float4(gReflection[p].rgb, 1.0);
    case 11u: return float4(gRefraction[p].rgb, 1.0);
    case 12u: return float4(gTransparent[p].rgb, 1.0);
    case 13u: return flowLines(P);
    case 14u: return float4(gReactiveMask[p].rrr, 1.0);
    case 15u: return float4(gLockMask[p].rrr, 1.0);
    case 16u: return float4(gDepth.Load(int3(p, 0)).rrr, 1.0);
    default: return float4(0.5, 0.5, 0.5, 1.0);
    }
}
