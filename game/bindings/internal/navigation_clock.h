#pragma once
// Wall-clock comparisons of the navigation mod. The tool's timestamps and the injected clock may be
// anywhere in the 64-bit range, so a difference is never formed where it could overflow.

#include <cstdint>

namespace zvk::game::detail {

/// `later` lies 0 to `window_ms` after `earlier`.
inline bool within_ms(std::int64_t earlier, std::int64_t later, std::int64_t window_ms) {
    return earlier <= later &&
           static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <= static_cast<std::uint64_t>(window_ms);
}

/// A timestamp of the tool is fresh: at least 0, not later than now, at most the window old.
inline bool fresh(std::int64_t timestamp_ms, std::int64_t now_ms, std::int64_t window_ms) {
    return timestamp_ms >= 0 && within_ms(timestamp_ms, now_ms, window_ms);
}

}  // namespace zvk::game::detail
