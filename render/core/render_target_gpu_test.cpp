// Holders, pooled textures, render targets, framebuffer storages and the RDRAM write-back on
// lavapipe under validation: every test that leaves a validation message fails.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "render/core/descriptor_sets.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/testing/gpu_rig.h"
#include "render/rhi/vulkan/vulkan.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

// Every test address plus its image stays below these 4 MiB; the furthest is the depth image at
// 0x200000, which ends 153600 bytes later. The helpers below index without a bounds check, so a
// new test has to keep to that as well.
constexpr std::size_t rdramSize = 4 * 1024 * 1024;

// Guest RDRAM holds host-order words: console byte a sits at host byte a XOR 3.
void storeConsole16(std::vector<std::uint8_t>& rdram, std::uint32_t address, std::uint16_t value) {
    // The high byte comes first in console order. Storing 0x1235 at 0x10000 puts 0x12 in host byte
    // 0x10003 and 0x35 in 0x10002, so two neighbouring pixels share a host word with the first one
    // in its upper half. The address must be even to keep both bytes in one word.
    rdram[address ^ 3] = static_cast<std::uint8_t>(value >> 8);
    rdram[(address + 1) ^ 3] = static_cast<std::uint8_t>(value);
}

// Inverse of storeConsole16, with the same XOR on each byte, so a test can state its expectations
// as console pixel values whatever the byte layout in memory.
std::uint16_t loadConsole16(const std::vector<std::uint8_t>& rdram, std::uint32_t address) {
    return static_cast<std::uint16_t>(rdram[address ^ 3] << 8 | rdram[(address + 1) ^ 3]);
}

// Takes a 32-bit pixel without the XOR, because a whole aligned word is already in host order. The
// address must be a multiple of 4; memcpy avoids reading a byte array through a wider pointer.
std::uint32_t loadHostWord(const std::vector<std::uint8_t>& rdram, std::uint32_t address) {
    std::uint32_t word;
    std::memcpy(&word, rdram.data() + address, 4);
    return word;
}

// GoogleTest builds a new fixture for each test, so framebuffers, pooled textures and staged rows
// never carry over from one test to the next. Tests record GPU work through record(), then check
// on the CPU what came back.
class KilnGpuTest : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the bodies use device, worker
    // and library without checking them. The order is fixed: the interface makes the device, and
    // the worker and the library both need the device.
    void SetUp() override {
        renderInterface = rhi::CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice();
        ASSERT_NE(device, nullptr);
        worker = std::make_unique<RenderWorker>(device.get(), "Test", rhi::RenderCommandListType::DIRECT);
        library = makeLibrary(1, false);
    }

    // Builds a shader set for one sample count. A multisampled target has to be used with a
    // library made for its own count, which is why the four-sample tests make their own instead of
    // taking the fixture's single-sample one. The caller owns the result and keeps it alive while
    // lists recorded with it may run.
    std::unique_ptr<ShaderLibrary> makeLibrary(std::uint32_t samples, bool hardwareResolve) {
        auto made = std::make_unique<ShaderLibrary>(false, hardwareResolve);
        made->setupCommonShaders(*renderInterface, *device);
        rhi::RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        made->setupMultisamplingShaders(*renderInterface, *device, multisampling);
        return made;
    }

    // Runs the body while a command scope on the worker is open. Tests read results right after
    // this returns, so they depend on the scope's end having the list executed and finished. An
    // ASSERT_ inside the body leaves only the lambda: the scope still closes and the test goes on
    // after the call.
    template <typename Record>
    void record(Record body) {
        const WorkerCommandScope scope(*worker);
        body();
    }

    // Gets a framebuffer from the fixture's manager and marks its whole area as written by the
    // GPU: 320 x 240 at siz 2 gives 640 * 240 = 153600 bytes. Tests reuse gpuWrittenBytes as the
    // length to stage and compare. The reference belongs to the manager, and one test keeps it
    // across a second call, so get() must not move existing framebuffers.
    Framebuffer& framebuffer(std::uint32_t address, std::uint8_t siz, std::uint32_t width, std::uint32_t height,
                             std::uint8_t fmt) {
        Framebuffer& fb = manager.get(address, siz, width, height);
        fb.fmt = fmt;
        fb.ditherCounts = {0, 0, 0, 1};
        fb.gpuWrittenBytes = fb.rowBytes(width) * height;
        return fb;
    }

    // Members are destroyed in reverse order, so staging, pool, manager and library go first, then
    // the worker, the device and finally the interface. Anything holding GPU objects must be
    // declared below the device.
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
    FramebufferManager manager;
    TemporaryTexturePool pool;
    RamStagingBuffer staging;
};

