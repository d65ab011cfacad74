#pragma once
// How a crash of the game child leaves a crash record beside the support log: the crash module
// registered for the current user, the parent's own debugger loop under Wine, or no monitor.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boot/environment_table.h"
#include "platform/error_reporting.h"

namespace zvk::platform {
class SettingsStore;
}

namespace zvk::boot {

/// The current user's settings key under which crash-module paths are registered; the value
/// name is the module path.
inline constexpr std::string_view wer_helper_modules_key = platform::runtime_exception_helper_modules_key;
/// A 4-byte number 0, as the registration is stored.
inline constexpr std::string_view wer_helper_module_value = platform::runtime_exception_helper_module_value;

/// True when a crash monitor is wanted; notes "capture_monitor=debugger" or
/// "capture_monitor=private" (ZVK_PHASE8_RDRAM_CAPTURE present in `env`) in the support log when
/// it is not.
bool choose_capture_monitor(const native::Environment& env);

/// Registers `module` (the crash module beside the program) in `store`, removing registrations
/// of other installations whose module file is gone. `crash_record` is the crash-record path.
bool register_wer_helper_module(platform::SettingsStore& store, const std::filesystem::path& module,
                                std::string_view crash_record);
/// As above for the running program, in the current user's settings.
bool register_wer_helper_module();

/// The environment block of a child run under the debugger monitor: every entry but
/// _NO_DEBUG_HEAP (any case), then "_NO_DEBUG_HEAP=1", sorted without case, each entry ended by a
/// NUL and the block by one more.
std::string build_child_environment(std::span<const std::string> entries);

struct CrashMonitorPlan {
    bool debug_monitor = false;   // start the child under the parent's debugger loop
    std::string environment;      // its environment block
};

/// Decides the monitor before the child starts: sets or removes ZVK_SUPPORT_WER for the child.
CrashMonitorPlan prepare_crash_monitor(const native::Environment& env);

}  // namespace zvk::boot
