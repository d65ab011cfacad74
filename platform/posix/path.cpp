#include "platform/path.h"

#include <system_error>

namespace zvk::platform {

bool is_valid_path_text(std::string_view text) noexcept {
    if (text.empty() || text.size() > max_path_text) return false;
    for (const char c : text)
        if (c == '\n' || c == '\r' || c == '\0') return false;
    return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        std::size_t extra;
        char32_t value;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

bool make_absolute_path(std::string_view text, std::string& out) {
    if (!is_valid_path_text(text)) return false;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
    if (ec) return false;
    std::string normal = absolute.lexically_normal().string();
    // A trailing separator of a folder path is not part of its name.
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (normal.empty()) return false;
    out = std::move(normal);
    return is_valid_path_text(out);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::filesystem::path to_file_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace zvk::platform
