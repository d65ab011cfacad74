// Framebuffer operations on lavapipe under validation: tile copies at a resolution scale, tile
// reinterpretation, pending operations across a CPU-change flush and the tile copies' lifetime.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "render/core/framebuffer_manager.h"
#include "render/core/present_queue.h"
#include "render/core/present_scene.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/state.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/rhi/vulkan/vulkan.h"

namespace Kiln {
namespace {

// Room for the test framebuffer: 0x100000 plus 320 * 240 * 2 bytes ends at 0x125800.
constexpr std::size_t rdramSize = 4 * 1024 * 1024;
// The first two values are the horizontal and vertical factors.
constexpr std::array<float, 4> scale2 = {2.0f, 2.0f, 0.0f, 0.0f};

// Stores a big-endian value in memory whose 32-bit words are byte-swapped: the value at address 0
// has its high byte at index 3 and its low byte at index 2.
void storeConsole16(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint16_t value) {
    rdram[address ^ 3] = static_cast<std::uint8_t>(value >> 8);
    rdram[(address + 1) ^ 3] = static_cast<std::uint8_t>(value);
}

// A repeatable pattern. Both factors are odd, so no two pixels of a row, or of a column, are equal
// at these sizes, and an offset of one pixel shows up as a mismatch.
std::uint16_t pixelValue(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint16_t>((x * 2654435761u) ^ (y * 40503u));
}

// RGBA 5-5-5-1 as the R8G8B8A8 texel the decode writes.
std::array<std::uint8_t, 4> rgba8(std::uint16_t v) {
    // Repeats the top bits in the low ones, so the full range is reached: 31 becomes 255, 16
    // becomes 132 and 0 stays 0.
    const auto widen = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    return {widen((v >> 11) & 31), widen((v >> 6) & 31), widen((v >> 1) & 31),
            static_cast<std::uint8_t>((v & 1) ? 255 : 0)};
}

// Shared base of the tests here: a GPU device from GpuRig, an emulated RAM image, and helpers that
// build and run operations the way the renderer does.
class FramebufferOperationsTest : public ::testing::Test, protected GpuRig {
protected:
    static constexpr std::uint32_t address = 0x100000, width = 320, height = 240;

    void SetUp() override {
        ASSERT_TRUE(openGpu("Test"));
        rdram.assign(rdramSize, 0);
    }

    // A staged 16-bit framebuffer, as a finished pair leaves it.
    Framebuffer& stagedFramebuffer(FramebufferManager& manager) {
        // Fills RAM with the pattern, so tests can compute the expected colour of each texel from
        // its coordinates.
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x)
                storeConsole16(rdram, address + 2 * (y * width + x), pixelValue(x, y));
        }
        // Siz 2 is 16 bits a pixel, which makes a row 640 bytes.
        Framebuffer& fb = manager.get(address, 2, width, height);
        fb.fmt = 0;
        fb.ditherCounts = {3, 0, 0, 0};
        fb.gpuWrittenBytes = fb.rowBytes(width) * height;
        // Target refills read from this staging buffer, so the pattern has to be appended before
        // an operation can regrow a target.
        staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
        return fb;
    }

    // A load of rows [top, top + rows) and texels [left, left + texels) of the framebuffer.
    FramebufferOperation tileCopy(FramebufferManager& manager, Framebuffer& fb, std::uint32_t left, std::uint32_t top,
                                  std::uint32_t texels, std::uint32_t rows) {
        TileCopyDescriptor descriptor;
        // For left 16 and top 10 the load starts 10 * 640 + 32 = 6432 bytes into the framebuffer.
        const std::uint32_t start = fb.address + top * fb.rowBytes(fb.width) + left * 2;
        EXPECT_TRUE(
            manager.makeTileCopyDescriptor(fb, start, start + rows * fb.rowBytes(fb.width), texels, rows, descriptor));
        // Ids are cached under the descriptor's hash. An equal request finds the earlier id, and a
        // new one is acquired only for a hash not seen before. The size given is unscaled;
        // preparation applies the scale.
        auto& cache = manager.tileCopyIds(fb);
        auto [it, added] = cache.try_emplace(descriptor.hash(), 0);
        if (added)
            it->second =
                manager.acquireTileCopyId(descriptor.right - descriptor.left, descriptor.bottom - descriptor.top);
        return makeTileCopyOperation(it->second, descriptor);
    }

