#pragma once
// Naming and priority of the renderer's own threads, and a microsecond stopwatch.

#include <chrono>
#include <cstdint>

namespace Kiln {

/// Whole microseconds from `start` to now, truncated toward zero (negative for a later `start`).
std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start);

/// The calling thread's name as debuggers and the system show it (cut to the system's 15 bytes).
void setCurrentThreadName(const char* name);

/// The calling thread's priority: 0 idle, 1 lowest, 2 below normal, 3 normal, 4 above normal,
/// 5 highest; any other value normal. Levels the process may not take stay as they are.
void setCurrentThreadPriority(int level);

}  // namespace Kiln