// Building a holder is the check: each one must produce a valid set from its own layout, and a
// mismatch would also show up as a validation message.
TEST_F(KilnGpuTest, EveryHolderCreatesItsSet) {
    // The lambda is called on the spot so that the finished list can be const.
    const std::vector<std::unique_ptr<DescriptorSetBuilder>> holders = [&] {
        std::vector<std::unique_ptr<DescriptorSetBuilder>> made;
        rhi::RenderDevice* d = device.get();
        made.push_back(std::make_unique<SingleTextureDescriptorSet>(d));
        made.push_back(std::make_unique<TextureZeroDescriptorSet>(d));
        made.push_back(std::make_unique<ThreeTextureDescriptorSet>(d));
        made.push_back(std::make_unique<ThreeStorageTextureDescriptorSet>(d));
        made.push_back(std::make_unique<TwoTextureStorageTextureDescriptorSet>(d));
        made.push_back(std::make_unique<StorageBufferDescriptorSet>(d));
        made.push_back(std::make_unique<StorageFormattedBufferDescriptorSet>(d));
        made.push_back(std::make_unique<FormattedBufferDescriptorSet>(d));
        made.push_back(std::make_unique<ConstantTwoTextureDescriptorSet>(d));
        made.push_back(std::make_unique<FourBufferDescriptorSet>(d));
        made.push_back(std::make_unique<VertexTestDescriptorSet>(d));
        made.push_back(std::make_unique<TextureArrayDescriptorSet>(d, 64));
        made.push_back(std::make_unique<TextureStorageSamplerDescriptorSet>(*library, d));
        made.push_back(std::make_unique<HistogramAverageDescriptorSet>(d));
        made.push_back(std::make_unique<HistogramClearDescriptorSet>(d));
        made.push_back(std::make_unique<HistogramSetDescriptorSet>(d));
        made.push_back(std::make_unique<LuminanceHistogramDescriptorSet>(d));
        made.push_back(std::make_unique<PostProcessDescriptorSet>(*library, d));
        made.push_back(std::make_unique<ComposeDescriptorSet>(*library, d));
        // This holder must stay last, because the range count below is read from holders.back().
        made.push_back(std::make_unique<RasterDrawDescriptorSet>(library->linearSamplers, library->nearestSamplers,
                                                                 device->getCapabilities().raytracing, d));
        return made;
    }();
    for (const auto& holder : holders) EXPECT_NE(holder->get(), nullptr);
    EXPECT_EQ(holders.back()->description().descriptorRangesCount, 66u);  // lavapipe traces no rays
}

// Checks the reuse rules of the pool: a texture is handed out again only after releaseAll, only
// for the same usage, and for any request that rounds to the same size.
TEST_F(KilnGpuTest, PooledTexturesComeBackAfterRelease) {
    pool.releaseAll();  // an empty pool: nothing
    TemporaryTexture& first = pool.acquire(*worker, TemporaryTexture::color, 100, 50, false);
    // Asks for exactly the size the first request was rounded up to. The first texture is still in
    // use, so a second one has to be made.
    TemporaryTexture& second = pool.acquire(*worker, TemporaryTexture::color, 128, 64, false);
    TemporaryTexture& depth = pool.acquire(*worker, TemporaryTexture::depth, 100, 50, false);
    EXPECT_NE(&first, &second);
    EXPECT_NE(&first, &depth);
    EXPECT_EQ(first.width, 128u);
    EXPECT_EQ(first.height, 64u);
    EXPECT_TRUE(first.inUse && second.inUse && depth.inUse);
    pool.releaseAll();
    // Releasing twice in a row must change nothing.
    pool.releaseAll();
    EXPECT_FALSE(first.inUse || second.inUse || depth.inUse);
    // 97 x 33 rounds up to 128 x 64 just as 100 x 50 did, so the first free colour texture
    // matches. With that one taken again, the next request gets the second, and the pool stays at
    // three textures.
    EXPECT_EQ(&pool.acquire(*worker, TemporaryTexture::color, 97, 33, false), &first);
    EXPECT_EQ(&pool.acquire(*worker, TemporaryTexture::color, 128, 64, false), &second);
    EXPECT_EQ(pool.size(), 3u);
}

// resize returns true only when it made new storage, and each such time raises generation by one.
// Both dimensions grow separately: 10 x 64 followed by 64 x 10 ends as 64 x 64, not 64 x 10.
TEST_F(KilnGpuTest, TargetsGrowAndNeverShrink) {
    RenderTarget target(0x1000, RenderTarget::colorUsage, {}, false);
    EXPECT_TRUE(target.resize(*worker, 10, 64));
    // Kept only for comparing addresses, to show that requests of equal or smaller size leave the
    // texture alone.
    const rhi::RenderTexture* storage = target.texture.get();
    EXPECT_FALSE(target.resize(*worker, 10, 64));
    EXPECT_FALSE(target.resize(*worker, 5, 3));
    EXPECT_EQ(target.texture.get(), storage);
    EXPECT_EQ(target.generation, 1u);
    EXPECT_TRUE(target.resize(*worker, 64, 10));
    EXPECT_EQ(target.width, 64u);
    EXPECT_EQ(target.height, 64u);
    EXPECT_EQ(target.generation, 2u);
    EXPECT_EQ(target.format, rhi::RenderFormat::R8G8B8A8_UNORM);

    // Single-sampled: no resolved copy, and resolving does nothing.
    EXPECT_EQ(target.resolvedTexture, nullptr);
    EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
    record([&] {
        target.clearColor(*worker);
        target.resolveTarget(*worker, *library);
    });
    // The flag is still 1 because resolveTarget had nothing to resolve. With four samples, a
    // readback brings it down to 0.
    EXPECT_EQ(target.needsResolve, 1);

    RenderTarget depth(0x2000, RenderTarget::depthUsage, {}, false);
    EXPECT_TRUE(depth.resize(*worker, 16, 16));
    EXPECT_EQ(depth.format, rhi::RenderFormat::D32_FLOAT);
}

