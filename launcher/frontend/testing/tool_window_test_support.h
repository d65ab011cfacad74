// A tool window's presentation under the dummy driver with an owner window that stands for the
// launcher's main window: it answers what the tool sends it and keeps every sent message.
#pragma once

#include "launcher/frontend/testing/frontend_test_support.h"
#include "launcher/protocol/tool_window_protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvk::launcher::testing {

struct SentToOwner {
    std::uint32_t message = 0;
    std::uint64_t code = 0;
    std::vector<std::uint8_t> bytes;
};

class ToolWindowTest : public PresentationTest {
protected:
    /// Starts the tool of `kind` owned by a stand-in of the main window (or by a handle that
    /// names no window).
    void StartTool(const std::string& kind, bool with_owner = true) {
        if (!with_owner) {
            platform::set_window_property(window, live_owner_property, 0x7777);
            setup.kind = kind;
            ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
            p = GetFrontendPresentation();
            return;
        }
        owner = platform::dummy_windows::create_foreign_window(0, 1280, 760);
        platform::dummy_windows::set_answerer(
            owner, [this](const platform::WindowMessage& m, const platform::CopiedData* data) -> std::int64_t {
                SentToOwner recorded{m.message, 0, {}};
                if (data != nullptr) {
                    recorded.code = data->code;
                    recorded.bytes = data->bytes;
                }
                sent.push_back(recorded);
                return answer ? answer(recorded) : 0;
            });
        platform::set_window_property(window, live_owner_property, static_cast<std::int64_t>(owner));
        setup.kind = kind;
        ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
        p = GetFrontendPresentation();
        ASSERT_NE(p, nullptr);
        p->context->Update();
    }
    void TearDown() override {
        DestroyFrontend();
        if (owner != 0) platform::dummy_windows::destroy_foreign_window(owner);
        PresentationTest::TearDown();
    }

    Rml::Element* Find(const std::string& id) const { return p->document->GetElementById(id); }
    std::string Text(const std::string& id) const {
        Rml::Element* element = Find(id);
        return element != nullptr ? element->GetInnerRML() : "<none>";
    }
    std::string Focused() const {
        Rml::Element* focus = p->context->GetFocusElement();
        return focus != nullptr ? focus->GetId() : "";
    }
    /// A key press routed as the window procedure routes it.
    void Key(std::uint32_t virtual_key) { FrontendProcessMessage(platform::window_message::key_down, virtual_key, 0); }
    /// A change of the element carrying `value`, as its control raises it.
    void Change(const std::string& id, const std::string& value) {
        Rml::Element* element = Find(id);
        ASSERT_NE(element, nullptr) << id;
        element->DispatchEvent("change", Rml::Dictionary{{"value", value}});
    }
    void Click(const std::string& id) {
        Rml::Element* element = Find(id);
        ASSERT_NE(element, nullptr) << id;
        element->Click();
    }
    /// The sent messages of one kind.
    std::vector<SentToOwner> SentOf(std::uint32_t message, std::uint64_t code = 0) const {
        std::vector<SentToOwner> out;
        for (const SentToOwner& s : sent)
            if (s.message == message && s.code == code) out.push_back(s);
        return out;
    }

    platform::WindowHandle owner = 0;
    std::function<std::int64_t(const SentToOwner&)> answer;
    std::vector<SentToOwner> sent;
    FrontendPresentation* p = nullptr;
};

}  // namespace zvk::launcher::testing
