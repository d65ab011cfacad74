// The test cartridge's set A inline member at 0x80097070 (v0 = the AI length register) called
// through get_function and `dispatch`: served by the set's switch through `mmio_access`, beside the
// same call through the ordinary translation, whose load takes the monitor's fault path.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/support/guest_program.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t ai_read_length = 0x8009'7070;

struct LengthRegister final : console::MmioDevice {
    console::MmioReadAnswer read_register(std::uint32_t offset) noexcept override {
        return {console::MmioReadAnswer::Kind::value, 0x200u + offset, nullptr};
    }
    console::MmioWriteAnswer write_register(std::uint32_t, std::uint32_t&) noexcept override { return {}; }
};

/// The cartridge program in a real guest window with the monitor (its direct path on or off)
/// and the dispatcher registered over a cycle-model timing record.
struct Cartridge {
    explicit Cartridge(bool direct) {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        if (!console::build_guest_address_space(space, {image.sections, image.section_count})) std::abort();
        space.monitor().attach_device(execution::mmio_page::ai, &device);
        space.monitor().set_devices_enabled(true);
        console::MmioMonitorOptions options;
        options.direct_mode = direct;
        if (!console::install_mmio_monitor(space, options)) std::abort();
        prepare_function_lookup();
        set_section_address(0, 0, 0);
        rig.emplace(space.base(), true);
        session.timing = &rig->s;
        session.translated_os = true;
        session.bindings.assign(linked_sdk_bindings());
        session.replacements.monitor = &space.monitor();
        if (!register_dispatch(session)) std::abort();
    }
    ~Cartridge() {
        unregister_dispatch(session);
        rig.reset();   // before the window the record points into goes
        space.teardown();
    }

    console::GuestAddressSpace space;
    LengthRegister device;
    guest_os::DispatchSession session;
    zadezo_context ctx{};
    std::optional<zvk::test_support::TimingRig> rig;
};

void run(benchmark::State& state, bool direct) {
    Cartridge c(direct);
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(ai_read_length))(c.space.base(), &c.ctx);
        benchmark::DoNotOptimize(c.ctx.gpr[2]);
    }
    const console::MmioCounters& counters = c.space.monitor().counters();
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
