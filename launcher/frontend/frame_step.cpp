// The 16 ms frame step of a window's presentation: the launcher's state turned into document
// changes, edge-triggered against the copies the Ui keeps of the last frame's shell state; then
// the document is drawn and presented. Also the small entry points the shell calls.
#include "host/host_window_service.h"
#include "launcher/frontend/audio_window.h"
#include "launcher/frontend/live_tool_ui.h"
#include "launcher/frontend/frontend.h"
#include "platform/text_encoding.h"

#include <cmath>
#include <cstdio>

namespace zvk::launcher {
namespace {

constexpr double verification_sweep_seconds = 1.8;
constexpr double verification_sweep_percent = 75.0;
constexpr double readout_interval_seconds = 0.14;
constexpr const char* api_fallback_text = "The requested graphics API was unavailable. The previous renderer is active.";

bool PopupIs(const Ui& ui, std::initializer_list<std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), ui.open_popup) != ids.end();
}

/// Fixed notation with the decimals given.
std::string Fixed(int decimals, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}


/// The home screen's readout of a ship drifting through space; still at t = 0 under reduced
/// motion.
void UpdateHomeReadout(Ui& ui) {
    const double now = ui.Now();
    if (!(ui.readout_last_update < 0.0 || (!ui.reduced_motion && now - ui.readout_last_update >= readout_interval_seconds)))
        return;
    ui.readout_last_update = now;
    const double t = ui.reduced_motion ? 0.0 : now;
    ui.SetText("coordinates", "X +" + Fixed(2, 482.19 + 2.64 * t) + "   Y " + Fixed(2, -1137.04 - 1.5 * t) +
                                  "   Z +" + Fixed(2, 29.77 + 0.8 * std::sin(0.4 * t)));
    ui.SetText("heading", "HDG " + Fixed(1, 214.6 + 2.0 * std::sin(0.17 * t)) + " deg   VEL " +
                              Fixed(3, 0.83 + 0.012 * std::sin(0.23 * t)) + "c");
}

/// The home scene's motion setting and the ships file of the selected game image.
void SetHomeSceneSource(Ui& ui, const ShellSnapshot& shell) {
    auto* scene = dynamic_cast<HomeScene*>(ui.FindElement("home-scene"));
    if (scene == nullptr) return;
    scene->reduced_motion = ui.reduced_motion;
    scene->ships.SetSource(ui.profile_folder / "frontend-ships.bin", WideToUtf8(shell.game_image_path));
}

/// Step 7: the main document (the main window and the controllers window).
void MainInterfaceFrame(FrontendPresentation& p, Ui& ui, const ShellSnapshot& shell) {
    const ShellSnapshot last = ui.last_snapshot;
    // 1.
    ui.PollUpdateStatus();
    // 2.
    const bool was_busy = last.worker_running && !last.game_running;
    const bool busy = shell.worker_running && !shell.game_running;
    double now = 0.0;
    long long elapsed = 0;
    if (busy) {
        now = ui.Now();
        if (ui.verification_start < 0.0) ui.verification_start = now;
        elapsed = static_cast<long long>(now - ui.verification_start);
    } else {
        ui.verification_start = -1.0;
    }
    // 3.
    const bool paused = shell.game_running && platform::window_property(ui.window, host::frontend_paused_property);
    // 4.
    const bool reopen =
        (ui.document->IsClassSet("paused") != paused && PopupIs(ui, {"menu-game"})) ||
        ((shell.testing_mods != last.testing_mods || shell.worker_running != last.worker_running ||
          shell.game_running != last.game_running) &&
         PopupIs(ui, {"menu-game", "setup"})) ||
        (shell.fullscreen != last.fullscreen && PopupIs(ui, {"video", "menu-video"})) ||
        (shell.pause_when_inactive != last.pause_when_inactive && PopupIs(ui, {"video"})) ||
        (PopupIs(ui, {"help"}) && (shell.game_image_path != last.game_image_path || shell.game_running != last.game_running));
    // 5.
    if (ui.overlay_shown) {
        if (shell.game_running != last.game_running) ui.ClosePopup();
        if (ui.overlay_shown && ui.open_popup == "video") {
            if (shell.fullscreen != ui.overlay_video.fullscreen) ui.overlay_video.fullscreen = shell.fullscreen;
            if (shell.pause_when_inactive != ui.overlay_video.pause_when_inactive)
                ui.overlay_video.pause_when_inactive = shell.pause_when_inactive;
        }
    }
    // 6.
    if (shell.game_running != last.game_running) {
        // A game starts from the files: the assignment forgets its automatic picks and the players'
        // devices are resolved afresh from controller-auto.ini and the controller profiles.
        if (shell.game_running) {
            ui.controller_assignment = ControllerAssignment{};
            ui.LoadControllerSettings();
        }
        ui.document->SetClass("playing", shell.game_running);
        if (shell.game_running) {
            for (std::size_t player = 0; player < ui.resolved_devices.size(); ++player) {
                const std::int32_t device = ui.resolved_devices[player];
                if (device < 0 || device >= static_cast<std::int32_t>(ui.device_connected.size()) ||
                    !ui.device_connected[static_cast<std::size_t>(device)])
                    continue;
                ui.ShowToast(DeviceLabel(ui, device) + " connected - Player " + std::to_string(player + 1));
            }
        }
    }
    // 7.
    if (shell.fullscreen != last.fullscreen) ui.document->SetClass("fullscreen", shell.fullscreen);
    // 8. (The home scene's ship source, step 15's, follows the same game image.)
    RomLibraryPage(ui, shell);
    if (!shell.game_running) SetHomeSceneSource(ui, shell);
    // 9.
    const std::string status = WideToUtf8(shell.status_text);
    if (shell.status_text != last.status_text) {
        ui.SetText("status", status);
        if (Rml::Element* setup = ui.FindElement("setup-status")) setup->SetInnerRML("<span>" + EscapeHtml(status) + "</span>");
    }
    // 10. and 11.
    ui.document->SetClass("paused", paused);
    ui.last_snapshot = shell;
    // 12.
    if (reopen && !ui.open_popup.empty()) ui.OpenPopup(ui.open_popup);
    // 13.
    if (busy) {
        const std::string secs = std::to_string(elapsed) + "s";
        ui.SetText("status", status + "  (" + secs + ")");
        if (Rml::Element* time = ui.FindElement("verify-progress-time"))
            time->SetInnerRML("Verification is running &middot; " + secs);
        if (Rml::Element* fill = ui.FindElement("verify-progress-fill")) {
            const double percent =
                ui.reduced_motion ? 0.0
                                  : std::fmod(now - ui.verification_start, verification_sweep_seconds) /
                                        verification_sweep_seconds * verification_sweep_percent;
            fill->SetProperty("margin-left", Fixed(6, percent) + "%");
        }
    } else if (was_busy) {
        ui.SetText("status", status);
    }
    // 14.
    if (ui.open_popup == "support") {
        std::string sessions = ui.ReadProfileText("frontend-sessions.tsv");
        if (sessions != ui.sessions_cache) {
            ui.sessions_cache = std::move(sessions);
            ui.OpenPopup("support");
        }
    }
    // 15. The home scene element's ship source comes with the home scene; the readout
    // is the page's own.
    if (!shell.game_running) UpdateHomeReadout(ui);
    // 16.
    ui.PollControllers();
    // 17.
    if (!ui.overlay_shown) EndOverlayPress(p);
}

}  // namespace

