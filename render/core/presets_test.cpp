#include "render/core/presets.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

using Kiln::PresetScene;
// The scene fields but the two booleans, in table order.
constexpr float PresetScene::*floatFields[] = {
    &PresetScene::ambientLightIntensity, &PresetScene::giDiffuseStrength, &PresetScene::giBackgroundStrength,
    &PresetScene::tonemapExposure,       &PresetScene::tonemapWhite,      &PresetScene::tonemapBlack,
    &PresetScene::minLuminance,          &PresetScene::luminanceRange,    &PresetScene::lumaUpdateTime};
constexpr Kiln::PresetColor PresetScene::*colorFields[] = {
    &PresetScene::ambientBaseColor, &PresetScene::ambientNoGIColor, &PresetScene::eyeLightDiffuseColor,
    &PresetScene::eyeLightSpecularColor};

TEST(PresetScene, ConstructionDefaultsAreTheNearestFloats) {
    const Kiln::PresetScene preset;
    EXPECT_TRUE(preset.enabled);
    EXPECT_TRUE(preset.estimateAmbientLight);
    EXPECT_EQ(bits(preset.ambientLightIntensity), 0x3CF5C28Fu);
    for (const float c : preset.ambientBaseColor) EXPECT_EQ(bits(c), 0x3CF5C28Fu);
    for (const float c : preset.ambientNoGIColor) EXPECT_EQ(bits(c), 0x3CF5C28Fu);
    for (const float c : preset.eyeLightDiffuseColor) EXPECT_EQ(bits(c), 0x3C03126Fu);
    for (const float c : preset.eyeLightSpecularColor) EXPECT_EQ(bits(c), 0x3B83126Fu);
    EXPECT_EQ(preset.giDiffuseStrength, 1.5f);
    EXPECT_EQ(preset.giBackgroundStrength, 0.5f);
    EXPECT_EQ(bits(preset.tonemapExposure), 0x3EB33333u);
    EXPECT_EQ(bits(preset.tonemapWhite), 0x3F866666u);
    EXPECT_EQ(preset.tonemapBlack, 0.0f);
    EXPECT_EQ(bits(preset.minLuminance), 0x3E99999Au);
    EXPECT_EQ(preset.luminanceRange, 0.0f);
    EXPECT_EQ(bits(preset.lumaUpdateTime), 0x3F8CCCCDu);
}

TEST(PresetScene, AnEmptyObjectReadsTheReadDefaultsNotTheConstructionOnes) {
    Kiln::PresetScene preset;
    ASSERT_TRUE(preset.readJson(json::object()));
    EXPECT_FALSE(preset.enabled);
    EXPECT_TRUE(preset.estimateAmbientLight);
    EXPECT_EQ(bits(preset.ambientLightIntensity), 0x3CF5C28Fu);
    for (const auto field : colorFields) EXPECT_EQ(preset.*field, (Kiln::PresetColor{0.0f, 0.0f, 0.0f}));
    for (const auto field : floatFields) {
        if (field != &PresetScene::ambientLightIntensity) {
            EXPECT_EQ(preset.*field, 0.0f);
        }
    }
}

void expectSameBits(const PresetScene& a, const PresetScene& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.estimateAmbientLight, b.estimateAmbientLight);
    for (const auto field : floatFields) EXPECT_EQ(bits(a.*field), bits(b.*field));
    for (const auto field : colorFields) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bits((a.*field)[i]), bits((b.*field)[i]));
    }
}

TEST(PresetScene, ADefaultPresetWrittenAndReadBackIsUnchangedBitForBit) {
    const Kiln::PresetScene original;
    json written = json::object();
    ASSERT_TRUE(original.writeJson(written));
    // Fifteen keys, in the object's own (sorted) order, floats as doubles, colours as arrays.
    EXPECT_EQ(written.size(), 15u);
    EXPECT_EQ(written.begin().key(), "ambientBaseColor");
    EXPECT_TRUE(written["tonemapExposure"].is_number_float());
    EXPECT_EQ(written["tonemapExposure"].get<double>(), static_cast<double>(0.35f));
    EXPECT_EQ(written["eyeLightSpecularColor"].size(), 3u);
    EXPECT_TRUE(written["estimateAmbientLight"].is_boolean());

    // Through the object, and through its text.
    for (const json& source : {written, json::parse(written.dump())}) {
        Kiln::PresetScene read;
        read.enabled = false;
        read.tonemapWhite = 7.0f;
        ASSERT_TRUE(read.readJson(source));
        expectSameBits(read, original);
    }

    Kiln::PresetScene changed;
    changed.enabled = false;
    changed.estimateAmbientLight = false;
    changed.ambientNoGIColor = {0.1f, 1e-30f, 3.4e38f};
    changed.lumaUpdateTime = 0.1f;
    json again = json::object();
    ASSERT_TRUE(changed.writeJson(again));
    Kiln::PresetScene read;
    ASSERT_TRUE(read.readJson(json::parse(again.dump())));
    expectSameBits(read, changed);
}

