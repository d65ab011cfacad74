/*
 * Records GPU work into Direct3D 12 command lists and submits it through queues, behind the
 * portable render interface. A queue creates lists and submits them between semaphore waits and
 * signals, then signals a fence that waitForCommandFence blocks on. A list records between begin()
 * and end(). Its set calls keep the bound layouts, graphics pipeline and framebuffer, which later
 * draws, clears and push constants read and end() forgets. Native objects that could not be
 * created stay empty, and the recording and submitting methods test for that before they use them.
 * Sample positions are list state as well, applied around depth work and reset after it.
 */
#include "render/rhi/d3d12/d3d12_command_win.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/rhi/d3d12/d3d12_formats.h"
#include "render/rhi/d3d12/d3d12_swap_chain_win.h"

namespace rhi {

// The portable tables carry the SDK's numbers; these pin them to its names.
static_assert(d3d12::stateVertexAndConstantBuffer == D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
// transition() casts the portable state numbers unchanged to D3D12_RESOURCE_STATES, so a number
// that differed would record a barrier to a wrong state without any error at build time.
static_assert(d3d12::stateIndexBuffer == D3D12_RESOURCE_STATE_INDEX_BUFFER);
static_assert(d3d12::stateRenderTarget == D3D12_RESOURCE_STATE_RENDER_TARGET);
static_assert(d3d12::stateUnorderedAccess == D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
static_assert(d3d12::stateDepthWrite == D3D12_RESOURCE_STATE_DEPTH_WRITE);
static_assert(d3d12::stateDepthRead == D3D12_RESOURCE_STATE_DEPTH_READ);
static_assert(d3d12::stateNonPixelShaderResource == D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
static_assert(d3d12::statePixelShaderResource == D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
static_assert(d3d12::stateCopySource == D3D12_RESOURCE_STATE_COPY_SOURCE);
static_assert(d3d12::stateCopyDest == D3D12_RESOURCE_STATE_COPY_DEST);
static_assert(d3d12::stateResolveDest == D3D12_RESOURCE_STATE_RESOLVE_DEST);
static_assert(d3d12::stateResolveSource == D3D12_RESOURCE_STATE_RESOLVE_SOURCE);
// resolveTextureRegion casts its mode number straight to D3D12_RESOLVE_MODE and relies on these
// values.
static_assert(d3d12::resolveModeMin == D3D12_RESOLVE_MODE_MIN && d3d12::resolveModeMax == D3D12_RESOLVE_MODE_MAX);
static_assert(d3d12::resolveModeAverage == D3D12_RESOLVE_MODE_AVERAGE);
// The queue and list constructors cast the list type number to the native enum, so these must
// agree as well.
static_assert(d3d12::listDirect == D3D12_COMMAND_LIST_TYPE_DIRECT);
static_assert(d3d12::listCompute == D3D12_COMMAND_LIST_TYPE_COMPUTE);
static_assert(d3d12::listCopy == D3D12_COMMAND_LIST_TYPE_COPY);
// setViewports copies the viewport field by field; the size check catches a field added to one
// struct and not to the other.
static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));

namespace {

// The cast is unchecked, so the buffer must have been created by this backend. The result is null
// for a null buffer or one without a native resource, and callers test it before recording. The
// pointer is borrowed from the buffer, which must stay alive until the GPU has finished with it.
ID3D12Resource* nativeResource(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->d3d.get() : nullptr;
}

ID3D12Resource* nativeResource(const RenderTexture* texture) {
    return texture != nullptr ? static_cast<const D3D12Texture*>(texture)->d3d.get() : nullptr;
}

// Adds the offset to the buffer's GPU address: a buffer at 0x10000 with offset 256 gives 0x10100.
// A reference without a buffer gives 0, the null GPU address, and its offset is ignored.
std::uint64_t address(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, std::uint32_t before, std::uint32_t after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    // The whole resource changes state at once, which fits the single resourceState that each
    // buffer and texture carries. Moving one mip on its own would need state kept per subresource.
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
    barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
    return barrier;
}

// Makes earlier unordered accesses to the resource finish before later ones start. The state does
// not change, so there is no before and after.
D3D12_RESOURCE_BARRIER unorderedAccess(ID3D12Resource* resource) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = resource;
    return barrier;
}

/// Nothing for a barrier that records none or a resource without a native part.
bool nativeBarrier(const d3d12::BarrierStep& step, ID3D12Resource* resource, D3D12_RESOURCE_BARRIER& barrier) {
    if (resource == nullptr || step.kind == d3d12::BarrierKind::none) {
        return false;
    }
    // Whatever is neither none nor a transition becomes an unordered-access barrier, so a new kind
    // needs a branch of its own here. When the function returns false, the output barrier is left
    // as it was.
    barrier = step.kind == d3d12::BarrierKind::transition ? transition(resource, step.before, step.after)
                                                          : unorderedAccess(resource);
    return true;
}

// Converts into a vector owned by the thread and returns a reference to it, so the result holds
// only until the next call on the same thread. Null rects give an empty list even with a count
// above zero; the clears then pass no rectangles, which clears the whole view.
const std::vector<D3D12_RECT>& nativeRects(const RenderRect* rects, std::uint32_t count) {
    thread_local std::vector<D3D12_RECT> scratch;
    scratch.clear();
    for (std::uint32_t i = 0; rects != nullptr && i < count; i++) {
        scratch.push_back({rects[i].left, rects[i].top, rects[i].right, rects[i].bottom});
    }
    return scratch;
}

// Fills the native location and returns true, or returns false when the texture or buffer has no
// native resource, in which case the caller must not record the copy.
bool copyLocation(const RenderTextureCopyLocation& location, D3D12_TEXTURE_COPY_LOCATION& native) {
    native = {};
    if (location.type == RenderTextureCopyType::SUBRESOURCE) {
        const auto* texture = static_cast<const D3D12Texture*>(location.texture);
        if (texture == nullptr || !texture->d3d) {
            return false;
        }
        native.pResource = texture->d3d.get();
        native.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // D3D12 numbers subresources by mip first and array layer second, which is why the mip
        // count is needed: mip 1 of layer 2 in a texture with 4 mips is 1 + 2 * 4 = 9.
        native.SubresourceIndex = d3d12::subresourceIndex(location.subresource.mipLevel,
                                                          location.subresource.arrayIndex, texture->desc.mipLevels);
        return true;
    }
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        ID3D12Resource* buffer = nativeResource(location.buffer);
        if (buffer == nullptr) {
            return false;
        }
        // A buffer has no format, size or row layout of its own, so the plan has to supply them
        // all for the copy to read the bytes as an image.
        const d3d12::FootprintPlan plan = d3d12::placedFootprint(location.placedFootprint);
        native.pResource = buffer;
        native.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        native.PlacedFootprint.Offset = plan.offset;
        native.PlacedFootprint.Footprint.Format = static_cast<DXGI_FORMAT>(plan.format);
        native.PlacedFootprint.Footprint.Width = plan.width;
        native.PlacedFootprint.Footprint.Height = plan.height;
        native.PlacedFootprint.Footprint.Depth = plan.depth;
        native.PlacedFootprint.Footprint.RowPitch = plan.rowPitch;
        return true;
    }
    // Other location types have no native form; returning false makes copyTextureRegion record
    // nothing.
    return false;
}

}  // namespace

D3D12CommandQueue::D3D12CommandQueue(D3D12Device* owner, RenderCommandListType queueType)
    : device(owner), type(queueType) {
    const std::optional<std::uint32_t> listType = d3d12::toCommandListType(type);
    // A type without a native counterpart leaves d3d empty, and executeCommandLists then returns
    // at its first test.
    if (!listType) {
        return;
    }
    D3D12_COMMAND_QUEUE_DESC desc = {};
    desc.Type = static_cast<D3D12_COMMAND_LIST_TYPE>(*listType);
    desc.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
    desc.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
    const HRESULT result = device->d3d->CreateCommandQueue(&desc, __uuidof(ID3D12CommandQueue), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateCommandQueue", result);
        d3d.reset();
    }
}

std::unique_ptr<RenderCommandList> D3D12CommandQueue::createCommandList() {
    // The list reads its type, device and descriptor heaps through this queue while it records, so
    // the queue must outlive it.
    return std::make_unique<D3D12CommandList>(this);
}

std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<D3D12SwapChain>(this, desc);
}

