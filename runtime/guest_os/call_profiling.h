#pragma once
// Where host time goes on the translated-call path: the self and total cost of every guest
// function called through dispatch, and the records of one game update's growth of the runtime's
// counters, written into the gameplay trace when the update returns.

#include <cstdint>
#include <unordered_map>

#include "platform/thread_time.h"
#include "runtime/guest_os/baton_executor.h"
#include "runtime/guest_os/native_replacements.h"

namespace zvk::console {
class MmioMonitor;
}
namespace zvk::execution {
struct ExecutionSession;
}

namespace zvk::guest_os {

class GameCallPath;
struct ColdOverlayState;
struct DispatchSession;
struct TranslatedCall;

struct FunctionCost {
    std::uint64_t self_ns = 0;
    std::uint64_t total_ns = 0;
    std::uint64_t calls = 0;
};

inline constexpr std::size_t function_cost_records = 20;
inline constexpr std::uint32_t game_vi_frame_sync = 0x8005'4FBC;

/// The frame sync's globals as the game's bindings name them; the session reads them.
struct ViSyncGlobals {
    std::uint32_t current_level = 0;
    std::uint32_t video_delta_time = 0;
    std::uint32_t video_delta_counter = 0;
    std::uint32_t skip_video_delta_adjust = 0;
};

/// The peripheral interface's cartridge ROM DMA counters, as the monitor's PI model keeps them.
struct RomDmaCounters {
    std::uint64_t transfers = 0;
    std::uint64_t bytes = 0;
    std::uint64_t modelled_ticks = 0;
    std::uint64_t charged_ticks = 0;
    std::uint64_t instant_transfers = 0;
};

/// The counters an update's records carry, read before and after the update from their owners.
/// Counters of subsystems this build lacks stay 0.
struct UpdateCounters {
    std::uint64_t clock = 0;
    std::uint64_t idle_ticks = 0;
    std::uint64_t retired = 0;
    std::int64_t host_ns = 0;
    std::uint64_t host_wait_us = 0;
    std::uint64_t native_shadow_filter_runs = 0;
    std::uint64_t batched_instructions = 0;
    std::uint64_t batches = 0;
    std::uint64_t slow_passes = 0;
    std::uint64_t slow_path_ns = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t dispatch_prefix_ns = 0;
    std::uint64_t dispatch_prefix_count = 0;
    std::uint64_t overlay_load_ns = 0;
    std::uint64_t overlay_loads = 0;
    RomDmaCounters rom_dma{};
    std::uint64_t rom_api_calls = 0;
    std::uint64_t rom_api_bytes = 0;
    std::uint64_t native_arctan_calls = 0;
    std::uint64_t native_sin_cos_calls = 0;
    std::uint64_t native_diff_angle_calls = 0;
    std::uint64_t native_cache_walks = 0;
    /// The native collision path's counters, with the switch on and the path present.
    bool collision = false;
    CollisionCounters collision_counters{};
    std::uint64_t collision_attempts = 0;
    std::uint64_t collision_runs = 0;
    CycleSample cycles{};
    SwitchTiming switches{};
    platform::CpuTimes process{};
};

/// An update's cycles on its thread: counted only when both samples are valid, of one owner, and
/// the count did not go back.
struct ThreadCycles {
    bool same_thread = false;
    std::uint64_t cycles = 0;
};
ThreadCycles thread_cycles_between(const CycleSample& before, const CycleSample& after) noexcept;

/// The session's call profiling; `attach` puts its work into the path's lists.
class CallProfiling {
public:
    CallProfiling(DispatchSession& session, execution::ExecutionSession* execution,
                  const console::MmioMonitor* monitor) noexcept
        : m_session(session), m_execution(execution), m_monitor(monitor) {}

    void attach(GameCallPath& path);
    /// The per-call cost work, attached only while the cost profiling is on.
    void attach_costs(GameCallPath& path);

    /// The function-stage profiling mode is set: the frame sync also writes the work buckets.
    bool function_profile = false;
    /// The `native_recovery` switch, as the frame sync's enter record shows it.
    bool native_recovery = true;
    /// ZVK_DIAGNOSTIC_RESIDENT_MATH and ZVK_DIAGNOSTIC_NATIVE_CACHE_ALL: their records carry the
    /// growth of the math leaves' and the cache walk's counters.
    bool resident_math = false;
    bool native_cache_all = false;
    /// Thread cycle sampling (ZVK_DIAGNOSTIC_UPDATE_CYCLES): an update's cycles on its thread.
    bool update_cycles = false;
    /// The guest-thread transport's executor once the guest run has one; null before, and in a
    /// run without the game's OS. Its samples and switch timing feed the cycle and wake records.
    const BatonExecutor* executor = nullptr;

    /// Cost start directly before the call; the accounting after it.
    void start_call(TranslatedCall& call) noexcept;
    void account_call(TranslatedCall& call);
    /// At the main update with the gameplay trace open: notes before, records after.
    void note_update();
    void record_update();
    /// Around `game.viFrameSync` with the gameplay trace open.
    void record_vi_sync_enter();
    void record_vi_sync_return(const TranslatedCall& call);

    std::unordered_map<std::uint32_t, FunctionCost> function_costs;
    std::uint64_t nested_self_ns = 0;

private:
    UpdateCounters read_counters() const noexcept;
    ViSyncGlobals read_vi_sync_globals() const;
    void record_cache_statistics(const char* event);
    void record_work_buckets(std::uint32_t level);
    void record_function_costs();

    DispatchSession& m_session;
    execution::ExecutionSession* m_execution;
    const console::MmioMonitor* m_monitor;
    const ColdOverlayState* m_overlays = nullptr;   // the path's, once attached
    UpdateCounters m_before{};
    bool m_noted = false;
    std::uint64_t m_sync_vi = 0;
    std::uint64_t m_sync_clock = 0;
};

}  // namespace zvk::guest_os
