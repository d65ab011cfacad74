#pragma once
// The session record of the game program: one per process, built by the child session in its own
// frame, never moved or copied. Each subsystem keeps its group of members here, of the record types
// its own folder defines; the CPU timing record comes first because translated code addresses it
// through `session_timing_pointer`. Members are constructed in declaration order and destroyed in
// reverse, so a member's writer thread is joined by its own destructor before anything declared
// above it goes away. A member arrives with the code that writes it; a fact another record owns is
// read through that owner. Last come the views the input and graphics sides take of the record.

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "boot/services/services.h"
#include "boot/guest_thread_transport.h"
#include "boot/session_settings.h"
#include "game/bindings/bindings.h"
#include "game/bindings/dispatch_edits.h"
#include "game/native/flight_timing.h"
#include "game/native/native.h"
#include "game/bindings/modern_control_work.h"
#include "game/bindings/navigation_state.h"
#include "game/bindings/navigation_tick.h"
#include "graphics/graphics.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/modern_control_state.h"
#include "host/host.h"
#include "graphics/graphics_session.h"
#include "host/ground_readout.h"
#include "host/input_session.h"
#include "platform/timer.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/diagnostics/gameplay_actor_trace.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::execution {
class GeneratedOverlayRegistry;
}

namespace zvk::boot::native::detail {

// Types of subsystems whose code is not in this build. The session holds at most a null pointer
// to each; nothing here creates one.

inline constexpr std::uint64_t snapshot_submission_limit = 16'777'216;
inline constexpr std::size_t device_slot_count = host::device_slot_count;
using host::player_count;

// ---- Guest OS bookkeeping of the host-call dispatcher ---------------------------------------------

// The guest threads are the dispatcher's record (`DispatchSession::threads`), which the native
// OS's osCreateThread fills.
struct OsBookkeeping {
    std::unordered_set<std::uint32_t> traced_values;
};

struct ColdOverlayStatus {
    std::int32_t overlay = -1;
    bool failed = false;
    std::string reason = "none";
};

// ---- Controls -----------------------------------------------------------------------------------

using host::ControllerConfig;
using host::PcInputSettings;
using host::PlayerInputSettings;
using host::PadState;
using host::DeviceSlot;
using host::SdlControllerLibrary;
// The records of the input and window side; theirs.
using host::ControlsReload;
using host::CutsceneSkip;
using host::DisplayAspect;
using host::FieldPacer;
using host::FrameGaps;
using host::InputModeFlags;
using host::InputPoll;
using host::InputState;
using host::ModernPlayState;
using host::MouseLog;
using host::MouseLogEntry;
using host::MousePlayerStatus;
using host::PollPlayerRecords;
using host::ViModeRegisters;
using host::WeaponShortcutRequest;
using host::mouse_log_entries;
using host::InputEvents;
using host::ReplayFlags;
using host::WindowTiming;

using game::NavigationState;

// ---- OS state and traces --------------------------------------------------------------------------

/// The boot thread's priority and the dispatcher's interrupt mask as the state digest hashes
/// them; the run modes and the OS flags are the dispatcher's (`DispatchSession`).
struct OsState {
    std::uint32_t boot_thread_priority = 0;
    std::uint32_t interrupt_mask = 0;
    /// The MMIO monitor of the session's address space; null until set-up installs it.
    console::MmioMonitor* mmio_monitor = nullptr;
    std::unique_ptr<SessionGuestTransport> transport;
};

/// The diagnostic trace streams, each opened only when its setting asks for it.
struct DiagnosticStreams {
    std::ofstream poll_trace;
    std::ofstream retrace_hash;
    std::ofstream update_hash;
    std::ofstream update_word;
    std::ofstream controller_return;
    std::ofstream poll_hash;
    std::ofstream event_trace;
    std::ofstream watch_word;
    std::ofstream entry_arguments;
    std::ofstream entry_fpu;
    std::ofstream entry_memory;
    std::ofstream entry_gpr;
    std::ofstream instruction_probe;
    // The point probe's address lists are the probe's own (`execution::PointProbe`).
    std::ofstream point_probe;
};

struct ClockRecord {
    static constexpr std::uint64_t sample_limit_default = 16'000'000;
    std::uint64_t sample_limit = sample_limit_default;
    std::vector<std::uint64_t> samples;
    std::ofstream output;
    std::ifstream input;
};

struct FunctionProfileWindow {
    std::uint32_t mode = 0;
    std::uint64_t first_vi = 3'300;
    std::uint64_t last_vi = 4'500;
};

/// The bound save paths, by the names the session ends use; they are the binding's own.
struct SavePaths {
    std::filesystem::path& flash;
    std::filesystem::path& controller_pak;
};

/// What the probe ends read beyond the counters: the run's targets and mode, the native clock
/// tape, and the words the dispatcher keeps from the game's own routines.
struct ProbeRun {
    std::uint32_t retrace_target = 0xFFFF'FFFFu;   // unbounded in play and poll runs
    std::uint32_t poll_target = 0;                 // 0 in retrace runs
    bool play = false;
    /// The hidden real-time replay of the VI clock: its fields are serviced as in play.
    bool realtime_replay = false;
    bool original_os_timing = false;
    bool actor_trace = false;                      // the native probe line starts with the actor trace
    // The native clock tape: replayed from `clock_record.input` or recorded to its output.
    std::uint64_t tape_position = 0;
    bool tape_failed = false;
    bool tape_finished = false;
    std::uint64_t prefix_release_point = 0;        // 0: none configured
    bool prefix_released = false;
    std::uint32_t hint_actor = 0;
    std::uint32_t orvo_tusk_callback = 0;
};

// The graphics bridge's records; theirs.
using graphics::AudioGraphicsState;
using graphics::GraphicsFrames;
using graphics::GraphicsState;
using graphics::OverlaySlot;
using graphics::PresentationOverlayState;
using graphics::RecentGraphicsTarget;
using graphics::ViDefaults;
using graphics::ViRegisterSet;

using diagnostics::ActorSlot;
using diagnostics::GameplayActorTrace;

// ---- The session record -------------------------------------------------------------------------

struct State {
    /// `settings` are what the environment table read for the record before it was built;
    /// `audio_calls` are the host audio output's device calls (SDL's outside tests).
    explicit State(const SessionRecordSettings& settings = {}, zvk::audio::AudioDeviceCalls& audio_calls = zvk::audio::sdl_audio_calls());
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // ---- Guest CPU execution ----------------------------------------------------------------
    execution::CpuTimingState timing{};       // must stay first
    // COP0 and TLB, timing switches and counters, native clock, work buckets; registered as the
    // hardware handler's data.
    execution::ExecutionSession execution{};
    /// What the fail-closed trap saves of this session; declared early so that it outlives the
    /// sinks it points at.
    diagnostics::TrapSession trap;

