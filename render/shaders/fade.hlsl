// A layer laid over the target by an opacity: the pipeline blends by the output's alpha and
// keeps the target's own alpha. With MULTISAMPLE each sample takes the layer's same sample.
struct FadeParams {
    float opacity;
    float3 padding;
};
[[vk::push_constant]] ConstantBuffer<FadeParams> constants;
#ifdef MULTISAMPLE
[[vk::binding(1, 0)]] Texture2DMS<float4> layer;

float4 PSMain(float4 position : SV_Position, uint sampleIndex : SV_SampleIndex) : SV_Target0 {
    return float4(layer.Load(int2(position.xy), int(sampleIndex)).rgb, constants.opacity);
}
#else
[[vk::binding(1, 0)]] Texture2D<float4> layer;

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    return float4(layer.Load(int3(int2(position.xy), 0)).rgb, constants.opacity);
}
#endif
