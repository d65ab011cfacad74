// Decodes one TMEM image into the RGBA8 texture that draws sample, one thread a texel.
#include "texture_decode.hlsli"

struct TextureDecodeConstants {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;  // bytes
    uint stride;   // bytes a row
    uint tlut;
    uint palette;
};
[[vk::push_constant]] ConstantBuffer<TextureDecodeConstants> constants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint2 p = id.xy;
    if (any(p >= constants.Resolution)) {
        return;
    }
    RGBA32[p] = textureDecode(TMEM, p, constants.fmt, constants.siz, constants.address, constants.stride,
                              constants.tlut, constants.palette);
}