// Follows pixels the whole way round: RDRAM to staging, staging to a pooled texture, texture to
// target, target to readback buffer and back to RDRAM. Each 16-bit value must survive the
// conversion to RGBA8 and back bit for bit.
TEST_F(KilnGpuTest, A16BitColourImageRoundTripsThroughTheTarget) {
    constexpr std::uint32_t address = 0x100000, width = 320, height = 240;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    // The product wraps at 32 bits and its upper half is the pixel, so neighbours differ widely:
    // pixels 0, 1 and 2 are 0x0000, 0x9E37 and 0x3C6E. A shifted row or swapped pair therefore
    // cannot pass the compare.
    for (std::uint32_t i = 0; i < width * height; ++i) {
        storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>(i * 2654435761u >> 16));
    }
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, width, height);
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
        // This happens while the list is still open, so the copies recorded above have not run
        // yet. The compare at the end shows that the reset took away nothing they still read.
        fb.storage.reset();
        fb.recordReadback(*worker, target, width, 0, height, 0, 0, *library);
    });
    std::vector<std::uint8_t> out(rdramSize, 0);
    // Only valid once record() has returned, since the rows are taken from what the GPU left in
    // the host buffer.
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    EXPECT_EQ(std::memcmp(out.data() + address, rdram.data() + address, fb.gpuWrittenBytes), 0);
    EXPECT_EQ(loadConsole16(out, address + 2 * 7), loadConsole16(rdram, address + 2 * 7));
}

// Same path as the colour test, but with the depth format and a D32_FLOAT target: each depth word
// is decoded to a float and must encode back to the same word.
TEST_F(KilnGpuTest, A16BitDepthImageRoundTripsThroughTheTarget) {
    constexpr std::uint32_t address = 0x200000, width = 320, height = 240;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // The two low bits of a depth word carry no depth; the encoding writes them as 0.
        storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>((i * 2654435761u >> 16) & 0xFFFC));
    }
    Framebuffer& fb = framebuffer(address, 2, width, height, Framebuffer::depthFormat);
    staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
    RenderTarget target(address, RenderTarget::depthUsage, {}, false);
    record([&] {
        target.resize(*worker, width, height);
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 2, 5, 0, 0, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
        fb.recordReadback(*worker, target, width, 0, height, 5, 0, *library);
    });
    std::vector<std::uint8_t> out(rdramSize, 0);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    EXPECT_EQ(std::memcmp(out.data() + address, rdram.data() + address, fb.gpuWrittenBytes), 0);
}

// Checks the 32-bit format, four bytes per pixel. Black with full alpha is the host word
// 0x000000FF, red in the top byte and alpha in the lowest.
TEST_F(KilnGpuTest, AClearedColourTargetReadsBackOpaqueBlack) {
    constexpr std::uint32_t address = 0x80000, width = 40, height = 8;
    Framebuffer& fb = framebuffer(address, 3, width, height, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, width, height);
        target.clearColor(*worker);
        fb.recordReadback(*worker, target, width, 0, height, 0, 0, *library);
    });
    // The 0xEE fill marks bytes nobody wrote. The image takes 40 * 8 * 4 = 1280 bytes, and the
    // bytes just before and just after it must still hold the fill.
    std::vector<std::uint8_t> out(rdramSize, 0xEE);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    for (std::uint32_t i = 0; i < width * height; ++i) ASSERT_EQ(loadHostWord(out, address + 4 * i), 0x000000FFu) << i;
    EXPECT_EQ(out[address - 1], 0xEE);
    EXPECT_EQ(out[address + width * height * 4], 0xEE);
}

// Sends the same image through a four-sample target twice, once with each way of resolving, and
// expects identical RDRAM.
TEST_F(KilnGpuTest, ShaderAndHardwareResolveAgree) {
    // The mask uses the sample count itself as the bit, so 4u tests for four samples. Checked
    // before any target is made with that count.
    ASSERT_NE(device->getSampleCountsSupported(rhi::RenderFormat::R8G8B8A8_UNORM) & 4u, 0u);
    constexpr std::uint32_t address = 0x100000, width = 64, height = 32;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>(i * 40503u));
    }
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    std::vector<std::uint8_t> results[2];
    // The bool also serves as the index into results: 0 for the shader resolve, 1 for the hardware
    // one.
    for (const bool hardware : {false, true}) {
        const auto multisampled = makeLibrary(4, hardware);
        // A manager and a staging buffer of their own keep each pass independent; with the
        // fixture's manager the second pass would get the first one's framebuffer, storage
        // included. The framebuffer() helper always uses the fixture's manager, so its setup is
        // repeated here.
        FramebufferManager fbs;
        Framebuffer& fb = fbs.get(address, 2, width, height);
        fb.ditherCounts = {0, 0, 0, 1};
        fb.gpuWrittenBytes = fb.rowBytes(width) * height;
        RamStagingBuffer rows;
        rows.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
        RenderTarget target(address, RenderTarget::colorUsage, four, false);
        record([&] {
            target.resize(*worker, width, height);
            // A multisampled target has a separate resolved texture, unlike the single-sampled
            // one, where getResolvedTexture returns the texture itself.
            ASSERT_NE(target.resolvedTexture, nullptr);
            TemporaryTexture* texture = fb.loadRAMRows(*worker, rows, pool, 1, 0, 0, 0, height, *multisampled);
            ASSERT_NE(texture, nullptr);
            target.copyFromRAM(*worker, *texture, width, height, 0, *multisampled);
            fb.recordReadback(*worker, target, width, 0, height, 0, 0, *multisampled);  // resolves first
        });
        EXPECT_EQ(target.needsResolve, 0);
        results[hardware].assign(rdramSize, 0);
        fb.writeRowsToRDRAM(results[hardware].data(), rdramSize, width, 0, height);
        // The pool is shared by both passes, so its textures are given back once the list that
        // used them is done.
        pool.releaseAll();
    }
    // Covers all 4 MiB, so a stray write by one of the two paths fails as well. The compare with
    // the source then rules out both agreeing on a wrong image: all samples of a pixel hold the
    // same colour, so averaging them must change nothing.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(std::memcmp(results[0].data() + address, rdram.data() + address, width * height * 2), 0);
}

