#pragma once
// The guest-CPU part of a game session that the runtime owns: COP0 and TLB state, the switches
// and counters of the timing model, the native clock and work buckets, and the interfaces through
// which it reaches the session's devices, continuations, traces and trap. The session record of
// the game program contains one beside its `CpuTimingState` and registers it as the hardware
// handler's data, so nothing here needs that record's definition.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/execution/cop0_state.h"
#include "runtime/execution/cpu_timing_state.h"
#include "runtime/execution/guest_progress.h"
#include "runtime/execution/memory_map.h"
#include "runtime/execution/native_clock.h"
#include "runtime/execution/runtime_entry.h"

namespace zvk::execution {

enum class MmioAccessKind : std::uint32_t { read = 0, write = 1 };

/// The devices that finish work at a guest time, in delivery order.
enum class EventSource : std::uint32_t { vi = 0, pi = 1, si = 2, compare = 3, rsp = 4, rdp = 5, ai = 6 };
inline constexpr std::uint32_t event_source_count = 7;

/// A device deadline in COUNT ticks.
inline constexpr std::uint64_t no_device_deadline = ~0ull;
struct DeviceDeadline {
    std::uint64_t clock = no_device_deadline;
    bool armed = false;
};

/// RSP task types as `osSpTaskLoad` records them and the SP model sees them.
namespace rsp_task_type {
inline constexpr std::uint32_t graphics = 1, audio = 2;
}  // namespace rsp_task_type

/// A halt release that started an RSP task, as the SP model saw it.
struct RspLaunch {
    std::uint64_t clock;
    std::uint32_t type;
};
enum class DirectAccess : std::uint32_t { sp_read = 0, sp_write = 1, mi_read = 2, mi_write = 3 };

/// The SI transfer registers as the guest OS clock trace shows them.
struct SiTransferRegisters {
    std::uint64_t transfers;         // DMAs started so far
    std::uint32_t dram_address;
    std::uint32_t pif_read_address;  // PIF_ADDR_RD64B
    std::uint32_t pif_write_address; // PIF_ADDR_WR64B
    std::uint32_t status;
};

/// The PI transfer registers as the guest OS clock trace shows them.
struct PiTransferRegisters {
    std::uint64_t transfers;         // ROM and flash DMAs started so far
    std::uint32_t dram_address;
    std::uint32_t cart_address;
    std::uint32_t read_length;
    std::uint32_t write_length;
    std::uint32_t status;
};

/// What a copy of the VI model shows at a given clock: the registers that place the image and
/// the field being scanned out.
struct ViImageState {
    std::uint32_t status = 0;        // VI_STATUS (control)
    std::uint32_t origin = 0;        // VI_ORIGIN
    std::uint32_t width = 0;         // VI_WIDTH
    std::uint32_t field = 0;         // the current field bit
};

/// The MMIO monitor as the timing model and the hardware handler use it.
class DevicePort {
public:
    virtual ~DevicePort() = default;
    /// Either of the monitor's two device-activity flags is on.
    virtual bool any_device_activity() const noexcept = 0;
    /// Direct SP access is switched on, the SP page is set up and active and no device error is recorded.
    virtual bool direct_sp_access_ready() const noexcept = 0;
    virtual std::optional<std::uint32_t> sp_register_read(std::uint32_t page, std::uint32_t offset) noexcept = 0;
    /// True when the write was accepted; `value` may be rewritten by the SP model.
    virtual bool sp_register_write(std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept = 0;
    /// The monitor is active with its MI model set up, the mask valid, no device error recorded and
    /// its second activity flag on.
    virtual bool mi_mask_access_ready() const noexcept = 0;
    virtual std::uint32_t mi_interrupt_bits() const noexcept = 0;
    virtual std::uint32_t mi_mask() const noexcept = 0;
    virtual void set_mi_mask(std::uint32_t mask) noexcept = 0;
    virtual void record_mmio_access(std::uint32_t page, std::uint32_t address, MmioAccessKind kind) noexcept = 0;
    virtual void count_direct_access(DirectAccess access) noexcept = 0;
    virtual void increment_device_epoch() noexcept = 0;
    virtual void set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept = 0;
    /// The word a read of the status register at `address` gives now, when the last device
    /// access was a word read of it and it reads the same until the next device event: the
    /// reads of a loop that polls it may be repeated. Nothing otherwise.
    virtual std::optional<std::uint32_t> repeatable_read(std::uint32_t /*address*/) const noexcept {
        return std::nullopt;
    }
    /// Serves that read `count` more times, each counted as the one before it was.
    virtual void repeat_read(std::uint64_t /*count*/) noexcept {}

    // Device events as the timing slow path delivers them. The defaults describe a monitor
    // without device models: nothing is ever due.

    /// The deadline of a source the monitor keeps (all but COUNT/Compare); the VI deadline is
    /// always armed, all ones when no retrace is coming.
    virtual DeviceDeadline deadline(EventSource) const noexcept { return {}; }
    /// The completion deadline of a flash command in progress.
    virtual DeviceDeadline flash_deadline() const noexcept { return {}; }
    /// The earliest of the VI deadline, every armed source deadline the monitor keeps and the
    /// flash completion, in one call: the budget refill asks for it every 128 instructions.
    virtual std::uint64_t earliest_deadline() const noexcept;
    virtual void arm_deadline(EventSource, std::uint64_t) noexcept {}
    virtual void disarm_deadline(EventSource) noexcept {}
    virtual void raise_mi_interrupt(std::uint32_t) noexcept {}
    /// Advances the VI line clock to `clock`, lets MI VI follow the interrupt line and predicts
    /// the next retrace; false when the line clock would overflow.
    virtual bool advance_vi(std::uint64_t) noexcept { return false; }
    /// A copy of the VI model advanced to `clock`, the model itself untouched; none without a
    /// model or when the copy's clock would overflow.
    virtual std::optional<ViImageState> vi_image_at(std::uint64_t) const noexcept { return std::nullopt; }
    /// A due PI, SI or AI completion: disarms (the AI queue moves up and re-arms) and sets the
    /// interrupt pending.
    virtual void complete_transfer(EventSource, std::uint64_t) noexcept {}
    /// The end of the running RSP task: halt, broke and signal 2, the SP interrupt when it
    /// interrupts on break, the deadline disarmed. False (nothing changed) when the SP model
    /// reports no task running or a status with halt or a DMA or I/O flag.
    virtual bool complete_rsp_task() noexcept { return false; }
    /// Sets MI SP, SI, AI and PI from the monitor's pending flags.
    virtual void sync_mi_interrupts() noexcept {}
    virtual std::optional<RspLaunch> pending_rsp_launch() const noexcept { return std::nullopt; }
    virtual void clear_rsp_launch() noexcept {}
    /// The recorded device error text, null when none.
    virtual const char* device_error() const noexcept { return nullptr; }
    /// Ends the run with the recorded device error, if there is one.
    virtual void check_device_failure(std::uint32_t) noexcept {}
    /// The flash step at `clock`: null, "flash-clock-or-completion" or "flash-persist".
    virtual const char* step_flash(std::uint64_t) noexcept { return "flash-clock-or-completion"; }
    /// A flash completion has not been saved yet.
    virtual bool flash_completion_unsaved() const noexcept { return false; }

    // The transfer registers the guest OS clock trace shows; none without the device models.
    virtual std::optional<SiTransferRegisters> si_transfer() const noexcept { return std::nullopt; }
    virtual std::optional<PiTransferRegisters> pi_transfer() const noexcept { return std::nullopt; }
    /// PIF RAM in guest byte order.
    virtual std::optional<std::array<std::uint8_t, pif_ram_size>> pif_ram() const noexcept { return std::nullopt; }
};

/// A source's deadline as the slow path lists it: the VI one is always armed.
constexpr DeviceDeadline listed_deadline(EventSource source, DeviceDeadline d) noexcept {
    if (source == EventSource::vi) d.armed = true;
    return d;
}

/// The earliest of the VI deadline, the armed source deadlines `deadline_of` gives (every
/// source but COUNT/Compare) and the flash completion.
template <typename DeadlineOf>
std::uint64_t earliest_port_deadline(DeadlineOf&& deadline_of, DeviceDeadline flash) noexcept {
    std::uint64_t earliest = flash.armed ? flash.clock : no_device_deadline;
    for (std::uint32_t i = 0; i < event_source_count; ++i) {
        const auto source = static_cast<EventSource>(i);
        if (source == EventSource::compare) continue;
        const DeviceDeadline d = listed_deadline(source, deadline_of(source));
        if (d.armed && d.clock < earliest) earliest = d.clock;
    }
    return earliest;
}

/// The ERET continuation service of the guest-thread transport.
class EretContinuations {
public:
    virtual ~EretContinuations() = default;
    /// Takes over the return to guest code of `thread` at `resume_pc`.
    virtual void handle_eret_continuation(std::uint32_t thread, std::uint32_t resume_pc, zadezo_context& ctx) = 0;
    /// Records that the running owner can be continued at `resume_pc` (exception entry, and the
    /// return address of the one always-slow call). A transport that never switches owners has
    /// nothing to record.
    virtual void park_eret_continuation(std::uint32_t) {}
};

/// A text trace that takes whole lines (the guest OS clock trace).
class LineSink {
public:
    virtual ~LineSink() = default;
    /// Appends `text`, which holds whole lines ending in "\n".
    virtual void write(std::string_view text) noexcept = 0;
    /// Hands what was written to the file's writer.
    virtual void flush() noexcept {}
};

/// A host idle wait as the gameplay trace records it (the trace adds `progress.vi_retraces`).
struct IdleWaitRecord {
    std::uint64_t clock_before;
    std::uint64_t target;
    std::uint64_t count_reached;
    std::uint64_t waited_us;
    std::uint64_t lateness_us;       // behind the wake time
};

/// The work of the guest between two paced retraces as the gameplay trace records it (the trace
/// adds `progress.vi_retraces`).
struct ViWorkRecord {
    std::uint64_t clock;
    std::uint64_t retired;
    std::uint64_t idle_ticks;
    std::uint64_t host_wait_us;      // session total
    std::uint64_t icache_misses;
    std::uint64_t dcache_misses;
    std::uint64_t cycles;
};

class TimingObserver {
public:
    virtual ~TimingObserver() = default;
    virtual void host_idle_wait(const IdleWaitRecord& record) noexcept = 0;
    /// Several sources delivered in one native-mode pass, all due at `deadline`.
    virtual void native_device_batch(std::uint64_t /*clock*/, std::uint64_t /*deadline*/,
                                     std::uint32_t /*size*/) noexcept {}
    /// A replayed clock sample that this run formed differently.
    virtual void native_clock_mismatch(std::uint64_t /*sample*/, const ClockSample& /*expected*/,
                                       const ClockSample& /*actual*/) noexcept {}
    /// A VI retrace with VI pacing on.
    virtual void vi_work(const ViWorkRecord& /*record*/) noexcept {}
    /// Hands recorded lines to the file's writer.
    virtual void flush() noexcept {}
};

/// The session services that device delivery calls beyond the monitor.
class DeviceEventHooks {
public:
    virtual ~DeviceEventHooks() = default;
    /// A VI retrace at `clock`, before the VI line clock advances: pacing, the timing trace's
    /// load line, breadcrumbs and the mouse diagnostics.
    virtual void vi_retrace(std::uint64_t clock) noexcept = 0;
    /// Hands the host audio output its due buffers; false when the host device failed.
    virtual bool pump_host_audio() noexcept = 0;
    virtual bool graphics_queue_empty() const noexcept = 0;
    /// Prepares the graphics task at guest `task` at its launch; false refuses it.
    virtual bool prepare_graphics_stages(std::uint32_t task) noexcept = 0;
    /// Submits the prepared graphics task at its completion.
    virtual void submit_graphics_task(std::uint32_t pc) noexcept = 0;
    /// Runs the audio task at guest `task`; false refuses it.
    virtual bool run_audio_task(std::uint32_t task) noexcept = 0;
};

/// Phases of the device-event probe.
enum class DeviceEventPhase : std::uint32_t {
    instruction = 0, successor = 1, thread_word_change = 2, dispatch = 3, state = 4, accept = 5,
};
/// Source numbers of the device-event probe: an event source plus one, or these.
namespace probe_source {
inline constexpr std::uint32_t none = 0, check = 8, other = 9;
}  // namespace probe_source

/// The device-event probe as the slow path reaches it; it traps on every failure itself.
class DeviceEventProbe {
public:
    virtual ~DeviceEventProbe() = default;
    /// The probe file is open and not finished.
    virtual bool active() const noexcept = 0;
    /// Finishes the file once the update in progress is past the window (trapping when that
    /// fails); true while the update is inside it.
    virtual bool enter_window(std::uint32_t pc) = 0;
    /// `pc` is one of the watched points.
    virtual bool is_point(std::uint32_t pc) const noexcept = 0;
    virtual void record(const zadezo_context& ctx, DeviceEventPhase phase, std::uint32_t source, std::uint32_t pc,
                        std::uint32_t opcode, std::optional<std::uint64_t> deadline) = 0;
};

/// What the device-event probe remembers between passes.
struct DeviceEventProbeMemory {
    std::uint32_t thread = 0;
    bool previous_was_point = false;
    std::uint32_t pc = 0;
    std::uint32_t word = 0;
};

/// The result line of the ERET-transfer probe run, written once its update limit has passed.
struct EretProbeOutput {
    std::ostream* stream = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t last_update = 0;
    std::string value;
    bool result_written = false;
    bool done = false;
};

/// The private-memory watch of the level model pointer (guest 0x800F5B0C).
class WriteWatchArming {
public:
    virtual ~WriteWatchArming() = default;
    virtual bool pages_armed() const noexcept = 0;
    virtual bool arm_pages() noexcept = 0;
    virtual bool debug_registers_armed_here() const noexcept = 0;
    virtual bool arm_debug_registers() noexcept = 0;
};

inline constexpr std::uint32_t watched_model_pointer = 0x800F'5B0C;
inline constexpr std::uint32_t recent_pc_count = 64;

struct PointerWatch {
    bool on = false;
    bool debug_registers = false;            // else read-only pages
    WriteWatchArming* arming = nullptr;
    std::string fault_base;                  // ".fault.txt" is appended
    std::uint32_t last_value = 0;
    std::array<std::uint32_t, recent_pc_count> recent_pcs{};
    std::uint64_t recent_total = 0;
};

/// The session's fail-closed trap: it must not return.
struct TrapHook {
    void (*handler)(void* data, std::string_view category, std::string_view operation,
                    std::uint32_t guest_target) noexcept = nullptr;
    void* data = nullptr;
};

inline constexpr std::uint32_t running_thread_word = 0x800A'9E90;

class PointProbe;
class ViPacing;

/// What the guest OS clock trace last showed of the transfers.
struct OsClockTraceMemory {
    std::uint64_t si_transfers = 0;
    std::uint64_t pi_transfers = 0;
};

struct ExecutionSession {
    CpuTimingState* timing = nullptr;
    DevicePort* devices = nullptr;            // the MMIO monitor, null when none
    EretContinuations* eret = nullptr;
    LineSink* os_clock_trace = nullptr;       // null while closed
    LineSink* timing_trace = nullptr;         // null while closed
    TimingObserver* gameplay_trace = nullptr; // null while off
    HostClock* host_clock = nullptr;          // null: the process steady clock
    TrapHook trap{};
    DeviceEventHooks* event_hooks = nullptr;  // null: no graphics or audio tasks, no host audio
    DeviceEventProbe* device_event_probe = nullptr;
    EretProbeOutput* eret_probe = nullptr;    // null while off
    PointProbe* point_probe = nullptr;        // null while off
    ViPacing* vi_pacing = nullptr;            // null while off
    /// Looks up the translated exception handler; null: the linked image's registry.
    GuestFunction (*lookup_function)(std::uint32_t guest_address) = nullptr;

