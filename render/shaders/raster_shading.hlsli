// The RDP pixel pipeline of every raster draw: per-tile texture coordinates, TMEM addressing
// with clamp, wrap and mirror, the RDP's filters, level of detail with detail and sharpen
// modes, the two-cycle combiner, alpha compare, coverage and the blender. The blender reads the
// framebuffer only through the dual-source blend factor. One source for the uber forms (words
// read per draw) and the specialisable ones (words as specialisation constants).
#ifndef KILN_RASTER_SHADING_HLSLI
#define KILN_RASTER_SHADING_HLSLI

// The uber forms keep their loops rolled: one compile serves every draw, and a first run waits
// for it. The specialised forms leave unrolling to the driver, which can once the constants fix
// a loop's count; on a software rasteriser the rolled loops over local arrays made a blended,
// textured pixel more than twice as dear.
#if RASTER_UBER
#define RASTER_LOOP [loop]
#else
#define RASTER_LOOP
#endif

#include "raster_resources.hlsli"
#include "texture_decode.hlsli"

uint bitsOf(uint word, uint first, uint count) { return (word >> first) & ((1u << count) - 1u); }
bool bitOf(uint word, uint bit) { return ((word >> bit) & 1u) != 0u; }

uint cycleTypeOf(RenderParams rp) { return bitsOf(rp.omH, 20u, 2u); }

static const uint cycleOne = 0u;
static const uint cycleTwo = 1u;
static const uint cycleCopy = 2u;
static const uint cycleFill = 3u;

// ---- Draw records ----

// What the pixel stage reads of its draw's records. The uber forms load them for every fragment.
// The specialised forms load them once a vertex and pass them flat; only with the level of
// detail on, which picks the tiles per fragment, does the pixel stage still load the tiles.
struct DrawRecords {
    RenderIndices ri;
    RDPParams params;
    RDPTile T0;
    GPUTile G0;
    RDPTile T1;
    GPUTile G1;
};

bool tilesPerFragment(RenderParams rp) { return bitOf(rp.omH, 16u); }

DrawRecords loadDrawRecords(RenderParams rp) {
    DrawRecords d = (DrawRecords)0;
    d.ri = instanceRenderIndices[gConstants.renderIndex];
    d.params = instanceRDPParams[d.ri.instanceIndex];
#if !RASTER_UBER
    // The tiles the texels read, as the pixel stage would load them: texel 1 of a one-cycle
    // draw reads tile 0.
    const bool texel0 = bitOf(rp.flags, 17u);
    const bool texel1 = bitOf(rp.flags, 18u);
    const bool secondTile = texel1 && cycleTypeOf(rp) != cycleOne;
    if (!tilesPerFragment(rp) && (texel0 || (texel1 && !secondTile))) {
        d.T0 = RDPTiles[d.ri.rdpTileIndex];
        d.G0 = GPUTiles[d.ri.rdpTileIndex];
    }
    if (!tilesPerFragment(rp) && secondTile) {
        d.T1 = RDPTiles[d.ri.rdpTileIndex + 1u];
        d.G1 = GPUTiles[d.ri.rdpTileIndex + 1u];
    }
#endif
    return d;
}

#if !RASTER_UBER
// The words of the records the pixel stage reads, in one order for both directions: a word
// cast from its float, int or uint field (the vertex stage) or back (the pixel stage).
#define DRAW_TILE_WORDS(F, I, U, T, G)                                                              \
    I(T.fmt) I(T.siz) I(T.stride) I(T.address) I(T.palette) I(T.masks) I(T.maskt) F(T.shifts)      \
    F(T.shiftt) F(T.uls) F(T.ult) F(T.lrs) F(T.lrt) I(T.cms) I(T.cmt) U(T.nativeSampler)           \
    F(G.ulScale[0]) F(G.ulScale[1]) F(G.tcScale[0]) F(G.tcScale[1]) U(G.texelShift[0])           \
    U(G.texelShift[1]) U(G.texelMask[0]) U(G.texelMask[1]) U(G.textureIndex)                     \
    F(G.textureDimensions[0]) F(G.textureDimensions[1]) F(G.textureDimensions[2]) U(G.flags)
#define DRAW_WORDS(F, I, U, d)                                                                     \
    U(d.ri.instanceIndex) U(d.ri.rdpTileIndex) U(d.ri.rdpTileCount) U(d.ri.highlightColor)         \
    F(d.params.primColor.x) F(d.params.primColor.y) F(d.params.primColor.z) F(d.params.primColor.w) \
    F(d.params.primLOD.x) F(d.params.primLOD.y) F(d.params.primDepth.y) F(d.params.envColor.x)   \
    F(d.params.envColor.y) F(d.params.envColor.z) F(d.params.envColor.w) F(d.params.fogColor.x)  \
    F(d.params.fogColor.y) F(d.params.fogColor.z) F(d.params.fogColor.w) F(d.params.blendColor.x) \
    F(d.params.blendColor.y) F(d.params.blendColor.z) F(d.params.blendColor.w)                   \
    F(d.params.keyCenter[0]) F(d.params.keyCenter[1]) F(d.params.keyCenter[2])                   \
    F(d.params.keyScale[0]) F(d.params.keyScale[1]) F(d.params.keyScale[2])                      \
    I(d.params.convertK[4]) I(d.params.convertK[5]) F(d.params.cameraFade.x) F(d.params.cameraFade.z) \
    F(d.params.zvkPrevPrimColor.x) F(d.params.zvkPrevPrimColor.y) F(d.params.zvkPrevPrimColor.z) \
    F(d.params.zvkPrevPrimColor.w) F(d.params.zvkPrevEnvColor.x) F(d.params.zvkPrevEnvColor.y)   \
    F(d.params.zvkPrevEnvColor.z) F(d.params.zvkPrevEnvColor.w)                                   \
    DRAW_TILE_WORDS(F, I, U, d.T0, d.G0) DRAW_TILE_WORDS(F, I, U, d.T1, d.G1)

