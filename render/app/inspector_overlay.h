#pragma once
// The Dear ImGui context the developer windows are drawn in over the presented image: made by F1
// while developer mode is on and held by the present queue. The screen update builds a frame
// between newFrame and endFrame; the presenter records the last finished frame into the present's
// command list. Vulkan only here: this platform's render interface has no other back end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "render/rhi/rhi.h"

union SDL_Event;
struct SDL_Window;

namespace Kiln {

class InspectorOverlay {
public:
    /// The ImGui version the overlay was built against and checks at construction.
    static constexpr const char* imguiVersion = "1.86";

    /// `queue` is the swap chain's command queue; `sdlWindow` may be null (then the display size
    /// follows the swap chain and no input reaches ImGui). The font texture is uploaded here, on a
    /// worker of the overlay's own.
    InspectorOverlay(rhi::RenderInterface& renderInterface, rhi::RenderDevice* device, rhi::RenderSwapChain* swapChain,
                     rhi::RenderCommandQueue& queue, std::int32_t graphicsAPI, SDL_Window* sdlWindow);
    ~InspectorOverlay();
    InspectorOverlay(const InspectorOverlay&) = delete;
    InspectorOverlay& operator=(const InspectorOverlay&) = delete;

    /// Starts an ImGui frame and keeps the frame mutex locked until endFrame.
    void newFrame();
    void endFrame();
    /// Records the last finished frame into `list`, whose bound framebuffer is a swap-chain image;
    /// false when there was nothing to record (no frame finished yet).
    bool draw(rhi::RenderCommandList& list);
    /// True when ImGui wants the event: keys while it wants the keyboard, mouse buttons and the
    /// wheel while it wants the mouse.
    bool processSdlEvent(const SDL_Event& event);
    /// Where ImGui keeps its window layout (the process's one string); an empty path keeps none.
    void setIniPath(const std::wstring& path);

    std::int32_t graphicsAPI() const { return m_graphicsAPI; }

private:
    struct Vulkan;
    rhi::RenderDevice* m_device;
    rhi::RenderSwapChain* m_swapChain;
    std::int32_t m_graphicsAPI;
    SDL_Window* m_sdlWindow;
    std::unique_ptr<Vulkan> m_vulkan;
    std::mutex m_frameMutex;
    bool m_frameFinished = false;
};

}  // namespace Kiln