    execution::GeneratedOverlayRegistry* overlay_registry = nullptr;
    std::span<const std::uint8_t> game_image;
    std::unique_ptr<zvk::guest_os::ThreadScheduler> scheduler;
    OsBookkeeping os_bookkeeping;

    // ---- Controls -----------------------------------------------------------------------------
    ControllerConfig startup_controller_config;
    std::set<std::string> excluded_device_keys;
    std::array<ControllerConfig, player_count> controller_configs;
    std::array<InputModeFlags, player_count> input_mode_flags{};
    std::array<std::int32_t, player_count> assigned_device_slot{-1, -1, -1, -1};
    std::array<DeviceSlot, device_slot_count> device_slots;
    SdlControllerLibrary controller_library;
    /// The modern-controls master switch, written when the controls files are applied.
    bool any_modern_controls = false;
    bool menu_shortcut_available = false;
    std::array<std::uint8_t, 20> window_exchange{};
    std::filesystem::path controls_folder;
    services::ConfigFileReader controls_reader;
    ControlsReload controls_reload;
    services::ConfigFileReader live_command_reader;
    std::array<std::string, 2> live_mod_texts;
    /// The cutscene review's request file, read while review mode is on.
    services::ConfigFileReader cutscene_review_reader;

    // ---- Overlays, OS and journal ---------------------------------------------------------------
    ColdOverlayStatus cold_overlay_status;
    std::unordered_set<std::uint32_t> relocation_targets;
    // The session counters and the journal are the dispatcher's (`dispatch.progress()`,
    // `dispatch.journal`): the one record each, which the session ends read.
    OsState os_state;
    zvk::diagnostics::AsyncDiagnosticFile os_clock_trace;
    diagnostics::DeviceEventTrace device_event_trace;   // "device-events.tsv", keeping its file
    diagnostics::EretTransferTrace eret_transfer_trace;
    /// The slow path ends the transfer file once the window has passed without a further transfer.
    execution::EretProbeOutput eret_probe_output;
    diagnostics::InstructionEffectTrace instruction_effect_trace;
    /// The instruction-effect probe's view of the session and the pair word it remembers.
    diagnostics::EffectProbeSession effect_probe;

