/*
 * Creates a DXGI flip-model swap chain on a command queue and wraps its back buffers as textures
 * that rendering can target. The constructor builds the chain and one wrapper per buffer;
 * fetchBuffers and releaseBuffers then fill and empty those wrappers around a resize. Presenting
 * takes its interval and flags from the rules header and reports a lost device to the queue's
 * device. Creation can stop early and leave d3d empty, so the public methods that call into d3d
 * test it first.
 */
#include "render/rhi/d3d12/d3d12_swap_chain_win.h"

#include <cstdio>

#include "render/rhi/d3d12/d3d12_command_win.h"
#include "render/rhi/d3d12/d3d12_formats.h"
#include "render/rhi/d3d12/d3d12_swap_chain_rules.h"
#include "render/rhi/rhi.h"

namespace rhi {

// The rules header spells these numbers out and needs no Windows headers; the build stops here if
// one differs from the SDK.
static_assert(d3d12::swapChainFrameLatencyWaitable == DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
static_assert(d3d12::swapChainAllowTearing == DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING);
static_assert(d3d12::presentAllowTearing == DXGI_PRESENT_ALLOW_TEARING);
static_assert(d3d12::bufferUsageRenderTargetOutput == DXGI_USAGE_RENDER_TARGET_OUTPUT);
static_assert(d3d12::windowAssociationNoAltEnter == DXGI_MWA_NO_ALT_ENTER);

namespace {

// HRESULT is signed, so a failure such as 0x887A0005 is negative; the cast keeps its bits for code
// that compares unsigned words.
std::uint32_t resultWord(HRESULT result) { return static_cast<std::uint32_t>(result); }

}  // namespace

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* queue, const RenderSwapChainDesc& desc)
    : renderWindow(desc.renderWindow),
      format(desc.format),
      textureCount(desc.textureCount),
      presentWait(desc.presentWait),
      maxFrameLatency(desc.maxFrameLatency),
      commandQueue(queue),
      nativeFormat(static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(desc.format))) {
    // Measured first, because the chain description and the texture descriptions both take their
    // size from these members.
    clientSize(width, height);
    D3D12Device* device = commandQueue->device;
    swapChainFlags = d3d12::swapChainFlags(device->renderInterface->tearingSupported);
    IDXGIFactory4* factory = device->renderInterface->dxgiFactory.get();
    // Without a chain the object still answers: present returns false, while isEmpty and
    // needsResize return true.
    if (factory == nullptr || !commandQueue->d3d) {
        return;
    }
    DXGI_SWAP_CHAIN_DESC1 chainDesc = {};
    chainDesc.Width = width;
    chainDesc.Height = height;
    chainDesc.Format = nativeFormat;
    chainDesc.Stereo = FALSE;
    // Flip-model buffers cannot be multisampled, so the count is fixed at one.
    chainDesc.SampleDesc = {1, 0};
    chainDesc.BufferUsage = d3d12::bufferUsageRenderTargetOutput;
    chainDesc.BufferCount = textureCount;
    chainDesc.Scaling = DXGI_SCALING_STRETCH;
    chainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    chainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    chainDesc.Flags = swapChainFlags;
    const auto window = static_cast<HWND>(renderWindow);
    d3d12::ComRef<IDXGISwapChain1> chain;
    // Direct3D 12 takes the command queue here instead of the device, since presents are ordered
    // on that queue.
    HRESULT result = factory->CreateSwapChainForHwnd(commandQueue->d3d.get(), window, &chainDesc, nullptr, nullptr,
                                                     chain.putTyped());
    if (FAILED(result)) {
        d3d12::printFailure("CreateSwapChainForHwnd", result);
        return;
    }
    if (FAILED(chain->QueryInterface(__uuidof(IDXGISwapChain3), d3d.put()))) {
        d3d.reset();
        return;
    }
    result = factory->MakeWindowAssociation(window, d3d12::windowAssociationNoAltEnter);
    if (FAILED(result)) {
        // The swap chain stays, without its buffers.
        d3d12::printFailure("MakeWindowAssociation", result);
        return;
    }
    // Works only on a chain created with the waitable flag, which the rules header's
    // swapChainFlags sets in both of its cases.
    d3d->SetMaximumFrameLatency(maxFrameLatency);
    waitableObject = d3d->GetFrameLatencyWaitableObject();
    RenderTextureDesc bufferDesc;
    bufferDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    bufferDesc.format = format;
    bufferDesc.depth = 1;
    bufferDesc.mipLevels = 1;
    bufferDesc.arraySize = 1;
    bufferDesc.flags = RenderTextureFlag::RENDER_TARGET;
    for (std::uint32_t i = 0; i < textureCount; i++) {
        // The wrappers start without a resource and outlive resizes, so a pointer from getTexture
        // stays valid while the resource behind it is replaced.
        textures.push_back(std::make_unique<D3D12Texture>(device, bufferDesc, D3D12Texture::SwapChainBuffer{}));
    }
    fetchBuffers();
}

D3D12SwapChain::~D3D12SwapChain() {
    // The buffer references are dropped before the chain that owns the buffers.
    releaseBuffers();
    if (waitableObject != nullptr) {
        CloseHandle(waitableObject);
    }
    d3d.reset();
    textures.clear();
}

