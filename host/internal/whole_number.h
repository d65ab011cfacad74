#pragma once
// Whole-field number reads shared by the host's text formats: at least one digit, digits only
// (a leading "-" only where signed), no overflow of the field, leading zeros allowed.

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace zvk::host::detail {

template <typename T>
bool read_whole(std::string_view text, int base, T& out) noexcept {
    if (text.empty()) return false;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

inline bool read_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept {
    std::uint64_t value = 0;
    if (!read_whole(text, 10, value) || value > max) return false;
    out = value;
    return true;
}

inline bool read_signed(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& out) noexcept {
    std::int64_t value = 0;
    if (!read_whole(text, 10, value) || value < min || value > max) return false;
    out = value;
    return true;
}

/// Hexadecimal digits in either case, no prefix.
inline bool read_hex(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept {
    std::uint64_t value = 0;
    if (!read_whole(text, 16, value) || value > max) return false;
    out = value;
    return true;
}

}  // namespace zvk::host::detail
