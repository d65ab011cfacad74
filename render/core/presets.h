#pragma once
// The renderer's presets: small records of tunable values that are read from and written to JSON
// objects. Type errors of the JSON library pass through to the caller unchanged.

#include <array>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "render/core/draw_material.h"
#include "render/core/matrix.h"

namespace Kiln {

/// Three colour components, the JSON array [r, g, b].
using PresetColor = std::array<float, 3>;

nlohmann::json writeJsonColor(const PresetColor& color);
/// Elements 0, 1 and 2 of an array, each as a 32-bit float.
PresetColor readJsonColor(const nlohmann::json& value);
/// A four-component vector as the JSON array [x, y, z, w], each float widened to double.
nlohmann::json writeFloat4Json(const Vector4& vector);
/// Elements 0 to 3 of an array, each as a 32-bit float.
Vector4 readFloat4Json(const nlohmann::json& value);

struct PresetBase {
    bool enabled = false;

    virtual ~PresetBase() = default;
    /// "enabled", false when missing. A value that is not an object raises the library's type error.
    virtual bool readJson(const nlohmann::json& value);
    virtual bool writeJson(nlohmann::json& value) const;
};

/// The lighting and tonemapping of a rendered scene. A missing key reads as its read default,
/// which for most keys is 0 rather than the construction default.
struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    PresetColor ambientBaseColor{0.03f, 0.03f, 0.03f};
    PresetColor ambientNoGIColor{0.03f, 0.03f, 0.03f};
    PresetColor eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    PresetColor eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;

    PresetScene() { enabled = true; }
    /// Fields are assigned in declaration order: a type error leaves the earlier ones changed.
    bool readJson(const nlohmann::json& value) override;
    bool writeJson(nlohmann::json& value) const override;
};

/// A material preset's surface record is the draw's material record; its `enabledAttributes`
/// selects the fields a matched draw takes over. The reserved word is neither read nor written.
using MaterialDescription = DrawMaterial;

/// What a missing key of a material record reads as: specular colour white, specular exponent
/// and both alpha multipliers 1, every other field 0, no attribute bits.
constexpr MaterialDescription materialDescriptionDefaults() {
    MaterialDescription d{};
    d.specularColor[0] = d.specularColor[1] = d.specularColor[2] = 1.0f;
    d.specularExponent = 1.0f;
    d.solidAlphaMultiplier = 1.0f;
    d.shadowAlphaMultiplier = 1.0f;
    return d;
}

/// Every key looked up on its own (order and unknown keys do not matter); a type error leaves
/// nothing half-read, as the record is returned whole.
MaterialDescription readMaterialDescriptionJson(const nlohmann::json& value);
/// All nineteen keys, floats as floating-point numbers, the two masks as unsigned numbers.
nlohmann::json writeMaterialDescriptionJson(const MaterialDescription& description);

/// The surface values and lights laid over the draws that a draw-call preset selects.
struct PresetMaterial : PresetBase {
    MaterialDescription description = materialDescriptionDefaults();
    std::string lightPresetName;  // an entry of the light library, empty for none
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
    bool interpolationEnabled = true;

    /// False, with only `enabled` read, when the object has no "description". A type error
    /// leaves the fields before the failing key changed.
    bool readJson(const nlohmann::json& value) override;
    bool writeJson(nlohmann::json& value) const override;
};

}  // namespace Kiln
