// The part of the main window's 16 ms frame step that keeps the popups in step with the shell:
// the shell state of the last frame, the rebuild of an open popup whose texts or rules follow it,
// the status line, the support panel's sessions, and the end of a press over a closed overlay.
#include "host/host_window_service.h"
#include "launcher/frontend/frontend.h"
#include "platform/text_encoding.h"

namespace zvk::launcher {
namespace {

bool PopupIs(const Ui& ui, std::initializer_list<std::string_view> ids) {
    return std::find(ids.begin(), ids.end(), ui.open_popup) != ids.end();
}

}  // namespace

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
    // The about window, the tool windows and the settings windows only draw.
    if (!ui.about_window && ui.document != nullptr) {
        const ShellSnapshot& last = ui.last_snapshot;
        // 7.3.
        const bool paused = shell.game_running && platform::window_property(ui.window, host::frontend_paused_property);
        // 7.4.
        const bool reopen =
            (ui.document->IsClassSet("paused") != paused && PopupIs(ui, {"menu-game"})) ||
            ((shell.testing_mods != last.testing_mods || shell.worker_running != last.worker_running ||
              shell.game_running != last.game_running) &&
             PopupIs(ui, {"menu-game", "setup"})) ||
            (shell.fullscreen != last.fullscreen && PopupIs(ui, {"video", "menu-video"})) ||
            (shell.pause_when_inactive != last.pause_when_inactive && PopupIs(ui, {"video"})) ||
            (PopupIs(ui, {"help"}) && (shell.game_image_path != last.game_image_path || shell.game_running != last.game_running));
        // 7.7.
        if (shell.fullscreen != last.fullscreen) ui.document->SetClass("fullscreen", shell.fullscreen);
        // 7.9.
        if (shell.status_text != last.status_text) {
            const std::string status = platform::utf8_of_utf16(shell.status_text);
            ui.SetText("status", status);
            if (Rml::Element* setup = ui.FindElement("setup-status")) setup->SetInnerRML("<span>" + EscapeHtml(status) + "</span>");
        }
        // 7.10. and 7.11.
        ui.document->SetClass("paused", paused);
        ui.last_snapshot = shell;
        // 7.12.
        if (reopen && !ui.open_popup.empty()) ui.OpenPopup(ui.open_popup);
        // 7.14.
        if (ui.open_popup == "support") {
            std::string sessions = ui.ReadProfileText("frontend-sessions.tsv");
            if (sessions != ui.sessions_cache) {
                ui.sessions_cache = std::move(sessions);
                ui.OpenPopup("support");
            }
        }
        // 7.17.
        if (!ui.overlay_shown) EndOverlayPress(*p);
        // Controller files other launcher windows changed, and the controllers popup's texts.
        ui.PollControllerFiles();
        ui.RefreshAssignmentStatus();
        // The verification timer, the game's start and its toasts, the image library page, the
        // home scene and its readout, and the capture poll belong to the rest of the frame step.
    }
    PresentFrontendFrame();
}

}  // namespace zvk::launcher
