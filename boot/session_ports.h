#pragma once
// The session's side of the lower subsystems' ports: the dispatcher's host, the slow path's
// device-event hooks and trace sinks, and what the translated-call path, its update probes and
// native clock work, the per-call steps and the native device services are handed of the session
// record, built from the settings set-up read.

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>

#include "boot/environment_table.h"
#include "boot/session_files.h"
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
void set_call_step_switches(guest_os::CallStepState& steps, const SessionSettings& settings, const Environment& env);

/// The host audio pump over the session's output, guest RAM, monitor and traces.
audio::HostAudioPumpSession audio_pump_session(State& state) noexcept;

/// What the native device services link to besides their ports.
guest_os::NativeDeviceLinks native_device_links(State& state) noexcept;

/// The dispatcher's view of the rest of the session: the input poll and the devices at the
/// controller reads, the VI field service, the probe ends at the run's targets.
std::unique_ptr<guest_os::DispatchHost> make_dispatch_host(State& state, const ProfilingSettings& profiling);
/// The slow path's device-event work of the host: VI pacing, breadcrumbs and the mouse log, the
/// host audio pump, the graphics and audio tasks.
std::unique_ptr<execution::DeviceEventHooks> make_event_hooks(State& state, const ProfilingSettings& profiling);
/// A session trace file as the timing model writes it: whole lines.
std::unique_ptr<execution::LineSink> make_trace_lines(diagnostics::AsyncDiagnosticFile& file);
/// The timing model's gameplay records into the session's gameplay trace.
std::unique_ptr<execution::TraceRecordSink> make_gameplay_records(diagnostics::GameplayTrace& trace);

/// Decodes the navigation mod's NPC catalogue from sections 8, 9 and 10 of the game image's ROM
/// asset directory of revision `revision_id`; false, with the catalogue empty, when the directory
/// or the sections are refused.
bool load_npc_catalogue(NavigationState& navigation, std::span<const std::uint8_t> image,
                        std::string_view revision_id);

/// Runs the navigation tick after every game main update when the navigation mod or the live
/// output is on: the live files go to the session's output folder through slot 1 of its snapshots.
/// The mods' hooks join the dispatcher's navigation step and the launcher's pause passes.
void attach_navigation_tick(State& state, bool stage_profiling, std::optional<std::uint32_t> diagnostic_warp_vi);

/// The day/night natives' links: the session's fog observation, the actor trace's update counter
/// and switch, the published overlays, and the fog queries the graphics bridge takes per display list.
void share_day_night(State& state);
/// The CPU-effect observers' links: the rendering-enhancements switch, the scene capture of a
/// target's matrix, and the three trace switches (the target-draw trace only in replays outside
/// play with a capture phase).
/// `rain_capture`: the rain capture's switch as the session settings read it.
game::CpuEffectLinks cpu_effect_links(State& state, bool rain_capture);
/// The flight step's and the timing capture's view of the session.
game::FlightTimingSession flight_timing_session(State& state, const SessionSettings& settings);
/// The weapon shortcut HUD of the session: the launcher's setting, the input side's view of the
/// ports, the game image and the session's presentation overlay state with its per-list deposits.
void attach_weapon_hud(State& state);
/// The draw fixes and call-trace scopes: rendering enhancements, the launcher's actor detail and
/// the print-type and scope-call lists; the outer call scope around the natives'.
void attach_draw_scopes(State& state, const ProfilingSettings& profiling);
/// Function-stage profiling in the settings' mode and VI window (nothing in mode 0); the window
/// is the session's, the profiler the natives'.
void enable_function_profiling(State& state, std::uint32_t mode, std::uint64_t first_vi, std::uint64_t last_vi);

/// The MMIO monitor's count of a register read or write in the session journal, from inside the
/// fault handler.
void count_mmio_journal_event(void* journal, std::uint32_t type, std::uint32_t address, std::uint32_t width) noexcept;
/// The dispatch exception hook: a checked game memory error ends the run as a memory trap.
void trap_game_memory_error(void* trap, std::uint32_t guest_address, std::exception_ptr error) noexcept;
/// The probe files opened at set-up, kept in the session record for the session ends to flush.
void keep_probe_streams(ProbeStreams& from, DiagnosticStreams& to);
/// The late graphics yield observer: its record in the gameplay trace; `data` is the `State`.
void record_late_graphics_yield(void* data, std::uint32_t task) noexcept;

}  // namespace zvk::boot::native::detail
