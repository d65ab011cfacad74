#pragma once
// The events of the interpolation trace: one tab-separated line of ten columns (name, steady-clock
// microseconds and eight numbers) per call, into the file `ZVK_KILN_INTERPOLATION_TRACE` names.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zvk::diagnostics {

/// `ZVK_KILN_INTERPOLATION_TRACE` set and not empty, read once per process; while a
/// `ScopedInterpolationTrace` lives, whether it has a file.
bool interpolation_trace_enabled() noexcept;

/// Callers pass 0x7FFFFFFF in b or d for "no value". Never fails to the caller.
void write_interpolation_trace(std::string_view name, std::uint64_t value, std::uint32_t a, std::int32_t b,
                               std::uint32_t c, std::int32_t d, float e, std::uint64_t f, std::uint64_t g) noexcept;

/// The line's text at `micros` into `out` (384 bytes suffice); 0 when it does not fit.
std::size_t format_interpolation_trace_line(char* out, std::size_t capacity, std::string_view name,
                                            std::int64_t micros, std::uint64_t value, std::uint32_t a,
                                            std::int32_t b, std::uint32_t c, std::int32_t d, float e,
                                            std::uint64_t f, std::uint64_t g) noexcept;

}  // namespace zvk::diagnostics
