#define MAX_NUM_STOPS 16
// Program "color": the interpolated colour.
#include "transform.hlsli"

float4 PSMain(Varyings input) : SV_Target {
    return input.colour;
}
