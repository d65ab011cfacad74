/*
 * Draws rain and the reticle at a moment between two captured game frames, or copies the game's
 * own pixels from RAM where that cannot be done. composite chooses between the two:
 * drawRainAndReticle has prepareMask fetch the capture pairs, fill one cell per game pixel in
 * m_cells and list the shifted reticle points in m_brushes, then uploads both and records the
 * draws. The capture stores are shared and read under their mutexes, while the context keeps the
 * pairs found for the current address and frame. drawRainAndReticle returns false only before it
 * has recorded a command, so the copy can follow it.
 */
#include "render/app/overlay_compositor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/core/descriptor_sets.h"
#include "render/core/pipeline_layout_builder.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/shaders/shader_bytecode.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace Kiln {

namespace {

using rhi::RenderTextureLayout;

// The check sits here so that callers can trace without a condition of their own; their arguments
// are still worked out when tracing is off.
void trace(std::string_view name, std::uint64_t value, std::uint32_t a, std::int32_t b, std::uint32_t c,
           std::int32_t d, float e, std::uint64_t f, std::uint64_t g) {
    if (zvk::diagnostics::interpolation_trace_enabled())
        zvk::diagnostics::write_interpolation_trace(name, value, a, b, c, d, e, f, g);
}

// Gives 0 for a missing capture, so a trace can be written whether or not a pair was found.
std::uint64_t frameOf(const std::shared_ptr<const RainFrame>& frame) { return frame != nullptr ? frame->frame() : 0; }
std::uint64_t frameOf(const std::shared_ptr<const zvk::reticle::Frame>& frame) {
    return frame != nullptr ? frame->frame : 0;
}

// rainFramePair refuses captures that differ in any of these, which keeps matchDrops from joining
// the ids of two different sets of drops.
bool sameRainKeys(const zvk::rain::ProjectedRain& a, const zvk::rain::ProjectedRain& b) {
    return a.drop_table == b.drop_table && a.drop_count == b.drop_count && a.level == b.level;
}

/// The newest capture of `address` in [frameId - 6, frameId], and the newest one older than it of
/// any image; null pointers where there is none.
template <typename Slots, typename Image>
auto newestPair(const Slots& slots, std::uint32_t address, std::uint64_t frameId, Image image) {
    using Pointer = typename Slots::value_type;
    Pointer current, previous;
    for (const Pointer& slot : slots) {
        // The test for a later frame comes before the subtraction, which is unsigned and would
        // wrap. For frame 100 and a reach of 6, captures 94 to 100 pass, while 93 and 101 do not.
        if (slot == nullptr || image(*slot) != address || slot->frame > frameId ||
            frameId - slot->frame > overlayPairReach)
            continue;
        if (current == nullptr || slot->frame > current->frame) current = slot;
    }
    if (current != nullptr) {
        // Neither the address nor the distance is tested for the older capture. Both callers
        // compare its distance with overlayPairReach before they use the pair.
        for (const Pointer& slot : slots)
            if (slot != nullptr && slot->frame < current->frame && (previous == nullptr || slot->frame > previous->frame))
                previous = slot;
    }
    // The older capture is first and the newer second; callers unpack the pair in that order.
    return std::pair<Pointer, Pointer>(std::move(previous), std::move(current));
}

/// RGBA5551 under the cell's 16 bits: the two halves of the pair.
std::uint16_t underOf(const OverlayCell& cell) { return static_cast<std::uint16_t>(cell.pair & 0xFFFFu); }
std::uint16_t paintedOf(const OverlayCell& cell) { return static_cast<std::uint16_t>(cell.pair >> 16); }
// With 0x0001 under and 0xF801 painted, the pair is 0xF8010001. A pair of 0 is read elsewhere as a
// cell without captured pixels.
std::uint32_t pairOf(std::uint16_t under, std::uint16_t painted) {
    return static_cast<std::uint32_t>(under) | static_cast<std::uint32_t>(painted) << 16;
}

/// Bresenham along the longer axis, its error term starting at -(length + 1) / 2.
template <typename Plot>
void drawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Plot plot) {
    // From (0, 0) to (4, 2) the error starts at -2 and the plotted points are (0, 0), (1, 1), (2,
    // 1), (3, 2) and (4, 2). A line of zero length plots its one point.
    const std::int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const std::int32_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    std::int32_t x = x0, y = y0;
    if (dx >= dy) {
        std::int32_t error = -(dx + 1) / 2;
        for (std::int32_t i = 0; i <= dx; ++i, x += sx) {
            plot(x, y);
            error += dy;
            if (error >= 0) {
                y += sy;
                error -= dx;
            }
        }
    } else {
        // The same walk with the axes swapped. Lines with equal dx and dy take the branch above.
        std::int32_t error = -(dy + 1) / 2;
        for (std::int32_t i = 0; i <= dy; ++i, y += sy) {
            plot(x, y);
            error += dx;
            if (error >= 0) {
                x += sx;
                error -= dy;
            }
        }
    }
}