// Waits, lists, semaphore signals and the fence signal go to the queue in this order, and the GPU
// timeline keeps it. Each list must have been closed with end() before it is passed in. Null
// entries and objects without a native part are skipped one by one and do not stop the rest.
void D3D12CommandQueue::executeCommandLists(const RenderCommandList* const* commandLists,
                                            std::uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores,
                                            std::uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores,
                                            std::uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    // A removed device runs nothing more; the fence keeps its last value, so its wait returns.
    if (!d3d || device->fault.raised()) {
        return;
    }
    for (std::uint32_t i = 0; waitSemaphores != nullptr && i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const D3D12CommandSemaphore*>(waitSemaphores[i]);
        if (semaphore != nullptr && semaphore->d3d) {
            // This holds back the GPU queue and does not block the calling thread. The value is
            // read now, so the submission that signals the semaphore has to be made before the one
            // that waits on it.
            d3d->Wait(semaphore->d3d.get(), semaphore->semaphoreValue);
        }
    }
    // Kept per thread so that its storage is reused between submissions.
    thread_local std::vector<ID3D12CommandList*> lists;
    lists.clear();
    for (std::uint32_t i = 0; commandLists != nullptr && i < commandListCount; i++) {
        const auto* list = static_cast<const D3D12CommandList*>(commandLists[i]);
        if (list != nullptr && list->d3d) {
            lists.push_back(list->d3d.get());
        }
    }
    // A submission without usable lists still performs its signals below, so it can serve just to
    // advance a fence or a semaphore.
    if (!lists.empty()) {
        d3d->ExecuteCommandLists(static_cast<UINT>(lists.size()), lists.data());
    }
    for (std::uint32_t i = 0; signalSemaphores != nullptr && i < signalSemaphoreCount; i++) {
        auto* semaphore = static_cast<D3D12CommandSemaphore*>(signalSemaphores[i]);
        if (semaphore != nullptr && semaphore->d3d) {
            // Raised before the signal, so each signal has a value not used before: from 4, this
            // submission signals 5, and a wait submitted afterwards asks for 5.
            semaphore->semaphoreValue++;
            d3d->Signal(semaphore->d3d.get(), semaphore->semaphoreValue);
        }
    }
    // Signalled last, so a thread that waits on this fence knows that the lists and the semaphore
    // signals above have been processed.
    auto* fence = static_cast<D3D12CommandFence*>(signalFence);
    if (fence != nullptr && fence->d3d) {
        // The wait arms the fence's event itself, for the last value signalled: an event armed
        // here for every submission would release a later wait at the first one's completion.
        d3d->Signal(fence->d3d.get(), fence->timeline.nextSignal());
    }
}

namespace {

/// The fence as waitForFenceValue drives it.
class NativeFenceWait {
public:
    // Keeps a reference and owns nothing; waitForCommandFence creates one on its stack for a
    // single wait.
    explicit NativeFenceWait(D3D12CommandFence& fence) : m_fence(fence) {}
    std::uint64_t completedValue() const { return m_fence.d3d->GetCompletedValue(); }
    /// Without an event the call itself blocks until the value completes.
    bool armEvent(std::uint64_t value) {
        const HRESULT result = m_fence.d3d->SetEventOnCompletion(value, m_fence.fenceEvent);
        if (FAILED(result)) {
            d3d12::printFailure("SetEventOnCompletion", result);
            return false;
        }
        return true;
    }
    // Returns at once when there is no event, because armEvent has then already blocked until the
    // value completed.
    void waitEvent() {
        if (m_fence.fenceEvent != nullptr) {
            WaitForSingleObject(m_fence.fenceEvent, INFINITE);
        }
    }

private:
    D3D12CommandFence& m_fence;
};

}  // namespace

