/*
 * Carries each graphics task of the guest from its start to its completion signal. Preparing a
 * task copies and fixes up guest RAM in a pooled image and queues a record. Submitting drains that
 * queue in order: upload the image, draw, write the results back to guest RAM, then signal
 * completion. An image returns to the pool with its generation and deviations, which the next
 * preparation starts from. The renderer must be set up first, since preparation refuses to work
 * without a host. The RSP bridge class at the end only forwards the native OS's calls to these
 * functions.
 */
#include "graphics/graphics_bridge.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "graphics/graphics_session.h"
#include "graphics/internal/live_video.h"
#include "graphics/internal/submit_profile.h"
#include "graphics/vi_present.h"
#include "graphics/audio_task_bridge.h"
#include "graphics/graphics.h"
#include "host/frontend_window.h"
#include "platform/window_messages.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::graphics {

namespace {

namespace category = diagnostics::trap_category;

constexpr std::uint32_t os_event_sp = 4;
constexpr std::uint32_t os_event_dp = 9;
constexpr const char* frontend_property = "ZvkFrontend";

// The steady clock has no fixed epoch, so readings mean something only relative to others of the
// same run, but they never step backwards, which keeps the unsigned casts of differences valid.
std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint64_t microseconds_since(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

/// True when the low 24 bits leave `room` bytes below 4 MiB.
bool inside_guest_ram(std::uint32_t address, std::uint32_t room) {
    // The top byte is ignored, so cached, uncached and physical forms of an address pass alike.
    // For 0x803FF000 with room 0x1000 the sum is 0x3FF000 + 0x1000 = 0x400000, exactly the limit,
    // and passes; 0x803FF001 fails. Adding in 64 bits keeps a large room from wrapping round to a
    // small sum.
    return (address & 0xFFFFFFu) + std::uint64_t{room} <= graphics::guest_ram_size;
}

/// The pool's last free buffer, taken out of the pool; a new zeroed one when none is free.
graphics::RamImagePoolEntry take_pool_buffer(std::vector<graphics::RamImagePoolEntry>& pool) {
    // Counts down with the test before the decrement, so an empty pool ends the loop at once and
    // the unsigned index never wraps inside the body.
    for (std::size_t i = pool.size(); i-- > 0;) {
        // A count of one means the pool holds the only reference. A higher count means the image
        // is still shared elsewhere, and overwriting it would change what that holder reads.
        if (pool[i].image == nullptr || pool[i].image.use_count() != 1) continue;
        // The entry is moved out before the erase shifts its neighbours down. Its generation,
        // prepared flag and deviations must leave with the image, because they describe what that
        // image holds.
        graphics::RamImagePoolEntry entry = std::move(pool[i]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        return entry;
    }
    graphics::RamImagePoolEntry entry;
    entry.image = std::make_shared<graphics::AlignedImage>();
    return entry;
}

// Does nothing unless a capture path was given; once one is, a capture that can't be written ends
// the run.
void write_renderer_capture(GraphicsSession& state, const graphics::PreparedGraphicsTask& record, std::uint32_t guest_address) {
    if (state.rdram_capture_path.empty()) return;
    if (!diagnostics::write_kiln_rdram_capture(state.trap_captures, {record.image->data(), record.image->size()}))
        diagnostics::fail_closed_trap(state.trap, category::renderer, "kiln-rdram-capture", guest_address);
}

/// The completion the console would signal: the SP task ends, then the SP and DP messages go out.
void complete_task(GraphicsSession& state, std::uint32_t guest_address) {
    guest_os::DispatchSession& s = state.dispatch;
    // The task is ended before the messages are posted, so a guest thread that acts on a message
    // finds the task already finished.
    guest_os::complete_rsp_task(s, guest_address);
    const auto sp = s.event_registrations.find(os_event_sp);
    // The SP message is mandatory: a missing registration or a non-zero post result ends the run,
    // because the game would otherwise wait for a completion that never arrives. The end() test
    // comes first so the iterator is not dereferenced when nothing is registered.
    if (sp == s.event_registrations.end() || s.scheduler->post_message(sp->second.queue, sp->second.message, false) != 0)
        diagnostics::fail_closed_trap(state.trap, category::rsp, "sp-completion", guest_address);
    // A full or invalid DP queue loses the message, as on the console.
    if (const auto dp = s.event_registrations.find(os_event_dp); dp != s.event_registrations.end())
        s.scheduler->post_message(dp->second.queue, dp->second.message, false);
}

// Decides whether a task needs a scene identity, which is built only for interpolation, enhanced
// shadows or a live camera fade. It is asked again for each task because the shadow setting and
// the fades can change during play.
bool scene_identity_wanted(const GraphicsSession& state) {
    const GraphicsState& g = state.graphics_state;
    if (g.interpolation || host::live_game_settings().enhanced_shadows.load() == 1) return true;
    const std::uint64_t updates = state.dispatch.progress().completed_updates;
    return std::any_of(g.player_fades.begin(), g.player_fades.end(),
                       [&](const PlayerFadeEntry& fade) { return player_fade_live(fade, updates); });
}

/// The frame's scene identity on the task's finished image, with the custom mode's timing and the
/// live camera fades whose actor still holds its words.
std::shared_ptr<const PresentationSceneIdentity> build_task_scene_identity(GraphicsSession& state,
                                                                           const AlignedImage& image,
                                                                           std::uint64_t vi_retraces) {
    GraphicsState& g = state.graphics_state;
    PresentationSceneIdentity identity;
    // The view covers the task's own image rather than live guest RAM, so the identity matches
    // what will be drawn even if the game has moved on. The image must therefore be materialized
    // before this runs.
    const SceneMemoryView view{image.data(), static_cast<std::uint32_t>(image.size())};
    build_scene_identity(state.scene_capture, identity, view, vi_retraces, g.overlay_slots);
    const execution::GuestProgress& progress = state.dispatch.progress();
    // Until a VI clock has been recorded, or outside the custom mode, the timing keeps its default
    // value.
    if (g.custom_mode && progress.last_vi_clock != 0)
        identity.timing = {progress.vi_frames, progress.last_vi_clock, 46'875'000};
    append_live_fades(identity, g.player_fades, progress.completed_updates, view);
    return std::make_shared<const PresentationSceneIdentity>(std::move(identity));
}

}  // namespace

// Calling release() empties the handle before the host is destroyed, so the handle's own deleter
// never runs on the same host and a second call finds nothing to destroy.
void release_renderer_host(GraphicsState& g) {
    g.capture_renderer.reset();
    // The session's own destroy, not the handle's: it is the one that made the host.
    if (RendererHost* host = g.renderer_host.release(); host != nullptr) g.host_operations.destroy(host);
}

bool setup_renderer(GraphicsSession& state, const EnvironmentReader& variable) {
    GraphicsState& g = state.graphics_state;
    const platform::WindowHandle window = state.game_window.hwnd;
    const std::uint8_t* guest_ram = state.timing.rdram;
    // These checks come before any state is changed, so a session without guest RAM, a window or a
    // large enough game image keeps its previous renderer state.
    if (guest_ram == nullptr || state.game_image.size() < 64 || window == 0) return false;

    // Zeroing comes first because the copy fills only the guest's 4 MiB; the rest of the
    // renderer's 8 MiB must read as zero.
    g.renderer_ram.assign(graphics::renderer_ram_size, 0);
    std::memcpy(g.renderer_ram.data(), guest_ram, graphics::guest_ram_size);
    g.vi_registers = graphics::ntsc_vi_defaults();

    const graphics::VideoSettingsRead read = graphics::read_video_settings(variable);
    g.video_settings = read.settings;
    const graphics::VideoSettings& settings = g.video_settings;
    g.interpolation = settings.valid && settings.mode != 0;
    g.custom_mode = settings.valid && settings.mode == 1;
    // By now both mode flags are false, since each requires valid settings. Returning here leaves
    // the shared blur and fog values and any existing host untouched.
    if (!settings.valid) {
        diagnostics::append_support_log("renderer_setup=invalid-config");
        std::fputs("Invalid video settings. Check frame rate, VSync and graphics API in ZVK_VIDEO_CONFIG.\n", stderr);
        return false;
    }
    // Published outside the session's graphics state for other code to read. A fog value above 100
    // is not stored, so whatever fog is current stays in force.
    diagnostics::blur_setting().store(settings.blur);
    // The launcher's fog requests (0x801A) change the same value while the game runs.
    if (settings.fog_percent <= 100) host::live_game_settings().fog_percent.store(settings.fog_percent);

    graphics::RendererHostParams params;
    params.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
    const platform::WindowHandle root = platform::window_root(window);
    // True only for a window embedded under a different root that carries the launcher's property.
    // A window that is its own root doesn't count, even with the property set.
    params.window_has_launcher_root = root != window && platform::window_property(root, frontend_property).has_value();
    params.game_image = state.game_image;
    params.renderer_ram = g.renderer_ram;
    // A pointer into the session's register block, not a copy, so the block must stay in place for
    // as long as these parameters are in use.
    params.vi_registers = g.vi_registers.data();
    // Only mode 1 has a rate. With fps 90, mode 1 gives a target of 90 and unlimited false, mode 2
    // gives 0 and unlimited true, and mode 0 gives 0 and false.
    params.target_rate = settings.mode == 1 ? settings.fps : 0;
    params.unlimited = settings.mode == 2;
    params.vsync = settings.vsync;
    params.graphics_api = settings.graphics_api;
    params.hook_settings = graphics::linked_game_hook_settings();
    // Only the exact value 0 turns the idle work off; an unset variable leaves it on.
    params.idle_work_active = variable("ZVK_DIAGNOSTIC_GPU_KEEPALIVE").value_or(std::string()) != "0";
    params.video_settings_folder = graphics::video_settings_folder(variable);
    params.video_config = variable(graphics::video_config_variable).value_or(std::string());
    // Saved before the open, so the parameters are on record whether or not a host results.
    g.renderer_host_params = params;
    std::uint32_t code = 0;
    // The old host goes before the new one opens, so two hosts never exist for the window at the
    // same time.
    release_renderer_host(g);
    g.renderer_host = g.host_operations.open(params, code);
    if (g.renderer_host != nullptr) {
        publish_applied_video(state, 0);
        g.capture_renderer = make_capture_renderer(state);
    }
    g.renderer_status = code;
    // A host can come back together with a non-zero code, so both are tested. The code stays in
    // renderer_status either way.
    return g.renderer_host != nullptr && code == 0;
}

// Queues a record only when every step succeeds; each failure returns false with the queue
// unchanged. The task words are kept in last_task as they are read, so diagnostic() can report a
// task that was refused.
bool prepare_graphics_stages(GraphicsSession& state, const guest_os::GuestMemoryView& ram, std::uint32_t task) {
    GraphicsState& g = state.graphics_state;
    if (g.renderer_host == nullptr || g.renderer_ram.size() != graphics::renderer_ram_size) return false;
    std::array<std::uint32_t, 6> words{};
    // Byte offsets into the guest's task structure, in the order last_task keeps them. For a task
    // at 0x80100000 the display-list pointer, words[4], is read from 0x80100030.
    constexpr std::array<std::uint32_t, 6> offsets = {16, 20, 24, 28, 48, 52};
    for (std::size_t i = 0; i < offsets.size(); i++) {
        if (!guest_os::read_guest_word(ram, task + offsets[i], words[i])) return false;
        g.last_task[i] = words[i];
    }
    const std::uint32_t ucode = words[0], ucode_data = words[2], display_list = words[4], data_size = words[5];
    // The room asked for is what must be readable from each address. A display list at 0x803FFFF8
    // just passes, its eight bytes ending at the 4 MiB limit, so the read of its first word below
    // stays inside RAM.
    if (!inside_guest_ram(ucode, 0x1000) || !inside_guest_ram(ucode_data, 0x800) || !inside_guest_ram(display_list, 8))
        return false;
    g.last_task[6] = display_list;
    // Keeps the low 24 bits and puts the address in the 0x80000000 segment, so 0x00123450 is read
    // at 0x80123450. The word is kept for diagnosis.
    if (!guest_os::read_guest_word(ram, 0x80000000u | (display_list & 0xFFFFFFu), g.last_task[7])) return false;

    const bool profiled = g.function_profile != 0;
    const std::int64_t started = profiled ? steady_nanoseconds() : 0;
    graphics::RamImagePoolEntry buffer = take_pool_buffer(g.ram_image_pool);
    graphics::PreparedGraphicsTask record;
    record.ucode = ucode;
    record.ucode_data = ucode_data;
    record.display_list = display_list;
    record.vi_retraces = state.dispatch.progress().vi_retraces;
    // The fog query here and the overlay below are found by the display list's address exactly as
    // the task gives it, so the dispatcher must have deposited them under that same value before
    // the task is prepared.
    record.fog_query = graphics::take_display_list_fog_query(g.fog_queries, display_list);
    record.task_words = words;
    record.overlay = g.overlay_deposits.take(display_list);
    record.image = std::move(buffer.image);
    // The renderer RAM generation noted when this image last returned to the pool. It must stay
    // paired with the image, because the upload receives both along with the changed ranges.
    record.generation = buffer.generation;

    // Guest RAM is copied page by page, so an unchanged page costs a compare and no range, and a
    // page written by no one since the image last took it costs nothing.
    g.ram_pages.copy_changed({state.timing.rdram, graphics::guest_ram_size}, record.image, &record.changed);
    const std::int64_t captured = profiled ? steady_nanoseconds() : 0;

    graphics::MaterializeContext context;
    context.placements = g.overlay_slots;
    context.sections = graphics::linked_section_tables();
    context.loaded_overlays = &state.cold_overlay.published_sections;
    context.game_image = state.game_image;
    context.guest_window = g.guest_window;
    context.pristine = &g.pristine_overlays;
    // The rejection record lives in the session state so that diagnostic() can still report it
    // after this function has returned false.
    context.reject = &g.materialize_reject;
    // The buffer's prepared flag and deviations describe the image's previous use, while
    // record.deviations receives those of this one. Only buffer.image was moved away above, so the
    // other fields are still valid.
    if (!graphics::materialize_graphics_image(context, record.image->span(), display_list, data_size, &record.changed,
                                              buffer.prepared != 0, buffer.deviations, record.deviations)) {
        // Captures are a diagnostic extra here: their results are not checked, since the
        // preparation has failed anyway. The image is not put back in the pool, so its partly
        // processed contents are not reused through it.
        if (!state.rdram_capture_path.empty()) {
            diagnostics::write_rdram_capture(state.trap_captures);
            diagnostics::write_kiln_rdram_capture(state.trap_captures, record.image->span());
        }
        return false;
    }
    record.prepared = 1;
    graphics::sort_and_merge(record.deviations);
    // The changed ranges come from both the page copy and the materialize step, so they are put in
    // order once both have finished.
    graphics::sort_and_merge(record.changed);
    const std::int64_t materialized = profiled ? steady_nanoseconds() : 0;
    const execution::GuestProgress& progress = state.dispatch.progress();
    if (scene_identity_wanted(state))
        record.scene_identity = build_task_scene_identity(state, *record.image, record.vi_retraces);
    // The last three values are durations in nanoseconds. Readings of 1,000,000, 3,000,000 and
    // 8,000,000 give 2 ms for the RAM copy and 5 ms for materializing; the third covers the scene
    // identity.
    if (profiled && state.gameplay_trace.recording())
        state.gameplay_trace.record("graphics-prepare-stages",
                                    {progress.vi_retraces, progress.controller_polls, data_size,
                                     static_cast<std::uint64_t>(captured - started),
                                     static_cast<std::uint64_t>(materialized - captured),
                                     static_cast<std::uint64_t>(steady_nanoseconds() - materialized)});
    if (state.scene_trace && state.session_timing_trace.recording()) {
        const std::int64_t now_us = steady_nanoseconds() / 1'000;
        const guest_os::DispatchSession& s = state.dispatch;
        state.session_timing_trace.record("scene-buffer-intent",
                                          {progress.vi_retraces, display_list, s.current_framebuffer,
                                           s.next_framebuffer, g.vi_registers[1], progress.vi_frames,
                                           state.timing.clock});
        state.session_timing_trace.record("scene-snapshot-ready", {progress.vi_retraces, state.timing.clock,
                                                                   display_list, data_size,
                                                                   static_cast<std::uint64_t>(now_us)});
    }
    // The record is moved, not copied, so the queue takes over its reference to the image and the
    // pool can't hand that image out while the task waits.
    g.pending_stages.push_back(std::move(record));
    return true;
}

// Draws the queued tasks oldest first. An empty queue returns before anything else, so neither a
// completion nor a live video request is handled then.
void submit_graphics_task(GraphicsSession& state, std::uint32_t guest_address, bool immediate) {
    GraphicsState& g = state.graphics_state;
    if (g.pending_stages.empty()) return;
    guest_os::DispatchSession& s = state.dispatch;
    // With the game's own OS the completion reaches it through the interrupt model instead.
    const bool original_os = s.translated_os;
    // Checked before any drawing, because under the native OS a finished task could not be
    // reported without the scheduler and both event registrations.
    if ((!original_os && (s.scheduler == nullptr || !s.event_registrations.contains(os_event_sp) ||
                          !s.event_registrations.contains(os_event_dp))) ||
        g.renderer_host == nullptr)
        diagnostics::fail_closed_trap(state.trap, category::renderer, "completion-events", guest_address);
    // The buffer the game has queued wins over the one on display. Masking brings it to the form
    // the renderer's colour image address uses, so 0x80200000 becomes 0x200000.
    const std::uint32_t vi_framebuffer = (s.next_framebuffer != 0 ? s.next_framebuffer : s.current_framebuffer) & 0xFFFFFFu;
    graphics::RendererHost* host = g.renderer_host.get();
    const execution::GuestProgress& progress = s.progress();

    for (graphics::PreparedGraphicsTask& record : g.pending_stages) {
        // A skipped task draws nothing but is still counted and completed, since the game waits
        // for its end. That works only where this function signals completion, so under the game's
        // own OS it ends the run.
        if (record.skipped != 0) {
            if (original_os) diagnostics::fail_closed_trap(state.trap, category::renderer, "guest-task-skipped", guest_address);
            g.graphics_tasks += 1;
            complete_task(state, guest_address);
            continue;
        }
        // Captures start one retrace early: with a target of 600 the first is at retrace 599.
        // Adding on the left rather than subtracting on the right keeps a target of 0 from
        // wrapping.
        if (!state.rdram_capture_path.empty() && progress.vi_retraces + 1 >= state.retrace_target)
            write_renderer_capture(state, record, guest_address);
        state.stage_point("graphics-submit-begin");
        const bool profiled = g.function_profile != 0;
        // Each profiled step ends with a steady-clock reading and a sample of the thread.
        std::array<graphics::HostSample, 4> samples{};
        std::array<std::int64_t, 4> steps{};
        // Four marks bound three steps: upload, submit and write-back. Marks are taken even when a
        // failure skips a step, so that step shows up as almost no time.
        const auto mark = [&](std::size_t step) {
            if (!profiled) return;
            samples[step] = graphics::take_host_sample();
            steps[step] = steady_nanoseconds();
        };
        mark(0);
        // Taken even without profiling, because the submit totals are kept for every drawn task.
        const auto t1 = std::chrono::steady_clock::now();
        const graphics::SyncWaitTotals syncBefore = profiled ? graphics::read_sync_wait_totals() : graphics::SyncWaitTotals{};
        // The previous armed state is kept and put back after the submission, so a measurement
        // someone else had armed stays armed.
        const bool wasArmed = profiled && graphics::arm_sync_wait_totals(true);
        // Zero means success. Each later step runs only while the result is still zero, so the
        // first failing step's code survives for the failure detail and diagnostic().
        g.last_graphics_result = graphics::upload_task_ram_image(host, record.image->span(), 1, record.generation,
                                                                 record.changed);
        mark(1);
        if (g.last_graphics_result == 0)
            g.last_graphics_result = graphics::submit_frame(
                host, {record.ucode, record.ucode_data, record.display_list, record.vi_retraces, record.fog_query},
                record.overlay, record.scene_identity);
        mark(2);
        // This writes into live guest RAM, so it has to finish before the task is completed and
        // the game may look at the result.
        if (g.last_graphics_result == 0)
            g.last_graphics_result = graphics::write_back_rendered_ranges(
                host, record.image->span(), {state.timing.rdram, graphics::guest_ram_size});
        mark(3);
        const graphics::HookCounters counters = graphics::read_presentation_counters(host).hook;
        if (g.last_graphics_result == 0) state.host_audio.mark_video_started();
        const std::uint64_t elapsed = microseconds_since(t1);
        const std::uint32_t data_pointer = record.task_words[4];
        const std::uint32_t data_size = record.task_words[5];
        if (state.gameplay_trace.recording())
            state.gameplay_trace.record("submit", {progress.vi_retraces, progress.controller_polls, progress.completed_updates,
                                                   elapsed, data_pointer, data_size, host->framebuffer_flush_us,
                                                   counters.full_sync_us, counters.color_image});
        if (profiled) {
            graphics::arm_sync_wait_totals(wasArmed);
            const graphics::SyncWaitTotals syncAfter = graphics::read_sync_wait_totals();
            if (state.gameplay_trace.recording())
                graphics::trace_profiled_submission(state.gameplay_trace, progress, samples, steps, syncBefore, syncAfter, counters);
        }
        if (g.gpu_timing_traced && state.gameplay_trace.recording()) {
            const graphics::GpuTimingTotals gpu = graphics::read_gpu_timing(host);
            state.gameplay_trace.record("gpu-framebuffer-time", {progress.vi_retraces, progress.controller_polls,
                                                                 gpu.count, gpu.total, gpu.last, gpu.maximum,
                                                                 gpu.failed});
            const graphics::WorkloadTimingTotals work = graphics::read_frame_timing(host);
            state.gameplay_trace.record("gpu-workload-time", {progress.vi_retraces, progress.controller_polls,
                                                              work.count, work.total, work.last, work.maximum,
                                                              work.overflow});
        }
        g.submit_us += elapsed;
        // The totals are updated before the result is checked, so a failing submission is counted
        // in them too.
        g.submit_max_us = std::max(g.submit_max_us, elapsed);
        if (state.timing_trace.is_open()) {
            char line[160];
            // The longest line fits: 6 letters, 8 tabs, five 64-bit numbers of up to 20 digits,
            // three hex words of up to 8 and a newline make 139 characters, plus the terminator.
            // So n is the full length and is within the buffer when passed to the write.
            const int n = std::snprintf(line, sizeof line, "submit\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%x\t%x\t%" PRIu64 "\t%" PRIu64 "\t%x\n",
                                        progress.vi_frames, progress.vi_retraces, elapsed, data_pointer, data_size,
                                        host->framebuffer_flush_us, counters.full_sync_us, counters.color_image);
            state.timing_trace.write(line, static_cast<std::size_t>(n));
        }
        state.stage_point("graphics-submit-end");
        // Failure is handled only after the traces and the stage point, so they also cover the
        // submission that ends the run.
        if (g.last_graphics_result != 0) {
            if (!state.rdram_capture_path.empty()) write_renderer_capture(state, record, guest_address);
            const std::string detail = graphics::submission_failure_detail(g.last_graphics_result, data_pointer,
                                                                           data_size, counters.fault);
            diagnostics::fail_closed_trap(state.trap, category::renderer, detail, guest_address);
        }
        if (state.scene_trace && state.session_timing_trace.recording())
            state.session_timing_trace.record(
                "scene-graphics-work",
                {progress.vi_retraces, state.timing.clock, data_size, graphics::read_hook_command_count(host),
                 counters.matrix_commands, counters.vertices_loaded, counters.triangle_commands,
                 counters.triangles_requested, counters.triangles_drawn, counters.rdp_blocks});
        // A task drawn as soon as it is prepared must draw an image of its own: one the VI shows
        // would be drawn ahead of the frame that owns it.
        if (immediate && (counters.color_image == 0 || counters.color_image == (s.next_framebuffer & 0xFFFFFFu) ||
                          counters.color_image == (s.current_framebuffer & 0xFFFFFFu)))
            diagnostics::fail_closed_trap(state.trap, category::renderer, "auxiliary-target", guest_address);
        g.graphics_tasks += 1;
        g.graphics_commands += graphics::read_hook_command_count(host);
        g.graphics_triangles += counters.triangles_drawn;
        // A ring of 64 entries, where the mask stands in for a modulo and needs a power-of-two
        // size. Write 64 reuses slot 0 and write 130 lands in slot 2; the write counter itself is
        // never reduced.
        RecentGraphicsTarget& entry = g.recent_targets[g.recent_target_writes & 63];
        entry = {};
        entry.data_pointer = data_pointer;
        entry.matrix_commands = static_cast<std::uint32_t>(counters.matrix_commands);
        entry.vertices_loaded = static_cast<std::uint32_t>(counters.vertices_loaded);
        entry.guard_band_vertices = static_cast<std::uint32_t>(counters.guard_band_vertices);
        entry.triangles_drawn = static_cast<std::uint32_t>(counters.triangles_drawn);
        // A task that reports no colour image leaves the earlier one waiting, so a frame not yet
        // presented isn't lost.
        if (counters.color_image != 0) {
            // A frame to present at the next field that shows it.
            g.color_image = counters.color_image;
            g.color_image_valid = true;
        }
        entry.color_image = counters.color_image;
        entry.vi_framebuffer = vi_framebuffer;
        g.recent_target_writes += 1;
        // The generation is read after the submission, so it describes the renderer's RAM as this
        // task left it. The image is moved out here, so nothing later in the loop may use
        // record.image.
        g.ram_image_pool.push_back({std::move(record.image), graphics::renderer_ram_generation(host),
                                    std::move(record.deviations), record.prepared});
        // Completion comes last for each task, once its pixels are in guest RAM and its target is
        // recorded.
        if (!original_os) complete_task(state, guest_address);
    }
    // Cleared before the live video request, which does nothing while a task is pending. Nothing
    // may be added to the queue during the loop above, since a growing vector would invalidate the
    // reference to the current record.
    g.pending_stages.clear();
    // Between tasks is where a live video request may rebuild the host.
    apply_live_video_request(state);
}

namespace {

// Holds only a reference to the session, which must outlive the bridge. It adds no state of its
// own: its answers come straight from the pending queue and the last results.
class SessionRspBridge final : public guest_os::RspTaskBridge {
public:
    explicit SessionRspBridge(GraphicsSession& state) noexcept : m_state(state) {}
    // The scene capture record does not exist in this build, so every task is prepared in full.
    bool scene_capture_preparation() const override { return false; }
    bool prepare_graphics_stages(const guest_os::GuestMemoryView& ram) override;
    void append_empty_scene() override {}
    std::size_t scene_records() const override { return m_state.graphics_state.pending_stages.size(); }
    bool last_scene_unsubmitted() const override {
        const auto& queue = m_state.graphics_state.pending_stages;
        // The empty test must come first, because back() on an empty vector is undefined. A
        // skipped last record gives false, as there is no scene in it to draw.
        return !queue.empty() && queue.back().skipped == 0;
    }
    guest_os::GraphicsDiagnosticRecord diagnostic() const override;
    void submit_graphics_task(std::uint32_t guest_address, std::uint32_t flag) override;
    bool run_audio_task(const guest_os::GuestMemoryView& ram) override;

private:
    GraphicsSession& m_state;
};


}  // namespace

bool SessionRspBridge::prepare_graphics_stages(const guest_os::GuestMemoryView& ram) {
    // The namespace qualifier is required: inside the class the plain name finds this member,
    // which hides the free function.
    return graphics::prepare_graphics_stages(m_state, ram, m_state.dispatch.rsp_tasks().loaded_task);
}

guest_os::GraphicsDiagnosticRecord SessionRspBridge::diagnostic() const {
    const GraphicsState& g = m_state.graphics_state;
    const graphics::MaterializeReject& r = g.materialize_reject;
    guest_os::GraphicsDiagnosticRecord record;
    // Readers depend on position: index 0 is the last submission result, 1 and 2 the display-list
    // pointer and size, and 3 onwards the materialize rejection. The task words may belong to a
    // newer task than the result, since preparing updates them before anything is submitted.
    record.values = {g.last_graphics_result, g.last_task[4],    g.last_task[5],     r.reason,
                     r.address,              r.word0,           r.word1,            r.parent_address,
                     r.parent_word0,         r.parent_word1,    r.block_address,    r.parent_segment_base};
    record.frame_count = g.graphics_tasks;
    record.task_words = {g.last_task[4], g.last_task[5]};
    return record;
}

void SessionRspBridge::submit_graphics_task(std::uint32_t guest_address, std::uint32_t flag) {
    // A non-zero flag marks a task drawn as soon as it is prepared, which turns on the check that
    // it doesn't draw into a displayed or queued framebuffer.
    graphics::submit_graphics_task(m_state, guest_address, flag != 0);
}

bool SessionRspBridge::run_audio_task(const guest_os::GuestMemoryView& ram) { return graphics::run_audio_task(m_state, ram); }

std::unique_ptr<guest_os::RspTaskBridge> make_rsp_bridge(GraphicsSession& state) { return std::make_unique<SessionRspBridge>(state); }

}  // namespace zvk::graphics
