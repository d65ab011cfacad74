/*
 * Builds, retunes, queries and tears down the single renderer host that may hold the renderer's
 * callbacks. Creation validates the parameters, copies RAM and the cartridge header into the host,
 * claims the callback slot, runs the application's set-up and finally makes the game hook context.
 * The renderer then calls back through an atomic owner pointer, which leads from plain functions
 * to that host's diagnostics. A failure at any step returns an empty handle, and the partly built
 * host goes through the same teardown as a finished one. The read functions answer zeros when the
 * part they need is absent.
 */
#include "graphics/host_operations.h"

#include <mutex>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/standard_output.h"
#include "graphics/cpu_overlay.h"
#include "graphics/frame_diagnostics.h"
#include "graphics/performance_overlay.h"
#include "graphics/vi_image.h"
#include "render/app/app.h"
#include "render/app/present_renderer.h"
#include "render/core/shader_library.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk::graphics {

// Creation copies renderer_ram_size bytes and gives the application a bare pointer without a
// length, so the two sizes have to agree at compile time.
static_assert(renderer_ram_size == Kiln::Application::rdramSize, "the host's RAM image is the application's");

std::atomic<std::uint32_t> presentation_pacing_flags{0};
std::atomic<std::uint64_t> current_submit_frame{0};

namespace {

/// The diagnostics of the host whose creation holds the renderer's callbacks; at most one host at
/// a time.
std::atomic<FrameDiagnostics*> renderer_callback_owner{nullptr};

// Passes the new device on to the callback installed before this host's, then remembers it for the
// present callback. Without an owner it does nothing.
void renderer_device_created(rhi::RenderInterface* render_interface, rhi::RenderDevice* device) {
    FrameDiagnostics* owner = renderer_callback_owner.load();
    if (owner == nullptr) return;
    if (owner->saved_device_created != nullptr) owner->saved_device_created(render_interface, device);
    // The lock is taken only after the chained callback has returned, so that foreign code does
    // not run under callback_mutex. The present callback reads `device` under the same mutex.
    std::lock_guard lock(owner->callback_mutex);
    owner->device = device;
}

// Inside every present, on the present thread: the VI image's last column and row masked, the
// performance panel, then the frame capture's copy of the drawn image (panel included).
void renderer_present_commands(rhi::RenderCommandList* list, rhi::RenderFramebuffer* framebuffer) {
    FrameDiagnostics* owner = renderer_callback_owner.load();
    if (owner == nullptr) return;
    // The earlier callback records first, so the mask, the panel and the capture's copy all come
    // after whatever it draws.
    if (owner->saved_present_commands != nullptr) owner->saved_present_commands(list, framebuffer);
    std::lock_guard lock(owner->callback_mutex);
    mask_vi_edges(owner->application, list);
    if (Kiln::Application* app = owner->application; app != nullptr && app->swapChain != nullptr) {
        // The pipeline is looked up for each present and lives on this stack frame, so the pointer
        // passed below is valid only during the call. Without a shader library the overlay gets
        // null instead of an empty pipeline.
        const Kiln::OverlayPipeline pipeline = app->shaderLibrary != nullptr
                                                   ? Kiln::PresentRenderer::overlayPipeline(*app->shaderLibrary)
                                                   : Kiln::OverlayPipeline{};
        draw_performance_overlay(*owner, list, app->swapChain->getWidth(), app->swapChain->getHeight(), owner->device,
                                 app->shaderLibrary != nullptr ? &pipeline : nullptr);
    }
    // This has to stay last: commands recorded after the copy would be missing from the captured
    // image.
    copy_presented_image(*owner, list, framebuffer);
}

// Tells the earlier callback first, then drops what the diagnostics hold on the device.
void renderer_device_released() {
    FrameDiagnostics* owner = renderer_callback_owner.load();
    if (owner == nullptr) return;
    if (owner->saved_device_released != nullptr) owner->saved_device_released();
    owner->release_device_objects();
}

// Maps a host result to its support-log line. The codes for a bad rate, a missing window and bad
// spans have no case of their own and fall to the default, "invalid-config".
const char* setup_tag(std::uint32_t code) noexcept {
    switch (code) {
    case host_result::ok: return "renderer_setup=ready";
    case host_result::libraries_missing: return "renderer_setup=libraries-missing";
    case host_result::invalid_api: return "renderer_setup=invalid-api";
    case host_result::api_unavailable: return "renderer_setup=api-unavailable";
    case host_result::device_unavailable: return "renderer_setup=device-unavailable";
    case host_result::hook_unavailable: return "renderer_setup=hook-unavailable";
    case host_result::exception: return "renderer_setup=exception";
    case host_result::override_required: return "renderer_setup=override-required";
    default: return "renderer_setup=invalid-config";
    }
}

/// "<key>=<value>", at most 48 bytes.
void append_line(std::string_view key, std::string_view value) {
    std::string line;
    line.append(key).append("=").append(value);
    // Cuts the text to 47 characters, which with a terminator makes the 48 bytes. A longer value
    // loses its end, while the key survives as long as it is shorter than that.
    if (line.size() > 47) line.resize(47);
    diagnostics::append_support_log(line);
}

void release_host(RendererHost* host) noexcept { destroy_renderer_host(host); }

// An empty handle still needs a deleter, as the handle type stores a function pointer and cannot
// be default-constructed.
RendererHostHandle no_host() { return RendererHostHandle(nullptr, &release_host); }

/// The application's pacing for a target rate (0: none), the unlimited mode and VSync; true when
/// the presentation is paced (it has a target or is unlimited).
bool configure_presentation(Kiln::Application& app, std::uint32_t rate, bool unlimited, bool vsync) noexcept {
    // For example rate 120 with VSync and not unlimited gives Manual, target 120, SkipBuffering,
    // flags 1 and true. Rate 0 and not unlimited gives Original, Console and false.
    const bool paced = rate != 0 || unlimited;
    app.userConfiguration.refreshRate =
        paced ? Kiln::UserConfiguration::RefreshRate::Manual : Kiln::UserConfiguration::RefreshRate::Original;
    // With no rate the target is still set, to 60, so a rate left from earlier settings does not
    // linger when the running host is retuned.
    app.userConfiguration.refreshRateTarget = rate != 0 ? static_cast<std::int32_t>(rate) : 60;
    app.enhancementConfiguration.presentationMode =
        paced ? Kiln::PresentationMode::SkipBuffering : Kiln::PresentationMode::Console;
    // Both bits are replaced in one atomic step, so a reader never sees the new VSync bit with the
    // old unlimited bit. VSync and unlimited together give 3.
    presentation_pacing_flags.exchange((vsync ? 1u : 0u) | (unlimited ? 2u : 0u));
    return paced;
}

bool core_parts_present(const Kiln::Application& app) noexcept {
    return app.interpreter != nullptr && app.state != nullptr && app.device != nullptr && app.renderInterface != nullptr;
}

}  // namespace