TEST(PresetScene, TypeErrorsOfTheLibraryPassThrough) {
    struct Case {
        const char* name;
        json value;
        int id;
        std::string what;
    };
    const Case cases[] = {
        {"a number for a boolean", json{{"estimateAmbientLight", 1}}, 302, "type must be boolean, but is number"},
        {"a string for a number", json{{"tonemapWhite", "1.05"}}, 302, "type must be number, but is string"},
        {"null for a number", json{{"ambientLightIntensity", nullptr}}, 302, "type must be number, but is null"},
        {"an object for a number", json{{"minLuminance", json::object()}}, 302, "type must be number, but is object"},
        {"an array for the preset", json::array({1, 2}), 306, "cannot use value() with array"},
        {"a number for the preset", json(4), 306, "cannot use value() with number"},
        {"a colour element of the wrong kind", json{{"ambientBaseColor", {0.5, "x", 0.5}}}, 302,
         "type must be number, but is string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kiln::PresetScene preset;
        try {
            preset.readJson(c.value);
            ADD_FAILURE() << "no type error";
        } catch (const json::type_error& error) {
            EXPECT_EQ(error.id, c.id);
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }

    // Fields before the bad one are already assigned.
    Kiln::PresetScene preset;
    EXPECT_THROW(preset.readJson(json{{"enabled", true}, {"giDiffuseStrength", 2.0}, {"tonemapWhite", "1.0"}}),
                 json::type_error);
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.ambientLightIntensity, 0.03f);
    EXPECT_EQ(preset.ambientBaseColor, (Kiln::PresetColor{0, 0, 0}));
    EXPECT_EQ(preset.giDiffuseStrength, 2.0f);
    EXPECT_EQ(preset.tonemapExposure, 0.0f);
    EXPECT_EQ(bits(preset.tonemapWhite), 0x3F866666u);  // not reached
}

TEST(PresetJson, ColoursAndVectorsAreArraysOfDoubles) {
    const json color = Kiln::writeJsonColor({0.1f, -2.0f, 3.5f});
    ASSERT_TRUE(color.is_array());
    EXPECT_EQ(color[0].get<double>(), static_cast<double>(0.1f));
    EXPECT_EQ(Kiln::readJsonColor(json::array({1, 2.5, -3, 99})), (Kiln::PresetColor{1.0f, 2.5f, -3.0f}));
    const json vector = Kiln::writeFloat4Json({1.0f, 0.2f, -0.3f, 4.0f});
    EXPECT_EQ(vector.size(), 4u);
    EXPECT_EQ(Kiln::readFloat4Json(vector), (Kiln::Vector4{1.0f, 0.2f, -0.3f, 4.0f}));
    // Too short an array is the library's out-of-range error, not a read past its end.
    EXPECT_THROW(Kiln::readJsonColor(json::array({1, 2})), json::out_of_range);
    EXPECT_THROW(Kiln::readFloat4Json(json::array({1, 2, 3})), json::out_of_range);
}

using Kiln::MaterialDescription;
using Kiln::PresetMaterial;

// The record's fields but the reserved word, as the JSON keys name them.
struct MaterialField {
    const char* key;
    std::size_t firstWord;  // in the 27-word record
    std::size_t words;
};
constexpr MaterialField materialFields[] = {
    {"rspLightDiffuseMix", 0, 1}, {"ignoreNormalFactor", 2, 1},   {"uvDetailScale", 3, 1},
    {"reflectionFactor", 4, 1},   {"reflectionFresnelFactor", 5, 1}, {"roughnessFactor", 6, 1},
    {"refractionFactor", 7, 1},   {"shadowCatcherFactor", 8, 1},  {"specularColor", 9, 3},
    {"specularExponent", 12, 1},  {"solidAlphaMultiplier", 13, 1}, {"shadowAlphaMultiplier", 14, 1},
    {"depthOrderBias", 15, 1},    {"depthDecalBias", 16, 1},      {"shadowRayBias", 17, 1},
    {"selfLight", 18, 3},         {"lightGroupMaskBits", 21, 1},  {"diffuseColorMix", 22, 4},
    {"enabledAttributes", 26, 1},
};

std::array<std::uint32_t, 27> words(const MaterialDescription& d) { return std::bit_cast<std::array<std::uint32_t, 27>>(d); }

void expectSameMaterial(const PresetMaterial& a, const PresetMaterial& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    const auto wa = words(a.description);
    const auto wb = words(b.description);
    for (const MaterialField& f : materialFields) {
        for (std::size_t i = f.firstWord; i < f.firstWord + f.words; i++) EXPECT_EQ(wa[i], wb[i]) << f.key;
    }
    EXPECT_EQ(a.lightPresetName, b.lightPresetName);
    EXPECT_EQ(bits(a.lightPrimColorTint), bits(b.lightPrimColorTint));
    EXPECT_EQ(bits(a.lightPrimAlphaAttenuation), bits(b.lightPrimAlphaAttenuation));
    EXPECT_EQ(bits(a.lightEnvColorTint), bits(b.lightEnvColorTint));
    EXPECT_EQ(bits(a.lightEnvAlphaAttenuation), bits(b.lightEnvAlphaAttenuation));
    EXPECT_EQ(bits(a.lightScale), bits(b.lightScale));
    EXPECT_EQ(a.interpolationEnabled, b.interpolationEnabled);
}

TEST(PresetMaterial, WithoutADescriptionOnlyEnabledIsRead) {
    PresetMaterial preset;
    preset.lightScale = 3.0f;
    EXPECT_FALSE(preset.readJson(json::object()));
    EXPECT_FALSE(preset.enabled);
    EXPECT_FALSE(preset.readJson(json{{"enabled", true}, {"lightScale", 2.0}}));
    EXPECT_TRUE(preset.enabled) << "the base has read its key";
    EXPECT_EQ(preset.lightScale, 3.0f) << "nothing after it was read";
}

TEST(PresetMaterial, AnEmptyDescriptionReadsTheDefaults) {
    PresetMaterial preset;
    preset.enabled = true;
    preset.description.roughnessFactor = 9.0f;
    preset.description.reserved = 7.0f;
    preset.lightPresetName = "kept?";
    preset.interpolationEnabled = false;
    ASSERT_TRUE(preset.readJson(json{{"description", json::object()}}));
    EXPECT_FALSE(preset.enabled);
    const MaterialDescription& d = preset.description;
    const auto w = words(d);
    // Specular colour white, exponent and both alpha multipliers 1, every other word 0.
    for (std::size_t i = 0; i < w.size(); i++) {
        const bool one = (i >= 9 && i <= 14);
        EXPECT_EQ(w[i], one ? bits(1.0f) : 0u) << i;
    }
    EXPECT_EQ(d.enabledAttributes, 0u);
    EXPECT_EQ(preset.lightPresetName, "");
    EXPECT_EQ(preset.lightPrimColorTint, 0.0f);
    EXPECT_EQ(preset.lightEnvAlphaAttenuation, 0.0f);
    EXPECT_EQ(preset.lightScale, 1.0f);
    EXPECT_TRUE(preset.interpolationEnabled);
    // A new preset holds the same record.
    EXPECT_EQ(words(PresetMaterial{}.description), w);
}

TEST(PresetMaterial, KeysAreReadIndependentlyWithTheLibrarysConversions) {
    PresetMaterial preset;
    const json value = json::parse(R"({"unknown": [1], "description": {"enabledAttributes": 4294967295,
        "specularExponent": 7, "lightGroupMaskBits": 3.9, "shadowRayBias": true, "selfLight": [1, 2, 3, 4],
        "diffuseColorMix": [0.5, 0.25, 0.125, 2], "other": "ignored"}, "lightPresetName": "lamp"})");
    ASSERT_TRUE(preset.readJson(value));
    EXPECT_EQ(preset.description.enabledAttributes, 4294967295u);
    EXPECT_EQ(preset.description.specularExponent, 7.0f);
    EXPECT_EQ(preset.description.lightGroupMaskBits, 3u) << "floating to integer truncates";
    EXPECT_EQ(preset.description.shadowRayBias, 1.0f) << "a boolean is 1 for a number";
    EXPECT_EQ(preset.description.selfLight[2], 3.0f);
    EXPECT_EQ(preset.description.diffuseColorMix[3], 2.0f);
    EXPECT_EQ(preset.lightPresetName, "lamp");

    json written = json::object();
    ASSERT_TRUE(preset.writeJson(written));
    EXPECT_TRUE(written["description"]["enabledAttributes"].is_number_unsigned());
    EXPECT_EQ(written["description"]["enabledAttributes"].get<std::uint64_t>(), 4294967295u);
    PresetMaterial again;
    ASSERT_TRUE(again.readJson(json::parse(written.dump())));
    EXPECT_EQ(again.description.enabledAttributes, 4294967295u);
}

