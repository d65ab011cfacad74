#pragma once
// Native code running a guest routine to completion on a private copy of the caller's context,
// the body of every guest thread the native OS creates, and two small closures of the dispatcher
// that touch guest memory on a call's behalf.

#include <array>
#include <cstdint>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

struct DispatchSession;
class ThreadScheduler;

/// The caller's side of a host-to-guest call; kept by the caller for the duration of its work.
struct GuestCallClosure {
    const zadezo_context* caller = nullptr;      // the guest call the native code serves; never changed
    const std::int32_t* stack_pointer = nullptr; // read at every call
    guest_os::GuestMemoryView view;               // guest RAM
    DispatchSession* session = nullptr;          // handed to `dispatch`
};

/// Runs `function` with a0..a3 sign-extended and the two stack words at sp + 16 and sp + 20;
/// the low 32 bits of its v0. The host rounding mode is the caller's again afterwards.
std::int32_t call_guest_function(const GuestCallClosure& closure, std::uint32_t function, std::uint32_t a0,
                                 std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t stack_word0,
                                 std::uint32_t stack_word1);
/// The same with a0..a3 zero-extended and the stack words 1 and 0.
std::int32_t call_guest_function_flagged(const GuestCallClosure& closure, std::uint32_t function, std::uint32_t a0,
                                         std::uint32_t a1, std::uint32_t a2, std::uint32_t a3);

/// Three words at address, + 4 and + 8, in that order; failed writes are not reported.
void write_guest_words3(const guest_os::GuestMemoryView& view, std::uint32_t address,
                        const std::array<std::uint32_t, 3>& words);

/// The dispatcher's bzero under the leaf checks: the game's translated bzero on the current context.
struct GuestBzeroClosure {
    zadezo_context* ctx = nullptr;
    std::uint32_t expected_count = 0;
    DispatchSession* session = nullptr;
    std::uint32_t call_address = 0;
    std::uint32_t bzero_address = 0;
    std::uint8_t* rdram = nullptr;
};
void call_guest_bzero(const GuestBzeroClosure& closure);

/// How a thread's entry is entered when the session has a gate of its own for it (a generated
/// overlay's dispatch gate); false when the gate refused.
struct ThreadEntryGate {
    bool (*invoke)(void* data, std::uint8_t* rdram, zadezo_context* ctx) = nullptr;
    void* data = nullptr;
};

/// One per guest thread, owned by its task.
struct ThreadEntryClosure {
    DispatchSession* session = nullptr;
    std::uint8_t* rdram = nullptr;
    std::uint32_t entry = 0;                    // target of trace lines and traps
    std::uint32_t argument = 0;
    std::uint32_t stack_top = 0;
    GuestFunction entry_function = nullptr;
    std::uint32_t vi_manager_queue = 0;         // the OS event 7 queue; 0 unless substituting
    std::uint32_t initial_status = 0;
    bool substitute = false;                    // the native retrace loop replaces the VI manager
    ThreadEntryGate gate;                       // unset: the translated entry function
};

/// The Status a guest thread starts with: EXL cleared, or ERL instead when it is set.
constexpr std::uint32_t thread_start_status(std::uint32_t initial) noexcept {
    constexpr std::uint32_t exl = 1u << 1, erl = 1u << 2;
    return (initial & erl) != 0 ? initial & ~erl : initial & ~exl;
}

/// The task of a guest thread. The retrace loop form never returns: a retrace it cannot deliver
/// ends the run ("vi"/"retrace-delivery").
void guest_thread_entry(const ThreadEntryClosure& closure, ThreadScheduler& scheduler, std::int32_t index);

}  // namespace zvk::guest_os
