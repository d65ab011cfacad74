#pragma once
// The application's side of the render thread's hand-over: what the render thread reads of the
// configuration and the swap chain, and where its display frames go.

#include <atomic>
#include <cstdint>
#include <functional>

#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"
#include "render/core/state.h"

namespace Kiln {

struct PresentQueue;
struct SharedPresentState;

class ApplicationPresentation : public WorkloadPresentation {
public:
    ApplicationPresentation(const UserConfiguration& user, const EmulatorConfiguration& emulator);
    /// The present queue whose presents the render thread waits for, the shared state whose
    /// display slot it opens and fills and whose swap-chain size and rate the frame parameters
    /// follow, and the host's presentation switches; null: none.
    void link(PresentQueue* queue, SharedPresentState* shared, const std::atomic<std::uint32_t>* presentationFlags);

    void waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) override;
    void frameParameters(std::uint32_t viWidth, std::uint32_t viHeight, PresentTargetParams& out) override;
    void openDisplaySlot(std::uint64_t presentId, std::uint32_t workloadRate, std::uint32_t planned,
                         bool interpolating) override;
    void workloadDone() override;
    void wake() override;

    /// The inputs of a workload's frame parameters from the configurations and the swap chain.
    FrameParameterInputs frameInputs(std::uint32_t viWidth, std::uint32_t viHeight) const;

private:
    const UserConfiguration& m_user;
    const EmulatorConfiguration& m_emulator;
    PresentQueue* m_queue = nullptr;
    SharedPresentState* m_shared = nullptr;
    const std::atomic<std::uint32_t>* m_presentationFlags = nullptr;
};

}  // namespace Kiln
