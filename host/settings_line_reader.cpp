/*
 * Cuts settings text into lines, cuts a line at its first '=' and reads a decimal 32-bit integer
 * in one permitted spelling; the pieces are views into the caller's text, which must outlive them.
 */
#include "host/internal/settings_line_reader.h"

#include <limits>

namespace zvk::host::detail {

std::vector<std::string_view> split_settings_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a line feed still counts. Text that ends in one adds no empty line,
        // because start then equals the size and the loop ends.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::int32_t> read_canonical_int(std::string_view text) noexcept {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // Eleven digits already exceed the range; the bound keeps the sum below from overflowing.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    // Gives each number one spelling: "0" passes, "007" and "-0" do not.
    if (digits.front() == '0' && (digits.size() > 1 || negative)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // The sign goes on before the range check, so "-2147483648" passes while "2147483648" is
    // refused.
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<SettingsLine> split_settings_line(std::string_view line) noexcept {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return SettingsLine{line.substr(0, equals), line.substr(equals + 1)};
}

}  // namespace zvk::host::detail
