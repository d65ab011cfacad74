// The native OS's per-call delivery: the 64-tick charge and the host's due-work call, with nothing
// due, as every native OS call pays it. Goal: at most 5 ns with no timer armed, at most 20 ns
// with 8 timers armed and none due.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::guest_os {
namespace {

struct DueWorkHost final : DispatchHost {
    DispatchSession* session = nullptr;
    void deliver_due_guest_work(std::uint32_t guest_address) override {
        guest_os::deliver_due_guest_work(*session, guest_address);
    }
    void write_progress_snapshot(std::string_view) override {}
    void controller_read_start_before() override {}
    void controller_read_start_after(bool) override {}
    void controller_get_data_before() override {}
    bool sp_task_active() override { return false; }
    void sp_task_start(std::uint32_t) override {}
    bool replace_os_body(SdkRoutine, DispatchCall&) override { return false; }
    bool validate_vi_mode(const guest_os::GuestMemoryView&, std::uint32_t) override { return true; }
    void apply_vi_black(bool) override {}
    std::uint32_t apply_vi_special_features(std::uint32_t, std::uint32_t control) override { return control; }
    void vi_buffer_swapped(std::uint32_t) override {}
    void process_vi_field(std::uint32_t) override {}
    void retrace_consumed() override {}
    void os_call_returned(SdkRoutine, const DispatchCall&, std::uint64_t) override {}
};

struct Session {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size + 16);
    guest_os::GuestMemoryView view{ram.data(), execution::rdram_size, guest_os::host_order_words};
    execution::CpuTimingState timing{};
    ThreadScheduler scheduler{view};
    DueWorkHost host;
    DispatchSession session;

    explicit Session(std::uint32_t timers) {
        // The runtime's function table is the linked test program's, as in the other benchmarks.
        benchmark::DoNotOptimize(&execution::linked_translated_image());
        timing.rdram = ram.data();
        session.timing = &timing;
        session.scheduler = &scheduler;
        host.session = &session;
        session.host = &host;
        for (std::uint32_t i = 0; i < timers; ++i)
            session.timers.arm(view, 0, 0x8010'0000u + 32 * i, (1ull << 62) + i, 0, 0x8020'0000u, i);
    }
};

void bookkeeping_with_nothing_due(benchmark::State& state) {
    Session s(static_cast<std::uint32_t>(state.range(0)));
    DispatchHost* volatile host = &s.host;
    for (auto _ : state) {
        s.timing.clock += native_os_call_ticks;
        host->deliver_due_guest_work(0x8000'1000u);
        benchmark::DoNotOptimize(s.timing.clock);
    }
}
BENCHMARK(bookkeeping_with_nothing_due)->Arg(0)->Arg(8);

}  // namespace
}  // namespace zvk::guest_os
