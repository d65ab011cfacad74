// The shared constant buffer of the programs over the "main" vertex stage.
#define TRANSFORM_CONSTANTS 1
#include "common.hlsli"

[[vk::binding(0, 0)]] cbuffer SharedConstantBuffer {
    float4x4 m_transform;
    float2 m_translate;
};

Varyings VSMain(VertexInput input) {
    return MainVertex(input, m_transform, m_translate);
}