// Blocks the calling thread until the fence reaches the last value signalled on it. A null fence,
// or one without a native part, returns at once.
void D3D12CommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* native = static_cast<D3D12CommandFence*>(fence);
    if (native == nullptr || !native->d3d) {
        return;
    }
    NativeFenceWait wait(*native);
    // One wait covers earlier submissions too: after three signals on one queue it waits for the
    // third value, and the queue reaches the first two before that.
    d3d12::waitForFenceValue(wait, native->timeline.lastSignalled());
    // A removed device completes every fence with all bits set.
    if (native->d3d->GetCompletedValue() == UINT64_MAX) {
        // The fence value shows only that the device is gone, so the reason is asked from the
        // device itself.
        device->raiseFault("wait", device->d3d->GetDeviceRemovedReason());
    }
}

D3D12CommandFence::D3D12CommandFence(D3D12Device* owner) : device(owner) {
    const HRESULT result = device->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateFence", result);
        d3d.reset();
        return;
    }
    // An auto-reset event that starts unsignalled: releasing a wait also clears it, so the next
    // wait cannot pass on the signal of an earlier one.
    fenceEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (fenceEvent == nullptr) {
        // Waits still work: they block inside SetEventOnCompletion instead.
        d3d12::printFailure("CreateEvent", HRESULT_FROM_WIN32(GetLastError()));
    }
}

D3D12CommandFence::~D3D12CommandFence() {
    // The event is a plain Win32 handle that must be closed by hand. It is null when CreateEventW
    // failed.
    if (fenceEvent != nullptr) {
        CloseHandle(fenceEvent);
    }
}

D3D12CommandSemaphore::D3D12CommandSemaphore(D3D12Device* owner) : device(owner) {
    // The semaphore is a native fence that starts at 1, so a wait for the value 1 passes at once,
    // before anything has signalled it. It has no event, since queues wait on it and threads do
    // not.
    const HRESULT result = device->d3d->CreateFence(1, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateFence", result);
        d3d.reset();
    }
}

D3D12QueryPool::D3D12QueryPool(D3D12Device* owner, std::uint32_t queryCount)
    : device(owner), results(queryCount, 0) {
    D3D12_QUERY_HEAP_DESC desc = {};
    desc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    desc.Count = queryCount;
    const HRESULT result = device->d3d->CreateQueryHeap(&desc, __uuidof(ID3D12QueryHeap), queryHeap.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateQueryHeap", result);
        // With the heap empty, writeTimestamp records nothing.
        queryHeap.reset();
    }
    RenderBufferDesc readback;
    // The CPU cannot read a query heap, so writeTimestamp copies each value to this buffer, 8
    // bytes per query: 64 queries take 512 bytes. The count is widened first so that the product
    // cannot wrap in 32 bits.
    readback.size = std::uint64_t{queryCount} * sizeof(std::uint64_t);
    readback.heapType = RenderHeapType::READBACK;
    readbackBuffer = device->createBuffer(readback);
}

// Copies the timestamps from the readback buffer into results. Nothing here waits for the GPU, so
// the caller must first wait for the fence of the submission that wrote them; before that the
// buffer holds older contents. If the buffer is missing or cannot be mapped, results stays as it
// was.
void D3D12QueryPool::queryResults() {
    if (readbackBuffer == nullptr || results.empty()) {
        return;
    }
    // Announces the bytes that the CPU is about to read, so that the mapping makes the GPU's
    // writes to them visible.
    const RenderRange whole = {0, results.size() * sizeof(std::uint64_t)};
    const void* mapped = readbackBuffer->map(0, &whole);
    if (mapped == nullptr) {
        return;
    }
    std::memcpy(results.data(), mapped, results.size() * sizeof(std::uint64_t));
    // An empty range states that the CPU changed nothing, so nothing has to be written back.
    const RenderRange nothingWritten = {0, 0};
    readbackBuffer->unmap(0, &nothingWritten);
    for (std::uint64_t& value : results) {
        // Converts raw clock ticks in place. The copy above brings in fresh ticks on each call, so
        // calling this method twice does not convert a value twice.
        value = d3d12::timestampNanoseconds(value, device->timestampFrequency);
    }
}

// Creates an allocator and a list that records into it. If either fails, or the queue type has no
// native form, d3d stays empty and the recording methods return without doing anything.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* owner) : queue(owner) {
    const std::optional<std::uint32_t> listType = d3d12::toCommandListType(queue->type);
    if (!listType) {
        return;
    }
    const auto nativeType = static_cast<D3D12_COMMAND_LIST_TYPE>(*listType);
    ID3D12Device* device = queue->device->d3d.get();
    HRESULT result =
        device->CreateCommandAllocator(nativeType, __uuidof(ID3D12CommandAllocator), commandAllocator.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateCommandAllocator", result);
        commandAllocator.reset();
        return;
    }
    result = device->CreateCommandList(0, nativeType, commandAllocator.get(), nullptr,
                                       __uuidof(ID3D12GraphicsCommandList), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateCommandList", result);
        d3d.reset();
        return;
    }
    // This interface is optional. It is needed for custom sample positions and for
    // resolveTextureRegion; the rest of the list works without it.
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList1), d3d1.put()))) {
        d3d1.reset();
    }
    // Also optional: without it, traceRays, both acceleration structure builds and the binding of
    // raytracing pipelines report the missing interface and record nothing.
    if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList4), d3d4.put()))) {
        d3d4.reset();
    }
    // D3D12 creates a list open for recording, but begin() resets it, and a reset needs a closed
    // list.
    d3d->Close();
}

// Starts a new recording in the same memory as the last one. The GPU must have finished the list's
// previous submission, so the caller waits for its fence first.
void D3D12CommandList::begin() {
    if (!d3d) {
        return;
    }
    // The allocator is reset before the list, because a list that is open on it would make this
    // reset fail. The list is then reopened with no initial pipeline state.
    commandAllocator->Reset();
    d3d->Reset(commandAllocator.get(), nullptr);
    open = true;
}

