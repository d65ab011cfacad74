// The surface of a launcher window: the Vulkan device, its queue, the document renderer and a
// frame texture of the client size, which each frame is drawn into, then copied into the swap
// chain's texture and presented.
#include "launcher/backend/backend.h"
#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/vulkan.h"

#include "platform/vulkan_surface.h"

#include <algorithm>
#include <cstring>

namespace zvk::launcher {
namespace {

// What the render interface does not say: its own line names the call and its code.
constexpr std::uint32_t surface_failure = 0x80004005u;

/// A read-back buffer of B8G8R8A8 pixels as RGBA; empty when it cannot be mapped.
CpuImage ReadBack(rhi::RenderBuffer& buffer, int width, int height) {
    // Rows are taken as packed: width * 4 bytes each with no padding, which is how both copies
    // into read-back buffers lay them out. One running index therefore serves the buffer and the
    // image alike.
    CpuImage image(width, height);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.map());
    if (bytes == nullptr) return {};
    // Red and blue change places, green and alpha stay. The bytes 18 0f 0b ff in the buffer become
    // 0b 0f 18 ff in the image.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = bytes[i + 2];
        image.pixels[i + 1] = bytes[i + 1];
        image.pixels[i + 2] = bytes[i];
        image.pixels[i + 3] = bytes[i + 3];
    }
    buffer.unmap();
    return image;
}

}  // namespace

std::string UiGraphicsError(std::uint32_t code) { return "UI graphics error " + std::to_string(code); }

// Members are destroyed in reverse order, so whatever is made from the device or the queue goes
// before them, and the interface goes last. A new member that depends on another must be declared
// after it. The width and height are those of the frame texture and the read-back buffer, not of
// the window.
struct FrontendSurface::Impl {
    std::unique_ptr<rhi::RenderInterface> api;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<rhi::RenderCommandQueue> queue;
    std::unique_ptr<RenderInterface_Vulkan> renderer;
    std::unique_ptr<rhi::RenderSwapChain> swap_chain;
    std::unique_ptr<rhi::RenderCommandSemaphore> acquired;
    std::unique_ptr<rhi::RenderCommandSemaphore> rendered;
    std::unique_ptr<rhi::RenderTexture> frame;
    std::unique_ptr<rhi::RenderBuffer> readback;
    int width = 0, height = 0;
    // Set by BeginFrame once the renderer has a command list, cleared by Present. It keeps Present
    // from recording into a list that was not begun.
    bool frame_open = false;
    // True once the read-back buffer holds a presented frame of the current size. MakeFrame clears
    // it, because a new buffer has nothing in it yet.
    bool has_frame = false;

    // Each object is made from the ones before it, so the first that is missing ends the sequence.
    // The members after it stay null, which is why the destructor tests for a renderer.
    std::uint32_t Open() {
        api = rhi::CreateVulkanInterface();
        if (!api) return surface_failure;
        device = api->createDevice();
        if (!device) return surface_failure;
        queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
        if (!queue) return surface_failure;
        renderer = std::make_unique<RenderInterface_Vulkan>(*device, *queue);
        return renderer->IsReady() ? 0 : surface_failure;
    }

    // Replaces the frame texture and its read-back buffer together, so that one size describes
    // both. The caller must pass positive sizes; Resize clamps them first.
    std::uint32_t MakeFrame(int w, int h) {
        // The renderer has to let go of the old target before the texture is freed, or it would be
        // left with a reference to a destroyed one.
        renderer->ForgetFrameTarget();
        frame.reset();
        readback.reset();
        rhi::RenderTextureDesc desc;
        desc.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
        desc.width = static_cast<std::uint32_t>(w);
        desc.height = static_cast<std::uint32_t>(h);
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.flags = rhi::RenderTextureFlag::RENDER_TARGET;
        frame = device->createTexture(desc);
        rhi::RenderBufferDesc buffer;
        // Four bytes a pixel, so 640 x 400 needs 1,024,000 bytes. The factors are widened before
        // they are multiplied: 32768 x 32768 x 4 is exactly 2^32 and would wrap to 0 in 32 bits.
        buffer.size = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4;
        buffer.heapType = rhi::RenderHeapType::READBACK;
        readback = device->createBuffer(buffer);
        if (!frame || !readback) return surface_failure;
        width = w;
        height = h;
        has_frame = false;
        renderer->SetViewport(w, h);
        return 0;
    }
};

