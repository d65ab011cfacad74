#pragma once
// The presenter thread "Kiln Present": it takes the present ring's slots in order, keeps the swap
// chain's vsync, size and refresh rate current, presents a slot or skips it, and publishes the
// present id of every slot it is done with, so that producers waiting for presents go on.
//
// A slot shows the framebuffer the shared present state knows at the VI address, or else the VI
// image the slot carries from RDRAM. Not here: interpolated display frames beyond the first,
// the CPU-write overlays, frame captures and traces, the inspector overlay, endpoint edits and
// the input-deadline feed of the graphics bridge.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "render/app/present_renderer.h"
#include "render/core/frame_timer.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/present_queue.h"
#include "render/core/vi_history.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class ApplicationWindow;
class ShaderLibrary;
struct DisplaySlot;
struct RenderWorker;
struct SharedPresentState;
struct WorkloadQueue;

/// What the presenter does with a taken slot.
enum class SlotDecision { present, superseded, skipped };

/// `next` is the slot queued behind it (null when none is).
SlotDecision decideSlot(const PresentSlot& slot, const PresentSlot* next, bool swapChainEmpty,
                        const DisplaySlot& displaySlot);

struct PresenterLinks {
    ApplicationWindow* window = nullptr;
    rhi::RenderDevice* device = nullptr;
    rhi::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    SharedPresentState* sharedState = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::int32_t graphicsApi = 1;
    PresentQueue* queue = nullptr;
    /// Bit 0 vsync, bit 1 unlimited frame rate; null: vsync on.
    const std::atomic<std::uint32_t>* presentationFlags = nullptr;
};

class Presenter {
public:
    Presenter();
    /// Stops the thread: it finishes the step it is in and leaves.
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    void start(const PresenterLinks& links);
    /// Clears the queue's running flag, wakes every waiter and joins the thread.
    void stop();
    /// Draws the slot into swap-chain images and presents them; `swapChainUsable` is read before
    /// each acquisition and takes the result of each acquisition and present.
    void presentSlot(PresentSlot& slot, bool& swapChainUsable);

    std::uint64_t presentCount() const { return m_presents.load(); }
    std::uint64_t skipCount() const { return m_skips.load(); }
    /// The filter of the last final draw; nothing before the first.
    std::optional<Filtering> lastFiltering() const {
        const std::int32_t value = m_lastFiltering.load();
        return value < 0 ? std::nullopt : std::optional<Filtering>(static_cast<Filtering>(value));
    }

    PresenterLinks links;
    std::vector<std::unique_ptr<rhi::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<rhi::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<rhi::RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<PresentRenderer> presentRenderer;
    FrameTimer presentTimer{120};
    std::int64_t lastPresentTime = 0;  // steady-clock ns of the last present; 0 none
    VIHistory viHistory;
    bool presentWaitSupported = false;
    Framebuffer cpuImageFramebuffer;  // the VI image of a slot without a framebuffer
    TemporaryTexturePool rdramTexturePool;

private:
    void threadLoop();
    std::uint32_t presentationFlags() const;
    void releaseSlot(PresentSlot& slot);
    void growReleaseSemaphores();

    std::thread m_thread;
    std::atomic<std::uint64_t> m_presents{0};
    std::atomic<std::uint64_t> m_skips{0};
    std::atomic<std::int32_t> m_lastFiltering{-1};
};

}  // namespace Kiln
