#pragma once
// The host window and input records of a game session, and the session's view of them and of
// what they work with: the input poll, its modern-control step, the device update, rumble, the
// controls reload, the menu page step and the per-VI window service each take the session's
// `InputSession`, the references to the records they read and write. The session record owns
// every record; the view only names them.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "boot/services/services.h"
#include "game/bindings/bindings.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/modern_control_state.h"
#include "game/bindings/modern_control_work.h"
#include "game/native/cutscene.h"
#include "game/native/modern_aim.h"
#include "game/native/modern_view.h"
#include "game/native/modern_camera.h"
#include "host/host.h"
#include "platform/timer.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
struct NavigationTickSession;
}

namespace zvk::host {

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

/// The session's cutscene-skip record; its keepers are the cutscene natives and the poll.
using CutsceneSkip = game::CutsceneSkip;

struct ModernPlayState {
    std::array<std::uint8_t, 8> enabled{1, 1, 1, 1, 1, 1, 1, 1};
    /// The modern camera of each controller port.
    std::array<game::ModernCameraRecord, 4> cameras{};
    std::array<std::int32_t, 4> aim_slot{-99, -99, -99, -99};
    /// The actor the shoulder view acquired in the current game.controlPlayer call; 0 otherwise.
    std::uint32_t shoulder_actor = 0;
    /// Each port's controller look fractions between polls.
    std::array<game::StickLookAccumulator, 4> stick_look{};
    /// Each port's records of the aim maths, reset with its camera record.
    std::array<game::AimMathRecords, 4> aim_maths{};
    /// The player of the game.controlPlayer call in progress, for the observers inside it.
    game::ModernActionContext action_context{};
    /// The actor whose animation routine is running; 0 outside them.
    std::uint32_t locomotion_actor = 0;
    /// The modern camera's hooks: their records (orbits, camera step inputs) and their session.
    game::ModernCameraWork camera_work;
    /// The modern aim's hooks: their records (previous boss aim, counters) and their session.
    game::ModernAimWork aim_work;
    /// The modern view's hooks (weapon trace, player fade, companion flight, level reset).
    game::ModernViewWork view_work;
    /// Each port's camera fade, the graphics bridge's record the fade hook writes; null: none.
    std::array<game::PlayerFadeEntry, 4>* player_fades = nullptr;
};

/// What the per-poll device update leaves for the game and keeps between polls, and the rumble
/// levels the game thread last saw.
struct InputState {
    std::array<PlayerPad, player_count> pads{};
    /// Each player's device in this poll.
    std::array<std::int32_t, player_count> devices{};
    std::array<LookVector, player_count> look{};
    std::array<std::uint8_t, player_count> modern_flags{};
    std::array<bool, player_count> neutral{true, true, true, true};
    std::uint32_t player1_actions = 0;   // the low half of player 1's modern actions
    std::uint16_t player1_buttons = 0;
    std::array<PlayerInputRecords, player_count> players{};
    /// 256 or 257 while a wheel notch is held in this poll; the notches and the pulse flag are
    /// the mouse look's.
    std::int32_t wheel_key = 0;
    std::array<bool, device_slot_count> back_start_latch{};
    /// The game's menu as the input poll last read it.
    MenuSnapshot menu_snapshot{};
    /// The XInput the pads are read and driven through; null: the process's own.
    XInputLibrary* xinput = nullptr;
    /// Per port, the device the last rumble sync saw and the last level it traced.
    std::array<std::int32_t, player_count> rumble_devices{};
    std::array<std::uint16_t, player_count> rumble_levels{};
    /// Made at the first motor level that is not 0.
    std::unique_ptr<RumbleWorker> rumble_worker;
};

/// A weapon shortcut an eligible modern player asked for, for modern actions to take: stamped
/// with the retrace and with the controller poll, which decides its age.
using WeaponShortcutRequest = game::WeaponKeyRequest;

/// What the input poll keeps of one player for the modern features.
struct PollPlayerRecords {
    ScopeActionQueue scope_actions{};
    ScopedAim scoped_aim{};
    /// The companion join while the player is eligible, not suspended and the join is on its port.
    game::SidekickJoinState companion_join{};
    WeaponShortcutRequest weapon_request{};
};

/// What the input poll keeps between the game's controller reads.
struct InputPoll {
    std::uint64_t polls = 0;                 // polls served; counts up at the end of each
    std::array<ExtendedPortInput, player_count> ports{};
    /// The input record's lines, over `State::input_record` once it is open.
    InputRecorder recorder;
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
    MenuPointerSample replay_pointer{};
    /// The title menu's item the pointer chose (type 2), -1 none.
    std::int32_t title_menu_item = -1;
    CutsceneSkipRecord cutscene_record{};
    /// What "cutscene-skip-input" compares with the previous poll's.
    std::array<std::uint64_t, 5> cutscene_input{};
    bool cutscene_suppress = false;          // A, B and Start withheld until all are released
    std::uint32_t cutscene_progress = 0;     // 0 hidden, 1..1000 held, 1001 confirmed
    // What modern controls read of the poll beside its port records and pads.
    /// Set while the navigation mod's controller drives port 0 (the poll's automatic takeover).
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
    MenuSnapshot menu_hover{};
    bool menu_hover_pending = false;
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
    std::array<std::uint64_t, mouse_counter::count> counters{};
    std::uint64_t elapsed_ms = 0;
    std::array<std::uint32_t, mouse_state_values> state{};
    ClipDiagnostics capture{};
    std::array<MousePlayerStatus, player_count> players{};
};


/// The last 60 snapshots of "mouse.log", at most one a second.
struct MouseLog {
    std::uint64_t (*tick_ms)() noexcept = &steady_tick_ms;   // tests set their own
    std::uint64_t last_write_ms = 0;    // 0: none
    std::uint64_t first_entry_ms = 0;   // 0: none
    std::array<MouseLogEntry, mouse_log_entries> entries{};
    std::size_t write_index = 0;
    std::size_t count = 0;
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

struct WindowTiming {
    bool presented = false;
    std::int64_t last_present_ns = -1;
    bool serviced = false;
    std::int64_t last_service_ns = -1;
};

/// What the window service reads of the graphics bridge: the frames it presented and the tasks it
/// holds prepared for the next submission; and the launcher's live video request, which the
/// bridge applies between tasks.
class PresentationQueue {
public:
    virtual std::uint64_t presented_frames() const noexcept = 0;
    virtual std::size_t pending_tasks() const noexcept = 0;
    virtual void apply_live_video_request() = 0;

protected:
    ~PresentationQueue() = default;
};

/// The session's records as the input and window side reads and writes them.
struct InputSession {
    // ---- Controls -----------------------------------------------------------------------------
    ControllerConfig& startup_controller_config;
    std::set<std::string>& excluded_device_keys;
    std::array<ControllerConfig, player_count>& controller_configs;
    std::array<std::int32_t, player_count>& assigned_device_slot;
    std::array<DeviceSlot, device_slot_count>& device_slots;
    SdlControllerLibrary& controller_library;
    /// The modern-controls master switch, written when the controls files are applied.
    bool& any_modern_controls;
    bool& menu_shortcut_available;
    std::filesystem::path& controls_folder;
    boot::services::ConfigFileReader& controls_reader;
    ControlsReload& controls_reload;

