#pragma once
// One process-wide dispatcher for synchronous host faults (bad memory access, single-step trap).
// Its handlers run in a fixed order: the memory write watch, the device-page monitor, then the
// crash filter. Handlers run inside the signal handler on an alternate stack: they may only use
// async-signal-safe calls and must not allocate or lock.

#include <cstdint>

namespace zvk::platform {

/// What raised the fault.
enum class FaultKind : std::uint8_t {
    access = 0,       // a load or store the page protection refused (or an unmapped address)
    single_step = 1,  // the trap flag ended one instruction
    breakpoint = 2,   // an int3 or another trap that is not a single step
    other = 3,        // a bus error or a fault sent by another process
};

/// The interrupted thread's state. Changes made through the setters take effect when the
/// handler returns `FaultResult::resume`.
class FaultContext {
public:
    FaultContext(int signal_number, void* info, void* context) noexcept
        : m_signal(signal_number), m_info(info), m_context(context) {}

    FaultKind kind() const noexcept;
    int signal_number() const noexcept { return m_signal; }
    /// The address the faulting access touched (access faults only).
    std::uintptr_t fault_address() const noexcept;
    /// Whether the faulting access was a store (access faults only).
    bool is_write() const noexcept;

    std::uint64_t instruction_pointer() const noexcept;
    void set_instruction_pointer(std::uint64_t value) noexcept;
    /// General register by its x86-64 encoding number: 0 rax, 1 rcx, 2 rdx, 3 rbx, 4 rsp,
    /// 5 rbp, 6 rsi, 7 rdi, 8-15 r8-r15.
    std::uint64_t general_register(unsigned number) const noexcept;
    void set_general_register(unsigned number, std::uint64_t value) noexcept;
    /// The processor's single-step (trap) flag in the saved flags register.
    bool trap_flag() const noexcept;
    void set_trap_flag(bool on) noexcept;

    /// On resume the thread enters `function` as if the faulting instruction had called it, with
    /// a stack frame below the interrupted one. Lets a handler leave signal context before doing
    /// work that is not async-signal-safe; `function` must not return.
    void resume_into(void (*function)()) noexcept;

    /// The OS records, for a crash writer that knows the platform; never null inside a handler.
    void* native_info() const noexcept { return m_info; }
    void* native_context() const noexcept { return m_context; }

private:
    int m_signal;
    void* m_info;
    void* m_context;
};

enum class FaultResult : std::uint8_t {
    resume = 0,           // the handler dealt with it: continue the thread with the context
    continue_search = 1,  // not this handler's: ask the next one
};

/// The dispatcher asks the stages in this order.
enum class FaultStage : std::uint8_t {
    memory_write_watch = 0,
    mmio_monitor = 1,
    crash_filter = 2,
};
inline constexpr unsigned fault_stage_count = 3;

using FaultHandler = FaultResult (*)(FaultContext& context) noexcept;

/// Sets (or, with null, clears) the handler of one stage. The first call installs the
/// dispatcher for SIGSEGV, SIGBUS and SIGTRAP and an alternate signal stack for the calling
/// thread. A fault that every stage declines goes to the disposition found at installation
/// (a sanitizer's handler, or the default action that ends the process).
/// Returns false only when the dispatcher could not be installed.
bool set_fault_handler(FaultStage stage, FaultHandler handler) noexcept;

/// Gives the calling thread its own alternate signal stack, so that a fault on a thread whose
/// stack is exhausted still reaches the handlers. Idempotent; freed when the thread ends.
bool ensure_fault_stack_for_this_thread() noexcept;

/// The calling host thread's id (async-signal-safe).
std::uint32_t current_thread_id() noexcept;

}  // namespace zvk::platform
