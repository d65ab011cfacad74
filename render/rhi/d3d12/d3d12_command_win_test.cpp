// Queues, command lists, fences, semaphores and query pools on a real Direct3D 12 runtime, with
// buffer and texture copies read back byte for byte. In CI the runtime is Wine's over lavapipe.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>

#include "render/rhi/d3d12/d3d12_win_test_support.h"

namespace rhi::d3d12 {
namespace {

using testing::completedValue;
using testing::DeviceTest;
using testing::differences;
using testing::pattern;
using testing::pipelineLayoutDesc;
using testing::QueueGate;
using testing::standardErrorOf;
using testing::texture2D;

// Adds a direct queue to the device fixture, together with helpers that describe the two ends of a
// texture copy and move a texture between layouts.
class D3D12RuntimeCommands : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so control comes
        // back here. Without this check the next line could use a device that was not created.
        if (HasFatalFailure()) {
            return;
        }
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        // The queue object can exist even though its native queue could not be created, so the
        // native pointer is what gets checked.
        ASSERT_TRUE(static_cast<D3D12CommandQueue&>(*queue).d3d);
    }

    // Describes texels lying in a buffer from offset 0. The rowWidth is counted in texels, not
    // bytes: 64 texels of a 4-byte format put the rows 256 bytes apart, even when fewer texels of
    // each row are used.
    static RenderTextureCopyLocation footprint(const RenderBuffer& buffer, RenderFormat format, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t rowWidth) {
        RenderTextureCopyLocation location;
        location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        location.buffer = &buffer;
        location.placedFootprint = {format, width, height, 1, rowWidth, 0};
        return location;
    }

    // With the default arguments this names the top mip of the first layer.
    static RenderTextureCopyLocation subresource(const RenderTexture& texture, std::uint32_t mipLevel = 0,
                                                 std::uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.type = RenderTextureCopyType::SUBRESOURCE;
        location.texture = &texture;
        location.subresource = {mipLevel, arrayIndex};
        return location;
    }

    // Moves the texture to the layout the next copy needs. The texture remembers the layout as the
    // barrier is recorded, so these calls must stand in the same order as the copies around them.
    static void layoutBarrier(RenderCommandList& list, RenderTexture& texture, RenderTextureLayout layout) {
        const RenderTextureBarrier barrier[] = {{&texture, layout}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, barrier, 1);
    }

    // As a member of the derived fixture it is destroyed before the members of the base fixture.
    std::unique_ptr<RenderCommandQueue> queue;
};

// Sends the same bytes through a middle buffer made in four ways, then compares what comes back.
// The middle buffer is not read by the CPU, so a fault in its memory or offsets shows up in the
// readback.
TEST_F(D3D12RuntimeCommands, ABufferFilledByACopyReadsBackEqual) {
    struct Case {
        const char* name;
        RenderHeapType heapType;
        bool committed;
        bool pooled;
    };
    const Case cases[] = {
        {"placed", RenderHeapType::DEFAULT, false, false},
        {"committed", RenderHeapType::DEFAULT, true, false},
        {"pooled", RenderHeapType::DEFAULT, false, true},
        {"gpu upload", RenderHeapType::GPU_UPLOAD, false, false},
    };
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    poolDesc.allowOnlyBuffers = true;
    std::unique_ptr<RenderPool> pool = device->createPool(poolDesc);
    // 196708 bytes: three whole 64 KiB blocks, the alignment Direct3D 12 gives buffers, and 100
    // bytes of a fourth. A size that is not a multiple of the block also tests the tail.
    constexpr std::uint64_t size = 3 * 65536 + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = pattern(size, 1);
        auto source = uploadBuffer(bytes);
        // The extra 512 bytes make room for the copy's offset, so the last byte copied, 512 +
        // 196708, ends exactly at the end of the buffer.
        const RenderBufferDesc desc = {size + 512, c.heapType, RenderBufferFlag::NONE, c.committed};
        // The pool was made for the DEFAULT heap and for buffers, which matches the description of
        // the pooled case.
        auto middle = c.pooled ? pool->createBuffer(desc) : device->createBuffer(desc);
        auto readback = createBuffer(size, RenderHeapType::READBACK);
        // Through the middle buffer at an offset, then back to the start.
        copyAndWait(*queue, *middle, 512, *source, 0, size);
        // Source and destination offsets differ in both copies, so exchanging them would shift the
        // data or miss it and the comparison would fail.
        copyAndWait(*queue, *readback, 0, *middle, 512, size);
        EXPECT_EQ(differences(read(*readback, size), bytes), "");
    }
    // copyBuffer takes the whole resource.
    const std::vector<std::uint8_t> bytes = pattern(4096, 2);
    auto source = uploadBuffer(bytes);
    auto readback = createBuffer(4096, RenderHeapType::READBACK);
    auto list = queue->createCommandList();
    list->begin();
    // Both buffers are 4096 bytes, since a whole-resource copy takes no size or offset and needs
    // two resources of equal size.
    list->copyBuffer(readback.get(), source.get());
    list->end();
    submitAndWait(*queue, *list);
    EXPECT_EQ(differences(read(*readback, 4096), bytes), "");
}

