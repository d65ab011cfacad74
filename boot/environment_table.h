#pragma once
// The environment variables the child session reads itself: one table with each variable's read
// form, its group (the groups are read in table order) and the messages of its refusals, and the
// readers of each form. Environment access goes through `Environment` so tests decide the values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "boot/services/session_read_limits.h"

namespace zvk::boot::native {

inline constexpr int setup_exit_code = 3;
/// Navigation-mod output folder and invalid controller settings.
inline constexpr int setup_profile_exit_code = 2;

/// The outcome of one set-up step: exit code 0 goes on; otherwise the child prints `message`
/// with a newline (nothing when empty), tears down and ends with `exit_code`.
struct SetupResult {
    int exit_code = 0;
    std::string_view message;

    explicit operator bool() const noexcept { return exit_code == 0; }
    static SetupResult ok() noexcept { return {}; }
    static SetupResult fail(std::string_view text = {}, int code = setup_exit_code) noexcept { return {code, text}; }
};

/// Prints the message of a failed step and its newline; nothing for a silent failure.
void print_setup_failure(const SetupResult& result, std::FILE* out);

/// One variable as the environment holds it. `failed` is a read that could not copy the value.
struct EnvironmentValue {
    bool present = false;
    bool failed = false;
    std::string text;
};

class Environment {
public:
    virtual ~Environment() = default;
    virtual EnvironmentValue read(std::string_view name) const = 0;
};

/// The process environment.
class ProcessEnvironment final : public Environment {
public:
    EnvironmentValue read(std::string_view name) const override;
};

/// Values decided by the caller; `fail` makes a variable's read fail.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : m_values(values) {}
    void set(std::string name, std::string value) { m_values[std::move(name)] = std::move(value); }
    void fail(std::string name) { m_failing.insert(std::move(name)); }
    EnvironmentValue read(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> m_values;
    std::set<std::string, std::less<>> m_failing;
};

enum class EnvForm : std::uint8_t {
    switch_value,   // exactly one character counts as given
    wide_path,      // fits when at most 32,767 characters
    text,           // set when present and not empty
    text_switch,    // text; a set value other than "1" is refused
    text_path,      // text of at most 32,767 characters
    number,         // whole unsigned decimal, shorter than the buffer
    number_pair,    // "first:last" in a buffer
    hex_word,       // "0x" and 8 hexadecimal digits
    list,           // comma-separated items
    any,            // refused when present at all
};

/// Groups in the order the child reads them.
enum class EnvGroup : std::uint8_t {
    session_record,
    outputs_and_mods,
    timing_capture,
    gameplay_trace,
    controls,
    original_timing,
    captures_and_replays,
    update_probes,
    point_probes,
    poll_probes,
    window_boot_replay_timing,
    device_monitor,
    native_timing_model,
    diagnostic_profiling,
    watches,
    transport,
};

struct EnvVariable {
    std::string_view name;
    EnvForm form;
    EnvGroup group;
    std::uint32_t buffer_bytes = 0;          // number forms: the value must be shorter
    std::string_view environment_message{};  // the read failed
    std::string_view value_message{};        // a malformed value or path
};

inline constexpr std::string_view setup_failed_prefix = "native boot setup failed: ";

#define ZVK_SETUP_MESSAGE(words) "native boot setup failed: " words

namespace env_message {
inline constexpr std::string_view navigation_output = "navigation mod requires ZVK_MOD_OUTPUT";
inline constexpr std::string_view workload_capture =
    "Workload capture requires ZVK_GROUND_TIMING_TRACE and ZVK_GROUND_WORKLOAD_TRACE=1";
inline constexpr std::string_view timing_capture = "Timing capture requires one private trace path and the NTSC-U runtime";
inline constexpr std::string_view gameplay_trace_path = ZVK_SETUP_MESSAGE("gameplay trace path");
inline constexpr std::string_view gameplay_trace_actors = ZVK_SETUP_MESSAGE("gameplay trace actors");
inline constexpr std::string_view guest_os_probe = ZVK_SETUP_MESSAGE("guest OS probe requires the guest CPU root");
inline constexpr std::string_view menu_pointer = ZVK_SETUP_MESSAGE("menu pointer probe requires bounded input replay");
inline constexpr std::string_view realtime_replay = ZVK_SETUP_MESSAGE("realtime replay value");
inline constexpr std::string_view replay_poll_without_replay = ZVK_SETUP_MESSAGE("replay poll requires input replay");
inline constexpr std::string_view poll_target_without_replay = ZVK_SETUP_MESSAGE("poll target requires replay-by-poll");
inline constexpr std::string_view timing_trace_open = ZVK_SETUP_MESSAGE("timing trace path");
inline constexpr std::string_view input_record_open = ZVK_SETUP_MESSAGE("input record open");
inline constexpr std::string_view retrace_hash_open = ZVK_SETUP_MESSAGE("retrace hash open");
inline constexpr std::string_view guest_os_clock_trace = ZVK_SETUP_MESSAGE("guest OS diagnostic trace required");
inline constexpr std::string_view update_hash_open = ZVK_SETUP_MESSAGE("update hash open");
inline constexpr std::string_view focus_range = ZVK_SETUP_MESSAGE("focus update range");
inline constexpr std::string_view update_word_range = ZVK_SETUP_MESSAGE("update word range");
inline constexpr std::string_view watch_word_range = ZVK_SETUP_MESSAGE("watch word range");
inline constexpr std::string_view entry_target_range = ZVK_SETUP_MESSAGE("entry target range");
inline constexpr std::string_view entry_fpu = ZVK_SETUP_MESSAGE("entry FPU requires entry probe");
inline constexpr std::string_view entry_memory = ZVK_SETUP_MESSAGE("entry memory requires entry probe");
inline constexpr std::string_view entry_gpr = ZVK_SETUP_MESSAGE("entry GPR requires entry probe");
inline constexpr std::string_view point_probe = ZVK_SETUP_MESSAGE("point probe requires original OS and focused updates");
inline constexpr std::string_view device_events =
    ZVK_SETUP_MESSAGE("device events require focused original-OS point capture");
inline constexpr std::string_view instruction_probe = ZVK_SETUP_MESSAGE("instruction probe requires focused updates");
inline constexpr std::string_view poll_hash = ZVK_SETUP_MESSAGE("poll hash requires replay-by-poll");
inline constexpr std::string_view event_range = ZVK_SETUP_MESSAGE("event trace range");
inline constexpr std::string_view controller_return = ZVK_SETUP_MESSAGE("controller return range");
inline constexpr std::string_view capture_tracer = ZVK_SETUP_MESSAGE("capture tracer");
}  // namespace env_message

// clang-format off
inline constexpr std::array environment_variables{
    // The session record (read once it is built)
    EnvVariable{"ZVK_DIAGNOSTIC_CUTSCENE_FLASH_CAPTURE", EnvForm::switch_value, EnvGroup::session_record},
    // Outputs and mods
    EnvVariable{"ZVK_NAVIGATION_MOD", EnvForm::switch_value, EnvGroup::outputs_and_mods},
    EnvVariable{"ZVK_MOD_OUTPUT", EnvForm::wide_path, EnvGroup::outputs_and_mods, 0, {}, env_message::navigation_output},
    EnvVariable{"ZVK_MOD_SARN_DOUBLE_RUN", EnvForm::switch_value, EnvGroup::outputs_and_mods},
    EnvVariable{"ZVK_LIVE_OUTPUT", EnvForm::wide_path, EnvGroup::outputs_and_mods},
    // Timing capture
    EnvVariable{"ZVK_FLIGHT_TIMING_TRACE", EnvForm::wide_path, EnvGroup::timing_capture, 0, {}, env_message::timing_capture},
    EnvVariable{"ZVK_GROUND_TIMING_TRACE", EnvForm::wide_path, EnvGroup::timing_capture, 0, {}, env_message::timing_capture},
    EnvVariable{"ZVK_GROUND_WORKLOAD_TRACE", EnvForm::switch_value, EnvGroup::timing_capture, 0, {}, env_message::workload_capture},
    EnvVariable{"ZVK_SCENE_TIMING_TRACE", EnvForm::wide_path, EnvGroup::timing_capture, 0, {}, env_message::timing_capture},
    EnvVariable{"ZVK_RSP_MEMORY_TRACE", EnvForm::switch_value, EnvGroup::timing_capture},
    EnvVariable{"ZVK_DIAGNOSTIC_VI_IMAGE_TRACE", EnvForm::switch_value, EnvGroup::timing_capture},
    // Gameplay trace
    EnvVariable{"ZVK_GAMEPLAY_TRACE_MEMORY", EnvForm::switch_value, EnvGroup::gameplay_trace},
    EnvVariable{"ZVK_GAMEPLAY_TRACE", EnvForm::wide_path, EnvGroup::gameplay_trace, 0, {}, env_message::gameplay_trace_path},
    EnvVariable{"ZVK_GAMEPLAY_TRACE_ACTORS", EnvForm::switch_value, EnvGroup::gameplay_trace, 0, {}, env_message::gameplay_trace_actors},
    EnvVariable{"ZVK_SHADOW_QUERY_CAPTURE", EnvForm::wide_path, EnvGroup::gameplay_trace},
    EnvVariable{"ZVK_DIAGNOSTIC_SHADOW_MASKS", EnvForm::wide_path, EnvGroup::gameplay_trace},
    // The rain presentation capture: on when unset or exactly "1"
    EnvVariable{"ZVK_DIAGNOSTIC_RAIN_INTERPOLATION", EnvForm::text, EnvGroup::gameplay_trace},
    // The frame matcher's diagnostic switches (with the interpolation trace)
    EnvVariable{"ZVK_KILN_COMPARE_MATCHING", EnvForm::switch_value, EnvGroup::gameplay_trace},
    EnvVariable{"ZVK_DIAGNOSTIC_COLOR_SOURCES", EnvForm::switch_value, EnvGroup::gameplay_trace},
    EnvVariable{"ZVK_DIAGNOSTIC_SHOT_MATCHING", EnvForm::switch_value, EnvGroup::gameplay_trace},
    EnvVariable{"ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT", EnvForm::switch_value, EnvGroup::gameplay_trace},
    // Controls
    EnvVariable{"ZVK_CONTROLLER_CONFIG", EnvForm::wide_path, EnvGroup::controls},
    // The launcher's master volume and mute file (a path that does not fit leaves the gain at unity)
    EnvVariable{"ZVK_MASTER_VOLUME_CONFIG", EnvForm::wide_path, EnvGroup::controls},
    // Original timing
    EnvVariable{"ZVK_TIMING_TEST_FIXTURE", EnvForm::switch_value, EnvGroup::original_timing},
    EnvVariable{"ZVK_ORIGINAL_TIMING", EnvForm::switch_value, EnvGroup::original_timing},
    EnvVariable{"ZVK_PHASE9_RENDERER_WRITEBACK_PROBE", EnvForm::switch_value, EnvGroup::original_timing},
    EnvVariable{"ZVK_PHASE9_GUEST_LEAF_PROBE", EnvForm::switch_value, EnvGroup::original_timing},
    EnvVariable{"ZVK_PHASE9_GUEST_OS_PROBE", EnvForm::switch_value, EnvGroup::original_timing, 0, {}, env_message::guest_os_probe},
    EnvVariable{"ZVK_DIAGNOSTIC_OS_VI_PACING", EnvForm::switch_value, EnvGroup::original_timing},
    // Crash capture, read where the crash writers are installed: the process that may read this
    // one's stacks (with its descendants) where tracing is limited to ancestors, and the switch
    // that leaves the crash record to the crash module alone.
    EnvVariable{"ZVK_CAPTURE_TRACER", EnvForm::number, EnvGroup::original_timing, 16, {}, env_message::capture_tracer},
    EnvVariable{"ZVK_DIAGNOSTIC_EXTERNAL_CRASH_LOG", EnvForm::switch_value, EnvGroup::original_timing},
    // Captures and replays
    EnvVariable{"ZVK_PHASE9_FAST_REPLAY", EnvForm::text_switch, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("fast replay environment"), ZVK_SETUP_MESSAGE("fast replay value")},
    EnvVariable{"ZVK_PHASE8_FRAME_CAPTURE", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("frame capture environment"), ZVK_SETUP_MESSAGE("frame capture path")},
    EnvVariable{"ZVK_PHASE8_PCM_CAPTURE", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("PCM capture environment"), ZVK_SETUP_MESSAGE("PCM capture path")},
    EnvVariable{"ZVK_PHASE8_RDRAM_CAPTURE", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("RDRAM capture environment"), ZVK_SETUP_MESSAGE("RDRAM capture path")},
    EnvVariable{"ZVK_PHASE8_PROGRESS", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("progress environment"), ZVK_SETUP_MESSAGE("progress path")},
    EnvVariable{"ZVK_PHASE9_INPUT_RECORD", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("input record environment"), ZVK_SETUP_MESSAGE("input record path")},
    EnvVariable{"ZVK_PHASE9_ACTOR_TRACE", EnvForm::text_switch, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("actor trace environment"), ZVK_SETUP_MESSAGE("actor trace value")},
    EnvVariable{"ZVK_PHASE9_RETRACE_HASH", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("retrace hash environment"), ZVK_SETUP_MESSAGE("retrace hash path")},
    EnvVariable{"ZVK_PHASE9_REPLAY_BY_POLL", EnvForm::text_switch, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("replay poll environment"), ZVK_SETUP_MESSAGE("replay poll value")},
    EnvVariable{"ZVK_PHASE8_INPUT_REPLAY", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("input replay environment"), ZVK_SETUP_MESSAGE("input replay")},
    EnvVariable{"ZVK_DIAGNOSTIC_INPUT_SUSPEND_VI", EnvForm::number_pair, EnvGroup::captures_and_replays, 48},
    EnvVariable{"ZVK_PHASE9_MENU_POINTER_REPLAY", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                env_message::menu_pointer, env_message::menu_pointer},
    EnvVariable{"ZVK_PHASE9_REALTIME_REPLAY", EnvForm::text_switch, EnvGroup::captures_and_replays, 0,
                env_message::realtime_replay, env_message::realtime_replay},
    EnvVariable{"ZVK_PHASE8_SAVE_PATH", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("save environment"), ZVK_SETUP_MESSAGE("save path")},
    EnvVariable{"ZVK_PHASE8_CONTROLLER_PAK_PATH", EnvForm::text_path, EnvGroup::captures_and_replays, 0,
                ZVK_SETUP_MESSAGE("controller pak environment"), ZVK_SETUP_MESSAGE("controller pak path")},
    // Update probes
    EnvVariable{"ZVK_PHASE9_UPDATE_HASHES", EnvForm::text_switch, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("update hash environment"), ZVK_SETUP_MESSAGE("update hash value")},
    EnvVariable{"ZVK_PHASE9_FOCUS_UPDATES", EnvForm::text, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("focus environment"), env_message::focus_range},
    EnvVariable{"ZVK_PHASE9_UPDATE_WORD", EnvForm::hex_word, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("update word environment"), env_message::update_word_range},
    EnvVariable{"ZVK_PHASE9_WATCH_WORD", EnvForm::hex_word, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("watch environment"), env_message::watch_word_range},
    EnvVariable{"ZVK_PHASE9_ENTRY_TARGET", EnvForm::hex_word, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("entry environment"), env_message::entry_target_range},
    EnvVariable{"ZVK_PHASE9_ENTRY_FPU", EnvForm::text_switch, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("entry FPU environment"), env_message::entry_fpu},
    EnvVariable{"ZVK_PHASE9_ENTRY_MEMORY", EnvForm::text_switch, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("entry memory environment"), env_message::entry_memory},
    EnvVariable{"ZVK_PHASE9_ENTRY_GPR", EnvForm::text_switch, EnvGroup::update_probes, 0,
                ZVK_SETUP_MESSAGE("entry GPR environment"), env_message::entry_gpr},
    // Point probes (environment failures are silent)
    EnvVariable{"ZVK_PHASE9_POINT_PCS", EnvForm::list, EnvGroup::point_probes, 0, {}, env_message::point_probe},
    EnvVariable{"ZVK_PHASE9_POINT_WORDS", EnvForm::list, EnvGroup::point_probes, 0, {}, env_message::point_probe},
    EnvVariable{"ZVK_PHASE9_DEVICE_EVENTS", EnvForm::text_switch, EnvGroup::point_probes, 0, {}, env_message::device_events},
    EnvVariable{"ZVK_PHASE9_ERET_TRANSFERS", EnvForm::text_switch, EnvGroup::point_probes},
    EnvVariable{"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", EnvForm::number, EnvGroup::point_probes, 32},
    EnvVariable{"ZVK_PHASE9_INSTRUCTION_PROBE", EnvForm::text_switch, EnvGroup::point_probes, 0,
                ZVK_SETUP_MESSAGE("instruction probe environment"), env_message::instruction_probe},
    // Poll probes
    EnvVariable{"ZVK_PHASE95_NATIVE_POLL_TRACE", EnvForm::text_path, EnvGroup::poll_probes, 0,
                ZVK_SETUP_MESSAGE("poll trace environment"), ZVK_SETUP_MESSAGE("poll trace path")},
    EnvVariable{"ZVK_PHASE9_POLL_HASHES", EnvForm::text_switch, EnvGroup::poll_probes, 0,
                ZVK_SETUP_MESSAGE("poll hash environment"), env_message::poll_hash},
    EnvVariable{"ZVK_PHASE9_EVENT_TRACE_RANGE", EnvForm::text, EnvGroup::poll_probes, 0,
                ZVK_SETUP_MESSAGE("event trace environment"), env_message::event_range},
    EnvVariable{"ZVK_PHASE9_CONTROLLER_RETURN", EnvForm::text_switch, EnvGroup::poll_probes, 0,
                ZVK_SETUP_MESSAGE("controller return environment"), env_message::controller_return},
    EnvVariable{"ZVK_PHASE9_CONTROLLER_GUEST_INIT", EnvForm::switch_value, EnvGroup::poll_probes},
    EnvVariable{"ZVK_PHASE9_SI_COUNT_PROBE", EnvForm::switch_value, EnvGroup::poll_probes},
    // Window, boot and replay timing (refusals are silent)
    EnvVariable{"ZVK_DIAGNOSTIC_HIDDEN_WINDOW", EnvForm::switch_value, EnvGroup::window_boot_replay_timing},
    EnvVariable{"ZVK_PHASE9_GUEST_OS_CLOCK_TRACE", EnvForm::text_path, EnvGroup::window_boot_replay_timing, 0,
                {}, env_message::guest_os_clock_trace},
    EnvVariable{"ZVK_PHASE9_REPLAY_RECORDED_TIME", EnvForm::switch_value, EnvGroup::window_boot_replay_timing},
    EnvVariable{"ZVK_PHASE9_REPLAY_GAMEPLAY_TIME", EnvForm::switch_value, EnvGroup::window_boot_replay_timing},
    // The MMIO monitor (read when it is installed)
    EnvVariable{"ZVK_DIAGNOSTIC_MMIO_STEP", EnvForm::switch_value, EnvGroup::device_monitor},
    EnvVariable{"ZVK_DIAGNOSTIC_MMIO_DIRECT", EnvForm::switch_value, EnvGroup::device_monitor},
    // Native timing model (refusals are silent)
    EnvVariable{"ZVK_DIAGNOSTIC_HOST_CLOCK", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_REFERENCE_PLAY_CLOCK", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_RECOVERY", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_FLIGHT_ADAPTER", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_ORIGINAL_RSP", EnvForm::any, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_SPANS", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_SHADOW_FILTER", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_DIRECT_SP_ACCESS", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_DIRECT_MI_MASK_ACCESS", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_RESIDENT_MATH", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_BSP_NATIVE", EnvForm::switch_value, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_CACHED_INSTRUCTION_BLOCKS", EnvForm::text, EnvGroup::native_timing_model},
    EnvVariable{"ZVK_DIAGNOSTIC_CACHED_INTEGER_LOOPS", EnvForm::text, EnvGroup::native_timing_model},
    // Diagnostic profiling (refusals are silent)
    EnvVariable{"ZVK_DIAGNOSTIC_CUTSCENE_REQUEST", EnvForm::wide_path, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_QUORL_WARP_AT_VI", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_FUNCTION_PROFILE", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_PROFILE_FIRST_VI", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_PROFILE_LAST_VI", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_UPDATE_CYCLES", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_HOST_STAGES", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_TRACE_CALLS", EnvForm::list, EnvGroup::diagnostic_profiling, 200},
    EnvVariable{"ZVK_DIAGNOSTIC_SCOPE_CALLS", EnvForm::list, EnvGroup::diagnostic_profiling, 200},
    EnvVariable{"ZVK_DIAGNOSTIC_PRINT_TYPES", EnvForm::list, EnvGroup::diagnostic_profiling, 64},
    EnvVariable{"ZVK_DIAGNOSTIC_MMIO_PROFILE", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_CPU_COSTS", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_GPU_COSTS", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_RAM_WRITE_WATCH", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_BOUNDARY_VI", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_STALL_MS", EnvForm::number, EnvGroup::diagnostic_profiling, 16},
    EnvVariable{"ZVK_DIAGNOSTIC_BOUNDARY_STALL_MS", EnvForm::number, EnvGroup::diagnostic_profiling, 16},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_AUDIO_SOURCE", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_AUDIO_PLAYBACK", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_RECORD", EnvForm::text_path, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_REPLAY", EnvForm::text_path, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_SAMPLE_LIMIT", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_CLOCK_RELEASE_VI", EnvForm::number, EnvGroup::diagnostic_profiling, 32},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_ROM_COMPLETION", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    EnvVariable{"ZVK_DIAGNOSTIC_NATIVE_ROM_API", EnvForm::switch_value, EnvGroup::diagnostic_profiling},
    // Watches (refusals are silent)
    EnvVariable{"ZVK_DIAGNOSTIC_MODEL_POINTER_WATCH", EnvForm::text, EnvGroup::watches},
    EnvVariable{"ZVK_DIAGNOSTIC_ABORT_CAPTURE", EnvForm::switch_value, EnvGroup::watches},
    // Transport
    EnvVariable{"ZVK_DIAGNOSTIC_FIBER_TRANSPORT", EnvForm::switch_value, EnvGroup::transport},
    EnvVariable{"ZVK_DIAGNOSTIC_BATON_SPIN", EnvForm::switch_value, EnvGroup::transport},
};
// clang-format on

#undef ZVK_SETUP_MESSAGE

/// The table row of `name`; a name missing from the table does not compile.
consteval const EnvVariable& env_variable(std::string_view name) {
    for (const EnvVariable& variable : environment_variables) {
        if (variable.name == name) return variable;
    }
    throw "variable missing from the environment table";
}

// ---- Readers of each form -------------------------------------------------------------------

using services::max_env_path;

/// A switch: `given` only when the value is exactly one character.
struct SwitchRead {
    bool present = false;
    std::optional<char> given;
    bool is(char c) const noexcept { return given == c; }
};
SwitchRead read_switch(const Environment& env, const EnvVariable& variable);

/// A wide path: set when present and not empty; fits when at most 32,767 characters.
struct PathRead {
    bool set = false;
    bool fits = false;
    std::string value;
};
PathRead read_wide_path(const Environment& env, const EnvVariable& variable);

/// A text: set when present and not empty; `failed` when the copy failed.
struct TextRead {
    bool failed = false;
    bool present = false;
    bool set = false;
    std::string value;
};
TextRead read_text(const Environment& env, const EnvVariable& variable);

/// Whole unsigned decimal digits fitting 32 bits; no sign, blank or empty text.
std::optional<std::uint32_t> parse_decimal(std::string_view text) noexcept;
/// "0x" and exactly eight hexadecimal digits of either case.
std::optional<std::uint32_t> parse_hex_word(std::string_view text) noexcept;
/// Two decimals around one colon, neither side empty.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_decimal_pair(std::string_view text) noexcept;

/// A number in a buffer: absent, or the value (too long for the buffer or not a whole decimal
/// gives `valid` false).
struct NumberRead {
    bool present = false;
    bool valid = false;
    std::uint32_t value = 0;
};
NumberRead read_number(const Environment& env, const EnvVariable& variable);

/// Guest word addresses: items of exactly "0x" and eight hexadecimal digits, in
/// 0x80000000..0x803FFFFC, multiples of 4, no repeats, at most 16. Empty text: empty list.
bool read_guest_address_list(std::string_view text, std::vector<std::uint32_t>& out);
/// Hexadecimal 32-bit numbers without prefix, at most 16; a trailing comma is allowed.
bool parse_hex_list(std::string_view text, std::vector<std::uint32_t>& out);
/// Decimal 16-bit numbers, at most 8.
bool parse_decimal16_list(std::string_view text, std::vector<std::uint16_t>& out);

/// A text-switch row: a failed read gives the row's environment message, a set value other than
/// "1" its value message; an empty value leaves `on` false.
SetupResult text_switch_row(const Environment& env, const EnvVariable& variable, bool& on);
/// A text-path row: a failed read gives the environment message, a path over 32,767 characters
/// the path message; an empty value leaves `out` empty.
SetupResult text_path_row(const Environment& env, const EnvVariable& variable, std::string& out);

inline constexpr std::uint32_t guest_word_first = 0x80000000u;
inline constexpr std::uint32_t guest_word_last = 0x803FFFFCu;
constexpr bool is_guest_ram_word(std::uint32_t address) noexcept {
    return address >= guest_word_first && address <= guest_word_last && (address & 3u) == 0;
}

}  // namespace zvk::boot::native
