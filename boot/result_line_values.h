/*
 * Plain structs that carry a run's counters and readouts to the functions that print them. A
 * caller fills one of the line structs, some of which nest the smaller counter and readout
 * structs, and passes it to the matching format function, which returns the finished text and
 * changes nothing. The fields have default values, so whatever a caller leaves unset still prints,
 * mostly as zero. A new field reaches a line only once its format function writes it.
 */
#pragma once
// The values the child's result lines carry, and the writers' texts of the play, stable-boot,
// native probe and actor-trace lines in the formats the parent validates.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zvk::boot::native::detail {

/// The host audio output's statistics; all zero while the session has no audio output.
struct AudioDeviceCounters {
    bool initialized = false;
    bool started = false;
    // Printed as unsigned decimal in both the play line and the native probe line.
    std::uint32_t frequency = 0;
    std::uint64_t buffers = 0;
    // Appears only in the native probe line; the play line leaves it out.
    std::uint64_t queued_bytes = 0;
    std::uint64_t consumed_bytes = 0;
    std::uint64_t consumed_ms = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overruns = 0;
};

/// Controller reads served to the game and what the game kept of them.
struct ControllerCounters {
    std::uint64_t samples = 0;
    std::uint64_t non_neutral_samples = 0;
    // Appears only in the play line, as does last_game_pressed_buttons.
    std::uint64_t non_neutral_writes = 0;
    std::uint64_t disconnects = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t game_pressed_observations = 0;
    std::uint16_t last_game_pressed_buttons = 0;
    std::uint64_t game_stick_observations = 0;
    // The stick fields are signed, from -128 to 127, and have to be printed through a signed type;
    // the unsigned writer would turn -1 into a huge number.
    std::int8_t last_game_stick_x = 0;
    std::int8_t last_game_stick_y = 0;
    std::uint64_t menu_stick_observations = 0;
    std::int8_t last_menu_stick_x = 0;
    std::int8_t last_menu_stick_y = 0;
};

// The arguments of play_line_format. The order of the members here doesn't set the order in the
// line; the call in format_play_line does.
struct PlayLineValues {
    std::uint64_t vi_retraces = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t decoded_audio_tasks = 0;
    AudioDeviceCounters audio;
    bool frame_captured = false;
    ControllerCounters controller;
    std::uint32_t front_mode = 0;
    bool journal_overflow = false;
};

// The arguments of stable_boot_line_format, apart from two constants that the format function
// supplies itself.
struct StableBootValues {
    // May be of any length, like mmio_trace, since the output buffer grows with both.
    std::string build_identity;
    std::uint64_t vi_retraces = 0;
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_interrupts = 0;
    std::uint64_t vi_messages_delivered = 0;
    std::uint32_t vi_queue = 0;
    std::size_t threads_created = 0;
    std::uint64_t mmio_accesses = 0;
    std::uint64_t unsupported_accesses = 0;
    std::string mmio_trace;
    std::size_t journal_entries = 0;
    // Shares a fixed 1024-byte margin with journal_hash, the numbers and the fixed text, so
    // neither hash may grow without bound.
    std::string state_hash;
    std::string journal_hash;
};

/// A character's actor as the probe reads it from guest RAM.
struct ActorReadout {
    std::uint32_t actor = 0;
    // Only the low 16 bits reach the line, as four hex digits.
    std::uint32_t yaw = 0;                         // 16 bits
    // Printed as three raw hex words in one string, with no conversion to a decimal number, so the
    // exact bits survive.
    std::array<std::uint32_t, 3> position_bits{};
};

/// Counts of game routines the dispatcher observed.
struct RouteCallCounters {
    // These are printed in the nested phase9_route object under keys that mostly add "_calls":
    // player_control becomes player_control_calls.
    std::uint64_t player_control = 0, weapon_update = 0, weapon_fire_held_updates = 0,
                  weapon_fire_pressed_updates = 0, weapon_dummy_fire = 0, weapon_fire = 0, weapon_shot = 0,
                  weapon_hit = 0, enemy_kill = 0, collision = 0, particle_update = 0, cutscene_active = 0,
                  cutscene_camera = 0, level_change = 0, death_restart = 0, player_hit_check = 0, hints_control = 0,
                  hints_talk = 0, orvo_tusk_control = 0, hinttext_start = 0, hinttext_stop = 0, hinttext_active = 0,
                  hinttext_active_zero_returns = 0, hinttext_active_nonzero_returns = 0, hinttext_update = 0,
                  hinttext_advance = 0, hinttext_accept = 0;
    // A returned value rather than a count, printed in decimal beside the counts of zero and
    // nonzero returns.
    std::uint32_t hinttext_active_last_return = 0;
};

