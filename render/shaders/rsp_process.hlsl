// The first vertex pass: each vertex's screen position, texture coordinate and lit colour from
// the workload's streams, as the RSP would have computed them. Formatted buffers hold one
// 32-bit value per element; the record buffers are read as flat words.
struct ProcessConstants {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};
[[vk::push_constant]] ConstantBuffer<ProcessConstants> constants;

[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<float> rspViewportVector;  // scale xyz, translate xyz
[[vk::binding(14, 0)]] StructuredBuffer<float> rspFogVector;       // mul, offset
[[vk::binding(15, 0)]] StructuredBuffer<float> rspLightVector;     // posDir, col, colc, kc kl kq
[[vk::binding(16, 0)]] StructuredBuffer<float> rspLookAtVector;    // x xyz, y xyz
[[vk::binding(17, 0)]] StructuredBuffer<float> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<float> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;
[[vk::binding(22, 0)]] Buffer<float> srcColVel;

float3 load3(Buffer<float> buffer, uint v) { return float3(buffer[3 * v], buffer[3 * v + 1], buffer[3 * v + 2]); }

float3 record3(StructuredBuffer<float> buffer, uint index) {
    return float3(buffer[index], buffer[index + 1], buffer[index + 2]);
}

// Row r, column c at 4r + c.
float4x4 loadMatrix(StructuredBuffer<float> buffer, uint index) {
    const uint b = 16 * index;
    return float4x4(buffer[b + 0], buffer[b + 1], buffer[b + 2], buffer[b + 3],
                    buffer[b + 4], buffer[b + 5], buffer[b + 6], buffer[b + 7],
                    buffer[b + 8], buffer[b + 9], buffer[b + 10], buffer[b + 11],
                    buffer[b + 12], buffer[b + 13], buffer[b + 14], buffer[b + 15]);
}

// A direction brought into model space by the transpose of the world matrix.
float3 toModel(float4x4 world, float3 d) {
    return float3(dot(world[0].xyz, d), dot(world[1].xyz, d), dot(world[2].xyz, d));
}

float3 unit(float3 e) {
    const float len = length(e);
    return len > 0.0 ? e / len : e;
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint i = id.x;
    if (i >= constants.vertexCount) {
        return;
    }
    const uint v = constants.vertexStart + i;
    const float k = 1.0 - constants.curFrameWeight;
    const uint projection = srcViewProjIndices[v];
    const float4x4 vp = loadMatrix(viewProjTransforms, projection);
    const float4x4 world = loadMatrix(worldTransforms, srcWorldIndices[v]);
    const float3 p = load3(srcPos, v) - load3(srcVel, v) * k;
    const float4 clip = mul(mul(float4(p, 1.0), world), vp);
    const float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) / 127.0;
    const float w = clip.w == 0.0 ? 1e-6 : clip.w;

    float a;
    const uint fog = srcFogIndices[v];
    if (fog > 0) {
        const float fogMul = rspFogVector[2 * (fog - 1)];
        const float fogOffset = rspFogVector[2 * (fog - 1) + 1];
        a = fogMul == 0.0 ? fogOffset : (clip.z / w) * fogMul + fogOffset;
    } else {
        a = float(srcCol[4 * v + 3]) - srcColVel[4 * v + 3] * k;
    }

    const float2 t = float2(srcTc[2 * v], srcTc[2 * v + 1]);
    const uint g = srcLookAtIndices[v];
    float2 tc;
    if ((g & 1u) == 0u) {
        tc = t - float2(srcTcVel[2 * v], srcTcVel[2 * v + 1]) * k;
    } else {
        const uint l = 6 * (g >> 2);
        const float2 e = clamp(float2(dot(n, unit(toModel(world, record3(rspLookAtVector, l)))),
                                      dot(n, unit(toModel(world, record3(rspLookAtVector, l + 3))))),
                               -1.0, 1.0);
        const float2 generated = (g & 2u) != 0u ? acos(-e) * 325.94931 : (e + 1.0) * 512.0;
        tc = t / 65536.0 * generated;
    }

    float3 color;
    const uint s = srcLightIndices[v];
    const uint c = srcLightCounts[v];
    if (c == 0) {
        for (uint j = 0; j < 3; j++) {
            color[j] = (float(srcCol[4 * v + j]) - srcColVel[4 * v + j] * k) / 255.0;
        }
    } else {
        float3 sum = record3(rspLightVector, 12 * (s + c - 1) + 3);
        const float3 worldPosition = mul(float4(load3(srcPos, v), 1.0), world).xyz;
        for (uint l = s; l + 1 < s + c; l++) {
            const uint b = 12 * l;
            const float3 posDir = record3(rspLightVector, b);
            const float3 col = record3(rspLightVector, b + 3);
            const float kc = rspLightVector[b + 9];
            if (kc == 0.0) {
                sum += col * max(dot(n, unit(toModel(world, posDir))), 0.0);
            } else {
                const float kl = rspLightVector[b + 10];
                const float kq = rspLightVector[b + 11];
                const float3 d = posDir - worldPosition;
                const float len = sqrt(d.x * d.x + d.y * d.y + 2.0 * d.z * d.z);
                const float3 dn = len > 0.0 ? d / len : d;
                const float q = clamp(4.0 * dot(n, toModel(world, dn)), 0.0, 1.0);
                const float denominator = kc / 16.0 + 0.5 + kl * len / 32768.0 + kq * len * len / 524288.0;
                const float attenuation = fmod(1.0 / denominator, 1.0000010);
                sum += col * q * attenuation;
            }
        }
        color = min(sum, 1.0);
    }

    const uint vb = 6 * projection;
    const float3 scale = record3(rspViewportVector, vb);
    const float3 translate = record3(rspViewportVector, vb + 3);
    const float3 screen = float3(clip.x / w, clip.y / -w, clip.z / w) * scale + translate;
    dstPos[v] = float4(screen, w);
    dstTc[v] = tc;
    dstCol[v] = float4(color, a / 255.0);
}
