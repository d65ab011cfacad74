#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <cstdio>
#include <exception>

#include "graphics/cpu_overlay.h"
#include "graphics/host_operations.h"
#include "host/frontend_window.h"
#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/hashing.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk::graphics {

namespace {

/// At least `room` bytes left below 8 MiB from the address's low 24 bits.
bool leaves(std::uint32_t address, std::uint32_t room) noexcept {
    const std::uint32_t a = address & 0xFFFFFFu;
    return a <= renderer_ram_size && renderer_ram_size - a >= room;
}

/// 0 while the device works; once it met a fault (out of memory, lost), the result every frame
/// gets from then on, the first time with the renderer's message.
std::uint32_t device_fault_result(RendererHost& host, const Kiln::Application& app) {
    const rhi::RenderDeviceFault fault = app.device != nullptr ? app.device->getFault() : rhi::RenderDeviceFault{};
    if (!fault) return host_result::ok;
    if (!host.device_fault_reported) {
        host.device_fault_reported = true;
        std::fprintf(stderr, "The Kiln renderer stopped: %s.\n", rhi::describeFault(fault).c_str());
    }
    switch (fault.kind) {
    case rhi::RenderFaultKind::DEVICE_LOST: return host_result::device_lost;
    case rhi::RenderFaultKind::OUT_OF_MEMORY: return host_result::out_of_memory;
    default: return host_result::device_refused;
    }
}

constexpr std::uint32_t aux_clear_bytes = 64 * 64;

bool intensity8_color(const Kiln::Framebuffer& framebuffer) {
    return framebuffer.lastDrawUsage == Kiln::RenderTarget::colorUsage && framebuffer.fmt == 4 && framebuffer.siz == 1;
}

}  // namespace

bool blend_copies_on_gpu(const FrameBlendMatch& blend, int blur_mode) noexcept {
    return blend.recognised && blur_mode != 0 && blur_mode != 2;
}

// An 8-bit intensity framebuffer whose RAM bytes the CPU changed since the GPU's copy is loaded
// again from RAM at its next use.
void rehash_cpu_changed_intensity_images(Kiln::State& state) {
    if (state.framebufferChangesPending == 0) return;
    for (auto& [address, framebuffer] : state.framebufferManager.framebuffers) {
        if (!intensity8_color(framebuffer)) continue;
        const std::uint64_t hash = Kiln::hashFramebufferRAM(state.rdram, state.rdramSize, framebuffer);
        if (hash == framebuffer.ramHash) continue;
        framebuffer.ramHash = hash;
        framebuffer.cpuModified = 1;
        framebuffer.loadedHeight = 0;
    }
}

/// The game's clear of a 64 x 64 8-bit intensity image, which begins a list of its own: the
/// fill rectangle makes the GPU's image the whole truth, whatever the CPU left in its RAM.
void claim_cleared_intensity_image(Kiln::State& state, std::span<const std::uint8_t> ram, std::uint32_t list) {
    if (list > ram.size() || ram.size() - list < 56) return;
    std::array<std::uint32_t, 14> w{};
    std::memcpy(w.data(), ram.data() + list, sizeof w);
    const std::uint32_t x = w[3] & 0xFFFFFFu;
    constexpr std::array<std::uint32_t, 14> pattern = {0xBC000006, 0x80000000, 0xBC000406, 0, 0xBA001402, 0x00300000,
                                                       0xFF88003F, 0,          0xF7000000, 0, 0xED000000, 0x00100100,
                                                       0xF60FC0FC, 0};
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (i != 3 && i != 7 && w[i] != pattern[i]) return;
    if (w[3] != w[7] || w[3] > 0xFFFFFFu || x >= renderer_ram_size) return;
    Kiln::Framebuffer* framebuffer = state.framebufferManager.find(x);
    if (framebuffer == nullptr || !intensity8_color(*framebuffer) || framebuffer->width != 64 ||
        framebuffer->height != 64 || framebuffer->gpuWrittenBytes != aux_clear_bytes ||
        framebuffer->addressEnd != x + aux_clear_bytes || framebuffer->addressEnd > renderer_ram_size)
        return;
    framebuffer->ramHash = Kiln::xxh3Hash(ram.data() + x, aux_clear_bytes);
    framebuffer->cpuModified = 0;
    framebuffer->loadedHeight = framebuffer->height;
}

