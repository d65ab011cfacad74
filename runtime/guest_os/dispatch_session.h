#pragma once
// What `dispatch` keeps of a game session: its modes, counters, binding cache, journal, the
// session's view of the console OS that the translated-OS observers maintain, and the interfaces
// through which it reaches the rest of the session. The session record holds one and registers
// it as the one-shot handler's data.

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/call_steps.h"
#include "runtime/guest_os/game_memory.h"
#include "runtime/guest_os/internal/guest_timer_queue.h"
#include "runtime/guest_os/hook_chain.h"
#include "runtime/guest_os/native_replacements.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/internal/native_service_table.h"
#include "runtime/guest_os/internal/per_call_checks.h"
#include "runtime/guest_os/internal/sdk_binding.h"
#include "runtime/guest_os/internal/service_journal.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::guest_os {

class ThreadScheduler;
struct SectionMetadata;

struct SdkBindingCacheEntry {
    std::uint32_t key = 0;
    std::uint64_t binding_index = no_sdk_binding;
    const SectionMetadata* section_metadata = nullptr;   // the translated-call path's
    bool valid = false;
};

inline constexpr std::size_t binding_cache_slots = 512;

constexpr std::size_t binding_cache_slot(std::uint32_t address) noexcept {
    return ((address >> 2) ^ (address >> 12)) & (binding_cache_slots - 1);
}

/// The services of the rest of the session that the translated-OS observers and the bookkeeping
/// call. Each stands for the named service of its subsystem.
class DispatchHost {
public:
    virtual ~DispatchHost() = default;
    /// Native OS mode, each call after its charge: the due SI completion and the due guest
    /// timers; `guest_address` is the call's.
    virtual void deliver_due_guest_work(std::uint32_t guest_address) = 0;
    virtual void write_progress_snapshot(std::string_view stage) = 0;

    /// Before the translated osContStartReadData: SI read count, ground readout window, the
    /// host input poll and the pad records copied into the PIF model.
    virtual void controller_read_start_before() = 0;
    /// After it: the ground readout window and the controller-poll target.
    virtual void controller_read_start_after(bool body_returned_zero) = 0;
    /// Before the translated osContGetReadData: the ground readout.
    virtual void controller_get_data_before() = 0;
    /// Native osContStartReadData of a played or replayed run: one host input poll, its pads as
    /// the dispatcher's pad records (`devices.pads`), and the poll's hash record when those are on.
    virtual void controller_poll() {}
    /// The game initialises its controllers natively: the host devices are updated with a look for
    /// game controllers. Answers the mask of connected ports, bit i for port i.
    virtual std::uint8_t initialise_controllers() { return 0; }
    /// The SP model has a task running or pending.
    virtual bool sp_task_active() = 0;
    /// osSpTaskStartGo of the task at `task`: the RCP work trace.
    virtual void sp_task_start(std::uint32_t task) = 0;
    /// May perform the body of a translated OS routine natively (cache walk, fast paths); true
    /// when it did.
    virtual bool replace_os_body(SdkRoutine routine, DispatchCall& call) = 0;
    virtual bool validate_vi_mode(const guest_os::GuestMemoryView& view, std::uint32_t mode) = 0;
    /// osViBlack and osViSetSpecialFeatures as the VI model sees them; the latter answers the VI
    /// model's control register after it (`control`, the dispatcher's own, without a model).
    virtual void apply_vi_black(bool black) = 0;
    virtual std::uint32_t apply_vi_special_features(std::uint32_t features, std::uint32_t control) = 0;
    /// osViSwapBuffer to `framebuffer`: the scene trace.
    virtual void vi_buffer_swapped(std::uint32_t framebuffer) = 0;
    /// The game sent its retrace message: process and present a video field.
    virtual void process_vi_field(std::uint32_t guest_address) = 0;
    /// The retrace made `framebuffer` current: its field registers are latched; false when its
    /// origin would leave the renderer's RAM image.
    virtual bool latch_vi_field(std::uint32_t /*framebuffer*/) { return true; }
    /// A retrace was consumed (`progress().vi_retraces` already counts it): breadcrumb, mouse diagnostics,
    /// hash records, the "retrace" progress snapshot and the retrace target.
    virtual void retrace_consumed() = 0;
    /// After any translated OS routine with its entry arguments and result: the records of other
    /// subsystems (ground pad delivery, audio notify).
    virtual void os_call_returned(SdkRoutine routine, const DispatchCall& call, std::uint64_t v0) = 0;
    /// A line of the session's event trace named `name`, valued by the controller poll count.
    virtual void write_event_line(std::string_view /*name*/) {}
    /// The same line valued by `value`.
    virtual void write_event_value_line(std::string_view /*name*/, std::uint64_t /*value*/) {}
};

/// The translated-function path of `dispatch` (section metadata, overlays, observers, edits and
/// profiling around the game's translated function). Without one, `dispatch` runs the registered
/// translated function directly and traps an address that has none.
class TranslatedCallPath {
public:
    virtual ~TranslatedCallPath() = default;
    /// Performs the call completely or ends the run.
    virtual void run(DispatchCall& call) = 0;
};

