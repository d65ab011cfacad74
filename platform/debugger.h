#pragma once
// Queries about what the process runs under.

namespace zvk::platform {

/// Whether a debugger is attached to this process.
bool is_debugger_present() noexcept;
/// Whether the process runs under Wine, where crash capture is the parent's own debugger loop.
/// Never true on this platform, whose programs run natively.
bool is_running_under_wine() noexcept;

}  // namespace zvk::platform
