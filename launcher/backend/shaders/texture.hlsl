#define MAX_NUM_STOPS 16
// Program "texture": the interpolated colour times the texture.
#include "transform.hlsli"

float4 PSMain(Varyings input) : SV_Target {
    return input.colour * t0.Sample(s0, input.uv);
}