void D3D12CommandList::end() {
    if (!d3d) {
        return;
    }
    // Has to come before Close, since the reset is itself a recorded command.
    if (activeSamplePositions) {
        resetSamplePositions();
    }
    d3d->Close();
    open = false;
    // A reset native list starts without bindings, so what is remembered about them is dropped
    // here. Keeping it would let a draw in the next recording skip a topology, stencil or
    // descriptor heap call that the new recording needs. It also ends the need for the caller to
    // keep these layouts, pipelines and framebuffers alive for this object's sake.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    computePipelineReady = false;
    drawState = {};
    descriptorHeapsSet = false;
}

// Turns portable barriers into native ones and records them together in one call, apart from
// textures that need sample positions. The step functions compare what is asked for with the state
// held in each resource, so a barrier may come out as nothing at all.
void D3D12CommandList::barriers(std::uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                std::uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                std::uint32_t textureBarriersCount) {
    if (!d3d) {
        return;
    }
    thread_local std::vector<D3D12_RESOURCE_BARRIER> collected;
    collected.clear();
    D3D12_RESOURCE_BARRIER barrier = {};
    for (std::uint32_t i = 0; bufferBarriers != nullptr && i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
        if (buffer == nullptr) {
            continue;
        }
        const d3d12::BarrierStep step = d3d12::bufferBarrierStep(queue->type, stages, bufferBarriers[i].accessBits,
                                                                 buffer->desc.flags, buffer->resourceState);
        // One native struct is reused for each entry, which works because push_back copies it.
        if (nativeBarrier(step, buffer->d3d.get(), barrier)) {
            collected.push_back(barrier);
        }
    }
    bool depthBarrierIssued = false;
    for (std::uint32_t i = 0; textureBarriers != nullptr && i < textureBarriersCount; i++) {
        auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
        if (texture == nullptr) {
            continue;
        }
        const d3d12::BarrierStep step =
            d3d12::textureBarrierStep(queue->type, stages, textureBarriers[i].layout, texture->desc.flags,
                                      texture->resourceState, texture->layout);
        if (!nativeBarrier(step, texture->d3d.get(), barrier)) {
            continue;
        }
        if (d3d12::barrierNeedsSamplePositions(texture->desc)) {
            // Sample positions are list state and must fit this texture while its barrier is
            // recorded. The barrier therefore goes out alone: in the batch, the positions of the
            // last texture would apply to them all.
            applySamplePositions(texture);
            d3d->ResourceBarrier(1, &barrier);
            depthBarrierIssued = true;
        } else {
            collected.push_back(barrier);
        }
    }
    // One reset after the loop is enough, since applySamplePositions replaces the positions, or
    // resets them, for each texture in turn.
    if (depthBarrierIssued && activeSamplePositions) {
        resetSamplePositions();
    }
    if (!collected.empty()) {
        // The batch follows the barriers recorded singly above, so the recorded order can differ
        // from the order of the input.
        d3d->ResourceBarrier(static_cast<UINT>(collected.size()), collected.data());
    }
}

// Makes the list's sample positions match a texture: its own if it has any, otherwise the standard
// ones if custom positions are still in force.
void D3D12CommandList::applySamplePositions(const D3D12Texture* texture) {
    if (texture == nullptr) {
        return;
    }
    const RenderMultisampling& multisampling = texture->desc.multisampling;
    if (!d3d1) {
        // Without the interface, only a texture that asks for custom positions is worth a message;
        // the standard positions apply to the others anyway.
        if (multisampling.sampleLocationsEnabled) {
            d3d12::printMissingInterface("SetSamplePositions");
        }
        return;
    }
    if (multisampling.sampleLocationsEnabled) {
        D3D12_SAMPLE_POSITION positions[16] = {};
        // The array holds 16 positions, so the count is capped to stay inside it. A texture with 4
        // samples fills the first four entries.
        const std::uint32_t count = std::min<std::uint32_t>(multisampling.sampleCount, 16);
        for (std::uint32_t i = 0; i < count; i++) {
            positions[i] = {multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y};
        }
        // The 1 means that one pixel's pattern is given and repeats for all pixels.
        d3d1->SetSamplePositions(count, 1, positions);
        activeSamplePositions = true;
    } else if (activeSamplePositions) {
        resetSamplePositions();
    }
}

// Zero counts with a null pointer bring back the standard positions. The framebuffer flag is
// cleared too, so that after a copy between two draws the second draw applies the depth target's
// positions again.
void D3D12CommandList::resetSamplePositions() {
    if (d3d1) {
        d3d1->SetSamplePositions(0, 0, nullptr);
    }
    activeSamplePositions = false;
    targetFramebufferSamplePositionsSet = false;
}

// Called just before a draw or a clear and not in setFramebuffer, because barriers and copies in
// between can change the positions. The flag keeps repeated draws from recording the same call
// again.
void D3D12CommandList::applyFramebufferSamplePositions() {
    if (targetFramebuffer == nullptr || targetFramebufferSamplePositionsSet) {
        return;
    }
    if (targetFramebuffer->depthTarget != nullptr) {
        applySamplePositions(targetFramebuffer->depthTarget);
    }
    // Must come after applySamplePositions, which can call resetSamplePositions and so clear this
    // flag.
    targetFramebufferSamplePositionsSet = true;
}

void D3D12CommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The flag is false until a compute pipeline with native state has been set in this recording,
    // so a dispatch before that is dropped.
    if (d3d && computePipelineReady) {
        d3d->Dispatch(x, y, z);
    }
}

// Records a ray dispatch whose four shader groups all lie in one table buffer. Each region is
// worked out from the table's base address and that group's own entry.
void D3D12CommandList::traceRays(std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& groups) {
    if (!d3d) {
        return;
    }
    if (!d3d4) {
        d3d12::printMissingInterface("DispatchRays");
        return;
    }
    const std::uint64_t base = address(shaderBindingTable);
    const d3d12::DispatchRegion rayGen = d3d12::dispatchRegion(base, groups.rayGen);
    const d3d12::DispatchRegion miss = d3d12::dispatchRegion(base, groups.miss);
    const d3d12::DispatchRegion hit = d3d12::dispatchRegion(base, groups.hitGroup);
    const d3d12::DispatchRegion callable = d3d12::dispatchRegion(base, groups.callable);
    D3D12_DISPATCH_RAYS_DESC desc = {};
    // The ray generation shader is a single record, so it has a size but no stride.
    desc.RayGenerationShaderRecord = {rayGen.address, rayGen.size};
    desc.MissShaderTable = {miss.address, miss.size, miss.stride};
    desc.HitGroupTable = {hit.address, hit.size, hit.stride};
    desc.CallableShaderTable = {callable.address, callable.size, callable.stride};
    desc.Width = width;
    desc.Height = height;
    desc.Depth = depth;
    d3d4->DispatchRays(&desc);
}

