// One observed call of the game's sprite routine and of its model-matrix routine, with the scene
// capture's observers before and after it and the routine's own effect in between, over a RAM
// whose actor and records are valid: the goal is at most 300 ns an observed call.
#include <benchmark/benchmark.h>

#include <atomic>

#include "graphics/scene_capture_calls.h"
#include "graphics/scene_capture_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::graphics {
namespace {

namespace fx = testing::scene_fixture;

constexpr std::uint32_t sprite_routine = 0x8004'1174, model_routine = 0x8004'1CA0, stack = 0x8038'0000;

struct Rig {
    testing::SceneRam ram;
    SceneCaptureRecord record{testing::us_bindings()};
    bool interpolation = true;
    std::atomic<std::uint32_t> enhanced{0};
    std::uint64_t vi = 1;
    diagnostics::GameplayTrace trace;
    SceneCaptureCalls calls{{record, interpolation, enhanced, vi, trace, [](std::uint32_t) noexcept -> std::uint32_t { return 0; }},
                            [] {
                                SceneCaptureRoutines r;
                                r.cam_do_sprite = sprite_routine;
                                r.cam_push_model_mtx = model_routine;
                                return r;
                            }()};
    guest_os::DispatchSession session;
    zadezo_context ctx{};

    Rig() {
        fx::place_actor(ram, fx::actor);
        ctx.gpr[29] = stack;
        ctx.gpr[31] = 0x8000'1000;
        ctx.gpr[6] = fx::cursor;
        ctx.gpr[7] = fx::actor;
        ctx.gpr[5] = fx::cursor + 8;
        ram.word(stack + 16, fx::asset);
    }
    void observed(std::uint32_t address, std::uint32_t cursor, std::uint32_t start, std::uint32_t step) {
        ram.word(cursor, start);
        guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        calls.before(call);
        ram.word(cursor, start + step);
        if (call.capture_steps != 0) calls.after(call);
    }
};

void sprite_capture(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        rig.observed(sprite_routine, fx::cursor, fx::sprite_record, 10);
        rig.vi++;
    }
    state.counters["sprites"] = static_cast<double>(rig.record.sprites.size());
}

void model_instance_capture(benchmark::State& state) {
    Rig rig;
    rig.ctx.gpr[6] = fx::actor;   // a2: the object
    for (auto _ : state) {
        rig.observed(model_routine, fx::cursor + 8, fx::matrix, 64);
        rig.vi++;
    }
    state.counters["instances"] = static_cast<double>(rig.record.model_instances.size());
}

BENCHMARK(sprite_capture);
BENCHMARK(model_instance_capture);

}  // namespace
}  // namespace zvk::graphics
