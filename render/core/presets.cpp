/*
 * Converts presets, colours and vectors to and from JSON. A derived preset calls the base first,
 * so "enabled" is handled before its own fields, and a false result from the base stops it.
 * Reading replaces every field, with a fixed fallback for an absent key, so nothing of the
 * preset's earlier state survives a complete read.
 */
#include "render/core/presets.h"

#include <nlohmann/json.hpp>

namespace Kiln {

nlohmann::json writeJsonColor(const PresetColor& color) {
    return nlohmann::json::array({color[0], color[1], color[2]});
}

// The bounds-checked at() throws on a short array, while elements past the third are ignored.
PresetColor readJsonColor(const nlohmann::json& value) {
    return {value.at(0).get<float>(), value.at(1).get<float>(), value.at(2).get<float>()};
}

nlohmann::json writeJsonVector(const Vector4& vector) {
    return nlohmann::json::array({vector[0], vector[1], vector[2], vector[3]});
}

Vector4 readJsonVector(const nlohmann::json& value) {
    return {value.at(0).get<float>(), value.at(1).get<float>(), value.at(2).get<float>(), value.at(3).get<float>()};
}

bool PresetBase::readJson(const nlohmann::json& value) {
    enabled = value.value("enabled", false);
    return true;
}

// Assigning by key turns a null value into an object and keeps unrelated keys that the object
// already holds.
bool PresetBase::writeJson(nlohmann::json& value) const {
    value["enabled"] = enabled;
    return true;
}

namespace {

// The fallback covers an absent key only. A key that is present but null still reaches
// readJsonColor and throws.
PresetColor colorOr(const nlohmann::json& object, const char* key, const PresetColor& missing) {
    const auto found = object.find(key);
    return found == object.end() ? missing : readJsonColor(*found);
}

}  // namespace

// The fallbacks are spelled out here because they differ from the member initialisers: without its
// key, tonemapExposure becomes 0, not 0.35. Only estimateAmbientLight and ambientLightIntensity
// fall back to their construction values.
bool PresetScene::readJson(const nlohmann::json& value) {
    if (!PresetBase::readJson(value)) return false;
    constexpr PresetColor black{0.0f, 0.0f, 0.0f};
    estimateAmbientLight = value.value("estimateAmbientLight", true);
    ambientLightIntensity = value.value("ambientLightIntensity", 0.03f);
    ambientBaseColor = colorOr(value, "ambientBaseColor", black);
    ambientNoGIColor = colorOr(value, "ambientNoGIColor", black);
    eyeLightDiffuseColor = colorOr(value, "eyeLightDiffuseColor", black);
    eyeLightSpecularColor = colorOr(value, "eyeLightSpecularColor", black);
    giDiffuseStrength = value.value("giDiffuseStrength", 0.0f);
    giBackgroundStrength = value.value("giBackgroundStrength", 0.0f);
    tonemapExposure = value.value("tonemapExposure", 0.0f);
    tonemapWhite = value.value("tonemapWhite", 0.0f);
    tonemapBlack = value.value("tonemapBlack", 0.0f);
    minLuminance = value.value("minLuminance", 0.0f);
    luminanceRange = value.value("luminanceRange", 0.0f);
    lumaUpdateTime = value.value("lumaUpdateTime", 0.0f);
    return true;
}

// The keys must match those in readJson, since a misspelt one would silently read back as its
// fallback.
bool PresetScene::writeJson(nlohmann::json& value) const {
    if (!PresetBase::writeJson(value)) return false;
    value["estimateAmbientLight"] = estimateAmbientLight;
    value["ambientLightIntensity"] = ambientLightIntensity;
    value["ambientBaseColor"] = writeJsonColor(ambientBaseColor);
    value["ambientNoGIColor"] = writeJsonColor(ambientNoGIColor);
    value["eyeLightDiffuseColor"] = writeJsonColor(eyeLightDiffuseColor);
    value["eyeLightSpecularColor"] = writeJsonColor(eyeLightSpecularColor);
    value["giDiffuseStrength"] = giDiffuseStrength;
    value["giBackgroundStrength"] = giBackgroundStrength;
    value["tonemapExposure"] = tonemapExposure;
    value["tonemapWhite"] = tonemapWhite;
    value["tonemapBlack"] = tonemapBlack;
    value["minLuminance"] = minLuminance;
    value["luminanceRange"] = luminanceRange;
    value["lumaUpdateTime"] = lumaUpdateTime;
    return true;
}

}  // namespace Kiln
