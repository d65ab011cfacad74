/*
 * Appends short tags to a log file named by an environment variable, and registers a crash module
 * for this process in the user's settings. Ordinary code uses append_support_log, which looks up
 * the path on each call. Signal handlers use a path that prepare_signal_safe_support_log must have
 * copied beforehand. Registration fills a static block, stores its address under a key holding the
 * process id, and logs the outcome as a tag; unregister_wer_capture removes the key again.
 */
#include "runtime/diagnostics/support_log.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "platform/crash_signal.h"
#include "platform/crash_signal_io.h"
#include "platform/environment.h"
#include "platform/error_reporting.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "platform/path.h"

namespace zvk::diagnostics {
namespace {

// Read by the crash module out of the crashed process: filled once, never moved or released.
alignas(8) std::uint8_t g_registration_block[registration_block_size];

constexpr std::string_view registration_key_prefix = platform::runtime_exception_module_key;
// Set while this process's key is in the settings.
std::atomic<bool> g_registered{false};

// The process id in the key keeps processes that run at the same time from overwriting each
// other's entry, and lets the sweep tell whose entry it is.
std::string registration_key(int process) { return std::string(registration_key_prefix) + std::to_string(process); }

// Keys of processes that ended without removing theirs (a crash, a kill).
void sweep_dead_registrations(platform::SettingsStore& store) {
    std::string error;
    for (const auto& [key, value] : store.entries()) {
        if (key.rfind(registration_key_prefix, 0) != 0) continue;
        const std::string_view id = std::string_view(key).substr(registration_key_prefix.size());
        int process = 0;
        // The whole remainder must be a positive number: for 12x parsing stops before the end, and
        // -5 parses but fails the last test.
        const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), process);
        // A key this runtime did not write is left alone.
        if (ec != std::errc{} || end != id.data() + id.size() || process <= 0) continue;
        if (!platform::process_exists(process)) store.remove(key, error);
    }
}

// Spaces, capitals and line breaks are excluded, so a tag can never spread over more than one
// line.
bool is_tag_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == '_' || c == '-' || c == '/';
}

// The path for appends from a signal handler, copied at set-up.
char g_signal_safe_path[support_path_capacity];
// Set only after the path and its terminator are complete, so a handler that sees true reads a
// finished string.
std::atomic<bool> g_signal_safe_ready{false};

// The tag must have passed is_support_tag, because the stack buffer has room for max_support_tag
// bytes and the newline only. Nothing here allocates, which the signal path needs.
void append_line(const char* path, std::string_view tag) noexcept {
    platform::SignalSafeFile file = platform::open_for_append(path);
    if (!file.is_open()) return;
    std::uint64_t size = 0;
    // The size is tested before the write, so the file can pass the gate by one line and then
    // stops growing. If the size cannot be read, nothing is written.
    if (platform::file_size(file, size) && size <= support_log_size_gate) {
        char line[max_support_tag + 1];
        tag.copy(line, tag.size());
        line[tag.size()] = '\n';
        // One write per line, so lines of concurrent writers never interleave.
        if (platform::write_once(file, line, tag.size() + 1)) platform::sync_file(file);
    }
    platform::close_file(file);
}

bool read_support_log(std::string& path) {
    auto value = platform::get_environment(std::string(support_log_variable));
    // The strict limit leaves room for a terminator, on which the copy into g_signal_safe_path
    // depends.
    if (!value || value->empty() || value->size() >= support_path_capacity) return false;
    path = std::move(*value);
    return true;
}

}  // namespace

bool is_support_tag(std::string_view tag) noexcept {
    if (tag.empty() || tag.size() > max_support_tag) return false;
    for (const char c : tag) {
        if (!is_tag_byte(c)) return false;
    }
    return true;
}

// Not for signal handlers: it reads the environment and builds strings, which may allocate.
void append_support_log(std::string_view tag) noexcept {
    if (!is_support_tag(tag)) return;
    try {
        std::string path;
        if (!read_support_log(path)) return;
        append_line(path.c_str(), tag);
    } catch (...) {
        // Best effort: a support tag never stops its caller.
    }
}

// Call it once, before handlers can run; a later call would rewrite the path while the flag
// already lets handlers read it. With no usable path the flag stays unset and signal-time appends
// do nothing.
void prepare_signal_safe_support_log() noexcept {
    try {
        std::string path;
        if (!read_support_log(path)) return;
        path.copy(g_signal_safe_path, path.size());
        g_signal_safe_path[path.size()] = '\0';
        g_signal_safe_ready.store(true);
    } catch (...) {
    }
}

void append_support_log_signal_safe(std::string_view tag) noexcept {
    if (!is_support_tag(tag) || !g_signal_safe_ready.load()) return;
    append_line(g_signal_safe_path, tag);
}