namespace {

/// The RAM writes the flush left pending, as the interpolation trace shows them.
void trace_cpu_draw_writes(Kiln::State& state, std::uint64_t frame) {
    const std::uint32_t vi_framebuffer = state.viHistory.current().vi.fbAddress();
    for (const Kiln::FramebufferOperation& operation : state.pendingFramebufferOperations) {
        if (operation.kind != Kiln::FramebufferOperation::RamWrite) continue;
        const Kiln::Framebuffer* framebuffer = state.framebufferManager.find(operation.address);
        if (framebuffer == nullptr) continue;
        diagnostics::write_interpolation_trace("cpu-draw-write", frame, framebuffer->address,
                                               static_cast<std::int32_t>(vi_framebuffer), framebuffer->width,
                                               static_cast<std::int32_t>(framebuffer->height), 0.0f, framebuffer->fmt,
                                               framebuffer->siz);
    }
}

/// The frame's 320 x 240 16-bit colour images as the renderer's RAM image holds them: the clean
/// images the game thread's rain and reticle captures compare with.
void store_clean_frame_images(const RendererHost& host, const Kiln::State& state, std::uint64_t before,
                              std::uint64_t frame) {
    for (const auto& [address, framebuffer] : state.framebufferManager.framebuffers) {
        if (framebuffer.modifiedStamp <= before || framebuffer.lastDrawUsage != Kiln::RenderTarget::colorUsage ||
            framebuffer.siz != 2 || framebuffer.width != 320 || framebuffer.height != 240 ||
            framebuffer.addressEnd < framebuffer.address ||
            framebuffer.addressEnd - framebuffer.address != capture_image_bytes || framebuffer.address % 4 != 0 ||
            framebuffer.addressEnd > renderer_ram_size)
            continue;
        store_frame_image(framebuffer.address, frame,
                          reinterpret_cast<const std::uint16_t*>(host.ram_image.data() + framebuffer.address));
    }
}

std::uint32_t run_frame(RendererHost& host, Kiln::Application& app, const FrameTask& task,
                        const PresentationOverlayState& overlay,
                        std::shared_ptr<const PresentationSceneIdentity> scene_identity) {
    // A stopped device draws nothing: the frame is refused before the game's RAM image is read.
    if (const std::uint32_t refused = device_fault_result(host, app); refused != host_result::ok) return refused;
    Kiln::State& state = *app.state;
    // Only a frame with a scene identity, presented in Skip Buffering, has captures to compare.
    const bool clean_images = scene_identity != nullptr &&
                              app.enhancementConfiguration.presentationMode == Kiln::PresentationMode::SkipBuffering;
    // What the frame writes is told apart by the framebuffers' modification stamps.
    const std::uint64_t before = state.framebufferManager.modificationCounter;
    host.recorded_ranges.clear();
    state.rsp->reset();
    if (host.snapshot_span.size() != renderer_ram_size) return host_result::bad_span;

    // The game's motion blur copies the previous frame on the GPU unless a diagnostic mode draws
    // it otherwise; every other list keeps the framebuffer copies on the CPU side.
    const FrameBlendMatch blend =
        host.hook_settings.hooks_enabled
            ? recognise_frame_blend_list(host.hook_settings, {host.ram_image.data(), renderer_ram_size}, task.display_list)
            : FrameBlendMatch{};
    const int blur_mode = frame_blend_blur_mode();
    const bool copy_on_gpu = blend_copies_on_gpu(blend, blur_mode);
    if (blend.recognised && blur_mode == 5)
        diagnostics::append_blur_audit_row({task.frame_number, 0, 1, blend.blend_source, blend.color_image, 320, 240,
                                            320, 240, 0, 0, 0});
    if (host.write_back) app.emulatorConfiguration.copyWithGPU = copy_on_gpu;
    if (blend.recognised && diagnostics::interpolation_trace_enabled())
        diagnostics::write_interpolation_trace("native-blur", task.frame_number, blend.blend_source,
                                               static_cast<std::int32_t>(blend.color_image), copy_on_gpu ? 1 : 0,
                                               blur_mode, 0.0f, 0, 0);
    current_submit_frame.store(task.frame_number, std::memory_order_relaxed);

    // The game hook context takes the frame's inputs, then the game's command table is rebuilt, so
    // a changed trace setting or a renderer that replaced its active table is right again.
    const std::uint32_t list = task.display_list & 0xFFFFFFu;
    // The interpreter reads commands only inside the renderer's RAM image, which the upload made
    // the task's image byte for byte: the hooks read guest records from the same bytes.
    const host::LiveGameSettings& live = host::live_game_settings();
    process_submitted_frame(*host.hook_cell, {host.ram_image.data(), renderer_ram_size}, task.frame_number,
                            {live.original_game_bug_fixes.load() != 0, live.enhanced_shadows.load() == 1},
                            overlay, task.fog_query, std::move(scene_identity));
    install_game_hooks(*host.hook_cell);
    const auto t0 = std::chrono::steady_clock::now();
    if (host.write_back && !app.emulatorConfiguration.copyWithGPU) {
        rehash_cpu_changed_intensity_images(state);
        claim_cleared_intensity_image(state, {host.ram_image.data(), renderer_ram_size}, list);
    }
    {
        // The renderer's flush fills the context's overlay slots; the submit publishes them after it.
        SubmitContextScope submit(task.frame_number);
        state.flushFramebufferOperations();
        if (submit.context.retained)
            publish_retained_overlays(state, submit.context);
        else
            retain_vi_overlay(state, task.frame_number, nullptr);
    }
    if (diagnostics::interpolation_trace_enabled()) trace_cpu_draw_writes(state, task.frame_number);
    host.framebuffer_flush_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());