// Copies a depth target into a colour target at the same address, as when a game uses one piece of
// memory for both, and checks the pixels as well as the trace line the copy leaves.
TEST_F(KilnGpuTest, CopyFromOtherTypeConvertsAndTraces) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kiln-trace-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path trace = folder / "interp.tsv";
    // Has to be in place before the copy is recorded, or the copy would leave no line.
    zvk::diagnostics::ScopedInterpolationTrace traceFile(trace);

    constexpr std::uint32_t address = 0x40000, width = 16, height = 8;
    RenderTarget color(address, RenderTarget::colorUsage, {}, false);
    RenderTarget depth(address, RenderTarget::depthUsage, {}, false);
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    record([&] {
        color.resize(*worker, width, height);
        depth.resize(*worker, width, height);
        depth.clearDepth(*worker);
        color.copyFromOtherType(*worker, depth, 0, 0, width, height, *library);
        fb.recordReadback(*worker, color, width, 0, height, 0, 0, *library);
    });
    std::vector<std::uint8_t> out(rdramSize, 0);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    // Depth 1.0 is the console depth word 0xFFFC, read back as that colour.
    for (std::uint32_t i = 0; i < width * height; ++i) ASSERT_EQ(loadConsole16(out, address + 2 * i), 0xFFFC) << i;

    // Finishes the trace before the file is opened, so that the line is complete on disk when it
    // is read.
    traceFile.object().finish();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    // With address 0x40000 the fields are 0, 262144, 262144, 2, 1 and 0. The tabs at both ends
    // keep a field from matching as part of a longer number.
    const std::string expected = "\t0\t" + std::to_string(address) + "\t" + std::to_string(address) + "\t2\t1\t0\t";
    // rfind with position 0 is a starts-with test: it can only return 0 or npos.
    EXPECT_EQ(text.str().rfind("framebuffer-type-copy\t", 0), 0u) << text.str();
    EXPECT_NE(text.str().find(expected), std::string::npos) << text.str();
    std::filesystem::remove_all(folder);
}

// The reverse direction: the colour is packed to its 16-bit word and that word is then read as a
// depth.
TEST_F(KilnGpuTest, ColourBecomesTheDepthOfItsSixteenBitWord) {
    constexpr std::uint32_t address = 0x40000, width = 8, height = 8;
    RenderTarget color(address, RenderTarget::colorUsage, {}, false);
    RenderTarget depth(address, RenderTarget::depthUsage, {}, false);
    Framebuffer& fb = framebuffer(address, 2, width, height, Framebuffer::depthFormat);
    record([&] {
        color.resize(*worker, width, height);
        depth.resize(*worker, width, height);
        color.clearColor(*worker);  // 0x0001: exponent 0, mantissa 0, depth 0
        // A depth target left at this clear would read back as 0xFFFC, and rows never written
        // would stay 0xAAAA, so 0x0000 can come only from the copy.
        depth.clearDepth(*worker);
        depth.copyFromOtherType(*worker, color, 0, 0, width, height, *library);
        fb.recordReadback(*worker, depth, width, 0, height, 5, 0, *library);
    });
    std::vector<std::uint8_t> out(rdramSize, 0xAA);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    for (std::uint32_t i = 0; i < width * height; ++i) ASSERT_EQ(loadConsole16(out, address + 2 * i), 0x0000) << i;
}

// Resolves a four-sample target into a different, single-sampled one, and checks that the scale,
// downsample factor and misalignment move along with the pixels.
TEST_F(KilnGpuTest, ResolvingFromAMultisampledTargetTakesItsImageAndScale) {
    constexpr std::uint32_t address = 0x100000, width = 32, height = 16;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>(i * 40503u));
    }
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    const auto multisampled = makeLibrary(4, false);
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
    RenderTarget source(address, RenderTarget::colorUsage, four, false);
    RenderTarget single(address, RenderTarget::colorUsage, {}, false);
    // Values unlike one another, so that a field missed or mixed up by resolveFromTarget shows up
    // below.
    source.resolutionScale = {1.0f, 1.0f, 3.0f, 4.0f};
    source.downsampleFactor = 2;
    source.misalignment = 5;
    record([&] {
        source.resize(*worker, width, height);
        // At 40 x 16 against 32 x 16 the resolve covers 32 columns. The readback takes the same
        // 32, so the eight extra columns play no part in the compare.
        single.resize(*worker, width + 8, height);  // resolved over the smaller of both sizes
        single.clearColor(*worker);
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *multisampled);
        ASSERT_NE(texture, nullptr);
        source.copyFromRAM(*worker, *texture, width, height, 0, *multisampled);
        single.resolveFromTarget(*worker, source, *multisampled);
        fb.recordReadback(*worker, single, width, 0, height, 0, 0, *multisampled);
    });
    EXPECT_EQ(single.resolutionScale, source.resolutionScale);
    EXPECT_EQ(single.downsampleFactor, 2u);
    EXPECT_EQ(single.misalignment, 5u);
    std::vector<std::uint8_t> out(rdramSize, 0);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    EXPECT_EQ(std::memcmp(out.data() + address, rdram.data() + address, fb.gpuWrittenBytes), 0);
}

