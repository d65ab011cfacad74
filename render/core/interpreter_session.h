#pragma once
// A display-list interpreter over an RDRAM image with default configurations and its own
// workload queue: what runs lists outside a renderer (the render harness, the fuzzer).

#include <cstddef>
#include <cstdint>

#include "render/core/draw_data.h"
#include "render/core/interpreter.h"
#include "render/core/state.h"

namespace Kiln {

struct InterpreterSession {
    /// `rdram` is the image of guest RAM (host-order words), `rdramSize` bytes long; the RDP is
    /// attached to the manager's RDP record.
    InterpreterSession(std::uint8_t* rdram, std::size_t rdramSize);
    InterpreterSession(const InterpreterSession&) = delete;
    InterpreterSession& operator=(const InterpreterSession&) = delete;

    std::uint32_t miInterrupt = 0;
    WorkloadQueue queue;
    const EmulatorConfig emulator{};
    const EnhancementConfiguration enhancements{};
    const UserConfiguration user{};
    State state;
    Interpreter interpreter;
};

}  // namespace Kiln
