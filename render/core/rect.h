#pragma once
// Screen areas of the renderer core. Most rectangles hold RDP coordinates in 10.2 fixed point
// (quarter pixels); FixedRect reads such a rectangle as pixels. The empty state is built so that
// merging any rectangle into it yields that rectangle.

#include <cstdint>

namespace Kiln {

struct IntRect {
    static constexpr std::int32_t emptyLow = INT32_MAX;   // left and top of the empty state
    static constexpr std::int32_t emptyHigh = INT32_MIN;  // right and bottom of the empty state

    std::int32_t left = emptyLow;
    std::int32_t top = emptyLow;
    std::int32_t right = emptyHigh;
    std::int32_t bottom = emptyHigh;

    constexpr IntRect() = default;
    /// Stored unchanged, no ordering check.
    constexpr IntRect(std::int32_t leftValue, std::int32_t topValue, std::int32_t rightValue,
                      std::int32_t bottomValue)
        : left(leftValue), top(topValue), right(rightValue), bottom(bottomValue) {}

    IntRect& reset();
    void resetEmpty();
    /// A rectangle of zero width is not empty.
    bool isEmpty() const;
    /// Empty, or of zero width or height.
    bool isNull() const;
    /// Edges included.
    bool containsRect(const IntRect& other) const;
    void merge(const IntRect& other);
    /// Of two valid rectangles the overlap, itself invalid when they do not overlap; the empty
    /// state when either is invalid.
    IntRect intersection(const IntRect& other) const;

    friend constexpr bool operator==(const IntRect&, const IntRect&) = default;
};

/// The same record read in 10.2 fixed point: the edge accessors give pixel coordinates taken
/// downwards, or upwards when `up` is set.
struct FixedRect : IntRect {
    constexpr FixedRect() = default;
    constexpr FixedRect(const IntRect& rect) : IntRect(rect) {}
    constexpr FixedRect(std::int32_t leftValue, std::int32_t topValue, std::int32_t rightValue,
                        std::int32_t bottomValue)
        : IntRect(leftValue, topValue, rightValue, bottomValue) {}

    std::int32_t left(bool up) const;
    std::int32_t top(bool up) const;
    std::int32_t right(bool up) const;
    std::int32_t bottom(bool up) const;
    std::int32_t width(bool upLeft, bool upRight) const;
    std::int32_t height(bool upTop, bool upBottom) const;
    /// Pixel edges move outwards, so the scaled rectangle covers the scaled area.
    FixedRect scaled(float scaleX, float scaleY) const;
};

static_assert(sizeof(IntRect) == 16 && sizeof(FixedRect) == 16);

}  // namespace Kiln