// The elements follow the register order given with ViRegisterBlock, so element 2, 0x140, is a
// width of 320 pixels, and elements 1 and 4 are the zero origin and current line.
ViRegisterBlock ntsc_vi_defaults() noexcept {
    return {0x320E, 0, 0x140, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF, 0x000E0204, 0x200,
            0x400};
}

// Accepts a host abandoned at any stage of creation, which is why each part is tested before use.
// The order matters: hook context, application end, callback slot, diagnostics, application, host.
void destroy_renderer_host(RendererHost* host) noexcept {
    if (host == nullptr) return;
    // The hook context was made with a pointer to the application, so it goes while the
    // application still exists.
    if (host->hook_cell != nullptr) destroy_game_hook_context(*host->hook_cell);
    host->hook_cell.reset();
    // The application ends before the callback ownership is given back, as its threads may still
    // call them.
    if (host->application_created && host->application != nullptr) host->application->end();
    diagnostics::flush_blur_audit();
    if (FrameDiagnostics* owned = host->diagnostics.get(); owned != nullptr) {
        // A failed exchange overwrites `expected` with the current owner, hence the copy. It fails
        // for a host that was refused because another one held the slot, and the other host's
        // callbacks and pending capture then stay untouched.
        FrameDiagnostics* expected = owned;
        if (renderer_callback_owner.compare_exchange_strong(expected, nullptr)) {
            // No capture outlives its host: the next host's present worker starts without one.
            capture_pending.store(0);
            // Puts back the callbacks that were installed before this host's, so the renderer no
            // longer calls into the diagnostics destroyed below.
            Kiln::setRendererCallbacks(owned->saved_device_created, owned->saved_present_commands,
                                       owned->saved_device_released);
        }
    }
    host->recorded_ranges.clear();
    host->written_back_ranges.clear();
    // The diagnostics hold a raw pointer to the application and therefore go before it.
    host->diagnostics.reset();
    host->application.reset();
    // No clean image or payload outlives its host, also when its device never came up.
    release_presentation_captures();
    delete host;
}