#define DRAW_PUT(x) words[n++] = asuint(x);
#define DRAW_GET_FLOAT(x) x = asfloat(words[n++]);
#define DRAW_GET_INT(x) x = asint(words[n++]);
#define DRAW_GET_UINT(x) x = words[n++];

void packDrawRecords(DrawRecords d, out uint4 packed[drawWordCount]) {
    uint words[drawWordCount * 4];
    uint n = 0u;
    DRAW_WORDS(DRAW_PUT, DRAW_PUT, DRAW_PUT, d)
    for (; n < drawWordCount * 4u; ++n) words[n] = 0u;
    [unroll] for (uint i = 0u; i < drawWordCount; ++i) {
        packed[i] = uint4(words[4u * i], words[4u * i + 1u], words[4u * i + 2u], words[4u * i + 3u]);
    }
}

DrawRecords unpackDrawRecords(uint4 packed[drawWordCount]) {
    uint words[drawWordCount * 4];
    [unroll] for (uint i = 0u; i < drawWordCount; ++i) {
        words[4u * i] = packed[i].x;
        words[4u * i + 1u] = packed[i].y;
        words[4u * i + 2u] = packed[i].z;
        words[4u * i + 3u] = packed[i].w;
    }
    DrawRecords d = (DrawRecords)0;
    uint n = 0u;
    DRAW_WORDS(DRAW_GET_FLOAT, DRAW_GET_INT, DRAW_GET_UINT, d)
    return d;
}
#endif

// ---- Vertex stage ----

void RasterVS(RenderParams rp, DrawRecords d, float4 position, float2 uv, float4 color, out float4 clipPosition,
              out float2 uvOut, out float4 smoothColor, out float4 flatColor) {
    float4 p = position;
    if (!bitOf(rp.flags, 0u)) {
        // Framebuffer pixels to clip space.
        const float2 half = FbParams.resolution * 0.5;
        p.x = (p.x - half.x) / half.x;
        p.y = (p.y - half.y) / -half.y;
        p.xyz *= p.w;
    }
    p.xy = p.xy * gConstants.screenScale + gConstants.screenOffset * p.w;
    if (cycleTypeOf(rp) != cycleCopy && bitOf(rp.omL, 2u)) {
        p.z = d.params.primDepth.x * p.w;
    }
    p.y = -p.y;  // Vulkan's clip space points down
    clipPosition = p;
    uvOut = uv;
    smoothColor = color;
    flatColor = color;
}

#if !RASTER_VERTEX
// ---- Texture sampling ----

// What one texel (0 or 1) samples: its tile records and address modes.
struct TexelSource {
    RDPTile T;
    GPUTile G;
    uint cms;
    uint cmt;
    uint nativeSampler;
};

float4 sampleLinear(uint nativeSampler, uint textureIndex, float2 c, float2 ddxc, float2 ddyc) {
    Texture2D<float4> t = gTextures[textureArrayIndex(textureIndex)];
    switch (nativeSampler) {
        case 1u: return t.SampleGrad(gLinearWrapWrapSampler, c, ddxc, ddyc);
        case 2u: return t.SampleGrad(gLinearWrapMirrorSampler, c, ddxc, ddyc);
        case 3u: return t.SampleGrad(gLinearWrapClampSampler, c, ddxc, ddyc);
        case 4u: return t.SampleGrad(gLinearMirrorWrapSampler, c, ddxc, ddyc);
        case 5u: return t.SampleGrad(gLinearMirrorMirrorSampler, c, ddxc, ddyc);
        case 6u: return t.SampleGrad(gLinearMirrorClampSampler, c, ddxc, ddyc);
        case 7u: return t.SampleGrad(gLinearClampWrapSampler, c, ddxc, ddyc);
        case 8u: return t.SampleGrad(gLinearClampMirrorSampler, c, ddxc, ddyc);
        default: return t.SampleGrad(gLinearClampClampSampler, c, ddxc, ddyc);
    }
}

// x mod m, floored: never negative for m above 0.
int floorMod(int x, int m) {
    const int r = x % m;
    return r < 0 ? r + m : r;
}

