// The document engine's render interfaces: what draws the launcher's documents. The CPU
// reference back end computes on the processor, pixel for pixel, what the graphics back ends'
// programs compute; tests compare against it.
#pragma once

#include "launcher/ui/ui.h"
#include "platform/window_messages.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rhi {
class RenderCommandList;
class RenderCommandQueue;
class RenderCommandSemaphore;
class RenderDevice;
class RenderInterface;
class RenderTexture;
}  // namespace rhi

namespace zvk::launcher {

// ---- The system interface over the window layer ---------------------------------------------
// The window layer (platform/window_messages.h) is this platform's Win32: these keep the names of
// the Win32 back end they stand for.

/// The engine's host on one window: time, the window's cursor, the clipboard and the input
/// method's windows at the caret. Every window operation does nothing before SetWindow.
class SystemInterface_Win32 final : public Rml::SystemInterface {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    /// The clock counts from construction; the steady clock unless a test gives one.
    explicit SystemInterface_Win32(Clock clock = {});
    ~SystemInterface_Win32() override;

    void SetWindow(platform::WindowHandle window);

    double GetElapsedTime() override;
    /// "", "arrow", "move", "pointer", "resize", "cross", "text", "unavailable" and any name
    /// beginning with "rmlui-scroll" (the move cursor); other names leave the cursor as it is.
    void SetMouseCursor(const Rml::String& cursor_name) override;
    /// Text that is not UTF-8 is not offered.
    void SetClipboardText(const Rml::String& text) override;
    /// Leaves `text` as it was when the clipboard has no text or none that is UTF-8.
    void GetClipboardText(Rml::String& text) override;
    /// The keyboard-activation hook (the front end's system interface forwards it): places the
    /// input method's composition window at the caret and its candidates below the line.
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

private:
    platform::WindowHandle m_window = 0;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
};

/// Composes text into the focused field through the window's input method.
class TextInputMethodEditor_Win32 final : public Rml::TextInputHandler {
public:
    TextInputMethodEditor_Win32();
    ~TextInputMethodEditor_Win32() override;

    void OnActivate(Rml::TextInputContext* input_context) override;
    void OnDeactivate(Rml::TextInputContext* input_context) override;
    void OnDestroy(Rml::TextInputContext* input_context) override;

    bool IsComposing() const { return m_composing; }
    /// The caret in code points from the composition's start; -1: the composition is selected.
    int GetCursorPosition() const { return m_cursor_position; }
    void StartComposition();
    /// The input method ended the composition: what was not committed goes.
    void EndComposition();
    /// The input method gave up the composition: its text leaves the field.
    void CancelComposition();
    /// The composition string now stands in the field.
    void SetComposition(const Rml::String& composition);
    /// The text is committed; the caret goes after it and the composition ends.
    void ConfirmComposition(const Rml::String& composition);
    /// The caret inside the composition, placed at once when `place` is set.
    void SetCursorPosition(int cursor_position, bool place);

private:
    void WriteText(const Rml::String& text);
    void PlaceCaret();
    void EndCompositionState();

