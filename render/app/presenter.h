#pragma once
// The presenter thread "Kiln Present": it takes the present ring's slots in order, keeps the swap
// chain's vsync, size and refresh rate current, presents a slot or skips it, and publishes the
// present id of every slot it is done with, so that producers waiting for presents go on.
//
// A slot shows the framebuffer the shared present state knows at the VI address (or the one the
// render thread drew of its candidates), or else the VI image the slot carries from RDRAM, as
// the display frames the render thread interpolated for it: each waited for, dropped when a newer
// field made it late or a newer scene superseded it, paced, and fed back to the graphics bridge
// as the game's next input deadline; frame captures copy displayed images and the display trace
// follows each present. In "Skip Buffering" the CPU's writes to a 320 x 240 16-bit image are
// composited onto each display frame, and a retained CPU overlay is shown where the slot brought
// none; the last display frame of a slot takes the CPU write of the slot queued behind it from the
// same workload (an endpoint edit), which that slot then need not show again. The developer
// inspector's overlay, while open, is drawn over every displayed frame.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "render/app/display_frames.h"
#include "render/app/overlay_compositor.h"
#include "render/app/present_renderer.h"
#include "render/core/frame_timer.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/present_queue.h"
#include "render/core/state.h"
#include "render/core/vi_history.h"
#include "render/rhi/rhi.h"

namespace zvk {
struct CpuOverlayFrame;
}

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

/// The clock the presenter paces by; the steady clock and the precise sleep unless a test gives
/// its own.
class PresentClock {
public:
    virtual ~PresentClock() = default;
    virtual std::int64_t nowNanoseconds();
    virtual void sleepUntil(std::int64_t deadlineNs);
};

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
    /// Set while the graphics bridge waits for a copy of the next presented image; null: never.
    const std::atomic<std::uint8_t>* capturePending = nullptr;
    /// The graphics bridge's record of published fields; null: no expiry and no input deadline.
    ReadBudgetPacing* readBudget = nullptr;
    /// Null: the steady clock.
    PresentClock* clock = nullptr;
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
    /// Slots whose display frames had all been shown already and that brought nothing new.
    std::uint64_t dropCount() const { return m_drops.load(); }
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
    bool capturePending() const { return links.capturePending != nullptr && links.capturePending->load() != 0; }
    void releaseSlot(PresentSlot& slot);
    /// Clears the drawn flag of the last workload's candidates and sets it on the one shown: the
    /// VI's framebuffer, or the candidate the VI history recalls.
    void chooseDrawnCandidate(const PresentSlot& slot, PresentationMode mode, std::uint64_t historyId,
                              Framebuffer*& chosen);
    /// A repeated display frame of a completed slot gets the slot's CPU writes over `chosen`.
    void applyCompletedWrites(const PresentSlot& slot, const Framebuffer& chosen, RenderTarget& rt,
                              std::int32_t repeatTarget, std::uint32_t planned);
    /// What a display frame composites of CPU writes.
    struct FrameOverlays {
        bool image = false;         // "Skip Buffering", no baseline, a 320 x 240 16-bit VI image
        bool interpolated = false;  // frames between game frames: the rain and reticle are moved
        bool mayHoldPacing = false;  // a completed repeat of one CPU write
        std::uint32_t planned = 0;
        std::shared_ptr<zvk::CpuOverlayFrame> retained;
        OverlayPresentContext* context = nullptr;
        /// The last display frame of an interpolated slot may take the next slot's CPU write.
        bool mayEditEndpoint = false;
        std::uint32_t chosenAddress = 0;  // the shown framebuffer's; 0: none
    };
    struct DrawOutcome {
        bool holdPacing = false;  // a composited completed repeat
        std::uint64_t endpointPresentId = 0;  // the queued slot whose CPU write this frame showed
    };
    /// Draws `rt` (black without one) into swap-chain image `image` and submits it.
    DrawOutcome drawFrame(const PresentSlot& slot, RenderTarget* rt, std::uint32_t image, std::uint64_t historyId,
                   std::uint32_t c, std::uint32_t frameCount, const InterpolatedFrameRecord& fr, Filtering filtering,
                   bool removeBlackBorders, const FrameOverlays& overlays);
    /// The CPU writes of the slot onto `rt`, else the retained overlay; true when a write of the
    /// slot was composited.
    bool compositeOverlays(const PresentSlot& slot, RenderTarget& rt, std::uint32_t c, const InterpolatedFrameRecord& fr,
                           const FrameOverlays& overlays);
    /// The CPU writes of `slot` to the VI image composited onto `rt`; true when one was.
    bool compositeCpuWrites(const PresentSlot& slot, RenderTarget& rt, std::uint32_t c, const InterpolatedFrameRecord& fr,
                            const FrameOverlays& overlays);
    /// The CPU writes of the queued slot `next` onto the last display frame `rt`; true when one
    /// was composited.
    bool EndpointEditor(const PresentSlot& next, RenderTarget& rt, std::uint32_t c, const InterpolatedFrameRecord& fr,
                        const FrameOverlays& overlays);
    /// Paces and presents the drawn image, tells the timing observer and sets the input deadline.
    void pace(const PresentSlot& slot, std::uint32_t image, const zvk::DisplaySlotTiming& timing,
              std::uint32_t sourceRate, std::uint32_t rate, std::uint32_t flags, std::uint32_t frameCount,
              std::uint32_t c, bool completed, std::uint32_t sampleCount, const DisplaySlot& ds,
              const DrawOutcome& drawn, const InterpolatedFrameRecord& fr, bool& swapChainUsable);
    void growReleaseSemaphores();
    PresentClock& clock() { return links.clock != nullptr ? *links.clock : m_steadyClock; }

    std::thread m_thread;
    std::atomic<bool> m_stopping{false};  // ends a wait for an interpolated display frame
    std::atomic<std::uint64_t> m_presents{0};
    std::atomic<std::uint64_t> m_skips{0};
    std::atomic<std::uint64_t> m_drops{0};
    std::vector<std::uint32_t> m_candidates;  // the candidate addresses, copied out of their lock
    RamStagingBuffer m_noStaging;             // CPU writes bring their own textures
    std::atomic<std::int32_t> m_lastFiltering{-1};
    std::unique_ptr<OverlayCompositor> m_overlays;  // the presenter thread's, made on first use
    /// The slot whose CPU write the last displayed frame of the slot before showed, and that
    /// frame's game frame: the next call's.
    struct EndpointEdit {
        std::uint64_t presentId = 0;
        std::uint64_t historyId = 0;
    };
    EndpointEdit m_pendingEndpointEdit;
    PresentClock m_steadyClock;
};

}  // namespace Kiln
