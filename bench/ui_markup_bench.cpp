// Parsing a 40 KB controls page into the tree, as the controllers popup does on every rebuild,
// beside a plain copy of the same bytes. Target: SetInnerRML of the page in at most 2 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "launcher/ui/ui.h"

namespace {

std::string ReadFixture() {
    std::ifstream file(ZVK_UI_TESTDATA "/controls_page.rml", std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void copyPageBytes(benchmark::State& state) {
    const std::string page = ReadFixture();
    for (auto _ : state) {
        std::string copy = page;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(copyPageBytes);

void setInnerRmlOfPage(benchmark::State& state) {
    const std::string page = ReadFixture();
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("bench", {1280, 760});
    Rml::ElementDocument* document = context->LoadDocumentFromMemory("<rml><body><div id='dialog-body'/></body></rml>");
    document->Show();
    Rml::Element* body = document->GetElementById("dialog-body");
    for (auto _ : state) {
        body->SetInnerRML(page);
        benchmark::DoNotOptimize(body->GetNumChildren());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    Rml::Shutdown();
}
BENCHMARK(setInnerRmlOfPage)->Unit(benchmark::kMicrosecond);

}  // namespace
