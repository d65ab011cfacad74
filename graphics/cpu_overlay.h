#pragma once
// CPU-written images kept for presentation: when presentation runs at the host's rate it must
// keep showing a 320 x 240 image the game's CPU wrote between game frames, so the frame's copy of
// it goes into one of the presentation log's three retained overlays, published with the next
// presentation sequence number once complete.

#include <array>
#include <cstdint>
#include <memory>

#include "render/core/presentation_log.h"

namespace Kiln {
class CpuOverlayRetention;
class State;
struct TemporaryTexture;
}
namespace rhi {
class RenderCommandList;
}

namespace zvk::graphics {

using OverlaySlots = RetainedOverlaySlots;

/// The frame being submitted on this thread, for the renderer's overlay-retaining code: the
/// overlays it filled wait here until the submit publishes them.
struct SubmitContext {
    SubmitContext* previous = nullptr;
    OverlaySlots slots;
    std::uint64_t frame_number = 0;
    bool retained = false;
    bool handled = false;  // the renderer's flush looked at its CPU writes
};
/// The calling thread's submit context; null outside a submit.
SubmitContext* current_submit_context() noexcept;

/// Installs a context for one frame and puts the thread's previous one back.
class SubmitContextScope {
public:
    explicit SubmitContextScope(std::uint64_t frame_number) noexcept;
    ~SubmitContextScope();
    SubmitContextScope(const SubmitContextScope&) = delete;
    SubmitContextScope& operator=(const SubmitContextScope&) = delete;
    SubmitContext context;
};

/// Under the log's mutex: the first empty slot gets a new overlay; else the one nobody else holds
/// with the smallest frame number; null when presentation holds all three. The overlay returned
/// is unpublished.
std::shared_ptr<CpuOverlayFrame> take_overlay_slot(PresentationLog& log);

/// Both textures of the source to the copy-source layout and both of the overlay to copy
/// destination in one barrier call, then the two copies.
void record_overlay_copy(const Kiln::TemporaryTexture& source, const Kiln::TemporaryTexture& overlay,
                         rhi::RenderCommandList& list);

/// Copies the framebuffer's texture set into a retained overlay. With `slots` (inside a
/// framebuffer flush whose command list is open) the copy joins that list and the submit
/// publishes it; without, the copy runs at once and the overlay is published and traced as
/// `trace_name`.
void retain_cpu_overlay_frame(Kiln::State& state, const Kiln::TemporaryTexture& source, std::uint32_t address,
                              std::uint32_t width, std::uint32_t height, std::uint64_t frame_number,
                              const char* trace_name, OverlaySlots* slots, bool from_vi);

/// After a flush that retained nothing: a CPU-written 320 x 240 16-bit image of the flush that the
/// VI shows now, or showed within the last 12 frames, is retained (presentation at the host's
/// rate only).
void retain_vi_overlay(Kiln::State& state, std::uint64_t frame_number, OverlaySlots* slots);

/// What the renderer's flush retains through: into the calling thread's submit context, once per
/// submit. The renderer host installs it into the renderer state.
Kiln::CpuOverlayRetention& submit_overlay_retention();

/// Each filled overlay of `slots` takes the next sequence number, is traced as `trace_name` and
/// leaves the slot.
void publish_overlays(Kiln::State& state, OverlaySlots& slots, const char* trace_name);

/// The submit's publication of the overlays its flush filled: each takes the next sequence
/// number and is traced as "cpu-overlay-retained".
void publish_retained_overlays(Kiln::State& state, SubmitContext& context);

}  // namespace zvk::graphics