    void perform(FramebufferManager& manager, const std::vector<FramebufferOperation>& operations,
                 const std::array<float, 4>& scale = scale2) {
        std::set<RenderTarget*> resized;
        // Ends with this function, so the commands are out of the test's hands before it reads a
        // texture back.
        const WorkerCommandScope scope(*worker);
        // Runs without a texture cache, so a test that needs a palette calls performOperations
        // itself.
        manager.performOperations(*worker, pool, staging, *library, nullptr, operations, targets, scale, 0, 0, resized);
    }

    std::vector<std::uint8_t> readTexture(rhi::RenderTexture* texture, std::uint32_t w, std::uint32_t h) {
        return readRGBA8(texture, w, h);
    }

    std::vector<std::uint8_t> rdram;
    RamStagingBuffer staging;
    TemporaryTexturePool pool;
    RenderTargetManager targets;
};

// Covers the regrow path: a target at scale 1 has to grow to scale 2, be refilled from staging,
// and then yield the right tile.
TEST_F(FramebufferOperationsTest, ATileCopyAtScaleTwoHoldsTheScaledRegion) {
    FramebufferManager manager;
    Framebuffer& fb = stagedFramebuffer(manager);
    // The framebuffer drawn into its colour target at scale 1; the copy's scale regrows it.
    {
        RenderTarget& target = targets.get({address, width, 2, RenderTarget::colorUsage});
        const WorkerCommandScope scope(*worker);
        target.resize(*worker, width, height);
        // The numbers are colour usage, format 0, snapshot 0 and first row 0, followed by the
        // number of rows.
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
    }
    // Texels 16 to 48 and rows 10 to 26 of the framebuffer.
    const FramebufferOperation operation = tileCopy(manager, fb, 16, 10, 32, 16);
    perform(manager, {operation});
    const TileCopy& copy = manager.tileCopies.at(operation.tileCopyId);
    EXPECT_EQ(copy.sourceMissing, 0);
    // Twice the 32 x 16 region; the origin (16, 10) doubles in the same way to (32, 20).
    EXPECT_EQ(copy.width, 64u);
    EXPECT_EQ(copy.height, 32u);
    EXPECT_EQ(copy.scaledOrigin, (std::array<std::uint32_t, 2>{32, 20}));
    EXPECT_EQ(copy.ditherIndex, 1u);
    // 320 * 2: preparing the copy resized the target.
    EXPECT_EQ(targets.get({address, width, 2, RenderTarget::colorUsage}).width, 640u);
    ASSERT_NE(copy.texture, nullptr);
    const std::vector<std::uint8_t> texels = readTexture(copy.texture.get(), 64, 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // At scale 2 each source pixel covers a 2 x 2 block, so halving the tile coordinate
            // finds the source pixel.
            const auto expected = rgba8(pixelValue(16 + x / 2, 10 + y / 2));
            for (std::uint32_t c = 0; c < 4; ++c) {
                ASSERT_EQ(texels[4 * (y * 64 + x) + c], expected[c]) << x << " " << y << " " << c;
            }
        }
    }
}

