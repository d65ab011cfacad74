/*
 * Exercises event dispatch, listener registration, clicks made from presses and releases, focus
 * and keyboard handling against a small loaded page. Recorders append a line such as "4
 * click@b:target" to a shared journal, giving their label, the event type, the current element and
 * the phase, and the tests compare that journal with the expected order. Pointer input goes
 * through the context's internals with the target named directly, and time is a value the tests
 * set. Many tests run several scenes in a row, so the journal has to be cleared between them.
 */
#include "launcher/ui/internal/context_internals.h"
#include "launcher/ui/internal/test_support.h"

#include <gmock/gmock.h>

namespace Rml {
namespace {

using testing::Recorder;
using testing::UiTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The nesting is doc, outer, inner, and then the two sibling buttons b and c, so an event on b
// passes three ancestors.
constexpr const char* page =
    "<rml><body id='doc'><div id='outer'><div id='inner'><button id='b'>Go</button><button id='c'>Other</button></div></div></body></rml>";

// Loads the page afresh for each test and keeps raw pointers into it. They dangle once a test
// replaces the markup around the buttons, so they must not be used after that.
class EventTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        document = Load(page);
        button = document->GetElementById("b");
        other = document->GetElementById("c");
    }
    void Press(Element* target, int button_index = 0) { ContextInternals::PointerDown(*context, target, button_index, 0); }
    void Release(Element* target, int button_index = 0) { ContextInternals::PointerUp(*context, target, button_index, 0); }

    ElementDocument* document = nullptr;
    Element* button = nullptr;
    Element* other = nullptr;
    std::vector<String> journal;
};

// The labels follow the order of creation and not the expected order of calls, so the journal
// shows that the phase decides. On the button, listener 5 runs before 4 although it was added
// later, because capture listeners go first on the target.
TEST_F(EventTest, EventsRunCaptureTargetAndBubblePhasesInOrder) {
    Recorder& doc_capture = Own<Recorder>(journal, "1");
    Recorder& doc_bubble = Own<Recorder>(journal, "2");
    Recorder& outer_bubble = Own<Recorder>(journal, "3");
    Recorder& target_bubble = Own<Recorder>(journal, "4");
    Recorder& target_capture = Own<Recorder>(journal, "5");
    document->AddEventListener("click", &doc_capture, true);
    document->AddEventListener("click", &doc_bubble);
    document->GetElementById("outer")->AddEventListener("click", &outer_bubble);
    button->AddEventListener("click", &target_bubble);
    button->AddEventListener("click", &target_capture, true);
    EXPECT_TRUE(button->DispatchEvent("click", Dictionary{}));
    EXPECT_THAT(journal, ElementsAre("1 click@doc:capture", "5 click@b:target", "4 click@b:target", "3 click@outer:bubble",
                                     "2 click@doc:bubble"));
    // Focus and blur reach only their target.
    journal.clear();
    // The document's listener is registered for focus as well, so its absence from the journal
    // shows that the event did not bubble.
    document->AddEventListener("focus", &doc_bubble);
    button->AddEventListener("focus", &target_bubble);
    EXPECT_TRUE(button->Focus());
    EXPECT_THAT(journal, ElementsAre("4 focus@b:target"));
}

TEST_F(EventTest, StoppingEndsPropagationAtTheRightPlace) {
    // One way of stopping a click sent to button b, together with the journal it should leave.
    // `immediate` selects StopImmediatePropagation.
    struct Case {
        const char* stopper;  // where the stopping listener sits
        bool capture;
        bool immediate;
        std::vector<String> expected;
    };
    // A plain stop lets the second listener on the same element run but keeps the event from going
    // further, so "root" appears in no case. The immediate stop silences "late" too. In the
    // capture case on doc, the event does not even reach the button.
    const Case cases[] = {
        {"outer", false, false, {"stop click@outer:bubble", "late click@outer:bubble"}},
        {"outer", false, true, {"stop click@outer:bubble"}},
        {"doc", true, false, {"stop click@doc:capture", "late click@doc:capture"}},
        {"b", false, false, {"stop click@b:target", "late click@b:target"}},
    };
    for (const Case& c : cases) {
        journal.clear();
        Recorder& stopper = Own<Recorder>(journal, "stop");
        Recorder& late = Own<Recorder>(journal, "late");
        Recorder& root = Own<Recorder>(journal, "root");
        stopper.action = [&](Event& event) { c.immediate ? event.StopImmediatePropagation() : event.StopPropagation(); };
        Element* at = document->GetElementById(c.stopper);
        at->AddEventListener("click", &stopper, c.capture);
        at->AddEventListener("click", &late, c.capture);
        if (at != document) document->AddEventListener("click", &root);
        EXPECT_FALSE(button->DispatchEvent("click", Dictionary{})) << c.stopper;
        EXPECT_THAT(journal, ElementsAreArray(c.expected)) << c.stopper;
        // The elements live through all the cases, so listeners left in place would also write
        // into the next case's journal.
        at->RemoveEventListener("click", &stopper, c.capture);
        at->RemoveEventListener("click", &late, c.capture);
        // In the doc case root was not added. Removing a registration that does not exist does
        // nothing.
        document->RemoveEventListener("click", &root);
    }
}

