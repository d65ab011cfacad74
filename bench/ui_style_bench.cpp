// Restyling the main document after a class change on its root (the frame step's "playing" and
// "fullscreen"), beside a bare walk of the same tree. Target: the restyle in at most 0.5 ms.
#include <benchmark/benchmark.h>

#include "bench/ui_bench_support.h"

namespace {

using zvk::bench::MainDocument;

int Walk(const Rml::Element& element) {
    int count = 1;
    for (int i = 0; i < element.GetNumChildren(); ++i) count += Walk(*element.GetChild(i));
    return count;
}

void walkMainDocument(benchmark::State& state) {
    MainDocument main;
    for (auto _ : state) benchmark::DoNotOptimize(Walk(*main.document));
}
BENCHMARK(walkMainDocument);

void restyleAfterRootClassChange(benchmark::State& state) {
    MainDocument main;
    bool on = false;
    for (auto _ : state) {
        on = !on;
        main.document->SetClass("fullscreen", on);
        main.context->Update();
    }
}
BENCHMARK(restyleAfterRootClassChange)->Unit(benchmark::kMicrosecond);

}  // namespace
