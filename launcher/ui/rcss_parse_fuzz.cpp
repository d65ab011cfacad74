// Feeds arbitrary bytes to the RCSS parser, as a style sheet and as a declaration block, and
// styles a small document with the sheet: no crash, no hang, whatever the sheet holds.

#include "launcher/ui/internal/style.h"
#include "launcher/ui/ui.h"

#include <cstdint>
#include <string>

namespace {

class Silent final : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// No file exists: linked sheets and sprite images are refused without touching the disk.
class NoFiles final : public Rml::FileInterface {
public:
    Rml::FileHandle Open(const Rml::String&) override { return 0; }
    void Close(Rml::FileHandle) override {}
    std::size_t Read(void*, std::size_t, Rml::FileHandle) override { return 0; }
    bool Seek(Rml::FileHandle, long, int) override { return false; }
    std::size_t Tell(Rml::FileHandle) override { return 0; }
};

constexpr const char* body =
    "<div id='menu-bar' class='a b'><button id='menu-game' class='selected'>Game</button><span class='pad-previous'>&lt;</span></div>"
    "<div class='pad-layout'><div id='pad-list' class='pad-list' style='flex: 3 1 0'><input type='range' disabled='disabled'/></div></div>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Silent silent;
    static NoFiles no_files;
    Rml::String text(reinterpret_cast<const char*>(data), size);

    Rml::detail::StyleSheet sheet;
    Rml::detail::ParseStyleSheet(text, "fuzz.rcss", 1, sheet);
    std::vector<Rml::detail::Declaration> declarations;
    std::vector<Rml::detail::DeclarationFault> faults;
    Rml::detail::ParseDeclarationBlock(text, "fuzz.rcss", 1, declarations, faults);

    Rml::SetSystemInterface(&silent);
    Rml::SetFileInterface(&no_files);
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("fuzz", {780, 600});
    // The sheet's text may not end the <style> element early.
    for (std::size_t at = text.find("</"); at != Rml::String::npos; at = text.find("</", at)) text[at] = ' ';
    Rml::ElementDocument* document = context->LoadDocumentFromMemory("<rml><head><style>" + text + "</style></head><body>" + body + "</body></rml>");
    document->Show();
    context->Update();
    document->SetClass("fullscreen", true);
    document->GetElementById("menu-game")->SetPseudoClass("hover", true);
    context->SetDensityIndependentPixelRatio(1.5f);
    context->Update();
    const std::size_t line = text.find('\n');
    document->GetElementById("pad-list")->SetProperty("transform", text.substr(0, line == Rml::String::npos ? 64 : line));
    document->GetElementById("pad-list")->SetAttribute("style", text.substr(0, 256));
    context->Update();
    Rml::Shutdown();
    return 0;
}
