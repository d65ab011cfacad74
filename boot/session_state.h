#pragma once
// The session record of the game program: one per process, built by the child session in its own
// frame, never moved or copied. Each subsystem keeps its group of members here; the CPU timing
// record comes first because translated code addresses it through `session_timing_pointer`.
// Members are constructed in declaration order and destroyed in reverse, so a member's writer
// thread is joined by its own destructor before anything declared above it goes away. A member
// arrives with the code that writes it; a fact another record owns is read through that owner.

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
#include "game/bindings/modern_control_work.h"
#include "graphics/graphics.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/modern_control_state.h"
#include "host/host.h"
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
inline constexpr std::size_t player_count = 4;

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

struct InputModeFlags {
    std::uint8_t on = 0;
    std::array<std::uint8_t, 3> further{};
};

/// The controls files' hot reload: the gate's clock and last application, and the flag that
/// tells the per-poll input that the controls in force changed.
struct ControlsReload {
    std::int64_t (*steady_now_ns)() noexcept = &platform::steady_now_ns;   // tests set their own
    bool applied = false;            // the first application is never held back
    std::int64_t last_apply_ns = 0;
    bool controls_changed = false;
    /// Host stage profiling (ZVK_DIAGNOSTIC_HOST_STAGES), set once its setting is read.
    bool stage_profiling = false;
};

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

struct NavigationState {
    std::vector<std::uint32_t> npc_catalogue;
    std::map<std::uint32_t, std::uint32_t> rewards;
    std::uint32_t sample_capacity = 8;
    std::uint64_t jump_capacity = 8;
    std::string mode_label = "off";
    std::string run_label = "off";
    float nearest_distance = 1.0e30f;
    std::int32_t target = -1;
    std::int32_t region = -1;
    std::int32_t last_region = -1;
    std::int64_t last_sample = -1;
    std::uint64_t generation = 1;
};

/// The session's two cutscene-skip flags; either one holds off audio latency recovery. Their
/// keeper, the cutscene-skip update, is not part of this build, so both stay clear.
struct CutsceneSkip {
    bool pending = false;
    bool running = false;
    /// The skip offer and request word the cutscene skip keeps; 0 while none is pending.
    std::uint64_t state = 0;
    /// The cutscene whose skip the player confirmed, and the steady-clock tick of it.
    std::uint64_t request = 0;
    std::uint64_t request_ms = 0;
};

struct IconRecord {
    std::shared_ptr<const std::vector<std::uint32_t>> icons;
    std::array<std::int8_t, 4> slots{-1, -1, -1, -1};
    bool shown = false;
    float vertical_scale = 1.0f;
};

struct OverlayState {
    std::uint8_t visible = 0;
    std::uint8_t dirty = 0;
    std::uint32_t flags = 0;
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    IconRecord icon{};
};

struct ModernPlayState {
    std::array<std::uint8_t, 8> enabled{1, 1, 1, 1, 1, 1, 1, 1};
    /// The modern camera of each controller port.
    std::array<game::ModernCameraRecord, 4> cameras{};
    std::array<std::int32_t, 4> aim_slot{-99, -99, -99, -99};
    /// The actor the shoulder view acquired in the current game.controlPlayer call; 0 otherwise.
    std::uint32_t shoulder_actor = 0;
    /// Each port's controller look fractions between polls.
    std::array<game::StickLookAccumulator, 4> stick_look{};
};

