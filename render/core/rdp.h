#pragma once
// The RDP's raw command stream: the handler record of raw commands, each command's length and
// the command cut off at the end of the previous stream.

#include <array>
#include <cstdint>

#include "render/core/gbi.h"

namespace Kiln {

class State;

class RDP {
public:
    /// The longest raw command is 22 words (176 bytes), so a carried-over command always fits.
    struct PartialCommand {
        std::uint32_t bytesHeld = 0;
        std::uint32_t bytesMissing = 0;
        std::array<std::uint8_t, 256> buffer{};
    };

    explicit RDP(State& owner);
    void reset();
    /// Stores the raw-command record, the manager's family-1 record.
    void attachGBI(const GBI& record);

    std::uint8_t colorImageChanged = 0;
    std::uint8_t depthImageChanged = 0;
    GBI rdpGBI;
    /// 8-byte words of each raw command, indexed by command byte AND 0x3F.
    std::array<std::uint8_t, 256> commandWordCount{};
    PartialCommand partialCommand;
    State& state;
};

/// Texture rectangles take 2 words; triangles 4 for the edges, plus 8 for shade, 8 for texture
/// and 2 for depth coefficients as bits 2, 1 and 0 of the command ask; every other command 1.
std::uint8_t rawCommandWordCount(std::uint32_t command);

}  // namespace Kiln
