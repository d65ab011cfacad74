#pragma once
// The timing record the dispatch benchmarks run their guests on: the cycle model with its caches,
// no instruction ceiling, published as the session's timing record while it lives.

#include <cstdint>

#include "runtime/execution/execution.h"

namespace zvk::bench {

struct CycleTiming {
    execution::CacheLine icache[execution::icache_lines]{};
    execution::CacheLine dcache[execution::dcache_lines]{};
    execution::TimingStatistics statistics{};
    std::uint64_t epoch = 0;
    std::uint64_t count = 0;
    execution::CpuTimingState timing{};
    execution::ExecutionSession execution{};

    CycleTiming() = default;
    /// Wires the record over `rdram` and publishes it.
    void start(std::uint8_t* rdram) {
        execution::init_timing_memory_map(timing);
        timing.rdram = rdram;
        timing.icache_tags = icache;
        timing.dcache_tags = dcache;
        timing.statistics = &statistics;
        timing.epoch_source = &epoch;
        timing.count_mirror = &count;
        timing.cycle_model = 1;
        timing.unbounded = 1;
        timing.deadline = ~0ull;
        execution::attach_execution_session(timing, execution);
        session_timing_pointer = &timing;
    }
    ~CycleTiming() { session_timing_pointer = nullptr; }
    CycleTiming(const CycleTiming&) = delete;
    CycleTiming& operator=(const CycleTiming&) = delete;
};

}  // namespace zvk::bench