RendererHostHandle create_renderer_host(const RendererHostParams& params, std::uint32_t& code) {
    const std::uint32_t api = params.graphics_api;
    // Logged before any check, so that a refused request also shows what was asked for.
    append_line("renderer_requested", api == 0 ? "auto" : api == 1 ? "d3d12" : api == 2 ? "vulkan" : "invalid");
    diagnostics::append_support_log(params.window_has_launcher_root ? "renderer_host=launcher"
                                                                    : "renderer_host=standalone");
    // Sets the caller's code, logs the matching tag and yields the empty handle. Returning it from
    // inside the try block also destroys the local `host`, after the line has been logged.
    const auto fail = [&code](std::uint32_t result) {
        code = result;
        diagnostics::append_support_log(setup_tag(result));
        return no_host();
    };
    if (api > 2) return fail(host_result::invalid_api);
    // Accepts 0 and 60 to 1000: 59 and 1001 are refused, 60 and 1000 pass.
    if ((params.target_rate >= 1 && params.target_rate <= 59) || params.target_rate >= 1001)
        return fail(host_result::bad_rate);
    if (params.window == nullptr) return fail(host_result::no_window);
    // The copies below read fixed sizes without further checks, so the spans are measured here.
    // The RAM image must match exactly, while the game image may be longer than its 64-byte
    // header.
    if (params.game_image.size() < 64 || params.renderer_ram.size() != renderer_ram_size || params.vi_registers == nullptr)
        return fail(host_result::bad_span);

    // Declared outside the try block so that it is still alive in the catch handler and is torn
    // down by its deleter on each failing return.
    RendererHostHandle host(nullptr, &release_host);
    try {
        host.reset(new RendererHost());
        RendererHost& h = *host;
        h.developer_mode = params.developer_mode;
        h.write_back = params.write_back;
        h.gpu_copy_off = params.gpu_copy_off;
        std::memcpy(h.cartridge_header.data(), params.game_image.data(), h.cartridge_header.size());
        if (const std::uint32_t r = copy_rdram_image(params.renderer_ram, h.ram_image.span(), params.ram_copy_mode);
            r != 0)
            return fail(r);
        // The shadow and the snapshot are taken from the host's own image, not from the caller's
        // RAM, so all three start out identical.
        std::memcpy(h.shadow.data(), h.ram_image.data(), renderer_ram_size);
        h.hook_settings = params.hook_settings;
        std::memcpy(h.snapshot.data(), h.ram_image.data(), renderer_ram_size);
        h.snapshot_span = h.snapshot.span();

        Kiln::ConsoleLinks links{};
        // The application receives raw pointers into the host, which therefore has to outlive it.
        // The host sits on the heap, so moving the handle leaves these addresses valid.
        links.window = params.window;
        links.header = h.cartridge_header.data();
        links.rdram = h.ram_image.data();
        links.dmem = h.dmem.data();
        links.imem = h.imem.data();
        links.miIntr = &h.mi_interrupt;
        for (std::size_t i = 0; i < links.rcpRegisters.size(); i++) links.rcpRegisters[i] = &h.dp_registers[i];
        // These point into the caller's array, not at a copy: later register writes are visible to
        // the renderer, and the array must live as long as the host.
        for (std::size_t i = 0; i < links.viRegisters.size(); i++) links.viRegisters[i] = &params.vi_registers[i];
        links.checkInterrupts = [] {};
        Kiln::ApplicationOptions options;
        options.appId = L"zvk-native";
        h.application = ApplicationHandle(new Kiln::Application(links, options),
                                          ApplicationDelete{[](Kiln::Application* a) noexcept { delete a; }});
        Kiln::Application& app = *h.application;
        // Only ever switches the copy off; otherwise the application's own default stands.
        if (h.gpu_copy_off) app.emulatorConfiguration.copyWithGPU = false;

        h.diagnostics = std::make_unique<FrameDiagnostics>(
            process_frame_diagnostics_environment(params.video_settings_folder));
        FrameDiagnostics& diagnostics = *h.diagnostics;
        diagnostics.application = &app;
        // Claimed before the capture starts: a second host must leave the first one's capture
        // as the one the presenter reports to.
        FrameDiagnostics* empty = nullptr;
        if (!renderer_callback_owner.compare_exchange_strong(empty, &diagnostics))
            return fail(host_result::hook_unavailable);
        diagnostics.start(params.window, params.target_rate, params.unlimited, params.vsync);
        // The current callbacks must be read before the new ones are installed. Read afterwards,
        // each would be saved as its own predecessor and call itself without end.
        diagnostics.saved_device_created = Kiln::deviceCreatedCallback();
        diagnostics.saved_present_commands = Kiln::presentRecordedCallback();
        diagnostics.saved_device_released = Kiln::rendererEndedCallback();
        // Installed ahead of app.setup, so the device callback is already in place when set-up
        // makes the device.
        Kiln::setRendererCallbacks(&renderer_device_created, &renderer_present_commands, &renderer_device_released);

        Kiln::UserConfiguration& user = app.userConfiguration;
        user.graphicsAPI = api == 1   ? Kiln::UserConfiguration::GraphicsAPI::D3D12
                           : api == 2 ? Kiln::UserConfiguration::GraphicsAPI::Vulkan
                                      : Kiln::UserConfiguration::GraphicsAPI::Automatic;
        user.idleWorkActive = params.idle_work_active;
        user.developerMode = params.developer_mode;
        const bool paced = configure_presentation(app, params.target_rate, params.unlimited, params.vsync);

        if (diagnostics::blur_audit_enabled())
            diagnostics::BlurSourceAudit::instance().start(params.target_rate, params.unlimited, params.vsync,
                                                           params.video_config, diagnostics::system_time_ticks());

        // The application keeps pointers to process-wide objects here, not to members of the host,
        // so they stay valid across hosts.
        app.presentationFlags = &presentation_pacing_flags;
        app.capturePending = &capture_pending;
        app.readBudget = &present_pacing_record();
        // Set before set-up runs, so that a set-up failing halfway is still ended by
        // destroy_renderer_host.
        h.application_created = true;
        const std::int32_t setup = app.setup(params.window_thread);
        // Set-up has its own numbering, translated here to host results; an unlisted value counts
        // as an exception.
        switch (setup) {
        case 0: break;
        case 1: return fail(host_result::libraries_missing);
        case 2: return fail(host_result::invalid_api);
        case 3: return fail(host_result::api_unavailable);
        case 4: return fail(host_result::device_unavailable);
        default: return fail(host_result::exception);
        }
        const std::int32_t chosen = app.createdGraphicsAPI;
        append_line("renderer_selected", chosen == 0 ? "d3d12" : chosen == 1 ? "vulkan" : chosen == 2 ? "metal" : "unknown");
        // The two numberings are offset by one: a request of 2 (Vulkan) is met by a created value
        // of 1. Automatic, 0, accepts whichever API was created, while an explicit request does
        // not settle for another.
        if ((api == 1 && chosen != 0) || (api == 2 && chosen != 1)) return fail(host_result::override_required);
        if (!core_parts_present(app)) return fail(host_result::libraries_missing);
        if (app.state != nullptr) app.state->cpuOverlayRetention = &submit_overlay_retention();
        h.ready = true;
        if (h.hook_cell != nullptr) destroy_game_hook_context(*h.hook_cell);
        // Throws for an unsupported presentation clock, such as a VI rate of 45. The handler below
        // then answers with the exception code, although "renderer_selected" has already been
        // logged.
        h.hook_cell = create_game_hook_context(&app, paced, h.hook_settings);
        // Captures the host by reference, which holds because the function is stored in that same
        // host. It reads the framebuffer list at each call and leaves out empty ranges; a 320 x
        // 240 16-bit image at 0x100000 gives 0x100000 up to, not including, 0x125800.
        h.framebuffer_ranges = [&h] {
            std::vector<ByteRange> ranges;
            if (h.application == nullptr || h.application->state == nullptr) return ranges;
            for (const auto& [address, framebuffer] : h.application->state->framebufferManager.framebuffers)
                if (framebuffer.address < framebuffer.addressEnd)
                    ranges.push_back({framebuffer.address, framebuffer.addressEnd});
            return ranges;
        };
    } catch (...) {
        return fail(host_result::exception);
    }
    code = host_result::ok;
    diagnostics::append_support_log(setup_tag(code));
    return host;
}

