// The second vertex pass, for interpolated frames: world-space positions, normals and the
// motion since the previous frame.
struct WorldConstants {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
[[vk::push_constant]] ConstantBuffer<WorldConstants> constants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<float> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<float> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<float> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

float3 load3(Buffer<float> buffer, uint v) { return float3(buffer[3 * v], buffer[3 * v + 1], buffer[3 * v + 2]); }

float4x4 loadMatrix(StructuredBuffer<float> buffer, uint index) {
    const uint b = 16 * index;
    return float4x4(buffer[b + 0], buffer[b + 1], buffer[b + 2], buffer[b + 3],
                    buffer[b + 4], buffer[b + 5], buffer[b + 6], buffer[b + 7],
                    buffer[b + 8], buffer[b + 9], buffer[b + 10], buffer[b + 11],
                    buffer[b + 12], buffer[b + 13], buffer[b + 14], buffer[b + 15]);
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint i = id.x;
    if (i >= constants.vertexCount) {
        return;
    }
    const uint v = constants.vertexStart + i;
    const uint m = srcIndices[v];
    const float3 p = load3(srcPos, v) - load3(srcVel, v) * (1.0 - constants.curFrameWeight);
    const float4 position = mul(float4(p, 1.0), loadMatrix(worldMats, m));
    dstPos[v] = position;
    const float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);
    dstNorm[v] = all(n == 0.0) ? float4(0.0, 0.0, 0.0, 1.0)
                               : float4(normalize(mul(float4(n, 0.0), loadMatrix(invTWorldMats, m)).xyz), 1.0);
    const float3 previous = load3(srcPos, v) - load3(srcVel, v) * (1.0 - constants.prevFrameWeight);
    dstVel[v] = position - mul(float4(previous, 1.0), loadMatrix(prevWorldMats, m));
}
