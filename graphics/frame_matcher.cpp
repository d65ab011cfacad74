// The frame matcher: at the game's full sync, before the renderer's, it describes every draw call
// of the frame, matches the calls against the frames before and publishes the workload's
// presentation-history record, from which presentation draws the display frames between two
// game frames. The game's own frame-blend pass is passed through, and a frame the blend will
// show again is held.

#include <algorithm>
#include <chrono>
#include <utility>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/hook_support.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "graphics/interpolation_worker.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

using detail::guest_byte;
using detail::guest_word;

namespace {

/// Times the matcher's stages into the context's five accumulators.
class StageTimer {
public:
    StageTimer(Context& c, bool scene, const WorkloadView& workload)
        : m_enabled(diagnostics::interpolation_trace_enabled() || function_profile_enabled()),
          m_context(c),
          m_scene(scene),
          m_workload(workload) {
        if (m_enabled) m_mark = std::chrono::steady_clock::now();
    }

    void mark(std::uint32_t stage) {
        if (!m_enabled) return;
        const auto now = std::chrono::steady_clock::now();
        const auto micros =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - m_mark).count());
        if (stage >= 1 && stage <= 5) m_context.counters.matcher_counters[stage - 1] += micros;
        if (diagnostics::interpolation_trace_enabled())
            diagnostics::write_interpolation_trace("history-stage", m_context.frame_number, stage, m_scene ? 1 : 0, 0,
                                                   static_cast<std::int32_t>(
                                                       m_workload.workload->drawData.worldIndices.size()),
                                                   0.0f, micros, m_workload.call_count());
        m_mark = now;
    }

private:
    bool m_enabled;
    Context& m_context;
    bool m_scene;
    const WorkloadView& m_workload;
    std::chrono::steady_clock::time_point m_mark{};
};

std::uint64_t workload_key(const Kiln::Workload& workload) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
}

std::shared_ptr<PresentationHistoryFrame> fresh_record(const Context& c, std::size_t calls) {
    auto record = std::make_shared<PresentationHistoryFrame>();
    record->rate = c.shape_histories[0].vi_rate;
    record->frame = c.frame_number;
    record->callEntries.assign(calls, CallHistoryEntry{});
    return record;
}

void publish(Kiln::State& state, const Kiln::Workload& workload, std::shared_ptr<PresentationHistoryFrame>&& record,
             std::uint32_t steps) {
    state.setInterpolationSteps(static_cast<std::uint16_t>(steps));
    publish_presentation_history(workload_key(workload), std::move(record));
}

/// A pair that holds the game's scene: 16-bit, at least 320 wide, with a projection rectangle.
bool scene_pair(const Kiln::FramebufferPair& pair) {
    return pair.colorWidth >= 320 && pair.colorSize == 2 && !pair.scissorUnion.isNull();
}

std::span<const Kiln::FramebufferPair> pairs_of(const Kiln::Workload& workload) {
    return {workload.framebufferPairs.data(),
            std::min<std::size_t>(workload.framebufferPairCount, workload.framebufferPairs.size())};
}

/// A guest address the RAM view covers for `bytes` bytes, as an offset.
bool view_offset(const RamView& ram, std::uint32_t address, std::size_t bytes, std::size_t& offset) {
    const std::uint32_t top = address >> 24;
    if (top != 0x00 && top != 0x80 && top != 0xA0) return false;
    offset = address & 0xFFFFFFu;
    return offset != 0 && ram.data != nullptr && offset <= ram.size && bytes <= ram.size - offset;
}

bool guard_holds(const RamView& ram, const game::InstructionGuard& guard) {
    std::size_t offset = 0;
    if (!view_offset(ram, guard.address, 4, offset)) return false;
    const std::uint32_t word = offset % 4 == 0 ? guest_word(ram.data, offset) : 0;
    return word == guard.expected_word;
}

