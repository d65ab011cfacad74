/*
 * Turns swap chain results into at most 17 text lines per API and operation pair. A result passes
 * a range check, then a comparison with the slot's last code, then the slot's line counter, and
 * only then is formatted and handed to the appender.
 */
#include "render/rhi/renderer_result.h"

#include <cstdio>

namespace rhi {

std::string RendererResultLines::record(std::uint32_t api, std::uint32_t operation,
                                        std::uint32_t resultCode) noexcept {
    if ((api != 1 && api != 2) || operation > 2) {
        return {};
    }
    // Direct3D 12 takes slots 0 to 2 and Vulkan 3 to 5, so a Vulkan resize is 2 + 3 = 5.
    const std::uint32_t slot = operation + (api == 2 ? 3 : 0);
    // Storing and comparing in one atomic step lets only one of several threads bringing the same
    // new code go on.
    if (m_last[slot].exchange(resultCode) == resultCode) {
        return {};
    }
    std::uint32_t count = m_count[slot].load();
    do {
        // The counter stops at 17: 0 to 15 give a code line, 16 gives the limit line, and it can
        // never wrap round.
        if (count > lineLimit) {
            return {};
        }
    } while (!m_count[slot].compare_exchange_weak(count, count + 1));

    static constexpr const char* apiNames[] = {"d3d12", "vulkan"};
    static constexpr const char* operationNames[] = {"present", "acquire", "resize"};
    char line[96];
    if (count < lineLimit) {
        std::snprintf(line, sizeof(line), "renderer_result=%s/%s/0x%08x", apiNames[api - 1],
                      operationNames[operation], resultCode);
    } else {
        std::snprintf(line, sizeof(line), "renderer_result=%s/%s/limit", apiNames[api - 1],
                      operationNames[operation]);
    }
    // Building the string may allocate and throw, which would end the process in a noexcept
    // function; the line is dropped instead.
    try {
        return line;
    } catch (...) {
        return {};
    }
}

void recordRendererResult(std::uint32_t api, std::uint32_t operation, std::uint32_t resultCode) noexcept {
    static RendererResultLines lines;
    const std::string line = lines.record(api, operation, resultCode);
    if (!line.empty()) {
        appendRendererResultLine(line);
    }
}

}  // namespace rhi
