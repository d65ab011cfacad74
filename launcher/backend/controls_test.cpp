// Form controls in real documents, drawn by the CPU back end with no window: a range's value,
// its "change" events, the pointer setting it, and its drawing.
#include "launcher/backend/testing/backend_test_support.h"

#include <gmock/gmock.h>

#include <set>

namespace zvk::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A listener that writes the "value" of each "change" it gets.
class Changes final : public Rml::EventListener {
public:
    // An event without a "value" parameter is recorded as "?", so it shows up in the expected
    // lists instead of vanishing.
    void ProcessEvent(Rml::Event& event) override { values.push_back(event.GetParameter<Rml::String>("value", "?")); }
    std::vector<std::string> values;
};

// The input method's side: which field it is told of.
class Ime final : public Rml::TextInputHandler {
public:
    // Keeps the context so that a test can act as the input method through it. The journal holds
    // the order of calls, which the pointer alone could not show.
    void OnActivate(Rml::TextInputContext* context) override {
        active = context;
        journal.push_back("activate");
    }
    void OnDeactivate(Rml::TextInputContext*) override {
        active = nullptr;
        journal.push_back("deactivate");
    }
    // Leaves active alone: only OnDeactivate clears it, so the journal tells the two calls apart.
    void OnDestroy(Rml::TextInputContext*) override { journal.push_back("destroy"); }
    // Null except between an activate and the next deactivate; tests assert it is set before they
    // dereference it.
    Rml::TextInputContext* active = nullptr;
    std::vector<std::string> journal;
};