/// The game's frame-blend state is on, read where the code around it proves it is.
bool frame_blend_state_on(const Context& c) {
    const game::PresentationBindings& b = c.settings.bindings;
    std::size_t offset = 0;
    if (!view_offset(c.ram_view, b.renderer_blur_enabled, 1, offset)) return false;
    if (guest_byte(c.ram_view.data, offset) == 0) return false;
    for (const game::InstructionGuard* guard :
         {&b.render_blur_getter0, &b.render_blur_getter1, &b.render_blur_getter2, &b.render_blur_getter3})
        if (!guard_holds(c.ram_view, *guard)) return false;
    return true;
}

// The renderer's pair fields as the hold reads them: the colour image address is the framebuffer
// id, the depth image address the second word, the colour format the flag byte and the format
// word; an empty scissor union is the rectangle-empty byte, and a pair of only fill rectangles has
// bit 0 of its option byte set.
bool held_pair(const Kiln::FramebufferPair& pair) {
    return pair.colorWidth == 320 && pair.colorFormat == 0 && pair.colorSize == 2 && !pair.scissorUnion.isNull() &&
           !pair.scissorUnion.isEmpty() && pair.fillRectanglesOnly == 0;
}

void audit_hold_pairs(const Context& c, const Kiln::Workload& workload, std::uint64_t sequence, std::uint32_t held,
                      std::uint32_t steps) {
    for (const Kiln::FramebufferPair& pair : pairs_of(workload)) {
        const std::uint32_t bits = (pair.scissorUnion.isEmpty() ? 0x1 : 0) | (pair.fillRectanglesOnly != 0 ? 0x2 : 0) |
                                   (pair.scissorUnion.isNull() ? 0x4 : 0) |
                                   (held != 0 && pair.colorAddress == held ? 0x8 : 0);
        diagnostics::append_blur_audit_row({c.frame_number, sequence, 5, pair.colorAddress, pair.depthAddress,
                                            pair.colorWidth, pair.colorSize, pair.colorFormat, pair.colorFormat, bits,
                                            steps, 0});
    }
}

/// The receiver vertices and the casters' and producers' previous poses, before the worker
/// runs; with the trace on a run stops at conflicting producer poses unless the strict switch
/// says "0".
void stage_enhanced_shadow_inputs(Context& c, const WorkloadView& view) {
    c.shadow_receiver_vertices = collect_receiver_vertices(c, view);
    c.shadow_caster_previous = update_caster_history(c);
    c.shadow_producers = update_producer_history(c, enhanced_shadows_strict(diagnostics::interpolation_trace_enabled()));
}

void stage_colour_history(Context& c, Kiln::Workload& workload, const PresentationHistoryFrame& record) {
    const std::array<std::uint64_t, 2> blend = apply_color_blend(c, workload, record);
    const std::array<std::uint64_t, 2> vertices = apply_vertex_colors(c, workload, record);
    if (!diagnostics::interpolation_trace_enabled()) return;
    diagnostics::write_interpolation_trace("color-blend", c.frame_number, static_cast<std::uint32_t>(blend[0]),
                                           static_cast<std::int32_t>(blend[1]), 0, 0, 0.0f, 0, 0);
    diagnostics::write_interpolation_trace("color-vertex", c.frame_number, static_cast<std::uint32_t>(vertices[0]),
                                           static_cast<std::int32_t>(vertices[1]), 0, 0, 0.0f, 0, 0);
}

bool compare_switch(bool scene) {
    return scene && diagnostics::interpolation_trace_enabled() && compare_matching_enabled();
}

// The frame's timing words are its scene identity's; without one the interval counts VI fields.
FrameTiming frame_timing(const Context& c) {
    return c.scene_identity != nullptr ? c.scene_identity->timing : FrameTiming{};
}

}  // namespace

void run_compare_history_a(Context& c, bool scene) {
    if (!compare_switch(scene)) return;
    update_shape_history(c.shape_histories[1], c.compare_records[0], c.call_shape_list, c.frame_number, scene, false,
                         frame_timing(c));
}

