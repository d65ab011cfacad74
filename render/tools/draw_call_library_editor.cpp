#include "render/tools/draw_call_library_editor.h"

#include <limits>

#include <imgui.h>

namespace Kiln {

void DrawCallLibraryEditor::openWithKey(const DrawCallModRecord& key) {
    editedPreset.key = key;
    editedPreset.mask.otherModeL = editedPreset.mask.otherModeH = editedPreset.mask.geometryMode = 0xFFFFFFFFu;
    editedPreset.mask.attribute = std::numeric_limits<std::uint64_t>::max();
    openRequested = true;
    // Both calls do nothing without a window of that name, but need a context.
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGui::SetWindowCollapsed(windowName, false, ImGuiCond_None);
    ImGui::SetWindowFocus(windowName);
}

}  // namespace Kiln