RendererHostHandle open_renderer_host(const RendererHostParams& params, std::uint32_t& code) {
    // Lives until the function returns, so it covers the whole creation, including the teardown of
    // a host that failed.
    const platform::SilencedStandardOutput silenced;
    // If the output could not be silenced, creation is not attempted at all.
    if (!silenced.active()) {
        code = host_result::exception;
        return no_host();
    }
    return create_renderer_host(params, code);
}

PresentationCounters read_presentation_counters(const RendererHost* host) noexcept {
    PresentationCounters out;
    if (host == nullptr || host->hook_cell == nullptr || host->hook_cell->context == nullptr) return out;
    // The hook counters come from the context, whereas the flush time below is kept on the host
    // itself.
    snapshot_hook_counters(host->hook_cell.get(), out.hook);
    out.framebuffer_flush_us = host->framebuffer_flush_us;
    return out;
}

std::string submission_failure_detail(std::uint32_t result, std::uint32_t data_pointer, std::uint32_t data_size,
                                      const HookFault& fault) {
    char detail[192];
    // For example result 13 on command F1000000 12345678 at offset 0x1408 contains "submit-13-"
    // and "-r00001408-wf1000000-12345678-". Signed fields are cast to unsigned, so a negative one
    // prints as its two's complement. snprintf cuts at the buffer's end and still terminates the
    // text.
    std::snprintf(detail, sizeof detail, "submit-%u-c%08x-n%x-r%08x-w%08x-%08x-q%u-d%08x-s%08x-t%u-l%016llx-%04x", result,
                  data_pointer, data_size, static_cast<std::uint32_t>(fault.offset), fault.w0, fault.w1,
                  static_cast<std::uint32_t>(fault.code), fault.value, fault.detail,
                  static_cast<std::uint32_t>(fault.triangle), static_cast<unsigned long long>(fault.loaded_mask_low),
                  static_cast<unsigned>(fault.loaded_mask_high));
    return detail;
}