FrontendSurface::FrontendSurface() : m_impl(std::make_unique<Impl>()) {}

// Recorded work is submitted and waited for first, so that the GPU is done with the textures and
// semaphores when they are freed. The swap chain is then released by hand: left to member order,
// it would go after the semaphores and the frame declared below it.
FrontendSurface::~FrontendSurface() {
    if (m_impl->renderer) {
        m_impl->renderer->Submit();
        m_impl->renderer->WaitForFrame();
    }
    m_impl->swap_chain.reset();
}

// On failure the caller gets null and a nonzero error. The half-built surface is owned by the
// local pointer, so each early return tears down what was made up to there.
std::unique_ptr<FrontendSurface> FrontendSurface::Create(void* sdl_window, std::uint32_t& error) {
    std::unique_ptr<FrontendSurface> surface(new FrontendSurface());
    Impl& s = *surface->m_impl;
    error = s.Open();
    if (error != 0) return nullptr;
    rhi::RenderSwapChainDesc desc;
    desc.renderWindow = static_cast<platform::RenderWindow>(sdl_window);
    desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    desc.maxFrameLatency = 1;
    s.swap_chain = s.queue->createSwapChain(desc);
    s.acquired = s.device->createCommandSemaphore();
    s.rendered = s.device->createCommandSemaphore();
    if (!s.swap_chain || !s.acquired || !s.rendered) {
        error = surface_failure;
        return nullptr;
    }
    s.swap_chain->setVsyncEnabled(true);
    // A window with an area whose swap chain cannot be made (no window, no Vulkan surface) is a
    // failure; a hidden or minimised one gets its textures when it has an area again.
    const platform::WindowClientSize size = platform::window_client_size(desc.renderWindow);
    const bool has_area = size.width > 0 && size.height > 0;
    if (desc.renderWindow == nullptr || (has_area && !s.swap_chain->resize())) {
        error = surface_failure;
        return nullptr;
    }
    // A hidden or minimised window reports an empty area, which Resize turns into 1 x 1. The
    // renderer thus has a target to draw into before the window is ever shown.
    error = surface->Resize(static_cast<int>(size.width), static_cast<int>(size.height));
    // The move is spelled out because a local named inside a conditional expression is not moved
    // implicitly on return, and a unique_ptr cannot be copied.
    return error == 0 ? std::move(surface) : nullptr;
}

// Leaves the swap chain null, which is what marks a surface as offscreen: Resize then only remakes
// the frame, and Present only fills the read-back buffer.
std::unique_ptr<FrontendSurface> FrontendSurface::CreateOffscreen(int width, int height, std::uint32_t& error) {
    std::unique_ptr<FrontendSurface> surface(new FrontendSurface());
    error = surface->m_impl->Open();
    if (error == 0) error = surface->Resize(width, height);
    return error == 0 ? std::move(surface) : nullptr;
}

// These references hold for the life of the surface. Resize replaces the frame and the read-back
// buffer but keeps the renderer, the device and the queue.
RenderInterface_Vulkan& FrontendSurface::GetRenderInterface() { return *m_impl->renderer; }
rhi::RenderDevice& FrontendSurface::GetDevice() { return *m_impl->device; }
rhi::RenderCommandQueue& FrontendSurface::GetQueue() { return *m_impl->queue; }

// Sizes are clamped before they are compared, so 0 x 600 becomes 1 x 600 and asking for it again
// returns at once. That early return leaves the swap chain alone; Present checks for itself
// whether the chain has gone stale.
std::uint32_t FrontendSurface::Resize(int width, int height) {
    Impl& s = *m_impl;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == s.width && height == s.height && s.frame) return 0;
    if (s.swap_chain) {
        // The swap chain's textures may still be in use by submitted work, so that work has to end
        // before they are replaced.
        s.renderer->WaitForFrame();
        // A window whose drawable is empty (minimised, or not mapped yet) keeps no swap chain
        // textures; the frame texture still follows the size asked for.
        if (s.swap_chain->needsResize() && !s.swap_chain->resize() && !s.swap_chain->isEmpty()) return surface_failure;
    }
    return s.MakeFrame(width, height);
}

