#pragma once
// Child result lines: the one JSON line a game child ends with, and the parent's validators of it.
// Writers and validators must agree byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boot/environment_table.h"

namespace zvk::boot {

/// What the parent knows of a child that ended on its own.
struct ChildOutcome {
    std::string output;  // the child's standard output; the validated text once accepted
    std::uint32_t exit_code = 0;
    std::uint32_t retrace_target = 0;
    std::uint32_t poll_target = 0;
    bool play = false;
};

struct OriginalOsProbeRecord {
    std::uint32_t retrace_target = 0;  // 4294967295 in a poll run
    std::uint32_t poll_target = 0;     // 0 in a retrace run
    std::uint64_t vi_retraces = 0;
    std::uint64_t controller_samples = 0;
    std::uint64_t completed_updates = 0;
    std::uint64_t cpu_count = 0;
    std::uint64_t instructions = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t decoded_audio_tasks = 0;
    std::string state_hash;
    bool valid = false;
};

/// The largest output the parent reads back from a child.
inline constexpr std::size_t max_child_output = 65536;

inline constexpr std::uint32_t no_retrace_target = 4294967295u;

// Writers' formats (printf), each ending in a line feed.
inline constexpr const char* play_line_format =
    "{\"kind\":\"zvk-phase8-play\",\"status\":\"window-closed\",\"vi_retraces\":%llu,\"graphics_tasks\":%llu,"
    "\"presented_frames\":%llu,\"decoded_audio_tasks\":%llu,\"audio_device_initialized\":%s,"
    "\"audio_device_started\":%s,\"audio_device_frequency\":%u,\"audio_device_buffers\":%llu,"
    "\"audio_device_consumed_bytes\":%llu,\"audio_device_consumed_ms\":%llu,\"audio_device_underruns\":%llu,"
    "\"audio_device_overruns\":%llu,\"frame_captured\":%s,\"controller_samples\":%llu,"
    "\"non_neutral_controller_samples\":%llu,\"non_neutral_controller_writes\":%llu,"
    "\"controller_disconnects\":%llu,\"controller_reconnects\":%llu,\"game_pressed_observations\":%llu,"
    "\"last_game_pressed_buttons\":\"0x%04x\",\"game_stick_observations\":%llu,\"last_game_stick_x\":%d,"
    "\"last_game_stick_y\":%d,\"menu_stick_observations\":%llu,\"last_menu_stick_x\":%d,"
    "\"last_menu_stick_y\":%d,\"front_mode\":%u,\"unsupported_accesses\":0,\"journal_overflow\":%s}\n";
inline constexpr const char* stable_boot_line_format =
    "{\"kind\":\"zvk-phase6-native-boot\",\"status\":\"stable-vi\",\"build_identity\":\"%s\",\"sanitizer\":\"%s\","
    "\"vi_retraces\":%llu,\"vi_frames\":%llu,\"vi_interrupts\":%llu,\"vi_messages_delivered\":%llu,"
    "\"vi_queue\":\"0x%08x\",\"threads_created\":%zu,\"rdram_bytes\":%zu,\"mmio_accesses\":%llu,"
    "\"unsupported_accesses\":%llu,\"mmio_trace\":\"%s\",\"journal_entries\":%zu,\"state_hash\":\"%s\","
    "\"journal_hash\":\"%s\"}\n";
/// The native probe line's start: status, target key and target; its fields follow, then "}\n".
inline constexpr const char* native_probe_head_format = "{\"kind\":\"zvk-phase8-native-probe\",\"status\":\"%s\",\"%s\":%u,";
inline constexpr const char* actor_trace_head = "{\"kind\":\"zvk-phase9-actor-trace\",\"actors\":[";
inline constexpr const char* actor_trace_item_format =
    "{\"index\":%u,\"actor\":\"0x%08x\",\"name_words\":\"%08x,%08x\",\"position_words\":\"%08x,%08x,%08x\"}";
inline constexpr const char* actor_trace_tail = "]}\n";

// Validators: the validated text, or nothing when the output is rejected.
std::optional<std::string> match_first_trap_record(std::string_view output);
std::optional<std::string> match_play_record(std::string_view output);
std::optional<std::string> match_stable_boot_record(std::string_view output);
std::optional<std::string> match_retrace_probe_record(std::string_view output);
std::optional<std::string> match_poll_probe_record(std::uint32_t poll_target, std::string_view output);

/// The canonical line, or the empty text when the record breaks a rule of the line.
std::string format_original_os_probe_record(const OriginalOsProbeRecord& record);
OriginalOsProbeRecord parse_original_os_probe_record(std::string_view output, std::uint32_t retrace_target,
                                                     std::uint32_t poll_target);

/// Whether the environment makes a run use original-OS timing (ZVK_PHASE9_GUEST_OS_PROBE is "1",
/// or ZVK_ORIGINAL_TIMING is unset, not one character, or "1").
bool uses_original_os_timing(const native::Environment& env);

/// Chooses the one validator for the outcome; on acceptance the output becomes the validated text.
bool accept_child_output(ChildOutcome& outcome, bool original_os_timing);

}  // namespace zvk::boot
