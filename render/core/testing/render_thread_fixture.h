#pragma once
// What tests, benchmarks and the harness render workloads through on the render thread's path: a
// presentation at a fixed refresh-rate target with nothing to wait for and display slots of its
// own, and workloads shown as game frames. Header only: unit tests use it without the testing
// library's GPU parts.

#include <cstdint>
#include <functional>
#include <memory>

#include "render/core/display_slots.h"
#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"
#include "render/core/presentation_history.h"

namespace Kiln {

class FixedRatePresentation : public WorkloadPresentation {
public:
    /// Rate 0: the game's own rate; otherwise the manual target. `flags` as the host's
    /// presentation flags (bit 0 vsync, bit 1 unlimited).
    explicit FixedRatePresentation(std::uint32_t rate = 0, std::uint32_t presentFlags = 0)
        : targetRate(rate), flags(presentFlags) {}

    void waitForPresented(std::uint64_t, const std::function<bool()>&) override {}
    bool frameParameters(std::uint32_t viWidth, std::uint32_t viHeight, PresentTargetParams& out) override {
        FrameParameterInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        in.refreshRateMode = targetRate != 0 ? 2 : 0;  // manual, else original
        in.refreshRateTarget = targetRate;
        in.presentationFlags = flags;
        out = computeFrameParameters(in);
        return false;
    }
    std::uint32_t presentationFlags() override { return flags; }
    DisplaySlotExchange& displaySlots() override { return exchange; }
    void workloadDone() override {}
    void wake() override {}
    bool idleWorkChanged(bool&) override { return false; }

    std::uint32_t targetRate;
    std::uint32_t flags;
    DisplaySlotExchange exchange;
};

/// Gives `workload` one 320-wide 16-bit colour image at 0x100000 drawn whole, and publishes a
/// history frame for it as the frame matcher would: game frame `gameFrame` of 1/30 s, a whole
/// game frame unless `scene` is false, with one tracked transform. Returns the frame, which the
/// caller erases from the registry.
inline std::shared_ptr<zvk::PresentationHistoryFrame> publishGameFrame(Workload& workload, std::uint64_t gameFrame,
                                                                       bool scene = true) {
    workload.viDimensions = {320, 240, 0, 0};
    FramebufferPairList::resize(workload.framebufferPairs, 1);
    FramebufferPair& pair = workload.framebufferPairs[0];
    pair.reset();
    pair.colorAddress = 0x100000;
    pair.colorWidth = 320;
    pair.colorSize = 2;
    pair.scissorUnion = {0, 0, 320, 240};
    workload.framebufferPairCount = 1;
    auto history = std::make_shared<zvk::PresentationHistoryFrame>();
    history->frame = gameFrame;
    history->scene = scene;
    history->interval.framesElapsed = 1;
    history->interval.viRate = 30;
    history->callEntries = {{Matrix{}, 1}};
    zvk::presentation_history_registry().publish(reinterpret_cast<std::uintptr_t>(&workload), std::shared_ptr(history));
    return history;
}

}  // namespace Kiln
