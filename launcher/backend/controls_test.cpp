// Form controls in real documents, drawn by the CPU back end with no window: a range's value,
// its "change" events, the pointer setting it, and its drawing.
#include "launcher/backend/testing/backend_test_support.h"

#include <gmock/gmock.h>

namespace zvk::launcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A listener that writes the "value" of each "change" it gets.
class Changes final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override { values.push_back(event.GetParameter<Rml::String>("value", "?")); }
    std::vector<std::string> values;
};

class ControlsTest : public Rml::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = Rml::CreateContext("controls", {300, 100}, &render);
        ASSERT_NE(window, nullptr);
        document = window->LoadDocumentFromMemory(
            "<rml><head><style>body { margin: 0; } input { position: absolute; width: 200px; height: 20px; color: #ff0000; }</style></head><body>"
            "<input id='volume' type='range' value='100' style='left: 10px; top: 10px;'/>"
            "<input id='quiet' type='range' value='0' style='left: 10px; top: 40px;'/>"
            "<input id='stepped' type='range' min='10' max='52' step='5' style='left: 10px; top: 70px;'/>"
            "<input id='name' type='text' value='Ada'/></body></rml>");
        ASSERT_NE(document, nullptr);
        document->Show();
        for (const char* id : {"volume", "quiet", "stepped"}) {
            Changes& listener = Own<Changes>();
            changes[id] = &listener;
            Control(id)->AddEventListener("change", &listener);
        }
    }

    Rml::ElementFormControlInput* Control(const char* id) { return dynamic_cast<Rml::ElementFormControlInput*>(document->GetElementById(id)); }
    std::vector<std::string>& ChangesOf(const char* id) { return changes.at(id)->values; }

    CpuImage Frame() {
        window->Update();
        render.SetViewport(300, 100);
        render.BeginFrame();
        window->Render();
        CpuImage frame(300, 100);
        render.EndFrame(frame);
        return frame;
    }

    RenderInterface_Cpu render;
    Rml::Context* window = nullptr;
    Rml::ElementDocument* document = nullptr;
    std::map<std::string, Changes*> changes;
};

TEST_F(ControlsTest, ARangeAnnouncesEveryChangeOfItsValueFromCodeAndOnlyThose) {
    Rml::ElementFormControlInput* volume = Control("volume");
    Rml::ElementFormControlInput* quiet = Control("quiet");
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(volume->GetValue(), "100");
    volume->SetValue("50");
    quiet->SetValue("0");
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50"));
    EXPECT_THAT(ChangesOf("quiet"), IsEmpty()) << "a set that changes nothing fires nothing";

    struct Case {
        const char* set;
        const char* value;  // what the range then holds
    };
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
        EXPECT_EQ(*volume->GetAttribute("value"), c.value) << c.set << ": the attribute shows the value held";
    }
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "70", "100", "0", "33"));

    // Through the attribute, and through new limits that move the value.
    volume->SetAttribute("value", "12");
    volume->SetAttribute("max", "10");
    volume->SetAttribute("min", "0");
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "70", "100", "0", "33", "12", "10"));

    // A step grid from 10: 10, 15 ... 50; 52 is off it and not reached.
    Rml::ElementFormControlInput* stepped = Control("stepped");
    EXPECT_EQ(stepped->GetValue(), "10") << "no value: the minimum";
    for (const auto& [set, value] : {std::pair{"22", "20"}, {"23", "25"}, {"52", "50"}, {"1000", "50"}}) {
        stepped->SetValue(set);
        EXPECT_EQ(stepped->GetValue(), value) << set;
    }
    EXPECT_THAT(ChangesOf("stepped"), ElementsAre("20", "25", "50"));

    // Other types only hold their value attribute.
    Rml::ElementFormControlInput* name = Control("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetValue(), "Ada");
    name->SetValue("Grace");
    EXPECT_EQ(*name->GetAttribute("value"), "Grace");
}

TEST_F(ControlsTest, APressAndADragSetARangeWhereverThePointerGoesAndKeysDoNot) {
    Frame();
    Rml::ElementFormControlInput* volume = Control("volume");
    // The content box runs from x 10 to 210: x 110 is the middle.
    window->ProcessMouseMove(110, 20, 0);
    window->ProcessMouseButtonDown(0, 0);
    EXPECT_EQ(volume->GetValue(), "50");
    EXPECT_EQ(window->GetFocusElement(), volume);
    window->ProcessMouseMove(160, 95, 0);  // below the range: the drag goes on
    window->ProcessMouseMove(900, 20, 0);  // beyond the context
    EXPECT_EQ(volume->GetValue(), "100");
    window->ProcessMouseMove(0, 20, 0);
    window->ProcessMouseButtonUp(0, 0);
    window->ProcessMouseMove(60, 20, 0);  // released: moves no longer set it
    EXPECT_THAT(ChangesOf("volume"), ElementsAre("50", "75", "100", "0"));

    window->ProcessKeyDown(Rml::Input::KI_RIGHT, 0);
    window->ProcessKeyDown(Rml::Input::KI_END, 0);
    EXPECT_EQ(volume->GetValue(), "0") << "a range takes no keys";

    volume->SetDisabled(true);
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
    EXPECT_EQ(frame.At(30, 20), (testing::Pixel{102, 0, 0, 102})) << "the track, at 0.4 alpha";
    EXPECT_EQ(frame.At(30, 17), (testing::Pixel{0, 0, 0, 0}));
    // The quiet range's thumb sits at its left end.
    EXPECT_EQ(frame.At(10, 40), (testing::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.At(20, 40), (testing::Pixel{0, 0, 0, 0}));
}

}  // namespace
}  // namespace zvk::launcher
