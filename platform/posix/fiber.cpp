#include "platform/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZVK_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZVK_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZVK_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZVK_FIBER_TSAN 1
#endif
#endif

#if defined(ZVK_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ZVK_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the fiber context switch is written for x86-64"
#endif

// The switch saves the callee-saved registers, MXCSR and the x87 control word on the old stack,
// stores the stack pointer through the first argument and pops the same frame from the second.
// A new stack is laid out as such a frame whose return address is the trampoline; r12 carries the
// fiber state into zvk_fiber_begin. The trampoline marks the outermost frame for unwinders.
__asm__(R"(
    .pushsection .text
    .globl zvk_fiber_switch_context
    .hidden zvk_fiber_switch_context
    .type zvk_fiber_switch_context,@function
    .p2align 4
zvk_fiber_switch_context:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size zvk_fiber_switch_context, .-zvk_fiber_switch_context

    .globl zvk_fiber_trampoline
    .hidden zvk_fiber_trampoline
    .type zvk_fiber_trampoline,@function
    .p2align 4
zvk_fiber_trampoline:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    call zvk_fiber_begin@PLT
    ud2
    .cfi_endproc
    .size zvk_fiber_trampoline, .-zvk_fiber_trampoline
    .popsection
)");

namespace zvk::platform {
struct FiberState;
}

extern "C" {
void zvk_fiber_switch_context(void** save_stack_pointer, void* load_stack_pointer) noexcept;
void zvk_fiber_trampoline() noexcept;
[[noreturn]] void zvk_fiber_begin(zvk::platform::FiberState* fiber) noexcept;
}

namespace zvk::platform {

namespace {

// The per-thread record of the C++ runtime's exception handling (the chain of caught exceptions
// and the count of uncaught ones), laid out as libstdc++ and libc++abi both keep it on x86-64.
struct ExceptionState {
    void* caught_exceptions = nullptr;
    unsigned int uncaught_exceptions = 0;
};

ExceptionState* thread_exception_state() noexcept {
    return reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
}

}  // namespace

struct FiberState {
    void* stack_pointer = nullptr;     // saved while the fiber is not running
    void* mapping = nullptr;           // guard page and stack; null for a converted thread
    std::size_t mapping_size = 0;
    void* stack_bottom = nullptr;      // lowest usable stack byte
    std::size_t stack_size = 0;
    FiberEntry entry = nullptr;
    void* parameter = nullptr;
    ExceptionState exceptions;         // saved while the fiber is not running
    void* sanitizer_fake_stack = nullptr;
    void* sanitizer_fiber = nullptr;
};

namespace {

thread_local FiberState* t_thread_fiber = nullptr;   // made by convert_thread_to_fiber
thread_local FiberState* t_running_fiber = nullptr;

void read_fp_control(std::uint32_t& mxcsr, std::uint16_t& x87_control) noexcept {
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(x87_control));
}

void transfer(FiberState* self, FiberState* target, bool leaving) noexcept {
    ExceptionState* exceptions = thread_exception_state();
    self->exceptions = *exceptions;
    *exceptions = target->exceptions;
    t_running_fiber = target;
#if defined(ZVK_FIBER_ASAN)
    // A leaving fiber hands no fake-stack slot: the sanitizer frees its fake frames now.
    __sanitizer_start_switch_fiber(leaving ? nullptr : &self->sanitizer_fake_stack, target->stack_bottom,
                                   target->stack_size);
#endif
#if defined(ZVK_FIBER_TSAN)
    __tsan_switch_to_fiber(target->sanitizer_fiber, 0);
#endif
    (void)leaving;
    zvk_fiber_switch_context(&self->stack_pointer, target->stack_pointer);
#if defined(ZVK_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(self->sanitizer_fake_stack, nullptr, nullptr);
#endif
}

}  // namespace

Fiber convert_thread_to_fiber(void* parameter, int& error) noexcept {
    if (t_thread_fiber != nullptr) {
        error = EEXIST;
        return nullptr;
    }
    auto fiber = std::unique_ptr<FiberState>(new (std::nothrow) FiberState{});
    if (!fiber) {
        error = ENOMEM;
        return nullptr;
    }
    fiber->parameter = parameter;
#if defined(ZVK_FIBER_ASAN)
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &fiber->stack_bottom, &fiber->stack_size);
        pthread_attr_destroy(&attributes);
    }
#endif
#if defined(ZVK_FIBER_TSAN)
    fiber->sanitizer_fiber = __tsan_get_current_fiber();
#endif
    t_thread_fiber = fiber.release();
    t_running_fiber = t_thread_fiber;
    return t_thread_fiber;
}