    process_display_list_task(*host.hook_cell, list);
    if (const Kiln::State::ListRefusal refusal = state.lastListRefusal(); refusal.fatal) {
        std::fprintf(stderr, "The Kiln renderer refused the display list at 0x%06X: %s.\n", list, refusal.reason);
        return host_result::list_refused;
    }
    // What a fault left of this frame (missing memory, lost work) is never written back.
    if (const std::uint32_t refused = device_fault_result(host, app); refused != host_result::ok) return refused;
    if (!hook_context_ready(host.hook_cell.get())) return host_result::hook_failed;
    if (clean_images) store_clean_frame_images(host, state, before, task.frame_number);

    if (!host.write_back && !host.gpu_copy_off) return host_result::ok;
    for (const auto& [address, framebuffer] : state.framebufferManager.framebuffers) {
        if (framebuffer.modifiedStamp <= before) continue;
        const bool intensity8 = framebuffer.lastDrawUsage == Kiln::RenderTarget::colorUsage && framebuffer.fmt == 4 &&
                                framebuffer.siz == 1;
        if (!host.write_back && !intensity8) continue;
        if (framebuffer.address < framebuffer.addressEnd && framebuffer.addressEnd <= renderer_ram_size)
            host.recorded_ranges.push_back({framebuffer.address, framebuffer.addressEnd});
    }
    host.ranges_armed = true;
    return host_result::ok;
}

}  // namespace

std::uint32_t submit_frame(RendererHost* host, const FrameTask& task, const PresentationOverlayState& overlay,
                           std::shared_ptr<const PresentationSceneIdentity> scene_identity) {
    if (host == nullptr || !host->operational() || host->hook_cell == nullptr) return host_result::not_ready;
    if (!leaves(task.ucode, 4096) || !leaves(task.ucode_data, 2048) || !leaves(task.display_list, 8))
        return host_result::bad_address;
    if (host->ranges_armed) return host_result::ranges_armed;
    try {
        return run_frame(*host, *host->application, task, overlay, std::move(scene_identity));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "KILN_SUBMIT_EXCEPTION vi=%llu message=%.512s\n",
                     static_cast<unsigned long long>(task.frame_number), e.what());
    } catch (...) {
        std::fprintf(stderr, "KILN_SUBMIT_EXCEPTION vi=%llu message=unknown exception\n",
                     static_cast<unsigned long long>(task.frame_number));
    }
    return host_result::exception;
}

}  // namespace zvk::graphics
