// The frame step on the real main document under SDL's dummy driver, with the Ui's clocks and the
// shell's snapshots decided by each test: what a frame changes and when, the toast stack's life,
// the small services, and the fallback overlay fed from the UI frame.
#include "launcher/frontend/testing/frontend_test_support.h"
#include "launcher/ui/internal/style.h"

#include <cmath>
#include <cstdio>

namespace zvk::launcher {
namespace {

using Rml::detail::ComputedOf;
using testing::ReadText;

// Drives the real document by hand: a test sets the clock and a shell snapshot, runs FrontendFrame
// and reads back the text, computed styles and windows that result. Frames within a test build on
// each other, because the frame step compares each snapshot with the one the Ui kept from the
// frame before; changing a field and running a frame is therefore what makes an edge. The static
// helpers read computed style, so they show what the last frame left on an element.
class FrameStep : public testing::ClockedDocumentTest {
protected:
    /// The element's computed left margin (percent) and translation, and its opacity.
    static float MarginLeft(Rml::Element* element) { return ComputedOf(*element).margin[3].value; }
    static float Opacity(Rml::Element* element) { return ComputedOf(*element).opacity; }
    // Reads the y of the first transform function, so it holds for elements moved by a single
    // translation; an element without a transform counts as unmoved.
    static float TranslationY(Rml::Element* element) {
        const auto& transform = ComputedOf(*element).transform;
        return transform.empty() ? 0.0f : transform.front().y.value;
    }
    // Counts the elements in the document, where Entries() counts the stack's own records; tests
    // check both so that the two cannot drift apart.
    int ToastCount() const { return Find("toast")->GetNumChildren(); }

};

TEST_F(FrameStep, AMinimisedWindowNeitherDrawsNorPresentsAndHidesThePopupLayer) {
    ShellSnapshot shell;
    shell.status_text = u"Ready";
    FrontendFrame(shell);
    platform::WindowOptions options;
    options.title = "popup layer";
    // Put in place by hand: with no game running the fallback overlay makes no window and leaves
    // popup_window alone, so the test also has to destroy it.
    p->popup_window = platform::create_window(options);
    ASSERT_TRUE(platform::show_window(p->popup_window));
    ui->foreground_at_last_poll = true;
    ui->ShowToast("Audio muted");

    platform::dummy_windows::set_minimised(window, true);
    shell.status_text = u"Changed";
    // The clock moves on so that a toast step taken while minimised would show up as a last step
    // of 1.0.
    now = 1.0;
    FrontendFrame(shell);
    EXPECT_FALSE(platform::window_visible(p->popup_window));
    EXPECT_FALSE(ui->foreground_at_last_poll);
    EXPECT_EQ(Text("status"), "Ready") << "the document is left alone";
    EXPECT_EQ(ui->toast.LastStep(), 0.0) << "no toast step";

    platform::dummy_windows::set_minimised(window, false);
    // The minimised frame returned before the document step and so never stored its snapshot. The
    // kept copy still says Ready, and this frame sees the change of status as an edge.
    FrontendFrame(shell);
    EXPECT_EQ(Text("status"), "Changed");
    EXPECT_EQ(ui->toast.LastStep(), 1.0);
    platform::destroy_window(p->popup_window);
    p->popup_window = 0;
}

TEST_F(FrameStep, TheVerificationTimerRunsOnlyForAWorkerWithoutTheGame) {
    // The dialog is open before the worker starts, so the worker's edge makes the frame step build
    // it again. That happens before the progress elements are looked up, which is why the first
    // busy frame already fills them in.
    ui->OpenPopup("setup");
    ShellSnapshot shell;
    shell.status_text = u"Verifying";
    shell.worker_running = true;
    now = 10.25;
    FrontendFrame(shell);
    ASSERT_NE(Find("verify-progress-fill"), nullptr) << "the dialog follows the worker";
    EXPECT_EQ(Text("status"), "Verifying  (0s)") << "the first busy frame";
    EXPECT_EQ(Text("verify-progress-time"), "Verification is running &middot; 0s");
    EXPECT_EQ(MarginLeft(Find("verify-progress-fill")), 0.0f);
    EXPECT_EQ(ui->verification_start, 10.25);

    now = 12.95;   // 2.7 s in: 0.9 s into the second sweep, half of 75 %
    FrontendFrame(shell);
    // Elapsed seconds are truncated, not rounded: 12.95 - 10.25 = 2.7 shows as 2s.
    EXPECT_EQ(Text("status"), "Verifying  (2s)");
    EXPECT_NEAR(MarginLeft(Find("verify-progress-fill")), 37.5f, 1e-3f);

    // A worker beside the running game is not a verification: no seconds, the timer reset.
    shell.game_running = true;
    now = 14.0;
    FrontendFrame(shell);
    // The status text itself has not changed, so the ordinary status edge does not fire; the plain
    // text comes back because the previous frame was busy and this one is not.
    EXPECT_EQ(Text("status"), "Verifying");
    EXPECT_EQ(ui->verification_start, -1.0);
    shell.game_running = false;
    now = 20.0;
    FrontendFrame(shell);
    EXPECT_EQ(Text("status"), "Verifying  (0s)") << "a new busy period starts at zero";
    shell.worker_running = false;
    FrontendFrame(shell);
    // The worker's end takes the same path as the game's start above: the last busy frame's
    // seconds are wiped although the snapshot's text stayed the same.
    EXPECT_EQ(Text("status"), "Verifying");
}

TEST_F(FrameStep, TheHomeReadoutMovesEveryFourteenHundredthsAndStandsStillUnderReducedMotion) {
    ShellSnapshot shell;
    FrontendFrame(shell);
    // The first frame writes the readout at once, since a negative last update means it was never
    // written; at t = 0 every drift term is zero and the base values show.
    EXPECT_EQ(Text("coordinates"), "X +482.19   Y -1137.04   Z +29.77");
    EXPECT_EQ(Text("heading"), "HDG 214.6 deg   VEL 0.830c");
    now = 0.1;
    FrontendFrame(shell);
    EXPECT_EQ(Text("coordinates"), "X +482.19   Y -1137.04   Z +29.77") << "not before 0.14 s";
    now = 10.0;
    FrontendFrame(shell);
    char expected[96];
    // Ten seconds of drift at 2.64 and -1.5 per second give 508.59 and -1152.04; Z swings by the
    // sine of 0.4 * 10.
    std::snprintf(expected, sizeof expected, "X +%.2f   Y %.2f   Z +%.2f", 482.19 + 26.4, -1137.04 - 15.0,
                  29.77 + 0.8 * std::sin(4.0));
    EXPECT_EQ(Text("coordinates"), expected);
    // A running game leaves the readout where it was.
    shell.game_running = true;
    now = 20.0;
    FrontendFrame(shell);
    EXPECT_EQ(Text("coordinates"), expected);

    ui->reduced_motion = true;
    // Under reduced motion a readout that has been written is not written again. Without this
    // reset the text of t = 10 would stay; with it the next frame writes the still values once.
    ui->readout_last_update = -1.0;
    shell.game_running = false;
    ui->OpenPopup("setup");
    shell.worker_running = true;
    // The times fall at different points of the 1.8 s sweep. With motion, 31.3 would be 1.3 s in,
    // a margin of about 54 %, and 45.0 would be 0.6 s into a later sweep, 25 %; reduced motion
    // holds the bar at 0.
    for (const double t : {30.0, 31.3, 45.0}) {
        now = t;
        FrontendFrame(shell);
        EXPECT_EQ(Text("coordinates"), "X +482.19   Y -1137.04   Z +29.77") << t;
        EXPECT_EQ(MarginLeft(Find("verify-progress-fill")), 0.0f) << t;
    }
}

TEST_F(FrameStep, TheGamesStartAndEndSetThePlayingClass) {
    ShellSnapshot shell;
    shell.game_running = true;
    FrontendFrame(shell);
    EXPECT_TRUE(p->document->IsClassSet("playing"));
    // The in-game overlay closes when the game goes.
    ui->overlay_shown = true;
    // Opened after the frame that started the game, because with the in-game overlay shown the
    // start edge closes an open popup just as the end edge does.
    ui->OpenPopup("video");
    shell.game_running = false;
    FrontendFrame(shell);
    EXPECT_FALSE(p->document->IsClassSet("playing"));
    EXPECT_EQ(ui->open_popup, "");
}

TEST_F(FrameStep, PanelsAndTheGraphicsApiReport) {
    ShowFrontendPanel("game");
    EXPECT_EQ(ui->open_popup, "menu-game");
    ShowFrontendPanel("");
    EXPECT_EQ(ui->open_popup, "") << "the back request closes the popup";
    // A row of 0 or more is a binding being captured and -1 is none. The back request looks at
    // this first, so it ends the capture and shows the controllers popup instead of closing
    // something.
    ui->pad_capture_row = 3;
    ShowFrontendPanel("");
    EXPECT_EQ(ui->pad_capture_row, -1);
    EXPECT_EQ(ui->open_popup, "controllers") << "a pending capture is cancelled instead";
    ShowFrontendPanel("audio");
    // Audio has no popup in this document: the request goes out as a command, and the controllers
    // popup left open above is closed.
    EXPECT_EQ(commands, std::vector<std::string>{"audio"});
    EXPECT_EQ(ui->open_popup, "");

    // Ctrl+M in the main window.
    ToggleFrontendMute();
    EXPECT_TRUE(ui->muted);
    // Muting keeps the volume and is written to the profile at once; no frame has run in this test
    // so far.
    EXPECT_EQ(ReadText(profile / "audio.ini"), "version=1\nvolume=100\nmuted=1\n");
    ASSERT_EQ(ui->toast.Entries().size(), 1u);
    EXPECT_EQ(ui->toast.Entries().back().text, "Audio muted");
    ToggleFrontendMute();
    EXPECT_EQ(ui->toast.Entries().back().text, "Audio unmuted");
    // Far enough on for both mute notices to expire, so that the counts below start from an empty
    // stack.
    now = 10.0;
    FrontendFrame({});
    ASSERT_TRUE(ui->toast.Entries().empty());

    const std::string fallback = "The requested graphics API was unavailable. The previous renderer is active.";
    ReportActiveGraphicsApi(2, false);
    EXPECT_TRUE(ui->toast.Entries().empty()) << "only a fallback is a notice";
    ui->overlay_shown = true;
    ui->OpenPopup("video");
    // With the video popup open in the in-game overlay, a fallback does three things: it shows the
    // notice, leaves the same text as the popup's note and records the API actually in use.
    ReportActiveGraphicsApi(1, true);
    ASSERT_EQ(ui->toast.Entries().size(), 1u);
    EXPECT_EQ(ui->toast.Entries().back().text, fallback);
    EXPECT_NE(Text("toast").find(fallback), std::string::npos);
    EXPECT_EQ(ui->video_note, fallback);
    EXPECT_EQ(ui->overlay_active_api, 1);
    // A plain report of another API, 2 after 1, updates the record and opens the popup again,
    // without a notice.
    ReportActiveGraphicsApi(2, false);
    EXPECT_EQ(ui->overlay_active_api, 2);
    EXPECT_EQ(ui->toast.Entries().size(), 1u);
}

// At the game's start the players' devices come afresh from the files, and each connected one is
// announced.
TEST_F(FrameStep, TheGamesStartResolvesThePlayersFromTheirFilesAndAnnouncesTheConnectedPads) {
    // A single pad: index 0 answers success with an idle state, and the other indices answer with
    // a nonzero code.
    ui->xinput_get_state = [](std::uint32_t index, host::XInputState* state) -> std::uint32_t {
        if (index != 0) return 1167;
        *state = host::XInputState{};
        return 0;
    };
    // The start announces pads from the connection states already held, and the frame polls the
    // controllers only after that. Without this refresh the pad would not yet count as connected.
    ui->RefreshDeviceStates();
    host::ControllerConfig second;
    second.device = 0;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the start edge reads it.
    std::ofstream(profile / "controller-2.ini", std::ios::binary) << host::format_controller_config(second);
    // A pick the assignment remembers from before: the start forgets it.
    ui->controller_assignment.last_automatic[0] = 7;
    ShellSnapshot shell;
    shell.game_running = true;
    FrontendFrame(shell);
    EXPECT_EQ(ui->resolved_devices[0], host::device_keyboard_mouse) << "player 2 has the pad; player 1 the keyboard";
    EXPECT_EQ(ui->resolved_devices[1], 0);
    ASSERT_EQ(ui->toast.Entries().size(), 1u);
    // Devices and players count from 0 in the code and from 1 in the text: device 0 of resolved
    // entry 1 reads as XInput 1 and Player 2. The keyboard of player 1 gets no notice.
    EXPECT_EQ(ui->toast.Entries().front().text, "Xbox / XInput 1 connected - Player 2");
    // Running on is no new start.
    FrontendFrame(shell);
    EXPECT_EQ(ui->toast.Entries().size(), 1u);
}

TEST_F(FrameStep, ToastsStackAtMostEightAndRefuseARepeat) {
    // Ten notices at 0.0 to 0.9 s, well within one lifetime, so it is the limit of eight that
    // removes 0 and 1, not age. The angle brackets check that the text is escaped on its way into
    // the document.
    for (int i = 0; i < 10; ++i) {
        now = i * 0.1;
        ui->ShowToast("Notice <" + std::to_string(i) + ">");
    }
    ASSERT_EQ(ui->toast.Entries().size(), 8u);
    EXPECT_EQ(ToastCount(), 8);
    EXPECT_EQ(ui->toast.Entries().front().text, "Notice <2>") << "the two oldest went";
    EXPECT_EQ(Find("toast")->GetFirstChild()->GetInnerRML(),
              "<span class=\"notice-dot\"/><span class=\"toast-message\">Notice &lt;2&gt;</span>");
    EXPECT_EQ(Opacity(Find("toast")->GetFirstChild()), 0.0f) << "shown transparent until a frame moves it";
    ui->ShowToast("Notice <9>");
    EXPECT_EQ(ui->toast.Entries().size(), 8u) << "the same text again within its life";
    ui->ShowToast("");
    EXPECT_EQ(ui->toast.Entries().size(), 8u);
    // Notices 2 to 8 were shown between 0.2 and 0.8 and are past their life. No frame runs in this
    // test, so it is ShowToast that drops them.
    now = 0.9 + Toast::lifetime;
    ui->ShowToast("Notice <9>");
    EXPECT_EQ(ui->toast.Entries().size(), 1u) << "every older one expired";
}

TEST_F(FrameStep, AToastSlidesInFadesOutAndGoesAfterItsLife) {
    ShellSnapshot shell;
    ui->ShowToast("Audio muted");
    // The pointer is held over the frames below, which relies on a frame restyling the notice's
    // element and not replacing it.
    Rml::Element* item = Find("toast")->GetFirstChild();
    ASSERT_NE(item, nullptr);
    // An ease-out that overshoots: it runs from 0 at t = 0 to 1 at t = 1, but is already about
    // 1.088 at 0.5. Halfway through the 0.4 s slide the notice therefore stands about 8.4 above
    // its place, not below it.
    const auto eased = [](double t) { return 1.0 + 2.70158 * std::pow(t - 1.0, 3) + 1.70158 * std::pow(t - 1.0, 2); };
    const struct {
        double at;
        float opacity;
        float y;
    } steps[] = {
        {0.0, 0.0f, 96.0f},
        {0.2, 0.5f, static_cast<float>((1.0 - eased(0.5)) * 96.0)},
        {0.4, 1.0f, 0.0f},
        {2.0, 1.0f, 0.0f},
        {4.51, 0.5f, -6.0f},
    };
    for (const auto& step : steps) {
        now = step.at;
        FrontendFrame(shell);
        EXPECT_NEAR(Opacity(item), step.opacity, 1e-4f) << step.at;
        EXPECT_NEAR(TranslationY(item), step.y, 1e-3f) << step.at;
        if (step.at == 2.0) {
            // Drawn: the notice's background is on screen at its place (the theme starts it at
            // opacity 0).
            const Rml::Vector2f pos = item->GetAbsoluteOffset(Rml::BoxArea::border);
            const Rml::Vector2f size = item->GetBoxSize(Rml::BoxArea::border);
            const std::array<std::uint8_t, 4> inside = p->surface->ReadLastFrame().At(
                static_cast<int>(pos.x + size.x / 2), static_cast<int>(pos.y + size.y - 3));
            EXPECT_EQ((std::array<std::uint8_t, 3>{inside[0], inside[1], inside[2]}),
                      (std::array<std::uint8_t, 3>{0x1d, 0x27, 0x40}));
        }
    }
    now = 4.61;
    FrontendFrame(shell);
    EXPECT_EQ(ToastCount(), 1);
    // An age equal to the lifetime already counts as expired; at 4.61, just before, the element
    // was still there.
    now = Toast::lifetime;
    FrontendFrame(shell);
    EXPECT_EQ(ToastCount(), 0);
    EXPECT_TRUE(ui->toast.Entries().empty());
}

TEST_F(FrameStep, OlderToastsGlideUpByTheNewerOnesAndStandInPlaceUnderReducedMotion) {
    ShellSnapshot shell;
    ui->ShowToast("First");
    FrontendFrame(shell);
    EXPECT_EQ(ui->toast.Entries().front().offset, 0.0f) << "the first step moves nothing";
    now = 1.0;
    ui->ShowToast("Second");
    Rml::Element* newest = Find("toast")->GetLastChild();
    // What the older notice must give way by: the newer one's height, taken as at least 42, plus a
    // gap of 8.
    const float room = std::max(42.0f, newest->GetOffsetHeight()) + 8.0f;
    FrontendFrame(shell);   // a pause of a second counts as a quarter
    // A quarter second gives the exponent 2.5, so a step covers about 92 % of the way; with a room
    // of 50 the older notice has moved about 45.9. The offset is kept positive and drawn as a
    // negative, upward translation.
    const float k = static_cast<float>(1.0 - std::exp(-2.5));
    EXPECT_NEAR(ui->toast.Entries().front().offset, room * k, 1e-3f);
    EXPECT_NEAR(TranslationY(Find("toast")->GetFirstChild()), -room * k, 1e-3f);

    ui->reduced_motion = true;
    // The second notice is now 0.1 s old, a quarter of its 0.4 s fade, hence the opacity of 0.25.
    now = 1.1;
    FrontendFrame(shell);
    EXPECT_NEAR(ui->toast.Entries().front().offset, room, 1e-4f) << "jumps to its place";
    EXPECT_NEAR(TranslationY(newest), 0.0f, 1e-4f) << "no slide";
    EXPECT_NEAR(Opacity(newest), 0.25f, 1e-4f) << "but still fades in";
}

TEST_F(FrameStep, TheSettingsTabsCycleBothWaysAndOnlyFromATab) {
    const struct {
        const char* from;
        bool backwards;
        const char* to;
    } cases[] = {{"help", false, "video"}, {"video", true, "help"}, {"audio", false, "controllers"},
                 {"controllers", true, "audio"}, {"setup", false, "setup"}, {"menu-game", true, "menu-game"}};
    // The tabs are the in-game overlay's.
    ui->overlay_shown = true;
    // The first four cases are neighbouring tabs, each pair crossed once forwards and once
    // backwards; the last two popups are not tabs and must stay open in either direction.
    for (const auto& c : cases) {
        ui->OpenPopup(c.from);
        ui->CycleTab(c.backwards);
        EXPECT_EQ(ui->open_popup, c.to) << c.from;
    }
    ui->OpenPopup("video");
    ui->quit_confirm_open = true;
    ui->CycleTab(false);
    EXPECT_EQ(ui->open_popup, "video") << "not under a quit confirmation";
    ui->quit_confirm_open = false;
    ui->key_capture_row = 2;
    ui->CycleTab(false);
    EXPECT_EQ(ui->open_popup, "video") << "not during a binding capture";
    ui->key_capture_row = -1;
    ui->overlay_shown = false;

    // Written straight to open_popup, so that the test of the id stands alone: it goes by the
    // prefix "menu-" with its dash, which "menu" lacks and "menu-" by itself has.
    for (const auto& [id, menu] : {std::pair{"menu", false}, {"menu-", true}, {"menu-game", true}, {"help", false}}) {
        ui->open_popup = id;
        EXPECT_EQ(ui->IsMenuOpen(), menu) << id;
    }
}

TEST(SmallServices, RenderSettingsAndText) {
    frontend::VideoDialogSettings a;
    frontend::VideoDialogSettings b;
    a.fps = 60;
    b.fps = 144;
    // The frame rate counts in mode 1 alone, so 60 against 144 makes no difference in modes 0 and
    // 2.
    for (const std::int32_t mode : {0, 2}) {
        a.mode = b.mode = mode;
        EXPECT_TRUE(frontend::VideoDialogSettings::SameRenderSettings(a, b)) << "the fps outside custom mode";
    }
    a.mode = b.mode = 1;
    EXPECT_FALSE(frontend::VideoDialogSettings::SameRenderSettings(a, b));
    b = a;
    b.fog = 20;
    b.fullscreen = true;
    EXPECT_TRUE(frontend::VideoDialogSettings::SameRenderSettings(a, b)) << "fog and window are not rendering";
    // The unary plus turns each lambda into a plain function pointer, giving the list one element
    // type. Each change must set a value other than the one a already holds, or the comparison
    // would rightly find them the same.
    for (auto change : {+[](frontend::VideoDialogSettings& s) { s.graphics_api = 1; },
                        +[](frontend::VideoDialogSettings& s) { s.vsync = false; },
                        +[](frontend::VideoDialogSettings& s) { s.blur = 0; },
                        +[](frontend::VideoDialogSettings& s) { s.mode = 2; }}) {
        b = a;
        change(b);
        EXPECT_FALSE(frontend::VideoDialogSettings::SameRenderSettings(a, b));
    }

    EXPECT_EQ(WideToUtf8(u""), "");
    EXPECT_EQ(WideToUtf8(u"K\u00f6rv \U0001F680"), "K\xc3\xb6rv \xf0\x9f\x9a\x80");
    // A surrogate without its partner becomes U+FFFD and the text after it is kept. The expected
    // literal is split because a hex escape takes in all hex digits that follow, and the letter a
    // is one.
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xef\xbf\xbd" "a");
}

// The limit is inclusive, and a longer file reads as empty instead of being cut. A missing file
// reads as empty too, so a caller cannot tell the two apart. Line ends come back as they are
// stored.
TEST_F(FrameStep, ProfileTextsUpToSixtyFourKibibytes) {
    std::ofstream(profile / "exact.txt", std::ios::binary) << std::string(65536, 'a');
    std::ofstream(profile / "over.txt", std::ios::binary) << std::string(65537, 'a');
    std::ofstream(profile / "crlf.txt", std::ios::binary) << "a\r\nb";
    EXPECT_EQ(ui->ReadProfileText("exact.txt").size(), 65536u);
    EXPECT_EQ(ui->ReadProfileText("over.txt"), "");
    EXPECT_EQ(ui->ReadProfileText("missing.txt"), "");
    EXPECT_EQ(ui->ReadProfileText("crlf.txt"), "a\r\nb");
}

TEST_F(FrameStep, ThePopupCaptureFollowsAnOpenPopupInTheForeground) {
    platform::dummy_windows::set_foreground(window);
    // No frame runs in this test: opening and closing a popup take and release the capture
    // themselves, besides the update each drawn frame makes.
    ui->OpenPopup("menu-game");
    EXPECT_TRUE(FrontendPopupOpen());
    EXPECT_TRUE(p->popup_capture);
    EXPECT_EQ(platform::capture_window(), window);
    ui->ClosePopup();
    EXPECT_FALSE(FrontendPopupOpen());
    EXPECT_FALSE(p->popup_capture);
    EXPECT_EQ(platform::capture_window(), 0u);
    platform::dummy_windows::set_foreground(0);
    ui->OpenPopup("menu-game");
    EXPECT_TRUE(FrontendPopupOpen());
    EXPECT_FALSE(p->popup_capture) << "not in the background";
}

/// The overlay's rectangle of the frame against the frame itself, byte for byte.
std::string CompareOverlay(const CpuImage& frame, const CpuImage& overlay, const platform::WindowRect& rect) {
    // Sizes are compared first, so that the loop below stays within the rectangle; its pixel
    // positions are the overlay's, shifted by the rectangle's corner to find them in the frame.
    if (overlay.width != rect.right - rect.left || overlay.height != rect.bottom - rect.top)
        return "overlay " + std::to_string(overlay.width) + " x " + std::to_string(overlay.height);
    for (int y = 0; y < overlay.height; ++y)
        for (int x = 0; x < overlay.width; ++x)
            if (overlay.At(x, y) != frame.At(rect.left + x, rect.top + y))
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
    // Empty means equal; otherwise the text names the first difference, which a failing
    // expectation then prints.
    return "";
}

TEST_F(FrameStep, TheFallbackOverlayShowsTheOpenMenuOverARunningGame) {
    ShellSnapshot shell;
    ui->OpenPopup("menu-game");
    FrontendFrame(shell);
    EXPECT_EQ(p->fallback_overlay.window, 0u) << "no game, no overlay";

    shell.game_running = true;
    FrontendFrame(shell);
    FallbackOverlay& overlay = p->fallback_overlay;
    // A failure while the overlay is made releases it and leaves its reason in the UI log, so the
    // log is printed when there is no window.
    ASSERT_NE(overlay.window, 0u) << testing::ReadText(UiLog());
    EXPECT_EQ(p->popup_window, overlay.window);
    EXPECT_FALSE(overlay.child) << "a pop-up while the in-game overlay is closed";
    EXPECT_TRUE(platform::window_visible(overlay.window));
    Rml::Element* menu = Find("game-popup");
    const Rml::Vector2f pos = menu->GetAbsoluteOffset(Rml::BoxArea::border);
    const Rml::Vector2f size = menu->GetBoxSize(Rml::BoxArea::border);
    // Rounded outwards as the overlay does it, so that partly covered pixels are included: edges
    // at 10.4 and 210.6 become 10 and 211, a width of 201.
    const platform::WindowRect rect{static_cast<int>(std::floor(pos.x)), static_cast<int>(std::floor(pos.y)),
                                    static_cast<int>(std::ceil(pos.x + size.x)), static_cast<int>(std::ceil(pos.y + size.y))};
    EXPECT_EQ(overlay.width, rect.right - rect.left);
    EXPECT_EQ(overlay.height, rect.bottom - rect.top);
    EXPECT_EQ(CompareOverlay(p->surface->ReadLastFrame(), overlay.chain->ReadLastImage(), rect), "");
    std::int32_t width = 0, height = 0;
    ASSERT_TRUE(platform::window_client_size(overlay.window, width, height));
    EXPECT_EQ(width, rect.right - rect.left);

    // A click on the overlay reaches the launcher at its own coordinates; the wheel's screen
    // point passes unchanged.
    std::vector<platform::WindowMessage> sent;
    // Takes the place of the launcher's window procedure and records what the overlay passes on.
    const auto send = [&](const platform::WindowMessage& m) {
        sent.push_back(m);
        return std::int64_t{0};
    };
    platform::WindowPoint overlay_origin{}, launcher_origin{};
    platform::client_to_screen(overlay.window, overlay_origin);
    platform::client_to_screen(window, launcher_origin);
    FallbackOverlayWindowProc({overlay.window, platform::window_message::left_button_down, 1, platform::pack_point(5, 7)}, send);
    FallbackOverlayWindowProc({overlay.window, platform::window_message::mouse_wheel, 120, platform::pack_point(300, 400)}, send);
    // Answered by the overlay itself, so that a click does not activate its window; it is not
    // forwarded, and the count below stays at two.
    EXPECT_EQ(FallbackOverlayWindowProc({overlay.window, platform::window_message::mouse_activate, 0, 0}, send), 3);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].window, window);
    EXPECT_EQ(sent[0].lparam, platform::pack_point(5 + overlay_origin.x - launcher_origin.x, 7 + overlay_origin.y - launcher_origin.y));
    EXPECT_EQ(sent[1].lparam, platform::pack_point(300, 400));

