#pragma once
// The application's side of the render thread's hand-over: what the render thread reads of the
// configuration and the swap chain (through the shared present state's copies), the present ids
// it waits for, and the display slots its frames go into (the shared present state's).

#include <atomic>
#include <cstdint>
#include <functional>

#include "render/app/shared_present_state.h"
#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"
#include "render/core/present_queue.h"

namespace Kiln {

class ApplicationPresentation : public WorkloadPresentation {
public:
    /// `presentationFlags` (bit 0 vsync, bit 1 unlimited) may be null: neither.
    ApplicationPresentation(SharedPresentState& shared, PresentQueue& presentQueue,
                            const std::atomic<std::uint32_t>* presentationFlags);

    void waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) override;
    bool frameParameters(std::uint32_t viWidth, std::uint32_t viHeight, PresentTargetParams& out) override;
    std::uint32_t presentationFlags() override;
    DisplaySlotExchange& displaySlots() override { return m_shared; }
    void workloadDone() override;
    void wake() override;
    bool idleWorkChanged(bool& active) override;

private:
    SharedPresentState& m_shared;
    PresentQueue& m_presentQueue;
    const std::atomic<std::uint32_t>* m_presentationFlags;
};

}  // namespace Kiln
