/*
 * Builds, sizes, draws and tears down the one user interface of a launcher window.
 * StartPresentation replaces any earlier presentation, creates the render surface and logs, starts
 * RmlUi, loads the document for the window's kind and attaches the matching listener; a throw on
 * the way undoes it all and is reported. The result lives in one static owner that the free
 * functions look up on each call, so they do nothing, or return a failure code, while there is
 * none. RmlUi holds raw pointers to members of that object, which is why teardown order matters
 * throughout.
 */
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"

#include "launcher/frontend/audio_window.h"
#include "launcher/frontend/live_tool_ui.h"
#include "launcher/protocol/tool_window_protocol.h"
#include "launcher/frontend/settings_window.h"
#include "launcher/frontend/video_window.h"
#include "platform/desktop_settings.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/resources.h"
#include "platform/text_encoding.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace zvk::launcher {
namespace {

// Holds the process's single presentation in a function-local static. StartPresentation fills it,
// ResetFrontendPresentation empties it, and callers elsewhere only borrow the pointer.
std::unique_ptr<FrontendPresentation>& Owner() {
    static std::unique_ptr<FrontendPresentation> owner;
    return owner;
}

// This system has no composition layer: every window presents through its own swap chain, and
// the set-up's result is "not implemented".
constexpr std::uint32_t composition_not_available = 0x80004001;
// Used when the renderer is not ready during set-up and when a frame is presented without a
// presentation. It is nonzero because zero means success to callers.
constexpr std::uint32_t renderer_failure = 0x80004005;
// Inclusive: a file of exactly 65536 bytes is read, one of 65537 is not.
constexpr std::uintmax_t rom_text_limit = 64 * 1024;

// Bare names, which RmlUi opens through the file interface set in StartPresentation. Failing to
// load one of them ends the set-up.
constexpr const char* fonts[] = {"Barlow-Regular.ttf", "Barlow-SemiBold.ttf", "ChakraPetch-Bold.ttf"};

struct KindDocument {
    std::string_view kind;
    std::string_view document;
};
// Searched in order for an exact match. A new kind must also go into the list inside
// StartPresentation, which refuses kinds it does not name even when they have a row here.
constexpr KindDocument kind_documents[] = {
    {"", "main.rml"},
    {"controllers", "main.rml"},
    {"about", "about-window.rml"},
    {"audio", "audio-settings.rml"},
    {"settings", "settings.rml"},
    {"video", "video-settings.rml"},
    {"map", "live-map.rml"},
    {"inventory", "live-inventory.rml"},
};

// Lower case, with no prefix and no leading zeros. A 32-bit value needs at most eight digits and
// the terminator, so the buffer always suffices.
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Replaces the previous log. Binary mode keeps the line ends as a single LF, and a file that
// cannot be opened is passed over silently, because the stream does not throw by default.
void WritePresentationLog(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::out | std::ios::trunc | std::ios::binary);
    out << "backend=window\n" << "composition_hresult=0x" << Hex(composition_not_available) << '\n';
}

/// The window's icon from resource 1; a picture that is missing or unreadable is skipped.
void SetWindowIcon(platform::WindowHandle window) {
    const auto bytes = platform::find_resource(icon_resource);
    if (!bytes) return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    std::optional<CpuImage> image = DecodeTgaFile({data, bytes->size()});
    if (!image) return;
    // The window system takes straight alpha.
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        // Undoes premultiplication with rounding. Alpha 128 and channel 64 give (64 * 255 + 64) /
        // 128 = 128. Alpha 0 is skipped because it would divide by zero, and 255 because nothing
        // would change.
        const unsigned alpha = image->pixels[i + 3];
        if (alpha == 0 || alpha == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            // The clamp catches a channel larger than its alpha: 200 at alpha 100 comes to 510,
            // which would wrap in eight bits.
            image->pixels[i + c] = static_cast<std::uint8_t>(std::min(255u, (image->pixels[i + c] * 255u + alpha / 2) / alpha));
        }
    }
    platform::set_window_icon(window, image->pixels, image->width, image->height);
}

/// The whole text of frontend-rom.txt when it has at most 64 KiB; empty otherwise.
std::u16string ReadRomText(const std::filesystem::path& profile) {
    std::string text;
    // A missing file and one over the limit look the same to the caller: both yield an empty text,
    // which the about page shows as not imported.
    if (platform::read_regular_file(profile / "frontend-rom.txt", rom_text_limit, text) != platform::ReadFileResult::read) {
        return {};
    }
    return platform::utf16_of_utf8(text);
}

