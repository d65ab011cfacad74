#pragma once
// The process-wide record of what the presenter last showed, shared by the frame submission,
// the screen update and the VI import; and the trace id of the frame being submitted.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "render/core/temporary_texture_pool.h"
#include "render/core/vi_history.h"

namespace zvk {

/// One presented VI image: the registers as the renderer read them and the frame it showed.
struct PresentedViRecord {
    Kiln::VI vi;
    std::uint32_t framebufferWidth = 0;
    std::uint32_t reserved = 0;
    std::uint64_t frameNumber = 0;  // 0: empty

    bool empty() const { return frameNumber == 0; }
};

/// A CPU-written image kept on the GPU so that presentation can show it between game frames.
/// Filled while unpublished; presentation uses published ones only.
struct CpuOverlayFrame {
    Kiln::TemporaryTexturePool textures;
    Kiln::TemporaryTexture* texture = nullptr;  // of `textures`: the copy
    std::uint64_t frameNumber = 0;
    std::uint64_t presentationSequence = 0;
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool published = false;
    bool fromVi = false;
};

/// Overlays filled but not yet published: a submit's, or a screen update's.
using RetainedOverlaySlots = std::array<std::shared_ptr<CpuOverlayFrame>, 3>;

struct PresentationLog {
    std::mutex mutex;
    std::uint64_t sequence = 0;  // published presentation items
    std::array<std::shared_ptr<CpuOverlayFrame>, 3> overlays{};
    std::array<PresentedViRecord, 3> presented{};
};

PresentationLog& presentation_log();

/// Keeps a 320 x 240 16-bit image the presenter showed for `frameNumber`; any other image, or
/// frame 0, empties the log. Records that no longer describe the display are dropped first.
void record_presented_vi(const Kiln::VI& vi, std::uint64_t frameNumber);

/// The trace id of the frame the graphics bridge is submitting.
std::atomic<std::uint64_t>& current_frame_trace_id();

}  // namespace zvk
