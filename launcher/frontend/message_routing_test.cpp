// The front end's message routing on the real main document under SDL's dummy driver: Tab inside
// popups, the menu bar's shortcuts, hover across the presentation's windows, the captures, the
// controllers window's Escape, and a pointer and keyboard walk through the laid-out menu bar.
#include "launcher/frontend/testing/frontend_test_support.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

constexpr std::uint32_t vk_tab = 0x09, vk_enter = 0x0D, vk_escape = 0x1B, vk_down = 0x28, vk_f10 = 0x79;

/// Counts the key presses that reach the document.
struct KeyListener final : Rml::EventListener {
    void ProcessEvent(Rml::Event&) override { ++count; }
    int count = 0;
};

// Adds a key listener to the main document. A count that stays at 0 shows that routing consumed
// the keys before the context could deliver them.
class Routing : public testing::MainDocumentTest {
protected:
    void SetUp() override {
        MainDocumentTest::SetUp();
        // The base set-up can skip or fail, and then there may be no document to attach the
        // listener to.
        if (IsSkipped() || HasFatalFailure()) return;
        p->document->AddEventListener("keydown", &keys);
    }
    void TearDown() override {
        // The document is touched just while this presentation is still the current one. The
        // listener is a member of the fixture, so it is detached before the base tears down.
        if (p != nullptr && GetFrontendPresentation() == p) p->document->RemoveEventListener("keydown", &keys);
        MainDocumentTest::TearDown();
    }
    /// A key of the window system held or released, as the window thread sees it.
    void HoldKey(SDL_Scancode scancode, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        // The event carries the window's SDL id, so that it is taken as a key of this window.
        e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(platform::sdl_window_of(window)));
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        platform::WindowMessage m;
        // Pulls messages until the matching key message comes out, so the key state has been
        // processed before the test goes on. Messages taken on the way are discarded and not
        // routed.
        while (platform::next_window_message(m)) {
            if (m.message == (down ? wm::key_down : wm::key_up)) break;
        }
    }
    /// The pointer's press and release at the centre of an element, routed as the window gets them.
    void ClickAt(Rml::Element* element) {
        // Half the border box is added to its corner: an element at x 40 with a width of 100 is
        // clicked at 90. The layout must be up to date for this.
        const Rml::Vector2f at = element->GetAbsoluteOffset(Rml::BoxArea::border);
        const Rml::Vector2f size = element->GetBoxSize(Rml::BoxArea::border);
        const std::int64_t point = platform::pack_point(static_cast<int>(at.x + size.x / 2), static_cast<int>(at.y + size.y / 2));
        // The move comes first, so the context knows which element is under the pointer when the
        // press arrives.
        FrontendProcessMessage(wm::mouse_move, 0, point);
        FrontendProcessMessage(wm::left_button_down, 1, point);
        FrontendProcessMessage(wm::left_button_up, 0, point);
    }

    KeyListener keys;
};

TEST_F(Routing, TabCyclesInsideAnOpenPopupAndNeverReachesTheDocument) {
    // The focus starts on the menu bar's button, outside the popup, so the first Tab must enter
    // the menu at its first item.
    ui->OpenPopup("menu-game");
    Key(vk_tab);
    EXPECT_EQ(Focused(), "action-setup") << "from the menu bar button, which is not in the menu";
    Key(vk_tab);
    EXPECT_EQ(Focused(), "action-rom");
    // Nothing to focus: consumed all the same.
    Find("game-popup")->SetInnerRML("<p>empty</p>");
    // Puts the focus on an element outside the emptied popup. If Tab got through to the document,
    // it could move from there.
    ASSERT_TRUE(Find("menu-audio")->Focus());
    Key(vk_tab);
    EXPECT_EQ(Focused(), "menu-audio");
    EXPECT_EQ(keys.count, 0);
    // Shift+Tab with nothing focused takes the last.
    ui->OpenPopup("menu-tools");
    p->context->GetFocusElement()->Blur();
    // Shift is held through the window system because routing asks for the current modifiers; the
    // key message does not carry them.
    HoldKey(SDL_SCANCODE_LSHIFT, true);
    Key(vk_tab);
    HoldKey(SDL_SCANCODE_LSHIFT, false);
    EXPECT_EQ(Focused(), "action-inventory");
    EXPECT_EQ(keys.count, 0);
    // Without a popup Tab is the document's.
    ui->ClosePopup();
    // With no popup open, step 9 of the routing does not apply and the key reaches the listener,
    // which also proves that the listener works.
    Key(vk_tab);
    EXPECT_EQ(keys.count, 1);
}

