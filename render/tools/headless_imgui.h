#pragma once
// A Dear ImGui context without a platform or renderer back end, its font atlas built: text
// captures of the inspector's windows (the render harness, tests and benchmarks) draw into it and
// read what the frame logged.

#include <functional>
#include <string>

struct ImGuiContext;

namespace Kiln {

class HeadlessImGui {
public:
    /// The display is `width` x `height` pixels; text captures make it tall enough for all they show.
    HeadlessImGui(float width, float height);
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    /// One frame of `deltaSeconds` in which `draw` runs inside a window covering the display; the
    /// text the frame drew, one line per row of items. Dear ImGui ends a log with the first
    /// popup the frame ends, so popups' own items are not in it.
    std::string frame(const std::function<void()>& draw, float deltaSeconds = 1.0f / 60.0f);
    /// A key of the SDL back end's key array (its scancode), held down or released.
    void setKeyDown(int key, bool down);

private:
    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
};

}  // namespace Kiln
