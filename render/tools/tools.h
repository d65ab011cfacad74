#pragma once

// What other folders use of the renderer tools.

#include "render/tools/debug_draw_3d.h"
#include "render/tools/draw_call_library_editor.h"
#include "render/tools/draw_call_presets.h"
#include "render/tools/renderer_tools.h"
#include "render/tools/headless_imgui.h"
#include "render/tools/render_state_text.h"
#include "render/tools/renderer_inspector.h"