TEST_F(Routing, TheMenuBarShortcuts) {
    // Starts from a menu other than the game menu to show that F10 closes whichever is open before
    // a second press opens the game menu.
    ui->OpenPopup("menu-video");
    Key(vk_f10);
    EXPECT_EQ(ui->open_popup, "");
    Key(vk_f10);
    EXPECT_EQ(ui->open_popup, "menu-game");
    // The second argument sends the key as a system key press, the way an Alt combination arrives.
    Key('C', true);
    EXPECT_EQ(ui->open_popup, "menu-controllers");
    // Each shortcut is pressed while another menu is open, so it must replace that menu and not
    // just open from a closed bar.
    for (const auto& [key, menu] : {std::pair{'G', "menu-game"}, {'V', "menu-video"}, {'A', "menu-audio"},
                                    {'T', "menu-tools"}, {'H', "menu-help"}}) {
        Key(key, true);
        EXPECT_EQ(ui->open_popup, menu);
    }
    EXPECT_EQ(keys.count, 0);
    // Alt+Q is no shortcut: it goes on to the context (which takes no system keys).
    Key('Q', true);
    EXPECT_EQ(ui->open_popup, "menu-help");
    // A plain key over a menu is its navigation first.
    Key(vk_down);
    // The help menu is still open from the loop, so Down moves to an item of that menu.
    EXPECT_EQ(Focused(), "action-guide");
    EXPECT_EQ(keys.count, 0);
    Key('Q');
    EXPECT_EQ(keys.count, 1) << "a plain key the menu does not use goes on to the document";
}

TEST_F(Routing, NoAltCombinationReachesTheDocumentWhileTheOverlayIsOpen) {
    // The flag is set by hand without opening a popup, so an empty open_popup afterwards shows
    // that no shortcut got through.
    ui->overlay_shown = true;
    for (const std::uint32_t key : {'Q', 'G', 'C', 'X'}) Key(key, true);
    EXPECT_EQ(ui->open_popup, "") << "Alt+G and Alt+C are dropped, not menus";
    EXPECT_TRUE(ui->overlay_shown);
    Key(vk_f10);
    EXPECT_EQ(ui->open_popup, "menu-game") << "F10 leaves the overlay for the game menu";
    EXPECT_FALSE(ui->overlay_shown);
}

TEST_F(Routing, ALeaveOntoAnotherWindowOfThePresentationKeepsTheHover) {
    // Lays the document out first, since the button's position is read from the layout.
    p->context->Update();
    Rml::Element* button = Find("menu-help");
    const Rml::Vector2f at = button->GetAbsoluteOffset(Rml::BoxArea::border);
    // Four pixels in from the corner puts the point inside the button and not on its edge.
    const int x = static_cast<int>(at.x) + 4;
    const int y = static_cast<int>(at.y) + 4;
    FrontendProcessMessage(wm::mouse_move, 0, platform::pack_point(x, y));
    EXPECT_EQ(p->tracked_window, window);
    ASSERT_NE(p->context->GetHoverElement(), nullptr);
    // The hovered element may be the button or a child drawn inside it, so both are accepted.
    EXPECT_TRUE(p->context->GetHoverElement() == button || p->context->GetHoverElement()->GetParentNode() == button);
    // The cursor is on the popup layer, over the main window's client area.
    platform::WindowPoint origin;
    ASSERT_TRUE(platform::client_to_screen(window, origin));
    // The leave handler asks for the cursor's screen position, so the client point is moved by the
    // window's origin.
    platform::dummy_windows::set_cursor_position({origin.x + x, origin.y + y});
    FrontendProcessMessage(wm::mouse_leave, 0, 0);
    EXPECT_NE(p->context->GetHoverElement(), nullptr);
    // The handler first clears the tracked window, so this value shows that tracking was taken up
    // again.
    EXPECT_EQ(p->tracked_window, window);
    // A leave from a window not tracked is ignored; one off the window ends the hover.
    FrontendProcessMessage(wm::mouse_leave, 0, 0, window + 1000);
    EXPECT_NE(p->context->GetHoverElement(), nullptr);
    // Relative to the client area this is (-50, -50), which fails the bounds check whatever the
    // window's size.
    platform::dummy_windows::set_cursor_position({origin.x - 50, origin.y - 50});
    FrontendProcessMessage(wm::mouse_leave, 0, 0);
    EXPECT_EQ(p->context->GetHoverElement(), nullptr);
    EXPECT_EQ(p->tracked_window, 0u);
}