    Rml::TextInputContext* m_input_context = nullptr;
    bool m_composing = false;
    int m_cursor_position = -1;
    int m_composition_start = 0;
    int m_composition_end = 0;
};

/// Feeds one window message to the context. True when the message went unused and the window
/// should go on handling it. A null context takes nothing.
bool ProcessContextMessage(Rml::Context* context, TextInputMethodEditor_Win32& editor, platform::WindowHandle window,
                           std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);
/// The engine's modifier bits (Ctrl, Shift, Alt, Caps Lock, Num Lock) of the keyboard now.
int GetKeyModifiers();
/// The engine's key of a virtual-key code; KI_UNKNOWN for a code without one.
Rml::Input::KeyIdentifier ConvertVirtualKey(std::uint64_t virtual_key);


/// RGBA bytes, premultiplied, rows top first.
struct CpuImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    CpuImage() = default;
    CpuImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}
    std::array<std::uint8_t, 4> At(int x, int y) const {
        const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

/// A TGA file as the back ends read it (uncompressed, 24 or 32 bits), premultiplied, top row
/// first; nothing when it cannot be decoded.
std::optional<CpuImage> DecodeTgaFile(std::span<const std::uint8_t> file);

/// What the back end did, so that its rules on rebinding and rewriting can be checked.
struct CpuRenderCounters {
    int program_binds = 0;           // a program made current
    int texture_binds = 0;           // a texture bound to the texture program
    int blend_binds = 0;
    int rasterizer_binds = 0;        // the scissor test switched on or off
    int scissor_sets = 0;            // a scissor rectangle given to the rasterizer
    int shared_constant_writes = 0;  // the transform's constant buffer written
    int effect_constant_writes = 0;  // the blur's, drop shadow's and colour matrix's buffers written
    int draws = 0;
    int geometries_compiled = 0;
    int textures_generated = 0;
    int layers_created = 0;
    int post_targets_created = 0;
};

/// The reference rasteriser behind the engine's render interface, with the frame entry points
/// a window calls around the context's rendering: SetViewport at every size change, then per
/// frame BeginFrame, Context::Render and EndFrame.
class RenderInterface_Cpu final : public Rml::RenderInterface {
public:
    RenderInterface_Cpu();
    ~RenderInterface_Cpu() override;
    RenderInterface_Cpu(const RenderInterface_Cpu&) = delete;
    RenderInterface_Cpu& operator=(const RenderInterface_Cpu&) = delete;

    void SetViewport(int width, int height);
    void BeginFrame();
    /// Draws the finished frame over `target` (premultiplied, of the viewport's size).
    void EndFrame(CpuImage& target);

    Rml::CompiledGeometryHandle CompileGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dimensions, const Rml::String& source) override;
    Rml::TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Rml::Vector2i dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;
    void EnableClipMask(bool enable) override;
    void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation) override;
    void SetTransform(const Rml::Matrix4f* transform) override;
    Rml::LayerHandle PushLayer() override;
    void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                         std::span<const Rml::CompiledFilterHandle> filters) override;
    void PopLayer() override;
    Rml::TextureHandle SaveLayerAsTexture() override;
    Rml::CompiledFilterHandle SaveLayerAsMaskImage() override;
    Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void ReleaseFilter(Rml::CompiledFilterHandle filter) override;
    Rml::CompiledShaderHandle CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                      Rml::TextureHandle texture) override;
    void ReleaseShader(Rml::CompiledShaderHandle shader) override;

    // What tests read.
    const CpuRenderCounters& GetCounters() const;
    void ResetCounters();
    /// The pixels of a texture's first level; empty for a handle it did not make.
    CpuImage ReadTexture(Rml::TextureHandle texture) const;
    /// The scissor rectangle the rasterizer clips to, or nothing while the scissor test is off.
    std::optional<Rml::Rectanglei> GetAppliedScissor() const;
    /// The value the clip mask's stencil test compares with, and whether the test is on.
    unsigned GetStencilTestValue() const;
    bool IsStencilTestOn() const;
    /// The layers' shared stencil at a pixel (0 before any layer exists).
    std::uint8_t GetStencil(int x, int y) const;
    int GetAllocatedLayers() const;
    int GetLayersInUse() const;
    /// Geometry, textures, filters and shaders not yet released.
    std::size_t GetLiveHandles() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The SPIR-V of one program: its vertex stage and its pixel stage (entry points VSMain and PSMain).
struct ProgramBinary {
    const void* vertex = nullptr;
    std::size_t vertex_size = 0;
    const void* pixel = nullptr;
    std::size_t pixel_size = 0;
};
/// The nine programs compiled into the launcher, in the order of their ids from 1 ("color").
std::array<ProgramBinary, 9> BuiltInPrograms();

/// What the Vulkan back end created and did, so that its rules on reuse can be checked.
struct VulkanRenderCounters {
    int pipelines_created = 0;
    int layers_created = 0;
    int post_targets_created = 0;
    int constant_writes = 0;  // a constant buffer region written
    int draws = 0;
    int submissions = 0;
};

/// The document engine's render interface over the render interface `rhi` (so over Vulkan here):
/// each program a pipeline with the blend and clip-mask stencil states as variants, 4-sample
/// layers sharing one depth-stencil attachment, constants in per-frame uniform buffers. A frame
/// is one command list: BeginFrame waits for the previous frame and begins it, EndFrame draws it
/// into a target texture, Submit hands it to the queue.
class RenderInterface_Vulkan final : public Rml::RenderInterface {
public:
    /// `programs` replaces the built-in programs (tests give broken ones). When a program cannot
    /// be created "Could not create shader program: '<name>'." is logged and nothing more is
    /// created: the object is not ready and draws nothing.
    RenderInterface_Vulkan(rhi::RenderDevice& device, rhi::RenderCommandQueue& queue, std::span<const ProgramBinary> programs = {});
    ~RenderInterface_Vulkan() override;
    RenderInterface_Vulkan(const RenderInterface_Vulkan&) = delete;
    RenderInterface_Vulkan& operator=(const RenderInterface_Vulkan&) = delete;

    bool IsReady() const;
    void SetViewport(int width, int height);
    void BeginFrame();
    /// Draws the finished frame into `target`, a single-sampled B8G8R8A8_UNORM render target of
    /// the viewport's size; it is left in the colour-write layout and the list stays open.
    void EndFrame(rhi::RenderTexture& target);
    /// Drops what was made for the last EndFrame target; called before that texture goes (a new
    /// one may come at its address).
    void ForgetFrameTarget();
    /// The frame's open command list, for what a caller records after EndFrame.
    rhi::RenderCommandList* FrameCommands();
    /// Ends and submits the frame's list: after waiting for `wait`, signalling `signal`.
    void Submit(rhi::RenderCommandSemaphore* wait = nullptr, rhi::RenderCommandSemaphore* signal = nullptr);
    /// Blocks until the last submitted frame finished.
    void WaitForFrame();

