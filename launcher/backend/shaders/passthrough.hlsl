#define MAX_NUM_STOPS 16
// Program "passthrough": the texture alone. The factor stands in for the factor blend, which
// multiplies what the program writes by one value with blending otherwise off: 1 elsewhere.
#include "common.hlsli"

struct PassthroughFactor {
    float4 factor;
};
[[vk::push_constant]] ConstantBuffer<PassthroughFactor> g_factor;

Varyings VSMain(VertexInput input) {
    return PassthroughVertex(input);
}

float4 PSMain(Varyings input) : SV_Target {
    return saturate(t0.Sample(s0, input.uv)) * g_factor.factor;
}