TEST_F(Routing, LosingFocusAbandonsAPadCaptureAndDeactivationClosesAMenu) {
    ui->pad_capture_row = 3;
    FrontendProcessMessage(wm::kill_focus, 0, 0);
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(ui->open_popup, "controllers");
    ui->OpenPopup("menu-game");
    // Set to true beforehand, so the check below can see the deactivation clear it.
    ui->foreground_at_last_poll = true;
    // A wparam of 0 is what marks this message as a deactivation.
    FrontendProcessMessage(wm::activate_app, 0, 0);
    EXPECT_EQ(ui->open_popup, "");
    EXPECT_FALSE(ui->foreground_at_last_poll);
    // A keyboard capture takes the keys before the shortcuts do.
    ui->controller_configs[0].device = host::device_keyboard_mouse;
    // Row 1 takes the next key once the capture is armed, so F10 ends up in key[1] and not in the
    // menu shortcut.
    ui->key_capture_row = 1;
    ui->key_capture_armed = true;
    Key(vk_f10);
    EXPECT_EQ(ui->pc_input[0].key[1], static_cast<std::int32_t>(vk_f10));
    EXPECT_EQ(ui->open_popup, "controllers");
}

TEST_F(Routing, AClickOnTheLaidOutMenuBarThenKeysThroughTheMenu) {
    ASSERT_EQ(PresentFrontendFrame(), 0u);
    // This frame with the menu closed is the baseline for the pixel comparison below.
    const CpuImage closed = p->surface->ReadLastFrame();
    Rml::Element* button = Find("menu-game");
    ClickAt(button);
    ASSERT_EQ(ui->open_popup, "menu-game");
    // The menu is drawn below its button.
    ASSERT_EQ(PresentFrontendFrame(), 0u);
    const CpuImage open = p->surface->ReadLastFrame();
    Rml::Element* item = Find("action-setup");
    ASSERT_NE(item, nullptr);
    const Rml::Vector2f item_at = item->GetAbsoluteOffset(Rml::BoxArea::border);
    const Rml::Vector2f item_size = item->GetBoxSize(Rml::BoxArea::border);
    // The pixel index is computed from one width and used in both images, so the widths have to
    // agree.
    ASSERT_EQ(open.width, closed.width);
    std::size_t changed = 0;
    for (int y = static_cast<int>(item_at.y); y < static_cast<int>(item_at.y + item_size.y) && y < open.height; ++y) {
        for (int x = static_cast<int>(item_at.x); x < static_cast<int>(item_at.x + item_size.x) && x < open.width; ++x) {
            // Four bytes per pixel, row by row: with a width of 800, the pixel at (10, 2) starts
            // at (1600 + 10) * 4 = 6440.
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(open.width) + static_cast<std::size_t>(x)) * 4;
            if (std::memcmp(&open.pixels[at], &closed.pixels[at], 4) != 0) ++changed;
        }
    }
    // More than a quarter of the item's area must differ, so a few stray pixels are not enough to
    // pass.
    EXPECT_GT(changed, static_cast<std::size_t>(item_size.x * item_size.y / 4)) << "the item's pixels are the menu's";
    char left[64];
    std::snprintf(left, sizeof left, "%fpx", static_cast<double>(button->GetAbsoluteOffset(Rml::BoxArea::border).x));
    p->context->Update();
    // The popup's left edge must line up with the button that opened it; the formatted text just
    // adds the position to a failure message.
    EXPECT_FLOAT_EQ(Find("game-popup")->GetAbsoluteLeft(), button->GetAbsoluteLeft()) << left;
    EXPECT_TRUE(Find("game-popup")->IsVisible());

    Key(vk_down);
    EXPECT_EQ(Focused(), "action-setup");
    // Enter runs the focused item, which here opens a dialog in place of the menu.
    Key(vk_enter);
    EXPECT_EQ(ui->open_popup, "setup");
    p->context->Update();
    EXPECT_TRUE(Find("modal")->IsVisible());
    // Escape is the shell's back request once the front end has seen it.
    Key(vk_escape);
    // An empty name means back. With no overlay and no pad capture, it closes the popup.
    ShowFrontendPanel("");
    EXPECT_EQ(ui->open_popup, "");
    p->context->Update();
    EXPECT_FALSE(Find("modal")->IsVisible());
    // The walk so far stayed inside the front end: opening the setup dialog sends the shell no
    // command.
    EXPECT_EQ(commands, std::vector<std::string>{});

    // A click on an item of an open menu reaches the shell.
    ClickAt(button);
    // The menu needs a layout before its item has a position to click.
    p->context->Update();
    ClickAt(Find("action-saves"));
    EXPECT_EQ(commands, std::vector<std::string>{"saves"});
    EXPECT_EQ(ui->open_popup, "");
}

