#include "render/core/rdp.h"

namespace Kiln {

std::uint8_t rawCommandWordCount(std::uint32_t command) {
    if (command == 0x24 || command == 0x25) {
        return 2;
    }
    if (command >= 0x08 && command <= 0x0F) {
        return static_cast<std::uint8_t>(4 + ((command & 4) ? 8 : 0) + ((command & 2) ? 8 : 0) +
                                         ((command & 1) ? 2 : 0));
    }
    return 1;
}

RDP::RDP(State& owner) : state(owner) { reset(); }

void RDP::reset() {
    partialCommand = PartialCommand();
    for (std::uint32_t command = 0; command < commandWordCount.size(); command++) {
        commandWordCount[command] = rawCommandWordCount(command);
    }
}

void RDP::attachGBI(const GBI& record) { rdpGBI = record; }

}  // namespace Kiln
