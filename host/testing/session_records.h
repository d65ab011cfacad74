/*
 * Builds a complete set of input and window records for a test and binds them into one
 * InputSession. The records are constructed first, in the order they are declared, then the
 * session that refers to them, and last the constructor body links the execution, dispatch and
 * trap records to each other. A test changes a record directly and the code under test sees the
 * change through the session. Since these links are addresses inside the object, it has to stay in
 * place and outlive whatever was handed its view.
 */
#pragma once
// Test support: the records a game session keeps for its input and window side, owned here in the
// session record's order, with the session's view of them. A test uses the records as the session
// record's members and hands the view (or the records, which convert to it) to the code under test.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/input_session.h"

namespace zvk::host {

/// The graphics bridge's frames as a test sets them.
class TestPresentation final : public PresentationQueue {
public:
    std::uint64_t presented_frames() const noexcept override { return presented; }
    std::size_t pending_tasks() const noexcept override { return pending; }
    // Applies nothing; it leaves a count by which a test can tell how often the request was
    // served.
    void apply_live_video_request() override { live_video_services += 1; }

    // Set by the test. Nothing in this class advances it or drains pending, so both hold still
    // until the test changes them.
    std::uint64_t presented = 0;
    std::size_t pending = 0;
    std::uint64_t live_video_services = 0;  // the window service's calls
};

// Members are destroyed in reverse order, so input goes first, while the records it refers to
// still exist.
struct SessionRecords {
    // By the time this body runs each member is constructed, so the links can be made whatever the
    // order of declaration.
    SessionRecords() {
        execution::attach_execution_session(timing, execution);
        dispatch.share_execution_records(execution.progress, execution.rsp);
        // The trap session keeps plain pointers to these three members and does not own them; they
        // are valid for as long as this object is.
        trap.input_record = &input_record;
        trap.timing_trace = &timing_trace;
        trap.gameplay_trace = &gameplay_trace;
        // ~0ull is the largest unsigned 64-bit value, so this is the latest deadline that can be
        // written here.
        timing.deadline = ~0ull;
    }
    // A copy would carry references and pointers into the object it was copied from. Deleting the
    // copy also leaves the type without a move.
    SessionRecords(const SessionRecords&) = delete;
    SessionRecords& operator=(const SessionRecords&) = delete;

    // Implicit on purpose of use: the records can be passed straight to a function that takes an
    // InputSession&. The reference ends with the records.
    operator InputSession&() noexcept { return input; }

    execution::CpuTimingState timing{};
    execution::ExecutionSession execution{};
    diagnostics::TrapSession trap;

    ControllerConfig startup_controller_config;
    std::set<std::string> excluded_device_keys;
    std::array<ControllerConfig, player_count> controller_configs;
    // -1 is no index into device_slots, so no player starts out on a device. The list covers four
    // players; with a larger player_count the remaining entries would start at 0, which is a real
    // slot index.
    std::array<std::int32_t, player_count> assigned_device_slot{-1, -1, -1, -1};
    std::array<DeviceSlot, device_slot_count> device_slots;
    // Uses the steady clock and the process's own XInput. It is not ready until a folder is
    // loaded, so a refresh returns no controllers before that.
    SdlControllerLibrary controller_library;
    bool any_modern_controls = false;
    bool menu_shortcut_available = false;
    std::filesystem::path controls_folder;
    boot::services::ConfigFileReader controls_reader;
    ControlsReload controls_reload;

    std::array<PcInputSettings, player_count> pc_input{};
    std::array<PlayerInputSettings, player_count> player_input{};
    ModernPlayState modern_play_state;
    game::ModernRoutines modern_routines;
    std::optional<game::ModernLayout> modern_layout;
    game::ModernControlWork modern_control_work;
    InputState input_state;
    MouseDiagnostics mouse_diagnostics;
    MouseLog mouse_log;
    WindowInputState window_input;
    bool stop_request = false;
    KeyTable window_keys{};
    KeyTable window_pressed{};
    PointerSample pointer_sample{};
    MenuPointerState menu_pointer{};
    std::array<RumbleEnvelope, player_count> rumble_envelopes{};
    MouseLook mouse_look{};
    bool input_suspended = false;
    game::MenuSnapshot last_menu_snapshot{};
    std::array<MousePlayerStatus, player_count> player_mouse_status{};
    FrameGaps frame_gaps;
    bool widescreen_canvas = false;
    DisplayAspect display_aspect;
    ViModeRegisters vi_mode_registers;
    FieldPacer field_pacer;
    InputPoll input_poll;
    ReplaySource replay_source;
    MenuPointerReplay menu_pointer_replay;
    diagnostics::AsyncDiagnosticFile input_record;
    std::ofstream poll_trace;
    diagnostics::AsyncDiagnosticFile timing_trace;
    diagnostics::GameplayTrace gameplay_trace;
    diagnostics::GameplayTrace flight_trace;
    // These two are atomic, unlike the plain flags above, so different threads can read and set
    // them without sharing a lock.
    std::atomic<std::uint8_t> pointer_capture_active{0};
    std::atomic<std::uint8_t> pointer_capture_request{0};
    FrontendWindow game_window;
    // Held by its concrete type so that a test can set the numbers; the session receives it
    // through a pointer.
    TestPresentation presentation;
    audio::HostAudioOutput host_audio{audio::sdl_audio_calls()};
    audio::HostAudioPump host_audio_pump;
    CutsceneSkip cutscene_skip;
    struct {
        bool play = false;
        std::uint32_t poll_target = 0;
    } probe_run;
    guest_os::DispatchSession dispatch;
    guest_os::ColdOverlayState cold_overlay;
    // This pointer and call_path start empty, so a test whose code reaches them has to create the
    // objects first. They cannot be copied, so the session refers to the owners here.
    std::unique_ptr<guest_os::UpdateRecords> update_records;
    std::unique_ptr<guest_os::GameCallPath> call_path;

    // Declared last so that the records it names are already constructed. The arguments go by
    // position, and several neighbours share a type, such as window_keys and window_pressed or
    // gameplay_trace and flight_trace, so swapping two of them would still compile.
    InputSession input{startup_controller_config,
                       excluded_device_keys,
                       controller_configs,
                       assigned_device_slot,
                       device_slots,
                       controller_library,
                       any_modern_controls,
                       menu_shortcut_available,
                       controls_folder,
                       controls_reader,
                       controls_reload,
                       pc_input,
                       player_input,
                       modern_play_state,
                       modern_routines,
                       modern_layout,
                       modern_control_work,
                       input_state,
                       mouse_diagnostics,
                       mouse_log,
                       window_input,
                       stop_request,
                       window_keys,
                       window_pressed,
                       pointer_sample,
                       menu_pointer,
                       rumble_envelopes,
                       mouse_look,
                       input_suspended,
                       last_menu_snapshot,
                       player_mouse_status,
                       frame_gaps,
                       widescreen_canvas,
                       display_aspect,
                       vi_mode_registers,
                       field_pacer,
                       input_poll,
                       replay_source,
                       menu_pointer_replay,
                       pointer_capture_active,
                       pointer_capture_request,
                       game_window,
                       cutscene_skip,
                       timing,
                       execution,
                       trap,
                       gameplay_trace,
                       flight_trace,
                       timing_trace,
                       input_record,
                       poll_trace,
                       dispatch,
                       cold_overlay,
                       update_records,
                       call_path,
                       host_audio,
                       host_audio_pump,
                       probe_run.play,
                       probe_run.poll_target,
                       &presentation};
};

}  // namespace zvk::host
