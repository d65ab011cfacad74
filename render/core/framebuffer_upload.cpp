// CPU writes into framebuffer bytes brought to the GPU: each changed image decoded into a pooled
// texture, to be drawn into its render target by a RAM-write operation.

#include <algorithm>
#include <cstring>

#include "render/core/framebuffer_manager.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"

namespace Kiln {

void FramebufferManager::uploadChangedFramebuffers(RenderWorker& worker, const std::vector<Framebuffer*>& changed,
                                                   TemporaryTexturePool& pool, const std::uint8_t* rdram,
                                                   std::size_t rdramSize, bool discardAllowed,
                                                   std::vector<FramebufferOperation>& operations,
                                                   std::vector<std::uint32_t>& discarded,
                                                   const ShaderLibrary& shaderLibrary) {
    operations.clear();
    for (Framebuffer* framebuffer : changed) {
        Framebuffer& fb = *framebuffer;
        TemporaryTexture& texture =
            pool.acquire(worker, fb.fmt == Framebuffer::depthFormat ? TemporaryTexture::depth : TemporaryTexture::color,
                         fb.width, fb.height, shaderLibrary.usesHDR);
        const std::uint32_t n = imageByteCount(fb.width, fb.height, fb.siz);
        const std::size_t wordCount = n / 4;  // only whole words convert
        if (fb.ramWords.size() < (std::size_t{n} + 3) / 4) fb.ramWords.resize((std::size_t{n} + 3) / 4, 0);
        // Host-order RDRAM words in console byte order; words past the image stay as they were.
        const std::size_t inside = fb.address < rdramSize ? (rdramSize - fb.address) / 4 : 0;
        const std::size_t copied = std::min(wordCount, inside);
        for (std::size_t i = 0; i < copied; ++i) {
            std::uint32_t word;
            std::memcpy(&word, rdram + fb.address + i * 4, 4);
            fb.ramWords[i] = __builtin_bswap32(word);
        }
        const std::uint32_t written = fb.storage.writeRowsToTexture(worker, texture, fb.width, fb.height, 0, fb.siz,
                                                                    fb.fmt, fb.ramWords, 1, shaderLibrary);
        fb.cpuChangedBytes += static_cast<std::int32_t>((std::uint64_t{written} << fb.siz) / 2);
        if (discardAllowed && static_cast<std::uint32_t>(std::max(fb.cpuChangedBytes, 0)) >= fb.gpuWrittenBytes / 4) {
            discarded.push_back(fb.address);
            continue;
        }
        FramebufferOperation operation;
        operation.kind = FramebufferOperation::RamWrite;
        operation.address = fb.address;
        operation.textureId = texture.identifier;
        operations.push_back(operation);
    }
}

}  // namespace Kiln
