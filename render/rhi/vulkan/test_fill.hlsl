// Fills a buffer with base + index: the dispatch test reads it back.
struct Constants {
    uint base;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> output;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    output[id.x] = constants.base + id.x;
}