// Fixture with one 300 x 130 document holding each control under test. Tests drive it through the
// context's Process calls or the elements' own setters, then read the recorded events, the
// element's state or the pixels of Frame.
class ControlsTest : public Rml::testing::UiTest {
protected:
    // A failed ASSERT here ends SetUp and GoogleTest then skips the test body, so the tests may
    // use window and document unchecked.
    void SetUp() override {
        UiTest::SetUp();
        // The document's style names this font's family, so the face is loaded before any text is
        // laid out.
        ASSERT_TRUE(Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        window = Rml::CreateContext("controls", {300, 130}, &render, &ime);
        ASSERT_NE(window, nullptr);
        // The coordinates in the tests come from these styles. The boxes are: volume x 10 to 210,
        // y 10 to 30; quiet y 40 to 60; stepped y 70 to 90; field x 10 to 110, y 100 to 120; the
        // select x 150 to 250, y 10 to 30, over volume's right end. Moving one here means changing
        // the numbers below.
        document = window->LoadDocumentFromMemory(
            "<rml><head><style>body { margin: 0; font-family: Barlow; font-size: 16px; } "
            "input { position: absolute; width: 200px; height: 20px; color: #ff0000; } "
            "select { position: absolute; left: 150px; top: 10px; width: 100px; height: 20px; line-height: 20px; color: #ffffff; "
            "background-color: #000040; }</style></head><body>"
            "<input id='volume' type='range' value='100' style='left: 10px; top: 10px;'/>"
            "<input id='quiet' type='range' value='0' style='left: 10px; top: 40px;'/>"
            "<input id='stepped' type='range' min='10' max='52' step='5' style='left: 10px; top: 70px;'/>"
            "<input id='name' type='checkbox' value='Ada'/>"
            "<input id='field' type='text' style='left: 10px; top: 100px; width: 100px; line-height: 20px;'/>"
            "<button id='button'/><select id='mode'><option value='a'>Alpha</option><option value='b' disabled='disabled'>Beta</option>"
            "<option selected='selected'>Gamma</option></select></body></rml>");
        ASSERT_NE(document, nullptr);
        document->Show();
        // Attached after loading, so the lists hold only what a test itself causes. The checkbox
        // and the button get no listener.
        for (const char* id : {"volume", "quiet", "stepped", "field", "mode"}) {
            Changes& listener = Own<Changes>();
            changes[id] = &listener;
            document->GetElementById(id)->AddEventListener("change", &listener);
        }
    }

    // Null when the id is missing or the element is of another class, since a dynamic_cast of null
    // is null too.
    Rml::ElementFormControlInput* Control(const char* id) { return dynamic_cast<Rml::ElementFormControlInput*>(document->GetElementById(id)); }
    // The list grows through the whole test, so each expectation names every event since the
    // start. An id without a listener makes at() throw.
    std::vector<std::string>& ChangesOf(const char* id) { return changes.at(id)->values; }

    // Update comes before Render so that values and styles set since the last frame are laid out
    // first. The viewport has the context's size, so a pixel of the image has the same coordinates
    // as a pointer position. Tests that press with the pointer call this first, to have boxes to
    // hit.
    CpuImage Frame() {
        window->Update();
        render.SetViewport(300, 130);
        render.BeginFrame();
        window->Render();
        CpuImage frame(300, 130);
        render.EndFrame(frame);
        return frame;
    }

    Ime ime;
    RenderInterface_Cpu render;
    Rml::Context* window = nullptr;
    Rml::ElementDocument* document = nullptr;
    // Plain pointers for lookup by id; the listeners are made through Own.
    std::map<std::string, Changes*> changes;
};

TEST_F(ControlsTest, ARangeAnnouncesEveryChangeOfItsValueFromCodeAndOnlyThose) {
    Rml::ElementFormControlInput* volume = Control("volume");
    Rml::ElementFormControlInput* quiet = Control("quiet");
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(volume->GetValue(), "100");
    volume->SetValue("50");
    // The markup already gave this range the value 0.
    quiet->SetValue("0");
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50"));
    EXPECT_THAT(ChangesOf("quiet"), IsEmpty()) << "a set that changes nothing fires nothing";

    struct Case {
        const char* set;
        const char* value;  // what the range then holds
    };
    // The rows run in order on one range that starts at 50, so each depends on the one before.
    // "50" finds 50 and "junk" finds the 0 left by "-3", so these two add no event and six rows
    // add only four.
    const Case cases[] = {
        {"50", "50"},     // unchanged: no event
        {"70.4", "70"},   // on a step of 1
        {"150", "100"},   // clamped
        {"-3", "0"},
        {"junk", "0"},    // not a number: the minimum, unchanged
        {"33", "33"},
    };
    for (const Case& c : cases) {
        volume->SetValue(c.set);
        EXPECT_EQ(volume->GetValue(), c.value) << c.set;
        // The attribute is rewritten to the value held, not left as the text given: after "70.4"
        // it reads "70".
        EXPECT_EQ(*volume->GetAttribute("value"), c.value) << c.set << ": the attribute shows the value held";
    }
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "70", "100", "0", "33"));

    // Through the attribute, and through new limits that move the value.
    volume->SetAttribute("value", "12");
    // The value 12 lies above the new maximum and drops to 10, which fires an event. The new
    // minimum of 0 moves nothing and fires none.
    volume->SetAttribute("max", "10");
    volume->SetAttribute("min", "0");
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "70", "100", "0", "33", "12", "10"));

    // A step grid from 10: 10, 15 ... 50; 52 is off it and not reached.
    Rml::ElementFormControlInput* stepped = Control("stepped");
    EXPECT_EQ(stepped->GetValue(), "10") << "no value: the minimum";
    // Values round to the nearest step counted from 10: 22 is 2.4 steps up and gives 20, 23 is 2.6
    // steps and gives 25, 52 is 8.4 steps and gives 50. The 1000 ends on 50 as well, which is
    // already held, so four sets fire three events.
    for (const auto& [set, value] : {std::pair{"22", "20"}, {"23", "25"}, {"52", "50"}, {"1000", "50"}}) {
        stepped->SetValue(set);
        EXPECT_EQ(stepped->GetValue(), value) << set;
    }
    EXPECT_THAT(ChangesOf("stepped"), ElementsAre("20", "25", "50"));

    // Other types only hold their value attribute.
    Rml::ElementFormControlInput* name = Control("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetValue(), "Ada");
    // A text that is no number is kept as it stands, with none of a range's clamping or rounding.
    name->SetValue("Grace");
    EXPECT_EQ(*name->GetAttribute("value"), "Grace");
}

TEST_F(ControlsTest, APressAndADragSetARangeWhereverThePointerGoesAndKeysDoNot) {
    // Lays the document out, so that the pointer positions below find the boxes.
    Frame();
    Rml::ElementFormControlInput* volume = Control("volume");
    // The content box runs from x 10 to 210: x 110 is the middle.
    window->ProcessMouseMove(110, 20, 0);
    window->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(volume->GetValue(), "50");
    EXPECT_EQ(window->GetFocusElement(), volume);
    // The value is the pointer's share of the whole 200 px box: (160 - 10) / 200 gives 75.
    // Measured along the thumb's 190 px of travel it would have been 76.
    window->ProcessMouseMove(160, 95, 0);  // below the range: the drag goes on
    window->ProcessMouseMove(900, 20, 0);  // beyond the context
    EXPECT_EQ(volume->GetValue(), "100");
    // Left of the box, so the value stops at the minimum.
    window->ProcessMouseMove(0, 20, 0);
    window->ProcessMouseButtonUp(0, 0);
    // Position 60 would give 25, and the list below shows that no such event came.
    window->ProcessMouseMove(60, 20, 0);  // released: moves no longer set it
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "75", "100", "0"));

    // The range still has the focus from the press, so these keys are sent to it.
    window->ProcessKeyDown(Rml::Input::KI_RIGHT, 0);
    window->ProcessKeyDown(Rml::Input::KI_END, 0);
    EXPECT_EQ(volume->GetValue(), "0") << "a range takes no keys";

    volume->SetDisabled(true);
    // The pointer still rests at x 60 on the range, where a press would give 25 were it enabled.
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(volume->GetValue(), "0") << "a disabled range takes no input";
    EXPECT_TRUE(volume->IsPseudoClassSet("disabled"));
}