    // ---- Modern controls and the per-poll input --------------------------------------------------
    std::array<PcInputSettings, player_count>& pc_input;
    std::array<PlayerInputSettings, player_count>& player_input;
    ModernPlayState& modern_play_state;
    game::ModernRoutines& modern_routines;
    std::optional<game::ModernLayout>& modern_layout;
    game::ModernControlWork& modern_control_work;
    InputState& input_state;
    MouseDiagnostics& mouse_diagnostics;
    MouseLog& mouse_log;
    WindowInputState& window_input;
    /// Set from the window's close request: the play run ends at the next field.
    bool& stop_request;
    KeyTable& window_keys;
    KeyTable& window_pressed;
    PointerSample& pointer_sample;
    MenuPointerState& menu_pointer;
    std::array<RumbleEnvelope, player_count>& rumble_envelopes;
    MouseLook& mouse_look;
    bool& input_suspended;
    game::MenuSnapshot& last_menu_snapshot;
    std::array<MousePlayerStatus, player_count>& player_mouse_status;
    FrameGaps& frame_gaps;
    bool& widescreen_canvas;
    DisplayAspect& display_aspect;
    ViModeRegisters& vi_mode_registers;
    FieldPacer& field_pacer;
    InputPoll& input_poll;
    ReplaySource& replay_source;
    MenuPointerReplay& menu_pointer_replay;
    std::atomic<std::uint8_t>& pointer_capture_active;
    std::atomic<std::uint8_t>& pointer_capture_request;
    FrontendWindow& game_window;
    CutsceneSkip& cutscene_skip;

    // ---- What the input side works with -------------------------------------------------------
    execution::CpuTimingState& timing;
    execution::ExecutionSession& execution;
    diagnostics::TrapSession& trap;
    diagnostics::GameplayTrace& gameplay_trace;
    diagnostics::GameplayTrace& flight_trace;
    diagnostics::AsyncDiagnosticFile& timing_trace;
    diagnostics::AsyncDiagnosticFile& input_record;
    std::ofstream& poll_trace;
    guest_os::DispatchSession& dispatch;
    guest_os::ColdOverlayState& cold_overlay;
    std::unique_ptr<guest_os::UpdateRecords>& update_records;
    std::unique_ptr<guest_os::GameCallPath>& call_path;
    audio::HostAudioOutput& host_audio;
    audio::HostAudioPump& host_audio_pump;
    /// The run's mode and its controller-poll target.
    const bool& play;
    const std::uint32_t& poll_target;
    /// The graphics bridge's frames; null: none.
    PresentationQueue* presentation;
    /// The live mods' view of the session, set when the navigation tick is attached; null: none.
    game::NavigationTickSession* live_mods = nullptr;
};

}  // namespace zvk::host
