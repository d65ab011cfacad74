#define MAX_NUM_STOPS 16
// Program "creation": the animated pattern, over the element's dimensions and the time.
#define TRANSFORM_CONSTANTS 1
#include "common.hlsli"

[[vk::binding(0, 0)]] cbuffer SharedConstantBuffer {
    float4x4 m_transform;
    float2 m_translate;
    float2 m_dimensions;
    float m_value;
};

Varyings VSMain(VertexInput input) {
    return MainVertex(input, m_transform, m_translate);
}

float4 PSMain(Varyings input) : SV_Target {
    float3 channels = float3(0.0, 0.0, 0.0);
    float l = 0.0;
    for (int i = 0; i < 3; ++i) {
        float2 p = input.uv - 0.5;
        p.x *= m_dimensions.x / m_dimensions.y;
        float z = m_value + 0.07 * i;
        l = length(p);
        float2 moved = input.uv + p / l * (sin(z) + 1.0) * abs(sin(9.0 * l - 2.0 * z));
        float2 m = moved - floor(moved) - 0.5;
        channels[i] = 0.01 / length(m);
    }
    return float4(channels / l, input.colour.a);
}