// The RDP's clamp, then mirror or wrap inside the mask, along one axis.
int wrapTexelAxis(int x, uint cm, float lr, float ul, float mask, float sc) {
    if ((cm & 2u) != 0u) {
        // Floor division by 4 of the 10.2 edges, as the RDP drops their fractions.
        const int limit = (int(nearestFloat(lr * sc)) >> 2) - (int(nearestFloat(ul * sc)) >> 2) +
                          int(nearestFloat(sc - 1.0));
        x = clamp(x, 0, max(limit, 0));
    }
    const int w = int(nearestFloat(mask * sc));
    if (w > 0) {
        if ((cm & 1u) != 0u && floorMod(x, 2 * w) >= w) {
            x = w - 1 - floorMod(x, w);
        } else {
            x = floorMod(x, w);
        }
    }
    return x;
}

// Address modes of the native samplers along U and V: 0 wrap, 1 mirror, 2 clamp.
uint2 nativeAddressModes(uint nativeSampler) {
    if (nativeSampler >= 1u && nativeSampler <= 8u) {
        return uint2((nativeSampler - 1u) / 3u, (nativeSampler - 1u) % 3u);
    }
    return uint2(2u, 2u);
}

// The texel a nearest sampler with address mode `mode` reads at the centre of texel x.
int nativeAddress(int x, uint mode, int size) {
    size = max(size, 1);
    if (mode == 0u) return floorMod(x, size);
    if (mode == 1u) {
        const int t = floorMod(x, 2 * size);
        return t < size ? t : 2 * size - 1 - t;
    }
    return clamp(x, 0, size - 1);
}

float4 sampleTap(RenderParams rp, TexelSource src, int2 texel, uint level, float2 sc) {
    const bool decodeTMEM = bitOf(rp.flags, 8u) && bitOf(src.G.flags, 3u);
    int2 p;
    uint m = level;
    if (src.nativeSampler != 0u && !decodeTMEM) {
        // The native sampler's nearest sample at the texel's centre, level 0, addressed here:
        // one fetch serves every address mode.
        const uint2 modes = nativeAddressModes(src.nativeSampler);
        p = int2(nativeAddress(texel.x, modes.x, int(src.G.textureDimensions[0])),
                 nativeAddress(texel.y, modes.y, int(src.G.textureDimensions[1])));
        m = 0u;
    } else {
        int2 q;
        q.x = wrapTexelAxis(texel.x, src.cms, src.T.lrs, src.T.uls, float(src.T.masks), sc.x);
        q.y = wrapTexelAxis(texel.y, src.cmt, src.T.lrt, src.T.ult, float(src.T.maskt), sc.y);
        p = int2((uint2(q) & uint2(src.G.texelMask[0], src.G.texelMask[1])) +
                 uint2(src.G.texelShift[0], src.G.texelShift[1]));
        if (decodeTMEM) {
            return textureDecode(gTMEM[textureArrayIndex(src.G.textureIndex)], uint2(p), uint(src.T.fmt), uint(src.T.siz),
                                 uint(src.T.address), uint(src.T.stride), rp.omH & 0xC000u, uint(src.T.palette));
        }
    }
    return gTextures[textureArrayIndex(src.G.textureIndex)].Load(int3(p, m));
}

// Steps 1 to 7 of sampling one texel at the coordinate `base`.
float4 sampleTexel(RenderParams rp, TexelSource src, float2 base, float2 du, float2 dv, float R) {
    const GPUTile G = src.G;
    const RDPTile T = src.T;
    const uint cycle = cycleTypeOf(rp);
    const bool asIs = bitOf(G.flags, 1u);
    const float2 tcScale = float2(G.tcScale[0], G.tcScale[1]);
    const float2 dims = float2(G.textureDimensions[0], G.textureDimensions[1]);

    const float h = (!bitOf(rp.omH, 19u) && !bitOf(rp.flags, 0u)) ? 0.5 : 1.0;
    float2 q = base * h * float2(T.shifts, T.shiftt);
    if (!asIs) {
        q = nearestFloat2(q * 128.0) / 128.0;
    }
    if (bitOf(G.flags, 5u)) {
        q += 0.5;
    }
    float2 c = q * tcScale - 0.25 * float2(T.uls, T.ult) * float2(G.ulScale[0], G.ulScale[1]);

    const uint filter = bitsOf(rp.omH, 12u, 2u);
    const bool filtering = filter != 0u && cycle != cycleCopy;
    const bool forcedBilinear = bitOf(rp.flags, 4u);
    const uint tapCount = (filtering || forcedBilinear) ? 4u : 1u;
    if (!filtering && !forcedBilinear && asIs) {
        c = nearestFloat2(c * 8.0) / 8.0;
    }

    const bool mipmapped = bitOf(G.flags, 4u);
    float4 result;
    if (mipmapped && src.nativeSampler != 0u) {
        const float2 scale = dims / tcScale;
        result = sampleLinear(src.nativeSampler, G.textureIndex, c / dims, du / scale, dv / scale);
    } else {
        uint levels[2] = {0u, 0u};
        uint levelCount = 1u;
        float g = 0.0;
        if (mipmapped) {
            const float2 a = du * tcScale;
            const float2 b = dv * tcScale;
            g = 0.5 * log2(max(dot(a, a), dot(b, b))) - 0.25;
            const float top = max(G.textureDimensions[2] - 1.0, 0.0);
            levels[0] = uint(clamp(floor(g), 0.0, top));
            levels[1] = uint(clamp(floor(g) + 1.0, 0.0, top));
            levelCount = 2u;
        }
        float4 levelColors[2] = {float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0)};
        RASTER_LOOP for (uint l = 0u; l < levelCount; ++l) {
            const float s = exp2(float(levels[l]));
            const float2 cm = c / s;
            const float2 sc = tcScale / s;
            const float2 baseTexel = floor(cm);
            float4 taps[4] = {float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0),
                              float4(0.0, 0.0, 0.0, 1.0)};
            RASTER_LOOP for (uint k = 0u; k < tapCount; ++k) {
                // t0 to t3: (0, 0), (0, 1), (1, 0), (1, 1).
                const int2 offset = int2(k >> 1, k & 1u);
                taps[k] = sampleTap(rp, src, int2(baseTexel) + offset, levels[l], sc);
            }
            const float2 f = cm - baseTexel;
            float4 color = taps[0];
            if (forcedBilinear) {
                color = lerp(lerp(taps[0], taps[2], f.x), lerp(taps[1], taps[3], f.x), f.y);
            } else if (filtering) {
                if (filter == 3u && all(abs(f - 0.5) <= 1.0 / 128.0)) {
                    color = (taps[0] + taps[1] + taps[2] + taps[3]) * 0.25;
                } else if (f.x + f.y < 1.0) {
                    color = taps[0] + (taps[2] - taps[0]) * f.x + (taps[1] - taps[0]) * f.y;
                } else {
                    color = taps[3] + (taps[1] - taps[3]) * (1.0 - f.x) + (taps[2] - taps[3]) * (1.0 - f.y);
                }
            }
            levelColors[l] = color;
        }
        result = levelCount == 2u ? lerp(levelColors[0], levelColors[1], frac(g)) : levelColors[0];
    }
    if (bitOf(G.flags, 0u)) {
        result.a = ((uint(nearestFloat(result.a * R)) % 8u) & 4u) != 0u ? 1.0 : 0.0;
    }
    return result;
}

