// The final draw of a displayed frame: the game's picture, `videoResolution` pixels of a texture of
// `textureResolution`, stretched over the viewport with the VI's gamma; what lies beyond the
// picture is black. PIXEL_SCALING keeps pixel edges sharp with one blended pixel between them.
struct VideoInterfaceConstants {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
};
[[vk::push_constant]] ConstantBuffer<VideoInterfaceConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const float2 ratio = constants.videoResolution / constants.textureResolution;
#if defined(PIXEL_SCALING)
    const float2 p = uv * constants.videoResolution;
    const float2 n = floor(p + 0.5);
    const float2 sharp = clamp((p - n) / fwidth(p) + n, n - 0.5, n + 0.5);
    const float2 c = sharp / constants.textureResolution;
#else
    const float2 c = uv * ratio;
#endif
    const float2 outside = step(ratio, c);
    const float2 half_texel = 0.5 / constants.textureResolution;
    const float3 color = gInput.SampleLevel(gSampler, clamp(c, half_texel, ratio - half_texel), 0.0).rgb;
    const float3 shown = pow(max(color, 0.0), constants.gamma) * max(1.0 - outside.x - outside.y, 0.0);
    return float4(shown, 1.0);
}
