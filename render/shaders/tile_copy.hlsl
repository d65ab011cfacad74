// Copies a framebuffer region of a resolved render target into a tile texture: output pixel p
// takes the source texel (left, top) + p.
struct TileCopyConstants {
    uint left;
    uint top;
    uint width;
    uint height;
};
[[vk::push_constant]] ConstantBuffer<TileCopyConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain(float4 position : SV_Position) : SV_Target0 {
    const uint2 p = uint2(position.xy);
    return gInput.Load(int3(constants.left + p.x, constants.top + p.y, 0));
}
