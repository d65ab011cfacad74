// The CPU-drawn rain and reticle at presentation. OverlayPS restores what lay under the streaks
// and points at their game-frame positions, DropPS blends the streaks the mask plotted at their
// interpolated positions, BrushVS and BrushPS draw the reticle points moved along their lines.
struct RainConstants {
    uint2 extent;  // 320 x 240
    uint2 padding;
};
[[vk::push_constant]] ConstantBuffer<RainConstants> constants;
[[vk::binding(1, 0)]] Texture2D<float4> changedColor;
[[vk::binding(2, 0)]] Texture2D<uint4> changedMask;
// Per pixel three words: under | painted << 16 (RGBA5551), flag (the under colour is the clean
// image's), interpolated paint (RGBA8, red in the high byte). Read as words: the cells are 12
// bytes apart, which an array of uint3 would not be.
[[vk::binding(3, 0)]] StructuredBuffer<uint> rain;

// Per brush five words, 20 bytes: origin x, y, extent x, y (floats), then 5-bit components
// red << 16 | green << 8 | blue.
[[vk::binding(4, 0)]] StructuredBuffer<uint> brushes;

uint3 cellAt(uint2 p) {
    const uint i = (p.y * 320u + p.x) * 3u;
    return uint3(rain[i], rain[i + 1u], rain[i + 2u]);
}

struct FullscreenOutput {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

FullscreenOutput VSMain(uint id : SV_VertexID) {
    FullscreenOutput output;
    output.uv = float2((id & 2u) != 0u ? 2.0 : 0.0, (id & 1u) != 0u ? 2.0 : 0.0);
    // Vulkan's clip space runs down the screen: the y of (x * 2 - 1, 1 - y * 2) is negated.
    output.position = float4(output.uv * 2.0 - 1.0, 0.0, 1.0);
    return output;
}

uint2 pixelOf(float2 uv) {
    return min(uint2(uv * float2(constants.extent)), constants.extent - 1u);
}

// Round to nearest, ties to even, as the console image stores the colour.
uint toRGBA5551(float4 c) {
    const float4 s = saturate(c) * float4(31.0, 31.0, 31.0, 1.0);
    const uint4 q = uint4(round(s));
    return (q.r << 11) | (q.g << 6) | (q.b << 1) | q.a;
}

float4 fromRGBA5551(uint v) {
    return float4(float((v >> 11) & 31u) / 31.0, float((v >> 6) & 31u) / 31.0, float((v >> 1) & 31u) / 31.0,
                  float(v & 1u));
}

// The CPU pixel is the streak or point the mask describes at its game-frame position.
bool paintedHere(uint3 cell, float4 c) {
    const uint under = cell.x & 0xFFFFu;
    const uint painted = cell.x >> 16;
    return under != painted && toRGBA5551(c) == painted;
}

float4 OverlayPS(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const uint2 p = pixelOf(uv);
    const int3 q = int3(p, 0);
    if (changedMask.Load(q).r == 0u) {
        discard;
    }
    const float4 c = changedColor.Load(q);
    const uint3 cell = cellAt(p);
    if (paintedHere(cell, c)) {
        // Under it lay the clean image, which the interpolated frame already shows.
        if (cell.y != 0u) {
            discard;
        }
        return fromRGBA5551(cell.x & 0xFFFFu);
    }
    return c;
}

float4 DropPS(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    const uint2 p = pixelOf(uv);
    const int3 q = int3(p, 0);
    const uint3 cell = cellAt(p);
    if (cell.z == 0u) {
        discard;
    }
    // A different CPU pixel keeps priority over an interpolated streak.
    if (changedMask.Load(q).r != 0u && !paintedHere(cell, changedColor.Load(q))) {
        discard;
    }
    return float4(float((cell.z >> 24) & 255u), float((cell.z >> 16) & 255u), float((cell.z >> 8) & 255u),
                  float(cell.z & 255u)) / 255.0;
}

struct BrushOutput {
    float4 position : SV_Position;
    nointerpolation uint rgb : COLOR0;
};

BrushOutput BrushVS(uint id : SV_VertexID, uint instance : SV_InstanceID) {
    const float2 corners[6] = {float2(0.0, 0.0), float2(1.0, 0.0), float2(1.0, 1.0),
                               float2(0.0, 0.0), float2(1.0, 1.0), float2(0.0, 1.0)};
    const uint b = instance * 5u;
    const float2 origin = asfloat(uint2(brushes[b], brushes[b + 1u]));
    const float2 extent = asfloat(uint2(brushes[b + 2u], brushes[b + 3u]));
    const float2 at = origin + corners[id] * extent;
    BrushOutput output;
    // (x / 160 - 1, 1 - y / 120) with Vulkan's y negated, as in VSMain.
    output.position = float4(at.x / 160.0 - 1.0, at.y / 120.0 - 1.0, 0.0, 1.0);
    output.rgb = brushes[b + 4u];
    return output;
}

float4 BrushPS(BrushOutput input) : SV_Target0 {
    return float4(float((input.rgb >> 16) & 31u), float((input.rgb >> 8) & 31u), float(input.rgb & 31u), 0.0) / 31.0;
}