// The one description of the bindings, used in two ways: createPipelines makes it without a device
// to build the pipeline layout, and each DrawBuffers makes it with one to get a real set. As both
// run this constructor, the layout and the sets stay in step.
struct OverlayDescriptorSet : DescriptorSetBuilder {
    explicit OverlayDescriptorSet(rhi::RenderDevice* device = nullptr) {
        begin();
        changedColor = addTextures(1);
        changedMask = addTextures(2);
        rain = add(rhi::RenderDescriptorRangeType::STRUCTURED_BUFFER, 3);
        brushes = add(rhi::RenderDescriptorRangeType::STRUCTURED_BUFFER, 4);
        end();
        create(device);
    }
    std::uint32_t changedColor = 0;
    std::uint32_t changedMask = 0;
    std::uint32_t rain = 0;
    std::uint32_t brushes = 0;
};

// The defaults hold the values to send, so a draw just declares one. The push constant range in
// createPipelines is sized from this type.
struct RainConstants {
    std::uint32_t extent[2] = {overlayWidth, overlayHeight};
    std::uint32_t padding[2] = {0, 0};
};
static_assert(sizeof(RainConstants) == 16);

// The upload heap lets the CPU write through map, and the storage flag lets a shader read the
// buffer as structured data. The result can be null, which callers check.
std::unique_ptr<rhi::RenderBuffer> uploadBuffer(rhi::RenderDevice& device, std::uint64_t size) {
    rhi::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = rhi::RenderHeapType::UPLOAD;
    desc.flags = rhi::RenderBufferFlag::STORAGE;
    return device.createBuffer(desc);
}

// The caller must have made the buffer at least `size` bytes long, since nothing here compares the
// two.
void writeBuffer(rhi::RenderBuffer& buffer, const void* data, std::size_t size) {
    // A buffer without memory maps to nothing: its device has stopped.
    if (void* mapped = buffer.map(); mapped != nullptr) {
        std::memcpy(mapped, data, size);
        buffer.unmap();
    }
}

}  // namespace

// Turns the capture's strokes into drops sorted by id, the order that the merge in matchDrops
// relies on. The sort is stable, so drops with equal ids keep their captured order. A null capture
// gives a null frame.
std::shared_ptr<const RainFrame> RainFrame::from(std::shared_ptr<const zvk::rain::ProjectedRain> capture) {
    if (capture == nullptr) return nullptr;
    auto frame = std::make_shared<RainFrame>();
    frame->drops.reserve(capture->strokes.size());
    for (const zvk::rain::RainStroke& stroke : capture->strokes)
        frame->drops.push_back({stroke.drop, static_cast<std::int32_t>(stroke.x0), static_cast<std::int32_t>(stroke.y0),
                                static_cast<std::int32_t>(stroke.x1), static_cast<std::int32_t>(stroke.y1),
                                stroke.colour, std::bit_cast<float>(stroke.record[0]),
                                std::bit_cast<float>(stroke.record[1]), std::bit_cast<float>(stroke.record[2])});
    std::stable_sort(frame->drops.begin(), frame->drops.end(),
                     [](const RainDrop& a, const RainDrop& b) { return a.id < b.id; });
    // Moved last because the loop above still reads it. The frame then shares ownership, which
    // keeps the captured pixels alive for as long as the frame is.
    frame->capture = std::move(capture);
    return frame;
}

RainPair rainFramePair(std::uint32_t address, std::uint64_t frameId) {
    zvk::PresentationCaptureStore& store = zvk::presentation_capture_store();
    std::shared_ptr<const zvk::rain::ProjectedRain> previous, current;
    {
        std::lock_guard lock(store.mutex);
        std::tie(previous, current) = newestPair(store.rain, address, frameId,
                                                 [](const zvk::rain::ProjectedRain& rain) { return rain.image; });
        // Checks the gap between the two captures, which newestPair leaves open. Captures 90 and
        // 98 are eight frames apart and are refused with a reach of 6.
        if (previous == nullptr || current == nullptr || current->frame - previous->frame > overlayPairReach ||
            !sameRainKeys(*previous, *current))
            return {};
        // A fade from the older capture up to the frame shown rules the pair out, and 0 marks an
        // unused entry. With the older capture at 98 and frame 101 shown, a fade at 98 or 101
        // refuses the pair but one at 97 does not.
        for (const std::uint64_t fade : store.fade_frames)
            if (fade != 0 && previous->frame <= fade && fade <= frameId) return {};
    }
    // The drops are sorted outside the mutex: the payloads are immutable.
    return {RainFrame::from(std::move(previous)), RainFrame::from(std::move(current))};
}