// Readbacks and write-backs are paired by order alone, so a readback that has nothing to copy must
// still take its turn.
TEST_F(KilnGpuTest, AReadbackOfAnEmptyTargetKeepsTheNextOnesMatched) {
    constexpr std::uint32_t address = 0x10000, width = 8, height = 2;
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    // Never resized, so it has no texture when its readback is recorded.
    RenderTarget empty(address, RenderTarget::colorUsage, {}, false);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, width, height);
        target.clearColor(*worker);
        fb.recordReadback(*worker, empty, width, 0, 1, 0, 0, *library);
        fb.recordReadback(*worker, target, width, 1, 2, 0, 0, *library);
    });
    std::vector<std::uint8_t> out(rdramSize, 0xAA);
    // This call belongs to the empty target's readback and must leave row 0 at 0xAAAA. Were that
    // readback dropped without a trace, this call would use up the one for row 1 and the next
    // would find nothing.
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, 1);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 1, 2);
    for (std::uint32_t i = 0; i < width; ++i) {
        EXPECT_EQ(loadConsole16(out, address + 2 * i), 0xAAAA) << i;
        EXPECT_EQ(loadConsole16(out, address + 2 * (width + i)), 0x0001) << i;
    }
}

// Checks how a CPU change is judged by its share of what the GPU wrote: a small share is uploaded
// over the target, while a share of a quarter or more discards the framebuffer.
TEST_F(KilnGpuTest, ChangedFramebuffersBecomeRamWritesOrDiscards) {
    constexpr std::uint32_t width = 32, height = 8;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        storeConsole16(rdram, 0x10000 + 2 * i, static_cast<std::uint16_t>(i * 7919u));
        storeConsole16(rdram, 0x20000 + 2 * i, static_cast<std::uint16_t>(i * 40503u));
    }
    Framebuffer& kept = framebuffer(0x10000, 2, width, height, 0);
    Framebuffer& large = framebuffer(0x20000, 2, width, height, 0);
    // The CPU changed 32 * 8 * 2 = 512 bytes in each. For large, 512 * 4 = 2048 equals the bytes
    // written by the GPU, so it is discarded. For kept the count is 2052, four bytes more, which
    // puts the change just under a quarter and makes it a RAM write.
    large.gpuWrittenBytes = 4 * width * height * 2;  // a quarter is what the CPU changed
    kept.gpuWrittenBytes = 4 * width * height * 2 + 4;
    const std::vector<Framebuffer*> changed = {&kept, &large};
    const FramebufferOperation queued = makeTileCopyOperation(7, TileCopyDescriptor{});
    // Both lists start with an entry, to show that the upload appends to them and neither clears
    // nor reorders what is queued.
    std::vector<FramebufferOperation> operations = {queued};
    std::vector<std::uint32_t> discarded = {0x5000};
    RenderTarget target(0x10000, RenderTarget::colorUsage, {}, false);
    record([&] {
        manager.uploadChangedFramebuffers(*worker, changed, pool, rdram.data(), rdram.size(), true, operations,
                                          discarded, *library);
        ASSERT_EQ(operations.size(), 2u);  // the queued copy stays first
        target.resize(*worker, width, height);
        // The operation names its texture by id, so it has to be looked up before the pool's
        // textures are released.
        TemporaryTexture* texture = pool.find(operations[1].textureId);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
        kept.recordReadback(*worker, target, width, 0, height, 0, 0, *library);
    });
    EXPECT_EQ(operations[0].tileCopyId, 7u);
    EXPECT_EQ(operations[1].kind, FramebufferOperation::RamWrite);
    EXPECT_EQ(operations[1].address, 0x10000u);
    EXPECT_EQ(discarded, (std::vector<std::uint32_t>{0x5000, 0x20000}));
    // All 256 pixels count, even pixel 0, whose value is zero: no write-back was hashed here that
    // it could be compared with.
    EXPECT_EQ(kept.cpuChangedBytes, static_cast<std::int32_t>(width * height * 2));
    std::vector<std::uint8_t> out(rdramSize, 0);
    kept.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
    EXPECT_EQ(std::memcmp(out.data() + 0x10000, rdram.data() + 0x10000, width * height * 2), 0);
}

