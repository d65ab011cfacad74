/*
 * Checks the markup parser and writer, mostly through the public element and document calls:
 * markup goes in by SetInnerRML() or a document load, and the tree, the regenerated markup and the
 * log are compared with what is expected. One test calls ParseDocument() directly to see the style
 * sheets it collects. Faults are checked through the log that the fixture gathers, so a test that
 * expects a clean parse also asserts that this log is empty, and a test with several steps clears
 * it in between.
 */
#include "launcher/ui/internal/markup.h"
#include "launcher/ui/internal/test_support.h"

#include <gmock/gmock.h>

namespace Rml {
namespace {

using testing::UiTest;
using ::testing::ElementsAre;

// The serialised form of an element's children, ignoring the text it was given.
String Written(Element& element) {
    // Any change of the children drops the text the element was given.
    element.RemoveChild(element.AppendChild(std::make_shared<ElementText>("")));
    return element.GetInnerRML();
}

// Joins the direct text children only, so text inside a nested element does not count.
String TextOf(const Element& element) {
    String text;
    for (int i = 0; i < element.GetNumChildren(); ++i) {
        if (element.GetChild(i)->IsText()) text += static_cast<const ElementText*>(element.GetChild(i))->GetText();
    }
    return text;
}

// Each case makes the full round trip from markup to decoded text and back. The written form need
// not equal the source: quotes come back bare and a non-breaking space comes back as its UTF-8
// bytes, since neither has to be escaped in text.
TEST_F(UiTest, EntitiesDecodeIntoTextAndWriteBackEscaped) {
    struct Case {
        const char* markup;
        const char* text;      // the decoded text of the <p>
        const char* written;   // the <p>'s children written out again
    };
    const Case cases[] = {
        {"Fish &amp; chips", "Fish & chips", "Fish &amp; chips"},
        {"&lt;b&gt;", "<b>", "&lt;b&gt;"},
        {"&quot;quoted&quot;", "\"quoted\"", "\"quoted\""},
        {"1 &nbsp; Import ROM", "1 \xC2\xA0 Import ROM", "1 \xC2\xA0 Import ROM"},
        {"us &middot; verified", "us \xC2\xB7 verified", "us \xC2\xB7 verified"},
        {"&#8211;", "\xE2\x80\x93", "\xE2\x80\x93"},
        {"&#215;", "\xC3\x97", "\xC3\x97"},
        {"&#x1F600;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a<!-- gone -->b", "ab", "ab"},
    };
    ElementDocument* document = Load("<rml><body><div id='host'/></body></rml>");
    Element* host = document->GetElementById("host");
    for (const Case& c : cases) {
        // Replaces what the previous case left in the host, so the cases stay independent.
        host->SetInnerRML(String("<p>") + c.markup + "</p>");
        ASSERT_EQ(host->GetNumChildren(), 1) << c.markup;
        Element* p = host->GetChild(0);
        EXPECT_EQ(TextOf(*p), c.text) << c.markup;
        // An entity or a comment in the middle must not split the text into several nodes.
        EXPECT_EQ(p->GetNumChildren(), 1) << "one text run: " << c.markup;
        EXPECT_EQ(Written(*p), c.written) << c.markup;
    }
    EXPECT_TRUE(system.log.empty());
}

TEST_F(UiTest, AttributeValuesKeepQuotesAndWriteThemAsEntities) {
    ElementDocument* document = Load("<rml><body/></rml>");
    document->SetInnerRML("<span id='s' title=\"say &quot;hi&quot; &amp; go\" data-x='it&apos;s'>x</span>");
    Element* span = document->GetElementById("s");
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->GetAttribute<String>("title", ""), "say \"hi\" & go");
    // The undecoded "&apos;" is plain text by now, so its '&' is escaped like any other. The
    // single quotes around the value have become double ones.
    EXPECT_EQ(Written(*document), "<span id=\"s\" title=\"say &quot;hi&quot; &amp; go\" data-x=\"it&amp;apos;s\">x</span>");
    // &apos; is not one of the engine's entities: it is kept as text and reported.
    ASSERT_EQ(system.log.size(), 1u);
    EXPECT_EQ(system.log[0], "1: RML parse error at line 1: unknown entity &apos;");
}

TEST_F(UiTest, InnerRmlReturnsExactlyTheTextUntilTheSubtreeChanges) {
    ElementDocument* document = Load("<rml><body><div id='host'/></body></rml>");
    Element* host = document->GetElementById("host");
    // Holds things the writer would normalise, namely single quotes, doubled spaces and a comment,
    // so a regenerated string could not pass for the original.
    const String markup =
        "<button id=\"action-rom\" data-action='rom'  class=\"a  b\">Select ROM...</button>\n"
        "  <!-- note --><span class=\"menu-shortcut\">F11</span><br/><img src=\"controls-art/chips.tga\" rect=\"0 0 88 88\"/>";
    host->SetInnerRML(markup);
    EXPECT_EQ(host->GetInnerRML(), markup);
    // Classes of the host itself, code-set properties and pseudo-classes keep the text.
    host->SetClass("open", true);
    host->SetPseudoClass("hover", true);
    host->GetElementById("action-rom")->SetProperty("opacity", "0.5");
    host->GetElementById("action-rom")->SetPseudoClass("active", true);
    EXPECT_EQ(host->GetInnerRML(), markup);
    // Changing a child writes the subtree out, and the text parses back to the same tree.
    host->GetElementById("action-rom")->SetClass("selected", true);
    const String written = host->GetInnerRML();
    // Regenerating has turned the quotes into double ones, reduced the spaces, and lost the
    // comment, while the line feed and indentation survive because they are text nodes.
    EXPECT_EQ(written,
              "<button id=\"action-rom\" data-action=\"rom\" class=\"a b selected\">Select ROM...</button>\n"
              "  <span class=\"menu-shortcut\">F11</span><br/><img src=\"controls-art/chips.tga\" rect=\"0 0 88 88\"/>");
    host->SetInnerRML(written);
    EXPECT_EQ(host->GetInnerRML(), written);
    // A document's markup includes text set deeper down verbatim.
    Element* shortcut = host->QuerySelector(".menu-shortcut");
    // The entity proves that the stored text was copied: the writer would have put out the two
    // bytes of the character instead.
    shortcut->SetInnerRML("Ctrl+M&nbsp;");
    EXPECT_NE(document->GetInnerRML().find("<span class=\"menu-shortcut\">Ctrl+M&nbsp;</span>"), String::npos);
}

// Each case pairs broken markup with the one message expected and with the tree that remains,
// given as written markup. Several cases hold a second fault, which must not be logged.
TEST_F(UiTest, BadMarkupLogsItsFirstFaultOnceAndKeepsWhatItCan) {
    struct Case {
        const char* markup;
        const char* log;
        const char* written;
    };
    const Case cases[] = {
        {"<div><span>x</div>y", "RML parse error at line 1: </div> closes <span>", "<div><span>x</span></div>y"},
        {"a\n<b>\nc", "RML parse error at line 3: unclosed <b>", "a\n<b>\nc</b>"},
        {"<p>x &bogus; y &</p>", "RML parse error at line 1: unknown entity &bogus;", "<p>x &amp;bogus; y &amp;</p>"},
        {"x<!-- open", "RML parse error at line 1: unterminated comment", "x"},
        {"<p a=1 b>t</p>", "RML parse error at line 1: unquoted value of attribute a", "<p a=\"1\" b=\"\">t</p>"},
        {"</x>text", "RML parse error at line 1: unexpected </x>", "text"},
        {"1 < 2", "RML parse error at line 1: '<' that starts no tag", "1 &lt; 2"},
        {"<a><b></a></c>", "RML parse error at line 1: </a> closes <b>", "<a><b/></a>"},
        {"<p x='1' x='2'/>", "RML parse error at line 1: duplicate attribute x", "<p x=\"1\"/>"},
        {"<p title='open", "RML parse error at line 1: unterminated attribute value", ""},
        {"<!DOCTYPE html><p/>", "RML parse error at line 1: unsupported markup declaration", "<p/>"},
        {"<p>&#0;&#xD800;</p>", "RML parse error at line 1: entity of an invalid character", "<p>\xEF\xBF\xBD\xEF\xBF\xBD</p>"},
    };
    for (const Case& c : cases) {
        system.log.clear();
        // The host belongs to no document, so faults are logged without one.
        const auto host = std::make_shared<Element>("div");
        host->SetInnerRML(c.markup);
        // ElementsAre demands exactly one entry, so a second message would fail the case too.
        EXPECT_THAT(system.log, ElementsAre(String("1: ") + c.log)) << c.markup;
        EXPECT_EQ(Written(*host), c.written) << c.markup;
    }
}

// No tag needs to be registered. The br and img tags carry no slash here, yet must not swallow the
// text that follows them.
TEST_F(UiTest, UnknownTagsArePlainElementsAndVoidTagsCloseThemselves) {
    ElementDocument* document = Load("<rml><body><frobnicate id='f' data-action='x'>in<br>side</frobnicate><img src='a.tga'>after</body></rml>");
    Element* unknown = document->GetElementById("f");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetTagName(), "frobnicate");
    EXPECT_EQ(document->QuerySelector("frobnicate"), unknown);
    EXPECT_EQ(unknown->GetNumChildren(), 3);  // "in", <br>, "side"
    EXPECT_EQ(document->GetNumChildren(), 3);  // <frobnicate>, <img>, "after"
    EXPECT_TRUE(system.log.empty());
}