// A second call within an open frame does nothing, so what has been drawn so far is kept. If the
// renderer has no command list the frame stays closed, and Present reports the failure.
void FrontendSurface::BeginFrame() {
    Impl& s = *m_impl;
    if (s.frame_open) return;
    s.renderer->BeginFrame();
    s.frame_open = s.renderer->FrameCommands() != nullptr;
}

// Adds its copies to the renderer's own command list after EndFrame has put the drawing into the
// frame texture, so a single submission carries both in order. The read-back copy is recorded
// whether or not there is a window to show the frame in.
std::uint32_t FrontendSurface::Present() {
    Impl& s = *m_impl;
    if (!s.frame_open) return surface_failure;
    // Cleared before anything can fail, so each Present needs a BeginFrame of its own.
    s.frame_open = false;
    s.renderer->EndFrame(*s.frame);
    rhi::RenderCommandList* list = s.renderer->FrameCommands();
    const auto w = static_cast<std::uint32_t>(s.width), h = static_cast<std::uint32_t>(s.height);
    // The frame stays readable: a copy into the read-back buffer at each present.
    const rhi::RenderTextureBarrier to_source = {s.frame.get(), rhi::RenderTextureLayout::COPY_SOURCE};
    list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_source, 1);
    rhi::RenderTextureCopyLocation out;
    out.buffer = s.readback.get();
    out.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    // The second w is the row length in pixels. Equal to the width, it gives the packed rows that
    // ReadBack expects and that fill the buffer's w * h * 4 bytes exactly.
    out.placedFootprint = {rhi::RenderFormat::B8G8R8A8_UNORM, w, h, 1, w, 0};
    rhi::RenderTextureCopyLocation in;
    in.texture = s.frame.get();
    in.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    in.subresource = {0, 0};
    list->copyTextureRegion(out, in);

    std::uint32_t index = 0;
    const bool windowed = s.swap_chain && !s.swap_chain->isEmpty();
    bool acquired = false;
    if (windowed) {
        if (s.swap_chain->needsResize()) s.swap_chain->resize();
        // Emptiness is tested again because the resize just above may have left the chain without
        // textures. When no texture is acquired the frame is still submitted and can be read back,
        // and Present returns 0.
        acquired = !s.swap_chain->isEmpty() && s.swap_chain->acquireTexture(s.acquired.get(), &index);
    }
    if (acquired) {
        rhi::RenderTexture* image = s.swap_chain->getTexture(index);
        const rhi::RenderTextureBarrier to_dest = {image, rhi::RenderTextureLayout::COPY_DEST};
        list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_dest, 1);
        // The frame's size and the swap chain's may differ while a resize is in flight.
        const rhi::RenderBox box = {0, 0, 0, static_cast<std::int32_t>(std::min(w, s.swap_chain->getWidth())),
                                    static_cast<std::int32_t>(std::min(h, s.swap_chain->getHeight())), 1};
        rhi::RenderTextureCopyLocation dst;
        dst.texture = image;
        dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        dst.subresource = {0, 0};
        // Copies the top left part that both sides have: an 800 x 600 frame and a 640 x 400 swap
        // chain share 640 x 400. A larger box would reach outside one of the textures.
        list->copyTextureRegion(dst, in, 0, 0, 0, &box);
        const rhi::RenderTextureBarrier to_present = {image, rhi::RenderTextureLayout::PRESENT};
        list->barriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
        // The copy waits until the acquired texture is available, and the present below waits
        // until the copy is done. Leaving out either semaphore would let the two overlap.
        s.renderer->Submit(s.acquired.get(), s.rendered.get());
        rhi::RenderCommandSemaphore* waits[] = {s.rendered.get()};
        const bool presented = s.swap_chain->present(index, waits, 1);
        // Waits even when the present failed, since the commands were submitted all the same. The
        // read-back buffer is filled after this, so has_frame is set whatever the result.
        s.renderer->WaitForFrame();
        s.has_frame = true;
        return presented ? 0 : surface_failure;
    }
    // No texture was acquired, so nothing will signal the acquire semaphore and the submission
    // must not wait on it.
    s.renderer->Submit();
    s.renderer->WaitForFrame();
    s.has_frame = true;
    return 0;
}