TEST_F(ControlsTest, ARangeDrawsItsTrackAndItsThumbAtTheValue) {
    Control("volume")->SetValue("50");
    const CpuImage frame = Frame();
    // A 200 x 20 box: a 10 px thumb at 0.5 of the 190 px it travels, a 5 px track through the middle.
    EXPECT_EQ(frame.At(10 + 95, 10), (testing::Pixel{255, 0, 0, 255})) << "the thumb's first column";
    EXPECT_EQ(frame.At(10 + 104, 29), (testing::Pixel{255, 0, 0, 255})) << "its last";
    EXPECT_EQ(frame.At(10 + 105, 10), (testing::Pixel{0, 0, 0, 0}));
    // Colours are stored multiplied by alpha, so the red of the track is 0.4 x 255 = 102, the same
    // as its alpha. Row 20 is in the middle of the box, and row 17 is just above the track.
    EXPECT_EQ(frame.At(30, 20), (testing::Pixel{102, 0, 0, 102})) << "the track, at 0.4 alpha";
    EXPECT_EQ(frame.At(30, 17), (testing::Pixel{0, 0, 0, 0}));
    // The quiet range's thumb sits at its left end.
    EXPECT_EQ(frame.At(10, 40), (testing::Pixel{255, 0, 0, 255}));
    // The first column after a thumb covering 10 to 19, in a row above the track.
    EXPECT_EQ(frame.At(20, 40), (testing::Pixel{0, 0, 0, 0}));
}