// A tool window's end: its close request, handled by its own loop.
std::function<void()> CloseRequest(platform::WindowHandle window) {
    // Captures the handle by value and only posts a message, so the listener that asks for the
    // close finishes its event before the window's loop acts on it.
    return [window] { platform::post_window_message(window, platform::window_message::close, 0, 0); };
}

// The context starts at 1 x 1, so the resize gives the shown document its real size and pixel
// ratio. Each branch of StartPresentation calls this once.
void ShowDocument(Rml::ElementDocument& document) {
    document.Show();
    ResizeFrontendSurface();
}

// Text is dropped when no presentation or no log exists, which lets failure paths call this at any
// stage.
void LogUiError(const std::string& text) {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p != nullptr && p->log_system) p->log_system->LogMessage(Rml::Log::LT_ERROR, text);
}

}  // namespace

FrontendPresentation::FrontendPresentation() = default;

// Runs for complete and for half-built presentations alike, so each step first tests whether its
// part exists. Window state goes first, then the engine, and the members last.
FrontendPresentation::~FrontendPresentation() {
    if (window != 0 && platform::capture_window() == window) platform::release_capture();
    if (popup_window != 0 && platform::window_visible(popup_window)) platform::hide_window(popup_window);
    fallback_overlay.Release();
    tracked_window = 0;
    if (rml_initialised) {
        // The listeners are members of this object, and the shutdown below destroys the document.
        // Detaching them first leaves the engine nobody to call while it unloads. Removing a
        // listener that was not attached, such as ui in an audio window, has no effect.
        if (document != nullptr) {
            document->RemoveEventListener("click", &ui);
            document->RemoveEventListener("change", &ui);
            if (audio_ui) {
                document->RemoveEventListener("click", audio_ui.get());
                document->RemoveEventListener("change", audio_ui.get());
            }
            if (storage_ui) document->RemoveEventListener("click", storage_ui.get());
            if (live_ui) {
                for (const char* type : {"click", "dblclick", "change", "mouseover"})
                    document->RemoveEventListener(type, live_ui.get());
            }
            if (video_ui) {
                document->RemoveEventListener("click", video_ui.get());
                document->RemoveEventListener("change", video_ui.get());
            }
        }
        // Destroys the context and its documents and releases their textures through the renderer,
        // so the surface must still be alive here. Both pointers dangle afterwards and are
        // cleared.
        Rml::Shutdown();
        document = nullptr;
        context = nullptr;
    } else {
        // A set-up that stopped before the engine started leaves it no pointers into this object.
        if (Rml::GetSystemInterface() == log_system.get()) Rml::SetSystemInterface(nullptr);
        // Each global is cleared only if it still points at this object's member, so an interface
        // that somebody else installed stays in place.
        if (Rml::GetFileInterface() == &resources) Rml::SetFileInterface(nullptr);
        if (surface && Rml::GetRenderInterface() == &surface->GetRenderInterface()) Rml::SetRenderInterface(nullptr);
        if (Rml::GetTextInputHandler() == text_input.get()) Rml::SetTextInputHandler(nullptr);
    }
    // The members go in reverse order: the Ui, the UI log, the instancers, the file interface,
    // the editor and the system interface, then the surface with its renderer and device.
}

// A borrowed pointer: null before a start, after a failed one and during teardown, and dangling
// once another start replaces the presentation.
FrontendPresentation* GetFrontendPresentation() { return Owner().get(); }

void ResetFrontendPresentation() {
    // Out of the owner first, so that nothing reaches a presentation half torn down.
    std::unique_ptr<FrontendPresentation> old = std::move(Owner());
    old.reset();
}

// The match is exact and case-sensitive, so "Map" gets the fallback. StartPresentation rejects
// such kinds before it asks.
std::string_view DocumentOfKind(std::string_view kind) {
    for (const KindDocument& entry : kind_documents) {
        if (entry.kind == kind) return entry.document;
    }
    return "live-inventory.rml";
}

// The main window, whose kind is empty, has its own name; "map" gives "live-map-presentation.log".
// Windows of different kinds can thus share a profile folder without overwriting each other's
// logs.
std::string PresentationLogName(std::string_view kind) {
    return kind.empty() ? "frontend-presentation.log" : "live-" + std::string(kind) + "-presentation.log";
}

std::string UiLogName(std::string_view kind) {
    return kind.empty() ? "frontend-ui.log" : "live-" + std::string(kind) + "-ui.log";
}