    bool hardware_model = false;              // without it every hardware operation is refused
    bool device_model = false;                // COUNT, Compare, Cause, EPC, ERET and the MI mask modelled
    bool cpu_costs_enabled = false;
    bool batch_statistics = false;
    bool work_buckets_enabled = false;
    bool scene_path_events = false;           // the graphics bridge's scene path: native delivery
    bool fault_reports = false;               // remember the running context for fault files
    bool call_trace_on = false;               // these diagnostics keep budget mode off the quick refill
    bool point_probe_on = false;
    bool instruction_effect_probe_on = false;
    bool cached_instruction_blocks = true;    // the cached-block and cached-loop accounting hooks
    bool cached_integer_loops = true;

    std::uint64_t slow_passes = 0;
    std::uint64_t slow_path_ns = 0;
    /// The session's one record of retraces, polls and updates; the dispatcher shares it.
    GuestProgress progress{};
    RspTasks rsp{};                           // the dispatcher shares it too
    DeviceEventProbeMemory probe_memory{};
    OsClockTraceMemory os_trace_memory{};
    PointerWatch pointer_watch{};
    zadezo_context* running_context = nullptr;
    Cop0State cop0{};
    NativeClockBoundary clock_boundary{};
    ClockSampleLog clock_samples{};
    std::uint64_t host_wait_us = 0;
    std::uint64_t idle_ticks = 0;
    WorkBucketTable work_buckets{};

    /// Ends the run through the session's trap; aborts when none is installed.
    [[noreturn]] void fail(std::string_view category, std::string_view operation,
                           std::uint32_t guest_target) const noexcept;
    HostClock& clock() const noexcept { return host_clock != nullptr ? *host_clock : steady_host_clock(); }
};

/// Links a timing record and its session both ways.
inline void attach_execution_session(CpuTimingState& timing, ExecutionSession& session) noexcept {
    timing.session = &session;
    session.timing = &timing;
}

/// The budget-mode idle loop: waits on the host until the guest count reaches `target`.
void idle_wait(ExecutionSession& session, std::uint32_t pc, std::uint32_t word, std::uint64_t target);

}  // namespace zvk::execution

extern "C" {
/// The session's hardware operations for the support runtime; `data` is the `ExecutionSession`.
/// Returns 1 when it performed the operation, 0 when it refuses.
int hardware_handler(void* data, zadezo_context* ctx, std::uint32_t operation, std::uint32_t argument,
                     std::uint64_t* value);
}
