#pragma once
// Fibers: cooperatively scheduled execution stacks of one thread. A thread first becomes a fiber
// itself, then switches between fibers explicitly; only the thread that converted itself may run
// its fibers. Each fiber has its own guard-paged stack, its own floating-point control state and
// its own C++ exception-handling state, so a fiber that switches away inside a catch block finds
// its exception again when it comes back.

#include <cstddef>

namespace zvk::platform {

struct FiberState;
/// Opaque handle of a fiber; null is no fiber.
using Fiber = FiberState*;
/// The body of a created fiber. It must never return: a fiber ends by switching away for good
/// (`leave_to_fiber`), and the returning of a body ends the process.
using FiberEntry = void (*)(void* parameter);

/// The stack size a fiber gets when `create_fiber` is given 0: that of a new host thread, so a
/// task needs no more stack in one transport than in the other.
inline constexpr std::size_t default_fiber_stack_size = std::size_t{8} << 20;

/// Makes the calling thread a fiber whose per-fiber storage is `parameter`. Null when the thread
/// already is a fiber or the state cannot be allocated; `error` then holds the error number.
Fiber convert_thread_to_fiber(void* parameter, int& error) noexcept;
/// Turns the calling thread back into a plain thread. False unless the running fiber is the one
/// `convert_thread_to_fiber` made on this thread.
bool convert_fiber_to_thread() noexcept;
/// Whether the calling thread has been converted and not converted back.
bool is_thread_a_fiber() noexcept;
/// The running fiber of the calling thread; null on a thread that is no fiber.
Fiber current_fiber() noexcept;
/// The per-fiber storage of the running fiber; null on a thread that is no fiber.
void* fiber_data() noexcept;

/// Creates a fiber that runs `entry(parameter)` at its first switch. `stack_size` 0 means
/// `default_fiber_stack_size`; below the stack sits a page without access. Null on failure with
/// the error number in `error`.
Fiber create_fiber(std::size_t stack_size, FiberEntry entry, void* parameter, int& error) noexcept;
/// Switches the calling thread to `target`, created or converted on this thread; returns when some
/// fiber switches back to the caller. Switching to the running fiber does nothing.
void switch_to_fiber(Fiber target) noexcept;
/// Switches to `target` for the last time: the caller's stack is never resumed and may only be
/// deleted afterwards. Objects still alive on it are not destroyed.
[[noreturn]] void leave_to_fiber(Fiber target) noexcept;
/// Frees a created fiber and its stack. The fiber must not be running.
void delete_fiber(Fiber fiber) noexcept;

}  // namespace zvk::platform
