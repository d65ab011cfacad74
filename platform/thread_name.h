#pragma once
// The name the system shows for the calling thread (in process listings, debuggers and profilers).

#include <string>

namespace zvk::platform {

/// Names the calling thread; names longer than the system keeps (15 bytes here) are cut.
void set_current_thread_name(const char* name) noexcept;
/// The calling thread's name as the system shows it; empty when it cannot be read.
std::string current_thread_name();

}  // namespace zvk::platform
