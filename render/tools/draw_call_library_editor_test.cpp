/*
 * Checks what handing a draw call to the library editor changes, both in the editor's own state
 * and in ImGui's windows. ImGui knows a window only once it has been submitted, so the focus test
 * first runs a frame that creates the windows and calls openWithKey in the next one. Collapse and
 * focus are read through ImGui's internal header, and frames close with EndFrame because nothing
 * is drawn. A scope object owns each context, so leaving it also sets up the case without one.
 */
#include "render/tools/draw_call_library_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

namespace Kiln {
namespace {

/// A headless ImGui context of the test's own: no back end, the font atlas built.
class ImGuiContextScope {
public:
    // CreateContext makes the new context current only when there was none before; the settings
    // below rely on that.
    ImGuiContextScope() : m_context(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        // NewFrame asserts on display size, time step and font atlas, which a back end would
        // normally provide.
        io.DisplaySize = ImVec2(800.0f, 600.0f);
        io.DeltaTime = 1.0f / 60.0f;
        // Without a settings file no window state from an earlier run can be loaded, nor is any
        // written.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Asking for the pixels builds the atlas, which keeps ownership of them.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    // Destroying the current context leaves none current, which the last test depends on.
    ~ImGuiContextScope() { ImGui::DestroyContext(m_context); }
    ImGuiContextScope(const ImGuiContextScope&) = delete;
    ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;

private:
    ImGuiContext* m_context;
};

void windows(bool collapseLibrary) {
    // Applies to the next Begin only, so the second window stays expanded.
    if (collapseLibrary) ImGui::SetNextWindowCollapsed(true);
    ImGui::Begin("Draw call library");
    // End is due even when Begin reports a collapsed window.
    ImGui::End();
    ImGui::Begin("Game editor");
    ImGui::End();
}

DrawCallModRecord someKey() {
    // Fields not set below are zero, so separate calls yield equal keys.
    DrawCallModRecord key{};
    key.tmemHashes[0] = 0xABCD;
    key.combineL = 1;
    key.geometryMode = 2;
    return key;
}

TEST(DrawCallLibraryEditor, StartsWithItsNamesAndANewPreset) {
    const DrawCallLibraryEditor editor;
    EXPECT_STREQ(editor.newPresetPopup, "New preset name");
    EXPECT_STREQ(editor.deletePresetPopup, "Delete preset");
    EXPECT_STREQ(editor.windowName, "Draw call library");
    EXPECT_TRUE(editor.textValues[0].empty() && editor.textValues[1].empty() && editor.wideText.empty());
    for (const char c : editor.nameBuffer) EXPECT_EQ(c, '\0');
    EXPECT_FALSE(editor.flag || editor.openRequested || editor.secondFlag);
    EXPECT_TRUE(editor.editedPreset.enabled);
    EXPECT_EQ(editor.editedPreset.mask.attribute, 0u);
}

TEST(DrawCallLibraryEditor, OpenWithKeyTakesTheKeyComparesAllOfItAndFocusesTheWindow) {
    ImGuiContextScope scope;
    ImGui::NewFrame();
    // Starts from the opposite of what is expected later: the library is collapsed, and the window
    // first shown after it takes the focus.
    windows(true);
    ImGui::EndFrame();
    ImGuiWindow* library = ImGui::FindWindowByName("Draw call library");
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->Collapsed);
    EXPECT_NE(GImGui->NavWindow, library) << "the window made after it has the focus";

    ImGui::NewFrame();
    DrawCallLibraryEditor editor;
    editor.openWithKey(someKey());
    // Checked before the windows are submitted again, since setting a window by name acts at once.
    EXPECT_FALSE(library->Collapsed);
    EXPECT_EQ(GImGui->NavWindow, library);
    windows(false);
    ImGui::EndFrame();

    EXPECT_TRUE(editor.openRequested);
    const DrawCallModRecord expected = someKey();
    EXPECT_EQ(std::memcmp(&editor.editedPreset.key, &expected, drawCallKeyBytes), 0);
    EXPECT_EQ(editor.editedPreset.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(editor.editedPreset.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(editor.editedPreset.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(editor.editedPreset.mask.attribute, std::numeric_limits<std::uint64_t>::max());
    // With every mask bit set, the key still has to match itself.
    EXPECT_TRUE(matchesDrawCall(editor.editedPreset, someKey()));
}

TEST(DrawCallLibraryEditor, WithoutTheWindowOrAContextOnlyTheStateChanges) {
    {
        ImGuiContextScope scope;
        ImGui::NewFrame();
        ImGui::Begin("Game editor");
        ImGui::End();
        // Remembered so that a focus request for an unknown name can be shown to leave it
        // unchanged.
        ImGuiWindow* focused = GImGui->NavWindow;
        DrawCallLibraryEditor editor;
        editor.openWithKey(someKey());
        EXPECT_TRUE(editor.openRequested);
        EXPECT_EQ(ImGui::FindWindowByName("Draw call library"), nullptr);
        EXPECT_EQ(GImGui->NavWindow, focused);
        ImGui::EndFrame();
    }
    // The scope above has ended; a context still current here would make the rest test the wrong
    // case.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    DrawCallLibraryEditor editor;
    editor.openWithKey(someKey());
    EXPECT_TRUE(editor.openRequested);
    // The key is stored before the editor looks for a context, so it arrives here too.
    EXPECT_EQ(editor.editedPreset.key.combineL, 1u);
}

}  // namespace
}  // namespace Kiln
