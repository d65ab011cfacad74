#include "render/app/workload_presentation.h"

#include <mutex>

namespace Kiln {

ApplicationPresentation::ApplicationPresentation(SharedPresentState& shared, PresentQueue& presentQueue,
                                                 const std::atomic<std::uint32_t>* presentationFlags)
    : m_shared(shared), m_presentQueue(presentQueue), m_presentationFlags(presentationFlags) {}

void ApplicationPresentation::waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) {
    m_presentQueue.waitForPresented(presentId, stopped);
}

bool ApplicationPresentation::frameParameters(std::uint32_t viWidth, std::uint32_t viHeight,
                                              PresentTargetParams& out) {
    bool discard = false;
    {
        const std::lock_guard lock(m_shared.configurationMutex);
        const bool sizeChanged = m_shared.sizeChanged;
        m_shared.sizeChanged = false;
        FrameParameterInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        in.swapChainWidth = m_shared.swapChainWidth;
        in.swapChainHeight = m_shared.swapChainHeight;
        in.swapChainRate = m_shared.swapChainRate;
        const UserConfiguration& user = m_shared.userConfiguration;
        in.resolutionMode = static_cast<std::uint32_t>(user.resolution);
        in.resolutionMultiplier = user.resolutionMultiplier;
        in.downsampleMultiplier = static_cast<std::uint32_t>(user.downsampleMultiplier);
        in.aspectRatioMode = static_cast<std::uint32_t>(user.aspectRatio);
        in.aspectRatioTarget = user.aspectTarget;
        in.extendedAspectRatioMode = static_cast<std::uint32_t>(user.extAspectRatio);
        in.extendedAspectRatioTarget = user.extAspectTarget;
        in.refreshRateMode = static_cast<std::uint32_t>(user.refreshRate);
        in.refreshRateTarget = static_cast<std::uint32_t>(user.refreshRateTarget);
        in.presentationFlags = m_presentationFlags != nullptr ? m_presentationFlags->load() : 0;
        in.postBlendNoise = m_shared.emulatorConfiguration.postBlendNoise;
        in.postBlendNoiseNegative = m_shared.emulatorConfiguration.postBlendNoiseNegative;
        out = computeFrameParameters(in);
        m_shared.outputScale = out.resolutionScale;
        m_shared.targetRate = out.targetRate;
        discard = m_shared.discardFramebuffers || sizeChanged;
        m_shared.discardFramebuffers = false;
    }
    if (!discard) return false;
    // The presenter may still show what the current slot produced: the targets go only after.
    {
        std::unique_lock lock(m_shared.slotMutex);
        m_shared.slotCondition.wait(lock, [&] {
            const DisplaySlot& slot = m_shared.displaySlots[m_shared.displaySlotIndex];
            return slot.consumed >= slot.produced;
        });
        m_shared.interpolationTargets.clear();
    }
    return true;
}

void ApplicationPresentation::openDisplaySlot(bool newPresent, std::uint32_t workloadRate, std::uint32_t planned,
                                              bool interpolating) {
    {
        std::unique_lock lock(m_shared.slotMutex);
        if (newPresent) {
            m_shared.displaySlotIndex ^= 1;
        } else if (interpolating) {
            m_shared.slotCondition.wait(lock, [&] {
                const DisplaySlot& slot = m_shared.displaySlots[m_shared.displaySlotIndex];
                return slot.consumed == 0 || slot.consumed >= slot.produced;
            });
        }
        m_shared.displaySlots[m_shared.displaySlotIndex] = {0, 0, planned, false};
    }
    m_shared.slotCondition.notify_all();
    const std::lock_guard lock(m_shared.configurationMutex);
    m_shared.lastWorkloadRate = workloadRate;
}

// Without interpolation a workload has one display frame, produced when the workload is done.
void ApplicationPresentation::workloadDone() {
    {
        const std::lock_guard lock(m_shared.slotMutex);
        DisplaySlot& slot = m_shared.displaySlots[m_shared.displaySlotIndex];
        slot.produced = slot.planned;
        slot.done = true;
    }
    m_shared.slotCondition.notify_all();
    const std::lock_guard lock(m_shared.configurationMutex);
    if (m_shared.configurationChanged) {
        m_shared.configurationApplied = true;
        m_shared.configurationChanged = false;
    }
}

bool ApplicationPresentation::idleWorkChanged(bool& active) {
    const std::lock_guard lock(m_shared.configurationMutex);
    if (!m_shared.configurationChanged) return false;
    active = m_shared.userConfiguration.idleWorkActive;
    return true;
}

void ApplicationPresentation::wake() { m_presentQueue.wakePresentWaiters(); }

}  // namespace Kiln