std::uint64_t read_hook_command_count(const RendererHost* host) noexcept {
    if (host == nullptr || host->hook_cell == nullptr || host->hook_cell->context == nullptr) return 0;
    return host->hook_cell->context->command_count;
}

void apply_presentation_settings(RendererHost* host, const VideoSettings& applied, const VideoSettings& next) {
    if (host == nullptr || host->application == nullptr) return;
    // Blur and the graphics API alone change nothing the running presentation holds.
    if (next.mode == applied.mode && next.vsync == applied.vsync &&
        (next.mode != video_mode::custom || next.fps == applied.fps))
        return;
    const std::uint32_t rate = next.mode == video_mode::custom ? next.fps : 0;
    const bool unlimited = next.mode == video_mode::unlimited;
    const bool paced = rate != 0 || unlimited;
    // True only when exactly one side is the original mode. Switching between custom and unlimited
    // keeps the existing hook context and what it has gathered.
    if ((applied.mode == video_mode::original) != (next.mode == video_mode::original) && host->hook_cell != nullptr)
        rebuild_game_hook_context(*host->hook_cell, paced);
    Kiln::Application& app = *host->application;
    configure_presentation(app, rate, unlimited, next.vsync);
    // configure_presentation only writes the configuration fields; these two calls make the
    // running application take them up.
    app.updateUserConfiguration(false);
    app.updateEnhancementConfiguration();
    if (host->diagnostics != nullptr) host->diagnostics->set_enhanced_presentation(paced);
    // Pacing measured at the old rate says nothing about the new one, so it starts afresh.
    reset_present_pacing();
    if (diagnostics::blur_audit_enabled())
        diagnostics::BlurSourceAudit::instance().set_presentation(rate, unlimited, next.vsync);
}

std::uint32_t active_graphics_api(const RendererHost* host) noexcept {
    if (host == nullptr || host->application == nullptr) return 0;
    // Turns the application's numbering into the one requests use: created 0 becomes 1 and 1
    // becomes 2. A value outside those two reads as 0, the same answer as without a host.
    switch (host->application->createdGraphicsAPI) {
    case 0: return 1;
    case 1: return 2;
    default: return 0;
    }
}

bool attach_gpu_timing(RendererHost* host) {
    // Evaluated left to right, so the diagnostics are reached only once the host is known to
    // exist.
    return host != nullptr && host->diagnostics != nullptr && host->diagnostics->attach_gpu_timing();
}

GpuTimingTotals read_gpu_timing(const RendererHost* host) {
    if (host == nullptr || host->diagnostics == nullptr) return {};
    return host->diagnostics->read_gpu_timing();
}

WorkloadTimingTotals read_frame_timing(const RendererHost* host) {
    if (host == nullptr || host->diagnostics == nullptr) return {};
    return host->diagnostics->read_frame_timing();
}

}  // namespace zvk::graphics
