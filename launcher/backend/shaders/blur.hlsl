#define MAX_NUM_STOPS 16
// Program "blur": one pass of a seven-tap Gaussian along the texel offset, taps outside the
// limits weighing nothing.
#include "common.hlsli"

[[vk::binding(0, 0)]] cbuffer BlurConstantBuffer {
    float4x4 m_transform;
    float2 m_translate;
    float2 m_texelOffset;
    float4 m_weights;
    float2 m_texCoordMin;
    float2 m_texCoordMax;
};

struct BlurVaryings {
    float4 position : SV_Position;
    float2 uv[7] : TEXCOORD;
};

BlurVaryings VSMain(VertexInput input) {
    BlurVaryings output;
    output.position = ToVulkanClip(float4(input.position, 0.0, 1.0));
    for (int i = 0; i < 7; ++i) {
        output.uv[i] = input.uv - float(i - 3) * m_texelOffset;
    }
    return output;
}

float4 PSMain(BlurVaryings input) : SV_Target {
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < 7; ++i) {
        float2 uv = input.uv[i];
        float weight = m_weights[abs(i - 3)] * Inside(uv, m_texCoordMin, m_texCoordMax);
        sum += t0.Sample(s0, float2(uv.x, 1.0 - uv.y)) * weight;
    }
    return sum;
}
