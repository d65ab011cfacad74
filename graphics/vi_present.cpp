/*
 * Runs the display side of a VI field: it services the window and the audio, picks the
 * framebuffer, latches the field's registers and has the image imported and presented. The steps
 * share the session's graphics state, so the field toggle must come before the latch and the latch
 * before the present. A successful present clears the mark of a valid colour image, and later
 * fields present nothing until it is set again. Captures, timings and traces are taken around that
 * present. Guest calls that set modes, blanking or special features change the same registers
 * between fields.
 */
#include "graphics/vi_present.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "host/input_devices.h"
#include "host/host_window_service.h"
#include "graphics/graphics_session.h"
#include "game/bindings/bindings.h"
#include "graphics/graphics.h"
#include "platform/thread_time.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::graphics {

namespace {

namespace category = diagnostics::trap_category;

// Nine common words take 36 bytes and two fields of five words take 40, so 76 of the 80 bytes are
// read.
constexpr std::uint32_t vi_mode_record_bytes = 80;
constexpr std::uint64_t host_stage_threshold_us = 1'000;
constexpr std::size_t vi_origin = 1, vi_width = 2, vi_current = 4;

// Rounds down, so 1,999 ns count as 1. The times must be in order, because a negative difference
// would become a huge unsigned value.
std::uint64_t elapsed_us(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) / 1000;
}

bool host_stages_armed(const GraphicsSession& state) {
    return state.input.controls_reload.stage_profiling && state.gameplay_trace.recording();
}

/// The frame capture of this present: every 60th frame in play, the last fields of a probe run.
bool capture_this_present(const GraphicsSession& state) {
    if (state.frame_capture_path.empty()) return false;
    const execution::GuestProgress& progress = state.execution.progress;
    // The counter rises after a successful present, so this one would be number presented_frames +
    // 1. The first capture comes when the counter stands at 59, and failed presents do not count.
    if (state.play) return (state.graphics_state.presented_frames + 1) % 60 == 0;
    return progress.vi_retraces + 2 >= state.retrace_target;
}

constexpr std::uint32_t transition_level = 341, cinematic_level = 127;
constexpr std::uint64_t cinematic_window_fields = 180;
constexpr std::size_t cinematic_image_limit = diagnostics::transition_queue_limit;

/// The cutscene flash capture: the window of fields after the first level transition, during
/// which every present is captured as a cinematic image.
bool capture_cinematic_image(GraphicsSession& state) {
    GraphicsState& g = state.graphics_state;
    if (!state.cutscene_flash_capture || state.rdram_capture_path.empty()) return false;
    const game::GameMemoryContext memory(host::session_guest_ram(state.input), true);
    const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
    bool active = level == cinematic_level;
    // Level 341 arms the capture and is active while its countdown is not zero. Level 127 is
    // active by itself, but without an earlier 341 the window stays shut.
    if (level == transition_level) {
        g.cinematic_armed = true;
        active = memory.read_resident_u8("globals.transitionCountdown", 0) != 0;
    }
    const std::uint64_t retraces = state.execution.progress.vi_retraces;
    // The open flag is not cleared here, so a later transition does not move the end. A window
    // opened at retrace 1000 ends at 1180, and both ends count.
    if (active && g.cinematic_armed && !g.cinematic_window_open) {
        g.cinematic_window_open = true;
        g.cinematic_window_end = retraces + cinematic_window_fields;
        if (state.gameplay_trace.recording())
            state.gameplay_trace.record("cinematic-image-window", {retraces, level, cinematic_image_limit});
    }
    // Leaving both levels pauses the capture without closing the window, so coming back before its
    // end resumes it.
    return g.cinematic_window_open && (level == transition_level || level == cinematic_level) &&
           retraces <= g.cinematic_window_end && g.cinematic_images.size() < cinematic_image_limit;
}