void FrontendDocumentStep(FrontendPresentation& p, const ShellSnapshot& shell) {
    Ui& ui = p.ui;
    if (ui.document == nullptr) return;
    // The controller poll of step 16 also follows the controller files other launcher windows
    // change, refreshes the controllers popup's texts and moves the toasts.
    MainInterfaceFrame(p, ui, shell);
}

void FrontendFrame(const ShellSnapshot& shell) {
    // 1.
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr || p->context == nullptr) return;
    Ui& ui = p->ui;
    // 2.
    if (platform::window_minimised(p->window)) {
        ui.foreground_at_last_poll = false;
        HidePopupLayer();
        return;
    }
    // 3.
    const std::uint64_t start = ui.tick_ms ? ui.tick_ms() : 0;
    // 4.
    if (p->audio_ui) {
        p->audio_ui->Frame();
        PresentFrontendFrame();
        return;
    }
    if (p->live_ui) {
        p->live_ui->Update();
        PresentFrontendFrame();
        return;
    }
    if (p->storage_ui || p->video_ui) {
        PresentFrontendFrame();
        return;
    }
    if (ui.about_window) {
        PresentFrontendFrame();
        ui.LogAboutTiming(start);
        return;
    }
    // 5.
    if (ui.controllers_refresh_pending || ui.glyph_refresh_pending) {
        ui.controllers_refresh_pending = false;
        ui.glyph_refresh_pending = false;
        if (ui.open_popup == "controllers") ui.OpenPopup("controllers");
    }
    // 6. The live tool, video, settings and audio windows' listeners (and step 8, their frame)
    // come with those windows: every presentation here is the main document's.
    if (ui.document == nullptr) {
        PresentFrontendFrame();
        return;
    }
    // 7.
    FrontendDocumentStep(*p, shell);
    // 18.
    DrawFrontendFrame();
    UpdatePopupCapture(*p);
    UpdateFallbackOverlay(*p);
    PresentDrawnFrontendFrame();
    ui.LogAboutTiming(start);
}

bool FrontendUsesComposition() { return false; }

void SetFrontendShieldWindow(platform::WindowHandle shield) {
    if (FrontendPresentation* p = GetFrontendPresentation()) p->shield_window = shield;
}

void ToggleFrontendMute() {
    FrontendPresentation* p = GetFrontendPresentation();
    // The audio window's own save comes with that window; tool windows do nothing.
    if (p != nullptr && p->ui.document != nullptr && !p->ui.about_window && !p->live_ui) p->ui.ToggleMute();
}

void ReportActiveGraphicsApi(int api, bool fallback) {
    FrontendPresentation* p = GetFrontendPresentation();
    if (p == nullptr) return;
    Ui& ui = p->ui;
    if (fallback) ui.ShowToast(api_fallback_text);
    if (!ui.overlay_shown || ui.open_popup != "video") return;
    if (fallback) {
        ui.overlay_active_api = api;
        ui.video_note = api_fallback_text;
        ui.OpenPopup("video");
    } else if (api != ui.overlay_active_api) {
        ui.overlay_active_api = api;
        ui.OpenPopup("video");
    }
}

}  // namespace zvk::launcher