// Covers id sharing, the skip of a copy without a framebuffer, and the end of sharing once the
// framebuffer has changed.
TEST_F(FramebufferOperationsTest, IdenticalRequestsShareACopyAndAMissingSourceIsSkipped) {
    FramebufferManager manager;
    Framebuffer& fb = stagedFramebuffer(manager);
    const FramebufferOperation first = tileCopy(manager, fb, 0, 0, 16, 4);
    const FramebufferOperation again = tileCopy(manager, fb, 0, 0, 16, 4);
    EXPECT_EQ(first.tileCopyId, again.tileCopyId);
    // The second request added no entry. The entry exists already, though nothing has been
    // prepared.
    EXPECT_EQ(manager.tileCopies.size(), 1u);
    FramebufferOperation orphan = first;
    orphan.tileCopyId = manager.acquireTileCopyId(16, 4);
    orphan.address = 0x300000;  // no framebuffer starts there
    // The orphan runs in the same batch as valid copies, which shows that its skip does not
    // disturb them.
    perform(manager, {first, again, orphan});
    EXPECT_EQ(manager.tileCopies.at(first.tileCopyId).sourceMissing, 0);
    EXPECT_EQ(manager.tileCopies.at(orphan.tileCopyId).sourceMissing, 1);
    // Preparation returns before it creates a texture when the framebuffer is missing.
    EXPECT_EQ(manager.tileCopies.at(orphan.tileCopyId).texture, nullptr);

    // Another epoch, or a new GPU write, makes a new copy.
    fb.modifiedStamp = manager.nextTimestamp();
    // The descriptor is the same as before; the new stamp alone leads to a new id.
    EXPECT_NE(tileCopy(manager, fb, 0, 0, 16, 4).tileCopyId, first.tileCopyId);
}

// Covers a reinterpretation to a smaller texel size without a palette, fed by a copy from the same
// batch.
TEST_F(FramebufferOperationsTest, SixteenBitReadAsEightBitRunsWithTheDummyPalette) {
    FramebufferManager manager;
    Framebuffer& fb = stagedFramebuffer(manager);
    const FramebufferOperation copy = tileCopy(manager, fb, 8, 4, 16, 8);
    // 16 texels of 16 bits fill the same bytes as 32 texels of 8 bits.
    const std::uint64_t destination = manager.acquireTileCopyId(32, 8);
    const FramebufferOperation reinterpret =
        makeReinterpretOperation(copy.tileCopyId, 2, 0, destination, 1, 4, 0, 1, 0, 0, 0, 0);
    // The copy stands first because the reinterpretation takes its size from it.
    perform(manager, {copy, reinterpret}, {1.0f, 1.0f, 0.0f, 0.0f});
    ASSERT_NE(manager.dummyPaletteTexture, nullptr);
    // One reinterpretation takes one descriptor set.
    EXPECT_EQ(manager.reinterpretDescriptorSetsUsed, 1u);
    const TileCopy& result = manager.tileCopies.at(destination);
    EXPECT_EQ(result.width, 32u);  // twice the texels at half the size
    // One destination texel spans half a source texel.
    EXPECT_FLOAT_EQ(result.horizontalScale, 0.5f);
    ASSERT_NE(result.texture, nullptr);
    const std::vector<std::uint8_t> texels = readTexture(result.texture.get(), 32, 8);
    // Without a palette an 8-bit intensity read of 16-bit colour keeps the colour of texel x / 2.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            // Destination texels 0 and 1 both come from framebuffer column 8, texels 2 and 3 from
            // column 9.
            const auto expected = rgba8(pixelValue(8 + x / 2, 4 + y));
            for (std::uint32_t c = 0; c < 4; ++c) ASSERT_EQ(texels[4 * (y * 32 + x) + c], expected[c]) << x << " " << y;
        }
    }
}

// Covers the transfer from depth to colour. The colour target holds the pattern and the depth
// target a clear, so the result shows which of the two supplied each texel.
TEST_F(FramebufferOperationsTest, ACopyOfAFramebufferLastDrawnAsDepthTakesTheDepthRegionAsColour) {
    FramebufferManager manager;
    Framebuffer& fb = stagedFramebuffer(manager);
    // This usage is what sends the tile copy through the depth target.
    fb.lastDrawUsage = RenderTarget::depthUsage;
    fb.lastDrawRegion = FixedRect(0, 0, 16 * 4, 8 * 4);  // quarter pixels
    {
        RenderTarget& color = targets.get({address, width, 2, RenderTarget::colorUsage});
        RenderTarget& depth = targets.get({address, width, 2, RenderTarget::depthUsage});
        const WorkerCommandScope scope(*worker);
        // Both targets already have the size that scale 1 asks for, so performing the copy does
        // not resize them and their contents survive.
        color.resize(*worker, width, height);
        depth.resize(*worker, width, height);
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *library);
        ASSERT_NE(texture, nullptr);
        color.copyFromRAM(*worker, *texture, width, height, 0, *library);
        depth.clearDepth(*worker);
    }
    // 32 x 16 texels, twice the depth region in each direction, so the tile takes in pixels on
    // both sides of its edge.
    const FramebufferOperation operation = tileCopy(manager, fb, 0, 0, 32, 16);
    perform(manager, {operation}, {1.0f, 1.0f, 0.0f, 0.0f});
    // The copy has used up the record of the depth draw.
    EXPECT_EQ(fb.lastDrawUsage, 0u);
    const TileCopy& copy = manager.tileCopies.at(operation.tileCopyId);
    ASSERT_NE(copy.texture, nullptr);
    const std::vector<std::uint8_t> texels = readTexture(copy.texture.get(), 32, 16);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            // Depth 1.0 is the console word 0xFFFC, read as colour; outside the region the colour stays.
            const auto expected = x < 16 && y < 8 ? rgba8(0xFFFC) : rgba8(pixelValue(x, y));
            // 0xFFFC expands to (255, 255, 247, 0): red and green are 31, blue is 30 and the alpha
            // bit is clear.
            for (std::uint32_t c = 0; c < 4; ++c) ASSERT_EQ(texels[4 * (y * 32 + x) + c], expected[c]) << x << " " << y;
        }
    }
}

