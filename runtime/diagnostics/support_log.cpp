#include "runtime/diagnostics/support_log.h"

#include "platform/crash_signal_io.h"
#include "platform/environment.h"

namespace zvk::diagnostics {
namespace {

bool is_tag_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == '_' || c == '-' || c == '/';
}

bool read_support_log(std::string& path) {
    auto value = platform::get_environment(std::string(support_log_variable));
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

void append_support_log(std::string_view tag) noexcept {
    if (!is_support_tag(tag)) return;
    try {
        std::string path;
        if (!read_support_log(path)) return;
        platform::SignalSafeFile file = platform::open_for_append(path.c_str());
        if (!file.is_open()) return;
        std::uint64_t size = 0;
        if (platform::file_size(file, size) && size <= support_log_size_gate) {
            char line[max_support_tag + 1];
            tag.copy(line, tag.size());
            line[tag.size()] = '\n';
            // One write per line, so lines of concurrent writers never interleave.
            if (platform::write_once(file, line, tag.size() + 1)) platform::sync_file(file);
        }
        platform::close_file(file);
    } catch (...) {
        // Best effort: a support tag never stops its caller.
    }
}

bool sibling_path_of(std::string_view support_log, std::string_view file_name, std::string& out) {
    if (support_log.empty() || support_log.size() >= support_path_capacity) return false;
    const std::size_t separator = support_log.find_last_of("\\/");
    if (separator == std::string_view::npos) return false;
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

}  // namespace zvk::diagnostics