// ---- Colour combiner ----

struct CombinerInputs {
    float4 combined;
    float4 texel0;
    float4 texel1;
    float4 prim;
    float4 shade;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float lodFraction;
    float primLodFraction;
    float noise;
    float k4;
    float k5;
};

// Values 0 to 5 of the colour selectors.
float3 commonColor(uint s, CombinerInputs i) {
    switch (s) {
        case 0u: return i.combined.rgb;
        case 1u: return i.texel0.rgb;
        case 2u: return i.texel1.rgb;
        case 3u: return i.prim.rgb;
        case 4u: return i.shade.rgb;
        default: return i.env.rgb;
    }
}

float3 colorA(uint s, CombinerInputs i) {
    if (s <= 5u) return commonColor(s, i);
    if (s == 6u) return float3(1.0, 1.0, 1.0);
    if (s == 7u) return float3(i.noise, i.noise, i.noise);
    return float3(0.0, 0.0, 0.0);
}

float3 colorB(uint s, CombinerInputs i) {
    if (s <= 5u) return commonColor(s, i);
    if (s == 6u) return i.keyCenter;
    if (s == 7u) return float3(i.k4, i.k4, i.k4);
    return float3(0.0, 0.0, 0.0);
}

float3 colorC(uint s, CombinerInputs i) {
    if (s <= 5u) return commonColor(s, i);
    float v = 0.0;
    switch (s) {
        case 6u: return i.keyScale;
        case 7u: v = i.combined.a; break;
        case 8u: v = i.texel0.a; break;
        case 9u: v = i.texel1.a; break;
        case 10u: v = i.prim.a; break;
        case 11u: v = i.shade.a; break;
        case 12u: v = i.env.a; break;
        case 13u: v = i.lodFraction; break;
        case 14u: v = i.primLodFraction; break;
        case 15u: v = i.k5; break;
        default: v = 0.0; break;
    }
    return float3(v, v, v);
}

float3 colorD(uint s, CombinerInputs i) {
    if (s <= 5u) return commonColor(s, i);
    return s == 6u ? float3(1.0, 1.0, 1.0) : float3(0.0, 0.0, 0.0);
}

// Alpha selectors A, B and D.
float alphaABD(uint s, CombinerInputs i) {
    switch (s) {
        case 0u: return i.combined.a;
        case 1u: return i.texel0.a;
        case 2u: return i.texel1.a;
        case 3u: return i.prim.a;
        case 4u: return i.shade.a;
        case 5u: return i.env.a;
        case 6u: return 1.0;
        default: return 0.0;
    }
}

float alphaC(uint s, CombinerInputs i) {
    if (s == 0u) return i.lodFraction;
    if (s == 6u) return i.primLodFraction;
    return alphaABD(s, i);
}

// The eight selectors of one combiner cycle.
struct CombinerCycle {
    uint a, b, c, d;
    uint aa, ab, ac, ad;
};