// The two removals take different paths. `second` is already in the copied list for the button and
// is dropped by the check just before the call. `ancestor` sits on an element the bubble phase has
// not reached, so it is missing when that element's list is gathered.
TEST_F(EventTest, AListenerRemovedDuringDispatchGetsNothingMore) {
    Recorder& first = Own<Recorder>(journal, "first");
    Recorder& second = Own<Recorder>(journal, "second");
    Recorder& ancestor = Own<Recorder>(journal, "ancestor");
    first.action = [&](Event&) {
        button->RemoveEventListener("click", &second);
        document->GetElementById("outer")->RemoveEventListener("click", &ancestor);
    };
    button->AddEventListener("click", &first);
    button->AddEventListener("click", &second);
    document->GetElementById("outer")->AddEventListener("click", &ancestor);
    button->DispatchEvent("click", Dictionary{});
    EXPECT_THAT(journal, ElementsAre("first click@b:target"));
    // A listener added during dispatch waits for the next event.
    journal.clear();
    // Both earlier removals still hold, so the button starts this dispatch with `first` alone.
    // `second` joins while the copied list is being walked and is not called.
    first.action = [&](Event&) { button->AddEventListener("click", &second); };
    button->DispatchEvent("click", Dictionary{});
    EXPECT_THAT(journal, ElementsAre("first click@b:target"));
}

// Counts how often it is told of being attached and detached, and ignores the events themselves.
class Attachments final : public EventListener {
public:
    void ProcessEvent(Event&) override {}
    void OnAttach(Element*) override { ++attached; }
    void OnDetach(Element*) override { ++detached; }
    int attached = 0;
    int detached = 0;
};

TEST_F(EventTest, ListenersAreToldOfEachRegistrationAndOfTheirElementGoing) {
    Attachments& listener = Own<Attachments>();
    button->AddEventListener("click", &listener);
    button->AddEventListener("click", &listener);  // the same registration again changes nothing
    button->AddEventListener("change", &listener);
    // Three calls but two registrations, one for click and one for change.
    EXPECT_EQ(listener.attached, 2);
    button->RemoveEventListener("change", &listener);
    EXPECT_EQ(listener.detached, 1);
    // Emptying the parent destroys the button, and its destructor reports the click registration
    // that is left. `button` dangles from here on.
    document->GetElementById("inner")->SetInnerRML("");
    EXPECT_EQ(listener.detached, 2);
}