// Brings the list up to date for a draw and returns false when the draw must be skipped, because
// there is no native list or no usable graphics pipeline.
bool D3D12CommandList::prepareDraw() {
    if (!d3d || activeGraphicsPipeline == nullptr) {
        return false;
    }
    // Primitive topology and stencil reference belong to the list and not to the native pipeline
    // object, so they are set from the active pipeline. drawState tells whether the call has to be
    // recorded.
    if (drawState.takeTopology(activeGraphicsPipeline->topology)) {
        d3d->IASetPrimitiveTopology(static_cast<D3D12_PRIMITIVE_TOPOLOGY>(activeGraphicsPipeline->topology));
    }
    if (drawState.takeStencilRef(activeGraphicsPipeline->stencilReference)) {
        d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
    }
    applyFramebufferSamplePositions();
    return true;
}

void D3D12CommandList::drawInstanced(std::uint32_t vertexCountPerInstance, std::uint32_t instanceCount,
                                     std::uint32_t startVertexLocation, std::uint32_t startInstanceLocation) {
    if (prepareDraw()) {
        d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
    }
}

void D3D12CommandList::drawIndexedInstanced(std::uint32_t indexCountPerInstance, std::uint32_t instanceCount,
                                            std::uint32_t startIndexLocation, std::int32_t baseVertexLocation,
                                            std::uint32_t startInstanceLocation) {
    if (prepareDraw()) {
        d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                                  startInstanceLocation);
    }
}

// Binds a pipeline by its pipelineType. The casts are unchecked, so that field must match the real
// class of the object.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* native = static_cast<const D3D12Pipeline*>(pipeline);
    if (!d3d || native == nullptr) {
        return;
    }
    switch (native->pipelineType) {
    // A pipeline without native state binds nothing, and the work it would have run is
    // skipped: it would otherwise run under the pipeline bound before it.
    case d3d12::RenderPipelineType::COMPUTE: {
        const auto* compute = static_cast<const D3D12ComputePipeline*>(native);
        if (compute->d3d) {
            d3d->SetPipelineState(compute->d3d.get());
        }
        // dispatch() tests this flag, so a pipeline without native state also turns off the
        // dispatches that an earlier one had allowed.
        computePipelineReady = static_cast<bool>(compute->d3d);
        break;
    }
    case d3d12::RenderPipelineType::GRAPHICS: {
        const auto* graphics = static_cast<const D3D12GraphicsPipeline*>(native);
        if (graphics->d3d) {
            d3d->SetPipelineState(graphics->d3d.get());
        }
        // prepareDraw reads topology and stencil reference through this pointer, so the pipeline
        // must stay alive until another replaces it or end() is called.
        activeGraphicsPipeline = graphics->d3d ? graphics : nullptr;
        break;
    }
    case d3d12::RenderPipelineType::RAYTRACING: {
        const auto* raytracing = static_cast<const D3D12RaytracingPipeline*>(native);
        if (!d3d4) {
            d3d12::printMissingInterface("SetPipelineState1");
        } else if (raytracing->stateObject) {
            d3d4->SetPipelineState1(raytracing->stateObject.get());
        }
        break;
    }
    case d3d12::RenderPipelineType::UNKNOWN: break;
    }
}

// Must be called before compute push constants and descriptor sets, which look up their root
// parameters in the layout kept here. Setting a different root signature drops the root arguments
// bound before, so those have to be set again.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    const auto* layout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    if (!d3d || layout == nullptr) {
        return;
    }
    d3d->SetComputeRootSignature(layout->rootSignature.get());
    activeComputePipelineLayout = layout;
}

// D3D12 keeps the graphics root signature apart from the compute one, so changing this one leaves
// compute bindings in place.
void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    const auto* layout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    if (!d3d || layout == nullptr) {
        return;
    }
    d3d->SetGraphicsRootSignature(layout->rootSignature.get());
    activeGraphicsPipelineLayout = layout;
}

void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    // Ray dispatches take their arguments from the compute root signature, so raytracing shares
    // the compute layout, push constants and descriptor sets. Setting either kind replaces the
    // other.
    setComputePipelineLayout(pipelineLayout);
}

// Common path for compute and graphics. The call is dropped when no layout has been set, the data
// is null or the range does not exist in the layout.
void D3D12CommandList::pushConstants(const D3D12PipelineLayout* layout, bool graphics, std::uint32_t rangeIndex,
                                     const void* data, std::uint32_t offset, std::uint32_t size) {
    if (!d3d || layout == nullptr || data == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    // The native call takes length and start in 32-bit values and not in bytes; 32 bytes, for
    // example, are 8 values.
    const UINT count = d3d12::pushConstantValueCount(size, layout->pushConstantRanges[rangeIndex].size);
    const UINT first = d3d12::pushConstantFirstValue(offset);
    // Push-constant ranges are the first root parameters, in order.
    if (graphics) {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, count, data, first);
    } else {
        d3d->SetComputeRoot32BitConstants(rangeIndex, count, data, first);
    }
}

void D3D12CommandList::setComputePushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                               std::uint32_t size) {
    pushConstants(activeComputePipelineLayout, false, rangeIndex, data, offset, size);
}

void D3D12CommandList::setGraphicsPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                std::uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, true, rangeIndex, data, offset, size);
}

void D3D12CommandList::setRaytracingPushConstants(std::uint32_t rangeIndex, const void* data, std::uint32_t offset,
                                                  std::uint32_t size) {
    setComputePushConstants(rangeIndex, data, offset, size);
}