void D3D12SwapChain::clientSize(std::uint32_t& clientWidth, std::uint32_t& clientHeight) const {
    RECT rect = {};
    if (renderWindow == nullptr || !GetClientRect(static_cast<HWND>(renderWindow), &rect)) {
        clientWidth = 0;
        clientHeight = 0;
        return;
    }
    clientWidth = static_cast<std::uint32_t>(rect.right - rect.left);
    clientHeight = static_cast<std::uint32_t>(rect.bottom - rect.top);
}

// Needs d3d set and width and height already current, since both are copied into each texture's
// description.
void D3D12SwapChain::fetchBuffers() {
    for (std::uint32_t i = 0; i < textures.size(); i++) {
        D3D12Texture& texture = *textures[i];
        if (FAILED(d3d->GetBuffer(i, __uuidof(ID3D12Resource), texture.d3d.put()))) {
            texture.d3d.reset();
        }
        texture.desc.width = width;
        texture.desc.height = height;
        // State 0 is both common and present in Direct3D 12, so it agrees with the PRESENT layout
        // set below.
        texture.resourceState = d3d12::stateCommon;
        texture.layout = RenderTextureLayout::PRESENT;
    }
}

void D3D12SwapChain::releaseBuffers() {
    for (const std::unique_ptr<D3D12Texture>& texture : textures) {
        texture->d3d.reset();
    }
}

// The index and semaphores are ignored: DXGI presents the current back buffer, in queue order.
bool D3D12SwapChain::present(std::uint32_t, RenderCommandSemaphore**, std::uint32_t) {
    if (!d3d) {
        return false;
    }
    // With vsync on and presentWait set, the interval is 0 but the tearing flag stays off; tearing
    // needs vsync off as well.
    const HRESULT result = d3d->Present(d3d12::presentSyncInterval(vsyncEnabled, presentWait),
                                        d3d12::presentFlags(vsyncEnabled, swapChainFlags));
    recordRendererResult(RendererResultApi::D3D12, RendererResultOperation::PRESENT, resultWord(result));
    if (d3d12::faultKindOf(resultWord(result)) == RenderFaultKind::DEVICE_LOST) {
        commandQueue->device->raiseFault("present", result, false);
    }
    return SUCCEEDED(result);
}

void D3D12SwapChain::wait() {
    if (waitableObject != nullptr) {
        // Alertable, so a queued asynchronous procedure call can also end the wait.
        WaitForSingleObjectEx(waitableObject, INFINITE, TRUE);
    }
}

// Does not wait for the queue, so the GPU must have finished with the back buffers before the
// call.
bool D3D12SwapChain::resize() {
    clientSize(width, height);
    if (!d3d12::clientAreaUsable(width, height) || !d3d) {
        return false;
    }
    // ResizeBuffers fails while a reference to a back buffer is still held.
    releaseBuffers();
    // Zeros and UNKNOWN keep the buffer count and format and take the size from the window; the
    // flags must repeat the creation flags.
    const HRESULT result = d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, swapChainFlags);
    recordRendererResult(RendererResultApi::D3D12, RendererResultOperation::RESIZE, resultWord(result));
    if (FAILED(result)) {
        d3d12::printFailure("ResizeBuffers", result);
        return false;
    }
    fetchBuffers();
    return true;
}

// Minimising a 1280x720 window makes this true; resize then stores 0x0 and returns false, after
// which this is false and isEmpty true until the window has an area again.
bool D3D12SwapChain::needsResize() const {
    std::uint32_t clientWidth = 0;
    std::uint32_t clientHeight = 0;
    clientSize(clientWidth, clientHeight);
    return d3d12::swapChainNeedsResize(static_cast<bool>(d3d), width, height, clientWidth, clientHeight);
}

RenderTexture* D3D12SwapChain::getTexture(std::uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// No semaphore is signalled, and without a chain the index keeps the caller's value.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, std::uint32_t* textureIndex) {
    if (textureIndex != nullptr && d3d) {
        *textureIndex = d3d->GetCurrentBackBufferIndex();
    }
    return true;
}

bool D3D12SwapChain::getPresentStatistics(RenderPresentStatistics& statistics) {
    if (!d3d) return false;
    statistics = {};
    UINT submitted = 0;
    if (SUCCEEDED(d3d->GetLastPresentCount(&submitted))) statistics.submitted = submitted;
    DXGI_FRAME_STATISTICS frame{};
    // A failure here is passed on in status, not in the return value, so callers check status
    // before using the counts.
    statistics.status = static_cast<std::uint32_t>(d3d->GetFrameStatistics(&frame));
    statistics.presentCount = frame.PresentCount;
    statistics.presentRefreshCount = frame.PresentRefreshCount;
    statistics.syncRefreshCount = frame.SyncRefreshCount;
    statistics.syncCounter = frame.SyncQPCTime.QuadPart;
    return true;
}

bool D3D12SwapChain::isEmpty() const { return d3d12::swapChainEmpty(static_cast<bool>(d3d), width, height); }

}  // namespace rhi
