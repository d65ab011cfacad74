// The native console OS's services through get_function and `dispatch`: osGetCount, and a
// non-blocking osSendMesg and osRecvMesg pair on a guest queue, beside the call of a translated
// leaf through `dispatch` in the same run (the goal: each service call at most 1.5 times that).
#include <benchmark/benchmark.h>

#include <string_view>

#include "bench/dispatch_guest.h"

namespace zvk::guest_os {
namespace {

namespace program = zvk::guest_programs::guest_os_dispatch_program;
namespace sym = program::symbols;

constexpr std::uint32_t queue = 0x8020'0000;
constexpr std::uint32_t messages = 0x8020'0100;
constexpr std::uint32_t destination = 0x8020'0200;

std::int32_t bound(std::string_view name) {
    for (const SdkBinding& b : linked_sdk_bindings())
        if (name == b.name) return static_cast<std::int32_t>(b.guest_address);
    return 0;
}

struct Guest : bench::DispatchGuest {
    Guest() : DispatchGuest(false, [](NativeServiceTable& table) {
                  register_time_services(table);
                  register_queue_services(table);
              }) {
        call(bound("osCreateMesgQueue"), queue, messages, 8);
    }
    void call(std::int32_t address, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        get_function(address)(ram.data(), &ctx);
    }
};

void translated_leaf_through_dispatch(benchmark::State& state) {
    Guest g;
    for (auto _ : state) {
        get_function(static_cast<std::int32_t>(sym::leaf_add))(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
}

void os_get_count_through_dispatch(benchmark::State& state) {
    Guest g;
    const std::int32_t get_count = bound("osGetCount");
    for (auto _ : state) {
        get_function(get_count)(g.ram.data(), &g.ctx);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
}

// Two service calls an iteration: compare half of it with the leaf.
void os_send_and_recv_pair_through_dispatch(benchmark::State& state) {
    Guest g;
    const std::int32_t send = bound("osSendMesg"), receive = bound("osRecvMesg");
    for (auto _ : state) {
        g.call(send, queue, 7, 0);
        g.call(receive, queue, destination, 0);
        benchmark::DoNotOptimize(g.ctx.gpr[2]);
    }
    if (g.session.successful_receives != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a receive failed");
}

BENCHMARK(translated_leaf_through_dispatch);
BENCHMARK(os_get_count_through_dispatch);
BENCHMARK(os_send_and_recv_pair_through_dispatch);

}  // namespace
}  // namespace zvk::guest_os
