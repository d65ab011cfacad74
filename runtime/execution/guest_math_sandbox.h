#pragma once
// The sandbox in which bounds-checked translations run on a private copy of guest RAM: every
// access is checked against the memory block, and anything the translations cannot do safely
// escapes straight back to the runner.

#include <csetjmp>
#include <cstdint>

#include "runtime/execution/guest_context.h"

namespace zvk::execution {

/// What every bounds-checked translation receives first.
struct GuestMathSandbox {
    std::jmp_buf jump_buffer;        // every escape returns here
    std::uint64_t memory_size;       // accesses are valid only below it
    std::uint32_t permit;            // 0 or 1: the optional callee escapes at entry without it
};

/// A bounds-checked translation: (sandbox, memory block base = guest 0x80000000, context).
using SandboxedGuestFunction = void (*)(GuestMathSandbox* sandbox, std::uint8_t* memory, zadezo_context* ctx);

/// Unwinds to the runner; no clean-up runs in the frames it skips.
[[noreturn]] void sandbox_escape(GuestMathSandbox* sandbox) noexcept;

/// Runs `root` inside a sandbox: 1 when it returned normally, 0 when it escaped or could not start.
/// The host floating-point environment is the same afterwards.
int run_sandboxed_guest_function(SandboxedGuestFunction root, std::uint8_t* memory, std::uint64_t memory_size,
                                 zadezo_context* ctx, std::uint32_t permit);

/// The root routine of the linked bounds-checked tree, defined by the image library that holds it.
void sandboxed_guest_math_root(GuestMathSandbox* sandbox, std::uint8_t* memory, zadezo_context* ctx);

/// The linked tree's root when the program's image was linked with one, else null; defined by
/// every translated image, so that a program without a tree links and simply runs none.
SandboxedGuestFunction linked_sandboxed_guest_math_root() noexcept;

/// Runs the linked tree's root (0 without one); on 0 the memory block and context are undefined.
int run_sandboxed_guest_math(std::uint8_t* memory, std::uint64_t memory_size, zadezo_context* ctx,
                             std::uint32_t permit);

}  // namespace zvk::execution
