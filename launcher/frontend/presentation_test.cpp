// The presentation of a window's document under SDL's dummy driver, on lavapipe: set-up, logs,
// documents, sizes, teardown, and the main document against its reference image.
#include "launcher/backend/testing/backend_test_support.h"
#include "launcher/frontend/audio_window.h"
#include "launcher/frontend/live_tool_ui.h"
#include "launcher/frontend/testing/frontend_test_support.h"
#include "platform/resources.h"


#include <cstdio>
#include <iterator>

// SDL's video start-up keeps a D-Bus connection for the life of the process (also under its dummy
// driver when a display is at hand).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::launcher {
namespace {

using testing::LogLinesOfType;
using testing::ReadText;

// Adds a CPU renderer to the shared fixture, which supplies the window, the profile folder, the
// setup and the lists of commands and failures that the tests inspect.
class PresentationDummyTest : public testing::PresentationTest {
protected:
    RenderInterface_Cpu cpu;  // outlives the engine, which gives its textures back at shutdown
};

// Covers every known kind plus "Map", whose capital letter misses the table: it falls back to the
// inventory document, while its log names keep the spelling given.
TEST(Presentation, EachKindHasItsDocumentAndLogs) {
    const struct {
        const char* kind;
        const char* document;
        const char* presentation_log;
        const char* ui_log;
    } cases[] = {
        {"", "main.rml", "frontend-presentation.log", "frontend-ui.log"},
        {"controllers", "main.rml", "live-controllers-presentation.log", "live-controllers-ui.log"},
        {"about", "about-window.rml", "live-about-presentation.log", "live-about-ui.log"},
        {"audio", "audio-settings.rml", "live-audio-presentation.log", "live-audio-ui.log"},
        {"settings", "settings.rml", "live-settings-presentation.log", "live-settings-ui.log"},
        {"video", "video-settings.rml", "live-video-presentation.log", "live-video-ui.log"},
        {"map", "live-map.rml", "live-map-presentation.log", "live-map-ui.log"},
        {"inventory", "live-inventory.rml", "live-inventory-presentation.log", "live-inventory-ui.log"},
        {"Map", "live-inventory.rml", "live-Map-presentation.log", "live-Map-ui.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(DocumentOfKind(c.kind), c.document);
        EXPECT_EQ(PresentationLogName(c.kind), c.presentation_log);
        EXPECT_EQ(UiLogName(c.kind), c.ui_log);
    }
}

// 0x80070057 is -2147024809 as a signed number, so it counts as a failure, and the cast back to
// unsigned yields 2147942487 in the text.
TEST(Presentation, CheckUiResultRaisesTheCodeAsAnUnsignedDecimal) {
    try {
        CheckUiResult(static_cast<std::int32_t>(0x80070057u));
        // Reached only when nothing was thrown; without it the test would pass in that case.
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "UI graphics error 2147942487");
    }
    EXPECT_NO_THROW(CheckUiResult(0));
    // A positive result is success as well, since only the sign is tested.
    EXPECT_NO_THROW(CheckUiResult(1));
}

// Follows a main window through its whole life: saved settings, initial state, clicks, the popup
// layer, one frame and the teardown.
TEST_F(PresentationDummyTest, TheMainWindowPresentsItsDocumentAndLogsHow) {
    setup.preview_update = true;
    animated = false;
    // Both settings files must exist before the start, because StartPresentation loads them while
    // it sets up the main document.
    std::ofstream(profile / "audio.ini", std::ios::binary) << "version=1\nvolume=35\nmuted=1\n";
    std::ofstream(profile / "controller-auto.ini", std::ios::binary) << "version=1\nexclude=xinput:1\n";
    // On failure the message shows the text that the set-up reported, when there is one.
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ReadText(profile / "frontend-presentation.log"), "backend=window\ncomposition_hresult=0x80004001\n");
    // RmlUi numbers its log types, and 1 is an error. An empty list means that fonts, document and
    // styles loaded without complaint.
    EXPECT_EQ(LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
    // SetWindowIcon skips a missing or unreadable picture silently, so the size is what proves
    // that the icon was found, decoded and handed over.
    EXPECT_EQ(platform::window_icon_size(window).x, 64);
    EXPECT_EQ(platform::window_icon_size(window).y, 64);

    ASSERT_NE(p->context, nullptr);
    EXPECT_EQ(p->context->GetName(), "frontend");
    // The context is created at 1 x 1, so this size shows that ShowDocument's resize took the
    // window's client area.
    EXPECT_EQ(p->context->GetDimensions(), (Rml::Vector2i{1280, 736}));
    ASSERT_NE(p->document, nullptr);
    EXPECT_TRUE(p->document->IsShown());
    EXPECT_EQ(p->document->GetSourceURL(), "main.rml");
    // Follows from animated = false above: the set-up inverts the answer and puts it on the
    // document as a class.
    EXPECT_TRUE(p->document->IsClassSet("reduced-motion"));
    EXPECT_FALSE(p->document->IsClassSet("controller-window"));
    const Ui& ui = p->ui;
    EXPECT_EQ(ui.window, window);
    EXPECT_EQ(ui.document, p->document);
    EXPECT_EQ(ui.profile_folder, profile);
    EXPECT_TRUE(ui.update_preview);
    EXPECT_TRUE(ui.reduced_motion);
    EXPECT_FALSE(ui.controllers_window);
    EXPECT_FALSE(ui.about_window);
    EXPECT_EQ(ui.open_popup, "");
    // The values 35 and muted come from the audio.ini written above, and the exclusion below from
    // controller-auto.ini.
    EXPECT_EQ(ui.volume, 35);
    EXPECT_TRUE(ui.muted);
    EXPECT_EQ(ui.controller_assignment.excluded, (std::set<std::string>{"xinput:1"}));

    // Clicks reach the listener through the nearest enabled action.
    p->document->GetElementById("menu-game")->DispatchEvent("click", {});
    EXPECT_EQ(p->ui.open_popup, "menu-game");
    // The clicked element only labels the region; the command comes from the action around it.
    p->document->GetElementById("rom-state-us")->DispatchEvent("click", {});
    p->document->GetElementById("action-play")->DispatchEvent("click", {});   // disabled at first
    // One entry covers both clicks: the region's was sent, the disabled play button's was not.
    EXPECT_EQ(commands, (std::vector<std::string>{"region-us"}));
    // While events are suspended a click changes nothing, so the open popup and the number of
    // commands stay as they were.
    p->ui.events_suspended = true;
    p->document->GetElementById("menu-help")->DispatchEvent("click", {});
    EXPECT_EQ(p->ui.open_popup, "menu-game");
    EXPECT_EQ(commands.size(), 1u);

    // The popup layer hides when it is shown, and only then.
    HidePopupLayer();
    platform::WindowOptions popup_options;
    popup_options.title = "popup layer";
    const platform::WindowHandle popup = platform::create_window(popup_options);
    ASSERT_NE(popup, 0u);
    // The first HidePopupLayer call ran with no popup window set and had nothing to do. From here
    // the layer has a real window to hide.
    p->popup_window = popup;
    ASSERT_TRUE(platform::show_window(popup));
    HidePopupLayer();
    EXPECT_FALSE(platform::window_visible(popup));
    // Repeats the call on a window that is already hidden, where the visibility test makes it do
    // nothing.
    HidePopupLayer();
    EXPECT_FALSE(platform::window_visible(popup));

    // The dummy driver is not X11, so this draws to the offscreen surface; 0 means success.
    EXPECT_EQ(PresentFrontendFrame(), 0u);
    // Must precede destroy_window, because the presentation's destructor still asks whether its
    // popup window is visible.
    DestroyFrontend();
    platform::destroy_window(popup);
    EXPECT_EQ(GetFrontendPresentation(), nullptr);
    // The engine finds no context of that name any more, so the shutdown ran and not just the
    // release of the owner.
    EXPECT_EQ(Rml::GetContext("frontend"), nullptr);
}

// Checks the two kinds that reuse the general Ui with a mode flag, then restarts the about window
// for each size of ROM text.
TEST_F(PresentationDummyTest, TheControllersAndAboutKindsSetTheirModes) {
    setup.kind = "controllers";
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    EXPECT_TRUE(p->ui.controllers_window);
    EXPECT_TRUE(p->document->IsClassSet("controller-window"));
    EXPECT_FALSE(p->document->IsClassSet("reduced-motion"));
    EXPECT_EQ(p->ui.open_popup, "controllers") << "the window is its controls page";
    EXPECT_EQ(ReadText(profile / "live-controllers-presentation.log"), "backend=window\ncomposition_hresult=0x80004001\n");

    // A second presentation replaces the first.
    const struct {
        const char* name;
        std::size_t bytes;   // 0: no file
        // Null means that only the length is compared, as the text at the limit is mere filler.
        const char16_t* shown;
    } roms[] = {
        {"missing", 0, u""},
        {"small", 17, u"roms/zvk-us.z64"},
        {"at the limit", 64 * 1024, nullptr},
        {"too large", 64 * 1024 + 1, u""},
    };
    setup.kind = "about";
    for (const auto& rom : roms) {
        SCOPED_TRACE(rom.name);
        // Removes the previous row's file, so that a row with 0 bytes really runs without one.
        std::filesystem::remove(profile / "frontend-rom.txt");
        std::string text;
        // The path has 15 characters and the line end two, which makes the 17 bytes of the table.
        if (rom.bytes == 17) text = "roms/zvk-us.z64\r\n";
        if (rom.bytes > 17) text.assign(rom.bytes, 'x');
        if (rom.bytes != 0) std::ofstream(profile / "frontend-rom.txt", std::ios::binary) << text;
        ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
        // Fetched again in each round, since the start destroyed the presentation that the old
        // pointer named.
        p = GetFrontendPresentation();
        EXPECT_TRUE(p->ui.about_window);
        EXPECT_FALSE(p->ui.controllers_window);
        EXPECT_EQ(p->document->GetSourceURL(), "about-window.rml");
        EXPECT_EQ(p->ui.open_popup, "help");
        EXPECT_EQ(p->ui.about_message_age, 60001u);
        // Strictly greater, so the clock has to advance between the two readings that the set-up
        // takes around building the page.
        EXPECT_GT(p->ui.about_built_tick, p->ui.about_open_tick);
        EXPECT_NE(p->document->GetElementById("dialog-body"), nullptr);
        EXPECT_NE(p->document->GetElementById("about-done"), nullptr);
        // The about page, where the game never runs.
        ASSERT_NE(p->document->GetElementById("about-rom"), nullptr);
        // The page tells only whether a path is known; the path itself does not appear.
        EXPECT_EQ(p->document->GetElementById("about-rom")->GetInnerRML(), p->ui.about_rom_path.empty() ? "Not imported" : "Imported on this PC");
        // The text is kept whole, with its CR LF, so the comparison includes the line end.
        if (rom.bytes == 17) EXPECT_EQ(p->ui.about_rom_path, u"roms/zvk-us.z64\r\n");
        else if (rom.shown == nullptr) EXPECT_EQ(p->ui.about_rom_path.size(), 64u * 1024);
        else EXPECT_EQ(p->ui.about_rom_path, rom.shown);
        EXPECT_EQ(LogLinesOfType(UiLog("about"), "1"), std::vector<std::string>{});
    }
}

// Runs both live tools on one window, then an unknown kind, which must leave nothing behind.
TEST_F(PresentationDummyTest, TheLiveToolsGetTheirListenerAndTheirLiveFolder) {
    // Set before the start, because the folder name is formed from the token during set-up.
    platform::set_window_property(window, "ZvkLiveToken", 4242);
    for (const char* kind : {"map", "inventory"}) {
        SCOPED_TRACE(kind);
        setup.kind = kind;
        ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
        FrontendPresentation* p = GetFrontendPresentation();
        ASSERT_NE(p->live_ui, nullptr);
        EXPECT_EQ(p->live_ui->tool_name, kind);
        // Spelled out by hand instead of calling LiveToolFolderName, so a change of the naming
        // scheme shows up here.
        const std::filesystem::path folder = profile / ("live-tool-" + std::to_string(window) + "-4242");
        EXPECT_EQ(p->live_ui->live_folder, folder);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        DestroyFrontend();
    }
    // Emptied so that the comparison below can demand exactly one report.
    failures.clear();
    setup.kind = "bogus";
    EXPECT_FALSE(StartPresentation(setup));
    // The kind does have a fallback document, so this message comes from the list of kinds in
    // StartPresentation and not from a failed load.
    EXPECT_EQ(failures, std::vector<std::string>{"Cannot load UI document"});
    EXPECT_EQ(GetFrontendPresentation(), nullptr);
    // The kind is refused after the engine has started and the context exists, so this checks that
    // the failure path shuts the engine down.
    EXPECT_EQ(Rml::GetContext("frontend"), nullptr);
}

// Follows the volume from file to page and back: 40 is shown, one step adds 5, and 45 is saved
// with the mute left on.
TEST_F(PresentationDummyTest, TheAudioWindowShowsTheSavedVolumeAndSavesAClick) {
    // Written before the start, since the window reads it while opening.
    std::ofstream(profile / "audio.ini", std::ios::binary) << "version=1\nvolume=40\nmuted=1\n";
    setup.kind = "audio";
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    ASSERT_NE(p->audio_ui, nullptr);
    Rml::Element* value = p->document->GetElementById("audio-value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetInnerRML(), "40% (muted)");
    EXPECT_EQ(p->document->GetElementById("audio-mute")->GetAttribute<Rml::String>("aria-pressed", ""), "true");
    // Click runs the listener before it returns, so the page and the file can be checked at once.
    p->document->GetElementById("audio-up")->Click();
    EXPECT_EQ(value->GetInnerRML(), "45% (muted)");
    std::ifstream saved(profile / "audio.ini", std::ios::binary);
    // Compares the whole file, so the version line, the order and the untouched mute setting are
    // checked along with the volume.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "version=1\nvolume=45\nmuted=1\n");
}

// The overload with separate arguments sets no show_failure hook, which sends the failure to the
// platform's message box. Here that box writes its title and text to stderr, where the test can
// capture them.
TEST_F(PresentationDummyTest, WithoutAHandlerAFailureIsAMessageBox) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(StartPresentation(window, profile, {}, "bogus", false, {}, {}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot start interface: Cannot load UI document\n");
    EXPECT_EQ(GetFrontendPresentation(), nullptr);
    // A start right after the failed one must work, which it can only do if the failure left no
    // old engine state in the way.
    EXPECT_TRUE(StartPresentation(window, profile, {}, "", false, {}, {}));
    EXPECT_NE(GetFrontendPresentation(), nullptr);
}

// Takes the window through minimising, a change of DPI alone and a new size, and checks that
// surface, context and recorded size move together.
TEST_F(PresentationDummyTest, TheSurfaceFollowsTheClientSizeAndDpi) {
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    // The window starts at 96 DPI, which is a ratio of 1.
    EXPECT_EQ(p->context->GetDensityIndependentPixelRatio(), 1.0f);

    platform::dummy_windows::set_minimised(window, true);   // a client area of 0 x 0
    ResizeFrontendSurface();
    EXPECT_EQ(p->client_width, 1);
    EXPECT_EQ(p->client_height, 1);
    EXPECT_EQ(p->context->GetDimensions(), (Rml::Vector2i{1, 1}));
    // The surface takes the same minimum of one pixel as the context.
    EXPECT_EQ(p->surface->GetWidth(), 1);

    // The same size again only takes the new pixel ratio.
    platform::dummy_windows::set_dpi(window, 144);
    p->context->SetDimensions({5, 5});  // a marker the size step would overwrite
    ResizeFrontendSurface();
    // 144 / 96 = 1.5, applied although the size has not changed.
    EXPECT_EQ(p->context->GetDensityIndependentPixelRatio(), 1.5f);
    // The marker survives because the recorded size is still 1 x 1, equal to the minimised
    // window's, so the resize returned before SetDimensions.
    EXPECT_EQ(p->context->GetDimensions(), (Rml::Vector2i{5, 5}));

    // Restored before the new size counts, since a minimised window is treated as 0 x 0 whatever
    // its client size.
    platform::dummy_windows::set_minimised(window, false);
    ASSERT_TRUE(platform::set_window_client_size(window, 640, 360));
    ResizeFrontendSurface();
    EXPECT_EQ(p->context->GetDimensions(), (Rml::Vector2i{640, 360}));
    EXPECT_EQ(p->surface->GetWidth(), 640);
    EXPECT_EQ(p->surface->GetHeight(), 360);
    EXPECT_EQ(PresentFrontendFrame(), 0u);
    // Reads the drawn frame back, so the new size is confirmed in the picture and not only in the
    // surface's own fields.
    EXPECT_EQ(p->surface->ReadLastFrame().width, 640);
    EXPECT_EQ(LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
}

// Each document of the launcher loads without an error and holds the ids the front end uses.
TEST_F(PresentationDummyTest, EveryDocumentLoadsAndHoldsItsIds) {
    // One main presentation serves for all documents. Its set-up registers the custom elements for
    // every kind, so the live map's scene can be created here too.
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    const struct {
        const char* document;
        std::vector<const char*> ids;
    } cases[] = {
        {"main.rml",
         {"home-scene", "coordinates", "heading", "menu-game", "menu-controllers", "menu-video", "menu-audio", "menu-tools",
          "menu-help", "p1", "p2", "p3", "p4", "rom-card", "rom-count", "rom-library-import", "action-region-us",
          "action-region-pal", "action-region-jpn", "rom-state-us", "rom-title-us", "rom-path-us", "rom-state-pal",
          "rom-title-pal", "rom-path-pal", "rom-state-jpn", "rom-title-jpn", "rom-path-jpn", "action-play", "rom-play-note",
          "update-notice", "update-version", "update-current", "update-notes", "update-download", "status", "game-popup",
          "modal", "dialog", "overlay-state", "overlay-tab-video", "overlay-tab-audio", "overlay-tab-controllers",
          "overlay-tab-help", "dialog-title", "dialog-body", "dialog-extra", "dialog-note", "controller-done", "overlay-hint",
          "overlay-quit", "overlay-return", "modern-overlay", "overlay-confirm", "overlay-cancel", "overlay-confirm-quit",
          "toast"}},
        {"about-window.rml", {"dialog", "dialog-title", "dialog-body", "about-done"}},
        {"live-map.rml",
         {"tool-menu", "tool-view", "tool-settings", "tool-tools", "map-area", "map-scene", "marker-labels", "waiting-room",
          "connection-state", "gameplay-state", "map-legend", "zoom-minus", "zoom-level", "zoom-plus", "zoom-fit",
          "inspector-collapsed", "show-inspector", "map-inspector", "hide-inspector", "interaction-filter", "progress-value",
          "interaction-list", "interaction-details", "center-selected", "tool-status", "view-popup", "fit-room",
          "view-inspector", "view-legend", "view-labels", "settings-popup", "map-settings", "tools-popup", "open-inventory",
          "open-exports", "tool-modal", "settings-close", "tab-display", "tab-ai", "tab-mods", "mods-count", "mods-count-value",
          "settings-content", "restore-defaults", "settings-done", "toast"}},
        {"live-inventory.rml",
         {"inventory-state", "art-status", "inventory-groups", "character-1", "character-0", "character-2", "follow-character"}},
        {"video-settings.rml",
         {"video-layout", "video-nav", "video-search", "video-tab-display", "video-tab-rendering", "video-tab-framerate",
          "video-tab-enhance", "video-count-display", "video-dirty-display", "video-count-rendering", "video-dirty-rendering",
          "video-count-framerate", "video-dirty-framerate", "video-count-enhance", "video-dirty-enhance", "video-content",
          "video-error", "video-heading", "video-title", "video-subtitle", "video-restart", "video-card-mode", "video-windowed",
          "video-fullscreen", "video-card-size", "video-size", "video-size-hint", "video-card-pause", "video-pause",
          "video-card-api", "video-api", "video-card-vsync", "video-vsync", "video-card-blur", "video-blur-off",
          "video-blur-reduced", "video-blur-original", "video-blur-hint", "video-blur-warning", "video-card-lod",
          "video-lod-original", "video-lod-high", "video-card-shortcuts", "video-shortcuts-off", "video-shortcuts-on",
          "video-card-shadows", "video-shadow-original", "video-shadow-enhanced", "video-card-fps", "video-original",
          "video-custom", "video-unlimited", "video-fps-hint", "video-card-cap", "video-slider", "video-fps", "video-preset-60",
          "video-preset-120", "video-preset-144", "video-preset-165", "video-preset-240", "video-preset-360", "video-range",
          "video-card-fog", "video-fog", "video-fog-value", "video-empty", "video-clear", "video-cancel", "video-apply"}},
        {"settings.rml",
         {"settings-error", "settings-bug-fixes", "settings-location", "settings-change", "settings-note", "settings-done"}},
        {"audio-settings.rml", {"audio-error", "audio-value", "audio-down", "audio-volume", "audio-up", "audio-mute", "audio-done"}},
    };
    // Each document is loaded beside the main one, laid out, searched for its ids and unloaded
    // again. When an id is renamed in a document, its row in the table has to follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // The log grows across the whole test, so the count before loading ties a new error to the
        // document that caused it.
        const std::size_t errors_before = LogLinesOfType(UiLog(), "1").size();
        Rml::ElementDocument* document = p->context->LoadDocument(c.document);
        ASSERT_NE(document, nullptr);
        document->Show();
        // Styles and layout are worked out here, so errors in them reach the log before the count
        // is compared.
        p->context->Update();
        for (const char* id : c.ids) EXPECT_NE(document->GetElementById(id), nullptr) << id;
        EXPECT_EQ(LogLinesOfType(UiLog(), "1").size(), errors_before) << ReadText(UiLog());
        p->context->UnloadDocument(document);
    }
    // The about page's markup, as the about page places it into "dialog-body".
    const auto block = platform::find_resource(209);
    ASSERT_TRUE(block.has_value());
    // Built with an explicit length, because the resource is a block of bytes and not a terminated
    // string.
    const std::string about(reinterpret_cast<const char*>(block->data()), block->size());
    // The raw markup must still hold its placeholders, which are the spots where the page's values
    // go.
    for (const char* placeholder : {"@VERSION@", "@BUILD@", "@DATE@", "@ROM@"}) EXPECT_NE(about.find(placeholder), std::string::npos);
    // The main document has an element of the same id as the about window, so the markup can be
    // tried without a second presentation.
    Rml::Element* body = p->document->GetElementById("dialog-body");
    body->SetInnerRML(about);
    p->context->Update();
    for (const char* id : {"about-version", "about-build", "about-date", "about-rom", "action-guide", "action-known-issues",
                           "action-support", "action-project", "action-notices"}) {
        EXPECT_NE(p->document->GetElementById(id), nullptr) << id;
    }
    // Looks at the entire log once more, which includes the about markup placed after the loop.
    EXPECT_EQ(LogLinesOfType(UiLog(), "1"), std::vector<std::string>{});
    // Nor does any of them draw a warning: every rule of the sheets is one the engine takes.
    EXPECT_EQ(LogLinesOfType(UiLog(), "3"), std::vector<std::string>{});
}

// The theme's rules the controls pages rely on: the overlay's head, foot and quit card appear
// only with their classes; the pad list and its detail share the width 3:2, 2.4:1 at 780dp and
// below; rows are 34dp high with a 42% value box, and only the list scrolls.
TEST_F(PresentationDummyTest, TheThemesRulesHold) {
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    FrontendPresentation* p = GetFrontendPresentation();
    Rml::ElementDocument& document = *p->document;
    // The modal has to be open before its contents are visible and laid out.
    document.GetElementById("modal")->SetClass("open", true);
    // Sample markup that carries only the classes under test, so the sizes below depend on the
    // theme and not on a real controls page.
    document.GetElementById("dialog-body")->SetInnerRML(
        "<div class='pad-layout'><div id='list' class='pad-list'><button id='row' class='pad-option'>"
        "<span class='pad-label'>Window mode</span><span id='value' class='pad-value'>Windowed</span></button></div>"
        "<div id='detail' class='pad-detail'/></div>");
    Rml::Element* head = nullptr;
    Rml::ElementList heads;
    document.GetElementsByClassName(heads, "combined-head");
    // Asserted, because front() on an empty list would be undefined.
    ASSERT_EQ(heads.size(), 1u);
    head = heads.front();
    Rml::ElementList foots;
    document.GetElementsByClassName(foots, "combined-foot");
    ASSERT_EQ(foots.size(), 1u);
    Rml::Element* confirm = document.GetElementById("overlay-confirm");
    // Visibility follows from computed styles, which are refreshed only by Update; the same holds
    // after the classes change below.
    p->context->Update();
    EXPECT_TRUE(document.GetElementById("dialog")->IsVisible());
    EXPECT_FALSE(head->IsVisible());
    EXPECT_FALSE(foots.front()->IsVisible());
    EXPECT_FALSE(confirm->IsVisible());
    // This class reveals the head and the foot, while the quit card needs its own "open" class on
    // the next line.
    document.SetClass("combined-settings", true);
    confirm->SetClass("open", true);
    p->context->Update();
    EXPECT_TRUE(head->IsVisible());
    EXPECT_TRUE(foots.front()->IsVisible());
    EXPECT_TRUE(confirm->IsVisible());

    // Updates first, since the offsets belong to the last layout and would otherwise lag behind a
    // change of size.
    const auto ratio = [&] {
        p->context->Update();
        return document.GetElementById("list")->GetOffsetWidth() / document.GetElementById("detail")->GetOffsetWidth();
    };
    // The context is still 1280 wide, so the wide rule of 3:2 applies.
    EXPECT_NEAR(ratio(), 1.5f, 0.01f);
    Rml::Element* row = document.GetElementById("row");
    EXPECT_FLOAT_EQ(row->GetOffsetHeight(), 34.0f);
    // 42% of the row's content box, inside its padding of 10dp each side.
    EXPECT_NEAR(document.GetElementById("value")->GetOffsetWidth() / (row->GetClientWidth() - 20.0f), 0.42f, 0.001f);
    // One step above the limit keeps 3:2, and exactly 780 switches to 2.4:1, so the limit itself
    // belongs to the narrow layout.
    p->context->SetDimensions({781, 736});
    EXPECT_NEAR(ratio(), 1.5f, 0.01f);
    p->context->SetDimensions({780, 736});
    EXPECT_NEAR(ratio(), 2.4f, 0.01f);
    // At a ratio of 2 the 1560 pixels count as 780dp. If the rule measured pixels, this would be
    // the wide layout.
    p->context->SetDensityIndependentPixelRatio(2.0f);   // 1560 pixels are 780dp
    p->context->SetDimensions({1560, 1472});
    EXPECT_NEAR(ratio(), 2.4f, 0.01f);
    // 34dp at two pixels each.
    EXPECT_FLOAT_EQ(row->GetOffsetHeight(), 68.0f);

    // The pad list is the main document's only scrolling part.
    const std::string theme = ReadText(std::filesystem::path(ZVK_FRONTEND_TESTDATA) / ".." / ".." / "resources" / "theme.rcss");
    std::size_t scrolling = 0;
    // Stepping one past each match keeps find from returning the same place again, and the loop
    // ends when none is left.
    for (std::size_t at = 0; (at = theme.find("overflow", at)) != std::string::npos; ++at) ++scrolling;
    EXPECT_EQ(scrolling, 1u);
    // An exact match including the spaces, so reformatting this rule breaks the test even when its
    // meaning stays the same.
    EXPECT_NE(theme.find(".pad-list { flex: 3 1 0; overflow-y: auto; }"), std::string::npos);
}

// The main document at 1280 x 736 drawn by the CPU reference back end, against the digest of its
// reference frame; ZVK_UPDATE_GOLDENS=1 writes the digest instead.
TEST_F(PresentationDummyTest, TheMainDocumentOnTheCpuMatchesItsReference) {
    // The started presentation supplies the running engine, the fonts and the custom elements that
    // the document needs, while the drawing goes to the CPU renderer.
    ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
    const CpuImage image = testing::DrawOnCpu(cpu, "main.rml", {1280, 736}, 1.0f);
    ASSERT_EQ(image.width, 1280);
    // The comparison is by digest, so a single changed pixel is a mismatch.
    testing::ExpectMatchesReference(image, "main-1280x736", "the main document");
    // Not a blank frame: the dark theme behind, the play button's amber somewhere on it.
    EXPECT_EQ(image.At(5, 700)[3], 255);
    bool amber = false;
    // Steps through the pixels four bytes at a time and stops at the first with the exact colour
    // ff b2 3e. Blended edges do not count, so an area of plain amber has to exist.
    for (std::size_t i = 0; i + 3 < image.pixels.size() && !amber; i += 4) {
        amber = image.pixels[i] == 0xff && image.pixels[i + 1] == 0xb2 && image.pixels[i + 2] == 0x3e;
    }
    EXPECT_TRUE(amber);
}

}  // namespace
}  // namespace zvk::launcher