// Checks the order and parameters of the mouse events first, then how the time between two clicks
// decides on a double click.
TEST_F(EventTest, APressAndReleaseOnOneElementClickAndASecondClickSoonAfterDoubleClicks) {
    Recorder& recorder = Own<Recorder>(journal, "doc");
    for (const char* type : {"mousedown", "mouseup", "click", "dblclick"}) document->AddEventListener(type, &recorder);
    ContextInternals::SetMousePosition(*context, {40, 12});
    Dictionary last;
    // Each event overwrites the copy, so after a full press and release it holds the parameters of
    // the click.
    recorder.action = [&](Event& event) { last = event.GetParameters(); };

    system.now = 10.0;
    Press(button);
    Release(button);
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble", "doc click@doc:bubble"));
    // An assertion that ends the test, because the next lines dereference the result of the same
    // lookup.
    ASSERT_NE(last.Get("button"), nullptr);
    EXPECT_EQ(last.Get("button")->Get<int>(-1), 0);
    EXPECT_EQ(last.Get("mouse_x")->Get<int>(0), 40);
    EXPECT_EQ(last.Get("mouse_y")->Get<float>(0.0f), 12.0f);

    struct Case {
        double after;
        bool dblclick;
    };
    // The limit is inclusive: a gap of 0.5 still pairs and 0.51 does not. Since 100.5 minus 100.0
    // is exact in binary, the boundary case does not hang on rounding.
    for (const Case c : {Case{0.3, true}, Case{0.5, true}, Case{0.51, false}}) {
        system.now = 100.0;
        Press(button);
        Release(button);
        // The first click only sets the starting time, so its entries are dropped.
        journal.clear();
        system.now = 100.0 + c.after;
        Press(button);
        Release(button);
        std::vector<String> expected{"doc mousedown@doc:bubble", "doc mouseup@doc:bubble", "doc click@doc:bubble"};
        if (c.dblclick) expected.push_back("doc dblclick@doc:bubble");
        EXPECT_THAT(journal, ElementsAreArray(expected)) << c.after;
        // A third click starts a new pair.
        journal.clear();
        Press(button);
        Release(button);
        // Back to the three plain events. If the second click completed a pair, the third stands
        // alone. If the second came too late, it opened a new pair, and the third, at the same
        // moment, completes it.
        expected.resize(3);
        if (!c.dblclick) expected.push_back("doc dblclick@doc:bubble");
        EXPECT_THAT(journal, ElementsAreArray(expected)) << c.after;
        // A click on the other button ten seconds later leaves nothing for the next case to pair
        // with, even though the clock is set back to 100.0 there.
        system.now += 10.0;
        Press(other);
        Release(other);
    }
}

// Covers three ways to miss: a release on another element, a button index other than 0, and a
// second click interrupted by one elsewhere.
TEST_F(EventTest, OnlyALeftPressAndReleaseOnTheSameElementClick) {
    Recorder& recorder = Own<Recorder>(journal, "doc");
    for (const char* type : {"mousedown", "mouseup", "click", "dblclick"}) document->AddEventListener(type, &recorder);
    Press(button);
    Release(other);
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble"));
    journal.clear();
    Press(button, 1);
    Release(button, 1);
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble"));
    // A click on another element in between breaks the double click.
    journal.clear();
    Press(button);
    Release(button);
    Press(other);
    Release(other);
    Press(button);
    Release(button);
    // The clock does not move in this test, so the time between the clicks cannot be the reason.
    // Only the click on the other button keeps the two from pairing.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "doc dblclick@doc:bubble"), 0);
}

// A page listener that rebuilds the popup holding the clicked button from inside the click, as
// the launcher's pages do: the dispatch must go on over the elements it already walks.
class RebuildingPage final : public EventListener {
public:
    // The popup must outlive the listener's use. Rebuilding replaces its children and not the
    // popup itself, so the reference stays good.
    explicit RebuildingPage(Element& popup) : m_popup(popup) {}
    void ProcessEvent(Event& event) override {
        const Element* target = event.GetTargetElement();
        String action;
        // Looks upwards from the target for the nearest action, so a click on the span inside the
        // button finds the button's attribute. This also works after the rebuild, since the held
        // elements keep their links below the popup.
        for (const Element* element = target; element != nullptr; element = element->GetParentNode()) {
            if (const String* value = element->GetAttribute("data-action")) {
                action = *value;
                break;
            }
        }
        // Records the action with the element now handling the event, for example "item0@item" on
        // the button and "item0@menu-doc" on the document.
        actions.push_back(action + (event.GetCurrentElement() == target ? "@target" : "@" + event.GetCurrentElement()->GetId()));
        // Raised before the markup is built, so the first rebuild produces item1 and no rebuild
        // brings item0 back.
        ++generation;
        m_popup.SetInnerRML("<div class='body'><button id='item' data-action='item" + std::to_string(generation) +
                            "'><span>Item</span></button></div>");
    }
    std::vector<String> actions;
    int generation = 0;

private:
    Element& m_popup;
};