// Empty before the first Present, and again after a Resize that made a new frame, until the next
// Present.
CpuImage FrontendSurface::ReadLastFrame() {
    Impl& s = *m_impl;
    if (!s.has_frame) return {};
    s.renderer->WaitForFrame();
    return ReadBack(*s.readback, s.width, s.height);
}

int FrontendSurface::GetWidth() const { return m_impl->width; }
int FrontendSurface::GetHeight() const { return m_impl->height; }

}  // namespace zvk::launcher

namespace zvk::launcher {

// The source is borrowed: its queue and device are used up to this object's destructor, so the
// surface must outlive the chain. A chain has either a swap chain or a read-back buffer, and the
// null one tells the other methods which kind it is.
struct FrontendOverlayChain::Impl {
    FrontendSurface::Impl* source = nullptr;
    std::unique_ptr<rhi::RenderSwapChain> swap_chain;
    std::unique_ptr<rhi::RenderCommandList> list;
    std::unique_ptr<rhi::RenderCommandFence> fence;
    std::unique_ptr<rhi::RenderCommandSemaphore> acquired;
    std::unique_ptr<rhi::RenderCommandSemaphore> rendered;
    std::unique_ptr<rhi::RenderBuffer> readback;   // offscreen only
    int width = 0, height = 0;
    bool has_image = false;
    bool in_flight = false;   // the fence is reset by its wait: one wait per submission

