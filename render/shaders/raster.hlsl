// The raster entry points, compiled once per form: RASTER_UBER reads each draw's words from
// DynamicRenderParams and tints when asked; without it the words are specialisation constants.
// RASTER_FLAT_COLOR carries the flat colour (always in the uber forms), RASTER_MULTISAMPLE reads
// a multisampled background depth.
#if RASTER_UBER && !defined(RASTER_FLAT_COLOR)
#define RASTER_FLAT_COLOR 1
#endif
#include "raster_shading.hlsli"

RasterVertexOutput VSMain([[vk::location(0)]] float4 position : POSITION, [[vk::location(1)]] float2 uv : TEXCOORD0,
                          [[vk::location(2)]] float4 color : COLOR0) {
    const RenderParams rp = getRenderParams(instanceRenderIndices[gConstants.renderIndex].instanceIndex);
    RasterVertexOutput output;
    float4 smoothColor;
    float4 flatColor;
    const DrawRecords d = loadDrawRecords(rp);
    RasterVS(rp, d, position, uv, color, output.position, output.uv, smoothColor, flatColor);
    output.smoothColor = smoothColor;
    output.linearAlpha = smoothColor.a;
#if RASTER_FLAT_COLOR
    output.flatColor = flatColor;
#endif
#if !RASTER_UBER
    uint4 drawWords[drawWordCount];
    packDrawRecords(d, drawWords);
#define DRAW_WORD_OUT(i, slot) output.drawWord##i = drawWords[i];
    DRAW_WORD_SLOTS(DRAW_WORD_OUT)
#endif
    return output;
}

#if !RASTER_VERTEX
// SV_Target1 becomes the second source of location 0 (index 1) after compilation.
void PSMain(RasterVertexOutput input, bool frontFacing : SV_IsFrontFace, out float4 colorTarget : SV_Target0,
            out float4 dualSourceBlend : SV_Target1) {
    const RenderParams rp = getRenderParams(instanceRenderIndices[gConstants.renderIndex].instanceIndex);
#if RASTER_FLAT_COLOR
    const float4 flatColor = input.flatColor;
#else
    const float4 flatColor = input.smoothColor;
#endif
#if RASTER_UBER
    const DrawRecords d = loadDrawRecords(rp);
#else
    uint4 drawWords[drawWordCount];
#define DRAW_WORD_IN(i, slot) drawWords[i] = input.drawWord##i;
    DRAW_WORD_SLOTS(DRAW_WORD_IN)
    const DrawRecords d = unpackDrawRecords(drawWords);
#endif
    const bool uberTint = RASTER_UBER != 0;
    if (!RasterPS(rp, d, input.position, frontFacing, input.uv, float4(input.smoothColor.rgb, input.linearAlpha),
                  flatColor, uberTint, colorTarget, dualSourceBlend)) {
        discard;
    }
}
#endif
