#pragma once
// Function-stage profiling of the game routines `dispatch` serves: per game frame, the wall time
// and host time of each routine, nested calls apart from their callers, written to the gameplay
// trace when the frame's outermost stage closes. The dispatcher's `FunctionProfileScope` calls
// `enter` first and `leave` last on every call; the stages live per line of execution.

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

inline constexpr std::size_t frame_start_routines = 3;
inline constexpr std::size_t detailed_routines = 18;

/// The routines that may start a frame and the detailed ones, of the linked program.
struct ProfiledRoutines {
    std::array<std::uint32_t, frame_start_routines> frame_starts{};
    std::array<std::uint32_t, detailed_routines> detailed{};
    std::uint32_t audio_frame = 0;   // game.n_alAudioFrame
    bool starts_frame(std::uint32_t address) const noexcept;
    bool is_detailed(std::uint32_t address) const noexcept;
};
/// The revision's routines; the main update and the display-list start are the linked program's.
ProfiledRoutines profiled_routines(const console::RenderHookAddresses& hooks) noexcept;

struct FunctionProfileSettings {
    std::uint32_t mode = 0;          // 1 the detailed routines, 2 every routine, 3 any routine starts a frame
    std::uint64_t first_vi = 0;      // the VI window [first, last)
    std::uint64_t last_vi = 0;
};

/// What "audio-frame-call" shows of the host audio output.
struct AudioFrameReading {
    std::uint64_t queued_samples = 0;   // 0 unless the output plays
    std::uint32_t flags = 0;            // bit 31 the queue is empty, bit 30 it ever took bytes
    std::uint64_t underruns = 0;
};

/// What the profiler reads of the session besides the dispatcher: the execution session (idle
/// ticks, pacing time, work buckets; may be null) and the guest run's executor once it has one.
struct FunctionProfileSession {
    guest_os::DispatchSession& dispatch;
    execution::ExecutionSession* execution = nullptr;
    const guest_os::BatonExecutor* const* executor = nullptr;
    std::function<AudioFrameReading()> audio;
};

/// One reading of the clocks a stage is measured by.
struct ProfileSnapshot {
    std::int64_t steady_ns = 0;
    std::uint64_t executor_cycles = 0;
    std::uint64_t pacing_us = 0;
    std::uint64_t retired = 0;
    std::uint32_t thread = 0;
    bool valid = false;
};

inline constexpr std::size_t profile_stage_limit = 512;
inline constexpr std::size_t profile_entry_limit = 16'384;

struct ProfileStage {
    std::uint32_t guest_address = 0;
    std::uint32_t parent = 0;
    ProfileSnapshot opened{};
    std::uint64_t child_wall = 0;
    std::uint64_t child_host = 0;
    bool wall_valid = true;
    bool host_valid = true;
};

struct ProfileEntry {
    std::uint32_t guest_address = 0;
    std::uint32_t parent = 0;
    std::uint64_t count = 0;
    std::uint64_t wall = 0;
    std::uint64_t wall_exclusive = 0;
    std::uint64_t cycles = 0;
    std::uint64_t cycles_exclusive = 0;
    std::uint64_t pacing_us = 0;
    std::uint64_t retired = 0;
    std::uint64_t longest_wall = 0;
    std::uint64_t longest_cycles = 0;
    bool wall_valid = true;
    bool host_valid = true;
};

/// FNV-1a over the 8 bytes of (guest address, parent).
struct ProfileKeyHash {
    std::size_t operator()(std::uint64_t key) const noexcept;
};

/// What one detailed stage keeps from its entry for the records at its end.
struct DetailedEntry {
    std::uint32_t guest_address = 0;
    std::uint32_t a0 = 0;
    std::uint32_t current_thread = 0;
    std::array<std::uint64_t, 6> buckets{};
    std::array<std::uint64_t, execution::timing_statistics_count> statistics{};
    std::uint64_t vi = 0;
    std::uint64_t clock = 0;
    std::uint64_t retired = 0;
    std::uint64_t skipped = 0;
};

/// The stages of one line of execution; boxed per execution.
struct ProfileThreadData {
    ProfileThreadData();
    std::array<ProfileStage, profile_stage_limit> stages{};
    std::uint64_t open = 0;
    std::uint64_t overflow = 0;
    std::uint64_t calls = 0;
    bool frame_wall_valid = true;
    bool frame_host_valid = true;
    std::unordered_map<std::uint64_t, std::uint32_t, ProfileKeyHash> index;
    std::vector<ProfileEntry> entries;
    // What each open `enter` did, innermost last: 0 nothing, 1 a stage or an overflow, 2 with a
    // detailed entry.
    std::vector<std::uint8_t> scopes;
    std::vector<DetailedEntry> detailed;
    // The frame's start.
    std::uint64_t start_vi = 0;
    std::uint64_t start_record = 0;
    std::uint32_t start_thread = 0;
    std::uint64_t start_process_cycles = 0;
    bool start_process_valid = false;
    std::uint64_t start_switches = 0;
    guest_os::CycleSample start_cycles{};
    guest_os::CycleSample start_thread_cycles{};
};

/// Pops and accounts the top stage at `now`; true when no stage is left open.
bool close_profile_stage(ProfileThreadData& data, const ProfileSnapshot& now);

class FunctionStageProfiler final : public guest_os::FunctionProfiler {
public:
    FunctionStageProfiler(FunctionProfileSession session, FunctionProfileSettings settings,
                          ProfiledRoutines routines) noexcept;

    void enter(std::uint32_t guest_address, const zadezo_context& ctx) noexcept override;
    void leave(std::uint32_t guest_address, const zadezo_context& ctx) noexcept override;

    ProfileSnapshot take_snapshot() const noexcept;
    const FunctionProfileSettings& settings() const noexcept { return m_settings; }

private:
    void open(ProfileThreadData& data, std::uint32_t guest_address, const zadezo_context& ctx);
    void start_frame(ProfileThreadData& data);
    void keep_detailed(ProfileThreadData& data, std::uint32_t guest_address, const zadezo_context& ctx);
    void record_detailed_end(const DetailedEntry& entry);
    void record_audio_frame(const zadezo_context& ctx);
    void emit_frame(ProfileThreadData& data);
    bool tracing() const noexcept;
    void record(const char* event, const std::uint64_t* values, std::size_t count) noexcept;
    std::uint32_t guest_word(std::uint32_t address) const noexcept;
    std::uint64_t skipped_cycles() const noexcept;

    FunctionProfileSession m_session;
    FunctionProfileSettings m_settings;
    ProfiledRoutines m_routines;
    // Bit (address >> 2) & 63 of each detailed routine: the others pay a mask test.
    std::uint64_t m_detailed_filter = 0;
};

/// This line of execution's stages (a thread's own where no execution context is set).
ProfileThreadData& profile_thread_data();

}  // namespace zvk::game
