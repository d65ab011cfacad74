#pragma once
// What the dispatcher's per-call steps read of the console model and the host audio output, over
// the session record.

#include <memory>

#include "runtime/guest_os/guest_os.h"

namespace zvk::boot::native::detail {

struct State;
}  // namespace zvk::boot::native::detail

namespace zvk::boot::native {
class Environment;
struct SessionSettings;
}  // namespace zvk::boot::native

namespace zvk::boot::native::detail {

/// The session's port of the per-call steps; it lives as long as the session's dispatcher.
std::unique_ptr<guest_os::CallStepPort> make_call_step_port(State& state);

/// The steps' switches from the settings and the travel fixture's variables, the game image and
/// `port`, then the steps themselves into the dispatcher's table.
void wire_call_steps(State& state, const SessionSettings& settings, const Environment& env,
                     guest_os::CallStepPort& port);

}  // namespace zvk::boot::native::detail