/// Function-stage profiling of the game's calls; the session holds one only while its function
/// profiling is on. Every `enter` of a call is matched by one `leave`, also when the call leaves
/// `dispatch` by an exception.
class FunctionProfiler {
public:
    virtual ~FunctionProfiler() = default;
    virtual void enter(std::uint32_t guest_address, const zadezo_context& ctx) noexcept = 0;
    virtual void leave(std::uint32_t guest_address, const zadezo_context& ctx) noexcept = 0;
};

/// The latest cartridge DMA of the native OS.
struct PiDmaRecord {
    std::uint32_t device_address = 0;
    std::uint32_t ram_address = 0;
    std::uint32_t size = 0;
};

struct ViEvent {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    std::uint32_t retrace_count = 0;
};

struct EventRegistration {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
};

struct NativeThread {
    std::uint32_t address = 0;            // the guest thread record
    std::int32_t index = -1;              // its scheduler thread
};

/// The VI registers the native OS's video services set while no VI device model runs.
struct NativeViRegisters {
    std::uint32_t control = 0;
    std::uint32_t h_start = 0;
};

/// The SI completion timed by the guest clock.
struct SiDeadline {
    std::uint64_t deadline = 0;
    bool armed = false;
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
};

/// What the interrupt side delivered, as the probe reports read it.
struct InterruptEventCounters {
    std::uint64_t retraces = 0;
    std::uint64_t si_completions = 0;
    std::uint64_t events = 0;
    std::uint64_t timer_messages_dropped = 0;   // fired timers whose queue was full
};

inline constexpr std::uint32_t pause_request_address = 0xFFFF'FFFE;
inline constexpr std::uint32_t si_pending_overflow = 0xFFFF'FFFF;
inline constexpr std::uint64_t si_completion_ticks = 2'568;
inline constexpr std::uint64_t vi_field_ticks = 781'250;
inline constexpr std::uint64_t vi_frame_budget_factor = 20;
inline constexpr std::uint64_t native_os_call_ticks = 64;
inline constexpr std::uint64_t os_clock_trace_instruction_limit = 1'000'000;
inline constexpr std::uint64_t dispatch_snapshot_retraces = 5'683;

struct DispatchSession {
    DispatchSession() = default;
    DispatchSession(const DispatchSession&) = delete;
    DispatchSession& operator=(const DispatchSession&) = delete;

    /// Ends the run through the session's trap (its own when none is attached).
    [[noreturn]] void fail(std::string_view category, std::string_view operation,
                           std::uint32_t guest_target) noexcept;
    execution::HostClock& clock() const noexcept {
        return host_clock != nullptr ? *host_clock : execution::steady_host_clock();
    }
    diagnostics::TrapSession& trap_session() noexcept { return trap != nullptr ? *trap : m_own_trap; }
    std::uint64_t guest_clock() const noexcept { return timing != nullptr ? timing->clock : 0; }
    /// The session's retrace, poll and update counts and its RSP tasks: the execution session's
    /// records once `share_execution_records` named them, the dispatcher's own before (a
    /// dispatcher on its own).
    execution::GuestProgress& progress() noexcept { return *m_progress; }
    const execution::GuestProgress& progress() const noexcept { return *m_progress; }
    execution::RspTasks& rsp_tasks() noexcept { return *m_rsp; }
    const execution::RspTasks& rsp_tasks() const noexcept { return *m_rsp; }
    void share_execution_records(execution::GuestProgress& progress, execution::RspTasks& rsp) noexcept {
        m_progress = &progress;
        m_rsp = &rsp;
    }

    // ---- Interfaces to the rest of the session ----------------------------------------------
    execution::CpuTimingState* timing = nullptr;      // guest clock and retired instructions
    diagnostics::TrapSession* trap = nullptr;
    DispatchHost* host = nullptr;                     // null: no neighbouring services
    TranslatedCallPath* translated_calls = nullptr;
    execution::HostClock* host_clock = nullptr;       // null: the process steady clock
    /// The game's records as its bindings read them; null: the dispatcher reads no game record.
    const GameMemoryReader* game_memory = nullptr;
    ThreadScheduler* scheduler = nullptr;
    FunctionProfiler* function_profiler = nullptr;    // null: function profiling off
    /// The MMIO monitor's `unsupported_access` word; null without a monitor.
    const std::uint32_t* mmio_unsupported_access = nullptr;
    /// The RCP interrupt mask the hardware model holds; null without one.
    const std::uint32_t* rcp_interrupt_mask = nullptr;
    diagnostics::GameplayTrace* gameplay_trace = nullptr;
    std::ostream* os_clock_trace = nullptr;           // the guest OS clock trace; null while closed
    std::ostream* timing_trace = nullptr;             // null while closed
    const std::string* progress_output = nullptr;     // the progress snapshot path; the watch runs while non-empty
    /// The run's retrace target; the field budget is 20 times it. Null or 0: no budget.
    const std::uint32_t* retrace_target = nullptr;

