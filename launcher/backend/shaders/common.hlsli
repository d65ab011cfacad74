// What the document programs share: the vertex layout, the bindings and the two vertex stages
// the others pair with. Clip space is Vulkan's, y pointing down, so every vertex stage turns y
// over: the programs then map positions exactly as they do for a target whose y points up.

[[vk::binding(2, 0)]] Texture2D<float4> t0;
[[vk::binding(3, 0)]] Texture2D<float4> t1;
[[vk::binding(4, 0)]] SamplerState s0;

struct VertexInput {
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float4 colour : COLOR;
    [[vk::location(2)]] float2 uv : TEXCOORD;
};

struct Varyings {
    float4 position : SV_Position;
    [[vk::location(0)]] float4 colour : COLOR;
    [[vk::location(1)]] float2 uv : TEXCOORD;
};

float4 ToVulkanClip(float4 position) {
    return float4(position.x, -position.y, position.z, position.w);
}

#ifdef TRANSFORM_CONSTANTS
// The vertex stage "main": the document's transform over the translated position.
Varyings MainVertex(VertexInput input, float4x4 transform, float2 translate) {
    Varyings output;
    output.position = ToVulkanClip(mul(transform, float4(input.position + translate, 0.0, 1.0)));
    output.colour = input.colour;
    output.uv = input.uv;
    return output;
}
#endif

// The vertex stage "passthrough": positions in clip space already, the texture turned upright.
Varyings PassthroughVertex(VertexInput input) {
    Varyings output;
    output.position = ToVulkanClip(float4(input.position, 0.0, 1.0));
    output.colour = float4(0.0, 0.0, 0.0, 0.0);
    output.uv = float2(input.uv.x, 1.0 - input.uv.y);
    return output;
}

// Inside the rectangle of texture coordinates from `lo` to `hi`, edges included: 1, else 0.
float Inside(float2 uv, float2 lo, float2 hi) {
    float2 inside = step(lo, uv) * step(uv, hi);
    return inside.x * inside.y;
}
