#pragma once
// A snapshot of the console's VI registers with what they say of the shown framebuffer, and the
// last three snapshots and fields-per-frame counts the screen update recorded.

#include <array>
#include <cstdint>

namespace Kiln {

/// The console's 14 VI registers as the screen update read them.
struct VI {
    std::array<std::uint32_t, 14> registers{};

    // The framebuffer the registers show (register order: status, origin, width, ..., hStart 9,
    // vStart 10, ..., xScale 12, yScale 13).
    /// The first line's RDRAM address: one line before the origin.
    std::uint32_t fbAddress() const;
    /// 2 for 16-bit pixels, 3 for 32-bit, 0 otherwise.
    std::uint32_t fbPixelSize() const;
    /// Width and height; both 0 when either is.
    std::array<std::uint32_t, 2> fbDimensions() const;
    /// Not blank, and the horizontal start field is not zero.
    bool isVisible() const;
    /// The same width, start fields and scales: the image sits where the other one did.
    bool sameDisplayGeometry(const VI& other) const;
    /// Any of the fourteen registers differs.
    bool differs(const VI& other) const { return !(*this == other); }
    /// 1 / 2.2 in single precision (bits 0x3EE8BA2E) with the status register's gamma bit, else 1.
    float gamma() const;
    /// The shown part of the framebuffer in fractions (left, top, right, bottom): the registers
    /// never crop, so always the whole.
    std::array<float, 4> cropRect() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }
    /// The offset fields of X_SCALE and Y_SCALE (bits 16-27) over 1024.
    float xOffset() const;
    float yOffset() const;
    /// 1024 over the scale fields of X_SCALE and Y_SCALE (bits 0-11); infinite for a zero field.
    float xScaleInverse() const;
    float yScaleInverse() const;

    friend bool operator==(const VI&, const VI&) = default;
};

/// A snapshot of the fourteen registers the pointers name, with the capture's masks (origin 24
/// bits; width, interrupt line, current line and vertical sync their fields). A null pointer reads 0.
VI readVIRegisters(const std::array<std::uint32_t*, 14>& registers);

struct VIHistory {
    struct Snapshot {
        VI vi;
        std::uint32_t value = 0;
    };

    /// 60 / the fields per frame when the last three counts agree; 0 when they differ or are 0.
    std::uint32_t refreshRate() const;
    const Snapshot& current() const { return snapshots[static_cast<std::size_t>(currentIndex)]; }
    /// The history's pushEntry: the next of the three entries (the first push fills entry 1).
    void recordSnapshot(const VI& vi, std::uint32_t value);
    /// The history's pushInterval: the next of the three counts.
    void recordFieldsPerFrame(std::uint32_t count);

    std::array<Snapshot, 3> snapshots{};
    std::array<std::uint32_t, 3> fieldsPerFrame{};
    std::int32_t currentIndex = 0;
    std::int32_t lastCountIndex = 0;
};

}  // namespace Kiln