CombinerCycle combinerCycle(RenderParams rp, uint cycle) {
    CombinerCycle s;
    if (cycle == 0u) {
        s.a = bitsOf(rp.ccL, 20u, 4u);
        s.b = bitsOf(rp.ccH, 28u, 4u);
        s.c = bitsOf(rp.ccL, 15u, 5u);
        s.d = bitsOf(rp.ccH, 15u, 3u);
        s.aa = bitsOf(rp.ccL, 12u, 3u);
        s.ab = bitsOf(rp.ccH, 12u, 3u);
        s.ac = bitsOf(rp.ccL, 9u, 3u);
        s.ad = bitsOf(rp.ccH, 9u, 3u);
    } else {
        s.a = bitsOf(rp.ccL, 5u, 4u);
        s.b = bitsOf(rp.ccH, 24u, 4u);
        s.c = bitsOf(rp.ccL, 0u, 5u);
        s.d = bitsOf(rp.ccH, 6u, 3u);
        s.aa = bitsOf(rp.ccH, 21u, 3u);
        s.ab = bitsOf(rp.ccH, 3u, 3u);
        s.ac = bitsOf(rp.ccH, 18u, 3u);
        s.ad = bitsOf(rp.ccH, 0u, 3u);
    }
    return s;
}

float4 combinePass(CombinerCycle s, CombinerInputs i) {
    const float3 rgb = (colorA(s.a, i) - colorB(s.b, i)) * colorC(s.c, i) + colorD(s.d, i);
    const float a = (alphaABD(s.aa, i) - alphaABD(s.ab, i)) * alphaC(s.ac, i) + alphaABD(s.ad, i);
    return float4(rgb, a);
}

static const float wrapStep = 512.0 / 255.0;
static const float wrapLow = -128.5 / 255.0;
static const float wrapHigh = 383.5 / 255.0;

float wrapChannel(float x, float low, float high) {
    if (x <= low) x += wrapStep;
    if (x >= high) x -= wrapStep;
    return x;
}

float4 wrapColor(float4 c, float low, float high) {
    return float4(wrapChannel(c.r, low, high), wrapChannel(c.g, low, high), wrapChannel(c.b, low, high),
                  wrapChannel(c.a, wrapLow, wrapHigh));
}

// ---- Blender ----

struct BlenderSources {
    float3 finalColor;
    float finalAlpha;
    float shadeAlpha;
    float3 blendColor;
    float4 fogColor;
};

// P- and M-colours; the framebuffer (1) reads as one where it enters arithmetic.
float3 blenderColor(uint v, float3 input, BlenderSources b) {
    switch (v) {
        case 0u: return input;
        case 1u: return float3(1.0, 1.0, 1.0);
        case 2u: return b.blendColor;
        default: return b.fogColor.rgb;
    }
}

float blenderA(uint v, BlenderSources b) {
    switch (v) {
        case 0u: return b.finalAlpha;
        case 1u: return b.fogColor.a;
        case 2u: return b.shadeAlpha;
        default: return 0.0;
    }
}

float blenderB(uint v, float a) {
    if (v == 0u) return 1.0 - a;
    return v == 3u ? 0.0 : 1.0;
}

float3 blendOf(uint p, uint m, float a, float b, float3 input, BlenderSources s) {
    return fmod(blenderColor(p, input, s) * a + blenderColor(m, input, s) * b, 263.0 / 255.0) / max(a + b, 1.0 / 255.0);
}

bool blenderSimple(uint p, uint a, uint m, uint b) { return a == 3u || b == 3u || (p == m && b == 0u); }

// The switch that makes a draw's pipeline blend with the second source.
bool readsFramebuffer(RenderParams rp) {
    const uint cycle = cycleTypeOf(rp);
    if (cycle == cycleCopy || cycle == cycleFill) return false;
    const uint p1 = bitsOf(rp.omL, 30u, 2u), a1 = bitsOf(rp.omL, 26u, 2u);
    const uint m1 = bitsOf(rp.omL, 22u, 2u), b1 = bitsOf(rp.omL, 18u, 2u);
    const uint p2 = bitsOf(rp.omL, 28u, 2u), a2 = bitsOf(rp.omL, 24u, 2u);
    const uint m2 = bitsOf(rp.omL, 20u, 2u), b2 = bitsOf(rp.omL, 16u, 2u);
    const bool forced = bitOf(rp.omL, 14u);
    const bool firstReads = (p1 == 1u && a1 != 3u) || (m1 == 1u && b1 != 3u);
    if (cycle == cycleTwo) {
        if (forced) return (p2 == 1u && a2 != 3u) || (m2 == 1u && b2 != 3u) || firstReads;
        return p2 == 1u || firstReads;
    }
    return forced ? firstReads : p1 == 1u;
}

