// Feeds arbitrary bytes to the RML parser as a whole document and as inner markup. Whatever it
// builds must write out as markup that parses back to the same tree, inner markup must read
// back exactly as it was set, and a selector taken from the same bytes must run over the tree.

#include "launcher/ui/ui.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Silent final : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

bool SameTree(const Rml::Element& a, const Rml::Element& b) {
    if (a.IsText() != b.IsText()) return false;
    if (a.IsText()) return static_cast<const Rml::ElementText&>(a).GetText() == static_cast<const Rml::ElementText&>(b).GetText();
    if (a.GetTagName() != b.GetTagName() || a.GetAttributes() != b.GetAttributes()) return false;
    if (a.GetNumChildren() != b.GetNumChildren()) return false;
    for (int i = 0; i < a.GetNumChildren(); ++i) {
        if (!SameTree(*a.GetChild(i), *b.GetChild(i))) return false;
    }
    return true;
}

// The tree of `element`'s children, written out and parsed again at the same depth, must match.
void CheckRoundTrip(Rml::Element& element) {
    // Adding and removing a child makes GetInnerRML write the tree instead of returning its text.
    element.RemoveChild(element.AppendChild(std::make_shared<Rml::ElementText>("")));
    const Rml::String written = element.GetInnerRML();
    const auto copy = std::make_shared<Rml::Element>(element.GetTagName());
    copy->SetInnerRML(written);
    if (copy->GetNumChildren() != element.GetNumChildren()) std::abort();
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        if (!SameTree(*element.GetChild(i), *copy->GetChild(i))) std::abort();
    }
    // Writing is stable: the copy writes the same text.
    copy->RemoveChild(copy->AppendChild(std::make_shared<Rml::ElementText>("")));
    if (copy->GetInnerRML() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Silent silent;
    const Rml::String text(reinterpret_cast<const char*>(data), size);
    Rml::SetSystemInterface(&silent);
    Rml::Initialise();
    Rml::Context* context = Rml::CreateContext("fuzz", {640, 480});
    if (Rml::ElementDocument* document = context->LoadDocumentFromMemory(text)) {
        CheckRoundTrip(*document);
        // The first line as a selector over the tree.
        Rml::ElementList found;
        const std::size_t line = text.find('\n');
        document->QuerySelectorAll(found, text.substr(0, line == Rml::String::npos ? 64 : line));
    }
    const auto element = std::make_shared<Rml::Element>("div");
    element->SetInnerRML(text);
    if (element->GetInnerRML() != text) std::abort();
    CheckRoundTrip(*element);
    Rml::Shutdown();
    return 0;
}
