// Pointer input to real documents in a context drawn by the CPU back end, frame by frame as a
// window would, with no window: the hover chain, presses and clicks, the held pointer and the wheel.
#include "launcher/backend/testing/backend_test_support.h"

#include <gmock/gmock.h>

#include <limits>

namespace zvk::launcher {
namespace {

using Rml::testing::Recorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// #outer holds #inner; #button sits apart; #pane scrolls ten rows of 40 px in 100 px.
constexpr const char* page = R"(<rml><head><style>
body { margin: 0; width: 400px; height: 300px; }
#outer { position: absolute; left: 10px; top: 10px; width: 200px; height: 100px; }
#inner { position: absolute; left: 50px; top: 20px; width: 50px; height: 40px; }
#button { position: absolute; left: 250px; top: 10px; width: 100px; height: 40px; background-color: #203040; }
#button:hover { width: 120px; }
#outer:hover { background-color: #405060; }
#pane { position: absolute; left: 10px; top: 150px; width: 200px; height: 100px; overflow: auto; line-height: 20px; }
.row { height: 40px; }
</style></head><body id='doc'><div id='outer'><div id='inner'/></div><button id='button'/>
<div id='pane'><div class='row' id='row0'/><div class='row'/><div class='row'/><div class='row'/><div class='row'/>
<div class='row'/><div class='row'/><div class='row'/><div class='row'/><div class='row'/></div></body></rml>)";

// Loads the page into a 400 x 300 context and feeds it pointer events, which the tests follow
// through three things: the journal the recorders write, the pseudo classes on the elements, and
// the return value of each Process call. That value is false when the documents used the input and
// true when it is left to the caller. Time comes from the settable clock in system.now, so double
// clicks do not depend on how fast a test runs.
class InputTest : public Rml::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        input = Rml::CreateContext("input", {400, 300}, &render);
        ASSERT_NE(input, nullptr);
        document = input->LoadDocumentFromMemory(page);
        ASSERT_NE(document, nullptr);
        document->Show();
        // Lays the page out once, so that the first pointer position is tested against real boxes.
        Frame();
    }

    // One frame of a window: the documents brought up to date and drawn.
    void Frame() {
        input->Update();
        render.SetViewport(400, 300);
        render.BeginFrame();
        input->Render();
        // The image is dropped: the tests look at the state of elements, not at pixels.
        CpuImage frame(400, 300);
        render.EndFrame(frame);
    }

    Rml::Element* Id(const char* id) { return document->GetElementById(id); }
    // One recorder on the document hears the events of every element below it, since they bubble.
    // The phase tells the two cases apart: target for the body itself, bubble for a descendant.
    void Record(const std::vector<const char*>& types, const char* label = "doc") {
        Recorder& recorder = Own<Recorder>(journal, label);
        for (const char* type : types) document->AddEventListener(type, &recorder);
    }
    // The ids of the hovered element and its ancestors that have :hover set.
    std::vector<std::string> Hovered() {
        std::vector<std::string> ids;
        // Goes from the innermost element outwards, so the order of the ids is part of what is
        // checked. An ancestor without :hover is passed over and does not end the walk.
        for (Rml::Element* element = input->GetHoverElement(); element != nullptr; element = element->GetParentNode()) {
            if (element->IsPseudoClassSet("hover")) ids.push_back(element->GetId());
        }
        return ids;
    }

    RenderInterface_Cpu render;
    Rml::Context* input = nullptr;
    Rml::ElementDocument* document = nullptr;
    // An entry reads as the recorder's label, the event type, the element whose listener ran and
    // the phase. In "doc mouseover@doc:bubble" the doc is where the event was heard, not the
    // element it was sent to.
    std::vector<std::string> journal;
};

