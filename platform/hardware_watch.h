#pragma once
// Data-write breakpoints of the processor on the calling thread. A hit raises SIGTRAP on the
// writing thread after the write, which reaches the fault dispatcher as a breakpoint fault.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/fault_handler.h"

namespace zvk::platform {

inline constexpr std::size_t hardware_watch_slots = 4;

struct HardwareWatchArming {
    bool configured = false;
    bool slots_taken = false;  // the processor's breakpoints are all in use elsewhere
    int error = 0;             // the system's error number of the refusal, 0 when configured
};

/// Arms one 4-byte write breakpoint per address (at most four, each 4-aligned) on the calling
/// thread. All or nothing: on a refusal none stays armed. Breakpoints stay until the thread ends.
HardwareWatchArming arm_write_breakpoints(std::span<const std::uintptr_t> addresses) noexcept;

/// The slot (index into the armed addresses) whose breakpoint raised this fault, or -1 when the
/// fault is not one of them (async-signal-safe).
int write_breakpoint_slot(const FaultContext& context) noexcept;

}  // namespace zvk::platform
