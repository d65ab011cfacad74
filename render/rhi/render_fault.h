#pragma once
// The faults that stop a device: a resource or mapping that got no memory, a native call the
// device refused, a device that was lost. A device keeps the first one; after it the back end
// records and submits nothing more and the renderer refuses every frame, so a fault is told once
// and ends the run instead of leaving stale or half-drawn frames behind.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "render/rhi/renderer_result.h"

namespace rhi {

enum class RenderFaultKind : std::uint32_t { NONE = 0, OUT_OF_MEMORY = 1, DEVICE_LOST = 2, REFUSED = 3 };

struct RenderDeviceFault {
    RenderFaultKind kind = RenderFaultKind::NONE;
    RendererResultApi api = RendererResultApi::VULKAN;
    /// What met it: "buffer", "texture", "map", "record", "submit", "wait", "acquire" or "present".
    const char* operation = "";
    std::uint32_t resultCode = 0;

    explicit operator bool() const noexcept { return kind != RenderFaultKind::NONE; }
};

/// A device's first fault. Any thread may raise and read it.
class RenderFaultLatch {
public:
    /// Keeps the first fault and appends its "renderer_result=<api>/<operation>/0x%08x" line to
    /// the support log, unless `writeLine` is false (the swap chains write their own lines).
    /// True for the first fault; later ones change nothing.
    bool raise(RenderFaultKind kind, RendererResultApi api, const char* operation, std::uint32_t resultCode,
               bool writeLine = true) noexcept;
    /// Once true, stays true.
    bool raised() const noexcept { return m_raised.load(std::memory_order_acquire); }
    RenderDeviceFault get() const noexcept;

private:
    std::atomic<bool> m_raised{false};
    mutable std::mutex m_mutex;
    RenderDeviceFault m_fault;
};

/// The result line of a fault: "renderer_result=vulkan/texture/0xfffffffe".
std::string faultResultLine(const RenderDeviceFault& fault);
/// One sentence for the user: "the Vulkan device was lost (submit, result 0xFFFFFFFC)".
std::string describeFault(const RenderDeviceFault& fault);

}  // namespace rhi
