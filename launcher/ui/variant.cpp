// Values of event parameters and attributes, and the conversions the pages read them with.
#include "launcher/ui/internal/text.h"
#include "launcher/ui/ui.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Rml {
namespace {

// Booleans and integers share one field, so both read `integer`. A false return means no usable
// number: type none, text that does not parse, an infinity or a NaN. `out` may have been written
// even then.
bool NumberOf(const Variant::Type type, std::int64_t integer, double number, const String& text, double& out) {
    switch (type) {
    case Variant::Type::boolean:
    case Variant::Type::integer: out = static_cast<double>(integer); return true;
    case Variant::Type::number: out = number; return std::isfinite(number);
    case Variant::Type::string: return detail::ParseNumber(text, out);
    case Variant::Type::none: break;
    }
    return false;
}

}  // namespace

template <>
double Variant::Get<double>(const double& default_value) const {
    double value = 0.0;
    return NumberOf(m_type, m_integer, m_number, m_string, value) ? value : default_value;
}

template <>
float Variant::Get<float>(const float& default_value) const {
    double value = 0.0;
    if (!NumberOf(m_type, m_integer, m_number, m_string, value)) return default_value;
    // A double beyond the float range has no defined conversion, so 1e39 reads as the default.
    if (std::fabs(value) > std::numeric_limits<float>::max()) return default_value;
    return static_cast<float>(value);
}

template <>
int Variant::Get<int>(const int& default_value) const {
    // Compared as 64-bit values without a detour through double: 2147483648 gives the default
    // instead of wrapping to a negative int.
    if (m_type == Type::integer || m_type == Type::boolean) {
        if (m_integer < std::numeric_limits<int>::min() || m_integer > std::numeric_limits<int>::max()) return default_value;
        return static_cast<int>(m_integer);
    }
    double value = 0.0;
    if (!NumberOf(m_type, m_integer, m_number, m_string, value)) return default_value;
    // Truncated towards zero, as a cast would; values outside int read as the default.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return default_value;
    // The bounds lie one outside int because the fraction is dropped first: -2147483648.5 passes
    // and becomes -2147483648, while 2147483648.0 is refused.
    return static_cast<int>(value);
}

template <>
bool Variant::Get<bool>(const bool& default_value) const {
    // Text counts only in these four exact spellings, so "TRUE" gives the default. Numbers go by
    // being nonzero: 0.5 is true here, though Get<int> makes it 0.
    if (m_type == Type::string) {
        if (m_string == "true" || m_string == "1") return true;
        if (m_string == "false" || m_string == "0") return false;
        return default_value;
    }
    double value = 0.0;
    if (!NumberOf(m_type, m_integer, m_number, m_string, value)) return default_value;
    return value != 0.0;
}

template <>
String Variant::Get<String>(const String& default_value) const {
    switch (m_type) {
    case Type::string: return m_string;
    case Type::boolean: return m_integer != 0 ? "1" : "0";
    case Type::integer: return std::to_string(m_integer);
    case Type::number: {
        char buffer[64];
        // Writes the shortest digits that read back as the same double, which fit in 64 bytes. No
        // terminator is added, so the length comes from result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, m_number);
        return String(buffer, result.ptr);
    }
    case Type::none: break;
    }
    return default_value;
}

bool Variant::operator==(const Variant& other) const {
    // Nothing is converted: integer 1 differs from number 1.0 and from boolean true.
    if (m_type != other.m_type) return false;
    switch (m_type) {
    case Type::none: return true;
    case Type::boolean:
    case Type::integer: return m_integer == other.m_integer;
    case Type::number: return m_number == other.m_number;
    case Type::string: return m_string == other.m_string;
    }
    return false;
}

Dictionary::Dictionary(std::initializer_list<std::pair<const String, Variant>> entries) {
    // Through Set, a name listed twice keeps its first place and its last value.
    for (const auto& [name, value] : entries) Set(name, value);
}

void Dictionary::Set(const String& name, Variant value) {
    for (auto& entry : m_entries) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(name, std::move(value));
}

// Points at the stored value itself, so it must not be used after that entry is removed. Null
// means an absent name, unlike a stored value of type none.
const Variant* Dictionary::Get(const String& name) const {
    for (const auto& entry : m_entries) {
        if (entry.first == name) return &entry.second;
    }
    return nullptr;
}

bool Dictionary::Remove(const String& name) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == name) {
            // Set never adds a name twice, so one erase is enough. The loop must stop here, as
            // `it` may no longer be stepped.
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace Rml
