// The compute filters from one sampled or loaded texture (binding 1) into a storage image
// (binding 2): BICUBIC scaling and the TEXTURE_FILTER of replaced textures, both sampling through
// the nearest clamp sampler (binding 3), and the BOX_FILTER downsample, which loads texels.
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
#if !defined(BOX_FILTER)
[[vk::binding(3, 0)]] SamplerState gSampler;
#endif

#if defined(BICUBIC)
struct BicubicConstants {
    uint2 InputResolution;
    uint2 OutputResolution;
};
[[vk::push_constant]] ConstantBuffer<BicubicConstants> constants;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= constants.OutputResolution)) {
        return;
    }
    const float2 p = float2(id.xy);
    const float2 a = (p - 0.5) + 0.38636366;
    const float2 b = (p + 1.5) - 0.25;
    const float2 size = float2(constants.OutputResolution);
    const float4 A = gInput.SampleLevel(gSampler, float2(a.x, a.y) / size, 0.0);
    const float4 B = gInput.SampleLevel(gSampler, float2(b.x, a.y) / size, 0.0);
    const float4 C = gInput.SampleLevel(gSampler, float2(a.x, b.y) / size, 0.0);
    const float4 D = gInput.SampleLevel(gSampler, float2(b.x, b.y) / size, 0.0);
    const float t = 0.91666669;
    gOutput[id.xy] = lerp(lerp(D, C, t), lerp(B, A, t), t);
}
#elif defined(TEXTURE_FILTER)
struct TextureConstants {
    uint2 TextureSize;
    float2 TexelSize;
};
[[vk::push_constant]] ConstantBuffer<TextureConstants> constants;

// The weights of s0 to s3 by where p lies: inside, at the corners, then along the edges.
float4 filterWeights(uint2 p, uint2 size) {
    const bool left = p.x == 0u;
    const bool right = p.x == size.x - 1u;
    const bool top = p.y == 0u;
    const bool bottom = p.y == size.y - 1u;
    if (!left && !right && !top && !bottom) return float4(0.51982701, 0.20116401, 0.20116401, 0.077846996);
    if (left && top) return float4(0.37579039, 0.23722701, 0.23722701, 0.14975558);
    if (right && top) return float4(0.61301738, 0.0, 0.38698259, 0.0);
    if (left && bottom) return float4(0.61301738, 0.38698259, 0.0, 0.0);
    if (right && bottom) return float4(1.0, 0.0, 0.0, 0.0);
    if (left) return float4(0.44197917, 0.27901042, 0.1710382, 0.10797221);
    if (right) return float4(0.72098958, 0.0, 0.27901042, 0.0);
    if (top) return float4(0.44197917, 0.1710382, 0.27901042, 0.10797221);
    return float4(0.72098958, 0.27901042, 0.0, 0.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint2 size = constants.TextureSize;
    if (any(id.xy >= size)) {
        return;
    }
    const float2 p = float2(id.xy);
    const float2 texel = constants.TexelSize;
    const float4 s0 = gInput.SampleLevel(gSampler, (p + float2(0.1130175, 0.1130175)) * texel, 0.0);
    const float4 s1 = gInput.SampleLevel(gSampler, (p + float2(1.5, 0.11301723)) * texel, 0.0);
    const float4 s2 = gInput.SampleLevel(gSampler, (p + float2(0.11301723, 1.5)) * texel, 0.0);
    // Past the last row or column s3 has weight 0; the load stays inside the image.
    const float4 s3 = gInput.Load(int3(min(id.xy + 1u, size - 1u), 0));
    const float4 w = filterWeights(id.xy, size);
    gOutput[id.xy] = w.x * s0 + w.y * s1 + w.z * s2 + w.w * s3;
}
#elif defined(BOX_FILTER)
struct BoxFilterConstants {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};
[[vk::push_constant]] ConstantBuffer<BoxFilterConstants> constants;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint width, height;
    gOutput.GetDimensions(width, height);
    if (id.x >= width || id.y >= height) {
        return;
    }
    const int2 scale = constants.ResolutionScale;
    const int2 origin = int2(id.xy) * scale + constants.Misalignment;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < scale.y; ++j) {
        for (int i = 0; i < scale.x; ++i) {
            sum += gInput.Load(int3(clamp(origin + int2(i, j), int2(0, 0), constants.Resolution - 1), 0));
        }
    }
    gOutput[id.xy] = sum / float(scale.x * scale.y);
}
#endif
