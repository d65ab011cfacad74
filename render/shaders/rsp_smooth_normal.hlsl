// Smooth normals for a range of triangles: each corner gets the normalised sum of the face
// normals of every corner of the range that lies within distance 1 of it and has its colour.
struct SmoothNormalConstants {
    uint indexStart;
    uint indexCount;
};
[[vk::push_constant]] ConstantBuffer<SmoothNormalConstants> constants;

[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

uint corner(uint face, uint k) { return srcFaceIndices[constants.indexStart + 3u * face + k]; }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint t = id.x;
    const bool active = 3u * t < constants.indexCount;
    float3 sums[3] = {float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0), float3(0.0, 0.0, 0.0)};
    if (active) {
        float3 P[3];
        uint C[3];
        for (uint k = 0u; k < 3u; ++k) {
            P[k] = srcWorldPos[corner(t, k)].xyz;
            C[k] = srcCol[corner(t, k)];
        }
        const uint triangles = constants.indexCount / 3u;
        for (uint f = 0u; f < triangles; ++f) {
            const uint3 u = uint3(corner(f, 0u), corner(f, 1u), corner(f, 2u));
            const float3 p0 = srcWorldPos[u.x].xyz;
            const float3 normal = normalize(cross(srcWorldPos[u.y].xyz - p0, srcWorldPos[u.z].xyz - p0));
            for (uint j = 0u; j < 3u; ++j) {
                const float3 q = srcWorldPos[u[j]].xyz;
                const uint color = srcCol[u[j]];
                for (uint k = 0u; k < 3u; ++k) {
                    const float3 d = q - P[k];
                    if (dot(d, d) <= 1.0 && color == C[k]) {
                        sums[k] += normal;
                    }
                }
            }
        }
    }
    GroupMemoryBarrierWithGroupSync();
    if (active) {
        for (uint k = 0u; k < 3u; ++k) {
            dstWorldNorm[corner(t, k)] = float4(normalize(sums[k]), 1.0);
        }
    }
}
