#pragma once
// The CPU-drawn pixels of a game frame (rain streaks, the aiming reticle) on interpolated display
// frames. Copying the CPU image unchanged would freeze them at the game frame's positions, so the
// compositor restores what lay under them there and draws them again between the previous and the
// current captured game frame, from the captures the game thread publishes into the presentation
// capture stores. Anything missing falls back to the plain copy of the CPU image.
//
// One compositor belongs to the presenter thread; its pipelines and pooled draw buffers are made
// there on first use.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/rhi/rhi.h"
#include "runtime/presentation_capture/presentation_capture.h"

namespace Kiln {

class RenderTarget;
class ShaderLibrary;
struct RenderWorker;
struct TemporaryTexture;

inline constexpr std::uint32_t overlayWidth = 320;
inline constexpr std::uint32_t overlayHeight = 240;
inline constexpr std::uint32_t overlayCellCount = overlayWidth * overlayHeight;
/// Captures further apart than this many VI retraces are not paired.
inline constexpr std::uint64_t overlayPairReach = 6;

/// One pixel of the mask, as the shaders read it (uint3).
struct OverlayCell {
    std::uint32_t pair = 0;  // under colour | painted colour << 16 (RGBA5551)
    std::uint32_t flag = 0;  // non-zero: the under colour is the clean image's
    std::uint32_t paint = 0;  // RGBA8 of the interpolated streaks: red in bits 24-31 .. alpha 0-7
};
static_assert(sizeof(OverlayCell) == 12);
inline constexpr std::uint32_t overlayCellBytes = overlayCellCount * sizeof(OverlayCell);

/// One reticle point drawn at its interpolated position.
struct BrushRect {
    float originX = 0.0f, originY = 0.0f;
    float extentX = 0.0f, extentY = 0.0f;
    std::uint32_t rgb = 0;  // red << 16 | green << 8 | blue, 5-bit components
};
static_assert(sizeof(BrushRect) == 20);

struct RainDrop {
    std::uint32_t id = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t colour = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

/// A published rain draw with its strokes as drops sorted by id.
struct RainFrame {
    std::shared_ptr<const zvk::rain::ProjectedRain> capture;
    std::vector<RainDrop> drops;

    static std::shared_ptr<const RainFrame> from(std::shared_ptr<const zvk::rain::ProjectedRain> capture);
    std::uint64_t frame() const { return capture->frame; }
    const std::vector<zvk::PixelChange>& pixels() const { return capture->changes; }
};

struct RainPair {
    std::shared_ptr<const RainFrame> previous;
    std::shared_ptr<const RainFrame> current;
};
using ReticlePair = std::pair<std::shared_ptr<const zvk::reticle::Frame>, std::shared_ptr<const zvk::reticle::Frame>>;

/// Under the capture store's mutex: the newest rain of `address` in [frameId - 6, frameId] and the
/// newest older one within 6 retraces with the same drop table, drop count and level, unless a
/// rain fade lies between the older one and `frameId`. Empty otherwise.
RainPair rainFramePair(std::uint32_t address, std::uint64_t frameId);
/// Under the payload slots' mutex: the newest reticle frame of `address` in [frameId - 6, frameId]
/// that has pixels, and the newest older one within 6 retraces of the same level. Empty otherwise.
ReticlePair reticleFramePair(std::uint32_t address, std::uint64_t frameId);

/// The rain pair of one present call, refilled when its image or frame changes.
class RainCache {
public:
    const RainPair& get(std::uint32_t address, std::uint64_t frameId);
    /// What the last `get` returned; empty after `clearLast` (no rain asked for).
    const RainPair& last() const;
    void clearLast() { m_asked = false; }

private:
    std::uint32_t m_address = 0;
    std::uint64_t m_frameId = 0;
    RainPair m_pair;
    bool m_asked = false;
};

/// The reticle pair of one present call and its points at an interpolated position.
class ReticleInterpolation {
public:
    void refresh(std::uint32_t address, std::uint64_t frameId);
    /// The current frame's points moved by `weight` of each line's way to its successor; true when
    /// any point moved. False, with no brushes, when the frames do not describe the same lines.
    bool buildPoints(float weight, std::vector<BrushRect>& brushes) const;
    const std::shared_ptr<const zvk::reticle::Frame>& previous() const { return m_pair.first; }
    const std::shared_ptr<const zvk::reticle::Frame>& current() const { return m_pair.second; }

private:
    std::uint32_t m_address = 0;
    std::uint64_t m_frameId = 0;
    ReticlePair m_pair;
};

/// What a present call keeps for its compositing.
struct OverlayPresentContext {
    RainCache rain;
    ReticleInterpolation reticle;
};

/// What `composite` needs of the display frame it draws onto.
struct OverlayTarget {
    RenderTarget* target = nullptr;
    std::uint64_t frameId = 0;  // the displayed game frame's history id
    float weight = 1.0f;
    /// The display slot plans more than one frame, is not completed, and the present slot is
    /// neither a repeat request nor uses the override.
    bool interpolated = false;
};

class OverlayCompositor {
public:
    /// Rain is drawn between frames unless `ZVK_DIAGNOSTIC_RAIN_INTERPOLATION` turned it off.
    explicit OverlayCompositor(rhi::RenderShaderFormat shaderFormat);
    ~OverlayCompositor();
    OverlayCompositor(const OverlayCompositor&) = delete;
    OverlayCompositor& operator=(const OverlayCompositor&) = delete;

