// The texture cache's upload worker on lavapipe under validation: TMEM images queued as the
// display-list thread queues them come back from the slot table decoded by the GPU.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "render/core/testing/texture_cache_fixture.h"
#include "render/rhi/vulkan/faulting_seams.h"

namespace Kiln {
namespace {

using Texel = std::array<std::uint8_t, 4>;

Texel rgba5551(std::uint16_t v) {
    const auto widen = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    return {widen((v >> 11) & 31), widen((v >> 6) & 31), widen((v >> 1) & 31),
            static_cast<std::uint8_t>((v & 1) ? 255 : 0)};
}

/// TMEM as the RDP's loads leave it: row y of `rowBytes` bytes at base + y * stride, the 32-bit
/// words of odd rows swapped.
class Tmem {
public:
    Tmem(std::uint32_t base, std::uint32_t stride) : m_base(base), m_stride(stride) {}
    void put(std::uint32_t y, std::uint32_t k, std::uint8_t value) {
        const std::uint32_t inRow = (y & 1) != 0 ? (((k / 4) ^ 1) * 4 + (k & 3)) : k;
        bytes[(m_base + y * m_stride + inRow) & 4095] = value;
    }
    std::array<std::uint8_t, 4096> bytes{};

private:
    std::uint32_t m_base;
    std::uint32_t m_stride;
};

/// A square 16-bit RGBA tile of `size` texels a side from TMEM word 0, one row a TMEM row: texel
/// (x, y) is `value(x, y)`, its decoded texels appended to `expected` row by row.
template <typename Value>
TileDescriptor rgba16Tile(Tmem& tmem, std::uint32_t size, std::vector<Texel>& expected, Value value) {
    TileDescriptor tile;
    tile.fmt = 0;
    tile.siz = 2;
    tile.line = size / 4;  // 64-bit words of 2 * size bytes
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint16_t v = value(x, y);
            tmem.put(y, 2 * x, static_cast<std::uint8_t>(v >> 8));
            tmem.put(y, 2 * x + 1, static_cast<std::uint8_t>(v));
            expected.push_back(rgba5551(v));
        }
    }
    return tile;
}

class TextureUploadWorkerTest : public TextureCacheGpuTest {
protected:
    TextureEntry* published(std::uint64_t hash) {
        std::uint32_t slot = 0;
        if (!cache->useTexture(hash, 0, slot)) return nullptr;
        return cache->getTexture(slot);
    }

    void expectTexels(TextureEntry& entry, std::uint32_t width, std::uint32_t height,
                      const std::vector<Texel>& expected) {
        ASSERT_NE(entry.texture, nullptr);
        const std::vector<std::uint8_t> texels = readRGBA8(entry.texture.get(), width, height);
        for (std::uint32_t i = 0; i < width * height; ++i) {
            for (std::uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ(texels[4 * i + c], expected[i][c]) << "texel " << i % width << "," << i / width << " c" << c;
            }
        }
    }
};

TEST_F(TextureUploadWorkerTest, TMEMImagesComeBackDecodedFromTheSlotTable) {
    // 16-bit RGBA, 32 x 32, rows of 64 bytes from TMEM word 0.
    Tmem color(0, 64);
    std::vector<Texel> colorExpected;
    const TileDescriptor rgba16 = rgba16Tile(color, 32, colorExpected, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint16_t>((x * 2654435761u) ^ (y * 40503u));
    });

    // 4-bit colour index with a 16-bit colour palette (number 3), 32 x 32 from TMEM word 64.
    TileDescriptor ci4;
    ci4.fmt = 2;
    ci4.siz = 0;
    ci4.line = 2;
    ci4.tmem = 64;
    ci4.palette = 3;
    Tmem indexed(64 * 8, 16);
    std::array<std::uint16_t, 16> palette{};
    for (std::uint32_t n = 0; n < 16; ++n) {
        palette[n] = static_cast<std::uint16_t>(0x1235 * (n + 1) | 1);
        // A TLUT load writes each entry four times.
        for (std::uint32_t copy = 0; copy < 4; ++copy) {
            const std::uint32_t at = 2048 + 3 * 128 + n * 8 + copy * 2;
            indexed.bytes[at] = static_cast<std::uint8_t>(palette[n] >> 8);
            indexed.bytes[at + 1] = static_cast<std::uint8_t>(palette[n]);
        }
    }
    std::vector<Texel> indexedExpected;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; x += 2) {
            const std::uint32_t high = (x + 3 * y) & 15;
            const std::uint32_t low = (x * 5 + y) & 15;
            indexed.put(y, x / 2, static_cast<std::uint8_t>(high << 4 | low));
        }
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint32_t n = (x & 1) == 0 ? ((x + 3 * y) & 15) : (((x - 1) * 5 + y) & 15);
            indexedExpected.push_back(rgba5551(palette[n]));
        }
    }

    cache->queueGPUUploadTMEM(0xC010, 7, color.bytes.data(), color.bytes.size(), 32, 32, 0, rgba16, true);
    cache->queueGPUUploadTMEM(0xC14, 7, indexed.bytes.data(), indexed.bytes.size(), 32, 32, 0x8000, ci4, true);
    // A hash known in advance: no bytes, nothing to decode.
    cache->queueGPUUploadTMEM(0x4A54, 7, nullptr, 0, 16, 16, 0, TileDescriptor{}, false);
    cache->waitForUploads();

    TextureEntry* colorEntry = published(0xC010);
    ASSERT_NE(colorEntry, nullptr);
    EXPECT_EQ(colorEntry->format, rhi::RenderFormat::R8G8B8A8_UNORM);
    EXPECT_TRUE(colorEntry->decodedFromTile);
    EXPECT_EQ(colorEntry->tmemBytes.size(), 4096u);
    expectTexels(*colorEntry, 32, 32, colorExpected);

    TextureEntry* indexedEntry = published(0xC14);
    ASSERT_NE(indexedEntry, nullptr);
    expectTexels(*indexedEntry, 32, 32, indexedExpected);

    TextureEntry* known = published(0x4A54);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->texture, nullptr);
    EXPECT_NE(known->tmemTexture, nullptr);
    EXPECT_EQ(known->sampled(), known->tmemTexture.get());
    EXPECT_EQ(known->format, rhi::RenderFormat::R8_UINT);
    {
        std::lock_guard lock(cache->uploadQueueMutex);
        EXPECT_TRUE(cache->uploadQueue.empty());
    }
}

