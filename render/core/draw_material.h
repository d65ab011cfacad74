#pragma once
// A draw's material: the surface values the frame submission gives each draw and the renderer
// tools' material presets override field by field.

#include <cstdint>

namespace Kiln {

/// Uploaded per draw as a 108-byte element. `enabledAttributes` holds the override bits of a
/// preset's record (see full_sync.cpp); the frame submission carries it without reading it.
struct DrawMaterial {
    float rspLightDiffuseMix;
    float reserved;
    float ignoreNormalFactor;
    float uvDetailScale;
    float reflectionFactor;
    float reflectionFresnelFactor;
    float roughnessFactor;
    float refractionFactor;
    float shadowCatcherFactor;
    float specularColor[3];
    float specularExponent;
    float solidAlphaMultiplier;
    float shadowAlphaMultiplier;
    float depthOrderBias;
    float depthDecalBias;
    float shadowRayBias;
    float selfLight[3];
    std::uint32_t lightGroupMaskBits;
    float diffuseColorMix[4];
    std::uint32_t enabledAttributes;
};
static_assert(sizeof(DrawMaterial) == 108);

}  // namespace Kiln