TEST_F(InputTest, CrossingNestedElementsGivesMouseoverAndMouseoutInOrderAndMovesTheHover) {
    Record({"mouseover", "mouseout"});
    // (5, 290) is left of and below the other boxes, so only the body is hit. Its own mouseover is
    // cleared from the journal afterwards.
    EXPECT_FALSE(input->ProcessMouseMove(5, 290, 0)) << "the document's body is under the pointer";
    journal.clear();
    // In page coordinates #outer covers (10, 10) to (210, 110), #inner (60, 30) to (110, 70) and
    // #button (250, 10) to (350, 50). The four moves make three crossings.
    EXPECT_FALSE(input->ProcessMouseMove(20, 20, 0));    // into #outer
    EXPECT_FALSE(input->ProcessMouseMove(70, 40, 0));    // into #inner
    EXPECT_FALSE(input->ProcessMouseMove(75, 45, 0));    // within #inner: nothing changes
    EXPECT_THAT(Hovered(), ElementsAre("inner", "outer", "doc"));
    EXPECT_FALSE(input->ProcessMouseMove(300, 20, 0));   // across to #button
    // Three crossings give three pairs, and the move within #inner adds none. Only the first
    // mouseout has the body as its target; the other entries bubble up from a descendant.
    EXPECT_THAT(journal, ElementsAre("doc mouseout@doc:target", "doc mouseover@doc:bubble",     // body -> outer
                                     "doc mouseout@doc:bubble", "doc mouseover@doc:bubble",     // outer -> inner
                                     "doc mouseout@doc:bubble", "doc mouseover@doc:bubble"));   // inner -> button
    EXPECT_FALSE(Id("inner")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(Id("outer")->IsPseudoClassSet("hover"));
    EXPECT_THAT(Hovered(), ElementsAre("button", "doc"));
    // The width goes from 100 to 120 px with no Frame() in between, so the new layout must be
    // there without waiting for the next drawn frame.
    EXPECT_EQ(Id("button")->GetOffsetWidth(), 120.0f) << "what :hover changes of the layout is laid out";

    // The targets, seen from the elements themselves (mouseover and mouseout bubble up to them).
    journal.clear();
    Recorder& outer = Own<Recorder>(journal, "outer");
    Id("outer")->AddEventListener("mouseover", &outer);
    Id("outer")->AddEventListener("mouseout", &outer);
    // From #button to #inner, then to #outer, then nowhere new. The first move gives three
    // entries, as #outer does not hear the mouseout of #button. The second gives four, and the
    // repeated position gives none.
    input->ProcessMouseMove(70, 40, 0);
    input->ProcessMouseMove(20, 20, 0);
    input->ProcessMouseMove(20, 20, 0);
    EXPECT_THAT(journal, ElementsAre("doc mouseout@doc:bubble", "outer mouseover@outer:bubble", "doc mouseover@doc:bubble",
                                     "outer mouseout@outer:bubble", "doc mouseout@doc:bubble", "outer mouseover@outer:target",
                                     "doc mouseover@doc:bubble"));

    // With no button held, leaving gives the pointer up, hence true. The same call returns false
    // during a hold.
    EXPECT_TRUE(input->ProcessMouseLeave());
    EXPECT_EQ(input->GetHoverElement(), nullptr);
    EXPECT_FALSE(Id("outer")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(document->IsPseudoClassSet("hover"));
}

TEST_F(InputTest, APointerOutsideTheDocumentsGoesUnused) {
    // The body shrinks to 100 x 100 and its children are hidden, so (300, 200) is inside the
    // context but over no element.
    document->SetProperty("width", "100px");
    document->SetProperty("height", "100px");
    Id("outer")->SetProperty("display", "none");
    Id("button")->SetProperty("display", "none");
    Id("pane")->SetProperty("display", "none");
    // Brings the layout up to the new properties before the pointer is tested against it.
    Frame();
    EXPECT_TRUE(input->ProcessMouseMove(300, 200, 0));
    EXPECT_TRUE(input->ProcessMouseButtonDown(0, 0));
    EXPECT_TRUE(input->ProcessMouseButtonUp(0, 0));
    EXPECT_TRUE(input->ProcessMouseWheel(1.0f, 0));
    // (50, 50) is within the shrunken body, which shows that the earlier results came from the
    // position and not from a context that ignores input.
    EXPECT_FALSE(input->ProcessMouseMove(50, 50, 0));
}

TEST_F(InputTest, PressAndReleaseOnOneElementClickAndOnTwoDoNot) {
    Record({"mousedown", "mouseup", "click", "dblclick"});
    Rml::Element* button = Id("button");
    input->ProcessMouseMove(300, 20, 0);
    EXPECT_FALSE(input->ProcessMouseButtonDown(0, 0));
    // The press marks the whole chain as :active, from the button up to the document, and the
    // release clears it again.
    EXPECT_TRUE(button->IsPseudoClassSet("active"));
    EXPECT_TRUE(document->IsPseudoClassSet("active"));
    EXPECT_EQ(input->GetFocusElement(), button) << "a press focuses what Tab visits";
    EXPECT_FALSE(button->IsPseudoClassSet("focus-visible"));
    EXPECT_FALSE(input->ProcessMouseButtonUp(0, 0));
    EXPECT_FALSE(button->IsPseudoClassSet("active"));
    EXPECT_FALSE(document->IsPseudoClassSet("active"));
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble", "doc click@doc:bubble"));

    // Pressed on #inner, released on #button: no click.
    system.now = 10.0;
    // The clock now stands at 10, well away from the first click, so a dblclick here could not be
    // blamed on that one.
    journal.clear();
    input->ProcessMouseMove(70, 40, 0);
    input->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(input->GetFocusElement(), nullptr) << "a press on what takes no focus takes it away";
    // #inner holds the pointer during this move, so the hover reaches #button only with the
    // release.
    input->ProcessMouseMove(300, 20, 0);
    input->ProcessMouseButtonUp(0, 0);
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble"));
    EXPECT_EQ(input->GetHoverElement(), button) << "the hover follows the pointer again after the release";

    // Two clicks in quick succession on one element: the second is also a dblclick.
    system.now = 20.0;
    journal.clear();
    // The pointer still rests on #button. The clicks come at 20.0 and 20.2, and the second gives
    // its own click before the dblclick.
    for (int i = 0; i < 2; ++i) {
        input->ProcessMouseButtonDown(0, 0);
        input->ProcessMouseButtonUp(0, 0);
        system.now += 0.2;
    }
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble", "doc click@doc:bubble", "doc mousedown@doc:bubble",
                                     "doc mouseup@doc:bubble", "doc click@doc:bubble", "doc dblclick@doc:bubble"));

    // Other buttons press and release, but neither click nor take the focus.
    journal.clear();
    // The clicks above left the focus on the button. It is taken away here so that a null focus
    // below shows that button 1 did not set it.
    button->Blur();
    input->ProcessMouseButtonDown(1, 0);
    input->ProcessMouseButtonUp(1, 0);
    EXPECT_THAT(journal, ElementsAre("doc mousedown@doc:bubble", "doc mouseup@doc:bubble"));
    EXPECT_EQ(input->GetFocusElement(), nullptr);
    EXPECT_FALSE(button->IsPseudoClassSet("active"));
}

