/*
 * Formats one event as text and appends it to the trace file. The writing call first asks whether
 * the trace is on, so a disabled trace costs neither a clock read nor formatting. It then stamps
 * the time, builds the line in a stack buffer and passes it to `InterpolationTrace`. A line that
 * can't be formatted whole has length 0 and is dropped.
 */
#include "runtime/diagnostics/interpolation_trace_events.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::diagnostics {
namespace {

// Prints as 0, so a reader of the file can't tell it from a real 0.
constexpr std::int32_t no_value = 0x7FFFFFFF;

// Negative numbers print as their unsigned 32-bit pattern: -1 becomes 4294967295.
std::uint32_t signed_column(std::int32_t v) { return v == no_value ? 0u : static_cast<std::uint32_t>(v); }

// General notation with six significant digits; NaNs by their quiet bit and payload.
void float_text(char (&text)[32], float value) {
    // The sign comes from the bits because `value < 0` is false for -0 and for NaNs.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const char* sign = (bits & 0x8000'0000u) != 0 ? "-" : "";
    if (std::isnan(value)) {
        const std::uint32_t mantissa = bits & 0x007F'FFFFu;
        const bool quiet = (mantissa & 0x0040'0000u) != 0;
        // A negative NaN with just the quiet bit set, 0xFFC00000, becomes "-nan(ind)"; any further
        // payload bit makes it "-nan".
        const char* form = !quiet ? "nan(snan)" : (*sign != 0 && mantissa == 0x0040'0000u) ? "nan(ind)" : "nan";
        std::snprintf(text, sizeof text, "%s%s", sign, form);
    } else if (std::isinf(value)) {
        std::snprintf(text, sizeof text, "%sinf", sign);
    } else {
        // `fabs` keeps the minus from appearing twice; -0 still gives "-0" through the prefix.
        std::snprintf(text, sizeof text, "%s%g", sign, std::fabs(static_cast<double>(value)));
    }
}

}  // namespace

bool interpolation_trace_enabled() noexcept {
    if (const InterpolationTrace* scoped = ScopedInterpolationTrace::current()) return scoped->enabled();
    static const bool enabled = [] {
        try {
            const auto value = platform::get_environment("ZVK_KILN_INTERPOLATION_TRACE");
            return value && !value->empty();
        } catch (...) {
            // Returning here completes the static's initialization, so a failed read counts as off
            // and isn't retried.
            return false;
        }
    }();
    return enabled;
}

std::size_t format_interpolation_trace_line(char* out, std::size_t capacity, std::string_view name,
                                            std::int64_t micros, std::uint64_t value, std::uint32_t a,
                                            std::int32_t b, std::uint32_t c, std::int32_t d, float e,
                                            std::uint64_t f, std::uint64_t g) noexcept {
    char number[32];
    float_text(number, e);
    // The precision cuts the name to 32 bytes and lets it come without a terminating zero.
    const int length = std::snprintf(out, capacity, "%.*s\t%lld\t%llu\t%u\t%u\t%u\t%u\t%s\t%llu\t%llu\n",
                                     static_cast<int>(name.size() < 32 ? name.size() : 32), name.data(),
                                     static_cast<long long>(micros), static_cast<unsigned long long>(value), a,
                                     signed_column(b), c, signed_column(d), number,
                                     static_cast<unsigned long long>(f), static_cast<unsigned long long>(g));
    // `snprintf` returns the length the full line needs, so a result equal to `capacity` already
    // means a lost last character.
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) return 0;
    return static_cast<std::size_t>(length);
}

void write_interpolation_trace(std::string_view name, std::uint64_t value, std::uint32_t a, std::int32_t b,
                               std::uint32_t c, std::int32_t d, float e, std::uint64_t f, std::uint64_t g) noexcept {
    try {
        if (!interpolation_trace_enabled()) return;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        char line[384];
        const std::size_t length =
            format_interpolation_trace_line(line, sizeof line, name, micros, value, a, b, c, d, e, f, g);
        if (length != 0) InterpolationTrace::instance().write_line({line, length});
    } catch (...) {
    }
}

}  // namespace zvk::diagnostics