// Finds the pair as for rain, but the level must match and the newer capture must have changed
// pixels. The lock is held until the shared pointers are copied out, after which the captures
// outlive their slots.
ReticlePair reticleFramePair(std::uint32_t address, std::uint64_t frameId) {
    zvk::PresentationPayloadSlots& slots = zvk::presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    auto pair = newestPair(slots.frames, address, frameId, [](const zvk::reticle::Frame& frame) { return frame.image; });
    const auto& [previous, current] = pair;
    if (current == nullptr || current->changes.empty() || previous == nullptr ||
        current->frame - previous->frame > overlayPairReach || previous->level != current->level)
        return {};
    return pair;
}

const RainPair& RainCache::get(std::uint32_t address, std::uint64_t frameId) {
    if (address != m_address || frameId != m_frameId) {
        m_address = address;
        m_frameId = frameId;
        m_pair = {};
    }
    // An empty pair is looked up again on each call, because the capture may arrive later for the
    // same frame. A found pair is kept until the address or frame changes.
    if (m_pair.current == nullptr) m_pair = rainFramePair(address, frameId);
    m_asked = true;
    return m_pair;
}

const RainPair& RainCache::last() const {
    // last returns a reference, so it needs an empty pair that outlives the call for when get has
    // not been asked.
    static const RainPair none;
    return m_asked ? m_pair : none;
}

void ReticleInterpolation::refresh(std::uint32_t address, std::uint64_t frameId) {
    // The stored pair is reused only if it was found; a missing one is searched for again. On a
    // new address or frame the result is stored even when empty, so an old pair cannot linger.
    if (address == m_address && frameId == m_frameId && current() != nullptr) return;
    m_address = address;
    m_frameId = frameId;
    m_pair = reticleFramePair(address, frameId);
}

// Lists the reticle's pixels, each shifted along its line's path by `weight`. It is all or
// nothing: one line that cannot be followed empties the list. When no line moves it returns false
// with the list filled, so callers must go by the result and not by the size.
bool ReticleInterpolation::buildPoints(float weight, std::vector<BrushRect>& brushes) const {
    brushes.clear();
    const zvk::reticle::Frame* previousFrame = previous().get();
    const zvk::reticle::Frame* currentFrame = current().get();
    // Written as a negated range so that a NaN weight is refused too.
    if (previousFrame == nullptr || currentFrame == nullptr || !(weight >= 0.0f && weight <= 1.0f) ||
        previousFrame->lines.size() != currentFrame->lines.size() || currentFrame->changes.empty())
        return false;
    bool moved = false;
    for (std::size_t i = 0; i < currentFrame->lines.size(); ++i) {
        const zvk::reticle::ReticleLine& line = currentFrame->lines[i];
        const zvk::reticle::ReticleLine& before = previousFrame->lines[i];
        const bool same = line.target == before.target && line.target_draw == before.target_draw &&
                          line.caller_s2 == before.caller_s2 && line.sequence == before.sequence &&
                          line.colour == before.colour;
        // The newer line must start exactly where the older capture said its successor would be.
        // That confirms the two are the same line in motion, and the newer line's own successor
        // then gives the direction to move it in.
        if (!same || line.pixels.empty() || line.has_successor == 0 || before.has_successor == 0 ||
            line.x0 != before.successor_x || line.y0 != before.successor_y) {
            brushes.clear();
            return false;
        }
        // With x0 at 100, the successor at 104 and a weight of 0.5, the line's points shift by 2
        // pixels.
        const float dx = static_cast<float>(line.successor_x - line.x0);
        const float dy = static_cast<float>(line.successor_y - line.y0);
        moved = moved || dx != 0.0f || dy != 0.0f;
        for (const zvk::reticle::ReticleLinePixel& point : line.pixels) {
            // The index counts pixels row by row: the remainder by the width is the column and the
            // quotient is the row.
            const auto index = static_cast<std::uint32_t>(point.index);
            brushes.push_back({static_cast<float>(index % overlayWidth) + dx * weight,
                               static_cast<float>(index / overlayWidth) + dy * weight, 1.0f, 1.0f,
                               static_cast<std::uint32_t>(point.colour)});
        }
    }
    return moved;
}