// Covers the palette path from cache lookup to decoded colour. Each 16-bit pixel is split into two
// 8-bit indices, and each index picks a palette colour.
TEST_F(FramebufferOperationsTest, SixteenBitColourReadAsPaletteIndicesDecodesThroughTheCachedPalette) {
    FramebufferManager manager;
    Framebuffer& fb = stagedFramebuffer(manager);
    fb.ditherCounts = {1, 1, 1, 0};  // dither pattern 3: none, so the colour re-encodes exactly
    // A palette in TMEM's upper half: entry b is the big-endian word (b, 0x55 ^ b).
    std::vector<std::uint8_t> tmem(4096, 0);
    // Entries are 8 bytes apart and just the first two bytes of each are filled. The last pair
    // lands at offsets 4088 and 4089, inside the 4096 bytes.
    for (std::uint32_t b = 0; b < 256; ++b) {
        tmem[2048 + 8 * b] = static_cast<std::uint8_t>(b);
        tmem[2049 + 8 * b] = static_cast<std::uint8_t>(0x55 ^ b);
    }
    TextureCache cache;
    {
        auto entry = std::make_unique<TextureEntry>();
        entry->texture = device->createTexture(byteTexture1DDesc(tmemSize));
        rhi::RenderBufferDesc upload;
        upload.size = tmem.size();
        upload.heapType = rhi::RenderHeapType::UPLOAD;
        const auto buffer = device->createBuffer(upload);
        std::memcpy(buffer->map(), tmem.data(), tmem.size());
        buffer->unmap();
        // Declared after the upload buffer and so destroyed before it: the buffer outlives the
        // recording that copies from it.
        const WorkerCommandScope scope(*worker);
        // The copy needs the texture as a destination first; the second barrier makes it readable
        // for the compute shader that does the reinterpretation.
        const rhi::RenderTextureBarrier toCopy{entry->texture.get(), rhi::RenderTextureLayout::COPY_DEST};
        worker->commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        rhi::RenderTextureCopyLocation dst;
        dst.texture = entry->texture.get();
        dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        dst.subresource = {0, 0};
        rhi::RenderTextureCopyLocation src;
        src.buffer = buffer.get();
        src.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
        // The palette is uploaded as a single row of 4096 one-byte texels.
        src.placedFootprint = {rhi::RenderFormat::R8_UINT, 4096, 1, 1, 4096, 0};
        worker->commandList->copyTextureRegion(dst, src);
        const rhi::RenderTextureBarrier toRead{entry->texture.get(), rhi::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        // The reinterpretation below names the palette by this same key.
        cache.addTexture(0xABCD, 0, std::move(entry));
    }
    const FramebufferOperation copy = tileCopy(manager, fb, 8, 4, 16, 8);
    const std::uint64_t destination = manager.acquireTileCopyId(32, 8);
    const FramebufferOperation reinterpret =
        makeReinterpretOperation(copy.tileCopyId, 2, 0, destination, 1, 2, 0, 1, 0, 0, 0xABCD, 0x8000);
    {
        std::set<RenderTarget*> resized;
        const WorkerCommandScope scope(*worker);
        // Called directly rather than through perform, because the palette has to come from the
        // cache.
        manager.performOperations(*worker, pool, staging, *library, &cache, {copy, reinterpret}, targets,
                                  {1.0f, 1.0f, 0.0f, 0.0f}, 0, 0, resized);
    }
    const TileCopy& result = manager.tileCopies.at(destination);
    ASSERT_NE(result.texture, nullptr);
    const std::vector<std::uint8_t> texels = readTexture(result.texture.get(), 32, 8);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint16_t v = pixelValue(8 + x / 2, 4 + y);
            // The high byte comes first: a pixel of 0x1234 gives index 0x12 at even x and 0x34 at
            // odd x.
            const std::uint32_t index = x % 2 == 0 ? v >> 8 : v & 0xFF;
            // Builds the word the palette holds for that index: index 0x12 gives 0x1247, since
            // 0x55 ^ 0x12 is 0x47.
            const auto expected = rgba8(static_cast<std::uint16_t>(index << 8 | (0x55 ^ index)));
            for (std::uint32_t c = 0; c < 4; ++c) ASSERT_EQ(texels[4 * (y * 32 + x) + c], expected[c]) << x << " " << y;
        }
    }
}