bool convert_fiber_to_thread() noexcept {
    if (t_thread_fiber == nullptr || t_running_fiber != t_thread_fiber) {
        return false;
    }
    std::unique_ptr<FiberState> owned(t_thread_fiber);
    t_thread_fiber = nullptr;
    t_running_fiber = nullptr;
    return true;
}

bool is_thread_a_fiber() noexcept { return t_thread_fiber != nullptr; }

Fiber current_fiber() noexcept { return t_running_fiber; }

void* fiber_data() noexcept { return t_running_fiber != nullptr ? t_running_fiber->parameter : nullptr; }

Fiber create_fiber(std::size_t stack_size, FiberEntry entry, void* parameter, int& error) noexcept {
    if (entry == nullptr) {
        error = EINVAL;
        return nullptr;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (stack_size == 0) {
        stack_size = default_fiber_stack_size;
    }
    if (stack_size > (std::size_t{1} << 40)) {
        error = EINVAL;
        return nullptr;
    }
    stack_size = (stack_size + page - 1) / page * page;
    auto fiber = std::unique_ptr<FiberState>(new (std::nothrow) FiberState{});
    if (!fiber) {
        error = ENOMEM;
        return nullptr;
    }
    const std::size_t mapping_size = stack_size + page;
    void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    // The lowest page stays without access, so a stack overflow faults instead of writing over
    // whatever lies below.
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        error = errno;
        munmap(mapping, mapping_size);
        return nullptr;
    }
    fiber->mapping = mapping;
    fiber->mapping_size = mapping_size;
    fiber->stack_bottom = static_cast<std::uint8_t*>(mapping) + page;
    fiber->stack_size = stack_size;
    fiber->entry = entry;
    fiber->parameter = parameter;

    // The first switch pops this frame: zeroed callee-saved registers (rbp 0 ends frame-pointer
    // walks), r12 = the state, the creator's floating-point control, return into the trampoline.
    auto* top = reinterpret_cast<std::uint64_t*>(static_cast<std::uint8_t*>(mapping) + mapping_size);
    std::uint32_t mxcsr = 0;
    std::uint16_t x87_control = 0;
    read_fp_control(mxcsr, x87_control);
    top[-1] = reinterpret_cast<std::uint64_t>(&zvk_fiber_trampoline);
    top[-2] = 0;                                               // rbp
    top[-3] = 0;                                               // rbx
    top[-4] = reinterpret_cast<std::uint64_t>(fiber.get());    // r12
    top[-5] = 0;                                               // r13
    top[-6] = 0;                                               // r14
    top[-7] = 0;                                               // r15
    top[-8] = std::uint64_t{mxcsr} | (std::uint64_t{x87_control} << 32);
    fiber->stack_pointer = &top[-8];
#if defined(ZVK_FIBER_TSAN)
    fiber->sanitizer_fiber = __tsan_create_fiber(0);
#endif
    return fiber.release();
}

void switch_to_fiber(Fiber target) noexcept {
    FiberState* self = t_running_fiber;
    if (self == nullptr || target == nullptr) {
        std::abort();   // only a fiber can switch, and only to a fiber
    }
    if (target == self) {
        return;
    }
    transfer(self, target, false);
}

void leave_to_fiber(Fiber target) noexcept {
    FiberState* self = t_running_fiber;
    if (self == nullptr || target == nullptr || target == self) {
        std::abort();
    }
    transfer(self, target, true);
    std::abort();   // a deleted or left fiber is never switched back to
}

void delete_fiber(Fiber fiber) noexcept {
    if (fiber == nullptr) {
        return;
    }
    if (fiber == t_running_fiber || fiber->mapping == nullptr) {
        std::abort();   // the running fiber, or a converted thread, cannot be deleted
    }
    std::unique_ptr<FiberState> owned(fiber);
#if defined(ZVK_FIBER_ASAN)
    // Frames left on the stack keep their redzones poisoned; a later mapping at the same address
    // would report them.
    __asan_unpoison_memory_region(fiber->stack_bottom, fiber->stack_size);
#endif
#if defined(ZVK_FIBER_TSAN)
    __tsan_destroy_fiber(fiber->sanitizer_fiber);
#endif
    munmap(fiber->mapping, fiber->mapping_size);
}

}  // namespace zvk::platform

extern "C" void zvk_fiber_begin(zvk::platform::FiberState* fiber) noexcept {
#if defined(ZVK_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    fiber->entry(fiber->parameter);
    std::abort();   // a fiber body that returns has nowhere to go
}
