#pragma once
// The renderer's presets: small records of tunable values that are read from and written to JSON
// objects. Type errors of the JSON library pass through to the caller unchanged.

#include <array>

#include <nlohmann/json_fwd.hpp>

#include "render/core/matrix.h"

namespace Kiln {

/// Three colour components, the JSON array [r, g, b].
using PresetColor = std::array<float, 3>;

nlohmann::json writeJsonColor(const PresetColor& color);
/// Elements 0, 1 and 2 of an array, each as a 32-bit float.
PresetColor readJsonColor(const nlohmann::json& value);
/// A four-component vector as the JSON array [x, y, z, w], each float widened to double.
nlohmann::json writeJsonVector(const Vector4& vector);
/// Elements 0 to 3 of an array, each as a 32-bit float.
Vector4 readJsonVector(const nlohmann::json& value);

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

}  // namespace Kiln
