// One guest call through get_function and `dispatch` to a translated leaf, directly and through the
// session's translated-call path, beside a plain call of the same translated leaf. All run the
// leaf's timing calls against the cycle model.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/dispatch_guest.h"
#include "game/bindings/dispatch_edits.h"
#include "game/bindings/game_memory_reader.h"
#include "game/bindings/modern_control.h"
#include "game/bindings/modern_control_work.h"
#include "game/native/flight_timing.h"
#include "game/native/function_profiler.h"
#include "game/native/modern_aim.h"
#include "game/native/modern_camera.h"
#include "game/native/modern_view.h"
#include "game/native/native.h"
#include "graphics/scene_capture_calls.h"
#include "platform/thread_time.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/console/console.h"

namespace zvk::guest_os {
namespace {

namespace program = zvk::guest_programs::guest_os_dispatch_program;
namespace sym = program::symbols;

struct Guest : bench::DispatchGuest {
    Guest() : DispatchGuest(true) {}
};

void plain_call_of_translated_leaf(benchmark::State& state) {
    Guest g;
    GuestFunction volatile leaf = lookup_guest_function(sym::leaf_add);
    for (auto _ : state) {
        leaf(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
}

void guest_call_through_dispatch(benchmark::State& state) {
    Guest g;
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["dispatches"] = static_cast<double>(g.session.dispatches);
}

// The native clock work's session side, never reached with the clock events off.
class NoClockHost final : public guest_os::NativeClockHost {
public:
    bool replay_running() const override { return false; }
    std::uint64_t recorded_poll_events() const override { return 0; }
    void store_boundary_poll(std::uint64_t) override {}
    bool pump_host_audio() override { return true; }
    void close_clock_tape(std::ostream&) override {}
};

// The modern-control edits' view of a session: no guest RAM, so an edit that is reached returns
// at its first test.
game::ModernControlSession no_modern_session(void*) { return {}; }

// The same call through the session's translated-call path: its metadata from the binding cache
// entry after the first call, no overlay, the update-window probes attached without a window,
// every scope slot empty, the call profiling, the game's edits and the clock work attached
// with their switches off. With `modern` the modern-control edits, the shoulder view's scope slot
// and the seven observers' slots (4, 5, 13 to 17) are in their places for the linked bindings'
// routines: a call at none of their addresses should cost at most a few nanoseconds more.
// With `scene` the scene capture's observers are attached with interpolation on, watching the
// linked bindings' routines: an unwatched call should cost at most 5 ns more. With `flight` the
// flying-motion scope is in slot 12 under the instruction budget, as every session has it: a call
// of none of its eleven routines should cost at most a few nanoseconds more.
void run_translated_call_path(benchmark::State& state, bool modern, bool scene = false, bool flight = false) {
    Guest g;
    g.session.game_memory = &game::linked_game_memory_reader();   // as the session registers it
    guest_os::ColdOverlayState overlays;
    guest_os::GameCallPath path(g.session, overlays, nullptr);
    guest_os::UpdateWindowProbes probes(g.session, {}, {}, nullptr);
    probes.attach_before_call(path);
    guest_os::add_standard_call_work(path);
    guest_os::CallProfiling profiling(g.session, &g.execution, nullptr);
    profiling.attach(path);
    game::DispatchEdits edits(g.session);
    edits.attach(path);
    const console::LinkedGameData& linked = console::linked_game_data();
    const game::ModernRoutines routines = game::resolve_modern_routines(*linked.descriptor, *linked.bindings);
    game::ModernControlWork work;
    work.routines = &routines;
    work.session = &no_modern_session;
    if (modern) {
        if (!routines.any()) state.SkipWithError("the linked bindings name no modern-control routine");
        game::attach_modern_control_edits(path, work);
    }
    graphics::SceneCaptureRecord scene_record;
    const bool interpolation = true;
    const std::atomic<std::uint32_t> enhanced{0};
    diagnostics::GameplayTrace trace;
    graphics::SceneCaptureCalls scene_calls({scene_record, interpolation, enhanced, g.session.progress().vi_retraces, trace},
                                            graphics::linked_scene_capture_routines());
    if (scene) scene_calls.attach(path);
    execution::CpuTimingState budget{};
    budget.budget_mode = 1;
    game::FlightTimingSession flight_session;
    flight_session.timing = &budget;
    flight_session.published = &overlays.published_sections;
    game::FlightTiming flight_timing(flight_session);
    if (flight) flight_timing.attach(path);
    NoClockHost clock_host;
    guest_os::NativeClockWork clock(g.session, g.execution, nullptr, {}, clock_host);
    clock.attach(path);
    probes.attach_after_call(path);
    g.session.translated_calls = &path;
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    g.session.translated_calls = nullptr;
    state.counters["generated_calls"] = static_cast<double>(g.session.generated_calls);
}

void guest_call_through_the_translated_call_path(benchmark::State& state) { run_translated_call_path(state, false); }
void guest_call_through_the_translated_call_path_with_modern_edits(benchmark::State& state) {
    run_translated_call_path(state, true);
}
void guest_call_through_the_translated_call_path_with_scene_capture(benchmark::State& state) {
    run_translated_call_path(state, false, true);
}
void guest_call_through_the_translated_call_path_with_flying_motion(benchmark::State& state) {
    run_translated_call_path(state, false, false, true);
}

// The game's edits and the scene capture on the path, and with `observers` the diagnostic
// observers as well: the matrix call rings and the door, reticle, shot and audio observers with
// their switches on. An unwatched call should cost at most 5 ns more with them than without.
void run_scene_observer_path(benchmark::State& state, bool observers) {
    Guest g;
    g.session.game_memory = &game::linked_game_memory_reader();
    guest_os::ColdOverlayState overlays;
    guest_os::GameCallPath path(g.session, overlays, nullptr);
    guest_os::add_standard_call_work(path);
    game::DispatchEdits edits(g.session);
    const std::atomic<std::uint32_t> enhanced{1};
    edits.enhanced_shadows = &enhanced;
    edits.attach(path);
    graphics::SceneCaptureRecord scene_record;
    const bool interpolation = true;
    diagnostics::GameplayTrace trace;
    graphics::SceneCaptureSession capture{scene_record, interpolation, enhanced, g.session.progress().vi_retraces, trace};
    capture.camera_motion = true;
    graphics::SceneCaptureCalls scene_calls(capture, graphics::linked_scene_capture_routines());
    scene_calls.attach(path);
    graphics::MatrixCallRings rings(graphics::linked_scene_capture_routines().math_mtx_cat_f,
                                    graphics::linked_scene_capture_routines().math_mtx_f2l);
    game::SceneObservers scene_observers(
        {.blur_audit = true, .shot_matching = true, .audio_scheduler = true, .reticle_lines = true});
    // The draw scopes are on every session's path; their slot 22 is the front-object scale.
    game::DrawScopes draw_scopes({});
    draw_scopes.attach(path);
    if (observers) {
        rings.attach(path);
        scene_observers.attach(path);
    }
    g.session.translated_calls = &path;
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    g.session.translated_calls = nullptr;
}
void guest_call_through_the_translated_call_path_before_scene_observers(benchmark::State& state) {
    run_scene_observer_path(state, false);
}
void guest_call_through_the_translated_call_path_with_scene_observers(benchmark::State& state) {
    run_scene_observer_path(state, true);
}

// The same call with the per-call steps in the table, none of which matches the leaf: the goal
// is at most 5 ns more than the call without them.
void guest_call_through_dispatch_with_steps(benchmark::State& state) {
    Guest g;
    guest_os::add_call_steps(g.session.steps);
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["dispatches"] = static_cast<double>(g.session.dispatches);
}

// The same call with the natives entered at the linked revision's dispatch points, none of which
// is the leaf: the goal is at most 10 ns more than the call through dispatch without them.
void guest_call_through_dispatch_with_natives(benchmark::State& state) {
    Guest g;
    std::atomic<std::uint8_t> bug_fixes{1};
    game::NativeRoutines natives(g.session, console::linked_render_hook_addresses(), &bug_fixes);
    natives.attach();
    if (g.session.hooks.size() == 0) state.SkipWithError("the linked revision names no dispatch point");
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["hooks"] = static_cast<double>(g.session.hooks.size());
}

// The natives and the modern camera's and modern aim's hooks at the linked revision's routines,
// entered into the guest's dispatch chain; `view` adds the modern view's hooks as well.
struct ModernHookChain {
    std::atomic<std::uint8_t> bug_fixes{1};
    game::NativeRoutines natives;
    game::ModernRoutines routines;
    game::ModernCameraWork camera;
    game::ModernAimWork aim;
    std::array<game::PlayerFadeEntry, 4> fades{};
    game::ModernViewWork view;

    ModernHookChain(Guest& g, bool with_view)
        : natives(g.session, console::linked_render_hook_addresses(), &bug_fixes),
          routines(game::resolve_modern_routines(*console::linked_game_data().descriptor,
                                                 *console::linked_game_data().bindings)) {
        const auto no_input = [](void*) { return false; };
        natives.attach();
        camera = {&routines, &no_modern_session, no_input, nullptr, nullptr, nullptr, {}};
        game::attach_modern_camera(g.session.hooks, camera);
        aim = {&routines, &no_modern_session, no_input, nullptr, nullptr, {}};
        game::attach_modern_aim(g.session.hooks, aim);
        if (!with_view) return;
        view = {&routines, &no_modern_session, no_input, &camera.state, &fades, nullptr};
        game::attach_modern_view(g.session.hooks, view);
    }
};

void run_modern_hook_chain(benchmark::State& state, bool with_view) {
    Guest g;
    ModernHookChain chain(g, with_view);
    if (chain.routines.manual_aim == 0) state.SkipWithError("the linked bindings name no manual-aim routine");
    if (with_view && chain.routines.control_update_tavro == 0)
        state.SkipWithError("the linked bindings name no companion routine");
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    state.counters["hooks"] = static_cast<double>(g.session.hooks.size());
}

// The same call with the natives and the modern camera's and modern aim's hooks in the chain at
// the linked revision's routines, none of which is the leaf: the goal is the natives' own, at most
// 10 ns more than the call through dispatch without them.
void guest_call_through_dispatch_with_natives_and_modern_aim(benchmark::State& state) {
    run_modern_hook_chain(state, false);
}

// The same call with the natives and every modern-controls hook (camera, aim and the modern
// view's weapon trace, fade, companion and level change) at the linked revision's routines, none
// of which is the leaf: the goal is the natives' own, at most 10 ns more than the call through
// dispatch without them.
void guest_call_through_dispatch_with_natives_and_modern_view(benchmark::State& state) {
    run_modern_hook_chain(state, true);
}

// The same call as a detailed routine under function-stage profiling in mode 1, nested in an open
// frame of its caller (the frame starter): the goal is at most 1 us more than the call through
// dispatch without profiling. No gameplay trace is open, so what is timed is the profile's own
// work, not the formatting of its stage records.
void guest_call_through_dispatch_with_function_profile(benchmark::State& state) {
    Guest g;
    constexpr std::uint32_t frame_routine = 0x8004'4FAC;
    game::ProfiledRoutines routines;
    routines.frame_starts = {frame_routine, 0, 0};
    routines.detailed[0] = frame_routine;
    routines.detailed[1] = sym::leaf_add;
    game::FunctionStageProfiler profiler(game::FunctionProfileSession{g.session, nullptr, nullptr, {}}, {1, 0, ~std::uint64_t{0}}, routines);
    g.session.function_profiler = &profiler;
    {
        const FunctionProfileScope frame(g.session, frame_routine, &g.ctx);
        for (auto _ : state) {
            get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
            benchmark::DoNotOptimize(g.ctx.gpr[2]);
        }
    }
    g.session.function_profiler = nullptr;
    state.counters["stages"] = static_cast<double>(game::profile_thread_data().calls);
}

// The floor of the profiled call: a stage reads the thread's processor time at its open and its
// close, which on this system is a system call.
void thread_processor_time_read(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::thread_cycle_time());
}

BENCHMARK(plain_call_of_translated_leaf);
BENCHMARK(guest_call_through_dispatch);
BENCHMARK(guest_call_through_the_translated_call_path);
BENCHMARK(guest_call_through_the_translated_call_path_with_modern_edits);
BENCHMARK(guest_call_through_the_translated_call_path_with_scene_capture);
BENCHMARK(guest_call_through_the_translated_call_path_with_flying_motion);
BENCHMARK(guest_call_through_the_translated_call_path_before_scene_observers);
BENCHMARK(guest_call_through_the_translated_call_path_with_scene_observers);
BENCHMARK(guest_call_through_dispatch_with_steps);
BENCHMARK(guest_call_through_dispatch_with_natives);
BENCHMARK(guest_call_through_dispatch_with_natives_and_modern_aim);
BENCHMARK(guest_call_through_dispatch_with_natives_and_modern_view);
BENCHMARK(guest_call_through_dispatch_with_function_profile);
BENCHMARK(thread_processor_time_read);

}  // namespace
}  // namespace zvk::guest_os
