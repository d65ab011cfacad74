// Blends a draw-alpha group, drawn into the pair's copy targets, back over the colour target
// with the group's alpha.
struct CompositeConstants {
    float alpha;
    float unused0;
    float unused1;
    float unused2;
};
[[vk::push_constant]] ConstantBuffer<CompositeConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const float4 color = gInput.Load(int3(uint2(position.xy), 0));
    return float4(color.rgb, constants.alpha);
}
