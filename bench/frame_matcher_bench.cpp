// The frame matcher over a game frame of 200 draw calls and 4,000 vertices that repeats the one
// before: one iteration is one frame's run at the full sync (call shapes, triangles, the shape
// history and the publication). Target: at most 1 ms; with the trace and compare matching on, at
// most twice that run. And the matching alone into a kept record:
// its "allocations" counter must stay 0, as both tables, the shapes and the scratch lists keep
// their storage from the second frame on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/interpolation_worker.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace {

using namespace zvk::graphics;

constexpr std::uint32_t calls = 200;
constexpr std::uint32_t vertices_per_call = 20;

struct Frame {
    std::vector<std::uint32_t> ram = std::vector<std::uint32_t>(0x800000 / 4, 0);
    std::uint32_t mi = 0;
    Kiln::WorkloadQueue queue;
    Kiln::State state{reinterpret_cast<std::uint8_t*>(ram.data()), 0x800000, &mi, [] {}};
    Context context{state, true, [] {
                        GameHookSettings s;
                        s.hooks_enabled = true;
                        return s;
                    }()};

    Frame() {
        state.workloadQueue = &queue;
        context.ram_view = {reinterpret_cast<std::uint8_t*>(ram.data()), 0x800000};
        Kiln::Workload& w = state.currentWorkload();
        w.reset(1);
        w.framebufferPairCount = 1;
        Kiln::FramebufferPair& pair = w.framebufferPairs[0];
        pair.colorAddress = 0x100000;
        pair.colorSize = 2;
        pair.colorWidth = 320;
        pair.fillRectanglesOnly = 0;
        pair.scissorUnion = {0, 0, 320, 240};
        Kiln::DrawData& d = w.drawData;
        d.viewProjectionMatrices.push_back(Kiln::identityMatrix());
        for (std::uint32_t c = 0; c < calls; ++c) {
            Kiln::Matrix world = Kiln::identityMatrix();
            world[3][0] = 0.001f * static_cast<float>(c);
            world[3][3] = 2.0f;
            d.worldMatrices.push_back(world);
            d.worldFirstVertices.push_back(static_cast<std::uint32_t>(d.positions.size()));
            d.worldMatrixAddresses.push_back(0x200000 + 64 * c);
            const auto first = static_cast<std::uint32_t>(d.positions.size());
            for (std::uint32_t v = 0; v < vertices_per_call; ++v) {
                d.positions.push_back({static_cast<float>(c), 0.01f * static_cast<float>(v), 0.5f});
                d.worldIndices.push_back(static_cast<std::uint16_t>(c));
                d.projectionIndices.push_back(0);
            }
            for (std::uint32_t t = 0; t + 2 < vertices_per_call; t += 3)
                for (const std::uint32_t k : {0u, 1u, 2u}) d.faceIndices.push_back(first + t + k);
        }
    }
    ~Frame() {
        for (const Kiln::Workload& w : queue.workloads)
            zvk::publish_presentation_history(reinterpret_cast<std::uintptr_t>(&w), nullptr);
    }
};