// Opens 300 elements, of which 256 are kept and 44 dropped. The first 44 end tags must use up the
// dropped ones and the other 256 close the kept ones, or the paragraph after them would land in
// the wrong place.
TEST_F(UiTest, NestingStopsAt256LevelsBelowTheDocument) {
    String markup = "<rml><body>";
    for (int i = 0; i < 300; ++i) markup += "<div>";
    markup += "deep";
    for (int i = 0; i < 300; ++i) markup += "</div>";
    markup += "<p id='after'/></body></rml>";
    ElementDocument* document = Load(markup);
    int depth = 0;
    Element* element = document;
    // Walks down the chain of first children and stops at the text, counting one level per step.
    while (element->GetFirstChild() != nullptr && !element->GetFirstChild()->IsText()) {
        element = element->GetFirstChild();
        ++depth;
    }
    EXPECT_EQ(depth, 256);
    // The text stood inside a dropped element and has moved up to the last one kept.
    EXPECT_EQ(TextOf(*element), "deep");
    EXPECT_NE(document->GetElementById("after"), nullptr);
    EXPECT_THAT(system.log, ElementsAre("1: RML parse error at line 1: elements nested deeper than 256 levels"));
    // Inner markup set deep in the tree obeys the same limit.
    element->SetInnerRML("<span><span/></span>");
    // The element is itself at level 256, so a child would be at 257 and is refused. Its old text
    // is gone as well.
    EXPECT_FALSE(element->HasChildNodes());
}

