// Restyling the main document after a class change on its root (the frame step's "playing" and
// "fullscreen"), beside a bare walk of the same tree. Target: the restyle in at most 0.5 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "launcher/ui/ui.h"

namespace {

class Silent final : public Rml::SystemInterface {
public:
    // The fixture's sprite sheet names an image that is not on disk.
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

struct MainDocument {
    Silent silent;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;

    MainDocument() {
        std::ifstream file(ZVK_UI_TESTDATA "/main.rml", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        Rml::SetSystemInterface(&silent);
        Rml::Initialise();
        context = Rml::CreateContext("bench", {1280, 760});
        document = context->LoadDocumentFromMemory(text.str(), ZVK_UI_TESTDATA "/main.rml");
        document->Show();
        context->Update();
    }
    ~MainDocument() { Rml::Shutdown(); }
};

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
