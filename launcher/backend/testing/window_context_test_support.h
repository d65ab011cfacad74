// A document context on a window of the window layer's dummy driver, with the system interface
// and input method editor a front-end window gives it.
#pragma once

#include "launcher/backend/testing/backend_test_support.h"
#include "platform/window_messages.h"

#include <cstdlib>

namespace zvk::launcher::testing {

/// What the front end's own system interface does with the keyboard-activation hook and the rest:
/// it hands them to the window's system interface, and keeps a log.
class ForwardingSystem final : public Rml::SystemInterface {
public:
    explicit ForwardingSystem(SystemInterface_Win32& target) : m_target(target) {}
    double GetElapsedTime() override { return m_target.GetElapsedTime(); }
    bool LogMessage(Rml::Log::Type, const Rml::String& message) override {
        log.push_back(message);
        return true;
    }
    void SetMouseCursor(const Rml::String& name) override { m_target.SetMouseCursor(name); }
    void SetClipboardText(const Rml::String& text) override { m_target.SetClipboardText(text); }
    void GetClipboardText(Rml::String& text) override { m_target.GetClipboardText(text); }
    void ActivateKeyboard(Rml::Vector2f caret, float line_height) override {
        ++activations;
        m_target.ActivateKeyboard(caret, line_height);
    }
    void DeactivateKeyboard() override { m_target.DeactivateKeyboard(); }
    std::vector<Rml::String> log;
    int activations = 0;

private:
    SystemInterface_Win32& m_target;
};

/// Writes the "text" of each "textinput" and the "wheel_delta_y" of each "mousescroll" it gets.
class InputJournal final : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        if (event.GetType() == "textinput") texts.push_back(event.GetParameter<Rml::String>("text", "?"));
        if (event.GetType() == "mousescroll") wheel.push_back(event.GetParameter<float>("wheel_delta_y", 0.0f));
    }
    std::vector<Rml::String> texts;
    std::vector<float> wheel;
};

/// The window thread is the test's own: the window layer runs `driver` ("dummy" or "x11").
class WindowContextTest : public ::testing::Test {
protected:
    explicit WindowContextTest(const char* driver = "dummy") : m_driver(driver) {}

    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", m_driver, 1);
        ASSERT_TRUE(platform::open_window_system());
        platform::WindowOptions options;
        options.title = "documents";
        options.width = 300;
        options.height = 130;
        window = platform::create_window(options);
        ASSERT_NE(window, 0u);
        system.SetWindow(window);
        Rml::SetSystemInterface(&forwarding);
        Rml::SetFileInterface(&files);
        ASSERT_TRUE(Rml::Initialise());
        ASSERT_TRUE(Rml::LoadFontFace(ZVK_UI_FONT_BARLOW_REGULAR));
        context = Rml::CreateContext("window", {300, 130}, &render, &editor);
        ASSERT_NE(context, nullptr);
        document = context->LoadDocumentFromMemory(
            "<rml><head><style>body { margin: 0; font-family: Barlow; font-size: 16px; } "
            "input { position: absolute; left: 10px; top: 10px; width: 200px; height: 20px; line-height: 20px; } "
            "#pane { position: absolute; left: 10px; top: 60px; width: 100px; height: 40px; }</style></head><body>"
            "<input id='field' type='text'/><div id='pane'/></body></rml>");
        ASSERT_NE(document, nullptr);
        document->Show();
        field = dynamic_cast<Rml::ElementFormControlInput*>(document->GetElementById("field"));
        ASSERT_NE(field, nullptr);
        field->AddEventListener("textinput", &journal);
        document->GetElementById("pane")->AddEventListener("mousescroll", &journal);
        context->Update();
        // The process-wide state of the translation starts clean: no surrogate waits, no leave is
        // tracked.
        Send(platform::window_message::character, 0, 0);
        Send(platform::window_message::mouse_leave, 0, 0);
    }
    void TearDown() override {
        Rml::Shutdown();
        if (window != 0) platform::destroy_window(window);
        platform::close_window_system();
    }

    bool Send(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
        return ProcessContextMessage(context, editor, window, message, wparam, lparam);
    }
    void Click(int x, int y) {
        namespace wm = platform::window_message;
        Send(wm::mouse_move, 0, platform::pack_point(x, y));
        Send(wm::left_button_down, 0, platform::pack_point(x, y));
        Send(wm::left_button_up, 0, platform::pack_point(x, y));
    }
    std::pair<int, int> Selection() const {
        int start = -1, end = -1;
        field->GetSelection(start, end);
        return {start, end};
    }

    const char* m_driver;
    std::chrono::steady_clock::time_point now{};
    SystemInterface_Win32 system{[this] { return now; }};
    ForwardingSystem forwarding{system};
    Rml::testing::TestFiles files{Rml::testing::TestData()};
    RenderInterface_Cpu render;
    TextInputMethodEditor_Win32 editor;
    InputJournal journal;
    platform::WindowHandle window = 0;
    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
    Rml::ElementFormControlInput* field = nullptr;
};

}  // namespace zvk::launcher::testing
