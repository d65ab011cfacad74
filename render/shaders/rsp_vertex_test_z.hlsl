// The vertex depth test: when the background depth under the tested vertex is not behind it,
// every triangle of the batch collapses onto that vertex; otherwise the batch's face indices are
// copied. With MULTISAMPLE the background depth is multisampled and sample 0 is read.
struct VertexTestZConstants {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};
[[vk::push_constant]] ConstantBuffer<VertexTestZConstants> constants;

[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;
#ifdef MULTISAMPLE
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth;
#endif

// A position off the image reads depth 0, as a load outside a texture does in Direct3D.
float backgroundDepth(int2 q) {
    uint width, height;
#ifdef MULTISAMPLE
    uint samples;
    gBackgroundDepth.GetDimensions(width, height, samples);
#else
    gBackgroundDepth.GetDimensions(width, height);
#endif
    if (any(q < 0) || q.x >= int(width) || q.y >= int(height)) {
        return 0.0;
    }
#ifdef MULTISAMPLE
    return gBackgroundDepth.Load(q, 0).r;
#else
    return gBackgroundDepth.Load(int3(q, 0)).r;
#endif
}

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const float4 s = screenPos[constants.vertexIndex];
    const int2 q = int2(s.xy * constants.resolutionScale);
    const bool hidden = backgroundDepth(q) <= s.z;
    for (uint i = 0u; i < constants.indexCount; ++i) {
        dstFaceIndices[constants.dstIndexStart + i] =
            hidden ? constants.vertexIndex : srcFaceIndices[constants.srcIndexStart + i];
    }
}