// The pipelines for one device and target format, which together are the cache key. The layout is
// declared before the pipelines, so it is destroyed after them.
struct OverlayCompositor::Pipelines {
    rhi::RenderDevice* device = nullptr;
    rhi::RenderFormat targetFormat = rhi::RenderFormat::UNKNOWN;
    std::unique_ptr<rhi::RenderPipelineLayout> pipelineLayout;
    std::unique_ptr<rhi::RenderPipeline> overlayPipeline;
    std::unique_ptr<rhi::RenderPipeline> dropPipeline;
    std::unique_ptr<rhi::RenderPipeline> brushPipeline;
};

// The buffers and set of a single draw. The GPU reads them after the commands are recorded, so a
// later draw in the same list needs its own and must not overwrite these.
struct OverlayCompositor::DrawBuffers {
    std::unique_ptr<OverlayDescriptorSet> descriptorSet;
    std::unique_ptr<rhi::RenderBuffer> cellBuffer;
    std::unique_ptr<rhi::RenderBuffer> brushBuffer;
    std::uint64_t brushBufferCapacity = 0;
};

// m_cells gets its full size once, and the code that fills it checks indices against the same
// overlayCellCount. The rain setting is read here and not again for each frame.
OverlayCompositor::OverlayCompositor(rhi::RenderShaderFormat shaderFormat)
    : m_cells(overlayCellCount),
      m_shaderFormat(shaderFormat),
      m_rainInterpolation(zvk::diagnostics::rain_interpolation_enabled()) {}

// Defined here, where Pipelines and DrawBuffers are complete types, as their unique_ptr members
// need in order to delete them.
OverlayCompositor::~OverlayCompositor() = default;

// Clears just the cells listed as used and not the whole image. This holds as long as whoever
// fills an empty cell adds its index to m_touched first.
void OverlayCompositor::resetTouched() {
    for (const std::uint32_t index : m_touched) m_cells[index] = {};
    m_touched.clear();
}

// Joins the two sorted drop lists by id in one pass, then finds the median movement on each axis.
// Both frames must be non-null. They are remembered so that buildRainMask can skip this work for
// the same captures.
void OverlayCompositor::matchDrops(const RainPair& rain) {
    m_cachedPrevious = rain.previous;
    m_cachedCurrent = rain.current;
    const std::vector<RainDrop>& previous = rain.previous->drops;
    const std::vector<RainDrop>& current = rain.current->drops;
    m_matches.assign(current.size(), std::nullopt);
    std::array<std::vector<float>, 3> displacements;
    std::size_t p = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
        while (p < previous.size() && previous[p].id < current[i].id) ++p;
        // With previous ids 1, 3, 4 and current ids 2, 3, 5, only 3 is matched. The others stay
        // empty and are later drawn where they were captured.
        if (p == previous.size() || previous[p].id != current[i].id) continue;
        m_matches[i] = p;
        displacements[0].push_back(current[i].x - previous[p].x);
        displacements[1].push_back(current[i].y - previous[p].y);
        displacements[2].push_back(current[i].z - previous[p].z);
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        std::vector<float>& values = displacements[axis];
        if (values.empty()) {
            m_median[axis] = 0.0f;
            continue;
        }
        // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
        // nth_element puts that value in place without sorting the rest.
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        // The median stands for the movement common to the drops, and a few that jumped far barely
        // affect it, as they would an average.
        m_median[axis] = *middle;
    }
}

void OverlayCompositor::plotRain(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    const auto index = static_cast<std::uint32_t>(x) + overlayWidth * static_cast<std::uint32_t>(y);
    if (index >= overlayCellCount) return;
    OverlayCell& cell = m_cells[index];
    // Must come before the cell is painted, since an empty cell is recognised by its zeros.
    if (cell.pair == 0 && cell.paint == 0) m_touched.push_back(index);
    // The low five bits give how often the opacity is halved: 0 gives 255, 1 gives 128, 2 gives
    // 64. Zero is handled apart because n - 1 would wrap and make the shift invalid.
    const std::uint32_t n = colour & 31u;
    const std::uint32_t alpha = n == 0 ? 255u : (255u + (1u << (n - 1))) >> n;
    const std::uint32_t old = cell.paint;
    // Overlapping strokes add up: an alpha of 128 over an empty cell gives 128, and again over
    // that gives 192. Adding 127 before the division rounds to the nearest value.
    std::uint32_t paint = (alpha * 255u + (old & 0xFFu) * (255u - alpha) + 127u) / 255u;
    for (const std::uint32_t shift : {8u, 16u, 24u}) {
        const std::uint32_t v5 = (colour >> shift >> 3) & 31u;
        // Widens five bits to eight: 31 becomes 255 and 16 becomes 132.
        const std::uint32_t v = (v5 * 255u + 15u) / 31u;
        const std::uint32_t channel = (((old >> shift) & 0xFFu) * (255u - alpha) + alpha * v + 127u) / 255u;
        paint |= channel << shift;
    }
    cell.paint = paint;
}

