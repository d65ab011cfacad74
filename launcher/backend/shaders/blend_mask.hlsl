#define MAX_NUM_STOPS 16
// Program "blend_mask": the colour times the mask image's alpha.
#include "common.hlsli"

Varyings VSMain(VertexInput input) {
    return PassthroughVertex(input);
}

float4 PSMain(Varyings input) : SV_Target {
    return t0.Sample(s0, input.uv) * t1.Sample(s0, input.uv).a;
}
