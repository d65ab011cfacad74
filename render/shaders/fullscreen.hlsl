// One triangle of three vertices covers the whole target; uv runs 0 to 1 over the viewport.
struct FullscreenOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

FullscreenOutput VSMain(uint vertexId : SV_VertexID) {
    FullscreenOutput output;
    output.uv = float2(vertexId == 2u ? 2.0 : 0.0, vertexId == 1u ? 2.0 : 0.0);
    // Vulkan's clip space runs down the screen: the y of (x * 2 - 1, 1 - y * 2) is negated.
    output.position = float4(output.uv.x * 2.0 - 1.0, output.uv.y * 2.0 - 1.0, 0.0, 1.0);
    return output;
}