// The display-list side: a State over a small image with the application's worker and library.
class StateFlushTest : public FramebufferOperationsTest {
protected:
    // Two framebuffers of 16 x 8 pixels at 2 bytes each. Their 256 bytes lie well apart in the 64
    // KiB image, so a write to one does not touch the other.
    static constexpr std::uint32_t a = 0x4000, b = 0x8000, w = 16, h = 8;

    void SetUp() override {
        FramebufferOperationsTest::SetUp();
        // The state works directly on ram, so a test plays the CPU by changing bytes of that
        // vector.
        state = std::make_unique<State>(ram.data(), ram.size(), nullptr, std::function<void()>{});
        state->workloadQueue = &queue;
        state->renderWorker = worker.get();
        state->shaderLibrary = library.get();
        for (const std::uint32_t fbAddress : {a, b}) {
            for (std::uint32_t i = 0; i < w * h; ++i) {
                // Sets the high byte of pixel i; the low byte stays zero.
                ram[(fbAddress + 2 * i) ^ 3] = static_cast<std::uint8_t>(i);
            }
            Framebuffer& fb = state->framebufferManager.get(fbAddress, 2, w, h);
            fb.gpuWrittenBytes = w * h * 2;
            fb.ditherCounts = {0, 0, 0, 1};
        }
        // Taken after the fill, so these contents are the baseline and only later changes count as
        // CPU writes.
        state->framebufferManager.hashRAMContents(ram.data(), ram.size());
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    WorkloadQueue queue;
    std::unique_ptr<State> state;
};

// A flush appends its RAM write behind operations that are already queued. The test then performs
// the batch and follows the tile copy until it expires.
TEST_F(StateFlushTest, AQueuedTileCopySurvivesTheFlushAndIsRecordedBeforeTheRamWrite) {
    FramebufferManager& manager = state->framebufferManager;
    const FramebufferOperation copy = tileCopy(manager, *manager.find(a), 0, 0, 16, 4);
    // Queued by hand, before there is any CPU change to flush.
    state->pendingFramebufferOperations.push_back(copy);
    // The first upload compares with the image the GPU wrote back: one changed pixel, two bytes.
    manager.hashRAMContents(ram.data(), ram.size());
    ram[b ^ 3] ^= 0xFF;  // the CPU changes one byte of the other framebuffer
    state->framebufferChangesPending = 1;
    state->flushFramebufferOperations();
    const std::vector<FramebufferOperation>& pending = state->pendingFramebufferOperations;
    // The copy keeps its place at the front and the RAM write follows it.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].kind, FramebufferOperation::TileCopy);
    EXPECT_EQ(pending[0].tileCopyId, copy.tileCopyId);
    EXPECT_EQ(pending[1].kind, FramebufferOperation::RamWrite);
    EXPECT_EQ(pending[1].address, b);
    EXPECT_TRUE(state->pendingChangedFramebuffers.empty());
    // One byte was changed, but the count goes by whole pixels of two bytes.
    EXPECT_EQ(manager.find(b)->cpuChangedBytes, 2);

    // The workload's pooled texture carries the RAM write into b's target.
    manager.find(b)->lastDrawUsage = 1;
    {
        const WorkerCommandScope scope(*worker);
        // A RAM write is skipped when no usage is on record or the target is empty, so the test
        // provides both.
        targets.get({b, w, 2, RenderTarget::colorUsage}).resize(*worker, w, h);
    }
    std::set<RenderTarget*> resized;
    {
        const WorkerCommandScope scope(*worker);
        // The RAM write's texture was made in the workload's pool, so that pool is passed instead
        // of the fixture's.
        manager.performOperations(*worker, queue.current().texturePool, staging, *library, nullptr, pending, targets,
                                  {1.0f, 1.0f, 0.0f, 0.0f}, 0, 0, resized);
    }
    ASSERT_NE(manager.tileCopies.at(copy.tileCopyId).texture, nullptr);

    // Idle for sixteen recordings, the copy gives its texture back.
    for (int i = 0; i < 15; ++i) perform(manager, {});
    // The recording that prepared the copy left it at age 1 and fifteen empty ones bring it to 16,
    // which is still allowed. The next one makes it 17 and the entry goes.
    EXPECT_EQ(manager.tileCopies.count(copy.tileCopyId), 1u);
    perform(manager, {});
    EXPECT_EQ(manager.tileCopies.count(copy.tileCopyId), 0u);
}

// The changed bytes add up over several uploads, and each upload is compared with the one before
// it rather than with the first image.
TEST_F(StateFlushTest, LaterUploadsCountOnlyThePixelsThatDifferFromTheImageBefore) {
    Framebuffer& fb = *state->framebufferManager.find(b);
    // Raised to 16384 bytes so that the few changed bytes remain a tiny share and the framebuffer
    // is not discarded.
    fb.gpuWrittenBytes = 64 * w * h * 2;
    const auto flushAfter = [&](std::uint32_t pixel) {
        // Flips one byte, so the pixel differs from the upload before whatever it held.
        ram[(b + 2 * pixel) ^ 3] ^= 0xFF;
        state->framebufferChangesPending = 1;
        state->flushFramebufferOperations();
        return state->framebufferManager.find(b)->cpuChangedBytes;
    };
    // The first compares with the image the GPU wrote back, the later ones with the upload before;
    // one pixel each time, in both image slots and back in the first: two bytes each.
    ASSERT_EQ(flushAfter(0), 2);
    EXPECT_EQ(flushAfter(5), 4);
    // The last pixel of the image, which checks the far end of the comparison.
    EXPECT_EQ(flushAfter(w * h - 1), 6);
    // The first pixel of the second row.
    EXPECT_EQ(flushAfter(w), 8);
    EXPECT_LE(fb.changes.slots.size(), 2u) << "the image slots do not grow with the uploads";
    ASSERT_FALSE(state->pendingFramebufferOperations.empty());
    EXPECT_EQ(state->pendingFramebufferOperations.back().kind, FramebufferOperation::RamWrite);
}

// A CPU write with no draw after it still has to reach the screen, so the screen update carries it
// in its own present slot.
TEST_F(StateFlushTest, AScreenUpdateCarriesTheCPUsWriteOverTheShownFramebuffer) {
    PresentQueue present;
    state->presentQueue = &present;
    VI vi;  // 16-bit, 16 pixels wide, showing b from one line in
    // The origin register points one line, 32 bytes, past b; the address derived from it must come
    // back to b.
    vi.registers = {2, b + 2 * w, w, 0, 0, 0, 0, 0, 0, 0x006C02EC, 0x002501FF, 0, 0x200, 0x400};
    ASSERT_EQ(vi.fbAddress(), b);
    // Byte 6 belongs to pixel 3 of the first row.
    ram[(b + 6) ^ 3] ^= 0xFF;
    state->queueScreenUpdate(vi, false);
    const PresentSlot& slot = present.slots[0];
    ASSERT_EQ(slot.framebufferOperations.size(), 1u);
    EXPECT_EQ(slot.framebufferOperations[0].kind, FramebufferOperation::RamWrite);
    EXPECT_EQ(slot.framebufferOperations[0].address, b);
    // The texture comes from the present queue's own pool, not from the workload's.
    const TemporaryTexture* texture = present.cpuWriteTexturePool.find(slot.framebufferOperations[0].textureId);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->inUse);
    // The write is noted: the next update of the same image carries none.
    present.slots[1].framebufferOperations.clear();
    state->queueScreenUpdate(vi, true);
    EXPECT_TRUE(present.slots[1].framebufferOperations.empty());
    // The queue is local to the test while the state lives on in the fixture, so the pointer must
    // not outlast it.
    state->presentQueue = nullptr;
}