// Binds the device's heaps once per recording, on the first descriptor set. The heaps must be in
// place before a table is bound, since the table handles point into them.
void D3D12CommandList::setDescriptorHeaps() {
    if (!d3d || descriptorHeapsSet) {
        return;
    }
    const D3D12Device* device = queue->device;
    ID3D12DescriptorHeap* heaps[2] = {};
    UINT count = 0;
    for (const auto* allocator : {device->viewHeapAllocator.get(), device->samplerHeapAllocator.get()}) {
        if (allocator != nullptr && allocator->heap) {
            // Heaps that exist are packed to the front, so count matches the filled entries even
            // if the first heap is missing.
            heaps[count++] = allocator->heap.get();
        }
    }
    d3d->SetDescriptorHeaps(count, heaps);
    descriptorHeapsSet = true;
}

// Binds a set as up to two tables, one for views and one for samplers, because D3D12 keeps
// samplers in a heap of their own. The set stores offsets into the heaps, and the layout gives the
// root parameter for each set index.
void D3D12CommandList::bindDescriptorSet(const D3D12PipelineLayout* layout, bool graphics,
                                         RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSet);
    if (!d3d || layout == nullptr || set == nullptr) {
        return;
    }
    setDescriptorHeaps();
    const D3D12Device* device = queue->device;
    const auto bind = [&](std::uint32_t rootIndex, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(rootIndex, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(rootIndex, handle);
        }
    };
    // A set whose allocation failed has count 0 and binds no table.
    if (set->allocation.view.count > 0 && setIndex < layout->setViewRootIndices.size()) {
        // With setViewRootIndices {2, 3}, set index 1 and view offset 40, root parameter 3 gets
        // the GPU handle of heap slot 40.
        bind(layout->setViewRootIndices[setIndex],
             device->viewHeapAllocator->getGPUHandleAt(set->allocation.view.offset));
    }
    // A layout can have a view table for this set and no sampler table, so the two are tested
    // separately.
    if (set->allocation.sampler.count > 0 && setIndex < layout->setSamplerRootIndices.size()) {
        bind(layout->setSamplerRootIndices[setIndex],
             device->samplerHeapAllocator->getGPUHandleAt(set->allocation.sampler.offset));
    }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(activeComputePipelineLayout, false, descriptorSet, setIndex);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    bindDescriptorSet(activeGraphicsPipelineLayout, true, descriptorSet, setIndex);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, std::uint32_t setIndex) {
    setComputeDescriptorSet(descriptorSet, setIndex);
}

// Binds a buffer by its GPU address, without a descriptor heap. The index counts the layout's root
// descriptors; the slot found there holds the real root parameter number and the kind of view.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                                 std::uint32_t rootDescriptorIndex) {
    const D3D12PipelineLayout* layout = activeGraphicsPipelineLayout;
    if (!d3d || layout == nullptr || rootDescriptorIndex >= layout->rootDescriptorRootIndicesAndTypes.size()) {
        return;
    }
    const d3d12::RootDescriptorSlot& slot = layout->rootDescriptorRootIndicesAndTypes[rootDescriptorIndex];
    const D3D12_GPU_VIRTUAL_ADDRESS location = address(bufferReference);
    switch (slot.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER:
        d3d->SetGraphicsRootConstantBufferView(slot.rootParameterIndex, location);
        break;
    case RenderRootDescriptorType::SHADER_RESOURCE:
        d3d->SetGraphicsRootShaderResourceView(slot.rootParameterIndex, location);
        break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        d3d->SetGraphicsRootUnorderedAccessView(slot.rootParameterIndex, location);
        break;
    case RenderRootDescriptorType::UNKNOWN: break;
    }
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (!d3d) {
        return;
    }
    // A null view unbinds the index buffer.
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW native = {};
    native.BufferLocation = address(view->buffer);
    native.SizeInBytes = view->size;
    native.Format = static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(view->format));
    d3d->IASetIndexBuffer(&native);
}

// Binds viewCount buffers from startSlot on; null views unbind that same range of slots.
void D3D12CommandList::setVertexBuffers(std::uint32_t startSlot, const RenderVertexBufferView* views,
                                        std::uint32_t viewCount, const RenderInputSlot* inputSlots) {
    if (!d3d) {
        return;
    }
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> scratch;
    scratch.clear();
    for (std::uint32_t i = 0; i < viewCount; i++) {
        D3D12_VERTEX_BUFFER_VIEW native = {};
        native.BufferLocation = address(views[i].buffer);
        native.SizeInBytes = views[i].size;
        // The views carry no stride, so it is looked up in inputSlots by slot number and not by
        // position: with startSlot 2, the view at i = 1 takes the entry whose index is 3.
        // inputSlots must have at least viewCount entries if it is not null. Without a match the
        // stride stays 0, and each vertex then reads the same data.
        for (std::uint32_t s = 0; inputSlots != nullptr && s < viewCount; s++) {
            if (inputSlots[s].index == startSlot + i) {
                native.StrideInBytes = inputSlots[s].stride;
                break;
            }
        }
        scratch.push_back(native);
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, scratch.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, std::uint32_t count) {
    // Zero viewports or a null pointer leave the earlier viewports in force.
    if (!d3d || viewports == nullptr || count == 0) {
        return;
    }
    const auto native = [](const RenderViewport& viewport) {
        return D3D12_VIEWPORT{viewport.x,      viewport.y,        viewport.width,
                              viewport.height, viewport.minDepth, viewport.maxDepth};
    };
    // Zero has been ruled out above, so this is the case of exactly one viewport, which needs no
    // scratch vector.
    if (count < 2) {
        const D3D12_VIEWPORT one = native(viewports[0]);
        d3d->RSSetViewports(1, &one);
        return;
    }
    thread_local std::vector<D3D12_VIEWPORT> scratch;
    scratch.clear();
    for (std::uint32_t i = 0; i < count; i++) {
        scratch.push_back(native(viewports[i]));
    }
    // The native call replaces the whole set, so viewports beyond count are no longer bound.
    d3d->RSSetViewports(count, scratch.data());
}

void D3D12CommandList::setScissors(const RenderRect* rects, std::uint32_t count) {
    if (!d3d || rects == nullptr || count == 0) {
        return;
    }
    // As in setViewports, a single rectangle skips the scratch vector.
    if (count < 2) {
        const D3D12_RECT one = {rects[0].left, rects[0].top, rects[0].right, rects[0].bottom};
        d3d->RSSetScissorRects(1, &one);
        return;
    }
    // The reference points to storage shared with the clears, so it is used at once and not kept.
    const std::vector<D3D12_RECT>& scratch = nativeRects(rects, count);
    d3d->RSSetScissorRects(count, scratch.data());
}

// Binds the colour and depth targets and remembers the framebuffer for later clears and draws;
// null unbinds everything. The framebuffer must stay alive until it is replaced or end() is
// called.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (!d3d) {
        return;
    }
    const auto* native = static_cast<const D3D12Framebuffer*>(framebuffer);
    if (native == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        targetFramebuffer = nullptr;
        return;
    }
    // An index of 0xFFFFFFFF marks a framebuffer without depth; clearDepth makes the same test.
    const bool hasDepth = native->depthHandleIndex != 0xFFFFFFFF;
    d3d->OMSetRenderTargets(static_cast<UINT>(native->colorHandles.size()),
                            native->colorHandles.empty() ? nullptr : native->colorHandles.data(), FALSE,
                            hasDepth ? &native->depthHandle : nullptr);
    // The new framebuffer can have another depth target, so its positions have to be applied at
    // the next draw or clear.
    targetFramebufferSamplePositionsSet = false;
    targetFramebuffer = native;
}

