// The swap chain on a real X server (Xvfb in scripts/test.sh) with lavapipe's window system.

#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/rhi/vulkan/internal/vulkan_gpu_fixture.h"
#include "render/rhi/vulkan/internal/vulkan_queue.h"
#include "render/rhi/vulkan/internal/vulkan_swap_chain.h"

// SDL's video start-up keeps a D-Bus connection for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace rhi {
namespace {

// Gives each test a device, a shown 64 by 48 X11 window, a direct queue and a log file of its own.
// Chains are locals of the test bodies, so they are gone before TearDown takes away the queue and
// then the window they were made from.
class VulkanWindowTest : public VulkanDeviceTest {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        }
        // The process id keeps test processes that run side by side out of each other's log. The
        // removal below drops a file left by an earlier process with the same id, whose lines
        // would break the exact comparison of the log.
        m_log = std::filesystem::temp_directory_path() / ("zvk_swap_chain_" + std::to_string(::getpid()) + ".log");
        std::filesystem::remove(m_log);
        ::setenv("ZVK_SUPPORT_LOG", m_log.c_str(), 1);
        // Runs after the environment is set, so the path is already in place when the device comes
        // up. The queue below needs that device.
        VulkanDeviceTest::SetUp();
        window = SDL_CreateWindow("zvk", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    }

    void TearDown() override {
        // The queue goes first, while the window and SDL's video system still exist.
        queue.reset();
        // googletest runs TearDown after a skipped or failed SetUp too, and then there may be no
        // window yet.
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        ::unsetenv("ZVK_SUPPORT_LOG");
        std::filesystem::remove(m_log);
    }

    // The count is only a request, which the surface's limits can change. The chain comes back
    // empty, and the caller has to call resize() before acquiring.
    std::unique_ptr<RenderSwapChain> swapChain(std::uint32_t textureCount) {
        RenderSwapChainDesc desc;
        desc.renderWindow = window;
        desc.format = RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = textureCount;
        desc.maxFrameLatency = 2;
        return queue->createSwapChain(desc);
    }

    // Reads the file afresh on each call, so it shows what has been written so far; a file that is
    // not there gives no lines.
    std::vector<std::string> logLines() const {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;

private:
    std::filesystem::path m_log;
};

// Runs whole frames: acquire, clear to red, present. The last frame also copies its image to a
// buffer, which shows that the clear reached the swap chain's own image.
TEST_F(VulkanWindowTest, PresentsClearedFramesAndCopiesOne) {
    auto chain = swapChain(2);
    EXPECT_TRUE(chain->isEmpty());
    EXPECT_TRUE(chain->needsResize());
    ASSERT_TRUE(chain->resize());
    EXPECT_EQ(chain->getTextureCount(), 3u);  // Xvfb's minimum
    EXPECT_EQ(chain->getWidth(), 64u);
    EXPECT_EQ(chain->getHeight(), 48u);
    EXPECT_FALSE(chain->isEmpty());
    EXPECT_FALSE(chain->needsResize());
    ASSERT_TRUE(swapChainCopySourceSupported());

    // Sized by the count the surface gave, 3, and not by the 2 asked for, since acquired indices
    // run over all the images.
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers(chain->getTextureCount());
    // One semaphore per image and not one per frame: the fence covers the submission but not the
    // present's wait. Once an image is acquired again, its earlier present is done with the
    // semaphore.
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered(chain->getTextureCount());
    for (auto& semaphore : rendered) {
        semaphore = device->createCommandSemaphore();
    }
    // One is enough here: every frame waits for the fence of the submission that consumed it
    // before the next acquire signals it again.
    auto acquired = device->createCommandSemaphore();
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    RenderBufferDesc readbackDesc;
    readbackDesc.size = 64 * 48 * 4;
    readbackDesc.heapType = RenderHeapType::READBACK;
    auto readback = device->createBuffer(readbackDesc);

    // More frames than images, so images come round again with their framebuffers and semaphores.
    constexpr int frames = 12;
    for (int frame = 0; frame < frames; ++frame) {
        std::uint32_t index = 0;
        ASSERT_TRUE(chain->acquireTexture(acquired.get(), &index));
        RenderTexture* texture = chain->getTexture(index);
        // Made when an image first turns up, as the order in which images are acquired is not
        // fixed.
        if (!framebuffers[index]) {
            const RenderTexture* colors[] = {texture};
            RenderFramebufferDesc fbDesc;
            fbDesc.colorAttachments = colors;
            fbDesc.colorAttachmentsCount = 1;
            framebuffers[index] = device->createFramebuffer(fbDesc);
        }
        list->begin();
        const RenderTextureBarrier toTarget[] = {{texture, RenderTextureLayout::COLOR_WRITE}};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTarget, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
        if (frame == frames - 1) {
            const RenderTextureBarrier toCopy[] = {{texture, RenderTextureLayout::COPY_SOURCE}};
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
            RenderTextureCopyLocation dst;
            dst.buffer = readback.get();
            dst.type = RenderTextureCopyType::PLACED_FOOTPRINT;
            // Rows are packed at 64 texels, 64 * 4 = 256 bytes, from offset 0, so the buffer reads
            // back as 64 * 48 words without gaps.
            dst.placedFootprint = {RenderFormat::B8G8R8A8_UNORM, 64, 48, 1, 64, 0};
            RenderTextureCopyLocation src;
            src.texture = texture;
            src.type = RenderTextureCopyType::SUBRESOURCE;
            list->copyTextureRegion(dst, src, 0, 0, 0, nullptr);
        }
        // Needed from either state, COLOR_WRITE or, in the last frame, COPY_SOURCE: Vulkan
        // presents an image only from its present layout.
        const RenderTextureBarrier toPresent[] = {{texture, RenderTextureLayout::PRESENT}};
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered[index].get()};
        // The clear waits for the image to be available, and the present below waits for the
        // clear. The fence lets the next frame record the same list again.
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        queue->waitForCommandFence(fence.get());
        ASSERT_TRUE(chain->present(index, signals, 1));
        chain->wait();  // without present wait: at once
    }
    // The presentation engine still holds the last waits on the semaphores.
    vkDeviceWaitIdle(vulkan->vk);

