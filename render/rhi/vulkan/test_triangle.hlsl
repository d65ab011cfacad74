// A full-screen triangle in the push-constant colour: the pipeline tests draw it.
struct Constants {
    float4 color;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

float4 VSMain(uint vertexId : SV_VertexID) : SV_Position {
    const float2 corners[3] = {float2(-1.0, -1.0), float2(3.0, -1.0), float2(-1.0, 3.0)};
    return float4(corners[vertexId], 0.0, 1.0);
}

float4 PSMain() : SV_Target0 {
    return constants.color;
}