// Clears one attachment of the current framebuffer. Without a framebuffer, or with an index beyond
// its colour targets, nothing is recorded.
void D3D12CommandList::clearColor(std::uint32_t attachmentIndex, RenderColor colorValue,
                                  const RenderRect* clearRects, std::uint32_t clearRectsCount) {
    if (!d3d || targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size()) {
        return;
    }
    applyFramebufferSamplePositions();
    const std::vector<D3D12_RECT>& rects = nativeRects(clearRects, clearRectsCount);
    const float color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    // A count of zero with a null pointer clears the whole attachment.
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color,
                               static_cast<UINT>(rects.size()), rects.empty() ? nullptr : rects.data());
}

// Clears depth, stencil or both in the current framebuffer's depth target. It records nothing when
// there is no such target.
void D3D12CommandList::clearDepth(bool clearDepthValue, bool clearStencil, float depthValue,
                                  std::uint32_t stencilValue, const RenderRect* clearRects,
                                  std::uint32_t clearRectsCount) {
    if (!d3d || targetFramebuffer == nullptr || targetFramebuffer->depthHandleIndex == 0xFFFFFFFF) {
        return;
    }
    // A depth buffer with custom sample positions has to be cleared under the same positions it is
    // drawn with.
    applyFramebufferSamplePositions();
    const std::vector<D3D12_RECT>& rects = nativeRects(clearRects, clearRectsCount);
    const auto flags = static_cast<D3D12_CLEAR_FLAGS>((clearDepthValue ? D3D12_CLEAR_FLAG_DEPTH : 0) |
                                                      (clearStencil ? D3D12_CLEAR_FLAG_STENCIL : 0));
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, flags, depthValue,
                               static_cast<UINT8>(stencilValue & 0xFF), static_cast<UINT>(rects.size()),
                               rects.empty() ? nullptr : rects.data());
}

// Copies size bytes; both offsets count from the start of their own buffer. If either buffer has
// no native resource, the copy is dropped.
void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        std::uint64_t size) {
    ID3D12Resource* dst = nativeResource(dstBuffer.ref);
    ID3D12Resource* src = nativeResource(srcBuffer.ref);
    if (d3d && dst != nullptr && src != nullptr) {
        d3d->CopyBufferRegion(dst, dstBuffer.offset, src, srcBuffer.offset, size);
    }
}

// Copies between textures, or between a texture and image data laid out in a buffer. No barrier is
// recorded here, so the caller must already have moved textures to the copy states with
// barriers().
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, std::uint32_t dstX,
                                         std::uint32_t dstY, std::uint32_t dstZ, const RenderBox* srcBox) {
    D3D12_TEXTURE_COPY_LOCATION dst = {};
    D3D12_TEXTURE_COPY_LOCATION src = {};
    // Both locations are converted before anything is recorded, so an unusable one leaves the list
    // untouched.
    if (!d3d || !copyLocation(dstLocation, dst) || !copyLocation(srcLocation, src)) {
        return;
    }
    // The texture pointer counts only for a subresource location; a buffer destination has no
    // sample positions.
    const auto* dstTexture = dstLocation.type == RenderTextureCopyType::SUBRESOURCE
                                 ? static_cast<const D3D12Texture*>(dstLocation.texture)
                                 : nullptr;
    if (dstTexture != nullptr) {
        applySamplePositions(dstTexture);
    }
    D3D12_BOX box = {};
    if (srcBox != nullptr) {
        // The native order puts both near corners first: left, top, front, then right, bottom,
        // back. The far edges are exclusive, so left 0 and right 64 copy 64 texels.
        box = {static_cast<UINT>(srcBox->left),  static_cast<UINT>(srcBox->top),    static_cast<UINT>(srcBox->front),
               static_cast<UINT>(srcBox->right), static_cast<UINT>(srcBox->bottom), static_cast<UINT>(srcBox->back)};
    }
    // A null box copies the whole source subresource.
    d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, srcBox != nullptr ? &box : nullptr);
    if (dstTexture != nullptr && activeSamplePositions) {
        resetSamplePositions();
    }
}

// Copies the whole resource, so both buffers must have the same size; copyBufferRegion handles
// parts.
void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    ID3D12Resource* dst = nativeResource(dstBuffer);
    ID3D12Resource* src = nativeResource(srcBuffer);
    if (d3d && dst != nullptr && src != nullptr) {
        d3d->CopyResource(dst, src);
    }
}

