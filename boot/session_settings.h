#pragma once
// The session settings that the child reads from its environment, one record per group. The
// child reads the groups in this order, each at its own start-up step, interleaved with what the
// steps build: outputs and mods, timing capture, gameplay trace, controls, original timing,
// captures and replays, the update, point and poll probes, window and boot timing, replay timing,
// the native timing model, diagnostic profiling, watches, transport. Every reader fills its
// group from the environment and the groups before it, and refuses a malformed value with the
// set-up result (message and exit code) the child ends with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boot/environment_table.h"
#include "boot/probe_settings.h"
#include "boot/services/services.h"

namespace zvk::boot::native {

inline constexpr std::string_view ntsc_u_revision = "zvk-us-r0";

/// What an input replay held when its rows loaded it.
struct InputReplayInfo {
    std::size_t records = 0;
    std::optional<std::size_t> first_gameplay_time_record;  // first record of kind 3
};

/// What the child knows at the steps that read the settings. The hooks load or bind what a row
/// names at that row; an empty hook accepts.
struct SetupFacts {
    bool play = false;
    std::uint32_t poll_target = 0;
    std::uint64_t retrace_target = 0;
    std::string_view revision_id;
    /// The gameplay trace is open and has not stopped; set after it is opened.
    bool gameplay_trace_active = false;
    std::int64_t performance_frequency = 1;

    std::function<bool(const std::string& path, bool by_poll, InputReplayInfo& info)> load_input_replay;
    std::function<bool(const std::string& path)> load_menu_pointer_replay;
    std::function<bool(const std::string& path)> open_pcm_capture;
    std::function<bool(const std::string& path)> bind_flash_save;
    std::function<bool(const std::string& path)> bind_controller_pak;
};

/// What the session record takes at its construction.
struct SessionRecordSettings {
    bool cutscene_flash_capture = false;   // exactly "1"
};

/// The MMIO monitor's access modes.
struct DeviceMonitorSettings {
    bool step_mode = false;      // ZVK_DIAGNOSTIC_MMIO_STEP exactly "1"
    bool direct_mode = true;     // off only for ZVK_DIAGNOSTIC_MMIO_DIRECT exactly "0"
};

struct OutputSettings {
    bool navigation_mod = false;
    bool sarn_double_run = false;
    bool live_output = false;    // live tools folder asked for; creation may still turn it off
    std::string output_folder;   // the mod or live output folder
};

using services::OutputRequest;
using services::live_command_requests;

struct TimingCaptureSettings {
    std::string flight_path, ground_path, scene_path;
    bool workload = false;
    bool rsp_memory = false;
    bool vi_image = false;           // ZVK_DIAGNOSTIC_VI_IMAGE_TRACE exactly "1"
    std::string trace_path;          // the one file of the session timing trace
    std::string_view session_record; // "ground-session" or "flight-session" for those sessions
    static constexpr std::uint64_t byte_limit = 8 * 1024 * 1024;
};

struct GameplayTraceSettings {
    bool memory = false;
    std::string path;
    bool actors = true;
    std::string shadow_query_path;   // empty when unset or too long
    std::string shadow_mask_path;    // ZVK_DIAGNOSTIC_SHADOW_MASKS; empty when unset or too long
    bool rain_capture = true;        // ZVK_DIAGNOSTIC_RAIN_INTERPOLATION unset or exactly "1"
    // The frame matcher's switches: exactly "1" each; strict "1" or "0", else the trace decides.
    bool compare_matching = false;
    bool color_sources = false;
    bool shot_matching = false;
    std::optional<bool> shadows_strict;
    static constexpr std::uint64_t byte_limit = 0x1000'0000;
};

struct ControlsSettings {
    std::string controller_config;   // empty when unset
    std::string master_volume_config;   // the launcher's volume file; empty when unset
};

struct OriginalTimingSettings {
    bool timing_test_fixture = false;
    /// ZVK_ORIGINAL_TIMING is one character other than "1": the probes decide one by one.
    bool probe_case = false;
    bool renderer_writeback = true;
    bool guest_cpu_root = true;
    bool guest_os = true;
    bool os_vi_pacing = true;
};

struct CaptureSettings {
    bool fast_replay = false;
    std::string frame_capture_path, pcm_capture_path, rdram_capture_path, progress_path, input_record_path;
    bool actor_trace = false;
    std::string retrace_hash_path;
    bool replay_by_poll = false;
    std::string input_replay_path;
    InputReplayInfo input_replay;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> input_suspend_vi;
    std::string menu_pointer_replay_path;
    bool realtime_replay = false;
    std::string save_path, controller_pak_path;

