// What the document engine's benchmarks share: a log that keeps quiet, and the engine brought up
// with the main document of the engine's test data.
#pragma once

#include "launcher/ui/ui.h"

namespace zvk::bench {

class Silent final : public Rml::SystemInterface {
public:
    // The fixtures' images are not on disk.
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

#ifdef ZVK_UI_FONT_BARLOW_REGULAR
/// The launcher's three faces.
inline void LoadLauncherFonts() {
    Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR);
    Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_SEMIBOLD);
    Rml::LoadFontFace(ZVK_UI_FONT_CHAKRA_PETCH_BOLD);
}
#endif

/// The engine with the main document shown and styled in a 1280 x 760 context (laid out too
/// where the benchmark has the fonts), shut down at the end.
struct MainDocument {
    Silent silent;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;

    /// `render` draws the context (null: none; the document is styled and laid out only).
    explicit MainDocument(Rml::RenderInterface* render = nullptr) {
        Rml::SetSystemInterface(&silent);
        Rml::Initialise();
#ifdef ZVK_UI_FONT_BARLOW_REGULAR
        LoadLauncherFonts();
#endif
        context = Rml::CreateContext("bench", {1280, 760}, render);
        document = context->LoadDocument(ZVK_UI_TESTDATA "/main.rml");
        document->Show();
        context->Update();
    }
    ~MainDocument() { Rml::Shutdown(); }
    MainDocument(const MainDocument&) = delete;
    MainDocument& operator=(const MainDocument&) = delete;
};

}  // namespace zvk::bench
