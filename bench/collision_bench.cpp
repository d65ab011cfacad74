// The collision accessor of overlay 3 (the collision cartridge's, at 0x00317174) on its 16-entry
// record, called through get_function and `dispatch` in the budget state: served by the native
// collision path, beside the same call running the translated routine. Target: the native call
// at most a third of its translated fallback.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>

#include "bench/cartridge_guest_window.h"
#include "game/native/native.h"
#include "guest_programs/test_cartridge_collision_program.h"
#include "runtime/guest_os/module_table.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {
namespace {

namespace program = guest_programs::test_cartridge_collision_program;

constexpr std::uint32_t stack_top = 0x8030'0000;

/// The program's resident section and overlay 3 loaded at their link addresses, the dispatcher
/// registered with the translated-call path and its replacements, the natives' collision path.
struct Cartridge {
    explicit Cartridge(bool native) {
        std::uint8_t* rdram = window.space.base();
        for (const translated::ProgramSection& s : program::program_sections())
            if (s.index == 0 || s.vram == collision_segment_vram) translated::load_program_section(rdram, s, s.vram);
        set_section_address(1, program::section_seg3, collision_segment_vram);
        cold.ram = GuestMemoryView{rdram, execution::rdram_size, host_order_words};
        execution::store_u32(rdram, module_table_pointer, 0);
        ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(ctx);
        execution::CpuTimingState& s = window.rig->s;
        s.budget_mode = 1;
        s.inline_blocks = 1;
        s.expected_status = ctx.status;
        DispatchSession& session = window.session;
        session.replacements.native_spans = true;
        session.replacements.native_collision = native;
        session.replacements.collision = &collision;
        game::attach_native_collision();
        add_native_replacements(path);
        session.translated_calls = &path;
        window.open();
    }

    bench::CartridgeGuestWindow window;
    ColdOverlayState cold;
    GameCallPath path{window.session, cold, nullptr};
    game::NativeCollision collision;
    zadezo_context ctx{};
};

void run(benchmark::State& state, bool native) {
    Cartridge c(native);
    std::uint8_t* rdram = c.window.space.base();
    const float x = -12.5f, z = -3.25f;
    for (auto _ : state) {
        execution::CpuTimingState& s = c.window.rig->s;
        s.budget = 1'000'000;   // the budget the timing model arms at its slow path
        s.budget_armed = 1;
        std::memcpy(&c.ctx.fpr[12], &x, 4);
        std::memcpy(&c.ctx.fpr[14], &z, 4);
        c.ctx.gpr[6] = std::bit_cast<std::uint32_t>(2.0f);
        c.ctx.gpr[7] = std::bit_cast<std::uint32_t>(0.5f);
        c.ctx.gpr[29] = execution::sign_extend_32(stack_top);
        c.ctx.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        execution::store_u32(rdram, stack_top + 16, program::symbols::collision_sixteen);
        get_function(static_cast<std::int32_t>(collision_accessor_address))(rdram, &c.ctx);
        benchmark::DoNotOptimize(c.ctx.gpr[2]);
    }
    state.counters["native"] = static_cast<double>(c.window.session.replacements.native_collision_runs) /
                               static_cast<double>(state.iterations());
}

void native_collision_sixteen_entries(benchmark::State& state) { run(state, true); }   // target: at most a third of the next
void translated_collision_sixteen_entries(benchmark::State& state) { run(state, false); }

BENCHMARK(native_collision_sixteen_entries);
BENCHMARK(translated_collision_sixteen_entries);

}  // namespace
}  // namespace zvk::guest_os
