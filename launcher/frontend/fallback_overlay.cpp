// The fallback overlay: without a composition layer the game's window covers the launcher's
// document, so an open menu or dialog over a running game is copied each frame, on the GPU, from
// the UI frame into a window of its own stacked above the game.
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zvk::launcher {
namespace {

namespace wm = platform::window_message;

constexpr const char* create_failure = "Cannot create launcher overlay";
constexpr const char* present_failure = "Cannot present launcher overlay";
constexpr std::uint32_t erase_background = 0x0014;
constexpr std::uint32_t mouse_first = 0x0200, mouse_last = 0x020E, mouse_hwheel = 0x020E;
constexpr std::int64_t no_activate = 3;

/// A coordinate that does not fit in 32 bits becomes the most negative one, before the clamps.
std::int32_t Coordinate(double value) {
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

/// The overlay goes away on a failure and the launcher goes on without it; the UI log says why.
void OverlayFailed(FrontendPresentation& p, const std::exception& failure) {
    p.fallback_overlay.Release();
    p.popup_window = 0;
    if (p.log_system) p.log_system->LogMessage(Rml::Log::LT_ERROR, failure.what());
}

}  // namespace

FallbackOverlay::~FallbackOverlay() { Release(); }

void FallbackOverlay::Hide() {
    pending.reset();
    if (window != 0 && platform::window_visible(window)) platform::hide_window(window);
}

void FallbackOverlay::Release() {
    pending.reset();
    chain.reset();
    if (window != 0) platform::destroy_window(window);
    window = 0;
    width = height = 0;
}

void FallbackOverlay::Present(platform::WindowHandle launcher, FrontendSurface& source, const platform::WindowRect& rect,
                              bool child_mode) {
    // 1.
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0) {
        Hide();
        return;
    }
    // 2.
    if (window != 0 && child != child_mode) Release();
    // 3.
    if (window == 0) {
        child = child_mode;
        platform::WindowOptions options;
        options.parent = child_mode ? launcher : 0;
        options.popup = !child_mode;
        options.width = w;
        options.height = h;
        options.title = title;
        options.vulkan = true;
        // The launcher's own loop hands the overlay's messages to the launcher's procedure.
        options.user_data = platform::window_user_data(launcher);
        window = platform::create_window(options);
        if (window == 0) throw std::runtime_error(create_failure);
        chain = FrontendOverlayChain::Create(source, platform::sdl_window_of(window));
        if (!chain || !chain->Resize(w, h)) throw std::runtime_error(present_failure);
        width = w;
        height = h;
    }
    // 6. (before the swap chain follows the size, so that it finds the window at it)
    bool placed = false;
    if (child) {
        placed = platform::place_child_window(window, rect);
    } else {
        platform::WindowPoint origin{};
        placed = platform::client_to_screen(launcher, origin) &&
                 platform::place_window(window, {origin.x + rect.left, origin.y + rect.top, origin.x + rect.right,
                                                 origin.y + rect.bottom});
    }
    if (!placed) throw std::runtime_error(present_failure);
    if (!platform::window_visible(window)) {
        platform::show_window(window);
        // Above the game's window, as an owned window stays above its owner.
        platform::raise_window(window);
    } else if (child) {
        platform::raise_window(window);
    }
    // 4.
    if (w != width || h != height) {
        if (!chain->Resize(w, h)) throw std::runtime_error(present_failure);
        width = w;
        height = h;
    }
    // 5. and 7. once the frame is presented.
    pending = rect;
}

void FallbackOverlay::PresentPending() {
    if (!pending || !chain) return;
    const platform::WindowRect rect = *pending;
    pending.reset();
    if (!chain->Present(rect.left, rect.top)) throw std::runtime_error(present_failure);
}

void UpdateFallbackOverlay(FrontendPresentation& p) {
    const Ui& ui = p.ui;
    FallbackOverlay& overlay = p.fallback_overlay;
    try {
        // 1. No composition device here; the tool windows' listeners are not part of this build.
        const bool wanted = p.surface && ui.document != nullptr && !ui.open_popup.empty() && !ui.controllers_window &&
                            !ui.about_window && ui.last_snapshot.game_running;
        // 2.
        Rml::Element* element = wanted ? ui.FindElement(ui.IsMenuOpen() ? "game-popup" : "dialog") : nullptr;
        if (element == nullptr || !element->IsVisible(true)) {
            overlay.Hide();
            return;
        }
        // 3. A popup drawn translated or scaled by a transform is followed.
        const Rml::Vector2f size = element->GetBoxSize(Rml::BoxArea::border);
        Rml::Vector2f pos = element->GetAbsoluteOffset(Rml::BoxArea::border);
        const Rml::Vector2f centre{pos.x + size.x * 0.5f, pos.y + size.y * 0.5f};
        Rml::Vector2f projected = centre;
        if (element->Project(projected)) pos = {pos.x + centre.x - projected.x, pos.y + centre.y - projected.y};
        // 4.
        const platform::WindowRect rect{
            std::max(0, Coordinate(std::floor(pos.x))), std::max(0, Coordinate(std::floor(pos.y))),
            std::min(p.client_width, Coordinate(std::ceil(static_cast<double>(pos.x) + size.x))),
            std::min(p.client_height, Coordinate(std::ceil(static_cast<double>(pos.y) + size.y)))};
        // 5.
        overlay.Present(p.window, *p.surface, rect, ui.overlay_shown);
        p.popup_window = overlay.window;
    } catch (const std::exception& failure) {
        OverlayFailed(p, failure);
    }
}

void PresentFallbackOverlay(FrontendPresentation& p) {
    if (!p.surface) return;
    try {
        p.fallback_overlay.PresentPending();
    } catch (const std::exception& failure) {
        OverlayFailed(p, failure);
    }
}

std::int64_t FallbackOverlayWindowProc(const platform::WindowMessage& m,
                                       const std::function<std::int64_t(const platform::WindowMessage&)>& send) {
    if (m.message == wm::mouse_activate) return no_activate;
    if (m.message == erase_background) return 1;
    const FrontendPresentation* p = GetFrontendPresentation();
    if (m.message < mouse_first || m.message > mouse_last || p == nullptr || p->window == 0)
        return platform::default_window_answer(m);
    platform::WindowMessage forwarded = m;
    forwarded.window = p->window;
    if (m.message != wm::mouse_wheel && m.message != mouse_hwheel) {
        platform::WindowPoint offset{};
        if (p->fallback_overlay.child) {
            offset = platform::child_window_position(m.window);
        } else {
            platform::WindowPoint overlay_origin{};
            platform::WindowPoint launcher_origin{};
            platform::client_to_screen(m.window, overlay_origin);
            platform::client_to_screen(p->window, launcher_origin);
            offset = {overlay_origin.x - launcher_origin.x, overlay_origin.y - launcher_origin.y};
        }
        const auto packed = static_cast<std::uint64_t>(m.lparam);
        forwarded.lparam = platform::pack_point(platform::low_word_signed(packed) + offset.x,
                                                platform::high_word_signed(packed) + offset.y);
    }
    return send(forwarded);
}

}  // namespace zvk::launcher
