#include "render/app/workload_presentation.h"

#include "render/app/shared_present_state.h"
#include "render/core/present_queue.h"

namespace Kiln {

ApplicationPresentation::ApplicationPresentation(const UserConfiguration& user, const EmulatorConfiguration& emulator)
    : m_user(user), m_emulator(emulator) {}

void ApplicationPresentation::link(PresentQueue* queue, SharedPresentState* shared,
                                   const std::atomic<std::uint32_t>* presentationFlags) {
    m_queue = queue;
    m_shared = shared;
    m_presentationFlags = presentationFlags;
}

void ApplicationPresentation::waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) {
    if (m_queue != nullptr) m_queue->waitForPresented(presentId, stopped);
}

FrameParameterInputs ApplicationPresentation::frameInputs(std::uint32_t viWidth, std::uint32_t viHeight) const {
    FrameParameterInputs in;
    in.viWidth = viWidth;
    in.viHeight = viHeight;
    in.refreshRateMode = static_cast<std::uint32_t>(m_user.refreshRate);
    in.refreshRateTarget = static_cast<std::uint32_t>(m_user.refreshRateTarget);
    in.postBlendNoise = m_emulator.postBlendNoise;
    in.postBlendNoiseNegative = m_emulator.postBlendNoiseNegative;
    if (m_presentationFlags != nullptr) in.presentationFlags = m_presentationFlags->load();
    if (m_shared != nullptr) {
        std::lock_guard lock(m_shared->configurationMutex);
        in.swapChainWidth = m_shared->swapChainWidth;
        in.swapChainHeight = m_shared->swapChainHeight;
        in.swapChainRate = m_shared->swapChainRate;
    }
    return in;
}

void ApplicationPresentation::frameParameters(std::uint32_t viWidth, std::uint32_t viHeight,
                                              PresentTargetParams& out) {
    out = computeFrameParameters(frameInputs(viWidth, viHeight));
    if (m_shared == nullptr) return;
    // What the presenter scales and paces by.
    std::lock_guard lock(m_shared->configurationMutex);
    m_shared->outputScale = {out.resolutionScale[0], out.resolutionScale[1], 0.0f, 0.0f};
    m_shared->targetRate = out.targetRate;
}

// One display frame per workload: it is produced when the workload is done.
void ApplicationPresentation::openDisplaySlot(std::uint64_t, std::uint32_t workloadRate, std::uint32_t planned,
                                              bool) {
    if (m_shared == nullptr) return;
    {
        std::lock_guard lock(m_shared->slotMutex);
        m_shared->displaySlots[m_shared->displaySlotIndex] = {0, 0, planned, false};
    }
    m_shared->slotCondition.notify_all();
    std::lock_guard lock(m_shared->configurationMutex);
    m_shared->lastWorkloadRate = workloadRate;
}

void ApplicationPresentation::workloadDone() {
    if (m_shared == nullptr) return;
    {
        std::lock_guard lock(m_shared->slotMutex);
        DisplaySlot& slot = m_shared->displaySlots[m_shared->displaySlotIndex];
        slot.produced = slot.planned;
        slot.done = true;
    }
    m_shared->slotCondition.notify_all();
}

void ApplicationPresentation::wake() {
    if (m_queue != nullptr) m_queue->wakePresentWaiters();
}

}  // namespace Kiln