/// The graphics bridge's side, recording what the renderer asks it to retain.
struct RecordingRetention final : CpuOverlayRetention {
    std::optional<std::uint64_t> pendingSubmission() override {
        // Offers its submission until markHandled is called, so the first flush that retains
        // something closes it for later ones.
        if (!submitting || handled) return std::nullopt;
        return 40;
    }
    void retain(State&, const TemporaryTexture& texture, const Framebuffer& framebuffer, std::uint64_t frameId) override {
        // Notes inUse at the moment of the call, because the pool may change it afterwards.
        retained.push_back({framebuffer.address, frameId, texture.inUse});
    }
    void markHandled() override { handled = true; }
    void retainDeferred(State&, const TemporaryTexture&, const Framebuffer& framebuffer,
                        zvk::RetainedOverlaySlots&) override {
        deferred.push_back(framebuffer.address);
    }
    void publish(State&, zvk::RetainedOverlaySlots&, const char* traceName) override { published.push_back(traceName); }

    struct Retained {
        std::uint32_t address;
        std::uint64_t frameId;
        bool inUse;
    };
    bool submitting = true;
    bool handled = false;
    std::vector<Retained> retained;
    std::vector<std::uint32_t> deferred;
    std::vector<std::string> published;
};

/// A 320 x 240 16-bit colour image the VI shows, which the CPU writes between frames.
class CpuOverlayRetentionTest : public FramebufferOperationsTest {
protected:
    // 0x10000 plus 153600 bytes ends at 0x35800, inside the 0x40000 bytes of ram.
    static constexpr std::uint32_t image = 0x10000, width = 320, height = 240;

