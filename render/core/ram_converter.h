#pragma once
// The GPU side of a framebuffer's RDRAM traffic: console-order rows decoded into a pooled
// texture, and render-target rows converted back into the console's pixel format and read back
// through host buffers. Readbacks are recorded and copied out in the same order within a frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/core/descriptor_sets.h"
#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker;
struct TemporaryTexture;
class RenderTarget;
class ShaderLibrary;

/// height x ((width << siz) / 2), in unsigned 32-bit arithmetic.
constexpr std::uint32_t imageByteCount(std::uint32_t width, std::uint32_t height, std::uint32_t siz) {
    return height * ((width << siz) / 2);
}

/// The formatted view of one pixel of pixel size `siz`; UNKNOWN above 32 bits.
rhi::RenderFormat pixelViewFormat(std::uint32_t siz);

struct ReadbackGPUBuffer {
    std::unique_ptr<rhi::RenderBuffer> buffer;  // DEFAULT heap
    std::unique_ptr<rhi::RenderBufferFormattedView> view;
    // 32-bit words of 16-bit pixel pairs: kept beside `view`, since one frame's readbacks bind both.
    std::unique_ptr<rhi::RenderBufferFormattedView> pairView;
    std::uint32_t capacity = 0;  // bytes
    std::uint8_t viewKind = 0;   // the pixel size the view was made for
};

struct ReadbackHostBuffer {
    std::unique_ptr<StorageFormattedBufferDescriptorSet> holder;  // binds the GPU buffer of its readback
    std::unique_ptr<rhi::RenderBuffer> buffer;                    // READBACK heap
    std::uint32_t capacity = 0;
    bool recorded = false;  // this frame's readback into it was recorded
};

/// One RDRAM image on its way into a texture.
struct RamUploadSlot {
    std::unique_ptr<rhi::RenderBuffer> imageBuffer;   // DEFAULT heap, read by the decode
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;  // UPLOAD heap of the same size
    std::unique_ptr<rhi::RenderBufferFormattedView> view;
    std::unique_ptr<FormattedBufferDescriptorSet> set;
    std::uint32_t size = 0;
    std::uint8_t viewSiz = 0;
    // The list that last read it: the worker's execution it goes out with. The slot is free again
    // once that execution has finished.
    const RenderWorker* worker = nullptr;
    std::uint64_t submission = 0;
};

class RamConverter {
public:
    /// At the start of a frame's rendering of the framebuffer: the largest GPU buffer moves to
    /// the front, and host slots are filled from the first again.
    void reset();

    /// Decodes `rowCount` rows of console-order words into the texture; the texels written
    /// (rows x width), 0 when nothing was. The upload goes through a slot no unfinished execution
    /// of the worker reads, so the slots grow only with the uploads of one list.
    std::uint32_t writeRowsToTexture(RenderWorker& worker, TemporaryTexture& texture, std::uint32_t width,
                                     std::uint32_t rowCount, std::uint32_t firstRow, std::uint32_t siz,
                                     std::uint8_t format, const std::vector<std::uint32_t>& words,
                                     std::uint32_t flags, const ShaderLibrary& shaderLibrary);

    /// Records the conversion of the target's rows [firstRow, endRow) into a host buffer.
    void recordReadback(RenderWorker& worker, RenderTarget& target, std::uint32_t width, std::uint32_t firstRow,
                        std::uint32_t endRow, std::uint32_t siz, std::uint8_t format, std::uint32_t ditherIndex,
                        std::uint32_t counter, const ShaderLibrary& shaderLibrary);

    /// The next recorded readback's bytes [begin, end) of its host buffer, mapped for `read`;
    /// false when none is left. Once every recorded readback was taken, the next is recorded into
    /// the first host buffer again.
    bool takeReadback(std::uint32_t begin, std::uint32_t end, const std::uint8_t*& bytes,
                      rhi::RenderBuffer*& buffer);

    std::vector<ReadbackGPUBuffer> gpuBuffers;
    std::uint32_t gpuBufferCount = 0;  // in use this frame, the last one current
    std::vector<ReadbackHostBuffer> hostBuffers;
    std::uint32_t hostFillIndex = 0;
    std::uint32_t hostReadIndex = 0;
    std::vector<RamUploadSlot> uploadSlots;

private:
    void makeReadbackBuffer(rhi::RenderDevice& device, ReadbackGPUBuffer& buffer, std::uint32_t size);
};

}  // namespace Kiln
