// Copies a texture without filtering: output texel uv takes the source texel
// trunc(uv * uvScale + uvScroll). With MULTISAMPLE the source is multisampled and the copy
// resolves it, each texel the mean of its samples.
struct TextureCopyConstants {
    float2 uvScroll;
    float2 uvScale;
};
[[vk::push_constant]] ConstantBuffer<TextureCopyConstants> constants;
#ifdef MULTISAMPLE
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const int2 texel = int2(trunc(uv * constants.uvScale + constants.uvScroll));
#ifdef MULTISAMPLE
    uint width, height, samples;
    gInput.GetDimensions(width, height, samples);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (uint s = 0u; s < samples; ++s) {
        sum += gInput.Load(texel, int(s));
    }
    return sum / float(max(samples, 1u));
#else
    return gInput.Load(int3(texel, 0));
#endif
}