    void SetUp() override {
        FramebufferOperationsTest::SetUp();
        // A skip in the base set-up does not stop this function by itself, and without a device
        // there is nothing to build the state on.
        if (IsSkipped()) return;
        state = std::make_unique<State>(ram.data(), ram.size(), nullptr, std::function<void()>{});
        state->workloadQueue = &queue;
        state->renderWorker = worker.get();
        state->shaderLibrary = library.get();
        state->cpuOverlayRetention = &retention;
        state->enhancementConfig = &enhancement;
        Framebuffer& fb = state->framebufferManager.get(image, 2, width, height);
        fb.gpuWrittenBytes = width * height * 2;
        fb.lastDrawUsage = 1;
        state->framebufferManager.hashRAMContents(ram.data(), ram.size());
        // The origin is again one line, here 640 bytes, past the image.
        vi.registers = {0x3202, image + 2 * width, width, 0, 0, 0, 0, 0, 0, 0x006C02EC, 0x002501FF, 0, 0x200, 0x400};
    }
    /// The CPU changes a few pixels of the image; the next flush finds them.
    void cpuWrite() {
        // Pixels 1000 to 1007 lie in row 3 from column 40. Flipping means a second call restores
        // the bytes, yet they still differ from the last upload, so each call counts as a change.
        for (std::uint32_t i = 0; i < 8; ++i) ram[(image + 2 * (1000 + i)) ^ 3] ^= 0xFF;
        state->framebufferChangesPending = 1;
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x40000);
    WorkloadQueue queue;
    EnhancementConfiguration enhancement;
    RecordingRetention retention;
    VI vi;
    std::unique_ptr<State> state;
};

