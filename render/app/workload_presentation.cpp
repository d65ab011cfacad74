#include "render/app/workload_presentation.h"

namespace Kiln {

ApplicationPresentation::ApplicationPresentation(const UserConfiguration& user, const EmulatorConfiguration& emulator)
    : m_user(user), m_emulator(emulator) {}

// No present queue runs, so no present id is ever awaited.
void ApplicationPresentation::waitForPresented(std::uint64_t, const std::function<bool()>&) {}

FrameParameterInputs ApplicationPresentation::frameInputs(std::uint32_t viWidth, std::uint32_t viHeight) const {
    FrameParameterInputs in;
    in.viWidth = viWidth;
    in.viHeight = viHeight;
    in.refreshRateMode = static_cast<std::uint32_t>(m_user.refreshRate);
    in.refreshRateTarget = static_cast<std::uint32_t>(m_user.refreshRateTarget);
    in.postBlendNoise = m_emulator.postBlendNoise;
    in.postBlendNoiseNegative = m_emulator.postBlendNoiseNegative;
    return in;
}

void ApplicationPresentation::frameParameters(std::uint32_t viWidth, std::uint32_t viHeight,
                                              PresentTargetParams& out) {
    out = computeFrameParameters(frameInputs(viWidth, viHeight));
}

void ApplicationPresentation::openDisplaySlot(bool, std::uint32_t, std::uint32_t, bool) {}

void ApplicationPresentation::workloadDone() {}

void ApplicationPresentation::wake() {}

}  // namespace Kiln