/// Every step-th pixel of every step-th row of the captured frame (step = ceil(width / 320)), as RGB.
void keep_cinematic_image(GraphicsSession& state) {
    const graphics::FrameCaptureImage frame = graphics::read_frame_capture_image(state.graphics_state.renderer_host.get());
    const std::uint64_t w = frame.width, h = frame.height, pitch = frame.pitch;
    // The order matters: a zero height is ruled out before the division, w is limited to 8192
    // before 4 * w is formed, and the division shows that pitch * h cannot overflow before it is
    // computed.
    if (w == 0 || h == 0 || w > 8192 || h > 8192 || pitch < 4 * w || pitch > UINT64_MAX / h ||
        pitch * h != frame.byte_count || frame.bytes == nullptr)
        return;
    // One step for both axes keeps the picture's shape: (1920 + 319) / 320 = 6, so 1920 x 1080
    // becomes 320 x 180.
    const std::uint64_t step = (w + 319) / 320;
    diagnostics::TransitionImage image;
    image.id = state.execution.progress.vi_retraces;
    // Rounded up so that the size matches what the loops append: width 1001 with step 4 gives 251
    // pixels, the last one at x = 1000.
    image.width = static_cast<std::uint32_t>((w + step - 1) / step);
    image.height = static_cast<std::uint32_t>((h + step - 1) / step);
    image.pixels.reserve(std::size_t{image.width} * image.height * 3);
    std::uint64_t white = 0;
    for (std::uint64_t y = 0; y < h; y += step) {
        for (std::uint64_t x = 0; x < w; x += step) {
            const std::uint8_t* p = frame.bytes + y * pitch + 4 * x;
            // The captured bytes are in blue, green, red order, so they are swapped here.
            image.pixels.insert(image.pixels.end(), {p[2], p[1], p[0]});
            if (p[0] >= 240 && p[1] >= 240 && p[2] >= 240) white += 1;
        }
    }
    if (state.gameplay_trace.recording())
        state.gameplay_trace.record("cinematic-image", {image.id, image.width, image.height, white});
    // The move comes last because the trace above still reads the image's fields.
    state.graphics_state.cinematic_images.push_back(std::move(image));
}

// The pointer tables follow the order of the words in guest memory, so reordering them would load
// values into the wrong members. On false the mode may be partly filled and must not be used.
bool read_mode_record(const guest_os::GuestMemoryView& view, std::uint32_t m, graphics::ViModeRecord& mode) {
    std::uint32_t* const common[] = {&mode.control, &mode.width,   &mode.burst,   &mode.v_sync,   &mode.h_sync,
                                     &mode.leap,    &mode.h_start, &mode.x_scale, &mode.v_current};
    std::uint32_t offset = graphics::vi_mode_common_offset;
    for (std::uint32_t* word : common) {
        if (!guest_os::read_guest_word(view, m + offset, *word)) return false;
        offset += 4;
    }
    for (std::size_t f = 0; f < mode.fields.size(); f++) {
        graphics::ViFieldRegisters& field = mode.fields[f];
        std::uint32_t* const words[] = {&field.origin_offset, &field.y_scale, &field.v_start, &field.v_burst,
                                        &field.interrupt_line};
        offset = graphics::vi_mode_field_offset + static_cast<std::uint32_t>(f) * graphics::vi_mode_field_stride;
        for (std::uint32_t* word : words) {
            if (!guest_os::read_guest_word(view, m + offset, *word)) return false;
            offset += 4;
        }
    }
    return true;
}

}  // namespace

void process_vi_field(GraphicsSession& state, std::uint32_t guest_address) {
    const execution::GuestProgress& progress = state.execution.progress;
    const diagnostics::HostStageScope scope(state.gameplay_trace, "host-profile-video",
                                            state.input.controls_reload.stage_profiling, progress.vi_retraces,
                                            progress.controller_polls);
    // Closing the game window ends a play run at the field after its close request.
    if (state.play || state.realtime_replay) {
        host::service_host_window(state.input);
        if (state.input.stop_request) state.finish_play_session();
    }
    // Stands before the early returns below, so the audio is pumped on fields that show no picture
    // too.
    if (!audio::pump_vi_field(state.audio_pump)) diagnostics::fail_closed_trap(state.trap, category::audio, "host-device", guest_address);

    GraphicsState& g = state.graphics_state;
    const guest_os::DispatchSession& s = state.dispatch;
    // A framebuffer waiting to be shown goes before the current one. The mask drops the segment
    // bits, so 0x80200000 becomes 0x200000.
    const std::uint32_t framebuffer = (s.next_framebuffer != 0 ? s.next_framebuffer : s.current_framebuffer) & 0xFFFFFFu;
    // Without a valid colour image there is nothing new to show, and this field leaves the
    // registers alone.
    if (g.renderer_host == nullptr || !g.color_image_valid || framebuffer == 0) return;
    // The colour image stays marked valid on this path, so a later field can still present it.
    if (!graphics::is_tracked_framebuffer(g.renderer_host.get(), framebuffer)) {
        if (state.gameplay_trace.recording())
            state.gameplay_trace.record("present-skip", {progress.vi_retraces, progress.controller_polls,
                                                         progress.completed_updates, framebuffer, g.color_image});
        return;
    }
    // The two fields of an interlaced mode alternate.
    std::uint32_t& current = g.vi_registers[vi_current];
    // Must come before the latch, which picks the field by this register: in an interlaced mode 2
    // selects the second field record and 0 the first. Skipped fields return earlier and do not
    // toggle it.
    current = current == 0 ? 2 : 0;
    if (!latch_vi_field(state, framebuffer))
        diagnostics::fail_closed_trap(state.trap, category::renderer, "vi-field", guest_address);
    present_vi_field(state, guest_address, framebuffer, 0);
}