    // The in-game overlay's dialog: the window is made again as a child.
    const platform::WindowHandle popup = overlay.window;
    ui->ClosePopup();
    FrontendFrame(shell);
    // Hidden, not destroyed: the window is kept for the next popup of the same kind. The change to
    // a child below does destroy it, and the saved handle is not used after that.
    EXPECT_FALSE(platform::window_visible(popup)) << "closing the menu hides it on the next frame";
    ui->overlay_shown = true;
    ui->OpenPopup("video");
    FrontendFrame(shell);
    ASSERT_NE(overlay.window, 0u);
    EXPECT_TRUE(overlay.child);
    EXPECT_EQ(platform::window_parent(overlay.window), window);
    EXPECT_TRUE(platform::window_visible(overlay.window));

    // A dialog past the client area is clipped to it; one wholly outside hides the overlay.
    Rml::Element* dialog = Find("dialog");
    const float left = dialog->GetAbsoluteOffset(Rml::BoxArea::border).x;
    // Moves the left edge halfway to the client area's right edge. With a client width of 1280 and
    // a dialog from 340 to 940 the shift is 470, and the dialog would span 810 to 1410.
    const float shift = (static_cast<float>(p->client_width) - left) / 2.0f;
    dialog->SetProperty("transform", "translate(" + std::to_string(shift) + "dp, 0dp)");
    FrontendFrame(shell);
    EXPECT_TRUE(platform::window_visible(overlay.window));
    // The layout offset does not include the transform; the overlay finds it by projecting the
    // dialog's centre. In the same example 640 projects back to 170, so the left edge becomes 340
    // + 640 - 170 = 810 and the clipped width 1280 - 810 = 470.
    EXPECT_EQ(overlay.width, p->client_width - static_cast<int>(std::floor(left + shift))) << left << " + " << shift;
    EXPECT_EQ(overlay.chain->ReadLastImage().width, overlay.width);
    // The right edge is clamped to the client width while the left stays far beyond it, so the
    // width comes out negative and the overlay hides.
    dialog->SetProperty("transform", "translate(4000dp, 0dp)");
    FrontendFrame(shell);
    EXPECT_FALSE(platform::window_visible(overlay.window));
    // Type 1 is the error level the overlay's failures are logged with; an empty list shows that
    // the window was hidden in the ordinary way and not released after a failure.
    EXPECT_EQ(testing::LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
}

class AboutTiming : public testing::MainDocumentTest {
protected:
    // Set in the constructor, which googletest runs before SetUp.
    AboutTiming() { kind = "about"; }
};

TEST_F(AboutTiming, TheFirstFrameLogsOneLineAndAFullLogIsLeftAlone) {
    // Opened at tick 1001, built at 1002; the frame starts at 1003 and ends at 1004.
    FrontendFrame({});
    // Adds no line: the first frame's log call set the open tick to 0, which means there is
    // nothing left to time.
    FrontendFrame({});
    EXPECT_EQ(ReadText(profile / "frontend-ui-timing.log"),
              "panel=about/open=1/message_age_ms=60001/build_ms=1/wait_ms=1/frame_ms=1/total_ms=3\r\n");
    EXPECT_EQ(ui->about_open_tick, 0u);

    // At 65536 bytes the log counts as full and is neither extended nor cut.
    const std::string full(65536, 'x');
    std::ofstream(profile / "frontend-ui-timing.log", std::ios::binary | std::ios::trunc) << full;
    // A tick other than 0 arms the timing again, so the next frame does try to log.
    ui->about_open_tick = tick;
    FrontendFrame({});
    EXPECT_EQ(ReadText(profile / "frontend-ui-timing.log"), full);
    EXPECT_EQ(ui->about_open_tick, 0u) << "cleared also when nothing was written";
}

}  // namespace
}  // namespace zvk::launcher