TEST_F(UiTest, DocumentsLoadFromFilesWithTheirHeadAndBody) {
    ElementDocument* document = context->LoadDocument("basic.rml");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetTitle(), "Korvanth Zadezo");
    EXPECT_EQ(document->GetSourceURL(), "basic.rml");
    EXPECT_EQ(document->GetTagName(), "body");
    EXPECT_TRUE(document->IsClassSet("main"));
    // Loading does not show a document; that takes a call of Show().
    EXPECT_FALSE(document->IsShown());
    Element* status = document->GetElementById("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetInnerRML(), "Ready");
    EXPECT_EQ(status->GetOwnerDocument(), document);
    EXPECT_EQ(status->GetContext(), context);
    EXPECT_EQ(document->QuerySelector("title"), nullptr) << "the head is not part of the tree";
    EXPECT_TRUE(system.log.empty());

    // A missing file gives null and a single message, not an empty document.
    EXPECT_EQ(context->LoadDocument("missing.rml"), nullptr);
    EXPECT_THAT(system.log, ElementsAre("1: Cannot read document 'missing.rml'."));
    system.log.clear();
    // A fragment without the outer elements is reported, but still becomes a usable document.
    ElementDocument* bare = context->LoadDocumentFromMemory("<div id='x'/>");
    ASSERT_NE(bare, nullptr);
    EXPECT_NE(bare->GetElementById("x"), nullptr);
    EXPECT_THAT(system.log, ElementsAre("1: RML parse error at line 1: document without an <rml> element"));
}

TEST_F(UiTest, StyleTextIsKeptRawAndItsLineIsKnown) {
    const detail::ParsedDocument parsed = detail::ParseDocument(
        "<rml>\n<head>\n<link type='text/rcss' href='theme.rcss'/>\n<link type='text/css' href='no.css'/>\n"
        "<style>\n  a > b { color: #fff; }\n</style>\n</head><body/></rml>");
    // Of the two links only the one of type text/rcss counts; the other sheet is the style
    // element.
    ASSERT_EQ(parsed.sheets.size(), 2u);
    EXPECT_TRUE(parsed.sheets[0].is_link);
    EXPECT_EQ(parsed.sheets[0].text, "theme.rcss");
    EXPECT_FALSE(parsed.sheets[1].is_link);
    EXPECT_EQ(parsed.sheets[1].text, "\n  a > b { color: #fff; }\n");
    // The opening tag stands on the fifth line, and the content starts right behind it with a line
    // feed.
    EXPECT_EQ(parsed.sheets[1].line, 5);
    EXPECT_EQ(parsed.error.line, 0);
}

// Counts its render calls, which shows when the context reaches a custom element.
class Scene final : public Element {
public:
    explicit Scene(const String& tag) : Element(tag) {}
    void OnRender() override { ++renders; }
    int renders = 0;
};

TEST_F(UiTest, RegisteredTagsMakeCustomElementsThatRenderWithTheirDocument) {
    ElementInstancerGeneric<Scene> instancer;
    Factory::RegisterElementInstancer("home-scene", &instancer);
    ElementDocument* document = context->LoadDocumentFromMemory("<rml><body><home-scene id='home-scene'/></body></rml>");
    // The cast succeeds only if the registered instancer, not the plain element class, made this
    // node.
    auto* scene = dynamic_cast<Scene*>(document->GetElementById("home-scene"));
    ASSERT_NE(scene, nullptr);
    context->Render();
    EXPECT_EQ(scene->renders, 0) << "a hidden document is not rendered";
    document->Show();
    context->Render();
    context->Render();
    // One call for each of the two renders since the document was shown.
    EXPECT_EQ(scene->renders, 2);
}

}  // namespace
}  // namespace Rml
