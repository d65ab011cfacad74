// Loops with loop-carried values, one inside a branch on a specialisation constant and one with
// such a branch inside, as the front end's legalisation leaves them: header phis fed from the loop.
[[vk::constant_id(0)]] const uint omL = 0;
[[vk::constant_id(1)]] const uint omH = 0;
[[vk::constant_id(4)]] const uint flags = 0;

[[vk::binding(0, 0)]] RWStructuredBuffer<uint> values;

struct RenderParams {
    uint omL;
    uint omH;
    uint flags;
};

RenderParams getRenderParams() {
    RenderParams rp;
    rp.omL = omL;
    rp.omH = omH;
    rp.flags = flags;
    return rp;
}

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    RenderParams rp = getRenderParams();
    uint v = values[id.x];
    uint base = v * 7u + rp.omH;
    if ((rp.omL & 8u) != 0) {
        uint acc = base;
        [loop] for (uint i = 0; i < (rp.omH & 7u) + v % 3u; i++) {
            acc = acc * 5u + i;
        }
        v = acc;
    }
    uint sum = 0;
    [loop] for (uint j = 0; j < v % 4u + 1u; j++) {
        if ((rp.flags & 1u) != 0) {
            sum += 3u;
        } else {
            sum ^= j + base;
        }
    }
    values[id.x] = v + sum;
}