// Returns the blended colour and its factor (the dual-source alpha).
float4 runBlender(RenderParams rp, BlenderSources s) {
    const uint cycle = cycleTypeOf(rp);
    const bool forced = bitOf(rp.omL, 14u);
    const uint p0 = bitsOf(rp.omL, 30u, 2u), a0 = bitsOf(rp.omL, 26u, 2u);
    const uint m0 = bitsOf(rp.omL, 22u, 2u), b0 = bitsOf(rp.omL, 18u, 2u);
    const float aValue0 = blenderA(a0, s);
    const float bValue0 = blenderB(b0, aValue0);
    const bool memory0 = p0 == 1u || m0 == 1u;
    const bool simple0 = blenderSimple(p0, a0, m0, b0);

    float3 color = float3(0.0, 0.0, 0.0);
    float factor = 0.0;
    bool deferred = false;
    const uint x = a0 == 3u ? m0 : p0;
    if (cycle == cycleOne && !forced) {
        if (p0 != 1u) {
            color = blenderColor(p0, s.finalColor, s);
            factor = 1.0;
        }
    } else if (!simple0 && !memory0) {
        color = blendOf(p0, m0, aValue0, bValue0, s.finalColor, s);
        factor = 1.0;
    } else if (!simple0) {
        if (p0 == 1u) {
            color = blenderColor(m0, s.finalColor, s);
            factor = 1.0 - aValue0;
        } else {
            color = blenderColor(p0, s.finalColor, s);
            factor = aValue0;
        }
    } else if (cycle == cycleTwo) {
        deferred = true;
    } else if (!memory0) {
        color = blenderColor(x, s.finalColor, s);
        factor = 1.0;
    }
    if (cycle != cycleTwo) {
        return float4(color, factor);
    }

    uint p1 = bitsOf(rp.omL, 28u, 2u), m1 = bitsOf(rp.omL, 20u, 2u);
    const uint a1 = bitsOf(rp.omL, 24u, 2u), b1 = bitsOf(rp.omL, 16u, 2u);
    const float3 input = deferred ? s.finalColor : color;
    if (!forced) {
        if (p1 == 1u) return float4(color, 0.0);
        return float4(blenderColor(p1, input, s), 1.0);
    }
    const bool simple1 = blenderSimple(p1, a1, m1, b1);
    if (deferred) {
        if (p1 == 0u) {
            p1 = x;
        } else if (m1 == 0u) {
            m1 = x;
        }
    }
    const bool memory1 = p1 == 1u || m1 == 1u;
    const float aValue1 = blenderA(a1, s);
    const float bValue1 = blenderB(b1, aValue1);
    if (!simple1 && !memory1) return float4(blendOf(p1, m1, aValue1, bValue1, input, s), 1.0);
    if (!simple1) {
        if (p1 == 1u) return float4(blenderColor(m1, input, s), 1.0 - aValue1);
        if (m1 == 1u) return float4(blenderColor(p1, input, s), aValue1);
        return float4(color, factor);
    }
    if (memory1) return float4(color, 0.0);
    return float4(blenderColor(a1 == 3u ? m1 : p1, input, s), 1.0);
}

// ---- Pixel stage ----

// Background depth at p: the multisampled forms average the target's samples.
float backgroundDepthAt(int2 p, RenderParams rp) {
#if RASTER_MULTISAMPLE
    const uint count = 1u << bitsOf(rp.flags, 30u, 2u);
    float sum = 0.0;
    RASTER_LOOP for (uint i = 0u; i < count; ++i) {
        sum += gBackgroundDepth.Load(p, int(i));
    }
    return sum / float(count);
#else
    return gBackgroundDepth.Load(int3(p, 0));
#endif
}

// Leading one bits of an 18-bit depth value, at most 7.
uint depthExponent(float depth) {
    const uint d = nearestEven(clamp(depth, 0.0, 1.0) * 262143.0);
    uint e = 0u;
    RASTER_LOOP while (e < 7u && (d & (0x20000u >> e)) != 0u) {
        e += 1u;
    }
    return e;
}

TexelSource texelSource(RenderParams rp, DrawRecords d, uint slot, uint tile) {
    TexelSource src;
#if !RASTER_UBER
    if (!tilesPerFragment(rp)) {
        if (tile == 0u) {
            src.T = d.T0;
            src.G = d.G0;
        } else {
            src.T = d.T1;
            src.G = d.G1;
        }
    } else
#endif
    {
        const uint index = d.ri.rdpTileIndex + tile;
        src.T = RDPTiles[index];
        src.G = GPUTiles[index];
    }
    if (bitOf(rp.flags, 7u)) {
        src.cms = uint(src.T.cms);
        src.cmt = uint(src.T.cmt);
        src.nativeSampler = src.T.nativeSampler;
    } else {
        // One-cycle mode samples both texels with texel 0's modes.
        const bool second = slot == 1u && cycleTypeOf(rp) != cycleOne;
        src.cms = bitsOf(rp.flags, second ? 13u : 9u, 2u);
        src.cmt = bitsOf(rp.flags, second ? 15u : 11u, 2u);
        src.nativeSampler = bitsOf(rp.flags, second ? 23u : 19u, 4u);
    }
    return src;
}

// The 3 x 3 blur of one 80 x 60 4-bit intensity tile when the resolution is raised.
bool blursTexel0(RenderParams rp, TexelSource src) {
    return rp.ccL == 0xFC121624u && rp.ccH == 0xFF2FFFFFu && rp.omL == 0x504340u && src.T.fmt == 4 &&
           src.T.siz == 0 && src.T.lrs - src.T.uls == 316.0 && src.T.lrt - src.T.ult == 236.0 &&
           FbParams.resolutionScale.y > 1.0 && !bitOf(src.G.flags, 1u);
}

