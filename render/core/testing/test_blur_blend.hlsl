// A stand-in for the presentation side's blur blend: the second history image over the first at
// the pushed weight, over the whole target.
struct BlendConstants {
    float weight;
};
[[vk::push_constant]] ConstantBuffer<BlendConstants> constants;
[[vk::binding(0, 0)]] Texture2D<float4> gFirst;
[[vk::binding(1, 0)]] Texture2D<float4> gSecond;

float4 VSMain(uint id : SV_VertexID) : SV_Position {
    const float2 corner = float2((id << 1) & 2, id & 2);
    return float4(corner * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const int3 texel = int3(uint2(position.xy), 0);
    return lerp(gFirst.Load(texel), gSecond.Load(texel), constants.weight);
}
