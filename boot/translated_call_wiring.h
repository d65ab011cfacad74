#pragma once
// The session's translated-call path: its cold overlay state over the session's memory and game
// image, the update-window probes over the probe files set-up opened, and the path installed as
// the dispatcher's.

namespace zvk::execution {
class GeneratedOverlayRegistry;
}

namespace zvk::boot {
class SessionGuestTransport;
}

namespace zvk::boot::native {

struct SessionSettings;

namespace detail {
struct State;
}

/// After the dispatcher's links are set and the probe files are kept in the State.
void install_translated_call_path(detail::State& state, const SessionSettings& settings,
                                  execution::GeneratedOverlayRegistry* registry);

/// Once the timing model's and the profiling settings are read: the settings of the path's call
/// profiling, of the cold overlay loads' cost timing and of the monitor's page profile, and the
/// path's native clock work.
void install_native_clock_work(detail::State& state, const SessionSettings& settings);

/// Once the guest run has its transport: the call profiling samples and times its executor.
void attach_guest_transport(detail::State& state, const SessionGuestTransport& transport);

}  // namespace zvk::boot::native