bool sibling_path_of(std::string_view support_log, std::string_view file_name, std::string& out) {
    if (support_log.empty() || support_log.size() >= support_path_capacity) return false;
    const std::size_t separator = support_log.find_last_of("\\/");
    if (separator == std::string_view::npos) return false;
    // Directory, name and terminator together must stay below the capacity. For /tmp/a.log and
    // crash.log the separator is at 4, so the sum is 4 + 9 + 2 = 15: 14 characters and the
    // terminator.
    if (separator + file_name.size() + 2 >= support_path_capacity) return false;
    out.assign(support_log.substr(0, separator + 1));
    out.append(file_name);
    return true;
}

bool support_log_sibling_path(std::string_view file_name, std::string& out) {
    std::string path;
    if (!read_support_log(path)) return false;
    return sibling_path_of(path, file_name, out);
}

bool to_utf16(std::string_view text, std::u16string& out) {
    // This check carries the loop below, which reads continuation bytes without testing for the
    // end and takes the sequence length from the lead byte alone.
    if (!platform::is_valid_utf8(text)) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t n;
        if (b < 0x80) code = b, n = 1;
        else if (b < 0xE0) code = b & 0x1F, n = 2;
        else if (b < 0xF0) code = b & 0x0F, n = 3;
        else code = b & 0x07, n = 4;
        for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (code >= 0x10000) {
            // Splits a code point above 0xFFFF into a surrogate pair. For 0x1F600 the remainder is
            // 0xF600, which gives 0xD83D and 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

std::span<const std::uint8_t, registration_block_size> registration_block() noexcept {
    return std::span<const std::uint8_t, registration_block_size>(g_registration_block);
}

bool register_wer_capture() {
    if (platform::get_environment(std::string(support_wer_variable)) != "1") return false;
    // Wrapped in a lambda so that each early return still reaches the tag written below. An
    // exception is not caught here and passes to the caller.
    const auto registered = [&]() -> bool {
        std::string crash_path;
        std::u16string crash_units;
        if (!support_log_sibling_path("crash.log", crash_path) || !to_utf16(crash_path, crash_units)) return false;
        // A path one unit shorter than the limit is the longest accepted, so at least one zero
        // unit from the fill below ends it.
        if (crash_units.size() >= registration_path_units) return false;

        const std::filesystem::path program = platform::current_executable_path();
        if (program.empty() || program.native().size() >= support_path_capacity) return false;
        const std::filesystem::path module = program.parent_path() / crash_module_name;
        if (module.native().size() >= support_path_capacity) return false;
        std::error_code ec;
        if (!std::filesystem::exists(module, ec) || std::filesystem::is_directory(module, ec)) return false;

        std::uint8_t* block = g_registration_block;
        // Clearing the whole block first supplies the path's terminator and the upper bytes of the
        // version.
        std::fill(block, block + registration_block_size, std::uint8_t{0});
        for (std::size_t i = 0; i < crash_units.size(); ++i) {
            // Each UTF-16 unit is stored low byte first from offset 8, after four marker bytes and
            // the four-byte version.
            block[8 + 2 * i] = static_cast<std::uint8_t>(crash_units[i]);
            block[8 + 2 * i + 1] = static_cast<std::uint8_t>(crash_units[i] >> 8);
        }
        block[4] = 1;  // version 1, little-endian
        block[0] = 'Z';
        block[1] = 'V';
        block[2] = 'E';
        block[3] = 'W';

        auto store = platform::SettingsStore::for_current_user();
        if (!store) return false;
        sweep_dead_registrations(*store);
        char address[32];
        std::snprintf(address, sizeof address, "0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(g_registration_block)));
        std::string error;
        // Comes after the block is filled, because the stored address lets another process find
        // it. The value is the module path, a semicolon and the address in 16 hex digits.
        if (!store->set(registration_key(platform::current_process_id()), module.string() + ";" + address, error)) {
            if (!error.empty()) std::fprintf(stderr, "Crash capture is not registered: %s.\n", error.c_str());
            return false;
        }
        // Set only once the key is stored, so unregistering never tries to remove a key that was
        // not written.
        g_registered.store(true);
        return true;
    }();
    append_support_log(registered ? "capture_monitor=wer" : "capture_monitor=wer-unavailable");
    return registered;
}

void unregister_wer_capture() noexcept {
    // The exchange lets only one caller go on, so repeated calls, or calls without a registration,
    // do nothing.
    if (!g_registered.exchange(false)) return;
    try {
        auto store = platform::SettingsStore::for_current_user();
        std::string error;
        if (store) store->remove(registration_key(platform::current_process_id()), error);
    } catch (...) {
        // Left behind, the key is swept by the next start once this process is gone.
    }
}

}  // namespace zvk::diagnostics
