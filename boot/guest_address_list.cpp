/*
 * Decodes a comma-separated text of guest addresses into a vector, or refuses the whole text at
 * the first bad item. The list reader cuts off one item at a time; the item reader checks its
 * form, range and alignment, and the list reader then applies the limit and the no-repeat rule.
 */
#include "boot/guest_address_list.h"

#include <algorithm>

namespace zvk::boot::native::detail {
namespace {

constexpr std::size_t item_length = 10;   // "0x" and eight digits

std::optional<std::uint32_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<std::uint32_t> read_item(std::string_view item) {
    if (item.size() != item_length || item[0] != '0' || item[1] != 'x') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : item.substr(2)) {
        const std::optional<std::uint32_t> digit = hex_digit(c);
        if (!digit) return std::nullopt;
        // Eight digits of four bits fill the 32 bits exactly, so no digit is shifted out.
        value = (value << 4) | *digit;
    }
    if (value < guest_address_list_first || value > guest_address_list_last || (value & 3u) != 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_guest_address_list(std::string_view text) {
    std::vector<std::uint32_t> addresses;
    if (text.empty()) return addresses;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma the length is npos, and substr takes the rest of the text.
        const std::optional<std::uint32_t> value = read_item(text.substr(0, comma));
        if (!value || addresses.size() == guest_address_list_limit ||
            std::find(addresses.begin(), addresses.end(), *value) != addresses.end())
            return std::nullopt;
        addresses.push_back(*value);
        if (comma == std::string_view::npos) return addresses;
        text.remove_prefix(comma + 1);   // a trailing comma leaves an empty item, which is refused
    }
}

}  // namespace zvk::boot::native::detail