    // ---- Tables -----------------------------------------------------------------------------
    SdkBindingTable bindings;
    HookChain hooks;
    CallSteps steps;
    CallStepState call_steps;   // the steps' switches, services and counters
    NativeServiceTable native_services;
    /// The native replacements at the translated call: their switches and counters.
    NativeReplacements replacements;

    // ---- Modes, fixed at set-up -------------------------------------------------------------
    bool translated_os = false;
    bool guest_leaf_checks = false;
    bool initialize_closure = false;
    bool cpu_costs_enabled = false;
    bool native_threads = false;
    bool retrace_trace = false;

    // ---- Counters -----------------------------------------------------------------------------
    std::uint64_t dispatches = 0;
    std::uint64_t mapped_calls = 0;
    std::uint64_t generated_calls = 0;
    std::array<std::uint64_t, sdk_binding_count> hle_counts{};
    std::uint64_t dispatch_prefix_ns = 0;
    std::uint64_t dispatch_prefix_count = 0;
    diagnostics::DispatchRing recent_dispatch;
    std::array<SdkBindingCacheEntry, binding_cache_slots> binding_cache{};
    WatchWords watch;
    ServiceJournal journal;
    TracedCalls traced_calls;
    std::array<std::uint32_t, 2> routine_context_words{};

    // ---- The session's view of the console OS -----------------------------------------------
    bool os_initialized = false;
    bool controller_initialized = false;
    std::set<std::uint32_t> known_queues;
    std::map<std::uint32_t, EventRegistration> event_registrations;
    ViEvent vi_event;
    std::uint32_t vi_mode = 0;
    bool vi_black = false;
    std::uint32_t vi_special_features = 0;
    NativeViRegisters vi_registers;
    std::uint32_t current_framebuffer = 0;
    std::uint32_t next_framebuffer = 0;
    diagnostics::ExecutionWindow focus_window;
    std::uint64_t queue_create_calls = 0;
    std::uint64_t queue_send_calls = 0;
    std::uint64_t queue_recv_calls = 0;
    std::uint64_t sp_task_load_calls = 0;
    std::uint64_t sp_task_start_calls = 0;
    std::uint64_t controller_get_data_calls = 0;
    std::uint64_t vi_swap_calls = 0;
    /// Translated OS calls whose body the host performed natively (the fast-path hooks).
    std::uint64_t host_replaced_bodies = 0;

    // ---- The native OS's time, timers and interrupt side -------------------------------------
    std::uint64_t time_base = 0;          // the time given to osSetTime
    std::uint64_t time_base_clock = 0;    // the guest clock at that osSetTime
    GuestTimerQueue timers;
    std::uint32_t si_pending = 0;         // SI completions owed; si_pending_overflow counts as overflow
    bool si_deadline_mode = false;        // SI completions timed by `si_deadline`, else at the next retrace
    SiDeadline si_deadline;
    EventRegistration vi_interrupt_event; // OS event 7, kept apart from the game's retrace event
    /// Consecutive non-blocking receives that found each queue empty; every retrace clears them.
    std::map<std::uint32_t, std::uint32_t> empty_poll_counts;
    InterruptEventCounters interrupt_events;
    PiDmaRecord last_pi_dma;

    // ---- The native OS's threads and message queues -----------------------------------------
    std::uint32_t boot_priority = 0;      // osGetThreadPri(0) while no guest thread runs
    std::map<std::uint32_t, std::int32_t> thread_index_by_address;
    std::vector<NativeThread> threads;    // in creation order
    std::vector<std::uint32_t> thread_entries;
    /// The MI mask each scheduler thread had when it was last switched out, by thread index.
    std::vector<std::uint32_t> thread_mask_indices;
    bool vi_manager_substituted = false;
    std::uint64_t forced_yields = 0;      // polling threads stopped so the next retrace comes
    std::uint32_t last_receive_queue = 0;
    std::uint32_t last_receive_flags = 0;
    std::uint32_t last_receive_result = 0;
    std::uint64_t successful_receives = 0;
    std::uint64_t failed_receives = 0;
    std::uint64_t blocking_receives = 0;
    /// Receives on the queue of OS event 5, and ra and the block flag of the latest.
    std::uint64_t si_receive_calls = 0;
    std::uint32_t last_si_receive_return = 0;
    std::uint32_t last_si_receive_block = 0;
    /// The 16 latest dispatched addresses at the latest blocking SI receive, oldest first.
    std::array<std::uint32_t, 16> last_si_dispatch_trace{};

    // ---- The native OS's devices ---------------------------------------------------------------
    NativeDeviceState devices;

private:
    diagnostics::TrapSession m_own_trap;
    execution::GuestProgress m_own_progress;
    execution::GuestProgress* m_progress = &m_own_progress;
    execution::RspTasks m_own_rsp;
    execution::RspTasks* m_rsp = &m_own_rsp;
};

}  // namespace zvk::guest_os