// Shades one fragment; false discards it. `uberTint` is set only by the uber shader.
bool RasterPS(RenderParams rp, DrawRecords d, float4 fragPosition, bool frontFacing, float2 uv, float4 smoothColor,
              float4 flatColor, bool uberTint, out float4 colorOut, out float4 blendOut) {
    colorOut = float4(0.0, 0.0, 0.0, 0.0);
    blendOut = float4(1.0, 1.0, 1.0, 1.0);
    // Derivatives first, while every fragment of the quad is still running.
    const float2 du = ddx(uv);
    const float2 dv = ddy(uv);
    const float z = fragPosition.z;
    const float dzScreen = abs(ddx(z)) + abs(ddy(z));

    const uint cycle = cycleTypeOf(rp);
    const float R = bitOf(rp.flags, 29u) ? 65535.0 : 255.0;
    const RenderIndices ri = d.ri;
    const uint instance = ri.instanceIndex;
    const RDPParams params = d.params;

    // 1. Culling.
    if (cycle != cycleCopy && bitOf(rp.flags, 2u) && frontFacing) return false;

    // 2. Shade colour.
    const float alpha = saturate(smoothColor.a);
    const float4 shade = bitOf(rp.flags, 3u) ? float4(smoothColor.rgb, alpha) : float4(flatColor.rgb, alpha);

    // 3. Pixel and noise word.
    const float2 pf = floor(fragPosition.xy);
    const int2 p = int2(pf);
    uint noiseState = randomWord(FrParams.frameCount, instance * uint(p.y) * uint(p.x));

    // 4. Depth range.
    const float limit = (!bitOf(rp.flags, 0u) && !bitOf(rp.omL, 2u)) ? 0.998046875 : 1.0;
    if (bitOf(rp.flags, 1u)) {
        if (z > limit) return false;
    } else if (z < 0.0 || z > limit) {
        return false;
    }

    // 5. Decal depth.
    if (bitsOf(rp.omL, 10u, 2u) == 3u) {
        const float b = backgroundDepthAt(p, rp);
        const float dz = bitOf(rp.omL, 2u) ? params.primDepth.y : dzScreen * FbParams.resolutionScale.y;
        const uint e = depthExponent(b);
        const float tolerance = max(0.0005 / float(1u << min(e, 3u)), dz);
        const float zd = bitOf(rp.flags, 1u) ? max(z, 0.0) : z;
        if (abs(zd - b) > tolerance) return false;
    }

    // 6. Texture coordinates snapped to the native pixel's first sub-pixel.
    const float S = FbParams.resolutionScale.y;
    float2 uvSnapped = uv;
    if (!bitOf(rp.flags, 27u)) {
        const float2 sub = float2(pf.x + FbParams.horizontalMisalignment, pf.y);
        uvSnapped = uv - (sub - S * floor(sub / S)) * float2(du.x, dv.y);
    }
    const float k = bitOf(rp.flags, 28u) ? 1.0 : S;

    // 7. Level of detail.
    float lodFraction = 1.0;
    uint tile0 = 0u;
    uint tile1 = 1u;
    if (bitOf(rp.omH, 16u)) {
        const bool sharpen = bitOf(rp.omH, 17u);
        const bool detail = bitOf(rp.omH, 18u);
        const float last = float(max(int(ri.rdpTileCount) - 1, 0));
        float l = max(max(abs(du.x), abs(du.y)), max(abs(dv.x), abs(dv.y))) * k;
        if (sharpen || detail) l = max(l, params.primLOD.y);
        float n = max(floor(log2(l)), 0.0);
        float f = l / exp2(n) - 1.0;
        if (sharpen && l < 1.0) f = l - 1.0;
        if (!detail && n >= last) f = 1.0;
        if (detail) {
            if (f < 0.0) f = l;
            n = n + 1.0;
        }
        if (sharpen || detail) {
            n = max(n, 0.0);
        } else {
            f = max(f, 0.0);
        }
        tile0 = uint(clamp(n, 0.0, last));
        tile1 = uint(clamp(n + 1.0, 0.0, last));
        lodFraction = f;
    }

    // 8. Texels.
    float4 texels[2] = {float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0)};
    RASTER_LOOP for (uint slot = 0u; slot < 2u; ++slot) {
        if (!bitOf(rp.flags, 17u + slot)) continue;
        const uint tile = (slot == 0u || cycle == cycleOne) ? tile0 : tile1;
        const TexelSource src = texelSource(rp, d, slot, tile);
        const bool blur = slot == 0u && blursTexel0(rp, src);
        const uint count = blur ? 9u : 1u;
        float4 sum = float4(0.0, 0.0, 0.0, 0.0);
        RASTER_LOOP for (uint i = 0u; i < count; ++i) {
            float2 base = bitOf(src.G.flags, 1u) ? uv : uvSnapped;
            float weight = 1.0;
            if (blur) {
                const int2 ij = int2(int(i % 3u) - 1, int(i / 3u) - 1);
                base = uv + 1.5 * float2(ij);
                weight = (ij.x == 0 ? 0.5 : 0.25) * (ij.y == 0 ? 0.5 : 0.25);
            }
            sum += weight * sampleTexel(rp, src, base, du, dv, R);
        }
        texels[slot] = sum;
    }

    // 9. Colour combiner.
    CombinerInputs inputs;
    inputs.combined = float4(0.0, 0.0, 0.0, 0.0);
    inputs.texel0 = texels[0];
    inputs.texel1 = texels[1];
    inputs.prim = params.primColor;
    inputs.env = params.envColor;
    if (params.cameraFade.z > 0.5) {
        const float w = saturate(FrParams.zvkColorWeight);
        inputs.prim = lerp(params.zvkPrevPrimColor, params.primColor, w);
        inputs.env = lerp(params.zvkPrevEnvColor, params.envColor, w);
    }
    inputs.shade = shade;
    inputs.keyCenter = float3(params.keyCenter[0], params.keyCenter[1], params.keyCenter[2]);
    inputs.keyScale = float3(params.keyScale[0], params.keyScale[1], params.keyScale[2]);
    inputs.lodFraction = lodFraction;
    inputs.primLodFraction = params.primLOD.x;
    inputs.noise = lcgStep(noiseState);
    inputs.k4 = float(params.convertK[4]) / 255.0;
    inputs.k5 = float(params.convertK[5]) / 255.0;

    float4 combined;
    float compareAlpha;
    if (cycle == cycleCopy) {
        combined = texels[0];
        compareAlpha = texels[0].a;
    } else if (cycle == cycleTwo) {
        const float4 first = combinePass(combinerCycle(rp, 0u), inputs);
        const CombinerCycle second = combinerCycle(rp, 1u);
        const bool cSelectsCombined = second.c == 0u;
        inputs.combined = wrapColor(first, cSelectsCombined ? -256.0 / 255.0 : wrapLow,
                                    cSelectsCombined ? 256.0 / 255.0 : wrapHigh);
        inputs.texel0 = texels[1];
        inputs.texel1 = texels[0];
        combined = combinePass(second, inputs);
        compareAlpha = first.a;
    } else {
        combined = combinePass(combinerCycle(rp, 1u), inputs);
        compareAlpha = combined.a;
    }
    const float4 finalColor = saturate(wrapColor(combined, wrapLow, wrapHigh));
    compareAlpha = saturate(wrapChannel(compareAlpha, wrapLow, wrapHigh));

    // 10. Alpha compare and coverage.
    const uint alphaCompare = bitsOf(rp.omL, 0u, 2u);
    const float ditherThreshold = lcgStep(noiseState);
    if (alphaCompare == 1u && compareAlpha < params.blendColor.a) return false;
    if (alphaCompare == 3u && compareAlpha < ditherThreshold) return false;
    const float cv = 8.0 / R * (bitOf(rp.omL, 12u) ? finalColor.a : 1.0);
    if (cv < 1.0 / R) return false;

    // 11. Blender.
    float4 blended;
    const uint override = bitsOf(rp.flags, 5u, 2u);
    if (cycle == cycleCopy) {
        blended = finalColor;
    } else if (override == 1u) {
        blended = float4(finalColor.rgb, finalColor.a * finalColor.a);
    } else if (override == 2u || override == 3u) {
        BlenderSources s;
        s.finalColor = finalColor.rgb;
        s.finalAlpha = finalColor.a;
        s.shadeAlpha = shade.a;
        s.blendColor = params.blendColor.rgb;
        s.fogColor = params.fogColor;
        blended = override == 3u ? float4(0.0, 0.0, 0.0, 0.0)
                                 : float4(blenderColor(bitsOf(rp.omL, 30u, 2u), finalColor.rgb, s),
                                          blenderA(bitsOf(rp.omL, 26u, 2u), s) * blenderA(bitsOf(rp.omL, 24u, 2u), s));
    } else if (cycle == cycleFill) {
        blended = float4(finalColor.rgb, 1.0);
    } else {
        BlenderSources s;
        s.finalColor = finalColor.rgb;
        s.finalAlpha = finalColor.a;
        s.shadeAlpha = shade.a;
        s.blendColor = params.blendColor.rgb;
        s.fogColor = params.fogColor;
        blended = runBlender(rp, s);
    }

    // 12. Outputs.
    if (cycle != cycleCopy && readsFramebuffer(rp)) {
        blendOut = float4(1.0, 1.0, 1.0, blended.a);
    }
    if (params.cameraFade.x > 0.0) {
        blendOut.a = 1.0;
    }
    float coverage;
    switch (bitsOf(rp.omL, 8u, 2u)) {
        case 3u: coverage = 0.0; break;
        case 2u: coverage = 7.0 / R; break;
        case 0u: coverage = min(cv, 7.0 / R); break;
        default: coverage = cv; break;
    }
    float4 color = float4(blended.rgb, coverage);
    if (ri.highlightColor != 0u) {
        const uint hc = ri.highlightColor;
        const float4 h = float4(hc >> 24, (hc >> 16) & 255u, (hc >> 8) & 255u, hc & 255u) / 255.0;
        color = lerp(color, h, h.a);
    }
    if (uberTint && FrParams.viewUbershaders != 0u) {
        color.rgb = lerp(color.rgb, float3(1.0, 0.0, 0.0), 0.5);
    }
    colorOut = color;
    return true;
}
#endif

#endif