    bool has_input_replay() const noexcept { return !input_replay_path.empty(); }
};

struct WindowTimingSettings {
    bool hidden_window = false;
    std::string os_clock_trace_path;
    bool replay_recorded_time = false;
    bool replay_gameplay_time = false;
    std::optional<std::size_t> gameplay_time_record;  // kept record index of kind 3
};

struct NativeTimingSettings {
    bool host_clock = false;
    bool reference_play_clock = false;
    bool native_elapsed = false;     // a play run without the reference play clock
    bool host_clock_flag = false;    // host clock or native elapsed timing
    bool native_recovery = true;
    bool flight_adapter = true;
    bool native_spans = false;
    bool native_cache_all = false;
    bool native_shadow_filter = false;
    bool direct_sp_access = false;
    bool direct_mi_mask_access = false;
    bool resident_math = false;
    bool bsp_native = false;
    // The cached block and loop accounting: on while unset or exactly "1".
    bool cached_instruction_blocks = true;
    bool cached_integer_loops = true;
};

struct TransportSettings {
    bool fibers = false;
    bool baton_spin = false;
    static constexpr std::uint32_t spin_budget_us = 50;
};

struct SessionSettings {
    SessionRecordSettings session_record;
    OutputSettings outputs;
    TimingCaptureSettings timing_capture;
    GameplayTraceSettings gameplay;
    ControlsSettings controls;
    OriginalTimingSettings original_timing;
    CaptureSettings captures;
    UpdateProbeSettings update_probes;
    PointProbeSettings point_probes;
    PollProbeSettings poll_probes;
    WindowTimingSettings window_timing;
    DeviceMonitorSettings device_monitor;
    NativeTimingSettings native_timing;
    ProfilingSettings profiling;
    WatchSettings watches;
    TransportSettings transport;
    /// Support-log tags of the settings, in the order the child appends them.
    std::vector<std::string_view> support_tags;
};

SetupResult read_session_record(const Environment& env, SessionSettings& settings);
/// Navigation mod or live output (exit 2 for a navigation mod without its folder).
SetupResult read_outputs_and_mods(const Environment& env, SessionSettings& settings);
/// Timing capture paths; the session timing trace needs the NTSC-U revision.
SetupResult read_timing_capture(const Environment& env, const SetupFacts& facts, SessionSettings& settings);
SetupResult read_gameplay_trace(const Environment& env, SessionSettings& settings);
/// Controller settings path; a path that does not fit is exit 2 with "native=controller-invalid".
SetupResult read_controls(const Environment& env, SessionSettings& settings);
SetupResult read_original_timing(const Environment& env, SessionSettings& settings);
SetupResult read_captures_and_replays(const Environment& env, const SetupFacts& facts, SessionSettings& settings);
/// The window switch and the guest OS clock trace (read before the window opens).
SetupResult read_window_and_boot_timing(const Environment& env, SessionSettings& settings);
SetupResult read_replay_timing(const Environment& env, SessionSettings& settings);
SetupResult read_device_monitor(const Environment& env, SessionSettings& settings);
SetupResult read_native_timing_model(const Environment& env, const SetupFacts& facts, SessionSettings& settings);
SetupResult read_transport(const Environment& env, const SetupFacts& facts, SessionSettings& settings);

/// Whether two paths name the same elements, either separator counting.
bool same_path_elements(std::string_view a, std::string_view b);

namespace support_tag {
inline constexpr std::string_view navigation_enabled = "mod=navigation-enabled";
inline constexpr std::string_view sarn_run_speed = "mod=sarn-run-speed-2x-enabled";
inline constexpr std::string_view controller_invalid = "native=controller-invalid";
inline constexpr std::string_view realtime_replay = "replay=hidden-realtime-vi-clock";
inline constexpr std::string_view diagnostic_play = "timing=instruction-model/diagnostic-play";
inline constexpr std::string_view native_elapsed = "timing=native-elapsed/experimental-preview";
inline constexpr std::string_view native_spans = "timing=native-spans-enabled";
inline constexpr std::string_view cutscene_review = "diagnostic=cutscene-review/copied-profile-only";
inline constexpr std::string_view native_audio_source = "audio=synchronous-rom-sample-cache";
inline constexpr std::string_view native_audio_playback = "audio=native-demand-playback";
inline constexpr std::string_view native_rom_completion = "assets=native-rom-completion";
inline constexpr std::string_view native_rom_api = "assets=native-rom-api-enabled";
inline constexpr std::string_view fiber_transport = "transport=windows-fibers";
inline constexpr std::string_view fiber_profiling = "profiling=per-fiber-cycles-high-bit-participant";
inline constexpr std::string_view bounded_spin = "transport=bounded-spin-50us";
}  // namespace support_tag

}  // namespace zvk::boot::native