    Rml::CompiledGeometryHandle CompileGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices) override;
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation, Rml::TextureHandle texture) override;
    void ReleaseGeometry(Rml::CompiledGeometryHandle geometry) override;
    Rml::TextureHandle LoadTexture(Rml::Vector2i& dimensions, const Rml::String& source) override;
    Rml::TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Rml::Vector2i dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rml::Rectanglei region) override;
    void EnableClipMask(bool enable) override;
    void RenderToClipMask(Rml::ClipMaskOperation operation, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation) override;
    void SetTransform(const Rml::Matrix4f* transform) override;
    Rml::LayerHandle PushLayer() override;
    void CompositeLayers(Rml::LayerHandle source, Rml::LayerHandle destination, Rml::BlendMode blend_mode,
                         std::span<const Rml::CompiledFilterHandle> filters) override;
    void PopLayer() override;
    Rml::TextureHandle SaveLayerAsTexture() override;
    Rml::CompiledFilterHandle SaveLayerAsMaskImage() override;
    Rml::CompiledFilterHandle CompileFilter(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void ReleaseFilter(Rml::CompiledFilterHandle filter) override;
    Rml::CompiledShaderHandle CompileShader(const Rml::String& name, const Rml::Dictionary& parameters) override;
    void RenderShader(Rml::CompiledShaderHandle shader, Rml::CompiledGeometryHandle geometry, Rml::Vector2f translation,
                      Rml::TextureHandle texture) override;
    void ReleaseShader(Rml::CompiledShaderHandle shader) override;

    const VulkanRenderCounters& GetCounters() const;
    int GetAllocatedLayers() const;
    int GetLayersInUse() const;
    std::size_t GetLiveHandles() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// "UI graphics error <code as unsigned decimal>": what the caller raises for a surface failure.
std::string UiGraphicsError(std::uint32_t code);

/// The surface a launcher window's documents are presented on: a swap chain of two
/// B8G8R8A8_UNORM textures in FIFO mode on the window, or, offscreen, a texture alone. Each frame
/// is drawn into a texture of the surface's own (read back on request) and copied into the swap
/// chain's. Failures print the render interface's "<call> failed with error code 0x%X." line and
/// give a code for UiGraphicsError.
class FrontendSurface {
public:
    /// On a window made for Vulkan (platform/window_messages.h with `vulkan`); null on failure,
    /// with `error` set to the code.
    static std::unique_ptr<FrontendSurface> Create(void* sdl_window, std::uint32_t& error);
    /// Into a texture of the size given, no window.
    static std::unique_ptr<FrontendSurface> CreateOffscreen(int width, int height, std::uint32_t& error);
    ~FrontendSurface();
    FrontendSurface(const FrontendSurface&) = delete;
    FrontendSurface& operator=(const FrontendSurface&) = delete;

    RenderInterface_Vulkan& GetRenderInterface();
    rhi::RenderDevice& GetDevice();
    rhi::RenderCommandQueue& GetQueue();
    /// The new client size (1 x 1 at least); the window's swap chain is made again at it. 0 when
    /// it worked, else the error code.
    std::uint32_t Resize(int width, int height);
    /// Opens a frame for the document's rendering.
    void BeginFrame();
    /// Ends the frame, presents it (sync interval 1) and waits for it; 0 when it worked.
    std::uint32_t Present();
    /// The last presented frame as premultiplied RGBA.
    CpuImage ReadLastFrame();
    int GetWidth() const;
    int GetHeight() const;

private:
    friend class FrontendOverlayChain;
    FrontendSurface();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// A second swap chain of a surface's device, on another window (one made for Vulkan), showing a
/// rectangle of the surface's frame; on a window without Vulkan the rectangle goes into a texture
/// of its own that is read back and shown nowhere.
class FrontendOverlayChain {
public:
    /// Null on failure.
    static std::unique_ptr<FrontendOverlayChain> Create(FrontendSurface& source, void* sdl_window);
    ~FrontendOverlayChain();
    FrontendOverlayChain(const FrontendOverlayChain&) = delete;
    FrontendOverlayChain& operator=(const FrontendOverlayChain&) = delete;

    /// The new size of the rectangles to come (the window has it already); false on failure.
    bool Resize(int width, int height);
    /// Copies the rectangle (frame pixels, right and bottom exclusive, of the chain's size) of
    /// the source's last presented frame to 0, 0 and presents it with sync interval 1; false
    /// on failure.
    bool Present(int left, int top);
    /// The last rectangle shown, premultiplied RGBA; empty on a window's swap chain.
    CpuImage ReadLastImage();

private:
    FrontendOverlayChain();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zvk::launcher