/// One matcher run per iteration, every other VI field.
void run_matcher_frames(benchmark::State& bench) {
    Frame f;
    std::uint64_t frame = 2;
    for (auto _ : bench) {
        f.context.frame_number = frame;
        frame += 2;
        prepare_interpolation(f.context, f.state, 4);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

void BM_FrameMatcherRun(benchmark::State& bench) { run_matcher_frames(bench); }
BENCHMARK(BM_FrameMatcherRun)->Unit(benchmark::kMicrosecond);

// The same run with the interpolation trace and compare matching on: the compare-matching shape
// histories run and every stage writes its lines, which go to the trace's asynchronous file.
// Target: at most twice BM_FrameMatcherRun.
void BM_FrameMatcherTracedRun(benchmark::State& bench) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zvk-matcher-bench-" +
                                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                                  ".tsv");
    const MatcherSwitches saved = matcher_switches();
    MatcherSwitches switches;
    switches.compare_matching = true;
    set_matcher_switches(switches);
    {
        zvk::diagnostics::ScopedInterpolationTrace trace(path);
        run_matcher_frames(bench);
    }
    set_matcher_switches(saved);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
BENCHMARK(BM_FrameMatcherTracedRun)->Unit(benchmark::kMicrosecond);

void BM_FrameMatchingKeepsItsStorage(benchmark::State& bench) {
    Frame f;
    const WorkloadView view{&f.state.currentWorkload()};
    zvk::PresentationHistoryFrame record;
    std::uint64_t frame = 2;
    const auto run = [&] {
        f.context.frame_number = frame;
        frame += 2;
        build_call_shapes(f.context, view);
        scan_triangles(f.context, view, find_hud_index_limit(*view.workload));
        update_shape_history(f.context.shape_histories[0], record, f.context.call_shape_list, f.context.frame_number,
                             true, false, {});
    };
    run();
    run();
    const std::uint64_t before = zvk::bench::allocations.load();
    for (auto _ : bench) run();
    bench.counters["allocations"] = static_cast<double>(zvk::bench::allocations.load() - before);
    bench.counters["matched"] = record.callEntries.empty() ? 0.0 : record.callEntries[0].interpolate;
}
BENCHMARK(BM_FrameMatchingKeepsItsStorage)->Unit(benchmark::kMicrosecond);

// The keyed passes over the same frame with every vertex keyed and moved since the previous frame,
// a billboard and a rigid key every tenth call and a draw per call: the call shapes rebuilt (the
// tagging rewrites signatures), then the call tagging, the anchor, texture and HUD list passes, the
// vertex motion with the billboard corners and both colour passes. Target: the four passes at most
// 500 us together; its "allocations" counter must stay 0 from the third frame on.
void BM_KeyedDisplayPasses(benchmark::State& bench) {
    Frame f;
    Context& c = f.context;
    Kiln::Workload& w = f.state.currentWorkload();
    Kiln::DrawData& d = w.drawData;
    const std::size_t slots = d.positions.size();
    d.velocities.assign(slots, {});
    d.texcoords.assign(slots, {});
    d.extraPerVertex.assign(slots, {});
    d.colors.assign(slots, {0x80, 0x40, 0x20, 0xFF});
    Kiln::FramebufferPair& pair = w.framebufferPairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    pair.projections[0].reset();
    pair.projections[0].kind = 1;
    for (std::uint32_t call = 0; call < calls; ++call) {
        Kiln::DrawCall draw;
        draw.initialize();
        draw.triangleCount = vertices_per_call / 3;
        pair.projections[0].addDrawCall(draw);
    }
    c.vertex_records.assign(slots, {});
    c.draw_keys.assign(slots, {});
    c.previous_transforms.assign(slots, {});
    for (std::size_t j = 0; j < slots; ++j) {
        const std::size_t call = d.worldIndices[j];
        VertexInterpolationRecord& r = c.vertex_records[j];
        r.model = Kiln::identityMatrix();
        if (call % 10 == 0) r.billboard = {call + 1, 2, 3, 4};
        if (call % 10 == 5) r.rigid_key = {call + 1, 2, 3, 4};
        c.draw_keys[j].identity = j + 1;
        c.previous_transforms[j].has_previous = 1;
        c.previous_transforms[j].position = {d.positions[j][0] - 0.01f, d.positions[j][1], d.positions[j][2]};
    }
    const WorkloadView view{&w};
    zvk::PresentationHistoryFrame record;
    record.scene = 1;
    std::uint64_t frame = 2;
    const auto run = [&] {
        c.frame_number = frame;
        frame += 2;
        d.colors[0][0] ^= 1;  // one vertex colour changes every frame
        build_call_shapes(c, view);
        scan_triangles(c, view, find_hud_index_limit(w));
        tag_billboards(c, view);
        tag_rigid_calls(c, view, false);
        tag_sight_and_tracked(c, view);
        record.callEntries.assign(calls, zvk::CallHistoryEntry{});
        rotate_hud_lists(c, {}, record);
        AnchorTransforms anchors;
        collect_anchor_transforms(c.anchor_history, anchors, c.matrix_history, {}, c.frame_number, true, true);
        apply_vertex_motion(c, w, record);
        apply_billboard_corners(c, w, record, true);
        apply_color_blend(c, w, record);
        apply_vertex_colors(c, w, record);
        apply_texture_histories(c, w, record, frame, true, 4);
    };
    run();
    run();
    const std::uint64_t before = zvk::bench::allocations.load();
    for (auto _ : bench) run();
    bench.counters["allocations"] = static_cast<double>(zvk::bench::allocations.load() - before);
    bench.counters["interpolated"] = record.callEntries[1].interpolate;
}
BENCHMARK(BM_KeyedDisplayPasses)->Unit(benchmark::kMicrosecond);

// The enhanced-shadow stages over 20 actors of 100 caster vertices each, every actor's blob shadow
// one triangle on a captured receiver: the receiver vertices, the caster and producer histories and
// the caster inventory with its publication into the record. Target: at most 400 us a frame.
void BM_EnhancedShadowStages(benchmark::State& bench) {
    constexpr std::uint32_t actors = 20;
    constexpr std::uint32_t caster_vertices = 100;
    Frame f;
    Context& c = f.context;
    c.enhanced_shadows = true;
    Kiln::Workload& w = f.state.currentWorkload();
    w.reset(1);
    w.framebufferPairCount = 1;
    Kiln::FramebufferPair& pair = w.framebufferPairs[0];
    pair.projections.resize(1);
    pair.projectionCount = 1;
    pair.projections[0].reset();
    pair.projections[0].kind = 1;
    Kiln::DrawData& d = w.drawData;
    auto scene = std::make_shared<zvk::graphics::PresentationSceneIdentity>();
    for (std::uint32_t a = 0; a < actors; ++a) {
        const std::uint32_t object = 0x8020'0000u + 0x400 * a;
        const auto first = static_cast<std::uint32_t>(d.positions.size());
        for (std::uint32_t v = 0; v < caster_vertices; ++v) {
            VertexInterpolationRecord r;
            r.address = static_cast<std::int32_t>(0x30'0000 + 16 * d.positions.size());
            DrawKeyRecord key;
            key.identity = a + 1;
            key.attribute = std::uint64_t{object} << 32;
            key.object_key = 1;
            key.tag = 5;
            key.sixth = v;
            key.keyed = 1;
            key.position = {static_cast<float>(a * 50 + v % 10), 10.0f + static_cast<float>(v / 10), 0.0f};
            r.header.identity = key.identity;
            c.vertex_records.push_back(r);
            c.vertex_shadow_records.push_back(key);
            d.positions.push_back({key.position[0], key.position[1], key.position[2]});
            d.worldIndices.push_back(static_cast<std::uint16_t>(2 * a));
        }
        for (std::uint32_t t = 0; t + 2 < caster_vertices; t += 3)
            for (const std::uint32_t k : {0u, 1u, 2u}) d.faceIndices.push_back(first + t + k);
        Kiln::DrawCall draw;
        draw.initialize();
        draw.triangleCount = caster_vertices / 3;
        pair.projections[0].addDrawCall(draw);
        // The blob shadow: three vertices on the receiver the shadow capture recorded.
        zvk::graphics::ShadowReceiverEntry receiver;
        receiver.receiver.owner = object;
        receiver.receiver.vertex_start = 0x40'0000 + 0x100 * a;
        receiver.receiver.codes.assign(3, 256);
        for (std::uint32_t v = 0; v < 3; ++v) {
            VertexInterpolationRecord r;
            r.address = static_cast<std::int32_t>(receiver.receiver.vertex_start + 10 * v);
            c.vertex_records.push_back(r);
            c.vertex_shadow_records.push_back({});
            d.faceIndices.push_back(static_cast<std::uint32_t>(d.positions.size()));
            d.positions.push_back({static_cast<float>(a * 50 + v), 0.0f, static_cast<float>(v % 2)});
            d.worldIndices.push_back(static_cast<std::uint16_t>(2 * a + 1));
        }
        scene->shadow_receivers.push_back(std::move(receiver));
        draw.triangleCount = 1;
        pair.projections[0].addDrawCall(draw);
    }
    c.scene_identity = scene;
    c.draw_keys.assign(c.vertex_records.size(), {});
    const std::vector<PreviousTransform> unmoved(c.draw_keys.size());
    const std::vector<VertexShadowRecord> casters = c.vertex_shadow_records;
    const WorkloadView view{&w};
    zvk::PresentationHistoryFrame record;
    std::uint64_t frame = 2;
    for (auto _ : bench) {
        c.frame_number = frame;
        frame += 2;
        c.vertex_shadow_records = casters;
        c.shadow_receiver_vertices = collect_receiver_vertices(c, view);
        c.shadow_caster_previous = update_caster_history(c);
        c.shadow_producers = update_producer_history(c, false);
        attach_enhanced_shadows(c, view, record, unmoved);
    }
    bench.counters["actors"] = record.shadowFrame != nullptr ? static_cast<double>(record.shadowFrame->actors.size()) : 0;
    bench.counters["unresolved"] =
        record.shadowFrame != nullptr ? static_cast<double>(record.shadowFrame->unresolved_count) : 0;
}
BENCHMARK(BM_EnhancedShadowStages)->Unit(benchmark::kMicrosecond);

}  // namespace