/// What the per-poll device update leaves for the game and keeps between polls, and the rumble
/// levels the game thread last saw.
struct InputState {
    std::array<host::PlayerPad, player_count> pads{};
    /// Each player's device in this poll.
    std::array<std::int32_t, player_count> devices{};
    std::array<host::LookVector, player_count> look{};
    std::array<std::uint8_t, player_count> modern_flags{};
    std::array<bool, player_count> neutral{true, true, true, true};
    std::uint32_t player1_actions = 0;   // the low half of player 1's modern actions
    std::uint16_t player1_buttons = 0;
    std::array<host::PlayerInputRecords, player_count> players{};
    /// 256 or 257 while a wheel notch is held in this poll; the notches and the pulse flag are
    /// the mouse look's.
    std::int32_t wheel_key = 0;
    std::array<bool, device_slot_count> back_start_latch{};
    /// The game's menu as the input poll last read it.
    host::MenuSnapshot menu_snapshot{};
    /// The XInput the pads are read and driven through; null: the process's own.
    host::XInputLibrary* xinput = nullptr;
    /// Per port, the device the last rumble sync saw and the last level it traced.
    std::array<std::int32_t, player_count> rumble_devices{};
    std::array<std::uint16_t, player_count> rumble_levels{};
    /// Made at the first motor level that is not 0.
    std::unique_ptr<host::RumbleWorker> rumble_worker;
};

/// A weapon shortcut an eligible modern player asked for, for the weapon features to take.
struct WeaponShortcutRequest {
    std::uint8_t slot = 0;       // 0 none
    std::uint32_t actor = 0;     // the actor it was made for
    std::uint64_t retrace = 0;   // when it was made

    bool operator==(const WeaponShortcutRequest&) const = default;
};

/// What the input poll keeps of one player for the modern features.
struct PollPlayerRecords {
    host::ScopeActionQueue scope_actions{};
    host::ScopedAim scoped_aim{};
    /// The companion join while the player is eligible, not suspended and the join is on its port.
    game::SidekickJoinState companion_join{};
    WeaponShortcutRequest weapon_request{};
};

/// What the input poll keeps between the game's controller reads.
struct InputPoll {
    std::uint64_t polls = 0;                 // polls served; counts up at the end of each
    std::array<host::ExtendedPortInput, player_count> ports{};
    /// The input record's lines, over `State::input_record` once it is open.
    host::InputRecorder recorder;
    std::uint64_t connects = 0;
    std::uint64_t disconnects = 0;
    std::uint64_t active_polls = 0;          // polls with any button or stick
    bool port0_connected = false;
    /// On in play runs: a probe never takes the mouse.
    bool pointer_capture_allowed = false;
    /// ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI: retraces first..last hold input back during replay.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> diagnostic_suspend;
    bool settings_open = false;
    bool focus_suspended = false;
    bool has_previous_menu = false;
    /// The menu-pointer replay's sample, kept until its next entry is due.
    host::MenuPointerSample replay_pointer{};
    /// The title menu's item the pointer chose (type 2), -1 none.
    std::int32_t title_menu_item = -1;
    host::CutsceneSkipRecord cutscene_record{};
    /// What "cutscene-skip-input" compares with the previous poll's.
    std::array<std::uint64_t, 5> cutscene_input{};
    bool cutscene_suppress = false;          // A, B and Start withheld until all are released
    std::uint32_t cutscene_progress = 0;     // 0 hidden, 1..1000 held, 1001 confirmed
    // What modern controls read of the poll beside its port records and pads.
    /// Set while the player's input is suspended for an automatic takeover; the driver that
    /// takes over (the navigation mod's) is not part of this build, so it stays clear.
    std::uint8_t takeover = 0;
    /// Per port, the input word and reset byte a view reset records; the reset byte is cleared
    /// when the port's controls are applied.
    std::array<std::uint32_t, player_count> input_words{0xFFFF'FFFEu, 0xFFFF'FFFEu, 0xFFFF'FFFEu, 0xFFFF'FFFEu};
    std::array<std::uint8_t, player_count> reset_bytes{};
    /// Per port, set once the shoulder view took this poll's mouse delta; cleared at every poll.
    std::array<std::uint8_t, player_count> mouse_delta_consumed{};
    std::array<PollPlayerRecords, player_count> players{};
    /// A ground timing session: each poll leaves its "ground-pad" record in the timing trace.
    bool ground_pad = false;
    /// Port 0's D-pad bits of the last poll, and the retrace of a new D-pad press while the
    /// weapon shortcuts may show (none while they may not).
    std::uint16_t dpad_previous = 0;
    std::optional<std::uint64_t> dpad_note;
    /// The menu a changed pause-root or options selection left for the presentation's hover
    /// sound, with the chosen item; pending until the presentation takes it.
    host::MenuSnapshot menu_hover{};
    bool menu_hover_pending = false;
};

