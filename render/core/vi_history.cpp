/*
 * Copies the console's VI registers under per-register masks, decodes the copy into the address,
 * size and scale of the shown picture, and keeps rings of recorded copies and field counts. The
 * decoding works on the copy, so one snapshot gives consistent answers while the console's
 * registers change. The two rings of three advance separately, and refreshRate needs three equal
 * counts before it gives a rate. No lock is taken here.
 */
#include "render/core/vi_history.h"

#include <cmath>

namespace Kiln {

namespace {
enum Register : std::size_t { status = 0, origin = 1, width = 2, current = 4, hStart = 9, vStart = 10, xScale = 12, yScale = 13 };

/// lroundf for a finite value in range; anything else counts as 0.
std::uint32_t roundedHeight(float value) {
    // A width of 1 halved to 0 makes fbDimensions divide by 0, and an end below its start wraps
    // the span near 2^32; both must end as 0 before lround sees them.
    if (!std::isfinite(value) || value < 0.0f || value > 65536.0f) return 0;
    return static_cast<std::uint32_t>(std::lround(value));
}
}  // namespace

std::uint32_t VI::fbAddress() const {
    const std::uint32_t type = registers[status] & 3;
    const std::uint32_t start = registers[origin];
    if (type < 2) return start;
    const std::uint32_t bytes = type == 2 ? 2 : 4;
    const bool serrate = (registers[status] & 0x40) != 0;
    const std::uint32_t factor = serrate && (registers[current] & 1) != 0 ? 2 : 1;
    const std::uint32_t line = bytes * registers[width] * factor;
    // Unsigned subtraction would wrap for an origin inside the first line, so 0x100 with a
    // 640-byte line stays 0x100.
    return start < line ? start : start - line;
}

std::uint32_t VI::fbPixelSize() const {
    const std::uint32_t type = registers[status] & 3;
    return type >= 2 ? type : 0;
}

std::array<std::uint32_t, 2> VI::fbDimensions() const {
    const std::uint32_t original = registers[width];
    std::uint32_t w = original;
    if (w == 0) return {0, 0};
    if ((registers[status] & 0x40) != 0) {
        const std::uint32_t span = (registers[hStart] & 0x3FF) - ((registers[hStart] >> 16) & 0x3FF);
        const float ratio = static_cast<float>(span) / (1024.0f / static_cast<float>(registers[xScale] & 0xFFF));
        if (static_cast<float>(w) / 1.875f > ratio) w >>= 1;
    }
    const std::uint32_t span = (registers[vStart] & 0x3FF) - ((registers[vStart] >> 16) & 0x3FF);
    const float scale = 1024.0f / static_cast<float>(registers[yScale] & 0xFFF);
    const std::uint32_t height = roundedHeight(
        static_cast<float>(span) / ((static_cast<float>(w) / static_cast<float>(original)) * scale * 2.0f));
    if (w == 0 || height == 0) return {0, 0};
    // Rounds the height plus 2 to a multiple of 4: a span of 474 at scale 0x400 gives 237, then
    // 239 / 4 = 59.75, so 60 * 4 = 240.
    return {w, 4 * roundedHeight((static_cast<float>(height) + 2.0f) * 0.25f)};
}

VI readVIRegisters(const std::array<std::uint32_t*, 14>& registers) {
    // The start and scale registers pass whole, so the readers mask their fields; stray bits there
    // count in differs but not in sameDisplayGeometry.
    static constexpr std::array<std::uint32_t, 14> masks = {0xFFFFFFFF, 0x00FFFFFF, 0x0FFF,     0x03FF,     0x03FF,
                                                            0xFFFFFFFF, 0x03FF,     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                                            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    VI vi;
    for (std::size_t i = 0; i < registers.size(); i++)
        vi.registers[i] = registers[i] != nullptr ? *registers[i] & masks[i] : 0;
    return vi;
}

float VI::gamma() const {
    constexpr std::uint32_t gammaBit = 0x8;
    return (registers[status] & gammaBit) != 0 ? 1.0f / 2.2f : 1.0f;
}

float VI::xOffset() const { return static_cast<float>((registers[xScale] >> 16) & 0xFFF) / 1024.0f; }
float VI::yOffset() const { return static_cast<float>((registers[yScale] >> 16) & 0xFFF) / 1024.0f; }
float VI::xScaleInverse() const { return 1024.0f / static_cast<float>(registers[xScale] & 0xFFF); }
float VI::yScaleInverse() const { return 1024.0f / static_cast<float>(registers[yScale] & 0xFFF); }

bool VI::isVisible() const { return (registers[status] & 3) != 0 && ((registers[hStart] >> 16) & 0x3FF) != 0; }

bool VI::sameDisplayGeometry(const VI& other) const {
    const auto same = [&](std::size_t index, std::uint32_t mask) {
        return (registers[index] & mask) == (other.registers[index] & mask);
    };
    return same(width, 0xFFFFFFFF) && same(hStart, 0x03FF03FF) && same(vStart, 0x03FF03FF) &&
           same(xScale, 0x0FFF0FFF) && same(yScale, 0x0FFF0FFF);
}

std::uint32_t VIHistory::refreshRate() const {
    const std::uint32_t c = fieldsPerFrame[0];
    if (c == 0 || fieldsPerFrame[1] != c || fieldsPerFrame[2] != c) {
        return 0;
    }
    // Whole division: 2 fields give 30, 7 give 8, and a count above 60 gives 0.
    return 60 / c;
}

void VIHistory::recordSnapshot(const VI& vi, std::uint32_t value) {
    // Stepping before the write keeps currentIndex on the newest entry; pushes fill 1, 2, 0 and
    // then 1 again.
    currentIndex = (currentIndex + 1) % 3;
    snapshots[static_cast<std::size_t>(currentIndex)] = {vi, value};
}

void VIHistory::recordFieldsPerFrame(std::uint32_t count) {
    lastCountIndex = (lastCountIndex + 1) % 3;
    fieldsPerFrame[static_cast<std::size_t>(lastCountIndex)] = count;
}

}  // namespace Kiln
