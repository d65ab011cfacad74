// The blur composite: the current frame's image over the previous one by the pushed alpha.
struct Constants {
    float alpha;
    float3 padding;
};
[[vk::push_constant]] ConstantBuffer<Constants> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gPrevious;
[[vk::binding(2, 0)]] Texture2D<float4> gCurrent;

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const int3 texel = int3(uint2(position.xy), 0);
    return lerp(gPrevious.Load(texel), gCurrent.Load(texel), gConstants.alpha);
}
