#pragma once
// What the application, the render thread, the presenter thread and the State exchange while they
// all run: the swap chain's size and rates, copies of the three configurations with their change
// flags, the managers and targets of presentation, and the display-slot bookkeeping between the
// render thread (which produces display frames) and the presenter (which consumes them).

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "render/core/display_slots.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/state.h"

namespace Kiln {

/// The display slots, interpolation targets and target candidates come from the exchange base.
struct SharedPresentState : DisplaySlotExchange {
    SharedPresentState();
    ~SharedPresentState();
    SharedPresentState(const SharedPresentState&) = delete;
    SharedPresentState& operator=(const SharedPresentState&) = delete;

    /// Stores a copy for the render thread, which applies it at its next workload and discards
    /// its targets first when `discard` is set.
    void setUserConfiguration(const UserConfiguration& configuration, bool discard);
    /// Copies only: the threads pick them up whenever they next read them.
    void setEmulatorConfiguration(const EmulatorConfiguration& configuration);
    void setEnhancementConfiguration(const EnhancementConfiguration& configuration);
    /// Stores the swap chain's size; true (and `sizeChanged` set) only when it differs.
    bool storeSwapChainSize(std::uint32_t width, std::uint32_t height);

    // Guarded by configurationMutex.
    std::uint32_t swapChainWidth = 0;
    std::uint32_t swapChainHeight = 0;
    std::uint32_t swapChainRate = 0;  // Hz the presenter presents at
    std::array<float, 4> outputScale{1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t targetRate = 0;
    UserConfiguration userConfiguration;
    EnhancementConfiguration enhancementConfiguration;
    EmulatorConfiguration emulatorConfiguration;
    bool sizeChanged = false;  // cleared by the render thread
    // Both start set so that the render thread applies the set-up configuration, and discards,
    // at its first workload even when nothing was published.
    bool configurationChanged = true;
    bool discardFramebuffers = true;
    bool configurationApplied = false;
    std::mutex configurationMutex;

    // Locked by the queues' own protocols.
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::mutex renderMutex;  // held by the render thread while it records into the shared targets
};

}  // namespace Kiln