// Retaining needs three things together: a shown image, an open submission and a suitable
// presentation mode. Here all three hold.
TEST_F(CpuOverlayRetentionTest, TheFirstFlushOfASubmissionRetainsAWriteTheViShows) {
    ASSERT_EQ(vi.fbAddress(), image);
    // Records the VI as showing the image; without this the write counts as unseen.
    state->viHistory.recordSnapshot(vi, width);
    cpuWrite();
    state->flushFramebufferOperations();
    ASSERT_EQ(retention.retained.size(), 1u);
    EXPECT_EQ(retention.retained[0].address, image);
    // The frame id is the one pendingSubmission returned.
    EXPECT_EQ(retention.retained[0].frameId, 40u);
    EXPECT_TRUE(retention.retained[0].inUse);
    EXPECT_TRUE(retention.handled);
    // Handled: a later flush of the submission retains nothing more.
    cpuWrite();
    state->flushFramebufferOperations();
    EXPECT_EQ(retention.retained.size(), 1u);
}

// Takes away one condition in each case and leaves the other two in place, so each is shown to be
// needed.
TEST_F(CpuOverlayRetentionTest, NothingIsRetainedUnseenOutsideASubmissionOrInAnotherMode) {
    struct Case {
        const char* name;
        bool shown;
        bool submitting;
        PresentationMode mode;
    };
    for (const Case& c : {Case{"not shown", false, true, PresentationMode::SkipBuffering},
                          Case{"no submission", true, false, PresentationMode::SkipBuffering},
                          Case{"console mode", true, true, PresentationMode::Console}}) {
        SCOPED_TRACE(c.name);
        // Assigned in place: the state keeps a pointer to this member, which stays valid.
        retention = RecordingRetention{};
        retention.submitting = c.submitting;
        enhancement.presentationMode = c.mode;
        state->viHistory = VIHistory{};
        if (c.shown) state->viHistory.recordSnapshot(vi, width);
        // The flush of the case before queued its RAM write here, so the list is emptied between
        // cases.
        state->pendingFramebufferOperations.clear();
        cpuWrite();
        state->flushFramebufferOperations();
        EXPECT_TRUE(retention.retained.empty());
    }
}

// The same retention when the write first comes to light in the screen update: it goes through
// retainDeferred and is then published.
TEST_F(CpuOverlayRetentionTest, TheScreenUpdateRetainsTheCpuWriteItCarriesAndPublishesIt) {
    PresentQueue present;
    state->presentQueue = &present;
    // Changes the bytes without setting framebufferChangesPending, so the screen update has to
    // find the write itself.
    for (std::uint32_t i = 0; i < 8; ++i) ram[(image + 2 * (1000 + i)) ^ 3] ^= 0xFF;
    state->queueScreenUpdate(vi, false);
    ASSERT_EQ(present.slots[0].framebufferOperations.size(), 1u);
    // The deferred path, not retain, receives the image's address.
    EXPECT_EQ(retention.deferred, (std::vector<std::uint32_t>{image}));
    EXPECT_EQ(retention.published, (std::vector<std::string>{"cpu-vi-overlay-retained"}));
    state->presentQueue = nullptr;
}

// A CPU write over a large part of a framebuffer drops the framebuffer instead of uploading into
// it.
TEST_F(StateFlushTest, AFramebufferRewrittenByAQuarterIsDiscardedInsteadOfUploaded) {
    // Flips one byte in each of the 128 pixels, so the whole image counts as changed.
    for (std::uint32_t i = 0; i < w * h * 2; i += 2) ram[(b + i) ^ 3] ^= 0x55;
    state->framebufferChangesPending = 1;
    state->flushFramebufferOperations();
    EXPECT_TRUE(state->pendingFramebufferOperations.empty());
    // The address is still reported as changed although the framebuffer itself is gone.
    EXPECT_EQ(state->pendingChangedFramebuffers, (std::vector<std::uint32_t>{b}));
    EXPECT_EQ(state->framebufferManager.find(b), nullptr);
    // The untouched framebuffer survives.
    EXPECT_NE(state->framebufferManager.find(a), nullptr);
    EXPECT_EQ(state->framebufferChangesPending, 0);
}

}  // namespace
}  // namespace Kiln
