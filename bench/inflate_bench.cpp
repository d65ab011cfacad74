// The game's inflate of a 64 KiB asset (dynamic blocks, the test cartridge's inflate in the
// game's shape): its transactional translation through `native_inflate_asset`, beside the ordinary
// translation entered through `dispatch` in the budget state. Target: the transactional inflate at
// most a third of the translated one.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bench/cartridge_guest_window.h"
#include "game/native/native.h"
#include "guest_programs/test_cartridge_program.h"

namespace zvk::guest_os {
namespace {

namespace program = guest_programs::test_cartridge_program;

constexpr std::uint32_t source = 0x8020'0000, destination = 0x8028'0000, stack_top = 0x8038'0000;
constexpr std::size_t asset_bytes = 65'536;

std::vector<std::uint8_t> asset() {
    std::mt19937 random(7);
    std::vector<std::uint8_t> input(asset_bytes);
    for (std::size_t k = 0; k < input.size(); ++k)
        input[k] = k > 300 && random() % 4 != 0 ? input[k - 1 - random() % 300] : static_cast<std::uint8_t>('a' + random() % 26);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<std::uint8_t> out(deflateBound(&z, asset_bytes) + 5);
    out[0] = 0x00, out[1] = 0x00, out[2] = 0x01, out[3] = 0x00, out[4] = 0x00;   // 65,536, little-endian
    z.next_in = input.data();
    z.avail_in = asset_bytes;
    z.next_out = out.data() + 5;
    z.avail_out = static_cast<uInt>(out.size() - 5);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(5 + z.total_out);
    deflateEnd(&z);
    return out;
}

/// The cartridge program in a guest window, the compressed asset in its RAM, the dispatcher
/// registered over a timing record in the budget state.
struct Cartridge {
    Cartridge() {
        std::uint8_t* ram = window.space.base();
        const translated::ProgramSection& resident = program::program_sections()[0];
        translated::load_program_section(ram, resident, resident.vram);
        const std::vector<std::uint8_t> bytes = asset();
        for (std::size_t k = 0; k < bytes.size(); ++k) ram[((source & 0x3F'FFFFu) + k) ^ 3u] = bytes[k];
        base.status = execution::status_fr_bit | execution::status_cu1_bit;
        execution::apply_float_register_mode(base);
        base.gpr[4] = execution::sign_extend_32(source);
        base.gpr[5] = execution::sign_extend_32(destination);
        base.gpr[29] = execution::sign_extend_32(stack_top);
        base.gpr[31] = execution::sign_extend_32(0x8000'0400u);
        execution::CpuTimingState& s = window.rig->s;
        s.budget_mode = 1;
        s.budget_armed = 1;
        s.inline_blocks = 1;
        s.expected_status = base.status;
        add_call_steps(window.session.steps);
        window.open();
    }

    bench::CartridgeGuestWindow window;
    zadezo_context base{};
};

void transactional_inflate_64k_dynamic(benchmark::State& state) {   // target: at most a third of the next
    Cartridge c;
    for (auto _ : state) {
        zadezo_context ctx = c.base;
        execution::apply_float_register_mode(ctx);
        const game::InflateOutcome outcome = game::native_inflate_asset(c.window.space.base(), &ctx);
        if (outcome.outcome != nullptr) state.SkipWithError(outcome.outcome);
        benchmark::DoNotOptimize(ctx.gpr[2]);
    }
}

void translated_inflate_64k_dynamic(benchmark::State& state) {
    Cartridge c;
    for (auto _ : state) {
        zadezo_context ctx = c.base;
        execution::apply_float_register_mode(ctx);
        c.window.rig->s.budget = 1'000'000'000;
        get_function(static_cast<std::int32_t>(game::inflate_routine_address))(c.window.space.base(), &ctx);
        benchmark::DoNotOptimize(ctx.gpr[2]);
    }
}

BENCHMARK(transactional_inflate_64k_dynamic)->Unit(benchmark::kMillisecond);
BENCHMARK(translated_inflate_64k_dynamic)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zvk::guest_os
