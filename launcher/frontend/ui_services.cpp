// Small services of the front end between the document and the window: the settings tabs'
// cycling, the popup mouse capture, focus-and-reveal, the video records' comparison, the text
// conversion and the about window's start-up timing line.
#include "launcher/frontend/frontend.h"
#include "platform/text_encoding.h"

#include <array>
#include <fstream>

namespace zvk::launcher {
namespace {

constexpr std::array<std::string_view, 4> settings_tabs = {"video", "audio", "controllers", "help"};
constexpr std::uintmax_t timing_log_limit = 64 * 1024;

}  // namespace

bool Ui::IsCapturingBinding() const {
    return overlay_shown && (pad_capture_row >= 0 || key_capture_row >= 0 || modern_overlay == "capture");
}

void Ui::CycleTab(bool backwards) {
    if (quit_confirm_open || !modern_overlay.empty() || device_picker_open || IsCapturingBinding()) return;
    const auto at = std::find(settings_tabs.begin(), settings_tabs.end(), open_popup);
    if (at == settings_tabs.end()) return;
    const std::size_t n = settings_tabs.size();
    const auto index = static_cast<std::size_t>(at - settings_tabs.begin());
    const std::size_t next = backwards ? (index + n - 1) % n : (index + 1) % n;
    OpenSettingsTab(std::string(settings_tabs[next]));
}

void Ui::LogAboutTiming(std::uint64_t frame_start) {
    if (about_open_tick == 0 || open_popup != "help") return;
    const std::uint64_t now = tick_ms ? tick_ms() : 0;
    const std::filesystem::path log = profile_folder / "frontend-ui-timing.log";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    if (error || size < timing_log_limit) {
        // Every file error is ignored: the line is a diagnosis, not a record anything reads back.
        std::ofstream out(log, std::ios::binary | std::ios::app);
        if (out) {
            const auto since = [](std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; };
            out << "panel=about/open=" << ++about_open_count << "/message_age_ms=" << about_message_age
                << "/build_ms=" << since(about_built_tick, about_open_tick)
                << "/wait_ms=" << since(frame_start, about_built_tick) << "/frame_ms=" << since(now, frame_start)
                << "/total_ms=" << since(now, about_open_tick) << "\r\n";
        }
    }
    about_open_tick = 0;
}

bool FocusAndReveal(Rml::Element* element) {
    if (element == nullptr || !element->Focus(true)) return false;
    element->ScrollIntoView({Rml::ScrollAlignment::nearest, Rml::ScrollAlignment::nearest});
    return true;
}

std::string WideToUtf8(std::u16string_view text) { return platform::utf8_of_utf16(text); }

void UpdatePopupCapture(FrontendPresentation& p) {
    const Ui& ui = p.ui;
    // No composition device here; the tool windows' listeners are not part of this build.
    const bool wanted = p.window != 0 && platform::foreground_window() == p.window && !ui.open_popup.empty() &&
                        !ui.controllers_window && !ui.about_window;
    if (wanted) {
        if (!p.popup_capture) {
            p.popup_capture = true;
            platform::set_capture(p.window);
        }
        return;
    }
    // Hidden once, as the capture ends: the overlay that follows in the same tick shows it again
    // where it is still wanted, and a window mapped and unmapped every tick would flicker.
    if (p.popup_capture) {
        p.popup_capture = false;
        if (platform::capture_window() == p.window) platform::release_capture();
        HidePopupLayer();
    }
}

}  // namespace zvk::launcher

namespace zvk::frontend {

bool VideoDialogSettings::SameRenderSettings(const VideoDialogSettings& a, const VideoDialogSettings& b) {
    return a.graphics_api == b.graphics_api && a.mode == b.mode && a.vsync == b.vsync && a.blur == b.blur &&
           (a.mode != 1 || a.fps == b.fps);
}

}  // namespace zvk::frontend
