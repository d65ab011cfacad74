// The raster pipeline layout as the raster shaders see it: set 0 the draw's frame data and the
// two sampler sets, sets 1 and 2 the texture arrays, set 3 the pair's constants and background
// depth, and the 32-byte push block. Structured-buffer records use scalar members only, so
// that their std430 strides and offsets are the byte layouts the renderer core uploads.
#ifndef KILN_RASTER_RESOURCES_HLSLI
#define KILN_RASTER_RESOURCES_HLSLI

// The five words of RDP state a draw is shaded with.
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
    float zvkColorWeight;
};

struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
    float4 cameraFade;
    float4 zvkPrevPrimColor;
    float4 zvkPrevEnvColor;
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];  // width, height, mip count
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct RasterParams {
    uint renderIndex;
    uint textureBase;  // the first texture slot the bound arrays hold
    uint padding1;
    uint padding2;
    float2 screenScale;
    float2 screenOffset;
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams;
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;

// Bindings 7 to 15 the linear samplers, 16 to 24 the nearest ones, by address mode along U then V.
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;

#if !RASTER_VERTEX
// The declared length of both texture arrays: 8,192 where the device has descriptor indexing,
// else what its limits leave; pipelines give the layout's count as specialisation constant 5.
[[vk::constant_id(5)]] const uint textureArraySize = 8192;
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[textureArraySize];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[textureArraySize];

// A texture slot's place in the bound arrays. A slot past them would read no descriptor at all: it
// takes the last one.
uint textureArrayIndex(uint slot) { return min(slot - gConstants.textureBase, textureArraySize - 1u); }
#endif

[[vk::binding(0, 3)]] ConstantBuffer<FramebufferParams> FbParams;
#if RASTER_VERTEX
#elif RASTER_MULTISAMPLE
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth;
#endif

#if RASTER_UBER
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;

RenderParams getRenderParams(uint instance) { return DynamicRenderParams[instance]; }
#else
// The specialisable forms: the words are specialisation constants that the shader cache fixes
// per draw description. The vertex stage reads only the other-mode words and the flags.
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#if !RASTER_VERTEX
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

RenderParams getRenderParams(uint instance) {
    RenderParams rp;
#if RASTER_VERTEX
    rp.ccL = 0u;
    rp.ccH = 0u;
#else
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#endif
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.flags = rpFlagsValue;
    return rp;
}
#endif

// The specialised forms pass the draw's records to the pixel stage flat, in this many words of
// four (the 103 words of DRAW_WORDS): a software rasteriser loads a storage buffer lane by lane,
// once for every fragment.
#if !RASTER_UBER
static const uint drawWordCount = 26;
// Each word of four its own interpolant (index, location).
#define DRAW_WORD_SLOTS(X) \
    X(0, 4) X(1, 5) X(2, 6) X(3, 7) X(4, 8) X(5, 9) X(6, 10) X(7, 11) X(8, 12) X(9, 13) X(10, 14) X(11, 15) X(12, 16) \
    X(13, 17) X(14, 18) X(15, 19) X(16, 20) X(17, 21) X(18, 22) X(19, 23) X(20, 24) X(21, 25) X(22, 26) X(23, 27) X(24, 28) X(25, 29)
#define DRAW_WORD_MEMBER(i, slot) [[vk::location(slot)]] nointerpolation uint4 drawWord##i : DRAWWORD##i;
#endif

// Interpolants between the raster stages.
struct RasterVertexOutput {
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 smoothColor : COLOR0;
    [[vk::location(2)]] noperspective float linearAlpha : TEXCOORD1;
#if RASTER_FLAT_COLOR
    [[vk::location(3)]] nointerpolation float4 flatColor : COLOR1;
#endif
#if !RASTER_UBER
    DRAW_WORD_SLOTS(DRAW_WORD_MEMBER)
#endif
};

#endif
