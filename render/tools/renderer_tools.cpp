/*
 * Gives a State its tools and fills its preset libraries from JSON. The matcher hung on the State
 * turns a draw and its textures into a key, has the resolver match it against the draw-call
 * library and the State's materials, and hands back pointers to the results. The tools must be
 * installed before a document is read, because the draw-call library lives inside them.
 */
#include "render/tools/renderer_tools.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "render/core/state.h"

namespace Kiln {

void installRendererTools(State& state) {
    // The deleter travels with the pointer and is written here, where RendererTools is a complete
    // type.
    state.rendererTools = {std::make_unique<RendererTools>().release(),
                           [](RendererTools* tools) { delete tools; }};
    DrawCallPresetResolver& resolver = state.rendererTools->drawCallPresets;
    // Both captures are references: the matcher holds only while the State stays at its address
    // and keeps these tools. Installing again replaces tools and matcher together.
    state.drawPresets.match = [&state, &resolver](const DrawCallRecord& draw, const std::vector<TextureRecord>& textures,
                                                  std::vector<const PresetMaterial*>& out) {
        if (resolver.library.empty()) return;  // no key to build
        // The positions index the resolver's material table; `out` is appended to, not cleared,
        // and points into that table.
        for (const std::int32_t position : resolver.resolve(makeDrawCallKey(draw, textures), state.materialPresets)) {
            out.push_back(&resolver.materialTable()[static_cast<std::size_t>(position)]);
        }
    };
}

namespace {

/// Reads every member of `object` into `library`; a preset that reads as false (a material preset
/// without "description") is the error.
template <typename Preset>
std::string readLibrary(const nlohmann::json& object, const std::string& key, const char* what,
                        std::map<std::string, Preset>& library) {
    if (!object.is_object()) return "\"" + key + "\" is not an object";
    for (const auto& [name, value] : object.items()) {
        Preset preset;
        if (!preset.readJson(value)) return std::string(what) + " \"" + name + "\" has no \"description\"";
        // A name already in the library is overwritten and other entries stay, so successive
        // documents merge.
        library.insert_or_assign(name, std::move(preset));
    }
    return {};
}

}  // namespace

std::string readPresetLibrariesJson(const nlohmann::json& document, State& state) {
    if (!document.is_object()) return "the presets document is not an object";
    if (state.rendererTools == nullptr) return "the renderer has no tools";
    for (const auto& [key, value] : document.items()) {
        std::string error;
        try {
            if (key == "materialPresets") {
                error = readLibrary(value, key, "material preset", state.materialPresets);
            } else if (key == "drawCallPresets") {
                error = readLibrary(value, key, "draw-call preset", state.rendererTools->drawCallPresets.library);
            } else if (key == "scenePresets") {
                error = readLibrary(value, key, "scene preset", state.scenePresets);
            } else {
                error = "unknown key \"" + key + "\"";
            }
        } catch (const nlohmann::json::exception& e) {
            error = key + ": " + e.what();
        }
        // Stops at the first error without rolling back: presets stored before it remain in their
        // libraries.
        if (!error.empty()) return error;
    }
    return {};
}

}  // namespace Kiln