// Only negative values are failures, so 1 passes as success. The cast back to unsigned makes the
// message show the code as a positive decimal.
void CheckUiResult(std::int32_t result) {
    if (result < 0) throw std::runtime_error(UiGraphicsError(static_cast<std::uint32_t>(result)));
}

void HidePopupLayer() {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p != nullptr && p->popup_window != 0 && platform::window_visible(p->popup_window)) {
        platform::hide_window(p->popup_window);
    }
}

// Returns true with a presentation in place, or false with none. Every failure in here is an
// exception, so the single handler at the end covers each stage.
bool StartPresentation(const PresentationSetup& setup) {
    try {
        ResetFrontendPresentation();
        // Stored in the owner before it is filled: ShowDocument and LogUiError find it by lookup,
        // and a throw at any later line leaves it where the handler can destroy it.
        Owner() = std::make_unique<FrontendPresentation>();
        FrontendPresentation& p = *Owner();
        p.window = setup.window;
        SetWindowIcon(setup.window);

        // The device and the surface: the window's swap chain where the window system can show
        // one, else a surface of its own that is drawn and read back but shown nowhere.
        std::uint32_t error = 0;
        void* sdl_window = platform::sdl_window_of(setup.window);
        if (platform::window_driver() == platform::WindowDriver::x11 && sdl_window != nullptr) {
            p.surface = FrontendSurface::Create(sdl_window, error);
        } else {
            // The 1 x 1 size is provisional; the resize in ShowDocument replaces it with the
            // client size.
            p.surface = FrontendSurface::CreateOffscreen(1, 1, error);
        }
        if (!p.surface) throw std::runtime_error(UiGraphicsError(error));

        p.presentation_log_path = setup.profile_folder / PresentationLogName(setup.kind);
        p.ui_log_path = setup.profile_folder / UiLogName(setup.kind);
        // Written before the engine starts, so it exists even when a later step fails.
        WritePresentationLog(p.presentation_log_path);

        p.system_interface = std::make_unique<SystemInterface_Win32>();
        p.system_interface->SetWindow(setup.window);
        p.text_input = std::make_unique<TextInputMethodEditor_Win32>();
        // Wraps the system interface by reference, so that one must be created first and outlive
        // it.
        p.log_system = std::make_unique<LogSystem>(*p.system_interface, p.ui_log_path);

        RenderInterface_Vulkan& renderer = p.surface->GetRenderInterface();
        if (!renderer.IsReady()) throw std::runtime_error(UiGraphicsError(renderer_failure));
        // RmlUi takes its interfaces before Initialise. The log wrapper is registered rather than
        // the plain system interface, so that engine messages reach the UI log.
        Rml::SetSystemInterface(p.log_system.get());
        Rml::SetRenderInterface(&renderer);
        Rml::SetFileInterface(&p.resources);
        Rml::SetTextInputHandler(p.text_input.get());
        if (!Rml::Initialise()) throw std::runtime_error("Cannot initialize RmlUi");
        // Set directly after the start succeeds, because it decides whether the destructor shuts
        // the engine down or merely withdraws the interfaces.
        p.rml_initialised = true;

        for (const char* font : fonts) {
            if (!Rml::LoadFontFace(font, false, Rml::Style::FontWeight::Auto, 0)) throw std::runtime_error("Cannot load UI font");
        }
        // The main document's scene elements draw themselves.
        p.instancers.push_back(std::make_unique<Rml::ElementInstancerGeneric<HomeScene>>());
        // The factory keeps a raw pointer, so the instancer has to live until shutdown. The vector
        // holds unique_ptrs, so its growth does not move the instancers themselves. Registration
        // must precede LoadDocument, which creates the elements.
        Rml::Factory::RegisterElementInstancer("home-scene", p.instancers.back().get());
        p.instancers.push_back(std::make_unique<Rml::ElementInstancerGeneric<RomCartridge>>());
        Rml::Factory::RegisterElementInstancer("rom-cartridge", p.instancers.back().get());
        // The live map's room view.
        p.instancers.push_back(std::make_unique<Rml::ElementInstancerGeneric<zvk_live::MapScene>>());
        Rml::Factory::RegisterElementInstancer("map-scene", p.instancers.back().get());
        p.context = Rml::CreateContext("frontend", {1, 1});
        if (p.context == nullptr) throw std::runtime_error("Cannot initialize RmlUi");

        Ui& ui = p.ui;
        ui.window = setup.window;
        ui.command_callback = setup.command_callback;
        ui.apply_video = setup.apply_video;
        ui.apply_bug_fixes = setup.apply_bug_fixes;
        ui.profile_folder = setup.profile_folder;
        ui.update_preview = setup.preview_update;
        ui.controllers_window = setup.kind == "controllers";
        ui.about_window = setup.kind == "about";

        // A kind outside the windows this front end builds has no listener to show it with.
        constexpr std::string_view kinds[] = {"", "controllers", "about", "audio", "settings", "video", "map", "inventory"};
        // DocumentOfKind answers an unknown kind with the inventory page. Without this test
        // "bogus" would load that page and fall through to the main window's branch below.
        if (std::find(std::begin(kinds), std::end(kinds), setup.kind) == std::end(kinds))
            throw std::runtime_error("Cannot load UI document");
        Rml::ElementDocument* document = p.context->LoadDocument(std::string(DocumentOfKind(setup.kind)));
        if (document == nullptr) throw std::runtime_error("Cannot load UI document");
        p.document = document;
        ui.document = document;

        if (setup.tick_ms) ui.tick_ms = setup.tick_ms;
        // A reference to the clock just chosen, so one supplied by the setup reaches the audio,
        // live and about branches too.
        const std::function<std::uint64_t()>& tick = ui.tick_ms;
        if (setup.kind == "audio") {
            p.audio_ui = std::make_unique<zvk_audio::Ui>();
            zvk_audio::Ui& audio = *p.audio_ui;
            audio.window = setup.window;
            audio.document = document;
            audio.profile_folder = setup.profile_folder;
            audio.tick_ms = tick;
            audio.close = CloseRequest(setup.window);
            document->AddEventListener("click", &audio);
            document->AddEventListener("change", &audio);
            ShowDocument(*document);
            // Opened only after the fields are set, the listeners attached and the document shown;
            // the settings and video branches keep the same order.
            audio.Open();
        } else if (setup.kind == "settings") {
            p.storage_ui = std::make_unique<zvk_storage::Ui>();
            zvk_storage::Ui& storage = *p.storage_ui;
            storage.window = setup.window;
            storage.document = document;
            storage.close = CloseRequest(setup.window);
            document->AddEventListener("click", &storage);
            ShowDocument(*document);
            storage.Open(setup.data_root_variable);
        } else if (setup.kind == "video") {
            p.video_ui = std::make_unique<zvk_video::Ui>();
            zvk_video::Ui& video = *p.video_ui;
            video.window = setup.window;
            video.document = document;
            video.close = CloseRequest(setup.window);
            document->AddEventListener("click", &video);
            document->AddEventListener("change", &video);
            ShowDocument(*document);
            video.Open(setup.profile_folder);
        } else if (setup.kind == "map" || setup.kind == "inventory") {
            p.live_ui = std::make_unique<zvk_live::ToolUi>();
            zvk_live::ToolUi& live = *p.live_ui;
            LogSystem* log = p.log_system.get();
            live.tick_ms = tick;
            // The lambdas hold the log's raw pointer, which is valid only as long as this
            // presentation owns it.
            live.ui_seconds = [log] { return log->GetElapsedTime(); };
            live.log = [log](const std::string& text) { log->LogMessage(Rml::Log::LT_INFO, text); };
            // The setup's answer wins over the desktop's, and a desktop that gives no answer
            // counts as animated.
            const bool animated =
                setup.animations_enabled ? setup.animations_enabled() : platform::desktop_animations_enabled().value_or(true);
            live.reduced_motion = !animated;
            live.double_click =
                setup.double_click_limits ? setup.double_click_limits() : platform::desktop_double_click_limits();
            // The folder the window shares with its live data service, named by the window and
            // the token its process set on it.
            const std::uint64_t token =
                static_cast<std::uint64_t>(platform::window_property(setup.window, live_token_property).value_or(0));
            const std::filesystem::path folder = setup.profile_folder / LiveToolFolderName(setup.window, token);
            std::error_code made;
            // The error_code overload does not throw, so a failed creation does not end the
            // set-up, and an existing folder is no error.
            std::filesystem::create_directories(folder, made);
            p.resources.SetLiveAssetFolder(folder);
            ShowDocument(*document);
            live.init(setup.window, document, folder, setup.kind, setup.command_callback);
        } else if (ui.about_window) {
            ui.open_popup = "help";
            ui.about_open_tick = tick();
            ui.about_message_age = 60001;
            // Read before AboutMarkup, which builds the page from the state in ui.
            ui.about_rom_path = ReadRomText(setup.profile_folder);
            if (Rml::Element* body = document->GetElementById("dialog-body")) body->SetInnerRML(AboutMarkup(ui));
            document->AddEventListener("click", &ui);
            ShowDocument(*document);
            // Taken after the page is built and shown, so its distance from about_open_tick is the
            // time that took.
            ui.about_built_tick = tick();
        } else {
            document->AddEventListener("click", &ui);
            document->AddEventListener("mouseover", &ui);
            document->AddEventListener("change", &ui);
            ShowDocument(*document);
            ui.LoadAudioSettings();
            ui.LoadControllerSettings();
            document->SetClass("controller-window", ui.controllers_window);
            // Comes after the saved controller settings are loaded and the class is set, so the
            // page opens on the final state.
            if (ui.controllers_window) ui.OpenPopup("controllers");
            ui.StartUpdateCheck();
            const bool animated =
                setup.animations_enabled ? setup.animations_enabled() : platform::desktop_animations_enabled().value_or(true);
            ui.reduced_motion = !animated;
            document->SetClass("reduced-motion", ui.reduced_motion);
        }
        return true;
    } catch (const std::exception& failure) {
        const std::string text = failure.what();
        // Torn down before the report, so that a show_failure handler finds no half-built
        // presentation and may start another.
        ResetFrontendPresentation();
        if (setup.show_failure) {
            setup.show_failure(text);
        } else {
            platform::show_message_box("Cannot start interface", text, platform::MessageBoxIcon::error);
        }
        return false;
    }
}

