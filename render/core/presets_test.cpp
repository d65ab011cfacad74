/*
 * Checks the scene preset's two sets of defaults, its round trip through JSON and the errors it
 * lets through, then the colour and vector helpers. The member-pointer tables let the tests walk
 * all float and colour fields, so a field added to PresetScene must be added to a table as well,
 * or the loops will pass without looking at it. Floats are compared by bit pattern wherever a
 * rounding slip would matter.
 */
#include "render/core/presets.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Comparing bits is stricter than ==, which treats 0.0 and -0.0 as equal.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

using Kiln::PresetScene;
// The scene fields but the two booleans, in table order.
constexpr float PresetScene::*floatFields[] = {
    &PresetScene::ambientLightIntensity, &PresetScene::giDiffuseStrength, &PresetScene::giBackgroundStrength,
    &PresetScene::tonemapExposure,       &PresetScene::tonemapWhite,      &PresetScene::tonemapBlack,
    &PresetScene::minLuminance,          &PresetScene::luminanceRange,    &PresetScene::lumaUpdateTime};
// Kept apart from the floats because each entry is an array of three components, which needs an
// inner loop when bits are compared.
constexpr Kiln::PresetColor PresetScene::*colorFields[] = {
    &PresetScene::ambientBaseColor, &PresetScene::ambientNoGIColor, &PresetScene::eyeLightDiffuseColor,
    &PresetScene::eyeLightSpecularColor};

// Values such as 0.03 have no exact float, so their bit patterns are pinned. 1.5, 0.5 and 0 are
// exact, and a plain comparison is enough for them.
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

// The preset starts with enabled true and mostly nonzero fields, so the zeros found afterwards
// must have come from readJson.
TEST(PresetScene, AnEmptyObjectReadsTheReadDefaultsNotTheConstructionOnes) {
    Kiln::PresetScene preset;
    ASSERT_TRUE(preset.readJson(json::object()));
    EXPECT_FALSE(preset.enabled);
    EXPECT_TRUE(preset.estimateAmbientLight);
    EXPECT_EQ(bits(preset.ambientLightIntensity), 0x3CF5C28Fu);
    for (const auto field : colorFields) EXPECT_EQ(preset.*field, (Kiln::PresetColor{0.0f, 0.0f, 0.0f}));
    for (const auto field : floatFields) {
        // The intensity is the one float whose fallback is not 0. It was checked above against the
        // bits of 0.03.
        if (field != &PresetScene::ambientLightIntensity) {
            EXPECT_EQ(preset.*field, 0.0f);
        }
    }
}

// Covers both booleans and both tables, which together make up the fifteen values a scene preset
// writes.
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
    // Keys sort by character code, so "ambientBaseColor" comes before "ambientLightIntensity"
    // because B precedes L.
    EXPECT_EQ(written.begin().key(), "ambientBaseColor");
    EXPECT_TRUE(written["tonemapExposure"].is_number_float());
    // Widening a float to double is exact, so the stored number equals the widened 0.35f and not
    // the double literal 0.35.
    EXPECT_EQ(written["tonemapExposure"].get<double>(), static_cast<double>(0.35f));
    EXPECT_EQ(written["eyeLightSpecularColor"].size(), 3u);
    EXPECT_TRUE(written["estimateAmbientLight"].is_boolean());

    // Through the object, and through its text.
    for (const json& source : {written, json::parse(written.dump())}) {
        // Two fields are moved off their defaults first. Without that, a readJson that assigned
        // nothing would still compare equal to the original.
        Kiln::PresetScene read;
        read.enabled = false;
        read.tonemapWhite = 7.0f;
        ASSERT_TRUE(read.readJson(source));
        expectSameBits(read, original);
    }

    Kiln::PresetScene changed;
    changed.enabled = false;
    changed.estimateAmbientLight = false;
    // These values strain the text form: 0.1 has no exact binary value, 1e-30 is tiny and 3.4e38
    // lies just under the largest float. The digits dumped must be enough to restore each one's
    // bits.
    changed.ambientNoGIColor = {0.1f, 1e-30f, 3.4e38f};
    changed.lumaUpdateTime = 0.1f;
    json again = json::object();
    ASSERT_TRUE(changed.writeJson(again));
    Kiln::PresetScene read;
    ASSERT_TRUE(read.readJson(json::parse(again.dump())));
    expectSameBits(read, changed);
}

// Error 302 comes from converting an element of the wrong kind, and 306 from calling value() on
// something that is not an object. In the 306 cases the base class throws while looking up
// "enabled", before any scene field is touched.
TEST(PresetScene, TypeErrorsOfTheLibraryPassThrough) {
    struct Case {
        const char* name;
        json value;
        int id;
        std::string what;
    };
    // The message is matched as a substring because the library puts its own prefix and error id
    // around it.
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
            // Reached only when readJson returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "no type error";
        } catch (const json::type_error& error) {
            EXPECT_EQ(error.id, c.id);
            EXPECT_NE(std::string(error.what()).find(c.what), std::string::npos) << error.what();
        }
    }

    // Fields before the bad one are already assigned.
    Kiln::PresetScene preset;
    // What counts is the order of assignments in readJson, not the order of keys in the object:
    // giDiffuseStrength is assigned before tonemapWhite throws.
    EXPECT_THROW(preset.readJson(json{{"enabled", true}, {"giDiffuseStrength", 2.0}, {"tonemapWhite", "1.0"}}),
                 json::type_error);
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.ambientLightIntensity, 0.03f);
    // Zero instead of 0.03 shows that absent keys ahead of the failing one had already received
    // their fallbacks.
    EXPECT_EQ(preset.ambientBaseColor, (Kiln::PresetColor{0, 0, 0}));
    EXPECT_EQ(preset.giDiffuseStrength, 2.0f);
    EXPECT_EQ(preset.tonemapExposure, 0.0f);
    EXPECT_EQ(bits(preset.tonemapWhite), 0x3F866666u);  // not reached
}

TEST(PresetJson, ColoursAndVectorsAreArraysOfDoubles) {
    const json color = Kiln::writeJsonColor({0.1f, -2.0f, 3.5f});
    ASSERT_TRUE(color.is_array());
    EXPECT_EQ(color[0].get<double>(), static_cast<double>(0.1f));
    // Integers are accepted as floats, and the fourth element, 99, is ignored.
    EXPECT_EQ(Kiln::readJsonColor(json::array({1, 2.5, -3, 99})), (Kiln::PresetColor{1.0f, 2.5f, -3.0f}));
    const json vector = Kiln::writeJsonVector({1.0f, 0.2f, -0.3f, 4.0f});
    EXPECT_EQ(vector.size(), 4u);
    EXPECT_EQ(Kiln::readJsonVector(vector), (Kiln::Vector4{1.0f, 0.2f, -0.3f, 4.0f}));
    // Too short an array is the library's out-of-range error, not a read past its end.
    EXPECT_THROW(Kiln::readJsonColor(json::array({1, 2})), json::out_of_range);
    // Three elements satisfy a colour but not a vector, whose read of element 3 throws.
    EXPECT_THROW(Kiln::readJsonVector(json::array({1, 2, 3})), json::out_of_range);
}

}  // namespace
