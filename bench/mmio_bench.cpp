// A device-register access through the page monitor: the trapped round trip (one host fault,
// an instruction decode and both device stages) and the direct call generated code makes,
// beside a plain load from RAM.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "runtime/console/console.h"

namespace {

using namespace zvk::console;

struct StatusRegister final : MmioDevice {
    MmioReadAnswer read_register(std::uint32_t offset) noexcept override {
        return {MmioReadAnswer::Kind::value, 0x4000'0000u | offset, nullptr};
    }
    MmioWriteAnswer write_register(std::uint32_t, std::uint32_t&) noexcept override { return {}; }
};

struct Fixture {
    Fixture() {
        if (!build_guest_address_space(space, {})) std::abort();
        space.monitor().attach_device(mmio_page::ai, &device);
        space.monitor().set_devices_enabled(true);
        if (!install_mmio_monitor(space, MmioMonitorOptions{})) std::abort();
    }
    GuestAddressSpace space;
    StatusRegister device;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void plain_ram_load(benchmark::State& state) {
    auto* word = reinterpret_cast<volatile std::uint32_t*>(fixture().space.host_address(0x8000'0010));
    for (auto _ : state) benchmark::DoNotOptimize(*word);
}

void trapped_register_load(benchmark::State& state) {
    auto* status = reinterpret_cast<volatile std::uint32_t*>(fixture().space.device_page(mmio_page::ai) + 0xC);
    for (auto _ : state) benchmark::DoNotOptimize(*status);
}

void direct_register_load(benchmark::State& state) {
    std::uint8_t* status = fixture().space.device_page(mmio_page::ai) + 0xC;
    std::uint64_t cell = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mmio_access(status, 4, false, &cell));
        benchmark::DoNotOptimize(cell);
    }
}

BENCHMARK(plain_ram_load);
BENCHMARK(trapped_register_load);  // target: at most 5 us
BENCHMARK(direct_register_load);   // target: at most 50 ns

}  // namespace
