#pragma once
// The editing state of the draw-call library: the debugger hands a draw call over to it as the
// starting point of a new preset.

#include <string>

#include "render/tools/draw_call_presets.h"

namespace Kiln {

struct DrawCallLibraryEditor {
    char newPresetPopup[32] = "New preset name";
    char deletePresetPopup[32] = "Delete preset";
    std::string textValues[2];
    char nameBuffer[256] = {};
    bool flag = false;
    std::wstring wideText;
    char windowName[32] = "Draw call library";
    PresetDrawCall editedPreset;
    bool openRequested = false;
    bool secondFlag = false;

    /// The edited preset takes the key with a mask that compares all of it, an open is requested,
    /// and the library's window, when ImGui has one, is expanded and focused.
    void openWithKey(const DrawCallModRecord& key);
};

}  // namespace Kiln
