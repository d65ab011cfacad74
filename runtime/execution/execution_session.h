#pragma once
// The guest-CPU part of a game session that the runtime owns: COP0 and TLB state, the switches
// and counters of the timing model, the native clock and work buckets, and the interfaces through
// which it reaches the session's devices, continuations, traces and trap. The session record of
// the game program contains one beside its `CpuTimingState` and registers it as the hardware
// handler's data, so nothing here needs that record's definition.

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/execution/cop0_state.h"
#include "runtime/execution/cpu_timing_state.h"
#include "runtime/execution/native_clock.h"

namespace zvk::execution {

/// Pages of the MMIO monitor, in the order of their bases.
namespace mmio_page {
inline constexpr std::uint32_t sp = 0, dp = 1, mi = 2, vi = 3, ai = 4, pi = 5, ri = 6, si = 7, sp_pc = 8;
}  // namespace mmio_page

enum class MmioAccessKind : std::uint32_t { read = 0, write = 1 };
enum class DirectAccess : std::uint32_t { sp_read = 0, sp_write = 1, mi_read = 2, mi_write = 3 };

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
};

/// The ERET continuation service of the guest-thread transport.
class EretContinuations {
public:
    virtual ~EretContinuations() = default;
    /// Takes over the return to guest code of `thread` at `resume_pc`.
    virtual void handle_eret_continuation(std::uint32_t thread, std::uint32_t resume_pc, zadezo_context& ctx) = 0;
};

/// A text trace that takes whole lines (the guest OS clock trace).
class LineSink {
public:
    virtual ~LineSink() = default;
    /// Appends `text`, which holds whole lines ending in "\n".
    virtual void write(std::string_view text) noexcept = 0;
};

/// A host idle wait as the gameplay trace records it (the trace adds `vi_retraces`).
struct IdleWaitRecord {
    std::uint64_t clock_before;
    std::uint64_t target;
    std::uint64_t count_reached;
    std::uint64_t waited_us;
    std::uint64_t lateness_us;       // behind the wake time
};

class TimingObserver {
public:
    virtual ~TimingObserver() = default;
    virtual void host_idle_wait(const IdleWaitRecord& record) noexcept = 0;
};

/// The session's fail-closed trap: it must not return.
struct TrapHook {
    void (*handler)(void* data, std::string_view category, std::string_view operation,
                    std::uint32_t guest_target) noexcept = nullptr;
    void* data = nullptr;
};

inline constexpr std::uint32_t running_thread_word = 0x800A'9E90;

struct ExecutionSession {
    CpuTimingState* timing = nullptr;
    DevicePort* devices = nullptr;            // the MMIO monitor, null when none
    EretContinuations* eret = nullptr;
    LineSink* os_clock_trace = nullptr;       // null while closed
    TimingObserver* gameplay_trace = nullptr; // null while off
    HostClock* host_clock = nullptr;          // null: the process steady clock
    TrapHook trap{};

    bool hardware_model = false;              // without it every hardware operation is refused
    bool device_model = false;                // COUNT, Compare, Cause, EPC, ERET and the MI mask modelled
    bool cpu_costs_enabled = false;
    bool batch_statistics = false;
    bool work_buckets_enabled = false;

    std::uint64_t step_calls = 0;             // CPU-cost profiling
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