TEST_F(TextureUploadWorkerTest, ThirtyTwoBitColourReadsBothHalvesOfTMEM) {
    TileDescriptor rgba32;
    rgba32.fmt = 0;
    rgba32.siz = 3;
    rgba32.line = 2;  // 8 texels of 2 bytes in each half
    Tmem halves(0, 16);
    std::vector<Texel> expected;
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            const Texel t{static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 60),
                          static_cast<std::uint8_t>(200 - x), static_cast<std::uint8_t>(255 - y)};
            halves.put(y, 2 * x, t[0]);
            halves.put(y, 2 * x + 1, t[1]);
            halves.put(y + 128, 2 * x, t[2]);  // 128 rows of 16 bytes later: the upper 2 KB
            halves.put(y + 128, 2 * x + 1, t[3]);
            expected.push_back(t);
        }
    }
    cache->queueGPUUploadTMEM(0x3232, 1, halves.bytes.data(), halves.bytes.size(), 8, 4, 0, rgba32, true);
    cache->waitForUploads();
    TextureEntry* entry = published(0x3232);
    ASSERT_NE(entry, nullptr);
    expectTexels(*entry, 8, 4, expected);
}

TEST_F(TextureUploadWorkerTest, UploadsQueuedAtTeardownNeitherHangNorReachALaterCache) {
    const std::array<std::uint8_t, 4096> bytes{};
    TileDescriptor i8;
    i8.fmt = 4;
    i8.siz = 1;
    i8.line = 1;
    for (std::uint64_t hash = 1; hash <= 20; ++hash) {
        cache->queueGPUUploadTMEM(hash, hash, bytes.data(), bytes.size(), 8, 8, 0, i8, true);
    }
    cache->waitForUploads();
    for (std::uint64_t hash = 1; hash <= 20; ++hash) EXPECT_NE(published(hash), nullptr) << hash;
    // Queued and never waited for: the destructor finishes or drops them without a hang.
    for (std::uint64_t hash = 21; hash <= 40; ++hash) {
        cache->queueGPUUploadTMEM(hash, hash, bytes.data(), bytes.size(), 8, 8, 0, i8, true);
    }
    cache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 1, library.get());
    cache->queueGPUUploadTMEM(99, 0, bytes.data(), bytes.size(), 8, 8, 0, i8, true);
    cache->waitForUploads();
    EXPECT_NE(published(99), nullptr);
}

/// The stage masks of every semaphore wait the device's submissions name.
struct SubmittedWaits {
    std::mutex mutex;
    std::vector<VkPipelineStageFlags> stages;
};

class RecordingQueues final : public rhi::ForwardingQueueBackend {
public:
    explicit RecordingQueues(std::shared_ptr<SubmittedWaits> waits) : m_waits(std::move(waits)) {}
    VkResult submit(VkQueue queue, const VkSubmitInfo& submit, VkFence fence) override {
        {
            std::lock_guard lock(m_waits->mutex);
            for (std::uint32_t i = 0; i < submit.waitSemaphoreCount; ++i) m_waits->stages.push_back(submit.pWaitDstStageMask[i]);
        }
        return ForwardingQueueBackend::submit(queue, submit, fence);
    }

private:
    std::shared_ptr<SubmittedWaits> m_waits;
};

class TextureUploadHandOffTest : public TextureUploadWorkerTest {
protected:
    TextureUploadHandOffTest() {
        deviceSeams.queues = [waits = waits] { return std::make_unique<RecordingQueues>(waits); };
    }
    std::shared_ptr<SubmittedWaits> waits = std::make_shared<SubmittedWaits>();
};

// The TMEM bytes go up on the copy queue and the decode on the direct queue waits for the copy's
// semaphore: at the stages of the decode itself (its dispatch reads the copied bytes) and of the
// barrier before it (which waits for the copy's writes), not at colour output alone.
TEST_F(TextureUploadHandOffTest, TheDecodeWaitsForTheCopyAtItsOwnStagesAndReadsWhatWasCopied) {
    Tmem tmem(0, 16);
    std::vector<Texel> expected;
    const TileDescriptor rgba16 = rgba16Tile(tmem, 8, expected, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint16_t>(0x0843u * (x + 8 * y + 1) | 1u);
    });
    cache->queueGPUUploadTMEM(0x8888, 1, tmem.bytes.data(), tmem.bytes.size(), 8, 8, 0, rgba16, true);
    cache->waitForUploads();
    TextureEntry* entry = published(0x8888);
    ASSERT_NE(entry, nullptr);
    expectTexels(*entry, 8, 8, expected);

    std::lock_guard lock(waits->mutex);
    ASSERT_FALSE(waits->stages.empty()) << "the decode waits for the copy";
    for (const VkPipelineStageFlags stages : waits->stages) {
        EXPECT_NE(stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u) << std::hex << stages;
        EXPECT_NE(stages & VK_PIPELINE_STAGE_TRANSFER_BIT, 0u) << std::hex << stages;
    }
}

}  // namespace
}  // namespace Kiln