    // ---- Navigation mod and sample traces -------------------------------------------------------
    NavigationState navigation;
    std::filesystem::path output_folder;
    zvk::diagnostics::AsyncBoundedTrace movement_samples;
    zvk::diagnostics::AsyncBoundedTrace jump_samples;
    zvk::diagnostics::AsyncSnapshots snapshots;
    /// The live output folder with the cached mesh, and the navigation tick's view of the session.
    game::LiveFiles live_files;
    game::NavigationTickSession navigation_tick;
    /// The dispatcher's navigation step over the tick's session, once the tick is attached.
    std::optional<game::NavigationHooks> navigation_hooks;
    /// The flash save and the port-1 controller pak with their files: the one store of each in
    /// the session, shared by the flash device, the slow path's flash step and the session ends.
    console::SaveBinding saves;
    console::FlashStore& flash = saves.flash;

    // ---- Native game routines and play ------------------------------------------------------------
    bool cutscene_flash_capture = false;
    /// The latest day/night fog observation, replaced after every run of the overlay's fog routine.
    game::DayFogObservation day_fog_observation{};
    /// The presentation overlay state the cutscene features and the weapon HUD write; each
    /// display list takes a copy (`graphics_state.overlay_deposits`).
    PresentationOverlayState overlay_state;
    std::array<PcInputSettings, player_count> pc_input{};
    std::array<PlayerInputSettings, player_count> player_input{};
    ModernPlayState modern_play_state;
    /// The routines and record fields of the modern-control edits, resolved once at set-up, and
    /// the edits' work on the translated-call path.
    game::ModernRoutines modern_routines;
    std::optional<game::ModernLayout> modern_layout;
    game::ModernControlWork modern_control_work;
    InputState input_state;
    host::MouseDiagnostics mouse_diagnostics;
    MouseLog mouse_log;
    host::WindowInputState window_input;
    // What the window's snapshots fold into, shared by the window service and the input poll.
    /// Set from the window's close request: the play run ends at the next field.
    bool stop_request = false;
    host::KeyTable window_keys{};
    host::KeyTable window_pressed{};
    host::PointerSample pointer_sample{};
    host::MenuPointerState menu_pointer{};
    std::array<host::RumbleEnvelope, player_count> rumble_envelopes{};
    host::MouseLook mouse_look{};
    bool input_suspended = false;
    /// The menu snapshot the input poll stores at every controller poll.
    game::MenuSnapshot last_menu_snapshot{};
    /// The per-player mouse status the input poll keeps for the mouse log.
    std::array<MousePlayerStatus, player_count> player_mouse_status{};
    // The window service's own records.
    FrameGaps frame_gaps;
    bool widescreen_canvas = false;
    DisplayAspect display_aspect;
    ViModeRegisters vi_mode_registers;
    FieldPacer field_pacer;
    InputEvents input_events;
    InputPoll input_poll;
    /// The loaded input replay; the replay source and the menu-pointer replay read it poll by poll.
    std::vector<host::InputScriptEntry> input_script;
    host::ReplaySource replay_source;
    host::MenuPointerReplay menu_pointer_replay;
    ReplayFlags replay_flags;
    std::string frame_capture_path;
    std::string rdram_capture_path;
    diagnostics::CaptureSession trap_captures;  // the trap's view of the two capture paths
    std::string progress_path;
    /// The retrace of the last progress document; the first stage point of a new multiple of 30
    /// writes the next.
    std::uint64_t last_progress_retrace = 0;
    GameplayActorTrace actor_trace;
    zvk::diagnostics::AsyncDiagnosticFile input_record;
    DiagnosticStreams diagnostic_streams;
    zvk::diagnostics::AsyncDiagnosticFile timing_trace;
    diagnostics::GameplayTrace gameplay_trace;
    diagnostics::GameplayTrace flight_trace;   // the session timing trace: scene, ground or flight
    bool scene_trace = false;                  // ZVK_SCENE_TIMING_TRACE: it takes the scene records
    ClockRecord clock_record;
    /// The late controller sampling between the game's controller read and its fetch.
    host::GroundReadout ground_readout;
    FunctionProfileWindow function_profile_window;
    std::unordered_map<std::uint32_t, std::uint64_t> profile_map;
    // The work buckets are the execution session's (`execution.work_buckets`).
    std::array<std::array<std::uint64_t, 64>, 2> actor_trace_scratch{};
    WindowTiming window_timing;
    SavePaths save_paths{saves.flash_path, saves.controller_pak_path};
    std::unique_ptr<console::AccessorySlots>& accessory_slots = saves.accessory_slots;
    ViDefaults vi_defaults;
    // Whether the cursor is captured, and whether mouse aiming wants it; the game window's.
    std::atomic<std::uint8_t> pointer_capture_active{0};
    std::atomic<std::uint8_t> pointer_capture_request{0};
    /// Declared after what it points at, so that its destructor closes it first.
    host::FrontendWindow game_window;
    GraphicsState graphics_state;
    /// What the game said about each object of its frame, written by the scene capture's
    /// observers on the translated-call path.
    graphics::SceneCaptureRecord scene_capture;
    audio::HostAudioOutput host_audio;
    audio::HostAudioPump host_audio_pump;
    CutsceneSkip cutscene_skip;
    AudioGraphicsState audio_graphics_state;
    ProbeRun probe_run;
    /// The host-call dispatcher's record, registered as the one-shot handler's data.
    guest_os::DispatchSession dispatch;
    // The translated-call path of the dispatcher and what it works on; declared after the
    // dispatcher, so they go before it.
    guest_os::ColdOverlayState cold_overlay;
    std::unique_ptr<guest_os::UpdateRecords> update_records;
    std::unique_ptr<guest_os::UpdateWindowProbes> update_probes;
    std::unique_ptr<guest_os::GameCallPath> call_path;
    std::unique_ptr<guest_os::CallProfiling> call_profiling;
    std::unique_ptr<game::DispatchEdits> dispatch_edits;
    std::unique_ptr<game::NativeRoutines> natives;
    std::unique_ptr<graphics::SceneCaptureCalls> scene_capture_calls;
    std::unique_ptr<graphics::MatrixCallRings> matrix_call_rings;
    std::unique_ptr<game::SceneObservers> scene_observers;
    /// The observers of the game's CPU-drawn reticle, rain and weather, with the reticle line lists.
    std::unique_ptr<game::CpuEffects> cpu_effects;
    std::unique_ptr<graphics::ShadowCaptureCalls> shadow_capture_calls;
    /// The weapon shortcut HUD over the input side's view of its ports, and the draw fixes and
    /// call-trace scopes around the game's object draws.
    std::unique_ptr<game::WeaponShortcutPorts> weapon_ports;
    std::unique_ptr<game::WeaponShortcutHud> weapon_hud;
    std::unique_ptr<game::DrawScopes> draw_scopes;
    std::unique_ptr<graphics::RcpWorkTrace> rcp_work_trace;   // with the ground workload trace
    /// The flight time step, and the flight and ground records while a timing capture is on.
    std::unique_ptr<game::FlightTiming> flight_timing;
    std::unique_ptr<guest_os::NativeClockHost> clock_host;
    std::unique_ptr<guest_os::NativeClockWork> clock_work;

    // ---- The subsystems' views of the record; last, since they only name the members above ----
    /// The graphics bridge's frames as the window service reads them.
    GraphicsFrames graphics_frames{graphics_state};
    host::InputSession input;
    graphics::GraphicsSession graphics;
};

/// The session record, read by the host-call handler and the game hooks. Set once by the
/// child's set-up and never cleared.
extern State* session_state_pointer;

/// Publishes `state` through `session_state_pointer` and `session_timing_pointer`.
void publish_session(State& state) noexcept;

/// What a hash record reads of the session: guest RAM, the player actor and the progress counts.
diagnostics::HashSession hash_session(const State& state) noexcept;

}  // namespace zvk::boot::native::detail