// Carries an image from buffer to texture, from texture to texture through a box, and back to a
// buffer, then checks each texel against the place it should have come from.
TEST_F(D3D12RuntimeCommands, ATextureCopyRegionRoundTrips) {
    // 64 texels of 4 bytes fill 256 bytes, so rows follow each other without padding and texel x,
    // y sits at (y * width + x) * 4 in both the source and the readback.
    constexpr std::uint32_t width = 64;
    constexpr std::uint32_t height = 48;
    const std::vector<std::uint8_t> texels = pattern(width * height * 4, 5);
    auto source = uploadBuffer(texels);
    auto sampled = device->createTexture(texture2D(width, height, RenderFormat::R8G8B8A8_UNORM));
    auto target = device->createTexture(
        texture2D(width, height, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* targets[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = targets;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    auto readback = createBuffer(width * height * 4, RenderHeapType::READBACK);

    // The whole image into the sampled texture; a box of it onto a cleared target at an offset.
    const RenderBox box = {8, 4, 0, 40, 20, 1};
    // The box runs from 8, 4 up to but not including 40, 20, so it is 32 by 16 texels. Placed here
    // it covers x 20 to 51 and y 25 to 40, which leaves cleared texels on all four sides.
    constexpr std::uint32_t dstX = 20;
    constexpr std::uint32_t dstY = 25;
    auto list = queue->createCommandList();
    list->begin();
    layoutBarrier(*list, *sampled, RenderTextureLayout::COPY_DEST);
    list->copyTextureRegion(subresource(*sampled), footprint(*source, RenderFormat::R8G8B8A8_UNORM, width, height, width));
    // The texture has just been written and is read by the next copy, so it has to change layout
    // in between.
    layoutBarrier(*list, *sampled, RenderTextureLayout::COPY_SOURCE);
    const RenderTextureBarrier toColor[] = {{target.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toColor, 1);
    list->setFramebuffer(framebuffer.get());
    // Red fills the target first, so texels the box does not reach have a known value to compare
    // with.
    list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
    // The target is unbound before it leaves the color layout, so it is not still bound as an
    // attachment while a copy writes to it.
    list->setFramebuffer(nullptr);
    layoutBarrier(*list, *target, RenderTextureLayout::COPY_DEST);
    list->copyTextureRegion(subresource(*target), subresource(*sampled), dstX, dstY, 0, &box);
    layoutBarrier(*list, *target, RenderTextureLayout::COPY_SOURCE);
    list->copyTextureRegion(footprint(*readback, RenderFormat::R8G8B8A8_UNORM, width, height, width),
                            subresource(*target));
    list->end();
    submitAndWait(*queue, *list);
    // The texture object must agree with the last barrier recorded, because the next barrier
    // starts from this remembered state.
    EXPECT_EQ(static_cast<const D3D12Texture&>(*target).layout, RenderTextureLayout::COPY_SOURCE);
    EXPECT_EQ(static_cast<const D3D12Texture&>(*target).resourceState,
              static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_SOURCE));

    const std::vector<std::uint8_t> image = read(*readback, width * height * 4);
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < height; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            const bool inBox = x >= dstX && x < dstX + 32 && y >= dstY && y < dstY + 16;
            // Maps a target texel back to its source: 20, 25 gives row 4 and column 8, so byte (4
            // * 64 + 8) * 4 = 1056. Left of or above the box the unsigned subtraction wraps
            // around, which does no harm because the value is used only when inBox is true.
            const std::uint32_t from = ((y - dstY + 4) * width + (x - dstX + 8)) * 4;
            for (std::uint32_t channel = 0; channel < 4; channel++) {
                // Outside the box the clear color is expected: red and alpha are 255, green and
                // blue 0.
                const std::uint8_t expected = inBox ? texels[from + channel] : (channel == 0 || channel == 3 ? 255 : 0);
                // Each mismatch is counted, but only the first eight are printed, so a copy that
                // fails entirely does not flood the log with 12288 messages.
                if (image[(y * width + x) * 4 + channel] != expected && wrong++ < 8) {
                    ADD_FAILURE() << "texel " << x << "," << y << " channel " << channel;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// Copies into one mip of one layer and through a block-compressed format, where the row width in
// texels and the row pitch in bytes are related differently.
TEST_F(D3D12RuntimeCommands, CopiesAddressMipsAndLayersAndBlockFormats) {
    // Mip 1 of layer 1 of a two-mip, two-layer texture is subresource 3.
    RenderTextureDesc layered = texture2D(32, 32, RenderFormat::R32_UINT);
    // Subresources are numbered mip by mip within each layer: mip + layer * mipLevels, here 1 + 1
    // * 2 = 3.
    layered.mipLevels = 2;
    layered.arraySize = 2;
    auto texture = device->createTexture(layered);
    // Rows of 16 texels of 4 bytes in a 256-byte pitch: 64 texels a row in the footprint.
    const std::vector<std::uint8_t> mip = pattern(256 * 16, 7);
    // Mip 1 of a 32 by 32 texture is 16 by 16, so 16 rows of 256 bytes cover it.
    auto source = uploadBuffer(mip);
    auto readback = createBuffer(256 * 16, RenderHeapType::READBACK);
    // BC1: 16 by 16 texels are 4 by 4 blocks of 8 bytes; rows of 128 texels give the 256-byte pitch.
    auto compressed = device->createTexture(texture2D(16, 16, RenderFormat::BC1_UNORM));
    // Four rows of blocks, not sixteen rows of texels, each 256 bytes apart: 128 texels are 32
    // blocks of 8 bytes.
    const std::vector<std::uint8_t> blocks = pattern(256 * 4, 8);
    auto blockSource = uploadBuffer(blocks);
    auto blockReadback = createBuffer(256 * 4, RenderHeapType::READBACK);

    auto list = queue->createCommandList();
    list->begin();
    layoutBarrier(*list, *texture, RenderTextureLayout::COPY_DEST);
    list->copyTextureRegion(subresource(*texture, 1, 1), footprint(*source, RenderFormat::R32_UINT, 16, 16, 64));
    layoutBarrier(*list, *texture, RenderTextureLayout::COPY_SOURCE);
    list->copyTextureRegion(footprint(*readback, RenderFormat::R32_UINT, 16, 16, 64), subresource(*texture, 1, 1));
    layoutBarrier(*list, *compressed, RenderTextureLayout::COPY_DEST);
    // Width, height and row width are given in texels for block formats too; the division into 4
    // by 4 blocks happens behind this call.
    list->copyTextureRegion(subresource(*compressed), footprint(*blockSource, RenderFormat::BC1_UNORM, 16, 16, 128));
    layoutBarrier(*list, *compressed, RenderTextureLayout::COPY_SOURCE);
    list->copyTextureRegion(footprint(*blockReadback, RenderFormat::BC1_UNORM, 16, 16, 128), subresource(*compressed));
    list->end();
    submitAndWait(*queue, *list);
    // Each row holds its texels, or its 4 blocks of 8 bytes, at the start of its pitch.
    const auto rowsEqual = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                              std::uint32_t rows, std::uint32_t rowBytes) {
        for (std::uint32_t row = 0; row < rows; row++) {
            // Compares the used bytes of a row only. The copy does not write the padding behind
            // them, so those bytes of the readback need not match the pattern.
            EXPECT_TRUE(std::equal(a.begin() + row * 256, a.begin() + row * 256 + rowBytes, b.begin() + row * 256))
                << "row " << row;
        }
    };
    // 16 rows of 16 texels at 4 bytes make 64 used bytes each; below, 4 rows of 4 blocks at 8
    // bytes make 32.
    rowsEqual(read(*readback, mip.size()), mip, 16, 64);
    rowsEqual(read(*blockReadback, blocks.size()), blocks, 4, 32);
}

// Clears color twice, first whole and then in a corner, and depth once, then reads both targets
// back.
TEST_F(D3D12RuntimeCommands, ClearsReachTheirTargetsWholeOrInRectangles) {
    constexpr std::uint32_t size = 16;
    auto color = device->createTexture(texture2D(size, size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(texture2D(size, size, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* colors[] = {color.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(desc);
    auto colorReadback = createBuffer(size * size * 4, RenderHeapType::READBACK);
    // 16 rows of 64 texels at 4 bytes, 4096 bytes in total, although only the first 16 texels of
    // each row are used.
    auto depthReadback = createBuffer(64 * size * 4, RenderHeapType::READBACK);

    // Left, top, right and bottom, with the last two excluded: the rectangle covers x 0 to 3 and y
    // 0 to 1, eight texels.
    const RenderRect corner = {0, 0, 4, 2};
    auto list = queue->createCommandList();
    list->begin();
    const RenderTextureBarrier toTargets[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                              {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTargets, 2);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
    // Alpha differs from the first clear as well, so a corner that kept the old alpha would be
    // noticed.
    list->clearColor(0, {0.0f, 1.0f, 0.0f, 0.0f}, &corner, 1);
    // Stencil is left out because D32_FLOAT has none.
    list->clearDepth(true, false, 0.25f);
    // Both attachments change to a copy layout next, so they must not stay bound as render
    // targets.
    list->setFramebuffer(nullptr);
    const RenderTextureBarrier toCopy[] = {{color.get(), RenderTextureLayout::COPY_SOURCE},
                                           {depth.get(), RenderTextureLayout::COPY_SOURCE}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
    list->copyTextureRegion(footprint(*colorReadback, RenderFormat::R8G8B8A8_UNORM, size, size, size),
                            subresource(*color));
    // Depth rows are copied with a 256-byte pitch.
    list->copyTextureRegion(footprint(*depthReadback, RenderFormat::D32_FLOAT, size, size, 64), subresource(*depth));
    list->end();
    submitAndWait(*queue, *list);

    const std::vector<std::uint8_t> image = read(*colorReadback, size * size * 4);
    for (std::uint32_t y = 0; y < size; y += 1) {
        // Looks at columns 0, 3, 6, 9, 12 and 15. The first two lie within the corner's width and
        // the others outside it.
        for (std::uint32_t x = 0; x < size; x += 3) {
            const bool inCorner = x < 4 && y < 2;
            const std::uint8_t* texel = &image[(y * size + x) * 4];
            const std::uint8_t expected[4] = {0, std::uint8_t(inCorner ? 255 : 0), std::uint8_t(inCorner ? 0 : 255),
                                              std::uint8_t(inCorner ? 0 : 255)};
            EXPECT_TRUE(std::equal(texel, texel + 4, expected)) << x << "," << y;
        }
    }
    const std::vector<std::uint8_t> depths = read(*depthReadback, 64 * size * 4);
    for (const std::uint32_t y : {0u, 7u, 15u}) {
        float value = 0.0f;
        // Reads the last column, at byte 60 of the row. For row 15 that is 15 * 256 + 60 = 3900,
        // inside the 4096 bytes. The copy through memcpy avoids reading a float through a byte
        // pointer.
        std::memcpy(&value, &depths[y * 256 + 15 * 4], sizeof(value));
        // Exact equality works because 0.25 is a power of two and has an exact float value.
        EXPECT_EQ(value, 0.25f) << y;
    }
}

TEST_F(D3D12RuntimeCommands, AMultisampledTargetResolvesIntoASingleSampledOne) {
    // Support for four samples depends on the adapter and the format, so its absence skips the
    // test instead of failing it.
    if ((device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4) == 0) {
        GTEST_SKIP() << "no 4-sample R8G8B8A8_UNORM targets";
    }
    RenderTextureDesc multisampledDesc = texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    multisampledDesc.multisampling.sampleCount = 4;
    auto multisampled = device->createTexture(multisampledDesc);
    auto resolved = device->createTexture(texture2D(8, 8, RenderFormat::R8G8B8A8_UNORM));
    const RenderTexture* colors[] = {multisampled.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(desc);
    // Eight rows of 64 texels at 4 bytes: a 256-byte pitch of which the first 32 bytes are used.
    auto readback = createBuffer(64 * 8 * 4, RenderHeapType::READBACK);

    auto list = queue->createCommandList();
    list->begin();
    const RenderTextureBarrier toColor[] = {{multisampled.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, {0.0f, 1.0f, 1.0f, 1.0f});
    list->setFramebuffer(nullptr);
    // The resolve reads one texture and writes the other, so both need their layout before it is
    // recorded.
    const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                              {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
    // The clear gave the four samples of each texel the same color, so averaging them returns
    // exactly that color and the bytes can be compared without a tolerance.
    list->resolveTexture(resolved.get(), multisampled.get());
    layoutBarrier(*list, *resolved, RenderTextureLayout::COPY_SOURCE);
    list->copyTextureRegion(footprint(*readback, RenderFormat::R8G8B8A8_UNORM, 8, 8, 64), subresource(*resolved));
    list->end();
    submitAndWait(*queue, *list);
    const std::vector<std::uint8_t> image = read(*readback, 64 * 8 * 4);
    for (const std::uint32_t y : {0u, 7u}) {
        const std::uint8_t expected[4] = {0, 255, 255, 255};
        // Bytes 28 to 31 are the last texel of the row, 7 * 4, checked in the first and the last
        // row.
        EXPECT_TRUE(std::equal(&image[y * 256 + 28], &image[y * 256 + 32], expected)) << y;
    }
}

// Holds two submissions back at a gate and opens it from another thread, so that a CPU wait that
// returns too early is caught.
TEST_F(D3D12RuntimeCommands, AFenceWaitedFromTheCpuReturnsOnlyOnceTheLastSubmissionRan) {
    const std::vector<std::uint8_t> first = pattern(1024, 11);
    const std::vector<std::uint8_t> second = pattern(1024, 12);
    auto firstSource = uploadBuffer(first);
    auto secondSource = uploadBuffer(second);
    auto firstReadback = createBuffer(1024, RenderHeapType::READBACK);
    auto secondReadback = createBuffer(1024, RenderHeapType::READBACK);
    // Two lists, because both submissions are pending at the same time and each carries its own
    // copy.
    auto firstList = queue->createCommandList();
    auto secondList = queue->createCommandList();
    for (auto& [list, dst, src] : {std::tuple{firstList.get(), firstReadback.get(), firstSource.get()},
                                   std::tuple{secondList.get(), secondReadback.get(), secondSource.get()}}) {
        list->begin();
        list->copyBufferRegion({dst, 0}, {src, 0}, 1024);
        list->end();
    }
    auto fence = device->createCommandFence();
    // Nothing submitted with it yet: the wait returns at once.
    queue->waitForCommandFence(fence.get());

    // Work that waits on the gate's semaphore stays blocked until open is called, which lets the
    // test decide when the GPU may start.
    QueueGate gate(*device);
    RenderCommandSemaphore* held[] = {gate.semaphore()};
    const RenderCommandList* firstLists[] = {firstList.get()};
    const RenderCommandList* secondLists[] = {secondList.get()};
    queue->executeCommandLists(firstLists, 1, held, 1, nullptr, 0, fence.get());
    // This submission has no wait of its own. It is held back because a queue runs its submissions
    // in order and the one before it is blocked.
    queue->executeCommandLists(secondLists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The timeline starts at 1: the first submission signals 1, the second signals 2, and the next
    // one would signal 3.
    EXPECT_EQ(static_cast<D3D12CommandFence&>(*fence).timeline.fenceValue, 3u);
    EXPECT_EQ(completedValue(*fence), 0u);  // held at the gate

    std::atomic<bool> opened = false;
    // The main thread is about to block in the wait, so another thread has to open the gate. The
    // delay gives a wait that returns too early time to do so while opened is still false.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the gate opens. In the other order a correct wait could return before the
        // flag was written, and the check below would fail by chance.
        opened = true;
        gate.open();
    });
    // Must wait for value 2, the last one signalled. Stopping at 1 could leave the second copy
    // unfinished.
    queue->waitForCommandFence(fence.get());
    EXPECT_TRUE(opened);
    // The thread uses gate and opened by reference, so it has to end before they go out of scope,
    // and destroying a thread that was not joined would end the program.
    opener.join();
    EXPECT_GE(completedValue(*fence), 2u);
    EXPECT_EQ(differences(read(*firstReadback, 1024), first), "");
    EXPECT_EQ(differences(read(*secondReadback, 1024), second), "");
    // Again with nothing new: returns at once.
    queue->waitForCommandFence(fence.get());
}

// Copies into a middle buffer on the direct queue and out of it on a copy queue, with a semaphore
// as the only link between the two submissions.
TEST_F(D3D12RuntimeCommands, ASecondQueueWaitsOnTheFirstThroughASemaphore) {
    auto copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
    ASSERT_TRUE(static_cast<D3D12CommandQueue&>(*copyQueue).d3d);
    const std::vector<std::uint8_t> bytes = pattern(65536, 13);
    auto source = uploadBuffer(bytes);
    auto middle = createBuffer(65536, RenderHeapType::DEFAULT);
    auto readback = createBuffer(65536, RenderHeapType::READBACK);
    // A known fill makes it visible whether the second copy has touched the readback buffer yet.
    const std::vector<std::uint8_t> marker(65536, 0xEE);
    write(*readback, marker);

    auto first = queue->createCommandList();
    first->begin();
    copyBarriers(*first, *middle, *source);
    first->copyBufferRegion({middle.get(), 0}, {source.get(), 0}, 65536);
    first->end();
    // Barriers on a copy queue only move the remembered state.
    auto second = copyQueue->createCommandList();
    second->begin();
    // Taken before the barriers below, because recording them changes the value. It shows the
    // state the first list left behind, although neither list has been submitted yet.
    const std::uint32_t stateBefore = static_cast<D3D12Buffer&>(*middle).resourceState;
    copyBarriers(*second, *readback, *middle);
    EXPECT_EQ(stateBefore, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_DEST));
    EXPECT_EQ(static_cast<D3D12Buffer&>(*middle).resourceState,
              static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_SOURCE));
    second->copyBufferRegion({readback.get(), 0}, {middle.get(), 0}, 65536);
    second->end();

    QueueGate gate(*device);
    auto handOver = device->createCommandSemaphore();
    auto fence = device->createCommandFence();
    RenderCommandSemaphore* held[] = {gate.semaphore()};
    RenderCommandSemaphore* handed[] = {handOver.get()};
    const RenderCommandList* firstLists[] = {first.get()};
    const RenderCommandList* secondLists[] = {second.get()};
    // Waits on the gate and signals the hand-over once the copy is done. It takes no fence because
    // the second queue's fence covers it.
    queue->executeCommandLists(firstLists, 1, held, 1, handed, 1, nullptr);
    // Submitted while the first queue is blocked. Without the semaphore the copy queue would be
    // free to run at once and read the middle buffer before it was filled.
    copyQueue->executeCommandLists(secondLists, 1, handed, 1, nullptr, 0, fence.get());
    // While the first queue is held, the second does nothing.
    for (int look = 0; look < 3; look++) {
        // One early look could miss a copy that is merely slow to start, so the test looks three
        // times over about 90 milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(completedValue(*fence), 0u);
    }
    EXPECT_EQ(differences(read(*readback, 65536), marker), "");
    gate.open();
    // This covers both queues, since the second submission cannot finish before the first has
    // signalled the hand-over.
    copyQueue->waitForCommandFence(fence.get());
    EXPECT_EQ(differences(read(*readback, 65536), bytes), "");
    // A signal and its wait use the same value and advance it once, from 1 to 2. If each side
    // advanced it, the result would be 3 and the next pair would no longer match.
    EXPECT_EQ(static_cast<D3D12CommandSemaphore&>(*handOver).semaphoreValue, 2u);
}

TEST_F(D3D12RuntimeCommands, TimestampsReadBackInNanosecondsInTheOrderWritten) {
    auto pool = device->createQueryPool(4);
    ASSERT_TRUE(static_cast<D3D12QueryPool&>(*pool).queryHeap);
    EXPECT_EQ(pool->getCount(), 4u);
    // One mebibyte, so that the GPU has real work to do between the two timestamps.
    const std::vector<std::uint8_t> bytes = pattern(1 << 20, 17);
    auto source = uploadBuffer(bytes);
    auto destination = createBuffer(1 << 20, RenderHeapType::DEFAULT);
    auto list = queue->createCommandList();
    list->begin();
    list->resetQueryPool(pool.get(), 0, 4);
    list->writeTimestamp(pool.get(), 0);
    copyBarriers(*list, *destination, *source);
    list->copyBufferRegion({destination.get(), 0}, {source.get(), 0}, 1 << 20);
    list->writeTimestamp(pool.get(), 1);
    list->writeTimestamp(pool.get(), 4);  // past the pool: nothing
    list->end();
    submitAndWait(*queue, *list);
    // Comes after the submission has finished, since the timestamps are written by the GPU and are
    // not there before that.
    pool->queryResults();
    const std::uint64_t* results = pool->getResults();
    EXPECT_GT(results[0], 0u);
    // Equal values are allowed because the device's clock may not tick between two close writes.
    EXPECT_GE(results[1], results[0]);
    // Within a minute of each other: the conversion kept the device's frequency.
    EXPECT_LT(results[1] - results[0], 60'000'000'000ull);
}

// Binds one layout with push constants, two descriptor sets and three root descriptors for
// graphics and then for compute, and checks what the list remembers before, during and after.
TEST_F(D3D12RuntimeCommands, CommandListsBindLayoutsSetsAndRootArguments) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange viewRanges[] = {{T::CONSTANT_BUFFER, 1, 0, nullptr}, {T::TEXTURE, 2, 0, nullptr}};
    // Samplers stand in a set of their own because Direct3D 12 keeps them in a separate heap and
    // does not let one table mix them with views.
    const RenderDescriptorRange samplerRanges[] = {{T::SAMPLER, 1, 0, nullptr}};
    const RenderDescriptorSetDesc sets[] = {{samplerRanges, 1, false, 0}, {viewRanges, 2, false, 0}};
    const RenderPushConstantRange push[] = {{0, 0, 0, 8, RenderShaderStageFlag::PIXEL}};
    // The position in this array is the index that setGraphicsRootDescriptor takes: 0 is the
    // constant buffer, 1 the shader resource and 2 the unordered access buffer.
    const RenderRootDescriptorDesc roots[] = {{1, 0, RenderRootDescriptorType::CONSTANT_BUFFER},
                                              {2, 0, RenderRootDescriptorType::SHADER_RESOURCE},
                                              {0, 0, RenderRootDescriptorType::UNORDERED_ACCESS}};
    auto layout = device->createPipelineLayout(pipelineLayoutDesc(push, sets, roots));
    // Sets placed past the start of their heaps, so that a table bound at a heap's start is wrong.
    const RenderDescriptorRange paddingRanges[] = {{T::TEXTURE, 5, 0, nullptr}, {T::SAMPLER, 3, 0, nullptr}};
    // Takes the first five view descriptors and the first three sampler descriptors, and has to
    // stay alive so that those places are not given out again. The sets created next then start at
    // 5 and 3.
    auto padding = device->createDescriptorSet({paddingRanges, 2, false, 0});
    auto samplerSet = device->createDescriptorSet(sets[0]);
    auto viewSet = device->createDescriptorSet(sets[1]);
    // Wine's runtime over lavapipe refuses every descriptor table, naming its base. The run's
    // checker lets through only the bases announced here: the GPU handles where the sets sit.
    for (const auto& [heap, offset] : {std::pair{native->samplerHeapAllocator.get(), 3u},
                                       std::pair{native->viewHeapAllocator.get(), 5u}}) {
        D3D12_GPU_DESCRIPTOR_HANDLE start = {};
        heap->heap->GetGPUDescriptorHandleForHeapStart(&start);
        // The base is the heap's start plus offset times the size of one descriptor. With an
        // increment of 32 bytes, the view set would begin 5 * 32 = 160 bytes in.
        std::printf("descriptor table at %llx\n",
                    static_cast<unsigned long long>(start.ptr + UINT64{offset} * heap->descriptorHandleIncrement));
    }
    // Standard output may be buffered when it goes to a file or pipe, so it is flushed here to put
    // the announced bases out before the tables are bound.
    std::fflush(stdout);
    auto samplerObject = device->createSampler({});
    samplerSet->setSampler(0, samplerObject.get());
    auto constants = createBuffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    auto writable = createBuffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS);
    viewSet->setBuffer(0, constants.get());
    // Descriptor indices run on across the ranges of a set: 0 is the constant buffer, and 1 and 2
    // are the two textures. A null texture is accepted, so the slots can be filled without
    // creating one.
    viewSet->setTexture(1, nullptr, RenderTextureLayout::SHADER_READ);
    viewSet->setTexture(2, nullptr, RenderTextureLayout::SHADER_READ);

    const std::uint32_t values[2] = {1, 2};
    auto list = queue->createCommandList();
    list->begin();
    // The heaps are not bound by begin but when the first descriptor set needs them.
    EXPECT_FALSE(static_cast<D3D12CommandList&>(*list).descriptorHeapsSet);
    for (const bool graphics : {true, false}) {
        if (graphics) {
            list->setGraphicsPipelineLayout(layout.get());
            list->setGraphicsPushConstants(0, values);
            list->setGraphicsDescriptorSet(samplerSet.get(), 0);
            list->setGraphicsDescriptorSet(viewSet.get(), 1);
            list->setGraphicsRootDescriptor({constants.get(), 0}, 0);
            list->setGraphicsRootDescriptor({constants.get(), 0}, 1);
            list->setGraphicsRootDescriptor({writable.get(), 0}, 2);
        } else {
            list->setComputePipelineLayout(layout.get());
            // Offset and size are in bytes, so this sets the second half of the 8-byte range,
            // while the graphics call above leaves both at their defaults.
            list->setComputePushConstants(0, values, 4, 4);
            list->setComputeDescriptorSet(samplerSet.get(), 0);
            list->setComputeDescriptorSet(viewSet.get(), 1);
        }
    }
    EXPECT_TRUE(static_cast<D3D12CommandList&>(*list).descriptorHeapsSet);
    const RenderViewport viewports[2] = {{0, 0, 16, 16, 0, 1}, {16, 0, 16, 16, 0, 1}};
    // Rectangles hold left, top, right and bottom, while viewports hold position and size. The
    // second entry of each covers the same area, x 16 to 32.
    const RenderRect scissors[2] = {{0, 0, 16, 16}, {16, 0, 32, 16}};
    list->setViewports(viewports, 2);
    list->setScissors(scissors, 2);
    // Setting one after two checks that a smaller count is accepted as well.
    list->setViewports(viewports, 1);
    list->setScissors(scissors, 1);
    const RenderVertexBufferView vertices[] = {{{constants.get(), 0}, 256}};
    // The stride comes from the input slot and not from the view: 256 bytes at 16 bytes each give
    // 16 vertices.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
    list->setVertexBuffers(0, vertices, 1, slots);
    const RenderIndexBufferView indices = {{constants.get(), 0}, 256, RenderFormat::R16_UINT};
    list->setIndexBuffer(&indices);
    // A null view has to be accepted too, since draws without indices need no index buffer.
    list->setIndexBuffer(nullptr);
    // No pipeline is bound: a draw is skipped rather than run under whatever state is there.
    list->drawInstanced(3, 1, 0, 0);
    list->end();
    EXPECT_FALSE(static_cast<D3D12CommandList&>(*list).descriptorHeapsSet);
    // The layouts are forgotten at end because the next recording starts without a root signature,
    // and a pointer kept here would claim one is bound.
    EXPECT_EQ(static_cast<D3D12CommandList&>(*list).activeGraphicsPipelineLayout, nullptr);
    submitAndWait(*queue, *list);
}

// Calls the operations that need a later list interface on a runtime that lacks it, and expects
// one error line from each instead of a crash.
TEST_F(D3D12RuntimeCommands, ListOperationsOfMissingInterfacesAreRefused) {
    auto list = queue->createCommandList();
    const auto& nativeList = static_cast<D3D12CommandList&>(*list);
    ASSERT_TRUE(nativeList.d3d);
    list->begin();
    if (!nativeList.d3d4) {
        // 0x80004002 is E_NOINTERFACE. Empty arguments are enough, because the call has to be
        // refused before it uses them.
        EXPECT_EQ(standardErrorOf([&] { list->traceRays(1, 1, 1, {}, {}); }),
                  "DispatchRays failed with error code 0x80004002.\n");
        RenderBLASBuildInfo blas;
        EXPECT_EQ(standardErrorOf([&] { list->buildBLAS(nullptr, {}, blas); }),
                  "BuildRaytracingAccelerationStructure failed with error code 0x80004002.\n");
        RenderTLASBuildInfo tlas;
        EXPECT_EQ(standardErrorOf([&] { list->buildTLAS(nullptr, {}, {}, tlas); }),
                  "BuildRaytracingAccelerationStructure failed with error code 0x80004002.\n");
        std::unique_ptr<RenderPipeline> pipeline;
        // Creating the pipeline may print an error of its own. It is captured and dropped here so
        // that the next check sees only the message from setPipeline.
        standardErrorOf([&] { pipeline = device->createRaytracingPipeline({}); });
        EXPECT_EQ(standardErrorOf([&] { list->setPipeline(pipeline.get()); }),
                  "SetPipelineState1 failed with error code 0x80004002.\n");
    }
    if (!nativeList.d3d1) {
        auto a = device->createTexture(texture2D(4, 4, RenderFormat::R8G8B8A8_UNORM));
        auto b = device->createTexture(texture2D(4, 4, RenderFormat::R8G8B8A8_UNORM));
        EXPECT_EQ(standardErrorOf([&] { list->resolveTextureRegion(a.get(), 0, 0, b.get()); }),
                  "ResolveSubresourceRegion failed with error code 0x80004002.\n");
    }
    list->end();
    // Submitting the list afterwards shows that the refused calls left it in a state that can
    // still be closed and run.
    submitAndWait(*queue, *list);
    // When both interfaces are there, neither block above ran, so the test reports itself as
    // skipped and not as passed.
    if (nativeList.d3d1 && nativeList.d3d4) {
        GTEST_SKIP() << "the runtime offers the lists' later interfaces";
    }
}

}  // namespace
}  // namespace rhi::d3d12
