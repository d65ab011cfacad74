/*
 * Checks selector parsing and matching through the public element calls and, for specificity and
 * error texts, through the parser directly. Most tests load a page with the UiTest fixture, look
 * elements up by id and compare ids; the fixture's log shows whether a selector was reported as
 * invalid. The last tests cover matching on a deep tree and the classes, attributes and
 * pseudo-classes that selectors read.
 */
#include "launcher/ui/internal/selector.h"
#include "launcher/ui/internal/test_support.h"

#include <gmock/gmock.h>

namespace Rml {
namespace {

using testing::UiTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Several tests share this page and depend on its order and nesting: moving an element or adding a
// button, input or span changes the expected lists. The spans and the option have no id on purpose
// of the lists below, which name them by tag.
constexpr const char* dialog_page = R"(<rml><body id="body" class="combined-settings">
<div id="modal">
  <div id="dialog" class="dialog controllers">
    <div id="dialog-body" data-help="body">
      <div id="row-ov-fog" class="pad-option setting-range" data-range="ov-fog">
        <span class="pad-label">Fog</span>
        <div class="range-control"><input id="ov-fog" class="volume" type="range" min="0" max="100"/></div>
      </div>
      <button id="pad-opt-a" class="pad-option" data-action="pad-opt-a" data-help="A"><span class="pad-previous">&lt;</span></button>
      <button id="pad-opt-b" class="pad-option" data-action="pad-opt-b" disabled="disabled"/>
      <select id="mc-glyph-select"><option value="0" selected="selected">Auto</option></select>
    </div>
    <div class="combined-tabs"><button id="overlay-tab-video" class="selected"/></div>
    <div class="combined-foot"><button id="overlay-return"/></div>
  </div>
</div>
</body></rml>)";

// An element without an id is listed by its tag name, so "span" in an expected list means a span
// with no id.
std::vector<String> Ids(const ElementList& elements) {
    std::vector<String> ids;
    for (const Element* element : elements) ids.push_back(element->GetId().empty() ? element->GetTagName() : element->GetId());
    return ids;
}

TEST_F(UiTest, QuerySelectorAllFindsMatchesInDocumentOrder) {
    ElementDocument* document = Load(dialog_page);
    // Hover and focus are not in the markup, so they are set before the ":hover" and ":focus"
    // cases run.
    document->GetElementById("pad-opt-a")->SetPseudoClass("hover", true);
    document->GetElementById("overlay-return")->Focus();
    struct Case {
        const char* selectors;
        std::vector<String> ids;
    };
    // Results follow the document, not the selector list: "select, input" yields the input first.
    // The span with pad-previous sits directly in a button, so "div >" finds nothing where "* >"
    // finds it. "#modal > #dialog-body" is empty because #dialog lies between the two.
    const Case cases[] = {
        {"button, input, select", {"ov-fog", "pad-opt-a", "pad-opt-b", "mc-glyph-select", "overlay-tab-video", "overlay-return"}},
        {"select, input", {"ov-fog", "mc-glyph-select"}},
        {"#dialog-body > button", {"pad-opt-a", "pad-opt-b"}},
        {"#dialog button", {"pad-opt-a", "pad-opt-b", "overlay-tab-video", "overlay-return"}},
        {".combined-tabs button", {"overlay-tab-video"}},
        {"body.combined-settings .dialog.controllers > #dialog-body .volume", {"ov-fog"}},
        {"[data-range]", {"row-ov-fog"}},
        {"[type=range]", {"ov-fog"}},
        {"[data-action=\"pad-opt-b\"]", {"pad-opt-b"}},
        {"[data-help]", {"dialog-body", "pad-opt-a"}},
        {"button:hover", {"pad-opt-a"}},
        {":focus", {"overlay-return"}},
        {"button:disabled", {"pad-opt-b"}},
        {"option[selected]", {"option"}},
        {"div > .pad-previous", {}},
        {"* > .pad-previous", {"span"}},
        {".setting-range span", {"span"}},
        {"#modal > #dialog-body", {}},
    };
    for (const Case& c : cases) {
        ElementList found;
        document->QuerySelectorAll(found, c.selectors);
        EXPECT_THAT(Ids(found), ElementsAreArray(c.ids)) << c.selectors;
    }
    // The first match in the document wins, so the input is returned although "button" is written
    // first.
    EXPECT_EQ(document->QuerySelector("button, input")->GetId(), "ov-fog");
    // An invalid selector would have left a message, so an empty log shows that every case parsed.
    EXPECT_TRUE(system.log.empty());
}

TEST_F(UiTest, ClosestLooksAtAncestorsOnly) {
    ElementDocument* document = Load(dialog_page);
    Element* range = document->GetElementById("ov-fog");
    EXPECT_EQ(range->Closest(".setting-range")->GetId(), "row-ov-fog");
    // The button pad-opt-a has data-help as well, but it is a sibling of the row and not an
    // ancestor of the input.
    EXPECT_EQ(range->Closest("[data-help]")->GetId(), "dialog-body");
    Element* row = document->GetElementById("row-ov-fog");
    EXPECT_EQ(row->Closest(".setting-range"), nullptr) << "the element itself is not its own closest";
    EXPECT_TRUE(row->Matches(".setting-range"));
    EXPECT_EQ(document->GetElementById("pad-opt-a")->GetFirstChild()->Closest("button")->GetId(), "pad-opt-a");
    // The tabs are in another branch of the dialog, so climbing from the input never meets them.
    EXPECT_EQ(range->Closest(".combined-tabs"), nullptr);
    EXPECT_EQ(range->Closest("body")->GetId(), "body");
}

TEST_F(UiTest, HashNamesFindTheElementItsDocumentAndItsParent) {
    ElementDocument* document = Load(dialog_page);
    Element* dialog = document->GetElementById("dialog");
    EXPECT_EQ(dialog->GetElementById("#self"), dialog);
    EXPECT_EQ(dialog->GetElementById("#document"), document);
    EXPECT_EQ(dialog->GetElementById("#parent")->GetId(), "modal");
    // The document reports no parent, even though it belongs to a context.
    EXPECT_EQ(document->GetElementById("#parent"), nullptr);
    EXPECT_EQ(dialog->GetElementById("overlay-return")->GetId(), "overlay-return");
    EXPECT_EQ(dialog->GetElementById("modal"), nullptr) << "ids are searched below the element";
    // The document answers to its own id, so here the search includes the element it starts from.
    EXPECT_EQ(document->GetElementById("body"), document);
    EXPECT_EQ(document->GetElementById(""), nullptr);
    // An element that was never put in a document must give null for "#document".
    const auto loose = std::make_shared<Element>("div");
    EXPECT_EQ(loose->GetElementById("#document"), nullptr);
}

TEST_F(UiTest, SelectorsParseWithTheirSpecificityOrFailWithAReason) {
    struct Case {
        const char* text;
        std::uint32_t specificity;  // of the first selector; 0 when it does not parse
    };
    // "*" parses and scores 0. In "div > .a:hover[x=y]" the class, pseudo-class and attribute test
    // make 3 in the middle byte and div makes 1 in the low one. For ".a .b .c, #x" only the first
    // selector is compared, so the id does not show.
    const Case cases[] = {
        {"button", 0x000001},
        {"*", 0},
        {"#overlay-confirm.open", 0x010100},
        {"body.fullscreen #menu-bar", 0x010101},
        {"div > .a:hover[x=y]", 0x000301},
        {".a .b .c, #x", 0x000300},
    };
    for (const Case& c : cases) {
        detail::SelectorList list;
        String error;
        ASSERT_TRUE(detail::ParseSelectorList(c.text, list, error)) << c.text << ": " << error;
        EXPECT_EQ(list.selectors[0].specificity, c.specificity) << c.text;
    }
    // Each text breaks a different spot: no selector at all, a missing side of a comma or '>', an
    // unknown pseudo-class, a missing name or value, an unclosed bracket, or a character no rule
    // accepts.
    for (const char* bad : {"", "a,", "> a", "a >", "a:nonsense", "#", ".1x", "[x", "[x=]", "a ! b", "a,,b"}) {
        detail::SelectorList list;
        String error;
        EXPECT_FALSE(detail::ParseSelectorList(bad, list, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    ElementDocument* document = Load(dialog_page);
    ElementList found;
    // A query with an invalid selector finds nothing and logs the parser's reason once, instead of
    // failing the caller.
    document->QuerySelectorAll(found, "a:nonsense");
    EXPECT_TRUE(found.empty());
    EXPECT_THAT(system.log, ElementsAre("3: Invalid selector 'a:nonsense': unknown pseudo-class in selector."));
}

TEST_F(UiTest, LongDescendantChainsOnDeepTreesMatchQuickly) {
    // 200 nested divs without the leftmost class: a backtracking matcher would try every
    // combination of ancestors for the descendant combinators.
    const auto root = std::make_shared<Element>("div");
    Element* element = root.get();
    // With the root this makes a chain of 201 divs, and `element` ends as the deepest.
    for (int i = 0; i < 200; ++i) element = element->AppendChild(std::make_shared<Element>("div"));
    detail::SelectorList list;
    String error;
    ASSERT_TRUE(detail::ParseSelectorList(".missing div div div div div div", list, error));
    int matches = 0;
    for (Element* e = element; e != nullptr; e = e->GetParentNode()) matches += detail::MatchesAny(list, *e) ? 1 : 0;
    // No element has the class yet, so each attempt has to fail, which is the costly case for a
    // matcher that backtracks.
    EXPECT_EQ(matches, 0);
    root->SetClass("missing", true);
    for (Element* e = element; e != nullptr; e = e->GetParentNode()) matches += detail::MatchesAny(list, *e) ? 1 : 0;
    // The six divs take the element and five ancestors, all of which must lie below the root that
    // now has the class. Counting the root as depth 0, depths 6 to 200 match, which is 195
    // elements. The count goes on from the zero checked above.
    EXPECT_EQ(matches, 195);
}

TEST_F(UiTest, ClassesAttributesAndPseudoClassesStayInStep) {
    ElementDocument* document = Load("<rml><body><div id='d' class='a b a'/><button id='btn'/><div id='x' disabled='1'/></body></rml>");
    Element* d = document->GetElementById("d");
    // The repeated "a" in the markup is kept once, at its first place.
    EXPECT_THAT(d->GetClassList(), ElementsAre("a", "b"));
    d->SetClass("c", true);
    d->SetClass("a", false);
    EXPECT_EQ(d->GetClassNames(), "b c");
    EXPECT_EQ(*d->GetAttribute("class"), "b c");
    d->SetClassNames("dialog controllers");
    EXPECT_TRUE(d->IsClassSet("controllers"));
    EXPECT_FALSE(d->IsClassSet("b"));
    // Clearing the classes removes the attribute itself, so a "[class]" test would no longer
    // match.
    d->SetClassNames("");
    EXPECT_FALSE(d->HasAttribute("class"));
    d->SetId("renamed");
    EXPECT_EQ(document->GetElementById("renamed"), d);
    EXPECT_EQ(*d->GetAttribute("id"), "renamed");

    Element* button = document->GetElementById("btn");
    // The presence of the attribute is what disables the button; its empty value does not matter.
    button->SetAttribute("disabled", "");
    EXPECT_TRUE(button->IsPseudoClassSet("disabled"));
    button->RemoveAttribute("disabled");
    EXPECT_FALSE(button->IsPseudoClassSet("disabled"));
    // The state can also be set directly, with no attribute present, and ":disabled" in a selector
    // sees it.
    button->SetPseudoClass("disabled", true);
    EXPECT_TRUE(button->Matches(":disabled"));
    EXPECT_FALSE(document->GetElementById("x")->IsPseudoClassSet("disabled")) << "only form controls take it from the attribute";
    // An element accepts a pseudo-class name that PseudoClassOf does not know, though a selector
    // using that name would not parse.
    button->SetPseudoClass("selected-row", true);
    EXPECT_TRUE(button->IsPseudoClassSet("selected-row"));
    // A number stored as an attribute reads back as int or float. The second argument is returned
    // only when the attribute is missing, as for "max".
    button->SetAttribute("step", 5);
    EXPECT_EQ(button->GetAttribute<int>("step", 1), 5);
    EXPECT_EQ(button->GetAttribute<int>("max", 100), 100);
    EXPECT_EQ(button->GetAttribute<float>("step", 0.0f), 5.0f);
}

}  // namespace
}  // namespace Rml
