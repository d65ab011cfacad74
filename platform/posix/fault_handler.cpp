/*
 * Catches SIGSEGV, SIGBUS and SIGTRAP for the process and offers each to a row of handler stages
 * in index order. The first stage that answers resume ends the search, and the thread goes on with
 * the registers as the saved context now holds them. If no stage does, the signal goes to the
 * action that was in place before. FaultContext works directly on that saved context, so its
 * setters take effect when the signal handler returns. Registering a handler installs the
 * dispatcher on first use and prepares an alternate signal stack for the calling thread only;
 * other threads must ask for their own.
 */
#include "platform/fault_handler.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#if !defined(__x86_64__)
#error "the fault dispatcher reads x86-64 thread contexts"
#endif

namespace zvk::platform {
namespace {

constexpr std::array<int, 3> dispatched_signals = {SIGSEGV, SIGBUS, SIGTRAP};
// Bit 8 of EFLAGS; while it is set, the processor raises a trap after each instruction.
constexpr std::uint64_t trap_flag_bit = 0x100;
constexpr std::size_t fault_stack_bytes = 64 * 1024;

// The ucontext slot of each x86-64 register number.
constexpr std::array<int, 16> register_slots = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                                REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                REG_R12, REG_R13, REG_R14, REG_R15};

// Atomic because dispatch reads the stages inside a signal handler, where waiting for a lock held
// by the interrupted thread would never end.
std::array<std::atomic<FaultHandler>, fault_stage_count> g_handlers{};
// What each dispatched signal did before the dispatcher: written once before installation.
std::array<struct sigaction, dispatched_signals.size()> g_previous{};
std::atomic<bool> g_installed{false};

greg_t* registers_of(void* context) noexcept { return static_cast<ucontext_t*>(context)->uc_mcontext.gregs; }

int signal_slot(int signal_number) noexcept {
    for (std::size_t i = 0; i < dispatched_signals.size(); ++i) {
        if (dispatched_signals[i] == signal_number) return static_cast<int>(i);
    }
    return -1;
}

// No stage took the fault: hand it to what was there before us.
void pass_on(int signal_number, siginfo_t* info, void* context) noexcept {
    // The dispatcher is installed only for the listed signals, so the slot is not -1 here.
    const int slot = signal_slot(signal_number);
    const struct sigaction& previous = g_previous[static_cast<std::size_t>(slot)];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal_number, info, context);
        return;
    }
    // SIG_DFL and SIG_IGN are markers, not functions that can be called; both go on to the default
    // action below.
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        return;
    }
    // Default action: a hardware fault repeats when the instruction restarts and then ends the
    // process; a trap or a sent signal has to be raised again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    if (signal_number == SIGTRAP || info->si_code <= 0) {
        registers_of(context)[REG_EFL] &= ~static_cast<greg_t>(trap_flag_bit);
        // The signal is blocked while its own handler runs, so the raised one stays pending and
        // acts when the handler returns. The trap flag is cleared first so that stepping does not
        // go on.
        raise(signal_number);
    }
}

void dispatch(int signal_number, siginfo_t* info, void* context) {
    // The signal may land between a failed call and the interrupted code's look at errno, so the
    // value must survive the stages.
    const int saved_errno = errno;
    FaultContext fault(signal_number, info, context);
    for (auto& stage : g_handlers) {
        const FaultHandler handler = stage.load(std::memory_order_acquire);
        if (handler != nullptr && handler(fault) == FaultResult::resume) {
            errno = saved_errno;
            return;
        }
    }
    pass_on(signal_number, info, context);
    errno = saved_errno;
}

struct FaultStack {
    void* memory = nullptr;
    // Runs when the thread ends. The kernel has to let go of the stack before the memory is freed,
    // or a late signal would run on freed memory.
    ~FaultStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

bool install_dispatcher() noexcept {
    static std::mutex install_mutex;
    const std::lock_guard lock(install_mutex);
    // Without this check a later call would record dispatch itself as the previous action, and
    // pass_on would then call it without end.
    if (g_installed.load(std::memory_order_acquire)) return true;
    // Previous actions are saved before the dispatcher goes in, because another thread can fault
    // and reach pass_on as soon as the first signal is switched over.
    for (std::size_t i = 0; i < dispatched_signals.size(); ++i) {
        if (sigaction(dispatched_signals[i], nullptr, &g_previous[i]) != 0) return false;
    }
    struct sigaction action {};
    action.sa_sigaction = dispatch;
    // SA_ONSTACK moves the handler to the thread's alternate stack, so it can still run when the
    // normal stack has overflowed.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : dispatched_signals) {
        if (sigaction(signal_number, &action, nullptr) != 0) return false;
    }
    g_installed.store(true, std::memory_order_release);
    return true;
}

}  // namespace