// One click runs the page listener twice, on the button and then on the document, and each run
// replaces the popup's content. The span and the button that carry the event leave the tree during
// the first run.
TEST_F(EventTest, APopupRebuiltInsideItsOwnClickHandlerFinishesTheDispatch) {
    ElementDocument* menu = Load("<rml><body id='menu-doc'><div id='game-popup'/></body></rml>");
    Element* popup = menu->GetElementById("game-popup");
    RebuildingPage& pageListener = Own<RebuildingPage>(*popup);
    popup->SetInnerRML("<div class='body'><button id='item' data-action='item0'><span>Item</span></button></div>");
    Element* label = popup->QuerySelector("#item span");
    popup->GetElementById("item")->AddEventListener("click", &pageListener);
    menu->AddEventListener("click", &pageListener);
    Press(label);
    // The click fires inside this call, and the old span can be gone once it returns. `label` is
    // not used again.
    Release(label);
    // The button's own listener rebuilt the popup; the document still got the event, walking
    // the old (now detached) button, which knows it has left the tree.
    EXPECT_THAT(pageListener.actions, ElementsAre("item0@item", "item0@menu-doc"));
    // Looked up anew, because the earlier pointers belong to the replaced markup.
    Element* rebuilt = popup->QuerySelector("#item span");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(popup->GetElementById("item")->GetAttribute<String>("data-action", ""), "item0");
    // Clicks on the new markup work, and the stale press cannot pair up with them.
    Press(rebuilt);
    Release(rebuilt);
    // Two runs in the first click brought the markup to item2. The new button has no listener of
    // its own, so this click is recorded on the document alone, with the action read before that
    // run rebuilds the popup.
    EXPECT_EQ(pageListener.actions.back(), "item2@menu-doc");
}

TEST_F(EventTest, ParametersConvertBetweenTextAndNumbers) {
    Recorder& recorder = Own<Recorder>(journal, "doc");
    // Points at an event that ends with the dispatch, so afterwards it may only be compared with
    // null, as proof that the listener ran.
    Event* seen = nullptr;
    int int_value = 0, missing = 0, not_a_number = 0;
    float float_value = 0.0f;
    String text;
    recorder.action = [&](Event& event) {
        seen = &event;
        int_value = event.GetParameter<int>("value", -1);
        float_value = event.GetParameter<float>("value", -1.0f);
        text = event.GetParameter<String>("value", "");
        // A missing name gives the default, and so does text that is no number. The differing
        // defaults 7 and 9 tell the two results apart.
        missing = event.GetParameter<int>("absent", 7);
        not_a_number = event.GetParameter<int>("word", 9);
    };
    document->AddEventListener("change", &recorder);
    button->DispatchEvent("change", Dictionary{{"value", "50.75"}, {"word", "fifty"}});
    EXPECT_NE(seen, nullptr);
    // Reading the text "50.75" as an integer cuts off the fraction; rounding would give 51.
    EXPECT_EQ(int_value, 50);
    EXPECT_EQ(float_value, 50.75f);
    EXPECT_EQ(text, "50.75");
    EXPECT_EQ(missing, 7);
    EXPECT_EQ(not_a_number, 9);
    // The other direction: a parameter stored as the integer 3 reads back as the text "3" and as
    // 3.0f.
    button->DispatchEvent("change", Dictionary{{"value", 3}});
    EXPECT_EQ(text, "3");
    EXPECT_EQ(float_value, 3.0f);
}

// Follows the focus from one button to the other, then tries two elements that must refuse it, and
// last removes the focused element.
TEST_F(EventTest, FocusMovesWithBlurAndFocusEventsAndRefusesDisabledElements) {
    Recorder& recorder = Own<Recorder>(journal, "r");
    button->AddEventListener("focus", &recorder);
    button->AddEventListener("blur", &recorder);
    other->AddEventListener("focus", &recorder);
    // The argument asks for a visible focus, which sets focus-visible beside focus. The later call
    // without it sets focus alone.
    EXPECT_TRUE(button->Focus(true));
    EXPECT_EQ(context->GetFocusElement(), button);
    EXPECT_TRUE(button->IsPseudoClassSet("focus"));
    EXPECT_TRUE(button->IsPseudoClassSet("focus-visible"));
    EXPECT_TRUE(other->Focus());
    EXPECT_FALSE(button->IsPseudoClassSet("focus"));
    EXPECT_FALSE(other->IsPseudoClassSet("focus-visible"));
    // The old element's blur comes before the new element's focus.
    EXPECT_THAT(journal, ElementsAre("r focus@b:target", "r blur@b:target", "r focus@c:target"));

    button->SetAttribute("disabled", "disabled");
    EXPECT_FALSE(button->Focus());
    // A refused request leaves the focus where it was.
    EXPECT_EQ(context->GetFocusElement(), other);
    // This button belongs to no document, so it has no context that could give it the focus.
    const auto loose = std::make_shared<Element>("button");
    EXPECT_FALSE(loose->Focus()) << "an element outside any context";
    // The focus leaves with its element.
    document->GetElementById("inner")->SetInnerRML("<button id='fresh'/>");
    // SetInnerRML tells the context before it releases the old children, so the context keeps no
    // pointer to the destroyed button.
    EXPECT_EQ(context->GetFocusElement(), nullptr);
}

