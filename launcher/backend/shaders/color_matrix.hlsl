#define MAX_NUM_STOPS 16
// Program "color_matrix": a 4 x 4 matrix over the premultiplied colour, the alpha kept.
#include "common.hlsli"

[[vk::binding(1, 0)]] cbuffer ColorMatrixConstantBuffer {
    float4x4 m_color_matrix;
};

Varyings VSMain(VertexInput input) {
    return PassthroughVertex(input);
}

float4 PSMain(Varyings input) : SV_Target {
    float4 sampled = t0.Sample(s0, input.uv);
    float3 colour = mul(m_color_matrix, sampled).rgb;
    return float4(colour, sampled.a);
}