TEST_F(InputTest, TheElementPressedKeepsThePointerWhileTheButtonIsHeld) {
    Recorder& inner = Own<Recorder>(journal, "inner");
    Id("inner")->AddEventListener("mousemove", &inner);
    Recorder& button = Own<Recorder>(journal, "button");
    // The button listens for both types, so any event that escaped the hold would show up in the
    // journal.
    for (const char* type : {"mousemove", "mouseover"}) Id("button")->AddEventListener(type, &button);
    Rml::Dictionary last;
    // Keeps the parameters of the latest move only, to be read after the event is over.
    inner.action = [&](Rml::Event& event) { last = event.GetParameters(); };

    input->ProcessMouseMove(70, 40, 0);
    input->ProcessMouseButtonDown(0, 0);
    journal.clear();
    // Out across #button and beyond every document: the moves stay with #inner, as does the hover.
    EXPECT_FALSE(input->ProcessMouseMove(300, 20, Rml::Input::KM_SHIFT));
    // Far outside the 400 x 300 context. The coordinates must reach #inner as given, negative or
    // too large, with no clamping.
    EXPECT_FALSE(input->ProcessMouseMove(-40, 900, 0));
    EXPECT_FALSE(input->ProcessMouseLeave()) << "a held pointer is still in use";
    EXPECT_THAT(journal, ElementsAre("inner mousemove@inner:target", "inner mousemove@inner:target"));
    ASSERT_NE(last.Get("mouse_y"), nullptr);
    EXPECT_EQ(last.Get("mouse_x")->Get<int>(0), -40);
    EXPECT_EQ(last.Get("mouse_y")->Get<int>(0), 900);
    EXPECT_EQ(input->GetHoverElement(), Id("inner"));
    EXPECT_TRUE(Id("inner")->IsPseudoClassSet("hover"));
    EXPECT_FALSE(Id("button")->IsPseudoClassSet("hover"));

    // The release out there ends the hold: nothing is hovered, and moves find their element again.
    journal.clear();
    // The release happens at (-40, 900), over no element, so the hover ends up null instead of
    // going back to #inner.
    EXPECT_FALSE(input->ProcessMouseButtonUp(0, 0)) << "the held pointer was in use";
    EXPECT_EQ(input->GetHoverElement(), nullptr);
    EXPECT_FALSE(Id("inner")->IsPseudoClassSet("hover"));
    input->ProcessMouseMove(300, 20, 0);
    // The element is told that the pointer has entered before it is told of the move.
    EXPECT_THAT(journal, ElementsAre("button mouseover@button:target", "button mousemove@button:target"));
}

