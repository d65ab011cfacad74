/*
 * Decides, before the game child starts, how a crash of it will be recorded, and prepares that
 * choice. prepare_crash_monitor asks choose_capture_monitor whether a record is wanted, then
 * either registers the crash module in the user's settings and sets an environment switch, or,
 * under Wine, builds an environment block for a debugger loop. The process environment is shared
 * state: the switch is cleared first, and the block is built from the entries that remain. A
 * failed registration is noted in the support log and leaves the switch unset.
 */
#include "boot/crash_monitor.h"

#include <algorithm>
#include <cctype>

#include "platform/child_process.h"
#include "platform/debugger.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot {
namespace {

// Exclusive limit in UTF-16 units: a path of 1023 units passes and one of 1024 is refused.
constexpr std::size_t max_crash_record_units = 1024;
constexpr std::size_t max_path_units = 32768;

// The cast matters because std::tolower is undefined for negative values other than EOF, and a
// non-ASCII byte can be negative as a plain char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equal_without_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool ends_without_case(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && equal_without_case(text.substr(text.size() - tail.size()), tail);
}

// Another installation's registration, left behind when its folder was removed.
bool is_stale_registration(std::string_view name, const std::filesystem::path& own) {
    const std::string_view module_name = diagnostics::crash_module_name;
    // The size test comes first so the index cannot wrap below zero. The slash must stand right
    // before the module name, so a longer file name that merely ends in it does not match.
    if (name.size() < module_name.size() + 1 || name[name.size() - module_name.size() - 1] != '/') return false;
    if (!ends_without_case(name, module_name) || equal_without_case(name, own.string())) return false;
    std::error_code ec;
    // A missing file gives false with no error, while a failed lookup sets ec and the registration
    // is kept.
    return !std::filesystem::exists(std::filesystem::path(std::string(name)), ec) && !ec;
}

}  // namespace

bool choose_capture_monitor(const native::Environment& env) {
    std::string crash_record;
    if (!diagnostics::support_log_sibling_path("crash.log", crash_record)) return false;
    if (platform::is_debugger_present()) {
        diagnostics::append_support_log("capture_monitor=debugger");
        return false;
    }
    // Presence alone decides, so an empty value also turns the monitor off.
    if (env.read(native::env_variable("ZVK_PHASE8_RDRAM_CAPTURE").name).present) {
        diagnostics::append_support_log("capture_monitor=private");
        return false;
    }
    return true;
}

bool register_wer_helper_module(platform::SettingsStore& store, const std::filesystem::path& module,
                                std::string_view crash_record) {
    std::u16string units;
    if (crash_record.empty() || !diagnostics::to_utf16(crash_record, units) || units.size() >= max_crash_record_units) {
        return false;
    }
    if (module.native().empty() || module.native().size() >= max_path_units) return false;
    std::error_code ec;
    if (!std::filesystem::exists(module, ec) || std::filesystem::is_directory(module, ec)) return false;

    std::string error;
    for (const auto& [key, value] : store.entries()) {
        if (key.rfind(wer_helper_modules_key, 0) != 0) continue;
        const std::string_view name = std::string_view(key).substr(wer_helper_modules_key.size());
        // A failed removal is ignored and does not stop the new registration.
        if (is_stale_registration(name, module)) store.remove(key, error);
    }
    const std::string own = std::string(wer_helper_modules_key) + module.string();
    // An entry that already holds the value is not written again.
    if (store.get(own) == wer_helper_module_value) return true;
    return store.set(own, wer_helper_module_value, error);
}

bool register_wer_helper_module() {
    std::string crash_record;
    if (!diagnostics::support_log_sibling_path("crash.log", crash_record)) return false;
    const std::filesystem::path program = platform::current_executable_path();
    if (program.empty() || program.native().size() >= max_path_units) return false;
    std::optional<platform::SettingsStore> store = platform::SettingsStore::for_current_user();
    if (!store) return false;
    return register_wer_helper_module(*store, program.parent_path() / diagnostics::crash_module_name, crash_record);
}

std::string build_child_environment(std::span<const std::string> entries) {
    constexpr std::string_view debug_heap = "_NO_DEBUG_HEAP=";
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
        // The prefix includes '=', so a variable whose name only begins the same way is kept.
        if (entry.size() >= debug_heap.size() && equal_without_case(std::string_view(entry).substr(0, debug_heap.size()), debug_heap)) {
            continue;
        }
        kept.push_back(entry);
    }
    kept.emplace_back("_NO_DEBUG_HEAP=1");
    // Compared as lower-cased characters, so '_' sorts before the letters.
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
        });
    });
    std::string block;
    for (const std::string& entry : kept) {
        block += entry;
        block += '\0';
    }
    block += '\0';
    return block;
}

CrashMonitorPlan prepare_crash_monitor(const native::Environment& env) {
    CrashMonitorPlan plan;
    const bool wanted = choose_capture_monitor(env);
    const std::string support_wer(diagnostics::support_wer_variable);
    // Removed on every path, so a switch inherited by this process cannot reach a child for which
    // no module was registered.
    platform::unset_environment(support_wer);
    if (!wanted) return plan;
    if (!platform::is_running_under_wine()) {
        if (register_wer_helper_module()) {
            platform::set_environment(support_wer, "1");
        } else {
            diagnostics::append_support_log("capture_monitor=wer-unavailable");
        }
        return plan;
    }
    // Taken after the switch was removed, so the block does not carry it.
    plan.environment = build_child_environment(platform::current_environment_entries());
    if (plan.environment.empty()) {
        diagnostics::append_support_log("capture_monitor=unavailable");
        return plan;
    }
    plan.debug_monitor = true;
    return plan;
}

}  // namespace zvk::boot
