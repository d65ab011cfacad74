#pragma once
// One step of a walk up a thread's stack from a fault or signal context, by the unwind tables of
// the loaded images (DWARF call-frame information on this system; the unwind data of the image's
// functions on Windows). Frames of code that keeps no frame pointer (the C library's, a
// sanitizer's) are stepped over exactly. Signal-safe: memory is read through `read_own_memory`,
// nothing is allocated or locked; the images are those `refresh_loaded_images` recorded.

#include <cstdint>

namespace zvk::platform {

/// The registers a stack walk follows.
struct StackFrame {
    std::uint64_t ip = 0;   // instruction pointer: exact in the innermost frame, a return address above it
    std::uint64_t sp = 0;
    std::uint64_t fp = 0;
};

/// Replaces `frame` by its caller's frame by the unwind table of the image that holds its
/// instruction pointer (`innermost`: the frame was interrupted at `ip` itself, not at a call).
/// False, `frame` unchanged, where no table covers it or its rule is one the walk does not follow;
/// false with `outermost` set where the table says the frame has no caller.
bool unwind_frame(StackFrame& frame, bool innermost, bool& outermost) noexcept;

}  // namespace zvk::platform