    // Has to run before the command list is recorded again and before anything a submission uses
    // is resized, read or freed. With nothing in flight it returns at once, as a second wait on
    // the reset fence would have no signal to end it.
    void Finish() {
        if (!in_flight) return;
        in_flight = false;
        source->queue->waitForCommandFence(fence.get());
    }
};

FrontendOverlayChain::FrontendOverlayChain() : m_impl(std::make_unique<Impl>()) {}

FrontendOverlayChain::~FrontendOverlayChain() {
    m_impl->Finish();
    m_impl->swap_chain.reset();
}

std::unique_ptr<FrontendOverlayChain> FrontendOverlayChain::Create(FrontendSurface& source, void* sdl_window) {
    std::unique_ptr<FrontendOverlayChain> chain(new FrontendOverlayChain());
    Impl& c = *chain->m_impl;
    c.source = source.m_impl.get();
    FrontendSurface::Impl& s = *c.source;
    c.list = s.queue->createCommandList();
    c.fence = s.device->createCommandFence();
    if (!c.list || !c.fence) return nullptr;
    const auto window = static_cast<platform::RenderWindow>(sdl_window);
    // Only a windowed source and a window with some width give a swap chain. Otherwise the chain
    // is offscreen and Resize makes its read-back buffer. The size stays 0 x 0 here, so Present
    // refuses until Resize has run.
    if (s.swap_chain && window != nullptr && platform::window_client_size(window).width > 0) {
        rhi::RenderSwapChainDesc desc;
        desc.renderWindow = window;
        desc.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        c.swap_chain = s.queue->createSwapChain(desc);
        c.acquired = s.device->createCommandSemaphore();
        c.rendered = s.device->createCommandSemaphore();
        if (!c.swap_chain || !c.acquired || !c.rendered) return nullptr;
        c.swap_chain->setVsyncEnabled(true);
    }
    return chain;
}

bool FrontendOverlayChain::Resize(int width, int height) {
    Impl& c = *m_impl;
    if (width <= 0 || height <= 0) return false;
    if (width == c.width && height == c.height) return true;
    c.Finish();
    c.width = width;
    c.height = height;
    // An empty swap chain counts as success, because a window that is not showing has no textures
    // to resize.
    if (c.swap_chain) return c.swap_chain->resize() || c.swap_chain->isEmpty();
    rhi::RenderBufferDesc buffer;
    buffer.size = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    buffer.heapType = rhi::RenderHeapType::READBACK;
    c.readback = c.source->device->createBuffer(buffer);
    c.has_image = false;
    return c.readback != nullptr;
}

// Shows the rectangle of the source's last presented frame that starts at left, top and has this
// chain's size. It must lie wholly inside the frame: on a 640 x 400 surface a 200 x 100 chain fits
// at left 440, but 441 is refused.
bool FrontendOverlayChain::Present(int left, int top) {
    Impl& c = *m_impl;
    FrontendSurface::Impl& s = *c.source;
    if (!s.frame || !s.has_frame || c.width <= 0 || left < 0 || top < 0 || left + c.width > s.width ||
        top + c.height > s.height)
        return false;
    // There is one command list and one fence per chain, so the previous submission must be over
    // before they are used again.
    c.Finish();
    std::uint32_t index = 0;
    rhi::RenderTexture* image = nullptr;
    if (c.swap_chain) {
        if (c.swap_chain->needsResize()) c.swap_chain->resize();
        // A window that is not mapped yet has no textures: nothing to show this time.
        if (c.swap_chain->isEmpty()) return true;
        if (!c.swap_chain->acquireTexture(c.acquired.get(), &index)) return false;
        image = c.swap_chain->getTexture(index);
    } else if (!c.readback) {
        return false;
    }
    const auto w = static_cast<std::uint32_t>(c.width), h = static_cast<std::uint32_t>(c.height);
    c.list->begin();
    const rhi::RenderTextureBarrier to_source = {s.frame.get(), rhi::RenderTextureLayout::COPY_SOURCE};
    c.list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_source, 1);
    rhi::RenderTextureCopyLocation in;
    in.texture = s.frame.get();
    in.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    in.subresource = {0, 0};
    const rhi::RenderBox box = {left, top, 0, left + c.width, top + c.height, 1};
    if (image != nullptr) {
        // The window's size and the rectangle's may differ while a resize is in flight.
        const rhi::RenderBox fitted = {left, top, 0, left + static_cast<std::int32_t>(std::min(w, c.swap_chain->getWidth())),
                                       top + static_cast<std::int32_t>(std::min(h, c.swap_chain->getHeight())), 1};
        const rhi::RenderTextureBarrier to_dest = {image, rhi::RenderTextureLayout::COPY_DEST};
        c.list->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_dest, 1);
        rhi::RenderTextureCopyLocation dst;
        dst.texture = image;
        dst.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        dst.subresource = {0, 0};
        // The box is in frame coordinates, so its limits are offset by left and top. A 200 x 100
        // rectangle at (100, 50) for a 180 x 120 swap chain copies from (100, 50) to (280, 150).
        c.list->copyTextureRegion(dst, in, 0, 0, 0, &fitted);
        const rhi::RenderTextureBarrier to_present = {image, rhi::RenderTextureLayout::PRESENT};
        c.list->barriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
    } else {
        rhi::RenderTextureCopyLocation out;
        out.buffer = c.readback.get();
        out.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
        out.placedFootprint = {rhi::RenderFormat::B8G8R8A8_UNORM, w, h, 1, w, 0};
        c.list->copyTextureRegion(out, in, 0, 0, 0, &box);
    }
    c.list->end();
    const rhi::RenderCommandList* lists[] = {c.list.get()};
    rhi::RenderCommandSemaphore* waits[] = {c.acquired.get()};
    rhi::RenderCommandSemaphore* signals[] = {c.rendered.get()};
    const bool windowed = image != nullptr;
    // The semaphores are passed only when a texture was acquired; offscreen, nothing would signal
    // the one waited on. The fence is passed in both cases, as Finish depends on it.
    s.queue->executeCommandLists(lists, 1, windowed ? waits : nullptr, windowed ? 1 : 0, windowed ? signals : nullptr,
                                 windowed ? 1 : 0, c.fence.get());
    // Unlike the surface's Present, this one returns without waiting for the GPU. The wait is left
    // to the next Finish.
    c.in_flight = true;
    c.has_image = true;
    if (!windowed) return true;
    return c.swap_chain->present(index, signals, 1);
}

// Empty for a chain with a window, and for an offscreen one that has not presented since its
// buffer was made. Finish comes first so that the copy has arrived before the buffer is mapped.
CpuImage FrontendOverlayChain::ReadLastImage() {
    Impl& c = *m_impl;
    if (c.swap_chain || !c.readback || !c.has_image) return {};
    c.Finish();
    return ReadBack(*c.readback, c.width, c.height);
}

}  // namespace zvk::launcher