TEST_F(Routing, TheFocusFiltersKeepOrderAndDropWhatMustNotTakeTheFocus) {
    Rml::ElementPtr holder = p->document->CreateElement("div");
    p->document->AppendChild(holder);
    holder->SetInnerRML(
        "<button id=\"f-a\"/><button id=\"f-b\" disabled=\"disabled\"/><div style=\"display: none\"><button "
        "id=\"f-c\"/></div><div class=\"combined-tabs\"><button id=\"f-d\"/></div><button id=\"f-e\"/>");
    // The filters depend on computed visibility, so the styles must be applied before they run.
    p->context->Update();
    const auto kept = [&](FocusFilter filter) {
        std::vector<Rml::Element*> elements;
        holder->QuerySelectorAll(elements, "button");
        elements.erase(RemoveUnfocusable(elements, filter), elements.end());
        std::vector<std::string> ids;
        for (Rml::Element* element : elements) ids.push_back(element->GetId());
        return ids;
    };
    // f-c is enabled but sits in a hidden parent, so this filter keeps it. f-b is dropped for
    // being disabled.
    EXPECT_EQ(kept(FocusFilter::enabled), (std::vector<std::string>{"f-a", "f-c", "f-d", "f-e"}));
    EXPECT_EQ(kept(FocusFilter::visible_enabled), (std::vector<std::string>{"f-a", "f-d", "f-e"}));
    // The strictest filter also drops f-d because of the combined-tabs parent, which leaves the
    // first and the last button.
    EXPECT_EQ(kept(FocusFilter::visible_enabled_outside_tabs), (std::vector<std::string>{"f-a", "f-e"}));
    // The overload for pairs keeps the order of the list, not that of the document: f-b goes, and
    // f-e stays ahead of f-a with its own number.
    std::vector<std::pair<Rml::Element*, int>> paired{{Find("f-b"), 0}, {Find("f-e"), 1}, {Find("f-a"), 2}};
    paired.erase(RemoveUnfocusable(paired), paired.end());
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_EQ(paired[0].second, 1);
    EXPECT_EQ(paired[1].second, 2);
    p->document->RemoveChild(holder.get());
}

class ControllersWindowRouting : public testing::MainDocumentTest {
protected:
    void SetUp() override {
        // Set before the base set-up, which creates the window and the Ui for this kind.
        kind = "controllers";
        MainDocumentTest::SetUp();
    }
};

TEST_F(ControllersWindowRouting, EscapeLeavesTheCaptureThenTheDevicePageThenTheWindow) {
    ASSERT_TRUE(ui->controllers_window);
    ui->OpenPopup("controllers");
    // The capture and the device page are both active, so each Escape has to undo exactly one of
    // them, the capture first.
    ui->pad_capture_row = 4;
    ui->device_picker_open = true;
    Key(vk_escape);
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_TRUE(ui->device_picker_open);
    Key(vk_escape);
    EXPECT_FALSE(ui->device_picker_open);
    EXPECT_EQ(ui->open_popup, "controllers");
    Key(vk_f10);
    EXPECT_EQ(ui->open_popup, "controllers") << "F10 is dropped";
    Key(vk_escape);
    // The timer bounds the wait.
    ASSERT_TRUE(platform::set_window_timer(window, 99, std::chrono::seconds(5)));
    platform::WindowMessage m;
    // Becomes true just for a close message addressed to this window. Other messages are skipped,
    // and a timer message or a failed read ends the loop with it still false.
    bool closed = false;
    while (!closed && platform::next_window_message(m) && m.message != wm::timer) closed = m.window == window && m.message == wm::close;
    // Stops the timer whether or not it has fired, so it cannot send a message after this test.
    platform::kill_window_timer(window, 99);
    EXPECT_TRUE(closed) << "the window is asked to close";
}

}  // namespace
}  // namespace zvk::launcher
