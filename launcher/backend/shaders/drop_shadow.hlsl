#define MAX_NUM_STOPS 16
// Program "drop_shadow": the sampled alpha in the shadow's colour, inside the limits only.
#include "common.hlsli"

[[vk::binding(1, 0)]] cbuffer DropShadowConstantBuffer {
    float2 m_texCoordMin;
    float2 m_texCoordMax;
    float4 m_color;
};

Varyings VSMain(VertexInput input) {
    return PassthroughVertex(input);
}

float4 PSMain(Varyings input) : SV_Target {
    return t0.Sample(s0, input.uv).a * m_color * Inside(input.uv, m_texCoordMin, m_texCoordMax);
}