    std::vector<std::uint32_t> texels(64 * 48);
    std::memcpy(texels.data(), readback->map(), texels.size() * sizeof(std::uint32_t));
    readback->unmap(0, nullptr);
    // The bytes 00 00 FF FF (B, G, R, A) read as a little-endian word give 0xFFFF0000.
    for (const std::uint32_t texel : texels) {
        ASSERT_EQ(texel, 0xFFFF0000u);  // BGRA bytes of opaque red
    }
    EXPECT_EQ(logLines(), (std::vector<std::string>{"renderer_result=vulkan/resize/0x00000000",
                                                    "renderer_result=vulkan/acquire/0x00000000",
                                                    "renderer_result=vulkan/present/0x00000000"}));
}

// Every image held and none presented, as a window the compositor stopped showing can leave them:
// the next acquire gives up after its time-out instead of waiting for ever.
TEST_F(VulkanWindowTest, AnAcquireWithEveryImageHeldGivesUpAfterItsTimeOut) {
    auto chain = swapChain(2);
    ASSERT_TRUE(chain->resize());
    std::vector<std::unique_ptr<RenderCommandSemaphore>> signalled;
    bool refused = false;
    // Tries one acquire more than there are images, four for three images. None is given back, so
    // one of them has to be refused.
    for (std::uint32_t i = 0; i <= chain->getTextureCount() && !refused; ++i) {
        // Each acquire gets a new semaphore, because one that is signalled and not yet waited on
        // cannot be handed to another acquire. The vector keeps them all alive meanwhile.
        signalled.push_back(device->createCommandSemaphore());
        std::uint32_t index = 0;
        refused = !chain->acquireTexture(signalled.back().get(), &index);
    }
    EXPECT_TRUE(refused);
    // The result lines are the process's: only a change of result writes one.
    const std::vector<std::string> lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back() == "renderer_result=vulkan/acquire/0x00000002" ||  // timed out
                lines.back() == "renderer_result=vulkan/acquire/0x00000001")    // not ready
        << lines.back();
    EXPECT_FALSE(device->getFault()) << "a time-out stops nothing";
}

TEST_F(VulkanWindowTest, VsyncOffAsksForOneResizeToImmediate) {
    auto chain = swapChain(2);
    ASSERT_TRUE(chain->resize());
    EXPECT_TRUE(chain->isVsyncEnabled());
    // Needs a resize because the present mode is chosen when the Vulkan swap chain is created.
    chain->setVsyncEnabled(false);
    EXPECT_TRUE(chain->needsResize());
    ASSERT_TRUE(chain->resize());
    EXPECT_FALSE(chain->isVsyncEnabled());
    EXPECT_FALSE(chain->needsResize());
    EXPECT_EQ(chain->getRefreshRate(), 0u);  // no display timing on lavapipe

    // A surface without the immediate mode keeps FIFO and asks for nothing.
    auto fifoOnly = swapChain(2);
    ASSERT_TRUE(fifoOnly->resize());
    // Cleared by hand, since the first half has just shown that this surface does offer the mode.
    static_cast<VulkanSwapChain*>(fifoOnly.get())->immediatePresentModeSupported = false;
    fifoOnly->setVsyncEnabled(false);
    EXPECT_FALSE(fifoOnly->needsResize());
    EXPECT_TRUE(fifoOnly->isVsyncEnabled());
}

// A hidden window keeps its area (a probe run presents into one it never shows); only a minimised
// one has none, which a server without a window manager cannot make.
TEST_F(VulkanWindowTest, AHiddenWindowKeepsItsArea) {
    auto chain = swapChain(3);
    ASSERT_TRUE(chain->resize());
    RenderTexture* first = chain->getTexture(0);
    SDL_SetWindowSize(window, 80, 40);
    // Lets SDL take in the server's events, so that the chain is asked about the new size.
    SDL_PumpEvents();
    ASSERT_TRUE(chain->needsResize());
    ASSERT_TRUE(chain->resize());
    EXPECT_EQ(chain->getTexture(0), first);  // same count: the same objects
    EXPECT_EQ(chain->getWidth(), 80u);

    SDL_HideWindow(window);
    SDL_PumpEvents();
    EXPECT_FALSE(chain->needsResize());
    // A resize that was not needed still succeeds and leaves the 80 by 40 area as it was.
    EXPECT_TRUE(chain->resize());
    EXPECT_FALSE(chain->isEmpty());
    EXPECT_EQ(chain->getWidth(), 80u);
    EXPECT_EQ(chain->getHeight(), 40u);
    SDL_ShowWindow(window);
    SDL_PumpEvents();
    EXPECT_FALSE(chain->needsResize());
}

}  // namespace
}  // namespace rhi