// A game that stores the same CPU pixels after every GPU draw: each GPU write-back covers them in
// RAM, so each frame's upload must bring them into the target again, counted as changed against
// what the GPU wrote, not against the upload before.
TEST_F(KilnGpuTest, PixelsTheCpuStoresAgainAfterEachGpuDrawAreWrittenEachTime) {
    constexpr std::uint32_t address = 0x10000, width = 32, height = 8;
    // In the 5-5-5-1 layout 0x07C1 is full green with the alpha bit set. It differs from the white
    // block and from the 0x0001 of a cleared target, so each reading below shows where its pixel
    // came from.
    constexpr std::uint16_t fill = 0x07C1, white = 0xFFFF;
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    fb.workloadHeight = height;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    // Console address of a pixel: pixel(4, 2) is 0x10000 + 2 * (2 * 32 + 4) = 0x10088.
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return address + 2 * (y * width + x); };
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // A write-back no upload compared with before the next one came: only the newest counts.
        for (std::uint32_t i = 0; i < width * height; ++i) storeConsole16(rdram, address + 2 * i, 0x1235);
        manager.hashRAMContents(rdram.data(), rdram.size());
        // The GPU's draw written back: the fill everywhere, the CPU's block included.
        for (std::uint32_t i = 0; i < width * height; ++i) storeConsole16(rdram, address + 2 * i, fill);
        // Replaces the hash taken before it, so changes are now counted against the fill. The
        // CPU's stores must come after this call, or they would pass for the GPU's own output.
        manager.hashRAMContents(rdram.data(), rdram.size());
        // A block of 4 x 4 pixels, from (4, 2) to (7, 5): 16 pixels, or 32 bytes.
        for (std::uint32_t y = 2; y < 6; ++y)
            for (std::uint32_t x = 4; x < 8; ++x) storeConsole16(rdram, pixel(x, y), white);
        std::vector<Framebuffer*> changed;
        manager.collectChangedRAM(rdram.data(), rdram.size(), changed, true);
        ASSERT_EQ(changed.size(), 1u);
        std::vector<FramebufferOperation> operations;
        std::vector<std::uint32_t> discarded;
        // cpuChangedBytes keeps adding up over the frames, so only the difference tells what this
        // frame counted. Comparing with the previous upload instead would find the same white
        // pixels and count none from the second frame on.
        const std::int32_t before = fb.cpuChangedBytes;
        record([&] {
            manager.uploadChangedFramebuffers(*worker, changed, pool, rdram.data(), rdram.size(), false, operations,
                                              discarded, *library);
            ASSERT_EQ(operations.size(), 1u);
            target.resize(*worker, width, height);
            // Clears to opaque black before the upload is drawn, so any pixel the upload leaves
            // out reads back as 0x0001.
            target.clearColor(*worker);
            target.copyFromRAM(*worker, *pool.find(operations[0].textureId), width, height, 0, *library);
            fb.recordReadback(*worker, target, width, 0, height, 0, 0, *library);
        });
        pool.releaseAll();
        EXPECT_EQ(fb.cpuChangedBytes - before, 16 * 2) << "the block's pixels, counted";
        std::vector<std::uint8_t> out(rdramSize, 0);
        fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, height);
        EXPECT_EQ(loadConsole16(out, pixel(4, 2)), white);
        EXPECT_EQ(loadConsole16(out, pixel(7, 5)), white);
        // Pixel (8, 5) lies just right of the block and holds the fill in RDRAM. Reading black
        // there shows that the upload does not bring unchanged pixels with it.
        EXPECT_EQ(loadConsole16(out, pixel(8, 5)), 0x0001) << "only the changed pixels are drawn";
    }
}

// With one 16-bit pixel per row, a single row is half a host word, which makes this the smallest
// span that must not be widened to a full word.
TEST_F(KilnGpuTest, ATwoByteSpanChangesExactlyTwoBytes) {
    constexpr std::uint32_t address = 0x10000;
    Framebuffer& fb = framebuffer(address, 2, 1, 4, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, 1, 4);
        target.clearColor(*worker);
        fb.recordReadback(*worker, target, 1, 1, 2, 0, 0, *library);  // row 1: console bytes 2 and 3
    });
    std::vector<std::uint8_t> out(rdramSize, 0xAA);
    fb.writeRowsToRDRAM(out.data(), out.size(), 1, 1, 2);
    // Opaque black is 0x0001: console bytes 0x00, 0x01 at host bytes 1 and 0 of the word.
    EXPECT_EQ(out[address + 0], 0x01);
    EXPECT_EQ(out[address + 1], 0x00);
    // Host bytes 2 and 3 belong to row 0, which shares the word with row 1 but was not read back.
    // Byte 4 is already in the word of rows 2 and 3.
    EXPECT_EQ(out[address + 2], 0xAA);
    EXPECT_EQ(out[address + 3], 0xAA);
    EXPECT_EQ(out[address + 4], 0xAA);
}

// Two readbacks in one list where the second needs more room than the first buffer has. That
// buffer is still used by the open list, so a second one is added beside it.
TEST_F(KilnGpuTest, ALargerSecondReadbackTakesANewBufferWithTheOldRows) {
    constexpr std::uint32_t address = 0x100000, width = 32, height = 40;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>(i * 7919u));
    }
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, width, height);
        TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
        fb.recordReadback(*worker, target, width, 0, 10, 0, 0, *library);
        fb.recordReadback(*worker, target, width, 10, 40, 0, 0, *library);
    });
    ASSERT_EQ(fb.storage.gpuBufferCount, 2u);
    // A buffer is sized by the end of the span, not by its length: rows 0 to 10 need 10 * 64 = 640
    // bytes, while rows 10 to 40 need 40 * 64 = 2560, although only 30 rows are copied.
    EXPECT_EQ(fb.storage.gpuBuffers[0].capacity, 10 * width * 2);
    EXPECT_EQ(fb.storage.gpuBuffers[1].capacity, 40 * width * 2);
    std::vector<std::uint8_t> out(rdramSize, 0);
    // Same spans and same order as the readbacks above, since each call takes the next one
    // recorded.
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, 10);
    fb.writeRowsToRDRAM(out.data(), out.size(), width, 10, 40);
    EXPECT_EQ(std::memcmp(out.data() + address, rdram.data() + address, fb.gpuWrittenBytes), 0);

    fb.storage.reset();  // the larger buffer goes in front
    EXPECT_EQ(fb.storage.gpuBufferCount, 1u);
    EXPECT_EQ(fb.storage.gpuBuffers[0].capacity, 40 * width * 2);
}

