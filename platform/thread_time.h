#pragma once
// Processor time charged to the calling thread, for host profiling spans.

#include <cstdint>

namespace zvk::platform {

/// Reads the calling thread's processor time in nanoseconds (monotonic per thread); false when
/// the system cannot report it, and `out` is left as it was.
bool thread_time(std::uint64_t& out) noexcept;

}  // namespace zvk::platform
