/*
 * Checks installation, matching and document errors on a State that belongs to a real interpreter
 * session. The fixture prepares one draw with two textures; the tests install the tools, read a
 * JSON document and ask the State's matcher what that draw gets. Tools are installed inside each
 * test, so the state before installation can be checked too.
 */
#include "render/tools/renderer_tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/core/interpreter_session.h"

namespace Kiln {
namespace {

using nlohmann::json;

// Member order matters: the session is built on the memory of `ram`, and `state` refers into the
// session.
struct Tools : ::testing::Test {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    InterpreterSession session{ram.data(), ram.size()};
    State& state = session.state;
    DrawCallRecord draw{};
    std::vector<TextureRecord> textures = std::vector<TextureRecord>(2);

    Tools() {
        draw.initialize();
        // The draw covers textures 0 and 1. The second is marked as coming from a framebuffer, so
        // only 0xAB can enter the key.
        draw.firstTile = 0;
        draw.tileCount = 2;
        textures[0].hash = 0xAB;
        textures[1].hash = 0xCD;
        textures[1].fromFramebuffer = 1;
    }
    std::vector<const PresetMaterial*> match() {
        std::vector<const PresetMaterial*> out;
        state.drawPresets.match(draw, textures, out);
        return out;
    }
};

TEST_F(Tools, TheStateAsksTheResolverWithItsMaterialLibrary) {
    EXPECT_FALSE(state.drawPresets.match) << "no tools, no matcher";
    installRendererTools(state);
    ASSERT_NE(state.rendererTools, nullptr);
    ASSERT_TRUE(state.drawPresets.match);
    EXPECT_TRUE(match().empty()) << "empty libraries";

    // In decimal the texture hashes are 171 (0xAB) and 205 (0xCD). "a" sets no key or mask and so
    // fits every draw, "b" asks for 171 alone, and "c" asks for both.
    const json document = json::parse(R"({
        "materialPresets": {
            "gloss": {"description": {"roughnessFactor": 0.125, "enabledAttributes": 16}},
            "lit": {"description": {}, "lightPresetName": "lamp", "interpolationEnabled": false}
        },
        "drawCallPresets": {
            "b-textured": {"enabled": true, "materialPresetName": "lit",
                           "key": {"tmemHashes": [171]}, "mask": {"attribute": 256}},
            "a-every-draw": {"enabled": true, "materialPresetName": "gloss"},
            "c-framebuffer-hash": {"enabled": true, "materialPresetName": "gloss",
                                   "key": {"tmemHashes": [171, 205]}, "mask": {"attribute": 256}}
        },
        "scenePresets": {"dusk": {"enabled": true, "tonemapWhite": 2.0}}
    })");
    ASSERT_EQ(readPresetLibrariesJson(document, state), "");
    EXPECT_EQ(state.materialPresets.size(), 2u);
    EXPECT_EQ(state.scenePresets.at("dusk").tonemapWhite, 2.0f);
    EXPECT_EQ(state.rendererTools->drawCallPresets.library.size(), 3u);

    // The key leaves out the record sampled from a framebuffer: "c" wants it and does not match.
    const std::vector<const PresetMaterial*> found = match();
    ASSERT_EQ(found.size(), 2u);
    // "a-every-draw" comes first although "b-textured" is written first in the document: the
    // library is a map sorted by name. 0.125 has an exact float value, so plain equality works.
    EXPECT_EQ(found[0]->description.roughnessFactor, 0.125f);
    EXPECT_EQ(found[1]->lightPresetName, "lamp");
    EXPECT_FALSE(found[1]->interpolationEnabled);
    // Asked again, the same copies.
    EXPECT_EQ(match(), found);
}

TEST_F(Tools, APresetsDocumentThatTheLibrariesRefuseSaysWhy) {
    installRendererTools(state);
    struct Case {
        json document;
        std::string error;
    };
    const Case cases[] = {
        {json::array(), "the presets document is not an object"},
        {json{{"lights", json::object()}}, "unknown key \"lights\""},
        {json{{"materialPresets", json::array()}}, "\"materialPresets\" is not an object"},
        {json{{"materialPresets", {{"bare", {{"enabled", true}}}}}}, "material preset \"bare\" has no \"description\""},
    };
    // One State serves all cases, since each document is refused before it stores a preset.
    for (const Case& c : cases) EXPECT_EQ(readPresetLibrariesJson(c.document, state), c.error);
    // Here the JSON library throws while the preset is being read; the reader catches it and puts
    // the top-level key in front. `rfind` with position 0 tests for that prefix.
    const std::string typeError =
        readPresetLibrariesJson(json{{"drawCallPresets", {{"p", {{"key", {{"tmemHashes", 5}}}}}}}}, state);
    EXPECT_EQ(typeError.rfind("drawCallPresets: ", 0), 0u) << typeError;
    EXPECT_NE(typeError.find("type must be array, but is number"), std::string::npos) << typeError;

    // This State never had tools installed. Even an empty object, which has nothing to store, is
    // refused, because the tools are checked before the members are walked.
    State bare(ram.data(), ram.size(), nullptr, {});
    EXPECT_EQ(readPresetLibrariesJson(json::object(), bare), "the renderer has no tools");
}

}  // namespace
}  // namespace Kiln
