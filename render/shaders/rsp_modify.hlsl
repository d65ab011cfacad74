// Screen-position overrides of single vertices, applied over the first pass's positions: pairs
// of {component, value}; component bit 0 picks depth, the rest is the vertex.
struct ModifyConstants {
    uint modifyCount;
};
[[vk::push_constant]] ConstantBuffer<ModifyConstants> constants;

[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos;
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint i = id.x;
    if (i >= constants.modifyCount) {
        return;
    }
    const uint w0 = srcModifyPos[2 * i];
    const uint w1 = srcModifyPos[2 * i + 1];
    const uint v = w0 >> 1;
    if ((w0 & 1u) != 0u) {
        screenPos[v].z = float(w1) / 65536.0;
    } else {
        screenPos[v].x = float(int(w1) >> 16) / 4.0;
        screenPos[v].y = float(int(w1 << 16) >> 16) / 4.0;
    }
}
