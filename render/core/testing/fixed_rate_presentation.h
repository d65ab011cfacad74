#pragma once
// A presentation at a fixed refresh-rate target with nothing to wait for and display slots of its
// own: what tests, benchmarks and the harness render workloads through on the render thread's
// path. Header only: unit tests use it without the testing library's GPU parts.

#include <cstdint>
#include <functional>

#include "render/core/display_slots.h"
#include "render/core/draw_data.h"
#include "render/core/pair_recording.h"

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

}  // namespace Kiln
