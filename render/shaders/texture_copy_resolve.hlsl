// The resolve pass: one texel of a multisampled image, the mean of its samples.
struct TextureCopyConstants {
    float2 uvScroll;
    float2 uvScale;
};
[[vk::push_constant]] ConstantBuffer<TextureCopyConstants> constants;
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(trunc(uv * constants.uvScale + constants.uvScroll));
    uint width, height, samples;
    gInput.GetDimensions(width, height, samples);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (uint s = 0u; s < samples; ++s) {
        sum += gInput.Load(texel, int(s));
    }
    return sum / float(max(samples, 1u));
}
