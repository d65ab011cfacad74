// Laying out the controls popup after its page is set (the controllers popup rebuilds it on
// every click), beside the style pass alone over the same change. Target: the full layout in at
// most 4 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "launcher/ui/internal/style.h"
#include "launcher/ui/ui.h"

namespace {

class Silent final : public Rml::SystemInterface {
public:
    // The fixture's images are not on disk.
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

std::string Read(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

struct ControlsPopup {
    Silent silent;
    std::string page = Read(ZVK_UI_TESTDATA "/controls_page.rml");
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    Rml::Element* body = nullptr;

    ControlsPopup() {
        Rml::SetSystemInterface(&silent);
        Rml::Initialise();
        Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR);
        Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_SEMIBOLD);
        Rml::LoadFontFace(ZVK_UI_FONT_CHAKRA_PETCH_BOLD);
        context = Rml::CreateContext("bench", {1280, 760});
        document = context->LoadDocument(ZVK_UI_TESTDATA "/main.rml");
        document->Show();
        document->GetElementById("modal")->SetProperty("display", "block");
        body = document->GetElementById("dialog-body");
        context->Update();
    }
    ~ControlsPopup() { Rml::Shutdown(); }
};

void styleAfterSetInnerRml(benchmark::State& state) {
    ControlsPopup popup;
    for (auto _ : state) {
        popup.body->SetInnerRML(popup.page);
        benchmark::DoNotOptimize(Rml::detail::UpdateDocumentStyle(*popup.document, {1280, 760}, 1.0f));
    }
}
BENCHMARK(styleAfterSetInnerRml)->Unit(benchmark::kMicrosecond);

void layoutAfterSetInnerRml(benchmark::State& state) {
    ControlsPopup popup;
    for (auto _ : state) {
        popup.body->SetInnerRML(popup.page);
        popup.context->Update();
        benchmark::DoNotOptimize(popup.body->GetOffsetHeight());
    }
}
BENCHMARK(layoutAfterSetInnerRml)->Unit(benchmark::kMicrosecond);

}  // namespace
