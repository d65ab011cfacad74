#include "render/core/interpreter_session.h"

#include "render/core/rdp.h"

namespace Kiln {

InterpreterSession::InterpreterSession(std::uint8_t* rdram, std::size_t rdramSize)
    : state(rdram, rdramSize, &miInterrupt, [] {}) {
    // The queue is never set up: no render thread takes submitted Workloads, none is waited for.
    state.workloadQueue = &queue;
    state.emulatorConfig = &emulator;
    state.enhancementConfig = &enhancements;
    state.userConfiguration = &user;
    interpreter.setState(&state);
    state.interpreter = &interpreter;
    state.rdp->attachGBI(interpreter.gbiManager().getRDPGBI());
}

}  // namespace Kiln
