#pragma once
// The progress document: one JSON line of the session's counters and recent-event rings,
// rewritten at most once every 30 retraces so that a watcher outside sees how far a run got.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::diagnostics {

class AsyncSnapshots;

inline constexpr std::uint64_t progress_snapshot_interval = 30;

/// What the document shows, each value as the record that owns it keeps it; values of subsystems
/// this build lacks are their empty state. Rings are oldest first.
struct ProgressValues {
    std::uint64_t vi_retraces = 0;
    std::uint64_t front_mode = 0;
    std::uint64_t dispatches = 0;
    std::uint32_t last_dispatch = 0;
    std::uint64_t generated_calls = 0;
    std::uint64_t timing_game_updates = 0;
    std::uint64_t audio_device_underruns = 0;
    std::uint64_t audio_device_overruns = 0;
    std::uint64_t mapped_calls = 0;
    std::uint64_t receive_successes = 0;
    std::uint64_t receive_empties = 0;
    std::uint64_t receive_blocks = 0;
    std::uint32_t last_receive_queue = 0;
    std::uint64_t last_receive_block = 0;
    std::int32_t last_receive_result = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t presented_frames = 0;
    std::uint32_t vi_current_framebuffer = 0;
    std::uint32_t vi_next_framebuffer = 0;
    std::uint32_t graphics_color_image = 0;
    /// Data pointer, colour image, VI framebuffer, matrix commands, vertices loaded, guard-band
    /// vertices, triangles drawn.
    std::vector<std::array<std::uint32_t, 7>> recent_graphics_targets;
    std::uint64_t decoded_audio_tasks = 0;
    std::uint64_t controller_samples = 0;
    std::uint64_t non_neutral_controller_samples = 0;
    std::uint64_t non_neutral_controller_writes = 0;
    std::uint64_t game_pressed_observations = 0;
    std::uint64_t game_stick_observations = 0;
    std::int64_t last_game_stick_x = 0;
    std::int64_t last_game_stick_y = 0;
    std::uint64_t menu_stick_observations = 0;
    std::int64_t last_menu_stick_x = 0;
    std::int64_t last_menu_stick_y = 0;
    std::uint64_t ai_register_writes = 0;
    std::uint64_t ai_buffer_submissions = 0;
    std::uint32_t ai_dram_address = 0;
    std::uint64_t ai_length = 0;
    std::uint64_t ai_control = 0;
    std::uint64_t ai_dac_rate = 0;
    std::uint64_t ai_bit_rate = 0;
    std::uint64_t audio_task_us = 0;
    std::uint64_t graphics_prepare_us = 0;
    std::uint64_t graphics_submit_us = 0;
    std::uint64_t graphics_present_us = 0;
    std::uint64_t host_frame_interval_max_us = 0;
    std::uint64_t present_interval_max_us = 0;
    std::uint64_t graphics_prepare_max_us = 0;
    std::uint64_t graphics_submit_max_us = 0;
    std::uint64_t graphics_present_max_us = 0;
    std::array<std::uint64_t, 3> host_frames_over{};   // 25, 50 and 100 ms
    /// The game's matrix conversions: source, destination, four source words before and four
    /// destination words after the call.
    std::vector<std::array<std::uint32_t, 10>> recent_matrix_conversions;
    /// The game's matrix concatenations: a0, a1, a2, eight argument words before and the
    /// first result word after the call.
    std::vector<std::array<std::uint32_t, 12>> recent_matrix_cats;
    /// Address, old and new value, previous dispatch, the one before, guest address, ra.
    std::vector<std::array<std::uint32_t, 7>> recent_matrix_watch;
    std::array<std::uint32_t, 6> poison_matrix_watch{};
    std::vector<std::uint32_t> poison_dispatch_history;
    std::uint32_t materialize_reject_reason = 0;
    std::uint32_t materialize_reject_address = 0;
    std::uint32_t materialize_reject_word0 = 0;
    std::uint32_t materialize_reject_word1 = 0;
    std::uint32_t materialize_parent_address = 0;
    std::uint32_t materialize_parent_word0 = 0;
    std::uint32_t materialize_parent_word1 = 0;
    std::uint32_t materialize_block_address = 0;
    std::uint32_t materialize_parent_segment_base = 0;
    std::vector<std::uint32_t> recent_dispatches;
};

/// The document for `stage`, keys in their fixed order, ending "}\n".
std::string progress_document(const ProgressValues& values, std::string_view stage);

/// At the first stage point of each retrace that is a multiple of 30, with a progress `path`
/// (empty: no documents): marks `retrace` as the last one written and answers true, and the
/// caller hands the document over.
bool progress_snapshot_due(const std::string& path, std::uint64_t& last_retrace, std::uint64_t retrace) noexcept;

/// Hands the document for `path` to the snapshot writer; a refused or failed write loses that
/// document only.
void submit_progress_document(AsyncSnapshots& snapshots, const std::string& path, std::string document) noexcept;

}  // namespace zvk::diagnostics
