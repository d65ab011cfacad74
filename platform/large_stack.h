#pragma once
// Work that needs a deeper stack than the calling thread may have (the backtracking regular
// expression engine recurses once per character it matches).

#include <cstddef>
#include <functional>

namespace zvk::platform {

/// Runs `work` to its end on a thread with a stack of `stack_bytes` (reserved, committed as
/// used) and returns true; false when no such thread can be made (`work` has then not run).
bool call_with_stack(std::size_t stack_bytes, const std::function<void()>& work) noexcept;

}  // namespace zvk::platform
