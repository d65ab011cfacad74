/*
 * Declares a swap chain that owns its DXGI chain, its frame-latency handle and one texture wrapper
 * per back buffer, and borrows the command queue it presents on. The queue must outlive it,
 * because presenting reaches the device through it. Width and height hold the last measured client
 * area, and comparing them with the window tells when to call resize.
 */
#pragma once
// The flip-model swap chain of the Direct3D 12 back end, presenting into the game window's HWND.
// Windows only; its choices are in d3d12_swap_chain_rules.h.

#include <memory>
#include <vector>

#include "render/rhi/d3d12/d3d12_device_win.h"

namespace rhi {

class D3D12CommandQueue;

class D3D12SwapChain final : public RenderSwapChain {
public:
    D3D12SwapChain(D3D12CommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~D3D12SwapChain() override;
    bool present(std::uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 std::uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    std::uint32_t getWidth() const override { return width; }
    std::uint32_t getHeight() const override { return height; }
    // Null for an index past the wrappers, which also covers a chain whose creation stopped early.
    RenderTexture* getTexture(std::uint32_t textureIndex) override;
    std::uint32_t getTextureCount() const override { return textureCount; }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, std::uint32_t* textureIndex) override;
    RenderWindow getWindow() const override { return renderWindow; }
    bool isEmpty() const override;
    std::uint32_t getRefreshRate() const override { return 0; }
    bool getPresentStatistics(RenderPresentStatistics& statistics) override;

    RenderWindow renderWindow;
    RenderFormat format;
    std::uint32_t textureCount;
    bool presentWait;
    std::uint32_t maxFrameLatency;
    d3d12::ComRef<IDXGISwapChain3> d3d;
    // Owned here and closed by the destructor; while null, wait returns at once.
    HANDLE waitableObject = nullptr;
    D3D12CommandQueue* commandQueue;
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    DXGI_FORMAT nativeFormat;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool vsyncEnabled = true;
    // Kept from creation because ResizeBuffers has to be given the same flags, and present reads
    // the tearing bit from it.
    std::uint32_t swapChainFlags = 0;

private:
    void clientSize(std::uint32_t& clientWidth, std::uint32_t& clientHeight) const;
    void fetchBuffers();
    void releaseBuffers();
};

}  // namespace rhi
