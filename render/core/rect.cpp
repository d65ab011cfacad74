/*
 * Rectangle arithmetic on plain integer edges, with a pixel view of the same edges in
 * quarter-pixel units. The FixedRect accessors divide by four through toPixels, rounding as asked,
 * and scaled returns to quarter pixels through toFixed. Inverted edges mark a rectangle as empty.
 */
#include "render/core/rect.h"

#include <algorithm>
#include <cmath>

namespace Kiln {

namespace {

// Wide arithmetic so that the edges of the empty state do not overflow.
std::int32_t toPixels(std::int32_t value, bool up) {
    // The right shift rounds towards minus infinity, so adding 3 first rounds up: 5 gives 8 >> 2 =
    // 2, and -1 gives 2 >> 2 = 0.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(value) + (up ? 3 : 0)) >> 2);
}

// Clamping to a quarter of the integer range keeps the multiplication by 4 from overflowing; the
// highest result is 536870911 * 4 = 2147483644.
std::int32_t toFixed(float pixels) {
    constexpr double low = INT32_MIN / 4;
    constexpr double high = INT32_MAX / 4;
    return static_cast<std::int32_t>(std::clamp(static_cast<double>(pixels), low, high)) * 4;
}

}  // namespace

IntRect& IntRect::reset() {
    *this = IntRect();
    return *this;
}

void IntRect::resetEmpty() { *this = IntRect(); }

bool IntRect::isEmpty() const { return right < left || bottom < top; }

bool IntRect::isNull() const { return isEmpty() || left == right || top == bottom; }

bool IntRect::containsRect(const IntRect& other) const {
    return other.left >= left && other.top >= top && other.right <= right && other.bottom <= bottom;
}

// Only the empty state is neutral: an inverted (20, 0, 10, 10) still widens (0, 0, 5, 5) to (0, 0,
// 10, 10).
void IntRect::merge(const IntRect& other) {
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

IntRect IntRect::intersection(const IntRect& other) const {
    if (isEmpty() || other.isEmpty()) {
        return IntRect();
    }
    return IntRect(std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                   std::min(bottom, other.bottom));
}

std::int32_t FixedRect::left(bool up) const { return toPixels(IntRect::left, up); }
std::int32_t FixedRect::top(bool up) const { return toPixels(IntRect::top, up); }
std::int32_t FixedRect::right(bool up) const { return toPixels(IntRect::right, up); }
std::int32_t FixedRect::bottom(bool up) const { return toPixels(IntRect::bottom, up); }

std::int32_t FixedRect::width(bool upLeft, bool upRight) const { return right(upRight) - left(upLeft); }

std::int32_t FixedRect::height(bool upTop, bool upBottom) const { return bottom(upBottom) - top(upTop); }

// Rounds both before and after scaling: a right edge of 5 becomes 2 pixels, times 1.5 is 3, stored
// as 12.
FixedRect FixedRect::scaled(float scaleX, float scaleY) const {
    return FixedRect(toFixed(std::floor(static_cast<float>(left(false)) * scaleX)),
                     toFixed(std::floor(static_cast<float>(top(false)) * scaleY)),
                     toFixed(std::ceil(static_cast<float>(right(true)) * scaleX)),
                     toFixed(std::ceil(static_cast<float>(bottom(true)) * scaleY)));
}

}  // namespace Kiln
