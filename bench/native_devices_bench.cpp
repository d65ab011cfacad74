// The native osPiStartDma of a 64 KiB cartridge read through `dispatch`, beside a memcpy of the
// same bytes in the same run (the goal: the DMA at most 4 times the copy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>

#include "bench/dispatch_guest.h"

namespace zvk::guest_os {
namespace {

// Times a guest call that copies 64 KiB from an in-memory cartridge image to guest RAM, with a
// plain memcpy between the same two places as the yardstick. Each benchmark builds its own guest,
// whose constructor wires console and overlay state into the session, creates the message queue
// and stores the stack arguments. The DMA loop then only reloads the argument registers and
// empties the queue between calls.
constexpr std::uint32_t queue = 0x8020'0000;
constexpr std::uint32_t messages = 0x8020'0100;
constexpr std::uint32_t io_message = 0x8020'0200;
constexpr std::uint32_t target = 0x8010'0000;
constexpr std::uint32_t dma_bytes = 64 * 1024;
constexpr std::uint32_t image_offset = 0x1'0000;
constexpr std::uint32_t stack = 0x803F'FF00;

// Scans the linked bindings linearly, so the DMA benchmark calls it before its timed loop. A name
// without a binding gives 0.
std::int32_t bound(std::string_view name) {
    for (const SdkBinding& b : linked_sdk_bindings())
        if (name == b.name) return static_cast<std::int32_t>(b.guest_address);
    return 0;
}

struct ImageConsole final : ConsolePort {
    // The read covers offsets 0x10000 to 0x1FFFF, inside this 1 MiB (0x100000 bytes).
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(1 << 20, 0x5A);
    std::span<const std::uint8_t> rom_image() const override { return rom; }
    SpModelView sp_model() const override { return {}; }
    void finish_sp_task(std::uint32_t) override {}
    bool pif_status_present() const override { return false; }
    bool pif_boot_terminated() const override { return false; }
    std::optional<std::uint32_t> mi_interrupt_mask() const override { return std::nullopt; }
};

struct Guest : bench::DispatchGuest {
    Guest() : DispatchGuest(false, [](NativeServiceTable& table) {
                  register_queue_services(table);
                  register_pi_services(table);
              }) {
        // Wired in the body because the base is constructed before console and overlays. The
        // session holds pointers to both, so the guest must not be moved.
        overlays.window = ram.data();
        overlays.ram = {ram.data(), execution::rdram_size, host_order_words};
        overlays.game_image = console.rom;
        session.devices.console = &console;
        session.devices.overlays = &overlays;
        set(4, queue);
        set(5, messages);
        set(6, 8);
        get_function(bound("osCreateMesgQueue"))(ram.data(), &ctx);
        // The stack words of every DMA: RAM address, size and return queue.
        set(29, stack);
        // Registers 4 to 7 carry the first four arguments; the fifth onwards start 16 bytes above
        // the stack pointer.
        execution::store_u32(ram.data(), stack + 16, target);
        execution::store_u32(ram.data(), stack + 20, dma_bytes);
        execution::store_u32(ram.data(), stack + 24, queue);
    }
    void set(unsigned reg, std::uint32_t value) { ctx.gpr[reg] = execution::sign_extend_32(value); }

    ImageConsole console;
    ColdOverlayState overlays;
};

void memcpy_of_the_same_bytes(benchmark::State& state) {
    Guest g;
    for (auto _ : state) {
        std::memcpy(g.ram.data() + (target - execution::kseg0_base), g.console.rom.data() + image_offset, dma_bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dma_bytes);
}

void os_pi_start_dma_through_dispatch(benchmark::State& state) {
    Guest g;
    const std::int32_t dma = bound("osPiStartDma");
    for (auto _ : state) {
        // Reloaded on each pass because a call may change argument registers. The device address
        // is 0x1000'0000 + 0x1'0000 = 0x1001'0000, image offset 0x1'0000.
        g.set(4, io_message);
        g.set(5, 0);
        g.set(6, 0);
        g.set(7, 0x1000'0000u + image_offset);
        get_function(dma)(g.ram.data(), &g.ctx);
        // The completion fills the queue: empty it for the next read.
        execution::store_u32(g.ram.data(), queue + mesg_queue::valid_count, 0);
        benchmark::ClobberMemory();
    }
    if (g.session.last_pi_dma.size != dma_bytes) state.SkipWithError("the DMA was not served");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dma_bytes);
}

BENCHMARK(memcpy_of_the_same_bytes);
BENCHMARK(os_pi_start_dma_through_dispatch);

}  // namespace
}  // namespace zvk::guest_os
