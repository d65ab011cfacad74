#pragma once
// What the application's and the presenter's tests and benchmarks share: a recording swap chain,
// the VI they present and the display list they render. Test code only.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/texture_descs.h"
#include "render/core/vi_history.h"

namespace Kiln {

/// A swap chain of textures of its own that records what it presented; the acquisition signals
/// and the present waits through empty submissions.
class FakeSwapChain final : public rhi::RenderSwapChain {
public:
    FakeSwapChain(rhi::RenderDevice& device, std::uint32_t count) : m_device(device), m_count(count) {
        m_queue = device.createCommandQueue(rhi::RenderCommandListType::DIRECT);
        m_list = m_queue->createCommandList();
        m_fence = device.createCommandFence();
    }
    bool present(std::uint32_t index, rhi::RenderCommandSemaphore** waits, std::uint32_t waitCount) override {
        submit(waits, waitCount, nullptr);
        presented.push_back(index);
        return true;
    }
    void wait() override {}
    bool resize() override {
        resizes++;
        width = clientWidth;
        height = clientHeight;
        textures.clear();
        if (width == 0 || height == 0) return false;
        for (std::uint32_t i = 0; i < m_count; i++) {
            textures.push_back(m_device.createTexture(texture2DDesc(width, height, rhi::RenderFormat::B8G8R8A8_UNORM,
                                                                    rhi::RenderTextureFlag::RENDER_TARGET)));
        }
        return true;
    }
    bool needsResize() const override { return textures.empty() || clientWidth != width || clientHeight != height; }
    void setVsyncEnabled(bool enabled) override { vsyncCalls.push_back(enabled); }
    bool isVsyncEnabled() const override { return vsyncCalls.empty() || vsyncCalls.back(); }
    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }
    rhi::RenderTexture* getTexture(std::uint32_t index) override { return textures[index].get(); }
    std::uint32_t getTextureCount() const override { return m_count; }
    bool acquireTexture(rhi::RenderCommandSemaphore* signal, std::uint32_t* index) override {
        acquisitions++;
        if (textures.empty()) return false;
        submit(nullptr, 0, signal);
        *index = m_next;
        m_next = (m_next + 1) % m_count;
        return true;
    }
    rhi::RenderWindow getWindow() const override { return {}; }
    bool isEmpty() const override { return textures.empty() || width == 0 || height == 0; }
    std::uint32_t getRefreshRate() const override { return 0; }

    std::uint32_t clientWidth = 0;
    std::uint32_t clientHeight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int resizes = 0;
    int acquisitions = 0;
    std::vector<bool> vsyncCalls;
    std::vector<std::uint32_t> presented;
    std::vector<std::unique_ptr<rhi::RenderTexture>> textures;

private:
    void submit(rhi::RenderCommandSemaphore** waits, std::uint32_t waitCount, rhi::RenderCommandSemaphore* signal) {
        m_list->begin();
        m_list->end();
        const rhi::RenderCommandList* lists[] = {m_list.get()};
        rhi::RenderCommandSemaphore* signals[] = {signal};
        m_queue->executeCommandLists(lists, 1, waits, waitCount, signal != nullptr ? signals : nullptr,
                                     signal != nullptr ? 1 : 0, m_fence.get());
        m_queue->waitForCommandFence(m_fence.get());
    }

    rhi::RenderDevice& m_device;
    std::uint32_t m_count;
    std::uint32_t m_next = 0;
    std::unique_ptr<rhi::RenderCommandQueue> m_queue;
    std::unique_ptr<rhi::RenderCommandList> m_list;
    std::unique_ptr<rhi::RenderCommandFence> m_fence;
};

/// A visible 320 x 240 VI of 16-bit pixels at 0x100000 (NTSC timing, no gamma).
inline VI testVI() {
    VI vi;
    vi.registers = {0x3206, 0x100280, 0x140, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF,
                    0x000E0204, 0x200, 0x400};
    return vi;
}

/// A presenter's links to the rig's device, worker and shader library, and to the test's swap
/// chain, shared state and queue.
inline PresenterLinks rigPresenterLinks(GpuRig& rig, rhi::RenderSwapChain& swapChain, SharedPresentState& shared,
                                        PresentQueue& queue) {
    PresenterLinks links;
    links.device = rig.device.get();
    links.swapChain = &swapChain;
    links.presentWorker = rig.worker.get();
    links.sharedState = &shared;
    links.shaderLibrary = rig.library.get();
    links.queue = &queue;
    return links;
}

/// Writes at `listAddress` of the RAM image a display list that fills the 320 x 240 16-bit colour
/// image at `imageAddress` with 0x07C1 and ends.
inline void writeFillList(std::uint8_t* ram, std::uint32_t listAddress, std::uint32_t imageAddress) {
    // Host-order words of the RAM image.
    const std::uint32_t list[] = {
        0xFF10013F, imageAddress,  // colour image: 16-bit RGBA, 320 wide
        0xEF3000C0, 0,             // fill cycle
        0xF7000000, 0x07C107C1,    // fill colour
        0xF64FC3BC, 0,             // fill rectangle (0, 0)-(319, 239)
        0xE9000000, 0,             // full sync
        0xB8000000, 0,             // end of the list
    };
    std::memcpy(ram + listAddress, list, sizeof(list));
}

}  // namespace Kiln
