#pragma once
// The renderer tools a State owns for the renderer's life, and how they are given to it.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "render/tools/draw_call_library_editor.h"
#include "render/tools/draw_call_presets.h"
#include "render/tools/renderer_inspector.h"

namespace Kiln {

class State;

struct RendererTools {
    DrawCallPresetResolver drawCallPresets;
    DrawCallLibraryEditor drawCallLibraryEditor;
    /// The debugger's state lives as long as the renderer: it survives closing the inspector.
    RendererInspector inspector;
};

/// Gives the State its tools, empty: from then on the frame submission asks the draw-call
/// resolver, with the State's material library, for the presets of every draw.
void installRendererTools(State& state);

/// Fills the State's libraries from a document {"materialPresets": {name: preset, ...},
/// "drawCallPresets": {...}, "scenePresets": {...}}; each key optional. The State must have its
/// tools. Empty on success, else what is wrong (the JSON library's message for a malformed preset).
std::string readPresetLibrariesJson(const nlohmann::json& document, State& state);

}  // namespace Kiln
