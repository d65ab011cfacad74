// A framebuffer's rows between RDRAM and its render target: staged rows decoded into a pooled
// texture on the way in, converted rows read back and written into RDRAM on the way out.

#include <algorithm>
#include <cstring>

#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"

namespace Kiln {
namespace {

std::uint32_t swapWord(std::uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

TemporaryTexture* Framebuffer::loadRAMRows(RenderWorker& worker, const RamStagingBuffer& staging,
                                           TemporaryTexturePool& pool, std::uint32_t usage, std::uint8_t format,
                                           std::uint32_t tag, std::uint32_t firstRow, std::uint32_t rowCount,
                                           const ShaderLibrary& shaderLibrary) {
    // The sum is taken in 64 bits so that a large firstRow cannot wrap; a start past 32 bits
    // returns before the narrowing cast in the lookup.
    const std::uint64_t start = std::uint64_t{address} + std::uint64_t{firstRow} * rowBytes(width);
    if (start > 0xFFFF'FFFFu) return nullptr;
    const RamStagingBuffer::Entry* entry = staging.findEntry(tag, static_cast<std::uint32_t>(start));
    if (entry == nullptr) return nullptr;
    TemporaryTexture& texture = pool.acquire(worker, usage == 2 ? TemporaryTexture::depth : TemporaryTexture::color,
                                             width, rowCount, shaderLibrary.usesHDR);
    const std::uint32_t n = imageByteCount(width, rowCount, siz);
    // Rounds up to whole words: an image of 10 bytes needs (10 + 3) / 4 = 3 words.
    const std::size_t wordsNeeded = (std::size_t{n} + 3) / 4;
    // The scratch vector is reused between calls and only grows here, so its size can exceed what
    // this image needs.
    if (ramWords.size() < wordsNeeded) ramWords.resize(wordsNeeded, 0);
    // RDRAM holds host-order words; the converter takes the console's byte order.
    const std::uint8_t* bytes = staging.entryData(*entry);
    // The copy is bounded by both the staged entry and the scratch vector. Entry bytes that do not
    // fill a last whole word are not copied.
    const std::size_t words = std::min<std::size_t>(entry->length / 4, ramWords.size());
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i * 4, 4);
        ramWords[i] = swapWord(word);
    }
    const std::uint32_t written = storage.writeRowsToTexture(worker, texture, width, rowCount, firstRow, siz, format,
                                                             ramWords, 1, shaderLibrary);
    // A null result covers both a row range with no staged entry and a converter that wrote
    // nothing.
    return written != 0 ? &texture : nullptr;
}

void Framebuffer::recordReadback(RenderWorker& worker, RenderTarget& target, std::uint32_t w, std::uint32_t firstRow,
                                 std::uint32_t endRow, std::uint8_t format, std::uint32_t readbackCounter,
                                 const ShaderLibrary& shaderLibrary) {
    storage.recordReadback(worker, target, w, firstRow, endRow, siz, format, dominantDitherIndex(), readbackCounter,
                           shaderLibrary);
}

void Framebuffer::writeRowsToRDRAM(std::uint8_t* rdram, std::size_t rdramSize, std::uint32_t w, std::uint32_t a,
                                   std::uint32_t b) {
    const std::uint64_t r = rowBytes(w);
    if (b <= a || r == 0) return;  // recorded nothing either
    const std::uint64_t begin = a * r;
    const std::uint64_t count = (b - a) * r;
    const std::uint8_t* mapped = nullptr;
    rhi::RenderBuffer* buffer = nullptr;
    // The range is in bytes from the framebuffer's start, not an RDRAM address. The size test
    // comes first, so takeReadback is not reached with values that would be cut to 32 bits.
    if (begin + count > 0xFFFF'FFFFu || !storage.takeReadback(static_cast<std::uint32_t>(begin),
                                                              static_cast<std::uint32_t>(begin + count), mapped,
                                                              buffer)) {
        return;
    }
    const std::uint8_t* source = mapped + begin;
    // The console byte at RDRAM address p + i sits at host byte (p + i) XOR 3 of its word; bytes
    // past the image are left out.
    const std::uint64_t p = std::uint64_t{address} + begin;
    // The limit is RDRAM's size rounded down to whole words, because XOR 3 can reach the last byte
    // of a word. With a size of 10 the limit is 8: byte 8 would land on 8 ^ 3 = 11, outside the
    // memory.
    const std::uint64_t end = std::min<std::uint64_t>(p + count, rdramSize & ~std::size_t{3});
    std::uint64_t i = 0;
    // On a word boundary, swapping a whole word gives the same bytes as XOR 3 on each of its four
    // addresses.
    if ((p & 3) == 0) {
        for (; p + i + 4 <= end; i += 4) {
            std::uint32_t word;
            std::memcpy(&word, source + i, 4);
            word = swapWord(word);
            std::memcpy(rdram + p + i, &word, 4);
        }
    }
    // Finishes the last partial word, or copies the whole range when p is unaligned. Address 5,
    // for example, is stored at 5 ^ 3 = 6.
    for (; p + i < end; ++i) rdram[(p + i) ^ 3] = source[i];
    // The empty range says the CPU wrote nothing to the buffer, which was handed over mapped and
    // is unmapped once the copy is done.
    const rhi::RenderRange nothingWritten = {0, 0};
    buffer->unmap(0, &nothingWritten);
}

}  // namespace Kiln