// Frame after frame, a framebuffer's row uploads and readbacks go through the same two slots:
// a slot is taken again once the list that read it has finished, a host buffer once every
// readback recorded was written into RDRAM.
TEST_F(KilnGpuTest, RowUploadsAndReadbacksReuseTheirSlotsFrameAfterFrame) {
    constexpr std::uint32_t address = 0x100000, width = 32, height = 8;
    std::vector<std::uint8_t> rdram(rdramSize, 0);
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        // Adding 977 per frame moves the pattern, so rows left over from the frame before fail the
        // compare: pixel 0 is 0x0001 in frame 0 and 0x0E1F in frame 1.
        for (std::uint32_t i = 0; i < width * height; ++i)
            storeConsole16(rdram, address + 2 * i, static_cast<std::uint16_t>((i + frame * 977u) * 7919u | 1u));
        // Drops the previous frame's rows, so that the load finds only this frame's copy of the
        // address range.
        staging.clear();
        staging.append(0, address, rdram.data() + address, fb.gpuWrittenBytes);
        record([&] {
            target.resize(*worker, width, height);
            // Two uploads in one list need two slots: the first is read only when the list runs.
            for (int load = 0; load < 2; ++load) {
                TemporaryTexture* texture = fb.loadRAMRows(*worker, staging, pool, 1, 0, 0, 0, height, *library);
                ASSERT_NE(texture, nullptr);
                target.copyFromRAM(*worker, *texture, width, height, 0, *library);
            }
            // Two readbacks before any write-back, so each needs a host buffer of its own.
            fb.recordReadback(*worker, target, width, 0, 4, 0, 0, *library);
            fb.recordReadback(*worker, target, width, 4, height, 0, 0, *library);
        });
        pool.releaseAll();
        std::vector<std::uint8_t> out(rdramSize, 0);
        fb.writeRowsToRDRAM(out.data(), out.size(), width, 0, 4);
        fb.writeRowsToRDRAM(out.data(), out.size(), width, 4, height);
        EXPECT_EQ(std::memcmp(out.data() + address, rdram.data() + address, fb.gpuWrittenBytes), 0);
        // After three frames there have been six uploads and six readbacks, yet both lists stay at
        // two entries. The fill index is back at 0 because both readbacks were written out before
        // the next frame begins.
        EXPECT_EQ(fb.storage.uploadSlots.size(), 2u);
        EXPECT_EQ(fb.storage.hostBuffers.size(), 2u);
        EXPECT_EQ(fb.storage.hostFillIndex, 0u);
    }
}