bool StartPresentation(platform::WindowHandle window, const std::filesystem::path& profile_folder,
                       std::function<void(const std::string&)> command_callback, std::string kind, bool preview_update,
                       std::function<bool(const frontend::VideoDialogSettings&, std::u16string& error)> apply_video,
                       std::function<bool(bool)> apply_bug_fixes) {
    // The clock, animation, double-click and failure hooks stay unset here, so desktop values
    // apply and a failure appears as a message box.
    PresentationSetup setup;
    setup.window = window;
    setup.profile_folder = profile_folder;
    setup.command_callback = std::move(command_callback);
    setup.kind = std::move(kind);
    setup.preview_update = preview_update;
    setup.apply_video = std::move(apply_video);
    setup.apply_bug_fixes = std::move(apply_bug_fixes);
    return StartPresentation(setup);
}

void ResizeFrontendSurface() {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr || p->context == nullptr || !p->surface) return;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // A minimised window has no client area, as on Windows.
    if (platform::window_minimised(p->window) || !platform::window_client_size(p->window, width, height)) width = height = 0;
    // Set before the early return below, since moving to a display with another DPI can leave the
    // pixel size unchanged. 144 DPI gives 1.5.
    p->context->SetDensityIndependentPixelRatio(static_cast<float>(platform::window_dpi(p->window)) / 96.0f);
    // A minimised window yields 0 x 0; the surface and the context are kept at 1 x 1 at least.
    if (width < 2) width = 1;
    if (height < 2) height = 1;
    if (width == p->client_width && height == p->client_height) return;
    // A surface that cannot follow keeps the old size, so that the next call tries again.
    if (const std::uint32_t error = p->surface->Resize(width, height); error != 0) {
        LogUiError(UiGraphicsError(error));
        return;
    }
    // Recorded only after the surface has followed, which is what makes a failed resize repeat.
    // The context changes last, so layout and surface agree.
    p->client_width = width;
    p->client_height = height;
    p->context->SetDimensions({width, height});
}

void DestroyFrontend() { ResetFrontendPresentation(); }

void DrawFrontendFrame() {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr || p->context == nullptr || !p->surface) return;
    // Update must come first, because Render draws the layout it computed, and the draw calls need
    // the frame that BeginFrame opens.
    p->context->Update();
    p->surface->BeginFrame();
    p->context->Render();
}

std::uint32_t PresentDrawnFrontendFrame() {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr || p->context == nullptr || !p->surface) return renderer_failure;
    const std::uint32_t result = p->surface->Present();
    // Runs even when the surface failed to present, and does not alter the returned result.
    PresentFallbackOverlay(*p);
    return result;
}

std::uint32_t PresentFrontendFrame() {
    // Does nothing without a presentation; the call after it then reports renderer_failure.
    DrawFrontendFrame();
    return PresentDrawnFrontendFrame();
}

}  // namespace zvk::launcher