TEST_F(ControlsTest, ATextFieldTakesTypingEditsAndTheClipboardAndTellsOfEachEdit) {
    Frame();
    Rml::ElementFormControlInput* field = Control("field");
    ASSERT_TRUE(field->IsTextField());
    // The call returns true when no element has used the text, and false when one has.
    EXPECT_TRUE(window->ProcessTextInput(U'x')) << "nothing has the focus";
    window->ProcessMouseMove(50, 110, 0);
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    ASSERT_EQ(window->GetFocusElement(), field);

    EXPECT_FALSE(window->ProcessTextInput(U'a'));
    EXPECT_FALSE(window->ProcessTextInput(U'b'));
    window->ProcessKeyDown(Rml::Input::KI_BACK, 0);
    // Two characters of two and four UTF-8 bytes. With the "a" before them the field holds seven
    // bytes but three code points, which tells the two ways of counting apart.
    system.SetClipboardText("\u00e9\U0001F600");
    window->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
    // Backspace counts as an edit, and a paste is one event however many characters it brings.
    EXPECT_THAT(ChangesOf("field"), ElementsAre("a", "ab", "a", "a\u00e9\U0001F600"));
    EXPECT_EQ(field->GetValue(), "a\u00e9\U0001F600");
    EXPECT_EQ(field->GetCaret(), 3) << "code points, not bytes";

    // A lone surrogate and invalid UTF-8 enter as U+FFFD; control characters do not enter.
    window->ProcessTextInput(static_cast<Rml::Character>(0xD83D));
    window->ProcessTextInput(std::string("\xff"));
    window->ProcessTextInput(U'\n');
    EXPECT_EQ(field->GetValue(), "a\u00e9\U0001F600\uFFFD\uFFFD");

    // Selection by Shift and the arrows, cut, and a paste over a selection.
    window->ProcessKeyDown(Rml::Input::KI_HOME, 0);
    window->ProcessKeyDown(Rml::Input::KI_RIGHT, Rml::Input::KM_SHIFT);
    window->ProcessKeyDown(Rml::Input::KI_RIGHT, Rml::Input::KM_SHIFT);
    int start = -1, end = -1;
    field->GetSelection(start, end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, 2));
    window->ProcessKeyDown(Rml::Input::KI_X, Rml::Input::KM_CTRL);
    std::string clipboard;
    system.GetClipboardText(clipboard);
    EXPECT_EQ(clipboard, "a\u00e9");
    EXPECT_EQ(field->GetValue(), "\U0001F600\uFFFD\uFFFD");
    window->ProcessKeyDown(Rml::Input::KI_END, 0);
    // One step back from the end puts the caret between the two U+FFFD, so Delete removes the
    // second.
    window->ProcessKeyDown(Rml::Input::KI_LEFT, 0);
    window->ProcessKeyDown(Rml::Input::KI_DELETE, 0);
    EXPECT_EQ(field->GetValue(), "\U0001F600\uFFFD");
    window->ProcessKeyDown(Rml::Input::KI_A, Rml::Input::KM_CTRL);
    window->ProcessKeyDown(Rml::Input::KI_C, Rml::Input::KM_CTRL);
    window->ProcessKeyDown(Rml::Input::KI_V, Rml::Input::KM_CTRL);
    EXPECT_EQ(field->GetValue(), "\U0001F600\uFFFD") << "pasting the selection over itself";

    // Code sets the text without an event; the caret goes to its end.
    const std::size_t edits = ChangesOf("field").size();
    field->SetValue("Ada");
    EXPECT_EQ(field->GetCaret(), 3);
    EXPECT_EQ(ChangesOf("field").size(), edits);

    // A press places the caret at the nearest boundary, a drag selects.
    const float left = field->GetAbsoluteOffset().x;
    // One pixel into the text is nearer to the boundary before "A" than to the one after it.
    window->ProcessMouseMove(static_cast<int>(left) + 1, 110, 0);
    window->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(field->GetCaret(), 0);
    // The pointer ends 20 px past the text, and the selection stops at its last boundary.
    window->ProcessMouseMove(static_cast<int>(left + field->GetTextWidth("Ada")) + 20, 110, 0);
    window->ProcessMouseButtonUp(0, 0);
    field->GetSelection(start, end);
    EXPECT_EQ(std::pair(start, end), std::pair(0, 3));

    // Text for anything else than a field goes unused.
    document->GetElementById("button")->Focus();
    EXPECT_TRUE(window->ProcessTextInput(U'z'));
    EXPECT_EQ(field->GetValue(), "Ada");
}

TEST_F(ControlsTest, TheInputMethodComposesThroughTheFieldsContext) {
    Rml::ElementFormControlInput* field = Control("field");
    field->SetValue("abcdef");
    // Focus is what makes the field call OnActivate and hand over its context.
    ASSERT_TRUE(field->Focus());
    ASSERT_NE(ime.active, nullptr);
    Rml::TextInputContext& method = *ime.active;
    int start = -1, end = -1;
    method.GetSelectionRange(start, end);
    EXPECT_EQ(std::pair(start, end), std::pair(6, 6));
    // Marks "cde" in "abcdef"; the commit replaces it with "XY", and the caret lands at 2 + 2 = 4.
    method.SetCompositionRange(2, 5);
    method.CommitComposition("XY");
    EXPECT_EQ(field->GetValue(), "abXYf");
    EXPECT_EQ(field->GetCaret(), 4) << "after the committed text";
    method.SetSelectionRange(1, 3);
    field->GetSelection(start, end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 3));
    // Replaces code point 0, the "a", and leaves the rest.
    method.SetText("\u00e9", 0, 1);
    EXPECT_EQ(field->GetValue(), "\u00e9bXYf");
    method.SetCursorPosition(99);
    EXPECT_EQ(field->GetCaret(), 5) << "clamped to the text";
    // The commit and SetText each fire one event; SetValue, the selection and the cursor fire
    // none.
    EXPECT_THAT(ChangesOf("field"), ElementsAre("abXYf", "\u00e9bXYf"));

    document->GetElementById("button")->Focus();
    EXPECT_EQ(ime.active, nullptr);
    // Leaving the field deactivates its context but does not destroy it.
    EXPECT_THAT(ime.journal, ElementsAre("activate", "deactivate"));
}

