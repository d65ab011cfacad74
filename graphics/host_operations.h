#pragma once
// Creating and tearing down the renderer host, and handing it one graphics task's frame.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "graphics/frame_diagnostics.h"
#include "graphics/presentation_overlay.h"
#include "graphics/renderer_host.h"
#include "graphics/scene_identity.h"
#include "graphics/video_settings.h"

namespace zvk::graphics {

/// The VI registers in hardware order: status, origin, width, interrupt line, current line, burst,
/// vertical sync, horizontal sync, leap, horizontal start, vertical start, vertical burst, X scale,
/// Y scale.
using ViRegisterBlock = std::array<std::uint32_t, 14>;

/// The NTSC values the block starts from; origin and current line 0.
ViRegisterBlock ntsc_vi_defaults() noexcept;

struct RendererHostParams {
    void* window = nullptr;               // the game window's render window; null: no window
    bool window_has_launcher_root = false;  // its root ancestor carries the launcher's property
    std::uint32_t window_thread = 0;
    std::span<const std::uint8_t> game_image;    // the first 64 bytes are copied
    std::span<std::uint8_t> renderer_ram;        // the session's renderer RAM image, 8 MiB
    std::uint32_t* vi_registers = nullptr;       // fourteen registers, live
    bool developer_mode = false;
    std::uint32_t ram_copy_mode = 1;
    bool write_back = true;
    bool gpu_copy_off = true;
    std::uint32_t target_rate = 0;  // frames per second, 0 none
    bool unlimited = false;
    bool vsync = true;
    GameHookSettings hook_settings;  // the session opens its host with the linked settings
    bool idle_work_active = true;  // false only when the GPU keep-alive is switched off
    std::uint32_t graphics_api = 0;  // 0 auto, 1 Direct3D 12, 2 Vulkan
    /// Where "performance.ini" and the performance capture's folder lie; empty: the current folder.
    std::filesystem::path video_settings_folder;
    /// The video settings file (ZVK_VIDEO_CONFIG), beside which the blur source audit is written;
    /// empty: none, and the audit has no file.
    std::filesystem::path video_config;
};

using RendererHostHandle = std::unique_ptr<RendererHost, void (*)(RendererHost*)>;

/// The handle exists exactly when `code` is 0; every outcome appends one "renderer_setup=<tag>"
/// support-log line.
RendererHostHandle create_renderer_host(const RendererHostParams& params, std::uint32_t& code);
/// Creation with standard output silenced: nothing the renderer prints while it starts reaches it.
RendererHostHandle open_renderer_host(const RendererHostParams& params, std::uint32_t& code);
void destroy_renderer_host(RendererHost* host) noexcept;

/// How a session opens, copies back and destroys its renderer host: the real operations unless
/// the session was given others (a host that fails on demand, where a test decides the outcome).
struct RendererHostOperations {
    std::function<RendererHostHandle(const RendererHostParams& params, std::uint32_t& code)> open = open_renderer_host;
    std::function<void(RendererHost* host)> destroy = destroy_renderer_host;
    /// `sync_renderer_rdram`: the host's RAM image into the session's before the host goes.
    std::function<std::uint32_t(RendererHost* host, std::span<std::uint8_t> destination, std::uint32_t mode)>
        sync_rdram = sync_renderer_rdram;
};

/// 1 Direct3D 12, 2 Vulkan, 0 otherwise.
std::uint32_t active_graphics_api(const RendererHost* host) noexcept;
/// Retunes the running host from the `applied` video settings to `next`: its rate, pacing and
/// VSync (and the game hook context when the original mode is entered or left), without a new
/// device. Nothing when mode, VSync and a custom rate are unchanged.
void apply_presentation_settings(RendererHost* host, const VideoSettings& applied, const VideoSettings& next);

/// Lets the renderer report its command-list and workload timings to the host's diagnostics;
/// false without a host, diagnostics or device, or when another host's timing is attached. Once
/// per process: a host rebuilt later collects no GPU timing.
bool attach_gpu_timing(RendererHost* host);
/// The host's copies of its GPU timing totals; zeros without host or diagnostics.
GpuTimingTotals read_gpu_timing(const RendererHost* host);
WorkloadTimingTotals read_frame_timing(const RendererHost* host);

/// Bit 0 VSync, bit 1 unlimited rate; read by the renderer's present code.
extern std::atomic<std::uint32_t> presentation_pacing_flags;
/// The frame number of the task being submitted, read by the renderer's traces.
extern std::atomic<std::uint64_t> current_submit_frame;

/// One graphics task as the frame submission reads it.
struct FrameTask {
    std::uint32_t ucode = 0;
    std::uint32_t ucode_data = 0;
    std::uint32_t display_list = 0;
    std::uint64_t frame_number = 0;  // VI retraces at preparation
    DayNightFogQuery fog_query{};
};

/// The game hook context's counters of the frame just submitted with the host's framebuffer-flush
/// time; zeros without host or context.
PresentationCounters read_presentation_counters(const RendererHost* host) noexcept;
/// The trap detail of a failed submission: the result, the task's data pointer and size words and
/// the hook fault record, at most 191 characters.
std::string submission_failure_detail(std::uint32_t result, std::uint32_t data_pointer, std::uint32_t data_size,
                                      const HookFault& fault);
/// The commands the game's table saw in the frame just submitted; 0 without host or context.
std::uint64_t read_hook_command_count(const RendererHost* host) noexcept;

// The frame submission's steps that tests drive over a renderer State of their own.
/// Whether the recognised blend list is drawn with its copy of the previous frame on the GPU at
/// the blur mode `diagnostics::effective_blur_mode` gives.
bool blend_copies_on_gpu(const FrameBlendMatch& blend, int blur_mode) noexcept;
/// With the renderer's framebuffer check pending: every 8-bit intensity colour framebuffer whose
/// RAM bytes changed takes their hash, is marked CPU-modified and is loaded again from RAM.
void rehash_cpu_changed_intensity_images(Kiln::State& state);
/// When the list at `list` begins with the game's clear of a 64 x 64 8-bit intensity image at X
/// and that framebuffer is known: the GPU's image stands, its RAM hash is taken again.
void claim_cleared_intensity_image(Kiln::State& state, std::span<const std::uint8_t> ram, std::uint32_t list);

/// Hands one task's frame to the renderer; 0 or a host result code. Exceptions of the renderer
/// while the frame runs are reported on standard error and answered with 15. Once the renderer's
/// device met a fault every frame is refused, with 18 (lost), 19 (out of memory) or 20 (a call
/// the device refused), the first time with the renderer's message on standard error. 13 when the
/// game's command table rejected a command of the frame. `overlay` is what the frame's full sync
/// draws over the game's image; `scene_identity` is the frame's objects, which the hooks read.
std::uint32_t submit_frame(RendererHost* host, const FrameTask& task, const PresentationOverlayState& overlay = {},
                           std::shared_ptr<const PresentationSceneIdentity> scene_identity = {});

}  // namespace zvk::graphics