void run_compare_histories_b_c(Context& c, bool scene) {
    if (!compare_switch(scene)) return;
    // B sees shared transforms as not interpolable: the flags change in place for its run and
    // come back after, so the shapes need no copy.
    std::vector<std::uint8_t>& saved = c.compare_interpolable;
    saved.resize(c.call_shape_list.size());
    for (std::size_t j = 0; j < c.call_shape_list.size(); ++j) {
        CallShape& shape = c.call_shape_list[j];
        saved[j] = shape.transform_interpolable;
        if (shape.transform_unique == 0) shape.transform_interpolable = 0;
    }
    update_shape_history(c.shape_histories[2], c.compare_records[1], c.call_shape_list, c.frame_number, scene, false,
                         frame_timing(c));
    for (std::size_t j = 0; j < c.call_shape_list.size(); ++j) c.call_shape_list[j].transform_interpolable = saved[j];
    update_shape_history(c.shape_histories[3], c.compare_records[2], c.call_shape_list, c.frame_number, scene, false,
                         frame_timing(c));
}

std::shared_ptr<PresentationHistoryFrame> run_main_history(Context& c, bool scene,
                                                           std::span<const HudListRecord> hud_lists,
                                                           const WorkloadView* workload) {
    const bool trace = diagnostics::interpolation_trace_enabled();
    const bool detail = compare_switch(scene) || (scene && trace && (c.frame_number % 6 == 0 || c.frame_number % 6 == 1));
    auto record = std::make_shared<PresentationHistoryFrame>();
    update_shape_history(c.shape_histories[0], *record, c.call_shape_list, c.frame_number, scene, detail,
                         frame_timing(c));
    if (workload != nullptr) trace_aim_sight_history(c, *workload, *record);
    rotate_hud_lists(c, hud_lists, *record);
    trace_hud_list_slots(c, hud_lists, *record);
    return record;
}

void prepare_interpolation(Context& c, Kiln::State& state) { prepare_interpolation(c, state, effective_blur_mode()); }

