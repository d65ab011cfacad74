// CPU writes into framebuffer bytes brought to the GPU: each changed image decoded into a pooled
// texture (counting the pixels that changed since the image before), to be drawn into its render
// target by a RAM-write operation.

#include <algorithm>
#include <cstring>
#include <span>

#include "render/core/framebuffer_manager.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"

namespace Kiln {

namespace {

// The scratch grows to the image and never shrinks; words past what is given keep their value.
void growScratch(std::vector<std::uint32_t>& words, std::uint32_t bytes) {
    if (words.size() < (std::size_t{bytes} + 3) / 4) words.resize((std::size_t{bytes} + 3) / 4, 0);
}

// Host-order RDRAM words in console byte order; only whole words convert, the rest keep their value.
void convertRAMWords(std::vector<std::uint32_t>& words, std::span<const std::uint8_t> ram, std::uint32_t bytes) {
    growScratch(words, bytes);
    const std::size_t copied = std::min<std::size_t>(bytes / 4, ram.size() / 4);
    for (std::size_t i = 0; i < copied; ++i) {
        std::uint32_t word;
        std::memcpy(&word, ram.data() + i * 4, 4);
        words[i] = __builtin_bswap32(word);
    }
}

}  // namespace

void Framebuffer::keepGPUWrittenImage(std::span<const std::uint8_t> ram) {
    const std::uint32_t bytes = imageByteCount(width, height, siz);
    growScratch(gpuWrittenWords, bytes);
    // Words past the span keep what the scratch held: those of an image kept before and not yet
    // compared are still in host order too.
    const std::size_t copied = std::min<std::size_t>(bytes / 4, ram.size() / 4);
    std::memcpy(gpuWrittenWords.data(), ram.data(), copied * 4);
    gpuWrittenHostWords = std::max(gpuWrittenHostWords, copied);
    gpuWrittenPending = true;
}

std::uint32_t Framebuffer::uploadRAMChanges(RenderWorker& worker, TemporaryTexture& texture,
                                            std::span<const std::uint8_t> ram, std::uint32_t imageHeight,
                                            std::uint8_t format, bool skipCompare, const ShaderLibrary& shaderLibrary) {
    // The GPU drew over what the CPU wrote before: the comparison is with what it left in RAM.
    if (!skipCompare && gpuWrittenPending) {
        for (std::size_t i = 0; i < gpuWrittenHostWords; ++i) gpuWrittenWords[i] = __builtin_bswap32(gpuWrittenWords[i]);
        gpuWrittenHostWords = 0;
        changes.setCompareImage(worker, gpuWrittenWords, width, imageHeight, siz);
        gpuWrittenPending = false;
    }
    convertRAMWords(ramWords, ram, imageByteCount(width, imageHeight, siz));
    return changes.uploadRAM(worker, texture, ramWords, width, imageHeight, format, siz, skipCompare, shaderLibrary);
}

TemporaryTexture* Framebuffer::uploadRAMImage(RenderWorker& worker, TemporaryTexturePool& pool, std::uint32_t usage,
                                              std::uint8_t format, std::span<const std::uint8_t> image,
                                              std::uint32_t imageHeight, const ShaderLibrary& shaderLibrary) {
    TemporaryTexture& texture = pool.acquire(worker, usage == 2 ? TemporaryTexture::depth : TemporaryTexture::color,
                                             width, imageHeight, shaderLibrary.usesHDR);
    const std::uint32_t n = imageByteCount(width, imageHeight, siz);
    growScratch(ramWords, n);
    // Already in the console's byte order; a short image leaves zeros after it.
    const std::size_t copied = std::min<std::size_t>(n, image.size());
    std::memcpy(ramWords.data(), image.data(), copied);
    std::memset(reinterpret_cast<std::uint8_t*>(ramWords.data()) + copied, 0, ramWords.size() * 4 - copied);
    const std::uint32_t decoded =
        changes.uploadRAM(worker, texture, ramWords, width, imageHeight, format, siz, true, shaderLibrary);
    return decoded != 0 ? &texture : nullptr;
}

void FramebufferManager::uploadChangedFramebuffers(RenderWorker& worker, const std::vector<Framebuffer*>& changed,
                                                   TemporaryTexturePool& pool, const std::uint8_t* rdram,
                                                   std::size_t rdramSize, bool discardAllowed,
                                                   std::vector<FramebufferOperation>& operations,
                                                   std::vector<std::uint32_t>& discarded,
                                                   const ShaderLibrary& shaderLibrary) {
    // Operations queued before (tile copies since the pair began) stay: their ids are already in
    // the TMEM ranges and tile-copy caches, and draws will sample the copies they make.
    for (Framebuffer* framebuffer : changed) {
        Framebuffer& fb = *framebuffer;
        TemporaryTexture& texture =
            pool.acquire(worker, fb.fmt == Framebuffer::depthFormat ? TemporaryTexture::depth : TemporaryTexture::color,
                         fb.width, fb.height, shaderLibrary.usesHDR);
        const std::span<const std::uint8_t> ram =
            fb.address < rdramSize ? std::span(rdram + fb.address, rdramSize - fb.address)
                                   : std::span<const std::uint8_t>();
        const std::uint32_t written = fb.uploadRAMChanges(worker, texture, ram, fb.height, fb.fmt, false, shaderLibrary);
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
