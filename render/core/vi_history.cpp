#include "render/core/vi_history.h"

namespace Kiln {

std::uint32_t VIHistory::refreshRate() const {
    const std::uint32_t c = fieldsPerFrame[0];
    if (c == 0 || fieldsPerFrame[1] != c || fieldsPerFrame[2] != c) {
        return 0;
    }
    return 60 / c;
}

void VIHistory::recordSnapshot(const VI& vi, std::uint32_t value) {
    currentIndex = (currentIndex + 1) % 3;
    snapshots[static_cast<std::size_t>(currentIndex)] = {vi, value};
}

void VIHistory::recordFieldsPerFrame(std::uint32_t count) {
    lastCountIndex = (lastCountIndex + 1) % 3;
    fieldsPerFrame[static_cast<std::size_t>(lastCountIndex)] = count;
}

}  // namespace Kiln
