// Branches and a switch on specialisation constants, numbered like the raster shaders'. The
// constants go through a function so that the front end emits ordinary instructions on them
// (inlined by its legalisation) rather than specialisation-constant operations.
[[vk::constant_id(0)]] const uint omL = 0;
[[vk::constant_id(1)]] const uint omH = 0;
[[vk::constant_id(2)]] const uint ccL = 0;
[[vk::constant_id(3)]] const uint ccH = 0;
[[vk::constant_id(4)]] const uint flags = 0;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> values;

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

RenderParams getRenderParams() {
    RenderParams rp;
    rp.ccL = ccL;
    rp.ccH = ccH;
    rp.omL = omL;
    rp.omH = omH;
    rp.flags = flags;
    return rp;
}

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    RenderParams rp = getRenderParams();
    uint v = values[id.x];
    if ((rp.omL & 4u) != 0) {
        v = v * 3u + rp.omH;
    } else {
        v = v + 7u;
    }
    switch (rp.flags & 3u) {
    case 0:
        v += 1u;
        break;
    case 1:
        v ^= 5u;
        break;
    default:
        v = (v << (rp.ccL >> 28)) | 1u;
        break;
    }
    if (rp.ccH > 100u && rp.omL != 0u) {
        v -= 2u;
    }
    values[id.x] = v;
}
