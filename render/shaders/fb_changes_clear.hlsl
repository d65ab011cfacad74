// Zeroes the count of changed pixels before a change read adds to it.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutputCount;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    gOutputCount[0] = 0u;
}