TEST_F(EventTest, TabMovesTheFocusInDocumentOrderAndKeysNeverClick) {
    // The Tab stops are one, two, three and four. The disabled button and the plain span are
    // passed over, while the div takes part through its tab-index style.
    ElementDocument* dialog = Load(
        "<rml><body id='dialog'><button id='one'/><div><input id='two' type='range'/><button id='off' disabled='disabled'/>"
        "<select id='three'/></div><span id='plain'/><div id='four' style='tab-index: auto'/></body></rml>");
    Recorder& recorder = Own<Recorder>(journal, "k");
    dialog->AddEventListener("keydown", &recorder);
    dialog->AddEventListener("click", &recorder);
    const auto focused = [&] { return context->GetFocusElement() ? context->GetFocusElement()->GetId() : String("none"); };

    std::vector<String> forwards;
    // Four stops and five presses, so the last press shows the wrap back to the first.
    for (int i = 0; i < 5; ++i) {
        // False means that the key was used up, here by moving the focus.
        EXPECT_FALSE(context->ProcessKeyDown(Input::KI_TAB, 0));
        forwards.push_back(focused());
    }
    EXPECT_THAT(forwards, ElementsAre("one", "two", "three", "four", "one"));
    EXPECT_TRUE(dialog->GetElementById("one")->IsPseudoClassSet("focus-visible"));
    std::vector<String> backwards;
    for (int i = 0; i < 2; ++i) {
        // The loop above ended on one, so the first step back wraps to four and the second reaches
        // three.
        context->ProcessKeyDown(Input::KI_TAB, Input::KM_SHIFT);
        backwards.push_back(focused());
    }
    EXPECT_THAT(backwards, ElementsAre("four", "three"));
    // Clears the focus, so that the next Shift+Tab has no starting point.
    dialog->GetElementById("three")->Blur();
    context->ProcessKeyDown(Input::KI_TAB, Input::KM_SHIFT);
    EXPECT_EQ(focused(), "four") << "Shift+Tab with nothing focused takes the last";

    // Keys go to the focused element and bubble; Enter and Space click nothing.
    journal.clear();
    dialog->GetElementById("one")->Focus();
    // True means that no listener stopped the key. The document also listens for click, so a click
    // made by Enter or Space would show up in the journal.
    EXPECT_TRUE(context->ProcessKeyDown(Input::KI_RETURN, 0));
    EXPECT_TRUE(context->ProcessKeyDown(Input::KI_SPACE, 0));
    EXPECT_THAT(journal, ElementsAre("k keydown@dialog:bubble", "k keydown@dialog:bubble"));
    // A page that takes Tab itself stops it, and the focus stays.
    recorder.action = [](Event& event) {
        if (event.GetParameter<int>("key_identifier", 0) == Input::KI_TAB) event.StopPropagation();
    };
    // False again, this time because the listener stopped the event, and the unmoved focus below
    // tells the two causes apart.
    EXPECT_FALSE(context->ProcessKeyDown(Input::KI_TAB, 0));
    EXPECT_EQ(focused(), "one");
}

// With no focused element the front document is itself the target, which is why the phase in the
// journal is target and not bubble.
TEST_F(EventTest, KeysWithoutAFocusGoToTheFrontDocument) {
    ElementDocument* front = Load("<rml><body id='front'/></rml>");
    Recorder& recorder = Own<Recorder>(journal, "k");
    front->AddEventListener("keyup", &recorder);
    document->AddEventListener("keyup", &recorder);
    EXPECT_TRUE(context->ProcessKeyUp(Input::KI_ESCAPE, Input::KM_CTRL));
    EXPECT_THAT(journal, ElementsAre("k keyup@front:target"));
    // A hidden document no longer receives keys, so the one behind it takes over.
    front->Hide();
    journal.clear();
    context->ProcessKeyUp(Input::KI_ESCAPE, 0);
    EXPECT_THAT(journal, ElementsAre("k keyup@doc:target"));
    front->Close();
    document->Close();
    EXPECT_EQ(context->GetNumDocuments(), 0);
    // With no document left, the key goes nowhere and counts as unused. The journal was not
    // cleared, so the single entry below is the one from before.
    EXPECT_TRUE(context->ProcessKeyUp(Input::KI_ESCAPE, 0));
    EXPECT_THAT(journal, ElementsAre("k keyup@doc:target"));
    EXPECT_THAT(system.log, IsEmpty());
}

}  // namespace
}  // namespace Rml
