// Draws the pixels a RAM decode marked as written into a render target: colour, or with DEPTH
// the depth of the decoded image (colour 0).
struct DrawConstants {
    uint2 Resolution;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> constants;
[[vk::binding(3, 0)]] Texture2D<uint4> gBoolean;

uint2 sourceTexel(float2 uv) {
    return min(uint2(uv * float2(constants.Resolution)), max(constants.Resolution, uint2(1, 1)) - 1u);
}

#ifdef DEPTH
[[vk::binding(2, 0)]] Texture2D<float4> gDepth;

struct DepthOutput {
    float4 color : SV_Target0;
    float depth : SV_Depth;
};

DepthOutput PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const int3 q = int3(sourceTexel(uv), 0);
    if (gBoolean.Load(q).r == 0u) {
        discard;
    }
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = gDepth.Load(q).r;
    return output;
}
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int3 q = int3(sourceTexel(uv), 0);
    if (gBoolean.Load(q).r == 0u) {
        discard;
    }
    return gColor.Load(q);
}
#endif