// Fills m_cells with the captured rain pixels, the drops redrawn at `weight` and then the
// reticle's pixels. Returns false if there is nothing to show or the two disagree, and the cells
// must not be drawn then.
bool OverlayCompositor::buildRainMask(const RainPair& pair, float weight,
                                      const std::vector<zvk::PixelChange>* reticlePixels) {
    // Reset before the early returns, so that a refused mask cannot leave an earlier count for the
    // draw and the traces to read.
    m_interpolated = 0;
    const bool rain = pair.previous != nullptr && pair.current != nullptr && !pair.current->drops.empty() &&
                      !pair.current->pixels().empty();
    if (!rain && reticlePixels == nullptr) return false;
    // A weight of 1 is accepted for the reticle alone, and rain needs a weight below 1. NaN fails
    // both ranges.
    if (!((weight >= 0.0f && weight < 1.0f) || (weight == 1.0f && reticlePixels != nullptr && !rain))) return false;
    // The matches belong to the captures: a pair made again from the same two keeps them.
    const auto same = [](const std::shared_ptr<const RainFrame>& a, const std::shared_ptr<const RainFrame>& b) {
        return a != nullptr && b != nullptr && a->capture == b->capture;
    };
    // The remembered frames share ownership of their captures, so equal pointers really mean the
    // same captures and not a reused address.
    if (rain && !(same(pair.previous, m_cachedPrevious) && same(pair.current, m_cachedCurrent))) matchDrops(pair);
    resetTouched();

    if (rain) {
        // Pixel indices come from game memory: an index past the image is left out.
        for (const zvk::PixelChange& pixel : pair.current->pixels()) {
            if (pixel.index >= overlayCellCount) continue;
            OverlayCell& cell = m_cells[pixel.index];
            if (cell.pair == 0 && cell.paint == 0) m_touched.push_back(pixel.index);
            cell = {pairOf(pixel.before, pixel.after), pixel.matches_clean, 0};
        }
        const std::vector<RainDrop>& previous = pair.previous->drops;
        const std::vector<RainDrop>& current = pair.current->drops;
        for (std::size_t i = 0; i < current.size(); ++i) {
            const RainDrop& drop = current[i];
            std::int32_t x0 = drop.x0, y0 = drop.y0, x1 = drop.x1, y1 = drop.y1;
            if (i < m_matches.size() && m_matches[i].has_value()) {
                const RainDrop& m = previous[*m_matches[i]];
                // What is left after the common movement is removed. With a median of 5.0, a drop
                // that moved 5.6 is off by 0.6 and counts as steady, while one that moved 7.0 is
                // off by 2.0 and keeps its captured ends.
                const float offsets[3] = {drop.x - m.x - m_median[0], drop.y - m.y - m_median[1],
                                          drop.z - m.z - m_median[2]};
                const bool steady = std::all_of(std::begin(offsets), std::end(offsets),
                                                [](float d) { return std::isfinite(d) && std::fabs(d) <= 1.0f; });
                if (steady) {
                    const auto between = [weight](std::int32_t from, std::int32_t to) {
                        const float a = static_cast<float>(from), b = static_cast<float>(to);
                        // From 100 to 104 at a weight of 0.25 the result is 101. Rounding puts the
                        // ends on whole pixels, which drawLine needs.
                        return static_cast<std::int32_t>(std::lroundf(a + (b - a) * weight));
                    };
                    x0 = between(m.x0, drop.x0);
                    y0 = between(m.y0, drop.y0);
                    x1 = between(m.x1, drop.x1);
                    y1 = between(m.y1, drop.y1);
                    m_interpolated += 1;
                }
            }
            // The cast turns a negative coordinate into a huge one, so one comparison covers both
            // edges. A stroke with either end outside is left out whole and not clipped, though it
            // still counts in m_interpolated.
            if (static_cast<std::uint32_t>(x0) >= overlayWidth || static_cast<std::uint32_t>(x1) >= overlayWidth ||
                static_cast<std::uint32_t>(y0) >= overlayHeight || static_cast<std::uint32_t>(y1) >= overlayHeight)
                continue;
            drawLine(x0, y0, x1, y1, [&](std::int32_t x, std::int32_t y) { plotRain(x, y, drop.colour); });
        }
        // Without an interpolated drop, the captured pixels and the strokes plotted above are all
        // thrown away, leaving clean cells for the reticle.
        if (m_interpolated == 0) resetTouched();  // no rain this frame
    }

    if (reticlePixels != nullptr) {
        for (const zvk::PixelChange& q : *reticlePixels) {
            if (q.index >= overlayCellCount) continue;
            OverlayCell& cell = m_cells[q.index];
            if (cell.pair != 0) {
                // The reticle was painted over the rain. Rain from A to B and reticle from B to C
                // combine to A under and C painted.
                if (paintedOf(cell) == q.before) {
                    cell.pair = pairOf(underOf(cell), q.after);
                } else if (underOf(cell) == q.after) {
                    // Here the rain was painted over the reticle, so the reticle's earlier value
                    // is now the lowest one, and the flag that belongs to it is taken along.
                    cell.pair = pairOf(q.before, paintedOf(cell));
                    cell.flag = q.matches_clean;
                } else {
                    // The cells are left half merged, but they are listed in m_touched, so the
                    // next mask clears them. prepareMask then tries again without the reticle.
                    return false;  // the rain and the reticle disagree about this pixel
                }
            } else {
                // A cell with paint but no pair was already listed by plotRain.
                if (cell.paint == 0) m_touched.push_back(q.index);
                cell.pair = pairOf(q.before, q.after);
                cell.flag = q.matches_clean;
            }
        }
    }
    return m_interpolated != 0 || reticlePixels != nullptr;
}