// Copies all mips and layers, so both textures must match in size, mip count and layer count and
// have compatible formats.
void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    ID3D12Resource* dst = nativeResource(dstTexture);
    ID3D12Resource* src = nativeResource(srcTexture);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    applySamplePositions(static_cast<const D3D12Texture*>(dstTexture));
    d3d->CopyResource(dst, src);
    // This also drops positions that were in force for the framebuffer; the reset clears its flag,
    // so the next draw or clear puts them back.
    if (activeSamplePositions) {
        resetSamplePositions();
    }
}

// Resolves a multisampled texture into a single-sampled one. Only subresource 0 of each is used,
// that is the first mip of the first layer.
void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    ID3D12Resource* dst = nativeResource(dstTexture);
    ID3D12Resource* src = nativeResource(srcTexture);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    const auto* target = static_cast<const D3D12Texture*>(dstTexture);
    applySamplePositions(target);
    // The resolve format comes from the destination's description, so the source must be
    // compatible with it.
    d3d->ResolveSubresource(dst, 0, src, 0, static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(target->desc.format)));
    if (activeSamplePositions) {
        resetSamplePositions();
    }
}

// Resolves part of a texture with a chosen mode, which the basic list interface cannot do. Without
// the newer interface it reports that and records nothing.
void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, std::uint32_t dstX, std::uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode) {
    ID3D12Resource* dst = nativeResource(dstTexture);
    ID3D12Resource* src = nativeResource(srcTexture);
    if (!d3d || dst == nullptr || src == nullptr) {
        return;
    }
    if (!d3d1) {
        d3d12::printMissingInterface("ResolveSubresourceRegion");
        return;
    }
    const auto* target = static_cast<const D3D12Texture*>(dstTexture);
    applySamplePositions(target);
    D3D12_RECT rect = {};
    if (srcRect != nullptr) {
        rect = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
    }
    // The rectangle is in source texels, while dstX and dstY place its top left corner in the
    // destination. A null rectangle resolves the whole source.
    d3d1->ResolveSubresourceRegion(dst, 0, dstX, dstY, src, 0, srcRect != nullptr ? &rect : nullptr,
                                   static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(target->desc.format)),
                                   static_cast<D3D12_RESOLVE_MODE>(d3d12::toResolveMode(resolveMode)));
    if (activeSamplePositions) {
        resetSamplePositions();
    }
}

namespace {

// A structure lives at an offset inside a buffer, so its address is the buffer's plus that offset.
// A null structure, or one without a buffer, gives 0.
std::uint64_t structureAddress(const RenderAccelerationStructure* structure) {
    const auto* native = static_cast<const D3D12AccelerationStructure*>(structure);
    return native != nullptr && native->buffer != nullptr ? native->buffer->getDeviceAddress() + native->offset : 0;
}

}  // namespace

// Records the build of a bottom-level structure from geometry descriptions prepared earlier in
// buildInfo. The scratch and destination buffers must stay alive until the GPU has run the list,
// and a barrier is needed before the result is used.
void D3D12CommandList::buildBLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, const RenderBLASBuildInfo& buildInfo) {
    if (!d3d) {
        return;
    }
    if (!d3d4) {
        d3d12::printMissingInterface("BuildRaytracingAccelerationStructure");
        return;
    }
    // Keeps the native call from reading past the end of buildData, which must hold one
    // description per mesh. The count is widened first so that the product is computed in size_t.
    if (buildInfo.buildData.size() < std::size_t{buildInfo.meshCount} * d3d12::blasGeometrySize) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = structureAddress(dstAccelerationStructure);
    desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    desc.Inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace));
    desc.Inputs.NumDescs = buildInfo.meshCount;
    desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // The bytes are used as native geometry descriptions without conversion, so whatever fills
    // buildData must write exactly that layout.
    desc.Inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
    desc.ScratchAccelerationStructureData = address(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// Records the build of a top-level structure. The bottom-level structures that its instances point
// to must be built first, with a barrier in between.
void D3D12CommandList::buildTLAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTLASBuildInfo& buildInfo) {
    if (!d3d) {
        return;
    }
    if (!d3d4) {
        d3d12::printMissingInterface("BuildRaytracingAccelerationStructure");
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc = {};
    desc.DestAccelerationStructureData = structureAddress(dstAccelerationStructure);
    desc.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    desc.Inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace));
    desc.Inputs.NumDescs = buildInfo.instanceCount;
    desc.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // Unlike the geometry descriptions, the instances are read from GPU memory when the list
    // executes, so this buffer must keep its contents until then.
    desc.Inputs.InstanceDescs = address(instancesBuffer);
    desc.ScratchAccelerationStructureData = address(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// Tells the driver that the old contents are not needed; they are undefined afterwards. The null
// region covers all subresources.
void D3D12CommandList::discardTexture(const RenderTexture* texture) {
    ID3D12Resource* resource = nativeResource(texture);
    if (d3d && resource != nullptr) {
        d3d->DiscardResource(resource, nullptr);
    }
}

// Records a timestamp into one query and copies it to the readback buffer in the same list, so
// queryResults can read it once the GPU has finished. An index outside the pool is ignored.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, std::uint32_t queryIndex) {
    const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
    if (!d3d || pool == nullptr || !pool->queryHeap || queryIndex >= pool->results.size()) {
        return;
    }
    ID3D12Resource* readback = nativeResource(pool->readbackBuffer.get());
    if (readback == nullptr) {
        return;
    }
    // A timestamp has no beginning, so there is an EndQuery without a BeginQuery.
    d3d->EndQuery(pool->queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    // Resolves just this query, to its own 8-byte place: index 5 goes to byte 40, where
    // queryResults finds it as element 5.
    d3d->ResolveQueryData(pool->queryHeap.get(), D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, readback,
                          std::uint64_t{queryIndex} * sizeof(std::uint64_t));
}

// Like the three factories below, this returns an object even when its native part could not be
// created, so a non-null result does not prove that it works. The objects use the device after
// construction, so the device must outlive them.
std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(std::uint32_t queryCount) {
    return std::make_unique<D3D12QueryPool>(this, queryCount);
}

}  // namespace rhi