/// The game's own data the native probe reads at the end of the run.
struct RouteReadout {
    std::uint64_t weapon_stat_shots = 0;
    std::uint64_t weapon_stat_hits = 0;
    std::uint64_t weapon_stat_kills = 0;
    ActorReadout player;
    ActorReadout hints;
    std::uint32_t hints_state = 0;
    // Twelve words print as one string of 107 characters: 96 digits and 11 commas.
    std::array<std::uint32_t, 12> hints_state_words{};
    std::uint32_t orvo_tusk_callback = 0;
    // Starts with all bits set, so a field that was never filled prints as 4294967295 and can't be
    // taken for section 0.
    std::uint32_t orvo_tusk_callback_section = 0xFFFF'FFFFu;
    std::uint32_t orvo_tusk_callback_offset = 0;
    ActorReadout orvo_tusk;
    std::uint32_t orvo_tusk_state = 0;
    std::array<std::uint32_t, 4> orvo_tusk_state_words{};
    std::uint32_t hinttext_section_base = 0;
    std::array<std::uint32_t, 16> hinttext_state_words{};
    std::array<std::uint32_t, 8> runlink_module7_words{};
};

// Printed at the top level of the native probe line, after the nested route object, with "_calls"
// added to each name.
struct OsServiceCounters {
    std::uint64_t queue_create = 0, queue_send = 0, queue_recv = 0, sp_task_load = 0, sp_task_start = 0,
                  controller_read_start = 0, controller_get_data = 0, vi_swap = 0;
};

// Everything format_native_probe_line needs. It reads no other source, so the values must be
// complete before the call.
struct NativeProbeValues {
    std::uint32_t retrace_target = 0;
    std::uint32_t poll_target = 0;                 // not 0: a poll run
    std::uint64_t vi_retraces = 0;
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_interrupts = 0;
    std::uint64_t vi_messages_delivered = 0;
    std::uint64_t mmio_accesses = 0;
    std::uint64_t unsupported_accesses = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t pi_dma = 0;
    std::uint64_t overlay_publications = 0;
    // Copied into the line between quotes without escaping, as are hle_counts, thread_summary and
    // both hashes; none may contain a quote or a backslash.
    std::string overlay_sequence;
    RouteCallCounters route_calls;
    RouteReadout route;
    std::uint64_t controller_events = 0;
    std::uint64_t generated_calls = 0;
    std::uint64_t mapped_calls = 0;
    OsServiceCounters os_calls;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t graphics_commands = 0;
    std::uint64_t graphics_triangles = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t decoded_audio_tasks = 0;
    AudioDeviceCounters audio;
    std::uint64_t ai_submission_overflows = 0;
    bool frame_captured = false;
    std::uint64_t input_replay_events = 0;
    ControllerCounters controller;
    std::uint32_t front_mode = 0;
    bool flash_path_configured = false;
    bool flash_image_loaded = false;
    bool flash_image_created = false;
    std::uint64_t flash_persist_count = 0;
    // The format function reads this by index, 0 to 3, so reordering the states would put counts
    // under the wrong keys.
    std::array<std::uint64_t, 4> threads_by_state{};   // stopped, runnable, blocked, finished
    std::string hle_counts;
    std::string thread_summary;
    // Signed, with -1 until it is set, so thread 0 stays distinct from no value; it is printed
    // through the signed writer.
    std::int32_t controller_read_thread = -1;
    std::uint32_t si_queue = 0;
    std::uint32_t si_queue_valid = 0;
    std::uint64_t si_receive_calls = 0;
    std::uint32_t last_si_receive_return = 0;
    std::uint32_t last_si_receive_block = 0;
    // Sixteen words in one string of 143 characters: 128 digits and 15 commas.
    std::array<std::uint32_t, 16> last_si_dispatch_trace{};
    std::uint64_t journal_events = 0;
    std::uint64_t journal_entries = 0;
    bool journal_overflow = false;
    std::string state_hash;
    std::string journal_hash;
};

// One element of the actor trace. The name and position are raw 32-bit words, passed to the format
// as unsigned values and not decoded.
struct ActorTraceItem {
    std::uint32_t index = 0;
    std::uint32_t actor = 0;
    std::array<std::uint32_t, 2> name_words{};
    std::array<std::uint32_t, 3> position_words{};
};

/// Each text ends in a line feed.
std::string format_play_line(const PlayLineValues& values);
// Like format_play_line, returns an empty string instead of a cut line when the text doesn't fit
// its buffer, so a caller can test for empty.
std::string format_stable_boot_line(const StableBootValues& values);
// Has no limit on the length of the line as a whole; only its head goes through a fixed buffer.
std::string format_native_probe_line(const NativeProbeValues& values);
// Keeps the items in the order of the vector and accepts an empty one.
std::string format_actor_trace_line(const std::vector<ActorTraceItem>& items);

/// "%08x" items joined by commas.
std::string join_words(const std::uint32_t* words, std::size_t count);

}  // namespace zvk::boot::native::detail