bool OverlayCompositor::createPipelines(rhi::RenderDevice& device, rhi::RenderFormat targetFormat) {
    const rhi::RenderShaderFormat format = m_shaderFormat;
    // A failed attempt is remembered as well: after a missing shader overlayPipeline stays null,
    // and later calls for the same device and format return false without trying again.
    if (m_pipelines != nullptr && m_pipelines->device == &device && m_pipelines->targetFormat == targetFormat)
        return m_pipelines->overlayPipeline != nullptr;
    // Buffers and sets of another device go with its pipelines.
    if (m_pipelines != nullptr && m_pipelines->device != &device) {
        m_drawBuffers.clear();
        // The position indexes the list just emptied, so the two must be reset together.
        m_drawBufferPosition = 0;
    }
    auto made = std::make_unique<Pipelines>();
    made->device = &device;
    made->targetFormat = targetFormat;
    const auto shader = [&](ShaderId id) -> std::unique_ptr<rhi::RenderShader> {
        const ShaderBytecode code = shaderBytecode(id, format);
        if (code.data == nullptr) return nullptr;
        return device.createShader(code.data, code.size, shaderEntryPoint(id), format);
    };
    const auto vertex = shader(ShaderId::OverlayVS);
    const auto overlay = shader(ShaderId::OverlayPS);
    const auto drop = shader(ShaderId::DropPS);
    const auto brushVertex = shader(ShaderId::BrushVS);
    const auto brush = shader(ShaderId::BrushPS);
    // Stored before the shaders are checked, so that a missing one is recorded under this device
    // and format.
    m_pipelines = std::move(made);
    if (!vertex || !overlay || !drop || !brushVertex || !brush) return false;

    PipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, sizeof(RainConstants), rhi::RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(OverlayDescriptorSet(nullptr));
    builder.end();
    m_pipelines->pipelineLayout = builder.create(device);

    // One description serves all three pipelines, and each step below changes just what differs
    // from the one before.
    rhi::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_pipelines->pipelineLayout.get();
    desc.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = targetFormat;
    desc.renderTargetBlend[0] = opaqueBlend;
    desc.vertexShader = vertex.get();
    desc.pixelShader = overlay.get();
    m_pipelines->overlayPipeline = device.createGraphicsPipeline(desc);

    // The drops blend over what the overlay pass wrote, and they keep its vertex shader.
    desc.renderTargetBlend[0] = sourceAlphaBlend;
    desc.pixelShader = drop.get();
    m_pipelines->dropPipeline = device.createGraphicsPipeline(desc);

    desc.renderTargetBlend[0] = opaqueBlend;
    desc.vertexShader = brushVertex.get();
    desc.pixelShader = brush.get();
    m_pipelines->brushPipeline = device.createGraphicsPipeline(desc);
    return m_pipelines->overlayPipeline && m_pipelines->dropPipeline && m_pipelines->brushPipeline;
}

// Refreshes both pairs, then builds the mask from them. On return, `moved` tells whether m_brushes
// is to be drawn and `built` whether m_cells is usable.
OverlayCompositor::MaskOutcome OverlayCompositor::prepareMask(OverlayPresentContext& context, std::uint32_t address,
                                                              std::uint64_t frameId, float weight) {
    // At a weight of 1, or with rain interpolation off, the last rain pair is cleared so that one
    // from an earlier call is not drawn.
    if (weight < 1.0f && m_rainInterpolation)
        context.rain.get(address, frameId);
    else
        context.rain.clearLast();
    context.reticle.refresh(address, frameId);
    MaskOutcome outcome;
    outcome.moved = context.reticle.buildPoints(weight, m_brushes);
    const zvk::reticle::Frame* reticle = context.reticle.current().get();
    const RainPair& rain = context.rain.last();
    // The reticle's pixels join the mask only if its brushes will be drawn as well.
    outcome.built = buildRainMask(rain, weight, outcome.moved && reticle != nullptr ? &reticle->changes : nullptr);
    // The reticle may be what spoiled the mask, so a second try uses the rain alone. Clearing
    // `moved` keeps the brushes from being drawn without their pixels in the mask.
    if (!outcome.built && outcome.moved) {
        outcome.moved = false;
        outcome.built = buildRainMask(rain, weight, nullptr);
    }
    return outcome;
}