TEST(PresetMaterial, WrittenAndReadBackEveryFieldButTheReservedWordComesBack) {
    PresetMaterial original;
    original.enabled = true;
    auto w = words(original.description);
    for (std::size_t i = 0; i < w.size(); i++) w[i] = bits(0.1f * static_cast<float>(i) - 0.75f);
    w[21] = 0xDEADBEEFu;  // lightGroupMaskBits
    w[26] = 0x4A5A5u;     // enabledAttributes
    original.description = std::bit_cast<MaterialDescription>(w);
    original.description.reserved = 123.0f;
    original.lightPresetName = "torches";
    original.lightPrimColorTint = 0.3f;
    original.lightPrimAlphaAttenuation = 1e-20f;
    original.lightEnvColorTint = -2.5f;
    original.lightEnvAlphaAttenuation = 3.4e38f;
    original.lightScale = 0.7f;
    original.interpolationEnabled = false;

    json written = json::object();
    ASSERT_TRUE(original.writeJson(written));
    // "enabled", the record with all nineteen keys in the library's sorted order, the name, five
    // floats and the switch.
    EXPECT_EQ(written.size(), 9u);
    const json& description = written["description"];
    ASSERT_EQ(description.size(), 19u);
    EXPECT_EQ(description.begin().key(), "depthDecalBias");
    for (const MaterialField& f : materialFields) {
        ASSERT_TRUE(description.contains(f.key)) << f.key;
        const json& v = description[f.key];
        if (f.words > 1) {
            EXPECT_EQ(v.size(), f.words) << f.key;
            EXPECT_TRUE(v[0].is_number_float()) << f.key;
        } else if (f.firstWord == 21 || f.firstWord == 26) {
            EXPECT_TRUE(v.is_number_unsigned()) << f.key;
        } else {
            EXPECT_TRUE(v.is_number_float()) << f.key;
        }
    }
    EXPECT_FALSE(description.contains("reserved"));
    EXPECT_TRUE(written["lightScale"].is_number_float());
    EXPECT_TRUE(written["interpolationEnabled"].is_boolean());

    PresetMaterial read;
    ASSERT_TRUE(read.readJson(json::parse(written.dump())));
    expectSameMaterial(read, original);
    EXPECT_EQ(read.description.reserved, 0.0f) << "a record read from JSON has it zero";
}

