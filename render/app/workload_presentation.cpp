/*
 * Connects the render thread to the shared present state and the present queue. For a frame, the
 * inputs are gathered from the shared copies, turned into target parameters, and the resulting
 * scale and rate are written back for other threads. Reading the parameters consumes the size and
 * discard flags, while configurationChanged survives until workloadDone, so idleWorkChanged has to
 * be asked before that call.
 */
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
        // Held across reading, computing and publishing, so size, rate and configuration belong
        // together and outputScale and targetRate match them.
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
        in.presentationFlags = presentationFlags();
        in.postBlendNoise = m_shared.emulatorConfiguration.postBlendNoise;
        in.postBlendNoiseNegative = m_shared.emulatorConfiguration.postBlendNoiseNegative;
        out = computeFrameParameters(in);
        m_shared.outputScale = out.resolutionScale;
        m_shared.targetRate = out.targetRate;
        // Either reason suffices. Both flags are cleared under this lock, so each request is
        // reported by one call: after a resize the first call returns true and the next false,
        // unless something new was published.
        discard = m_shared.discardFramebuffers || sizeChanged;
        m_shared.discardFramebuffers = false;
    }
    return discard;
}

std::uint32_t ApplicationPresentation::presentationFlags() {
    // Without a flags source the value is 0, meaning neither vsync nor unlimited.
    return m_presentationFlags != nullptr ? m_presentationFlags->load() : 0;
}

void ApplicationPresentation::workloadDone() {
    const std::lock_guard lock(m_shared.configurationMutex);
    // Without a pending change configurationApplied keeps its value, so finishing further
    // workloads does not alter it.
    if (m_shared.configurationChanged) {
        m_shared.configurationApplied = true;
        m_shared.configurationChanged = false;
    }
}

bool ApplicationPresentation::idleWorkChanged(bool& active) {
    const std::lock_guard lock(m_shared.configurationMutex);
    // When nothing changed, active is left as the caller had it. The flag is not cleared here, so
    // repeated calls return true until workloadDone runs.
    if (!m_shared.configurationChanged) return false;
    active = m_shared.userConfiguration.idleWorkActive;
    return true;
}

void ApplicationPresentation::wake() { m_presentQueue.wakePresentWaiters(); }

}  // namespace Kiln
