#pragma once
// The session's translated-call path: its cold overlay state over the session's memory and game
// image, the update-window probes over the probe files set-up opened, and the path installed as
// the dispatcher's.

namespace zvk::execution {
class GeneratedOverlayRegistry;
}

namespace zvk::boot::native {

struct SessionSettings;

namespace detail {
struct State;
}

/// After the dispatcher's links are set and the probe files are kept in the State.
void install_translated_call_path(detail::State& state, const SessionSettings& settings,
                                  execution::GeneratedOverlayRegistry* registry);

}  // namespace zvk::boot::native
