#include "render/core/presets.h"

#include <nlohmann/json.hpp>

namespace Kiln {

nlohmann::json writeJsonColor(const PresetColor& color) {
    return nlohmann::json::array({color[0], color[1], color[2]});
}

PresetColor readJsonColor(const nlohmann::json& value) {
    return {value.at(0).get<float>(), value.at(1).get<float>(), value.at(2).get<float>()};
}

nlohmann::json writeFloat4Json(const Vector4& vector) {
    return nlohmann::json::array({vector[0], vector[1], vector[2], vector[3]});
}

Vector4 readFloat4Json(const nlohmann::json& value) {
    return {value.at(0).get<float>(), value.at(1).get<float>(), value.at(2).get<float>(), value.at(3).get<float>()};
}

bool PresetBase::readJson(const nlohmann::json& value) {
    enabled = value.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(nlohmann::json& value) const {
    value["enabled"] = enabled;
    return true;
}

namespace {

PresetColor colorOr(const nlohmann::json& object, const char* key, const PresetColor& missing) {
    const auto found = object.find(key);
    return found == object.end() ? missing : readJsonColor(*found);
}

}  // namespace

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

namespace {

struct MaterialFloat {
    const char* key;
    float MaterialDescription::*field;
};
// The plain floats, in record order (the reserved word is none of them).
constexpr MaterialFloat materialFloats[] = {
    {"rspLightDiffuseMix", &MaterialDescription::rspLightDiffuseMix},
    {"ignoreNormalFactor", &MaterialDescription::ignoreNormalFactor},
    {"uvDetailScale", &MaterialDescription::uvDetailScale},
    {"reflectionFactor", &MaterialDescription::reflectionFactor},
    {"reflectionFresnelFactor", &MaterialDescription::reflectionFresnelFactor},
    {"roughnessFactor", &MaterialDescription::roughnessFactor},
    {"refractionFactor", &MaterialDescription::refractionFactor},
    {"shadowCatcherFactor", &MaterialDescription::shadowCatcherFactor},
    {"specularExponent", &MaterialDescription::specularExponent},
    {"solidAlphaMultiplier", &MaterialDescription::solidAlphaMultiplier},
    {"shadowAlphaMultiplier", &MaterialDescription::shadowAlphaMultiplier},
    {"depthOrderBias", &MaterialDescription::depthOrderBias},
    {"depthDecalBias", &MaterialDescription::depthDecalBias},
    {"shadowRayBias", &MaterialDescription::shadowRayBias},
};

template <std::size_t N>
void readArrayKey(const nlohmann::json& object, const char* key, float (&out)[N]) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    if constexpr (N == 3) {
        const PresetColor c = readJsonColor(*found);
        for (std::size_t i = 0; i < N; i++) out[i] = c[i];
    } else {
        const Vector4 v = readFloat4Json(*found);
        for (std::size_t i = 0; i < N; i++) out[i] = v[i];
    }
}

}  // namespace

MaterialDescription readMaterialDescriptionJson(const nlohmann::json& value) {
    const MaterialDescription defaults = materialDescriptionDefaults();
    MaterialDescription d = defaults;
    for (const MaterialFloat& f : materialFloats) d.*f.field = value.value(f.key, defaults.*f.field);
    readArrayKey(value, "specularColor", d.specularColor);
    readArrayKey(value, "selfLight", d.selfLight);
    d.lightGroupMaskBits = value.value("lightGroupMaskBits", defaults.lightGroupMaskBits);
    readArrayKey(value, "diffuseColorMix", d.diffuseColorMix);
    d.enabledAttributes = value.value("enabledAttributes", defaults.enabledAttributes);
    return d;
}

nlohmann::json writeMaterialDescriptionJson(const MaterialDescription& d) {
    nlohmann::json value = nlohmann::json::object();
    for (const MaterialFloat& f : materialFloats) value[f.key] = d.*f.field;
    value["specularColor"] = writeJsonColor({d.specularColor[0], d.specularColor[1], d.specularColor[2]});
    value["selfLight"] = writeJsonColor({d.selfLight[0], d.selfLight[1], d.selfLight[2]});
    value["lightGroupMaskBits"] = d.lightGroupMaskBits;
    value["diffuseColorMix"] =
        writeFloat4Json({d.diffuseColorMix[0], d.diffuseColorMix[1], d.diffuseColorMix[2], d.diffuseColorMix[3]});
    value["enabledAttributes"] = d.enabledAttributes;
    return value;
}

bool PresetMaterial::readJson(const nlohmann::json& value) {
    if (!PresetBase::readJson(value)) return false;
    const auto found = value.find("description");
    if (found == value.end()) return false;
    description = readMaterialDescriptionJson(*found);
    lightPresetName = value.value("lightPresetName", std::string{});
    lightPrimColorTint = value.value("lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = value.value("lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = value.value("lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = value.value("lightEnvAlphaAttenuation", 0.0f);
    lightScale = value.value("lightScale", 1.0f);
    interpolationEnabled = value.value("interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(nlohmann::json& value) const {
    if (!PresetBase::writeJson(value)) return false;
    value["description"] = writeMaterialDescriptionJson(description);
    value["lightPresetName"] = lightPresetName;
    value["lightPrimColorTint"] = lightPrimColorTint;
    value["lightPrimAlphaAttenuation"] = lightPrimAlphaAttenuation;
    value["lightEnvColorTint"] = lightEnvColorTint;
    value["lightEnvAlphaAttenuation"] = lightEnvAlphaAttenuation;
    value["lightScale"] = lightScale;
    value["interpolationEnabled"] = interpolationEnabled;
    return true;
}

}  // namespace Kiln
