// Producer cost of a bounded asynchronous trace while its writer runs, beside the least a
// producer could do: copy the record bytes into memory, or make the record string.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"

namespace {

constexpr std::size_t record_bytes = 64;

const std::string& sample_record() {
    static const std::string record = std::string(record_bytes - 1, 'r') + "\n";
    return record;
}

/// Takes every record and forgets it, so the writer is never the bottleneck.
class DiscardSink final : public zvk::diagnostics::AsyncBoundedTrace::Sink {
public:
    bool open(std::uint64_t& existing_bytes) override {
        existing_bytes = 0;
        return true;
    }
    bool write(std::string_view record) override {
        benchmark::DoNotOptimize(record.data());
        return true;
    }
    bool flush() override { return true; }
};

void memcpy_baseline(benchmark::State& state) {
    std::vector<char> memory(record_bytes * 4096);
    std::size_t at = 0;
    for (auto _ : state) {
        std::memcpy(memory.data() + at, sample_record().data(), record_bytes);
        benchmark::DoNotOptimize(memory.data());
        at = at + record_bytes == memory.size() ? 0 : at + record_bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_bytes));
}

void string_baseline(benchmark::State& state) {
    std::vector<std::string> records;
    records.reserve(4096);
    for (auto _ : state) {
        records.emplace_back(sample_record());
        if (records.size() == 4096) records.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_bytes));
}

void enqueue_with_writer(benchmark::State& state, std::unique_ptr<zvk::diagnostics::AsyncBoundedTrace::Sink> sink) {
    zvk::diagnostics::AsyncBoundedTrace trace;
    if (!trace.start(std::move(sink), zvk::diagnostics::AsyncBoundedTrace::unbounded, 256u << 20)) {
        state.SkipWithError("trace did not start");
        return;
    }
    std::int64_t refused = 0;
    for (auto _ : state) {
        if (!trace.enqueue(sample_record(), true)) ++refused;
    }
    trace.close();  // after the timed loop: the producer never waits for the writer
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["dropped"] = static_cast<double>(trace.dropped());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record_bytes));
}

void async_trace_enqueue(benchmark::State& state) { enqueue_with_writer(state, std::make_unique<DiscardSink>()); }

void async_trace_enqueue_to_file(benchmark::State& state) {
    enqueue_with_writer(state, std::make_unique<zvk::diagnostics::AsyncBoundedTrace::FileSink>("/dev/null"));
}

}  // namespace

BENCHMARK(memcpy_baseline);
BENCHMARK(string_baseline);
BENCHMARK(async_trace_enqueue);
BENCHMARK(async_trace_enqueue_to_file);