TEST(PresetMaterial, MalformedValuesRaiseTheLibrarysErrors) {
    struct Case {
        const char* name;
        json value;
        std::string what;
    };
    const Case cases[] = {
        {"a short vector", json{{"description", {{"specularColor", json::array({1, 0})}}}}, "array index 2 is out of range"},
        {"a short four-vector", json{{"description", {{"diffuseColorMix", json::array({1, 0, 0})}}}}, "array index 3 is out of range"},
        {"a vector that is an object", json{{"description", {{"selfLight", {{"x", 1}}}}}}, "cannot use at() with object"},
        {"a record that is a string", json{{"description", "plain"}}, "cannot use value() with string"},
        {"a preset that is an array", json::array({1}), "cannot use value() with array"},
        {"a number for the switch", json{{"description", json::object()}, {"interpolationEnabled", 1}},
         "type must be boolean, but is number"},
        {"a number for the name", json{{"description", json::object()}, {"lightPresetName", 5}},
         "type must be string, but is number"},
        {"a string for a float", json{{"description", {{"roughnessFactor", "0.5"}}}}, "type must be number, but is string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetMaterial preset;
        try {
            preset.readJson(c.value);
            ADD_FAILURE() << "no error";
        } catch (const json::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }

    // The record is replaced only whole; fields before a bad key keep their new values.
    PresetMaterial preset;
    preset.description.roughnessFactor = 0.25f;
    EXPECT_THROW(preset.readJson(json{{"enabled", true},
                                      {"description", {{"roughnessFactor", 0.5}, {"specularColor", json::array({1})}}}}),
                 json::out_of_range);
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.description.roughnessFactor, 0.25f);
    EXPECT_THROW(preset.readJson(json{{"description", {{"roughnessFactor", 0.5}}}, {"lightScale", "big"}}),
                 json::type_error);
    EXPECT_EQ(preset.description.roughnessFactor, 0.5f);
    EXPECT_EQ(preset.lightScale, 1.0f);
}

}  // namespace
