#pragma once
// The session's side of the lower subsystems' ports: what the translated-call path, its update
// probes and native clock work, the per-call steps and the native device services are handed of
// the session record, built from the settings set-up read.

#include <memory>

#include "boot/environment_table.h"
#include "boot/session_settings.h"
#include "boot/session_state.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::boot::native::detail {

/// The session records the translated-call path is built over and kept in.
guest_os::TranslatedCallSession translated_call_session(State& state) noexcept;
/// The update-window probes' settings and the probe files the session keeps open.
guest_os::CallPathSettings call_path_settings(const SessionSettings& settings, DiagnosticStreams& streams);
/// The session's update records: its event trace, the update hash stream and the focus RAM images
/// beside the retrace hash file.
std::unique_ptr<guest_os::UpdateRecords> make_update_records(State& state, const SessionSettings& settings);

/// The call profiling's, the cold overlay loads' and the native clock work's settings.
guest_os::ProfilingWorkSettings profiling_work_settings(const SessionSettings& settings);
/// The native clock work's view of the session: its input replay, host audio and clock tape.
std::unique_ptr<guest_os::NativeClockHost> make_clock_host(State& state);

/// The per-call steps' port over the session's monitor, guest clock and host audio output.
std::unique_ptr<guest_os::CallStepPort> make_call_step_port(State& state);
/// The steps' switches from the settings and the travel fixture's variables.
guest_os::CallStepSwitches call_step_switches(const SessionSettings& settings, const Environment& env);

/// The host audio pump over the session's output, guest RAM, monitor and traces.
audio::HostAudioPumpSession audio_pump_session(State& state) noexcept;

/// What the native device services link to besides their ports.
guest_os::NativeDeviceLinks native_device_links(State& state) noexcept;

}  // namespace zvk::boot::native::detail