bool latch_vi_field(GraphicsSession& state, std::uint32_t framebuffer) {
    const bool timed = host_stages_armed(state);
    std::chrono::steady_clock::time_point start{};
    platform::ThreadCycles cycles{};
    if (timed) {
        start = std::chrono::steady_clock::now();
        cycles = platform::thread_cycle_time();
    }
    GraphicsState& g = state.graphics_state;
    const bool latched = graphics::latch_vi_field(g.vi_registers, g.vi_fields, framebuffer);
    if (timed) {
        const std::uint64_t us = elapsed_us(start, std::chrono::steady_clock::now());
        if (us >= host_stage_threshold_us) {
            const platform::ThreadCycles now = platform::thread_cycle_time();
            // The difference is taken only from two valid readings in order, since it would wrap
            // otherwise. The last value of the trace entry tells a measured 0 from a missing one.
            const bool valid = cycles.valid && now.valid && now.cycles >= cycles.cycles;
            const execution::GuestProgress& progress = state.execution.progress;
            state.gameplay_trace.record("host-profile-vi", {progress.vi_retraces, progress.controller_polls, us,
                                                            valid ? now.cycles - cycles.cycles : 0, valid ? 1u : 0u});
        }
    }
    return latched;
}

void present_vi_field(GraphicsSession& state, std::uint32_t guest_address, std::uint32_t framebuffer, std::uint8_t flags) {
    GraphicsState& g = state.graphics_state;
    const execution::GuestProgress& progress = state.execution.progress;
    state.stage_point("graphics-present-begin");
    const auto start = std::chrono::steady_clock::now();

    // Called at every present, even if a capture is due anyway, because it also arms and opens the
    // window. It must therefore not move behind the other condition of the next line.
    const bool cinematic = capture_cinematic_image(state);
    const bool capture = cinematic || capture_this_present(state);
    g.last_graphics_result = graphics::import_vi_image(
        g.renderer_host.get(), capture, {state.timing.rdram, graphics::guest_ram_size}, flags != 0,
        {progress.vi_frames, progress.last_vi_clock, graphics::guest_clock_rate});
    // Has to follow the import directly: the frame read back there is the one this present
    // captured.
    if (cinematic && g.last_graphics_result == 0) keep_cinematic_image(state);

    // Taken after the cinematic copy, so the present time includes it. The interval runs from the
    // end of one present to the end of the next.
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t elapsed = elapsed_us(start, now);
    g.present_us += elapsed;
    g.present_max_us = std::max(g.present_max_us, elapsed);
    std::uint64_t interval = 0;
    if (g.last_present_valid) {
        interval = elapsed_us(g.last_present, now);
        g.present_interval_max_us = std::max(g.present_interval_max_us, interval);
    }
    if (state.gameplay_trace.recording())
        state.gameplay_trace.record("present", {progress.vi_retraces, progress.controller_polls,
                                                progress.completed_updates, elapsed, interval, framebuffer});
    if (state.gameplay_trace.recording()) {
        const CinematicPresentState present{progress.vi_retraces,
                                            g.cutscene_window_end,
                                            framebuffer,
                                            g.color_image,
                                            g.vi_registers,
                                            state.dispatch.vi_black,
                                            state.input.input_poll.cutscene_record.armed};
        // The level is passed as a function, so guest memory is read only if the recorder calls
        // it.
        record_cinematic_present_state(state.gameplay_trace, present, [&state] {
            return game::GameMemoryContext(host::session_guest_ram(state.input), true)
                .read_resident_u32("globals.currentLevel", 0);
        });
    }
    g.last_present = now;
    g.last_present_valid = true;
    if (state.timing_trace.healthy()) {
        const auto now_us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
        // Both lines fit: the longer one needs at most 8 + 4 * 20 + 4 + 8 + 1 = 101 characters.
        // The lengths returned by snprintf are therefore the lengths written.
        char line[192];
        int n = std::snprintf(line, sizeof line, "present-qpc\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n",
                              progress.vi_frames, progress.vi_retraces, now_us);
        state.timing_trace.write(line, static_cast<std::size_t>(n));
        n = std::snprintf(line, sizeof line, "present\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%x\n",
                          progress.vi_frames, progress.vi_retraces, elapsed, interval, framebuffer);
        state.timing_trace.write(line, static_cast<std::size_t>(n));
    }
    state.stage_point("graphics-present-end");

    // The timings and traces above are kept for failed presents too, but only a success counts as
    // a frame and uses up the colour image.
    if (g.last_graphics_result == 0) {
        g.presented_frames += 1;
        g.color_image_valid = false;
        return;
    }
    char detail[96];
    std::snprintf(detail, sizeof detail, "present-%u-%08x-%08x-%08x", g.last_graphics_result, g.vi_registers[vi_origin],
                  g.color_image, g.vi_registers[vi_width]);
    diagnostics::fail_closed_trap(state.trap, category::renderer, detail, guest_address);
}

