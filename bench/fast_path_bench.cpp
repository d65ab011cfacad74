// The test cartridge's set A inline member at 0x80097070 (v0 = the AI length register) called
// through get_function and `dispatch`: served by the set's switch through `mmio_access`, beside the
// same call through the ordinary translation, whose load takes the monitor's fault path.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/cartridge_guest_window.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t ai_read_length = 0x8009'7070;

struct LengthRegister final : console::MmioDevice {
    console::MmioReadAnswer read_register(std::uint32_t offset) noexcept override {
        return {console::MmioReadAnswer::Kind::value, 0x200u + offset, nullptr};
    }
    console::MmioWriteAnswer write_register(std::uint32_t, std::uint32_t&) noexcept override { return {}; }
};

/// The cartridge program in a guest window with the monitor (its direct path on or off) and the
/// dispatcher registered over a cycle-model timing record.
struct Cartridge {
    explicit Cartridge(bool direct)
        : window([this, direct](console::GuestAddressSpace& space) {
              space.monitor().attach_device(execution::mmio_page::ai, &device);
              space.monitor().set_devices_enabled(true);
              console::MmioMonitorOptions options;
              options.direct_mode = direct;
              if (!console::install_mmio_monitor(space, options)) std::abort();
          }) {
        window.session.replacements.monitor = &window.space.monitor();
        window.open();
    }

    LengthRegister device;   // outlives the window whose monitor reads it
    bench::CartridgeGuestWindow window;
    zadezo_context ctx{};
};

void run(benchmark::State& state, bool direct) {
    Cartridge c(direct);
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(ai_read_length))(c.window.space.base(), &c.ctx);
        benchmark::DoNotOptimize(c.ctx.gpr[2]);
    }
    const console::MmioCounters& counters = c.window.space.monitor().counters();
    const auto n = static_cast<double>(state.iterations());
    state.counters["direct"] = static_cast<double>(counters.direct_accesses) / n;
    state.counters["decoded"] = static_cast<double>(counters.decoded_accesses) / n;
}

void inline_member_through_dispatch_set_a(benchmark::State& state) { run(state, true); }    // target: at most 150 ns
void inline_member_through_dispatch_fault_path(benchmark::State& state) { run(state, false); }

BENCHMARK(inline_member_through_dispatch_set_a);
BENCHMARK(inline_member_through_dispatch_fault_path);

}  // namespace
}  // namespace zvk::guest_os
