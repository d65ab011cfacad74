#pragma once
// The settings of the automated probe runs: per-update probe files beside the retrace hash,
// point probes, poll probes, profiling and clock recording, and the watches. Read by the same
// session reader as the other settings, at their own steps.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/environment_table.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native {

struct SessionSettings;
struct SetupFacts;

struct UpdateProbeSettings {
    bool update_hashes = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> focus;  // first and last update
    std::optional<std::uint32_t> update_word;
    std::optional<std::uint32_t> watch_word;
    std::optional<std::uint32_t> entry_target;
    bool entry_fpu = false;
    bool entry_memory = false;
    bool entry_gpr = false;
};

struct PointProbeSettings {
    std::vector<std::uint32_t> pcs;
    std::vector<std::uint32_t> words;
    bool device_events = false;
    bool eret_transfers = false;
    std::optional<std::uint32_t> instruction_effect_update;
    bool instruction_probe = false;
    /// Update window of the device-event and ERET-transfer traces: one update around the focus.
    std::uint32_t window_first = 0;
    std::uint32_t window_last = 0;
    static constexpr std::uint32_t instruction_effect_span = execution::rdram_size;  // all of RAM
    static constexpr std::uint32_t instruction_effect_limit = 0x20000000;
};

struct PollProbeSettings {
    std::string poll_trace_path;
    bool poll_hashes = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> event_ranges;  // one or two
    bool controller_return = false;
};

struct ProfilingSettings {
    std::string cutscene_request_path;
    std::optional<std::uint32_t> quorl_warp_vi;
    std::uint32_t function_profile = 0;  // mode 1..3, 0 off
    std::uint32_t profile_first_vi = 3300;
    std::uint32_t profile_last_vi = 4500;
    bool update_cycles = false;
    bool host_stages = false;
    std::vector<std::uint32_t> trace_calls;
    std::vector<std::uint32_t> scope_calls;
    std::vector<std::uint16_t> print_types;
    bool mmio_profile = false;
    bool cpu_costs = false;
    bool gpu_costs = false;
    std::uint32_t clock_boundary_vi = 0;  // 0: no boundary
    std::uint32_t clock_stall_ms = 0;     // 0: no stall
    bool native_audio_source = false;
    bool native_audio_playback = false;
    std::string clock_record_path;
    std::string clock_replay_path;
    std::uint32_t clock_sample_limit = 16'000'000;
    std::uint32_t clock_release_vi = 0;
    bool native_rom_completion = false;
    bool native_rom_api = false;
    /// On with the host clock flag and no clock boundary.
    bool inline_budget_mode = false;

    static constexpr std::uint32_t cutscene_request_limit = 192;
    static constexpr std::uint32_t clock_stream_buffer = 64 * 1024;
    /// With CPU or GPU costs the renderer host must claim the GPU timing hook.
    bool needs_gpu_timing() const noexcept { return cpu_costs || gpu_costs; }
};

enum class ModelPointerWatch : std::uint8_t { none, hardware, pages, on };

struct WatchSettings {
    ModelPointerWatch model_pointer_watch = ModelPointerWatch::none;
    bool abort_capture = false;
    /// SIGABRT capture: a watch, the abort switch, or an active gameplay trace with an RDRAM capture.
    bool install_abort_handler = false;
};

SetupResult read_update_probes(const Environment& env, SessionSettings& settings);
SetupResult read_point_probes(const Environment& env, SessionSettings& settings);
SetupResult read_poll_probes(const Environment& env, SessionSettings& settings);
SetupResult read_diagnostic_profiling(const Environment& env, const SetupFacts& facts, SessionSettings& settings);
SetupResult read_watches(const Environment& env, const SetupFacts& facts, SessionSettings& settings);

/// One or two ranges "a:b" separated by a comma: a <= b, b - a <= 31, b <= 1,000,000, the second
/// starting after the first ends; at most 64 characters.
bool parse_event_ranges(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out);

}  // namespace zvk::boot::native