FaultKind FaultContext::kind() const noexcept {
    const auto* info = static_cast<const siginfo_t*>(m_info);
    if (info->si_code <= 0) return FaultKind::other;  // sent, not raised by the processor
    switch (m_signal) {
    case SIGSEGV:
        return FaultKind::access;
    case SIGTRAP:
        // On x86-64 Linux an int3 arrives with the code SI_KERNEL rather than TRAP_BRKPT, so
        // whatever is not a trace trap counts as a breakpoint.
        return info->si_code == TRAP_TRACE ? FaultKind::single_step : FaultKind::breakpoint;
    default:
        return FaultKind::other;
    }
}

std::uintptr_t FaultContext::fault_address() const noexcept {
    return reinterpret_cast<std::uintptr_t>(static_cast<const siginfo_t*>(m_info)->si_addr);
}

bool FaultContext::is_write() const noexcept {
    // Bit 1 of the page-fault error code is set for a write access.
    return (registers_of(m_context)[REG_ERR] & 2) != 0;
}

std::uint64_t FaultContext::instruction_pointer() const noexcept {
    return static_cast<std::uint64_t>(registers_of(m_context)[REG_RIP]);
}

void FaultContext::set_instruction_pointer(std::uint64_t value) noexcept {
    registers_of(m_context)[REG_RIP] = static_cast<greg_t>(value);
}

std::uint64_t FaultContext::general_register(unsigned number) const noexcept {
    // Numbers follow the processor's encoding: 1 is rcx and 4 is rsp. The mask keeps the index
    // inside the table, so 17 also reads rcx.
    return static_cast<std::uint64_t>(registers_of(m_context)[register_slots[number & 15]]);
}

void FaultContext::set_general_register(unsigned number, std::uint64_t value) noexcept {
    registers_of(m_context)[register_slots[number & 15]] = static_cast<greg_t>(value);
}

bool FaultContext::trap_flag() const noexcept {
    return (static_cast<std::uint64_t>(registers_of(m_context)[REG_EFL]) & trap_flag_bit) != 0;
}

void FaultContext::set_trap_flag(bool on) noexcept {
    greg_t& flags = registers_of(m_context)[REG_EFL];
    flags = on ? (flags | static_cast<greg_t>(trap_flag_bit)) : (flags & ~static_cast<greg_t>(trap_flag_bit));
}

// Arranges for the thread to enter function once the signal handler returns, as if the faulting
// instruction had called it. The stack below the interrupted pointer must be writable, because the
// return address is stored there.
void FaultContext::resume_into(void (*function)()) noexcept {
    greg_t* registers = registers_of(m_context);
    // Skip the red zone the interrupted code may use below its stack pointer, align as a call
    // site would, and leave the faulting address as the return address for backtraces.
    auto stack = static_cast<std::uint64_t>(registers[REG_RSP]) - 128;
    stack &= ~std::uint64_t{15};
    // On entry to a function the stack pointer is 8 below a multiple of 16. From 0x7018, less 128
    // gives 0x6f98, aligning gives 0x6f90, and this step gives 0x6f88.
    stack -= 8;
    const auto return_address = static_cast<std::uint64_t>(registers[REG_RIP]);
    __builtin_memcpy(reinterpret_cast<void*>(stack), &return_address, sizeof return_address);
    registers[REG_RSP] = static_cast<greg_t>(stack);
    registers[REG_RIP] = static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(function));
    registers[REG_EFL] &= ~static_cast<greg_t>(trap_flag_bit);
}

// A null handler empties its stage, since dispatch skips null entries; the dispatcher stays
// installed.
bool set_fault_handler(FaultStage stage, FaultHandler handler) noexcept {
    const auto index = static_cast<std::size_t>(stage);
    if (index >= fault_stage_count) return false;
    if (!install_dispatcher()) return false;
    g_handlers[index].store(handler, std::memory_order_release);
    ensure_fault_stack_for_this_thread();
    return true;
}

bool ensure_fault_stack_for_this_thread() noexcept {
    // Thread-local, so its destructor releases the stack at thread exit. It stays empty when the
    // thread already had an alternate stack, which is then left to its owner.
    thread_local FaultStack owned;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    if ((current.ss_flags & SS_DISABLE) == 0) return true;  // ours, or one a sanitizer set up
    void* memory = std::malloc(fault_stack_bytes);
    if (memory == nullptr) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = fault_stack_bytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    // Recorded only after the kernel accepted the stack, so the destructor acts only on memory
    // that is in use.
    owned.memory = memory;
    return true;
}

std::uint32_t current_thread_id() noexcept { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace zvk::platform