    /// One CPU write onto the display frame: the rain and the reticle at interpolated positions
    /// when that works, else the CPU image copied as it is.
    void composite(RenderWorker& worker, const ShaderLibrary& library, OverlayPresentContext& context,
                   const OverlayTarget& target, TemporaryTexture& entry, std::uint32_t address);
    bool drawRainAndReticle(RenderWorker& worker, OverlayPresentContext& context, RenderTarget& target,
                            TemporaryTexture& entry, std::uint32_t address, std::uint64_t frameId, float weight);
    /// The start of every displayed frame: the draw buffers are taken from the first again.
    void beginFrame() { m_drawBufferPosition = 0; }
    void setRainInterpolation(bool on) { m_rainInterpolation = on; }

    struct MaskOutcome {
        bool built = false;  // something to draw
        bool moved = false;  // the reticle brushes are drawn
    };
    /// Steps before the draw: the present call's rain pair (below weight 1, with rain
    /// interpolation on) and reticle pair, the reticle's points and the mask, retried without the
    /// reticle when the two disagree.
    MaskOutcome prepareMask(OverlayPresentContext& context, std::uint32_t address, std::uint64_t frameId, float weight);
    /// Fills the cells from the rain pair at `weight` and the reticle pixels (null: none). False
    /// when there is nothing to draw or the rain and reticle pixels contradict each other.
    bool buildRainMask(const RainPair& rain, float weight, const std::vector<zvk::PixelChange>* reticlePixels);
    void plotRain(std::int32_t x, std::int32_t y, std::uint32_t colour);
    void matchDrops(const RainPair& rain);

    const std::vector<OverlayCell>& cells() const { return m_cells; }
    const std::vector<BrushRect>& brushes() const { return m_brushes; }
    std::vector<BrushRect>& brushes() { return m_brushes; }
    std::size_t touchedCount() const { return m_touched.size(); }
    /// Drops the last mask interpolated (0 when it drew no rain).
    std::uint32_t interpolatedDrops() const { return m_interpolated; }

private:
    struct DrawBuffers;
    struct Pipelines;
    bool createPipelines(rhi::RenderDevice& device, rhi::RenderFormat targetFormat);
    void resetTouched();

    std::vector<OverlayCell> m_cells;
    std::vector<std::uint32_t> m_touched;
    std::array<float, 3> m_median{};
    std::shared_ptr<const RainFrame> m_cachedPrevious;
    std::shared_ptr<const RainFrame> m_cachedCurrent;
    std::vector<std::optional<std::size_t>> m_matches;  // per current drop: the previous drop
    std::vector<BrushRect> m_brushes;
    std::uint32_t m_interpolated = 0;
    rhi::RenderShaderFormat m_shaderFormat;
    bool m_rainInterpolation;
    std::unique_ptr<Pipelines> m_pipelines;
    std::vector<std::unique_ptr<DrawBuffers>> m_drawBuffers;
    std::size_t m_drawBufferPosition = 0;
};

}  // namespace Kiln
