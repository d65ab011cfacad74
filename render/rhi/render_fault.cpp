/*
 * Latches the first device fault under a mutex and formats faults as a log line or a user
 * sentence. raise stores the fault, publishes the flag and only then, with the lock released, logs
 * its own copy; get hands out a copy too.
 */
#include "render/rhi/render_fault.h"

#include <cstdio>

namespace rhi {

namespace {

const char* apiName(RendererResultApi api) { return api == RendererResultApi::D3D12 ? "d3d12" : "vulkan"; }

}  // namespace

bool RenderFaultLatch::raise(RenderFaultKind kind, RendererResultApi api, const char* operation,
                             std::uint32_t resultCode, bool writeLine) noexcept {
    if (kind == RenderFaultKind::NONE) {
        return false;
    }
    RenderDeviceFault fault;
    {
        std::lock_guard lock(m_mutex);
        if (m_fault) {
            return false;
        }
        // Only the pointer is kept, so the operation text must outlive the latch and its copies,
        // as a string literal does. Null becomes "" because the formatters print it with %s.
        m_fault = {kind, api, operation != nullptr ? operation : "", resultCode};
        fault = m_fault;
        // Set after the fault is stored: the release store pairs with the acquire load in
        // raised().
        m_raised.store(true, std::memory_order_release);
    }
    // Building the string can throw, and an exception leaving this noexcept function would end the
    // process.
    if (writeLine) {
        try {
            appendRendererResultLine(faultResultLine(fault));
        } catch (...) {
            // The fault stays raised; only its line is lost.
        }
    }
    return true;
}

RenderDeviceFault RenderFaultLatch::get() const noexcept {
    std::lock_guard lock(m_mutex);
    return m_fault;
}

std::string faultResultLine(const RenderDeviceFault& fault) {
    char line[96];
    std::snprintf(line, sizeof(line), "renderer_result=%s/%s/0x%08x", apiName(fault.api), fault.operation,
                  fault.resultCode);
    return line;
}

std::string describeFault(const RenderDeviceFault& fault) {
    const char* api = fault.api == RendererResultApi::D3D12 ? "Direct3D 12" : "Vulkan";
    char text[160];
    switch (fault.kind) {
    case RenderFaultKind::DEVICE_LOST:
        std::snprintf(text, sizeof(text), "the %s device was lost (%s, result 0x%X)", api, fault.operation,
                      fault.resultCode);
        break;
    case RenderFaultKind::OUT_OF_MEMORY:
        std::snprintf(text, sizeof(text), "the %s device ran out of memory (%s, result 0x%X)", api, fault.operation,
                      fault.resultCode);
        break;
    case RenderFaultKind::REFUSED:
        std::snprintf(text, sizeof(text), "the %s device refused a %s (result 0x%X)", api, fault.operation,
                      fault.resultCode);
        break;
    default: return "no fault";
    }
    return text;
}

}  // namespace rhi
