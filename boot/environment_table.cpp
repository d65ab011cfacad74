/*
 * Turns raw environment text into the flags and values the set-up steps work with. The readers
 * take an Environment and a table row, read that row's variable once and report absence, failure
 * and bad text as flags. The two row functions sit on read_text and turn its flags into a
 * SetupResult with the row's message. The parsers see only text and reject it with nullopt or
 * false, with the list parsers building on the single-value ones.
 */
#include "boot/environment_table.h"

#include <algorithm>
#include <string>

#include "platform/environment.h"

namespace zvk::boot::native {

void print_setup_failure(const SetupResult& result, std::FILE* out) {
    if (result || result.message.empty()) return;
    // The precision bounds the print because a string_view need not end in a null character.
    std::fprintf(out, "%.*s\n", static_cast<int>(result.message.size()), result.message.data());
    std::fflush(out);
}

EnvironmentValue ProcessEnvironment::read(std::string_view name) const {
    EnvironmentValue value;
    if (std::optional<std::string> text = platform::get_environment(std::string(name))) {
        value.present = true;
        value.text = std::move(*text);
    }
    return value;
}

EnvironmentValue MapEnvironment::read(std::string_view name) const {
    EnvironmentValue value;
    // A name marked as failing wins over a value set for it, so the order of set and fail calls
    // does not matter.
    if (m_failing.find(name) != m_failing.end()) {
        value.present = true;
        value.failed = true;
        return value;
    }
    if (const auto it = m_values.find(name); it != m_values.end()) {
        value.present = true;
        value.text = it->second;
    }
    return value;
}

SwitchRead read_switch(const Environment& env, const EnvVariable& variable) {
    const EnvironmentValue value = env.read(variable.name);
    SwitchRead read;
    read.present = value.present;
    // An empty, longer or failed value keeps present true with given empty, so "10" can still be
    // told apart from an unset switch.
    if (value.present && !value.failed && value.text.size() == 1) read.given = value.text[0];
    return read;
}

PathRead read_wide_path(const Environment& env, const EnvVariable& variable) {
    EnvironmentValue value = env.read(variable.name);
    PathRead read;
    // A read that cannot copy the value is a value that does not fit.
    read.set = value.present && (value.failed || !value.text.empty());
    // A failed read ends as set but not fitting, with value left empty; an empty variable is
    // neither set nor fitting.
    read.fits = read.set && !value.failed && value.text.size() <= max_env_path;
    if (read.fits) read.value = std::move(value.text);
    return read;
}

TextRead read_text(const Environment& env, const EnvVariable& variable) {
    EnvironmentValue value = env.read(variable.name);
    TextRead read;
    read.failed = value.failed;
    // Unlike read_switch, a failed read counts as not present here, so callers must test failed to
    // tell it from an unset variable.
    read.present = value.present && !value.failed;
    read.set = read.present && !value.text.empty();
    if (read.present) read.value = std::move(value.text);
    return read;
}

SetupResult text_switch_row(const Environment& env, const EnvVariable& variable, bool& on) {
    const TextRead read = read_text(env, variable);
    // This test must come first: a failed read has set false and would otherwise pass as a switch
    // that is off. A refusal leaves on unchanged.
    if (read.failed) return SetupResult::fail(variable.environment_message);
    if (read.set && read.value != "1") return SetupResult::fail(variable.value_message);
    on = read.set;
    return SetupResult::ok();
}

SetupResult text_path_row(const Environment& env, const EnvVariable& variable, std::string& out) {
    TextRead read = read_text(env, variable);
    if (read.failed) return SetupResult::fail(variable.environment_message);
    if (read.value.size() > max_env_path) return SetupResult::fail(variable.value_message);
    out = read.set ? std::move(read.value) : std::string{};
    return SetupResult::ok();
}

std::optional<std::uint32_t> parse_decimal(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps the next multiplication far from 64-bit overflow.
        // 4294967295 passes and 4294967296 is refused, while leading zeros add nothing, so "007"
        // gives 7.
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint32_t> parse_hex_digits(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // The limit is on the value, not the digit count: "100000000" is refused, yet "000000001"
        // gives 1.
        if (value > 0xFFFF'FFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

/// Splits on commas; every item is handed over, empty ones included.
template <typename Item>
bool for_each_item(std::string_view text, Item&& item) {
    // The callback also learns whether its item is the last, and returning false stops the walk.
    // Empty text yields one empty item, and "a," yields "a" and then an empty last item.
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!item(part, comma == std::string_view::npos)) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

std::optional<std::uint32_t> parse_hex_word(std::string_view text) noexcept {
    // The length is tested first so both index reads stay in range. Only a lowercase x is
    // accepted.
    if (text.size() != 10 || text[0] != '0' || text[1] != 'x') return std::nullopt;
    return parse_hex_digits(text.substr(2));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_decimal_pair(std::string_view text) noexcept {
    // The split is at the first colon, so in "3:7:9" the right side is "7:9" and parse_decimal
    // refuses it. The order is not checked: "9:2" gives 9 and 2.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto first = parse_decimal(text.substr(0, colon));
    const auto last = parse_decimal(text.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

NumberRead read_number(const Environment& env, const EnvVariable& variable) {
    const EnvironmentValue value = env.read(variable.name);
    NumberRead read;
    read.present = value.present;
    // A row with buffer_bytes 16 takes at most 15 characters, leading zeros included; a row left
    // at 0 never yields a valid number.
    if (!value.present || value.failed || value.text.size() >= variable.buffer_bytes) return read;
    if (const auto number = parse_decimal(value.text)) {
        read.valid = true;
        read.value = *number;
    }
    return read;
}

bool read_guest_address_list(std::string_view text, std::vector<std::uint32_t>& out) {
    out.clear();
    // Without this return, empty text would reach the callback as one empty item and be refused.
    if (text.empty()) return true;
    std::vector<std::uint32_t> values;
    const bool parsed = for_each_item(text, [&](std::string_view item, bool) {
        const auto value = parse_hex_word(item);
        // The count is tested before adding, so a seventeenth item refuses the whole list.
        if (!value || !is_guest_ram_word(*value) || values.size() == 16) return false;
        if (std::find(values.begin(), values.end(), *value) != values.end()) return false;
        values.push_back(*value);
        return true;
    });
    if (!parsed) return false;
    // Items are gathered aside and moved only on success, so a refused list leaves out empty, not
    // partly filled.
    out = std::move(values);
    return true;
}

bool parse_hex_list(std::string_view text, std::vector<std::uint32_t>& out) {
    out.clear();
    std::vector<std::uint32_t> values;
    const bool parsed = for_each_item(text, [&](std::string_view item, bool last) {
        // "1F,2A," gives 0x1F and 0x2A, while "," and "1F,,2A" are refused. Repeated values are
        // kept, unlike in read_guest_address_list.
        if (item.empty()) return last && !values.empty();  // one trailing comma
        const auto value = parse_hex_digits(item);
        if (!value || values.size() == 16) return false;
        values.push_back(*value);
        return true;
    });
    if (!parsed || values.empty()) return false;
    out = std::move(values);
    return true;
}

bool parse_decimal16_list(std::string_view text, std::vector<std::uint16_t>& out) {
    out.clear();
    std::vector<std::uint16_t> values;
    const bool parsed = for_each_item(text, [&](std::string_view item, bool) {
        const auto value = parse_decimal(item);
        // Empty items fail in parse_decimal, so empty text and a trailing comma are both refused
        // here. 65535 is the largest value that passes, which keeps the narrowing cast exact.
        if (!value || *value > 0xFFFF || values.size() == 8) return false;
        values.push_back(static_cast<std::uint16_t>(*value));
        return true;
    });
    if (!parsed) return false;
    out = std::move(values);
    return true;
}

}  // namespace zvk::boot::native