struct InputEvents {
    std::vector<std::uint32_t> events;
    bool ground_readout = true;
    std::array<std::int32_t, 4> last_values{-1, -1, -1, -1};
};

struct ReplayFlags {
    bool recording = false;
    bool replaying = false;
    bool realtime = true;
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

struct WindowTiming {
    bool presented = false;
    std::int64_t last_present_ns = -1;
    bool serviced = false;
    std::int64_t last_service_ns = -1;
};

// ---- The per-VI window service and the mouse log -----------------------------------------------

/// Gaps between serviced VI fields.
struct FrameGaps {
    static constexpr std::array<std::uint64_t, 3> bounds_us{25'000, 50'000, 100'000};
    bool previous_valid = false;
    std::int64_t previous_ns = 0;
    std::uint64_t largest_us = 0;
    /// Gaps longer than each bound.
    std::array<std::uint64_t, 3> over{};
};

/// The displayed picture's proportions as the VI registers give them.
struct DisplayAspect {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
};

/// The VI registers of the game's mode that the window service reads; NTSC until the game sets
/// a mode.
struct ViModeRegisters {
    std::uint32_t h_start = 0x006C'02EC;
    std::uint32_t v_start = 0x0025'01FF;
    std::uint32_t v_sync = 525;
};

/// Paces fields to 60 a second when the console OS's VI pacing is off.
struct FieldPacer {
    bool started = false;
    std::int64_t deadline_ns = 0;
};

inline constexpr std::size_t mouse_log_entries = 60;
inline constexpr std::size_t mouse_state_values = 14;
inline constexpr std::size_t mouse_player_values = 13;
using MousePlayerStatus = std::array<std::uint16_t, mouse_player_values>;

/// One second's snapshot of the mouse and focus state.
struct MouseLogEntry {
    std::array<std::uint64_t, host::mouse_counter::count> counters{};
    std::uint64_t elapsed_ms = 0;
    std::array<std::uint32_t, mouse_state_values> state{};
    host::ClipDiagnostics capture{};
    std::array<MousePlayerStatus, player_count> players{};
};

std::uint64_t steady_tick_ms() noexcept;

/// The last 60 snapshots of "mouse.log", at most one a second.
struct MouseLog {
    std::uint64_t (*tick_ms)() noexcept = &steady_tick_ms;   // tests set their own
    std::uint64_t last_write_ms = 0;    // 0: none
    std::uint64_t first_entry_ms = 0;   // 0: none
    std::array<MouseLogEntry, mouse_log_entries> entries{};
    std::size_t write_index = 0;
    std::size_t count = 0;
};

/// The bound save paths, by the names the session ends use; they are the binding's own.
struct SavePaths {
    std::filesystem::path& flash;
    std::filesystem::path& controller_pak;
};

struct ViRegisterSet {
    std::uint32_t width = 640;
    std::uint32_t burst = 0x400;
    std::uint32_t v_sync = 0x0025'01FF;
    std::uint32_t h_sync = 0x000E'0204;
    std::uint32_t leap = 2;
};

struct ViDefaults {
    std::array<ViRegisterSet, 2> sets{};
    std::uint32_t h_video = 0x006C'02EC;
    std::uint32_t framebuffer_width = 320;
    std::uint32_t framebuffer_height = 240;
};

using OverlaySlot = graphics::GraphicsOverlayPlacement;

/// One entry of the recent graphics targets ring; the frame's colour image and draw counts come
/// from the game hook counters, which this build does not keep, so they stay 0.
struct RecentGraphicsTarget {
    std::uint32_t data_pointer = 0;
    std::uint32_t color_image = 0;
    std::uint32_t vi_framebuffer = 0;
    std::uint32_t matrix_commands = 0;
    std::uint32_t vertices_loaded = 0;
    std::uint32_t guard_band_vertices = 0;
    std::uint32_t triangles_drawn = 0;
};

struct GraphicsState {
    /// The prepared task queue: tasks prepared for the next graphics submission; the window
    /// service pauses only while there are none.
    std::vector<graphics::PreparedGraphicsTask> pending_stages;
    std::vector<graphics::RamImagePoolEntry> ram_image_pool;
    std::vector<OverlaySlot> overlay_slots;
    /// The renderer host's copy of guest RAM at set-up (8 MiB) and the VI registers it reads.
    std::vector<std::uint8_t> renderer_ram;
    graphics::ViRegisterBlock vi_registers{};
    /// The guest address space from guest 0x80000000 on, where loaded overlays' live bytes are.
    std::span<const std::uint8_t> guest_window;
    graphics::RendererHostHandle renderer_host{nullptr, &graphics::destroy_renderer_host};
    std::uint32_t renderer_status = 0;
    graphics::VideoSettings video_settings{};
    bool interpolation = false;  // the video mode is not "original"
    bool custom_mode = false;
    /// ucode, ucode size, ucode data, ucode data size, data pointer, data size, data pointer
    /// again, first display-list word.
    std::array<std::uint32_t, 8> last_task{};
    std::vector<std::uint8_t> pristine_overlays;
    graphics::MaterializeReject materialize_reject;
    std::uint32_t last_graphics_result = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t submit_us = 0;
    std::uint64_t submit_max_us = 0;
    std::array<RecentGraphicsTarget, 64> recent_targets{};
    std::uint64_t recent_target_writes = 0;
    // The VI field service: the mode's field registers, the frame waiting to be presented (the
    // colour image the last submitted frame drew, valid until a present shows it) and the
    // present counters.
    graphics::ViFieldModel vi_fields;
    std::uint32_t color_image = 0;
    bool color_image_valid = false;
    std::uint64_t presented_frames = 0;
    std::uint64_t present_us = 0;
    std::uint64_t present_max_us = 0;
    std::uint64_t present_interval_max_us = 0;
    std::chrono::steady_clock::time_point last_present{};
    bool last_present_valid = false;
    // The cinematic images of the cutscene flash capture, taken in a window of fields after the
    // first transition.
    bool cinematic_armed = false;
    bool cinematic_window_open = false;
    std::uint64_t cinematic_window_end = 0;
    std::vector<diagnostics::TransitionImage> cinematic_images;
    /// The renderer host as the end-of-run frame captures read it; made with the host.
    std::unique_ptr<diagnostics::CaptureRenderer> capture_renderer;
};

struct AudioGraphicsState {
    std::uint32_t audio_task_list = 0x800F'AAF0;
    std::uint32_t audio_task_output = 0x800F'AF7C;
    std::int32_t active_task = -1;
    std::array<std::uint32_t, 16> table{};
    std::uint64_t decoded_audio_tasks = 0;   // audio tasks run and accepted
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
    services::ConfigFileReader cutscene_review_reader;
    std::array<std::uint64_t, 4> cutscene_review{};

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
    /// The flash save and the port-1 controller pak with their files: the one store of each in
    /// the session, shared by the flash device, the slow path's flash step and the session ends.
    console::SaveBinding saves;
    console::FlashStore& flash = saves.flash;

    // ---- Native game routines and play ------------------------------------------------------------
    bool cutscene_flash_capture = false;
    OverlayState overlay_state;
    std::unordered_map<std::uint32_t, OverlayState> overlay_state_map;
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
    diagnostics::GameplayTrace flight_trace;
    ClockRecord clock_record;
    std::unique_ptr<platform::AbsoluteTimer> pacing_timer;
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
    std::unique_ptr<guest_os::NativeClockHost> clock_host;
    std::unique_ptr<guest_os::NativeClockWork> clock_work;
};

/// The session record, read by the host-call handler and the game hooks. Set once by the
/// child's set-up and never cleared.
extern State* session_state_pointer;

/// Publishes `state` through `session_state_pointer` and `session_timing_pointer`.
void publish_session(State& state) noexcept;

/// What a hash record reads of the session: guest RAM, the player actor and the progress counts.
diagnostics::HashSession hash_session(const State& state) noexcept;

}  // namespace zvk::boot::native::detail