void prepare_interpolation(Context& c, Kiln::State& state, int blur_mode) {
    // 1. Gate.
    if (!c.interpolation && !c.enhanced_shadows) return;
    if (state.workloadQueue == nullptr) return;
    // 2. The hold, the run's sequence and the workload with every triangle in a draw.
    const FrameBlendHold hold = std::exchange(c.blend_hold, FrameBlendHold{});
    const std::uint64_t previous_sequence = c.match_sequence;
    const std::uint64_t sequence = ++c.match_sequence;
    state.flushDrawCall();
    Kiln::Workload& workload = state.currentWorkload();
    const WorkloadView view{&workload};
    const std::size_t calls = view.call_count();

    // 3. The game's own frame-blend pass is shown as it is, with the held frame's timing.
    if (c.frame_blend.recognised && blur_mode > 1) {
        auto record = fresh_record(c, calls);
        record->scene = 1;
        record->blendWords = {c.frame_blend.blend_source, c.frame_blend.color_image};
        record->sequence = sequence;
        if (hold.sequence != 0 && hold.sequence == previous_sequence && hold.framebuffer == record->blendWords[0] &&
            hold.frame <= c.frame_number) {
            record->heldSequence = hold.sequence;
            record->frame = hold.frame;
            record->interval = hold.interval;
        }
        const std::uint32_t steps = presentation_step_count(record->interval);
        if (blur_mode == 5)
            diagnostics::append_blur_audit_row(
                {c.frame_number, sequence, 6, hold.framebuffer, record->blendWords[0],
                 static_cast<std::uint32_t>(hold.sequence), static_cast<std::uint32_t>(record->heldSequence),
                 static_cast<std::uint32_t>(hold.frame), static_cast<std::uint32_t>(record->frame),
                 record->heldSequence == 0 ? 1u : 0u, presentation_step_count(hold.interval), steps});
        publish(state, workload, std::move(record), steps);
        return;
    }

    // 4. Scene test.
    bool scene = false;
    for (const Kiln::FramebufferPair& pair : pairs_of(workload)) scene = scene || scene_pair(pair);
    if (!scene) {
        publish(state, workload, fresh_record(c, calls), 0);
        return;
    }

    // 5-6. The stage timer and the stages both switches share.
    StageTimer timer(c, scene, view);
    copy_draw_keys(c, view);
    report_invalid_sources(c, view, c.invalid_sources != nullptr ? *c.invalid_sources : InvalidSourceKeys::instance(),
                           compare_switch(scene));
    if (c.enhanced_shadows) stage_enhanced_shadow_inputs(c, view);
    const std::uint64_t collapsed = detect_collapse(c, view);

    std::shared_ptr<PresentationHistoryFrame> record;
    if (!c.interpolation) {
        // 7. Enhanced shadows alone: their own record, never interpolated.
        record = fresh_record(c, calls);
        record->scene = 1;
        const std::vector<PreviousTransform> unmoved(c.draw_keys.size());
        attach_enhanced_shadows(c, view, *record, unmoved);
        publish(state, workload, std::move(record), 0);
        return;
    }

    // 8. The interpolation stages, in order.
    // From the worker's start to its wait the matcher leaves the draw keys, the previous
    // transforms and the main draw history alone.
    const bool recent = shape_history_recent(c.shape_histories[0], c.frame_number, scene);
    InterpolationJob job;
    job.context = &c;
    job.frame = c.frame_number;
    job.scene_frame = scene;
    job.history_recent = recent;
    WorkerMaps maps = build_worker_maps(c);
    job.effect_cameras = std::move(maps.effect_cameras);
    job.object_transforms = std::move(maps.object_transforms);
    job.anchor_transforms = build_anchor_transforms(c, scene, recent, workload.drawData.positions);
    job.thresholds = c.scene_identity != nullptr ? &c.scene_identity->thresholds : nullptr;
    InterpolationTask worker = start_interpolation_job(std::move(job));
    build_call_shapes(c, view);
    MatcherSummary summary;
    summary.triangles = scan_triangles(c, view, find_hud_index_limit(workload));
    const std::vector<HudListRecord> hud_lists = collect_hud_quads(c, view);
    timer.mark(1);
    tag_billboards(c, view);
    trace_color_sources(c, workload);
    run_compare_history_a(c, scene);
    tag_rigid_calls(c, view, compare_switch(scene));
    trace_rigid_rejects(c);
    run_compare_histories_b_c(c, scene);
    tag_sight_and_tracked(c, view);
    record = run_main_history(c, scene, hud_lists, &view);
    trace_camera_comparison(c, view, *record);
    timer.mark(2);
    trace_rigid_and_billboards(c, view, *record);
    wait_interpolation_job(worker);
    timer.mark(3);
    summary.motion = apply_vertex_motion(c, workload, *record);
    apply_billboard_corners(c, workload, *record, scene);
    stage_colour_history(c, workload, *record);
    trace_shadow_shockwave(c, *record);
    apply_collapse(c, view, *record, collapsed);
    trace_tracers(c, view, *record);
    apply_texture_histories(c, workload, *record, sequence, recent, blur_mode);
    timer.mark(4);
    trace_summary(c, view, *record, summary);
    timer.mark(5);

    // 9. The hold: a frame the game's blend shows again is not interpolated.
    if (view.vertex_count() > 0 && blur_mode >= 2 && c.settings.hooks_enabled && frame_blend_state_on(c))
        record->hold = 1;
    record->sequence = sequence;
    const std::uint32_t steps = presentation_step_count(record->interval);
    if (record->hold != 0) {
        // 10. The held framebuffer: one id all the frame's candidate pairs agree on.
        std::uint32_t held = 0;
        bool agreed = true;
        for (const Kiln::FramebufferPair& pair : pairs_of(workload)) {
            if (!held_pair(pair)) continue;
            if (held == 0)
                held = pair.colorAddress;
            else if (held != pair.colorAddress)
                agreed = false;
        }
        if (agreed && held != 0) c.blend_hold = {sequence, c.frame_number, held, record->interval};
        if (blur_mode == 5) audit_hold_pairs(c, workload, sequence, c.blend_hold.framebuffer, steps);
    }
    // 11. The enhanced-shadow frame.
    if (c.enhanced_shadows) attach_enhanced_shadows(c, view, *record, c.previous_transforms);
    // 12. Publication: a held frame gets no display frames of its own.
    const std::uint32_t given = record->hold != 0 ? 0 : steps;
    publish(state, workload, std::move(record), given);
}

}  // namespace zvk::graphics
