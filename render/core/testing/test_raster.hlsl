// Draws the vertex passes' screen positions (console pixels, depth in z) with their shade
// colour: enough to see where and whether the framebuffer renderer draws.
struct DrawConstants {
    uint instanceIndex;
    uint unused0;
    uint unused1;
    uint unused2;
    float2 viewportScale;
    float2 viewportOffset;
};
struct PairConstants {
    float unscaledWidth;
    float unscaledHeight;
    float scaleX;
    float scaleY;
    float misalignment;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> constants;
[[vk::binding(0, 3)]] ConstantBuffer<PairConstants> pair;

struct VertexOutput {
    float4 position : SV_Position;
    float4 color : COLOR0;
};

VertexOutput VSMain([[vk::location(0)]] float4 position : POSITION, [[vk::location(1)]] float2 uv : TEXCOORD0,
                    [[vk::location(2)]] float4 color : COLOR0) {
    VertexOutput output;
    const float2 ndc = position.xy / float2(pair.unscaledWidth, pair.unscaledHeight) * 2.0 - 1.0;
    output.position = float4(ndc * constants.viewportScale + constants.viewportOffset, saturate(position.z), 1.0);
    output.color = color + float4(uv, 0.0, 0.0) * 0.0;
    return output;
}

float4 PSMain(VertexOutput input) : SV_Target0 { return input.color; }