TEST_F(InputTest, TheWheelScrollsTheNearestPaneUnlessTheScrollIsStopped) {
    Rml::Element* pane = Id("pane");
    Rml::Element* row = Id("row0");
    // The pane begins at y 150 and the first row is 40 px high, so (50, 170) is over row0, a child
    // of the element that scrolls.
    input->ProcessMouseMove(50, 170, 0);
    ASSERT_EQ(input->GetHoverElement(), row);
    Record({"mousescroll"});
    float delta = 0.0f;
    Recorder& reader = Own<Recorder>(journal, "row");
    reader.action = [&](Rml::Event& event) { delta = event.GetParameter("wheel_delta_y", 0.0f); };
    row->AddEventListener("mousescroll", &reader);

    // A step is three of the pane's lines of 20 px; the pane overflows by 300 px.
    EXPECT_FALSE(input->ProcessMouseWheel(1.0f, 0));
    EXPECT_EQ(delta, 1.0f);
    EXPECT_EQ(pane->GetScrollTop(), 60.0f);
    input->ProcessMouseWheel(-0.5f, 0);
    EXPECT_EQ(pane->GetScrollTop(), 30.0f);
    input->ProcessMouseWheel(100.0f, 0);
    EXPECT_EQ(pane->GetScrollTop(), 300.0f) << "clamped to what overflows";
    // Not a number must not reach the scroll offset, where it would spoil every later sum. The
    // event itself is still sent.
    input->ProcessMouseWheel(std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ(pane->GetScrollTop(), 300.0f);
    // Four wheel calls with two listeners each make eight entries, the one with NaN included.
    EXPECT_THAT(journal, ElementsAre("row mousescroll@row0:target", "doc mousescroll@doc:bubble", "row mousescroll@row0:target",
                                     "doc mousescroll@doc:bubble", "row mousescroll@row0:target", "doc mousescroll@doc:bubble",
                                     "row mousescroll@row0:target", "doc mousescroll@doc:bubble"));

    // Stopped at the row: the pane stays where it is.
    reader.action = [&](Rml::Event& event) { event.StopPropagation(); };
    // Starting at 300, this step would have moved the pane to 240. The result is still false,
    // because stopping the scroll also counts as using the input.
    EXPECT_FALSE(input->ProcessMouseWheel(-1.0f, 0));
    EXPECT_EQ(pane->GetScrollTop(), 300.0f);

    // Over #outer nothing scrolls: no ancestor has overflow to scroll.
    input->ProcessMouseMove(20, 20, 0);
    // False although nothing moves: being over a document is enough for the wheel to count as
    // used. The pane is no ancestor of #outer, so it keeps its offset.
    EXPECT_FALSE(input->ProcessMouseWheel(1.0f, 0));
    EXPECT_EQ(pane->GetScrollTop(), 300.0f);
}

TEST_F(InputTest, ElementsThatLeaveTheTreeLoseTheHoverAndThePointer) {
    input->ProcessMouseMove(70, 40, 0);
    input->ProcessMouseButtonDown(0, 0);
    // The returned pointer owns the detached element and keeps it alive for the checks that
    // follow.
    const Rml::ElementPtr inner = Id("outer")->RemoveChild(Id("inner"));
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->IsPseudoClassSet("hover"));
    EXPECT_FALSE(inner->IsPseudoClassSet("active"));
    // The hover moves up as part of the removal, with no pointer event in between.
    EXPECT_EQ(input->GetHoverElement(), Id("outer")) << "the nearest ancestor still in the tree";
    EXPECT_TRUE(Id("outer")->IsPseudoClassSet("hover"));
    std::vector<std::string> moves;
    Recorder& recorder = Own<Recorder>(moves, "inner");
    // The listener is added after the removal, so a hold that had survived would send the next
    // move here.
    inner->AddEventListener("mousemove", &recorder);
    input->ProcessMouseMove(300, 20, 0);
    EXPECT_THAT(moves, IsEmpty()) << "a removed element holds the pointer no more";
    input->ProcessMouseButtonUp(0, 0);
    // #outer became :active as an ancestor of the pressed #inner. The release has to clear it even
    // though the pressed element is gone from the tree.
    EXPECT_FALSE(Id("outer")->IsPseudoClassSet("active"));
    EXPECT_EQ(input->GetHoverElement(), Id("button"));
}

}  // namespace
}  // namespace zvk::launcher
