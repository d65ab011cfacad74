/*
 * Checks the draw-call preset code from JSON reading up to material resolution. The plain tests
 * build keys and presets through keyWithHashes, presetOf and readPreset, then compare fields,
 * hashes or match results. The matching tests run tables of cases and print a case's text when it
 * fails. The Resolver fixture gives a test its own resolver and material library, and there the
 * order of resolve calls matters: what an earlier call stored decides what a later one returns.
 */
#include "render/tools/draw_call_presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "render/core/draw_data.h"

namespace Kiln {
namespace {

using nlohmann::json;

// Three distinct non-zero hashes whose upper and lower halves differ, so a value cut to 32 bits
// would not compare equal. C also has its top bit set and does not fit a signed 64-bit number.
constexpr std::uint64_t A = 0x1111'2222'3333'4444ull;
constexpr std::uint64_t B = 0x5555'6666'7777'8888ull;
constexpr std::uint64_t C = 0x9999'AAAA'BBBB'CCCCull;
// Serves both as a mask that selects every attribute and as the slot value that "textureHashes"
// produces.
constexpr std::uint64_t allBits = std::numeric_limits<std::uint64_t>::max();

// Takes at most eight hashes, since the index is not checked. Slots not given stay 0, and a 0 in
// the list makes a gap on purpose.
DrawCallModRecord keyWithHashes(std::initializer_list<std::uint64_t> hashes) {
    DrawCallModRecord key{};
    std::size_t i = 0;
    for (const std::uint64_t h : hashes) key.tmemHashes[i++] = h;
    return key;
}

// The three mode masks stay 0, so other mode and geometry mode compare no bits until a test sets
// them. The preset is enabled by its constructor.
PresetDrawCall presetOf(const DrawCallModRecord& key, std::uint64_t attribute, std::string material = "m") {
    PresetDrawCall preset;
    preset.key = key;
    preset.mask.attribute = attribute;
    preset.materialPresetName = std::move(material);
    return preset;
}

PresetDrawCall readPreset(const json& value) {
    PresetDrawCall preset;
    // A failed expectation does not stop the helper; the preset is returned and the caller's own
    // checks still run.
    EXPECT_TRUE(preset.readJson(value));
    return preset;
}

TEST(PresetDrawCall, ANewPresetIsEnabledWithAZeroKeyAndMask) {
    const PresetDrawCall preset;
    EXPECT_TRUE(preset.enabled);
    // Keys have no equality operator here, so equal hashes stand in for equal keys.
    EXPECT_EQ(hashDrawCallKey(preset.key), hashDrawCallKey(DrawCallModRecord{}));
    EXPECT_EQ(preset.mask.attribute, 0u);
    EXPECT_EQ(preset.mask.otherModeL | preset.mask.otherModeH | preset.mask.geometryMode, 0u);
    EXPECT_TRUE(preset.materialPresetName.empty());
}

TEST(PresetDrawCall, EnabledAndANameReadAsAPresetThatMatchesEveryDraw) {
    const PresetDrawCall preset = readPreset(json{{"enabled", true}, {"materialPresetName", "shiny"}});
    EXPECT_TRUE(preset.enabled);
    EXPECT_EQ(preset.materialPresetName, "shiny");
    EXPECT_EQ(hashDrawCallKey(preset.key), hashDrawCallKey(DrawCallModRecord{}));
    EXPECT_EQ(preset.mask.attribute, 0u);
    // The key's parts are non-zero where the preset's are zero, so a match shows that attribute 0
    // skips the comparisons rather than passing them.
    DrawCallModRecord any = keyWithHashes({A, B});
    any.combineL = 1;
    any.otherModeH = 0xFFFF;
    any.geometryMode = 7;
    EXPECT_TRUE(matchesDrawCall(preset, any));
    EXPECT_TRUE(matchesDrawCall(preset, DrawCallModRecord{}));
    // "enabled" missing: disabled.
    EXPECT_FALSE(readPreset(json{{"materialPresetName", "shiny"}}).enabled);
}

TEST(PresetDrawCall, KeyObjectsInTheirOlderAndNewerForms) {
    // "combine" 2^32 + 2: the low word is combineL.
    DrawCallModRecord key = readDrawCallKeyJson(json{{"combine", 4294967298ull}, {"combineL", 9}, {"combineH", 9}});
    // The two 9s in the input show that the separate words are ignored once "combine" is present.
    EXPECT_EQ(key.combineL, 2u);
    EXPECT_EQ(key.combineH, 1u);
    key = readDrawCallKeyJson(json{{"combineL", 5}, {"combineH", 6}, {"otherModeL", 7}, {"otherModeH", 8},
                                   {"geometryMode", 9}});
    EXPECT_EQ(key.combineL, 5u);
    EXPECT_EQ(key.combineH, 6u);
    EXPECT_EQ(key.otherModeL, 7u);
    EXPECT_EQ(key.otherModeH, 8u);
    EXPECT_EQ(key.geometryMode, 9u);

    // Ten hashes keep the first eight; three are padded with zeros.
    key = readDrawCallKeyJson(json{{"tmemHashes", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}});
    // The values 1 to 10 make position and content check each other: slot i must hold i + 1, and 9
    // and 10 must be gone.
    for (std::uint64_t i = 0; i < 8; i++) EXPECT_EQ(key.tmemHashes[i], i + 1);
    key = readDrawCallKeyJson(json{{"tmemHashes", json::array({A, B, C})}});
    EXPECT_EQ(key.tmemHashes[2], C);
    for (std::size_t i = 3; i < 8; i++) EXPECT_EQ(key.tmemHashes[i], 0u);
    // "textureHashes" is not read: every slot gets every bit.
    key = readDrawCallKeyJson(json{{"textureHashes", json::array({A})}, {"tmemHashes", json::array({B})}});
    for (const std::uint64_t h : key.tmemHashes) EXPECT_EQ(h, allBits);

    // EXPECT_THROW cannot look at the message, so the exception is caught by hand, and the line
    // after the call reports a failure if nothing was thrown.
    try {
        readDrawCallKeyJson(json{{"tmemHashes", "A"}});
        ADD_FAILURE() << "no type error";
    } catch (const json::type_error& error) {
        EXPECT_NE(std::string(error.what()).find("type must be array, but is string"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(readDrawCallKeyJson(json{{"combineL", "x"}}), json::type_error);
    // An array is not an object, so the contains() checks are false and the first value() call
    // throws.
    EXPECT_THROW(readDrawCallKeyJson(json::array()), json::type_error);
}

TEST(PresetDrawCall, TheFilterFormComparesEveryModeBitAndNeverMatchesByTextures) {
    // "key" and "mask" are present as decoys: combineL 3 and attribute 2048 must not show up in
    // the result. The 256 in the filter is 0x100, the textures attribute.
    const PresetDrawCall preset = readPreset(json::parse(R"({"enabled": true, "materialPresetName": "m",
        "key": {"combineL": 3}, "mask": {"attribute": 2048},
        "filter": {"textureHashes": [1, 2], "combine": 5, "enabledAttributes": 256}})"));
    EXPECT_EQ(preset.key.combineL, 5u) << "the filter wins over key and mask";
    EXPECT_EQ(preset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(preset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(preset.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(preset.mask.attribute, 256u);
    // All eight wanted slots hold allBits, which none of these draws contains. The first draw
    // fails although it carries the very hashes, 1 and 2, that the filter lists.
    for (const auto& draw : {keyWithHashes({1, 2}), keyWithHashes({A}), keyWithHashes({})}) {
        EXPECT_FALSE(matchesDrawCall(preset, draw));
    }
    // enabledAttributes is a signed 32-bit number widened with its sign.
    EXPECT_EQ(readPreset(json{{"filter", {{"enabledAttributes", 4294967295u}}}}).mask.attribute, allBits);
    // In 32 bits -128 is 0xFFFFFF80; widening with the sign fills the upper word with ones.
    // Without it the result would be 0x00000000FFFFFF80.
    EXPECT_EQ(readPreset(json{{"filter", {{"enabledAttributes", -128}}}}).mask.attribute, 0xFFFFFFFFFFFFFF80ull);
    // An empty filter still counts as one: the mode masks are full, but attribute 0 selects no
    // comparison.
    EXPECT_EQ(readPreset(json{{"filter", json::object()}}).mask.attribute, 0u);
}

TEST(PresetDrawCall, WrittenAndReadBack) {
    // The list has a gap in slot 1, the largest 64-bit value in slot 3 and a hash in the last
    // slot, so positions and full width must both survive.
    PresetDrawCall original = presetOf(keyWithHashes({A, 0, B, allBits, 1, 2, 3, C}), allBits, "glass");
    original.enabled = false;
    original.key.combineL = 0xFFFFFFFF;
    original.key.combineH = 1;
    original.key.otherModeL = 2;
    original.key.otherModeH = 3;
    original.key.geometryMode = 4;
    original.mask.otherModeL = 5;
    original.mask.otherModeH = 6;
    original.mask.geometryMode = 0x80000000;
    json written = json::object();
    ASSERT_TRUE(original.writeJson(written));
    // Key, mask and material name, plus the entry the base writes.
    EXPECT_EQ(written.size(), 4u);
    ASSERT_EQ(written["key"]["tmemHashes"].size(), 8u);
    // Stored as unsigned, the all-ones value keeps its meaning in the text instead of turning into
    // -1.
    EXPECT_TRUE(written["key"]["tmemHashes"][3].is_number_unsigned());
    EXPECT_TRUE(written["mask"]["attribute"].is_number_unsigned());
    EXPECT_EQ(written["key"].size(), 6u);
    EXPECT_EQ(written["mask"].size(), 4u);

    // Goes through dumped text rather than the object in memory, so printing and parsing of the
    // numbers are covered as well.
    const PresetDrawCall read = readPreset(json::parse(written.dump()));
    EXPECT_FALSE(read.enabled);
    // Compares the 84 defined bytes; comparing sizeof would take in the padding at the end.
    EXPECT_EQ(std::memcmp(&read.key, &original.key, drawCallKeyBytes), 0);
    EXPECT_EQ(read.mask.otherModeL, 5u);
    EXPECT_EQ(read.mask.otherModeH, 6u);
    EXPECT_EQ(read.mask.geometryMode, 0x80000000u);
    EXPECT_EQ(read.mask.attribute, allBits);
    EXPECT_EQ(read.materialPresetName, "glass");
    // A missing key or mask is all zero.
    const PresetDrawCall bare = readPreset(json{{"key", {{"geometryMode", 1}}}});
    EXPECT_EQ(bare.key.geometryMode, 1u);
    EXPECT_EQ(bare.mask.attribute, 0u);
}

TEST(MatchesDrawCall, TexturesAreFoundBeforeTheFirstEmptySlotInBothDirections) {
    struct Case {
        const char* what;
        DrawCallModRecord preset;
        DrawCallModRecord draw;
        bool matches;
    };
    // The last case has no empty slot, so the search is ended by the array's size instead of a 0.
    const Case cases[] = {
        {"same list", keyWithHashes({A, B}), keyWithHashes({A, B}), true},
        {"other order", keyWithHashes({B, A}), keyWithHashes({A, B}), true},
        // The draw's B is looked for in the preset only up to the preset's empty slot 1.
        {"[A, 0, B] against [A, B]", keyWithHashes({A, 0, B}), keyWithHashes({A, B}), false},
        {"[A, B] against [A, 0, B]", keyWithHashes({A, B}), keyWithHashes({A, 0, B}), false},
        {"the draw has one more", keyWithHashes({A}), keyWithHashes({A, B}), false},
        {"the preset has one more", keyWithHashes({A, B}), keyWithHashes({A}), false},
        {"zero hashes, untextured draw", keyWithHashes({}), keyWithHashes({}), true},
        {"zero hashes, textured draw", keyWithHashes({}), keyWithHashes({A}), false},
        {"eight full slots", keyWithHashes({A, B, C, 1, 2, 3, 4, 5}), keyWithHashes({5, 4, 3, 2, 1, C, B, A}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesDrawCall(presetOf(c.preset, draw_call_attribute::textures), c.draw), c.matches) << c.what;
        // The same pair must match once textures are not selected, which shows that a refusal in
        // the line before came from the texture test.
        EXPECT_TRUE(matchesDrawCall(presetOf(c.preset, 0), c.draw)) << c.what << ": textures not selected";
    }
}

TEST(MatchesDrawCall, CombinerOtherModeAndGeometryModeUnderTheirMasks) {
    DrawCallModRecord draw{};
    draw.combineL = 0x11;
    draw.combineH = 0x22;
    draw.otherModeL = 0x0F0F;
    draw.otherModeH = 0xF000;
    draw.geometryMode = 0x205;
    struct Case {
        const char* what;
        std::uint64_t attribute;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(PresetDrawCall&);
        bool matches;
    };
    // The preset starts equal to the draw, and `change` then alters at most one field, so a
    // refusal can be traced to that field.
    const Case cases[] = {
        {"the same combiner", draw_call_attribute::combine, [](PresetDrawCall&) {}, true},
        // Only one word in common is another combiner.
        {"combineL differs", draw_call_attribute::combine, [](PresetDrawCall& p) { p.key.combineL = 0; }, false},
        {"combineH differs", draw_call_attribute::combine, [](PresetDrawCall& p) { p.key.combineH = 0; }, false},
        {"combiner ignored", draw_call_attribute::otherMode, [](PresetDrawCall& p) { p.key.combineL = 0; }, true},
        {"other mode outside the mask", draw_call_attribute::otherMode,
         [](PresetDrawCall& p) { p.key.otherModeL = 0xFF0F; }, true},
        {"other mode inside the mask", draw_call_attribute::otherMode,
         [](PresetDrawCall& p) { p.key.otherModeL = 0x0F0E; }, false},
        {"other mode high inside the mask", draw_call_attribute::otherMode,
         [](PresetDrawCall& p) { p.key.otherModeH = 0x7000; }, false},
        {"geometry mode outside the mask", draw_call_attribute::geometryMode,
         [](PresetDrawCall& p) { p.key.geometryMode = 0x005; }, true},
        {"geometry mode inside the mask", draw_call_attribute::geometryMode,
         [](PresetDrawCall& p) { p.key.geometryMode = 0x204; }, false},
        {"unknown attribute bits only", 0x400 | 0x1 | (1ull << 40), [](PresetDrawCall& p) { p.key.combineL = 0; },
         true},
        {"every test, all equal", allBits, [](PresetDrawCall&) {}, true},
    };
    for (const Case& c : cases) {
        PresetDrawCall preset = presetOf(draw, c.attribute);
        // With the low-byte mask, 0xFF0F and the draw's 0x0F0F both leave 0x0F, while 0x0F0E
        // leaves 0x0E. For geometry mode under 0x00F, the draw's 0x205 and 0x005 both leave 5, but
        // 0x204 leaves 4.
        preset.mask.otherModeL = 0x00FF;
        preset.mask.otherModeH = 0xF000;
        preset.mask.geometryMode = 0x00F;
        c.change(preset);
        EXPECT_EQ(matchesDrawCall(preset, draw), c.matches) << c.what;
    }
}

TEST(MakeDrawCallKey, ModeWordsAndTheHashesOfTheFirstEightTextureRecordsNotFromFramebuffers) {
    DrawCall draw{};
    draw.initialize();
    draw.combine = 0xAAAA'BBBB'CCCC'DDDDull;
    draw.otherMode = 0x1234'5678'9ABC'DEF0ull;
    draw.geometryMode = 0x00220405;
    // Slot i reads record i + 1, so the indices below are one above their slots. Ten tiles are cut
    // to eight: records 1 to 8 are read, and the hashes 0x109 and 0x10A must not appear.
    draw.firstTile = 1;
    draw.tileCount = 10;
    std::vector<TextureRecord> textures(12);
    for (std::size_t i = 0; i < textures.size(); i++) textures[i].hash = 0x100 + i;
    textures[2].fromFramebuffer = 1;  // the draw's slot 1
    textures[3].hash = 0;             // slot 2
    const DrawCallModRecord key = makeDrawCallKey(draw, textures);
    EXPECT_EQ(key.combineL, 0xCCCCDDDDu);
    EXPECT_EQ(key.combineH, 0xAAAABBBBu);
    EXPECT_EQ(key.otherModeL, 0x9ABCDEF0u);
    EXPECT_EQ(key.otherModeH, 0x12345678u);
    EXPECT_EQ(key.geometryMode, 0x00220405u);
    // Slots 1 and 2 stay 0 in place; the hashes after them do not move up.
    const std::uint64_t expected[8] = {0x101, 0, 0, 0x104, 0x105, 0x106, 0x107, 0x108};
    for (std::size_t i = 0; i < 8; i++) EXPECT_EQ(key.tmemHashes[i], expected[i]) << i;

    // Records past the workload's list are not read.
    draw.firstTile = 10;
    // Asks for records 10 to 14 of a list that ends at 11, so two hashes are found and the third
    // slot stays 0.
    draw.tileCount = 5;
    const DrawCallModRecord tail = makeDrawCallKey(draw, textures);
    EXPECT_EQ(tail.tmemHashes[0], 0x10Au);
    EXPECT_EQ(tail.tmemHashes[1], 0x10Bu);
    EXPECT_EQ(tail.tmemHashes[2], 0u);
    draw.tileCount = 0;
    // No tiles and no records must give the same key, made of the mode words alone.
    EXPECT_EQ(hashDrawCallKey(makeDrawCallKey(draw, textures)),
              hashDrawCallKey(makeDrawCallKey(draw, std::vector<TextureRecord>{})));
}

TEST(HashDrawCallKey, IsXxh3OfTheEightyFourBytesInFieldOrder) {
    DrawCallModRecord key = keyWithHashes({A, B});
    key.combineL = 1;
    key.combineH = 2;
    key.otherModeL = 3;
    key.otherModeH = 4;
    key.geometryMode = 5;
    // The expected bytes are laid out by hand, low byte first: A at 0, B at 8, zeros for the six
    // empty hashes, then the five words from offset 64. A reordered or resized field in the record
    // changes the hash and fails here.
    unsigned char bytes[84] = {};
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<unsigned char>(A >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(B >> (8 * i));
    }
    // The values 1 to 5 fit one byte, so the other three bytes of a word stay 0.
    for (int w = 0; w < 5; w++) bytes[64 + 4 * w] = static_cast<unsigned char>(w + 1);
    EXPECT_EQ(hashDrawCallKey(key), XXH3_64bits(bytes, sizeof(bytes)));
}

struct Resolver : ::testing::Test {
    DrawCallPresetResolver resolver;
    std::map<std::string, PresetMaterial> materials;

    PresetMaterial& material(const std::string& name, float roughness) {
        // Creates the material or changes the one already there, which lets a test edit the
        // library between two resolves.
        PresetMaterial& m = materials[name];
        m.description.roughnessFactor = roughness;
        return m;
    }
    std::vector<std::int32_t> resolve(const DrawCallModRecord& key) {
        const auto range = resolver.resolve(key, materials);
        // Copied out because the span is promised only until the next resolve call.
        return {range.begin(), range.end()};
    }
    float roughness(std::int32_t position) {
        return resolver.materialTable()[static_cast<std::size_t>(position)].description.roughnessFactor;
    }
};

TEST_F(Resolver, AnEmptyLibraryAnswersNothingAndRemembersNothing) {
    material("m", 1.0f);
    EXPECT_TRUE(resolve(keyWithHashes({A})).empty());
    EXPECT_TRUE(resolver.materialTable().empty());
}

TEST_F(Resolver, PresetsApplyInNameOrderAndTwoOnOneMaterialGiveTwoEntriesOfOnePosition) {
    material("gloss", 0.25f);
    material("matte", 0.75f);
    // Inserted out of name order, so the expected positions come from the map's sorting and not
    // from insertion.
    resolver.library["b-second"] = presetOf({}, 0, "gloss");
    resolver.library["a-first"] = presetOf({}, 0, "matte");
    resolver.library["c-third"] = presetOf({}, 0, "gloss");
    resolver.library["d-missing"] = presetOf({}, 0, "no such material");
    resolver.library["e-disabled"] = presetOf({}, 0, "matte");
    resolver.library["e-disabled"].enabled = false;
    resolver.library["f-other-draws"] = presetOf(keyWithHashes({C}), draw_call_attribute::textures, "matte");
    const std::vector<std::int32_t> positions = resolve(keyWithHashes({A}));
    // "a-first" puts matte at 0, "b-second" puts gloss at 1, and "c-third" reuses 1. The missing
    // material, the disabled preset and the one that wants texture C add nothing.
    ASSERT_EQ(positions, (std::vector<std::int32_t>{0, 1, 1}));
    EXPECT_EQ(roughness(0), 0.75f);
    EXPECT_EQ(roughness(1), 0.25f);
    EXPECT_EQ(resolver.materialTable()[1].enabled, false) << "copied whole; its own switch is not consulted";
    EXPECT_EQ(resolver.materialTable().size(), 2u);
}

TEST_F(Resolver, AKeyIsResolvedOnceAndItsMaterialsAreCopiedThen) {
    material("m", 0.5f);
    resolver.library["p"] = presetOf(keyWithHashes({A}), draw_call_attribute::textures, "m");
    const DrawCallModRecord matched = keyWithHashes({A});
    const DrawCallModRecord unmatched = keyWithHashes({B});
    EXPECT_EQ(resolve(matched), (std::vector<std::int32_t>{0}));
    // This empty answer is stored too, which the second lookup of the same key relies on.
    EXPECT_TRUE(resolve(unmatched).empty());

    // Later changes reach only keys not seen before.
    material("m", 0.9f);
    // Selects no attribute and so would match both keys, had they not been answered already.
    resolver.library["q"] = presetOf({}, 0, "m");
    EXPECT_EQ(resolve(matched), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(resolve(unmatched).empty());
    EXPECT_EQ(roughness(0), 0.5f);
    const DrawCallModRecord fresh = keyWithHashes({C});
    // C is a new key and matches "q", but the name "m" already has position 0, so the older copy
    // with roughness 0.5 is used.
    EXPECT_EQ(resolve(fresh), (std::vector<std::int32_t>{0})) << "the material's copy is shared, not taken again";
    EXPECT_EQ(resolver.materialTable().size(), 1u);
}

}  // namespace
}  // namespace Kiln
