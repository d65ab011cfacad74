// A device-register access through the page monitor: the trapped round trip (one host fault,
// an instruction decode and both device stages) and the direct call generated code makes,
// beside a plain load from RAM and a bare fault round trip (a handler that only skips the load).

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <ucontext.h>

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

#if defined(__x86_64__)
/// `mov (%rdi), %eax`, two bytes, so that the bare handler knows how far to skip.
std::uint32_t faulting_load(const void* address) noexcept {
    std::uint32_t value;
    asm volatile(".byte 0x8b, 0x07" : "=a"(value) : "D"(address) : "memory");
    return value;
}

void skip_load(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_RIP] += 2;
    uc->uc_mcontext.gregs[REG_RAX] = 0;
}

void bare_fault_round_trip(benchmark::State& state) {
    fixture();                                       // the same alternate signal stack set up
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction bare = {};
    struct sigaction saved = {};
    bare.sa_sigaction = skip_load;
    bare.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&bare.sa_mask);
    sigaction(SIGSEGV, &bare, &saved);
    for (auto _ : state) benchmark::DoNotOptimize(faulting_load(page));
    sigaction(SIGSEGV, &saved, nullptr);
    munmap(page, 4096);
}
BENCHMARK(bare_fault_round_trip);
#endif

void trapped_register_load(benchmark::State& state) {
    auto* status = reinterpret_cast<volatile std::uint32_t*>(fixture().space.device_page(mmio_page::ai) + 0xC);
    const MmioCounters before = fixture().space.monitor().counters();
    for (auto _ : state) {
        // Into a local first: handed the register itself, DoNotOptimize may store it back.
        const std::uint32_t value = *status;
        benchmark::DoNotOptimize(value);
    }
    const MmioCounters& after = fixture().space.monitor().counters();
    const auto n = static_cast<double>(state.iterations());
    state.counters["decoded"] = static_cast<double>(after.decoded_accesses - before.decoded_accesses) / n;
    state.counters["stepped"] = static_cast<double>(after.stepped_accesses - before.stepped_accesses) / n;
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
BENCHMARK(trapped_register_load);  // target: at most 1.5 bare fault round trips
BENCHMARK(direct_register_load);   // target: at most 50 ns

}  // namespace
