#pragma once
// A framebuffer's RAM images on their way into pooled textures: each upload goes into one of the
// framebuffer's two image slots, where the decode can compare it with the image uploaded before
// it (kept in the other slot) and count the pixels that really changed.

#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/descriptor_sets.h"
#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker;
struct TemporaryTexture;
class ShaderLibrary;

/// One RAM image on the GPU: the decode reads it, and the next upload may compare against it.
struct RamImageSlot {
    std::unique_ptr<rhi::RenderBuffer> imageBuffer;   // DEFAULT heap
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;  // UPLOAD heap of the same size
    std::unique_ptr<rhi::RenderBufferFormattedView> view;         // for pixel size viewSiz
    std::unique_ptr<rhi::RenderBufferFormattedView> compareView;  // for compareSiz, read by the next upload
    std::unique_ptr<FormattedBufferDescriptorSet> set;  // 1 new image, 2 previous image, 3 counter
    std::uint32_t size = 0;  // bytes
    std::uint8_t viewSiz = 0;
    std::uint8_t compareSiz = 0;
};

struct FramebufferChanges {
    std::unique_ptr<rhi::RenderBuffer> counterBuffer;   // 4 bytes: the changed-pixel count
    std::unique_ptr<rhi::RenderBuffer> readbackBuffer;  // 4 bytes, READBACK heap
    std::unique_ptr<StorageBufferDescriptorSet> counterSet;
    std::vector<RamImageSlot> slots;  // at most two: the upload and the image before it
    std::uint32_t nextSlot = 0;       // uploads since the reset

    /// The next upload compares with nothing.
    void reset() { nextSlot = 0; }

    /// Decodes `height` rows of `width` pixels from console-order words into the texture, on the
    /// worker's open list. Unless `skipCompare`, an upload after another one since the reset
    /// marks and counts only the pixels that differ from that image: the count is read back (the
    /// worker's list is executed and waited for, then begun again). Otherwise every pixel is
    /// marked and width x height returned. 0 when nothing was decoded.
    ///
    /// The two slots alternate, so the slots do not grow with the uploads: an upload that does
    /// not compare leaves the list unexecuted, so a second one before the list ran must follow a
    /// reset (which reuses the first slot only after the caller waited for its list).
    std::uint32_t uploadRAM(RenderWorker& worker, TemporaryTexture& texture, const std::vector<std::uint32_t>& words,
                            std::uint32_t width, std::uint32_t height, std::uint8_t fmt, std::uint32_t siz,
                            bool skipCompare, const ShaderLibrary& shaderLibrary);
    /// Takes `words` as the image the next upload compares with, decoding nothing: the RAM as
    /// the GPU last wrote it, so that pixels the CPU stores again after each GPU draw still count
    /// as changed. Recorded on the worker's open list, which that next upload runs.
    void setCompareImage(RenderWorker& worker, const std::vector<std::uint32_t>& words, std::uint32_t width,
                         std::uint32_t height, std::uint32_t siz);

private:
    void makeCounter(rhi::RenderDevice& device);
    /// The slot for the next upload, holding `words` once the worker's list has run.
    RamImageSlot* stageImage(RenderWorker& worker, const std::vector<std::uint32_t>& words, std::uint32_t n,
                             std::uint32_t siz);
};

}  // namespace Kiln