// The framebuffer claims 16 rows, but only four fit before the end of RDRAM, as can happen when a
// game's image height is only estimated. The rows beyond have to be cut off.
TEST_F(KilnGpuTest, AFramebufferAtTheImageEndWritesNothingPastIt) {
    constexpr std::size_t imageSize = 64 * 1024, guard = 256;
    constexpr std::uint32_t width = 64, rowBytes = width * 2;
    // 65536 - 4 * 128 = 65024, so row 4 would begin exactly at the end of the image.
    constexpr std::uint32_t address = imageSize - 4 * rowBytes;  // four rows left in the image
    Framebuffer& fb = framebuffer(address, 2, width, 16, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    record([&] {
        target.resize(*worker, width, 16);
        target.clearColor(*worker);
        fb.recordReadback(*worker, target, width, 0, 16, 0, 0, *library);
        fb.recordReadback(*worker, target, width, 8, 16, 0, 0, *library);  // wholly past the end
    });
    std::vector<std::uint8_t> out(imageSize + guard, 0x5A);
    // The size passed is that of the image, not of the vector, which makes the 256 guard bytes out
    // of bounds for the write while the test can still read them.
    fb.writeRowsToRDRAM(out.data(), imageSize, width, 0, 16);
    // Row 8 would begin at 65024 + 8 * 128 = 66048, past 65536, so this span has nothing left to
    // write.
    fb.writeRowsToRDRAM(out.data(), imageSize, width, 8, 16);
    for (std::uint32_t i = 0; i < 4 * width; ++i) ASSERT_EQ(loadConsole16(out, address + 2 * i), 0x0001) << i;
    for (std::size_t i = imageSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << i;
}

// A cached storage holds framebuffers over its targets' textures, so it must go when a target gets
// a new texture. forget drops every entry that uses the target, as colour or as depth.
TEST_F(KilnGpuTest, AResizedTargetLeavesNoStorageUsingIt) {
    RenderTarget a(0x1000, RenderTarget::colorUsage, {}, false);
    RenderTarget b(0x1000, RenderTarget::depthUsage, {}, false);
    RenderTarget c(0x2000, RenderTarget::colorUsage, {}, false);
    for (RenderTarget* target : {&a, &b, &c}) target->resize(*worker, 8, 8);
    // Declared after the targets, so it is destroyed before them.
    FramebufferStorageCache cache(device.get());
    std::array<std::uint8_t, FramebufferStorage::cacheKeySize> key{};
    // Changes the shared key and returns a copy, so every call gives a full key that differs in
    // its first byte only.
    const auto keyed = [&](std::uint8_t n) {
        key[0] = n;
        return key;
    };
    FramebufferStorage& ab = cache.get(keyed(1), &a, &b);
    EXPECT_NE(ab.framebuffer, nullptr);
    EXPECT_NE(ab.readOnlyDepthFramebuffer, nullptr);
    EXPECT_EQ(&cache.get(keyed(1), &c, nullptr), &ab);  // an existing entry keeps its targets
    // Without a depth target there is nothing to bind as read-only depth.
    EXPECT_EQ(cache.get(keyed(2), &a, nullptr).readOnlyDepthFramebuffer, nullptr);
    // The entries are now 1 (a, b), 2 (a), 3 (c, b) and 4 (b alone). Forgetting a removes 1 and 2,
    // and forgetting b removes 3 and 4. The reference ab points to entry 1 and must not be used
    // after the first forget.
    cache.get(keyed(3), &c, &b);
    cache.get(keyed(4), nullptr, &b);
    ASSERT_EQ(cache.size(), 4u);
    EXPECT_TRUE(a.resize(*worker, 16, 16));
    cache.forget(&a);
    EXPECT_EQ(cache.size(), 2u);
    cache.forget(&b);
    EXPECT_EQ(cache.size(), 0u);

    FramebufferStorage direct;
    FramebufferStorage::make(direct, *device, {}, &c, nullptr);
    EXPECT_NE(direct.framebuffer, nullptr);
    // The storage notes the generation of the target it was built from; a later resize that makes
    // a new texture raises the target's number and leaves the two unequal.
    EXPECT_EQ(direct.colorGeneration, c.generation);
}

// Checks the averaged colour, the size of the result, and when the downsampled texture is kept or
// replaced.
TEST_F(KilnGpuTest, DownsamplingByTwoAveragesEachTwoByTwoBlock) {
    // Red and black columns: every 2 x 2 block of the 1280 x 960 target holds two of each.
    constexpr std::uint32_t address = 0x100000, width = 1280, height = 960;
    std::vector<std::uint8_t> image(std::size_t{width} * height * 2);
    for (std::uint32_t i = 0; i < width * height; ++i) {
        // The width is even, so an even index is an even column in every row. The bytes below are
        // stored in plain console order without the XOR, since uploadRAMImage is given an image
        // here and not RDRAM.
        const std::uint16_t pixel = i % 2 == 0 ? 0xF801 : 0x0001;
        image[2 * i] = static_cast<std::uint8_t>(pixel >> 8);
        image[2 * i + 1] = static_cast<std::uint8_t>(pixel);
    }
    Framebuffer& fb = framebuffer(address, 2, width, height, 0);
    RenderTarget target(address, RenderTarget::colorUsage, {}, false);
    target.downsampleFactor = 2;
    record([&] {
        target.resize(*worker, width, height);
        TemporaryTexture* texture = fb.uploadRAMImage(*worker, pool, RenderTarget::colorUsage, 0, image, height, *library);
        ASSERT_NE(texture, nullptr);
        target.copyFromRAM(*worker, *texture, width, height, 0, *library);
        target.downsample(*worker, *library);
    });
    ASSERT_NE(target.downsampledTexture, nullptr);
    EXPECT_EQ(target.downsampledWidth, 640u);
    EXPECT_EQ(target.downsampledHeight, 480u);
    const std::vector<std::uint8_t> pixels =
        readTextureRGBA8(*device, *worker, target.downsampledTexture.get(), 640, 480);
    // The first pixel, one in the middle and the last, so that a result covering only part of the
    // target is noticed.
    for (const std::size_t at : {std::size_t{0}, std::size_t{240 * 640 + 320}, std::size_t{640 * 480 - 1}}) {
        EXPECT_NEAR(pixels[4 * at], 128, 2) << at;  // half red
        // Green must be exactly 0 and alpha exactly 255, as all four source pixels agree on them;
        // only red, at (255 + 0 + 255 + 0) / 4 = 127.5, needs a tolerance for rounding.
        EXPECT_EQ(pixels[4 * at + 1], 0) << at;
        EXPECT_EQ(pixels[4 * at + 3], 255) << at;
    }
    // The same factor again keeps the texture; another one makes a new one of its size.
    const rhi::RenderTexture* first = target.downsampledTexture.get();
    record([&] { target.downsample(*worker, *library); });
    EXPECT_EQ(target.downsampledTexture.get(), first);
    target.downsampleFactor = 4;
    record([&] { target.downsample(*worker, *library); });
    // The size is what proves the change, 1280 / 4 by 960 / 4. Comparing pointers would not, since
    // a new texture may be given the address of the one just freed.
    EXPECT_NE(target.downsampledTexture, nullptr);
    EXPECT_EQ(target.downsampledWidth, 320u);
    EXPECT_EQ(target.downsampledHeight, 240u);
}

}  // namespace
}  // namespace Kiln