bool validate_vi_mode(GraphicsSession& state, const guest_os::GuestMemoryView& view, std::uint32_t mode) {
    // The whole record must be KSEG0 RAM the view can read.
    if (mode < execution::kseg0_base || mode > execution::kseg0_base + execution::rdram_size - vi_mode_record_bytes ||
        (mode & 3u) != 0)
        return false;
    graphics::ViModeRecord record;
    // Everything is read and checked before the registers are touched, so a refused mode leaves
    // the previous one in force.
    if (!read_mode_record(view, mode, record) || !graphics::vi_mode_acceptable(record)) return false;
    GraphicsState& g = state.graphics_state;
    // The black state is passed along so that a mode set while the screen is black does not light
    // it up.
    graphics::apply_vi_mode(record, state.dispatch.vi_black, g.vi_registers, g.vi_fields);
    if (state.gameplay_trace.recording())
        state.gameplay_trace.record("vi-mode", {state.execution.progress.vi_retraces, record.control, record.width,
                                                record.h_start, record.fields[0].v_start, record.x_scale,
                                                record.fields[0].y_scale});
    return true;
}

namespace {

// Lets the diagnostics code take captures without knowing the session. It holds a reference, so
// the session must outlive it.
class HostCaptureRenderer final : public diagnostics::CaptureRenderer {
public:
    explicit HostCaptureRenderer(GraphicsSession& state) : m_state(state) {}

    diagnostics::CapturedFrame last_captured_frame() override {
        const graphics::FrameCaptureImage f = graphics::read_frame_capture_image(m_state.graphics_state.renderer_host.get());
        return {f.width, f.height, f.pitch, f.bytes, f.byte_count};
    }
    // Presents again with a capture and without pacing. Unlike present_vi_field, it does not count
    // the frame, clear the colour image's mark or trap on failure; the caller gets the result
    // code.
    int import_vi_image_capture() override {
        const execution::GuestProgress& progress = m_state.execution.progress;
        return static_cast<int>(graphics::import_vi_image(
            m_state.graphics_state.renderer_host.get(), true, {m_state.timing.rdram, graphics::guest_ram_size}, false,
            {progress.vi_frames, progress.last_vi_clock, graphics::guest_clock_rate}));
    }

private:
    GraphicsSession& m_state;
};

}  // namespace

std::unique_ptr<diagnostics::CaptureRenderer> make_capture_renderer(GraphicsSession& state) {
    return std::make_unique<HostCaptureRenderer>(state);
}

// The start held back while black is kept in the field model, so both the registers and the model
// have to be passed.
void apply_vi_black(GraphicsSession& state, bool black) {
    GraphicsState& g = state.graphics_state;
    graphics::apply_vi_black(black, g.vi_registers, g.vi_fields);
}

std::uint32_t apply_vi_special_features(GraphicsSession& state, std::uint32_t flags) {
    GraphicsState& g = state.graphics_state;
    return graphics::apply_vi_special_features(flags, g.vi_registers, g.vi_fields);
}

}  // namespace zvk::graphics