TEST_F(ControlsTest, ATextFieldDrawsItsTextAndFocusedItsCaret) {
    Rml::ElementFormControlInput* field = Control("field");
    field->SetValue("Hi");
    // Taken without focus, as the base that the focused frame is compared with.
    const CpuImage plain = Frame();
    int text_pixels = 0;
    for (int y = 100; y < 120; ++y) {
        // Counting red above zero is enough, as the text is red and the frame is otherwise clear
        // here.
        for (int x = 10; x < 110; ++x) text_pixels += plain.At(x, y)[0] > 0 ? 1 : 0;
    }
    EXPECT_GT(text_pixels, 20) << "the text is drawn in the field";
    ASSERT_TRUE(field->Focus());
    const CpuImage focused = Frame();
    std::set<int> columns;
    int changed = 0;
    for (int y = 0; y < 130; ++y) {
        for (int x = 0; x < 300; ++x) {
            // The whole frame is compared, so anything else that focus changed would add columns
            // and fail the test as well.
            if (plain.At(x, y) != focused.At(x, y)) {
                ++changed;
                columns.insert(x);
            }
        }
    }
    EXPECT_EQ(columns.size(), 1u) << "the caret is one column";
    // The style gives the field a line height of 20 px.
    EXPECT_EQ(changed, 20) << "a line high";
    // Dereferencing begin() of an empty set is undefined, so the test stops here if no caret was
    // drawn.
    ASSERT_FALSE(columns.empty());
    EXPECT_NEAR(*columns.begin(), 10.0f + field->GetTextWidth("Hi"), 1.0f) << "after the text";
}


TEST_F(ControlsTest, ASelectOpensItsListOverTheRestAndChoosesOnlyWhatIsEnabled) {
    // Control casts to the input class, so the select needs a cast of its own.
    auto* mode = dynamic_cast<Rml::ElementFormControlSelect*>(document->GetElementById("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetNumOptions(), 3);
    EXPECT_EQ(mode->GetSelection(), 2) << "the option marked selected";
    EXPECT_EQ(mode->GetValue(), "Gamma") << "an option without a value gives its text";
    const CpuImage closed = Frame();
    EXPECT_EQ(closed.At(205, 50), (testing::Pixel{102, 0, 0, 102})) << "the quiet range's track";

    // A press on the select opens the list below it, over the ranges.
    window->ProcessMouseMove(200, 20, 0);
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    ASSERT_TRUE(mode->IsSelectBoxVisible());
    EXPECT_EQ(window->GetFocusElement(), mode);
    const CpuImage open = Frame();
    // The blue of the select's background, #000040, is 64. The list starts at y 30 with rows of 20
    // px, so Alpha is at 30 to 50, Beta at 50 to 70 and Gamma at 70 to 90.
    EXPECT_EQ(open.At(205, 50), (testing::Pixel{0, 0, 64, 255})) << "the list covers the range";
    EXPECT_EQ(open.At(245, 35), (testing::Pixel{0, 0, 64, 255}));

    // A press on the disabled option changes nothing and reaches nothing below.
    window->ProcessMouseMove(230, 60, 0);
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    EXPECT_TRUE(mode->IsSelectBoxVisible());
    EXPECT_EQ(mode->GetValue(), "Gamma");
    // Alpha's row. It has a value attribute, so the select then gives "a" and not its text.
    window->ProcessMouseMove(230, 40, 0);
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    EXPECT_FALSE(mode->IsSelectBoxVisible());
    EXPECT_EQ(mode->GetValue(), "a");
    EXPECT_EQ(Control("quiet")->GetValue(), "0") << "the range under the list was not pressed";
    EXPECT_EQ(Frame().At(205, 50), (testing::Pixel{102, 0, 0, 102})) << "closed, the range shows again";

    // Escape closes with no change; so does a press elsewhere, which goes on to what is there.
    mode->ShowSelectBox();
    window->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
    EXPECT_FALSE(mode->IsSelectBoxVisible());
    mode->ShowSelectBox();
    // Inside the text field and left of the list.
    window->ProcessMouseMove(50, 110, 0);
    window->ProcessMouseButtonDown(0, 0);
    window->ProcessMouseButtonUp(0, 0);
    EXPECT_FALSE(mode->IsSelectBoxVisible());
    EXPECT_EQ(window->GetFocusElement(), Control("field"));

    // From code: by value and by index; a disabled option is refused.
    mode->SetValue("Gamma");
    // Option 1 is the disabled Beta and 7 is past the end. Both calls leave option 2 chosen and
    // fire nothing, so the list gains only "Gamma".
    mode->SetSelection(1);
    mode->SetSelection(7);
    EXPECT_EQ(mode->GetSelection(), 2);
    EXPECT_THAT(ChangesOf("mode"), ElementsAre("a", "Gamma"));
    mode->SetDisabled(true);
    mode->ShowSelectBox();
    EXPECT_FALSE(mode->IsSelectBoxVisible()) << "a disabled select does not open";
}

}  // namespace
}  // namespace zvk::launcher