bool OverlayCompositor::drawRainAndReticle(RenderWorker& worker, OverlayPresentContext& context, RenderTarget& target,
                                           TemporaryTexture& entry, std::uint32_t address, std::uint64_t frameId,
                                           float weight) {
    // Refuses 0 as well as values out of range and NaN, which leaves these cases to the copy in
    // composite.
    if (!(weight > 0.0f && weight <= 1.0f)) return false;
    const std::uint32_t samples = target.multisampling.sampleCount;
    const bool colour = entry.changeTexture != nullptr, changed = entry.changeMask != nullptr;
    // The pass needs a target with one sample, an entry at least as large as the game's image, and
    // both change textures to read from.
    if (samples > 1 || entry.width < overlayWidth || entry.height < overlayHeight || !colour || !changed ||
        target.isEmpty()) {
        trace("rain-surface-unavailable", frameId, address, static_cast<std::int32_t>(entry.width), entry.height,
              static_cast<std::int32_t>(samples), weight, colour ? 1 : 0, changed ? 1 : 0);
        return false;
    }
    const MaskOutcome mask = prepareMask(context, address, frameId, weight);
    // A reference into the context, taken after prepareMask because that call replaces the pair.
    const RainPair& rain = context.rain.last();
    const zvk::reticle::Frame* reticle = context.reticle.current().get();
    const bool moved = mask.moved;
    const std::uint32_t currentDrops = rain.current != nullptr ? static_cast<std::uint32_t>(rain.current->drops.size()) : 0;
    const std::uint32_t currentPixels =
        rain.current != nullptr ? static_cast<std::uint32_t>(rain.current->pixels().size()) : 0;
    if (!mask.built) {
        trace("rain-history-unavailable", frameId, address, static_cast<std::int32_t>(currentDrops), currentPixels,
              static_cast<std::int32_t>(m_interpolated), weight, frameOf(rain.previous), frameOf(rain.current));
        return false;
    }

    rhi::RenderDevice& device = *worker.device;
    if (!createPipelines(device, target.format)) return false;
    // The list grows by one when all its entries are taken. Entries are kept and reused, so it
    // settles at the largest number of draws needed.
    if (m_drawBufferPosition == m_drawBuffers.size()) {
        auto added = std::make_unique<DrawBuffers>();
        added->descriptorSet = std::make_unique<OverlayDescriptorSet>(&device);
        added->cellBuffer = uploadBuffer(device, overlayCellBytes);
        m_drawBuffers.push_back(std::move(added));
    }
    DrawBuffers& buffers = *m_drawBuffers[m_drawBufferPosition++];
    if (buffers.cellBuffer == nullptr || buffers.descriptorSet->get() == nullptr) return false;
    writeBuffer(*buffers.cellBuffer, m_cells.data(), overlayCellBytes);
    // The set binds a brush buffer even when the reticle is still, so room for two rects is the
    // least and the size cannot be zero.
    const std::uint64_t brushBytes = std::max<std::uint64_t>(m_brushes.size(), 2) * sizeof(BrushRect);
    if (buffers.brushBufferCapacity < brushBytes || buffers.brushBuffer == nullptr) {
        buffers.brushBuffer = uploadBuffer(device, brushBytes);
        // A capacity of 0 after a failure makes the next use of this entry try again.
        buffers.brushBufferCapacity = buffers.brushBuffer != nullptr ? brushBytes : 0;
    }
    if (buffers.brushBuffer == nullptr) return false;
    if (moved) writeBuffer(*buffers.brushBuffer, m_brushes.data(), m_brushes.size() * sizeof(BrushRect));

    rhi::RenderDescriptorSet& set = *buffers.descriptorSet->get();
    const rhi::RenderBufferStructuredView brushView{sizeof(BrushRect), 0};
    const rhi::RenderBufferStructuredView cellView{sizeof(OverlayCell), 0};
    // Bound anew for each draw, because the entry's textures differ between calls and the brush
    // buffer may just have been replaced.
    set.setBuffer(buffers.descriptorSet->brushes, buffers.brushBuffer.get(), buffers.brushBufferCapacity, &brushView);
    set.setTexture(buffers.descriptorSet->changedColor, entry.changeTexture.get(), RenderTextureLayout::SHADER_READ);
    set.setTexture(buffers.descriptorSet->changedMask, entry.changeMask.get(), RenderTextureLayout::SHADER_READ);
    set.setBuffer(buffers.descriptorSet->rain, buffers.cellBuffer.get(), overlayCellBytes, &cellView);

    rhi::RenderCommandList& list = *worker.commandList;
    rhi::RenderFramebuffer* framebuffer = target.getFramebuffer(worker);
    const rhi::RenderTextureBarrier barriers[] = {
        {target.texture.get(), RenderTextureLayout::COLOR_WRITE},
        {entry.changeTexture.get(), RenderTextureLayout::SHADER_READ},
        {entry.changeMask.get(), RenderTextureLayout::SHADER_READ},
    };
    // The layouts here must agree with those given to setTexture above, and the change has to be
    // recorded before the draws that rely on it.
    list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 3);
    list.setFramebuffer(framebuffer);

    // The game's image keeps its aspect inside the scaled target, centred.
    const float sx = target.resolutionScale[0], sy = target.resolutionScale[1];
    // With scales of 4 across and 3 down, s is 3: the image is three times its width in a space
    // four times as wide, so half the game's width stays free on each side.
    const float s = std::min(sx, sy);
    rhi::RenderViewport viewport;
    viewport.width = static_cast<float>(overlayWidth) * s;
    viewport.height = static_cast<float>(overlayHeight) * s;
    viewport.x = (sx * static_cast<float>(overlayWidth) - viewport.width) / 2.0f;
    viewport.y = (sy * static_cast<float>(overlayHeight) - viewport.height) / 2.0f;
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;
    // Rounded outwards, so a viewport that starts or ends within a pixel is not cut: 10.5 starts
    // the scissor at 10.
    const rhi::RenderRect scissor = {static_cast<std::int32_t>(std::floor(viewport.x)),
                                     static_cast<std::int32_t>(std::floor(viewport.y)),
                                     static_cast<std::int32_t>(std::ceil(viewport.x + viewport.width)),
                                     static_cast<std::int32_t>(std::ceil(viewport.y + viewport.height))};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);

    const RainConstants constants;
    list.setPipeline(m_pipelines->overlayPipeline.get());
    list.setGraphicsPipelineLayout(m_pipelines->pipelineLayout.get());
    list.setGraphicsDescriptorSet(&set, 0);
    list.setGraphicsPushConstants(0, &constants, 0, sizeof constants);
    list.drawInstanced(3, 1, 0, 0);
    // The overlay pass above comes first because the drops blend over its result. The layout, set
    // and constants it bound stay in force for both passes below.
    if (m_interpolated != 0) {
        list.setPipeline(m_pipelines->dropPipeline.get());
        list.drawInstanced(3, 1, 0, 0);
    }
    if (moved) {
        list.setPipeline(m_pipelines->brushPipeline.get());
        // Six vertices for each instance and one instance for each brush. Drawn last, so the
        // reticle's points cover the rain.
        list.drawInstanced(6, static_cast<std::uint32_t>(m_brushes.size()), 0, 0);
        // `reticle` cannot be null here, since `moved` is true only if buildPoints found both
        // captures.
        trace("reticle-intermediate", frameId, address, static_cast<std::int32_t>(reticle->lines.size()),
              static_cast<std::uint32_t>(m_brushes.size()), static_cast<std::int32_t>(reticle->changes.size()), weight,
              frameOf(context.reticle.previous()), frameOf(context.reticle.current()));
    }
    target.markForResolve();
    if (m_interpolated != 0)
        trace("rain-intermediate", frameId, address, static_cast<std::int32_t>(currentDrops), m_interpolated,
              static_cast<std::int32_t>(currentPixels), weight, frameOf(rain.previous), frameOf(rain.current));
    return true;
}

void OverlayCompositor::composite(RenderWorker& worker, const ShaderLibrary& library, OverlayPresentContext& context,
                                  const OverlayTarget& target, TemporaryTexture& entry, std::uint32_t address) {
    if (target.target == nullptr || target.target->isEmpty()) return;
    // A false result means that nothing was drawn, so the game's own pixels are copied instead.
    // Exactly one of the two ways fills a target that is not empty.
    if (target.interpolated &&
        drawRainAndReticle(worker, context, *target.target, entry, address, target.frameId, target.weight))
        return;
    target.target->copyFromRAM(worker, entry, overlayWidth, overlayHeight, 0, library);
}

}  // namespace Kiln
