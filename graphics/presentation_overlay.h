#pragma once
// What the PC-side overlays of a frame show (the black screen, the skip prompt and the weapon
// shortcut HUD), deposited by the dispatcher for the display list the game hands the RCP, taken
// by the task's preparation and drawn into the game's framebuffer at the frame's full sync.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zvk::graphics {

/// One weapon icon of the HUD: RGBA5551 texels and the rectangle of its visible part.
struct WeaponHudIcon {
    std::vector<std::uint16_t> texels;
    std::uint32_t width = 0, height = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using WeaponHudIconTable = std::array<WeaponHudIcon, 15>;

struct PresentationOverlayState {
    std::uint8_t prompt_visible = 0;
    std::uint8_t black_screen = 0;
    float skip_progress = 0.0f;  // 0 to 1
    std::uint32_t frame_width = 320;
    std::uint32_t frame_height = 240;
    std::shared_ptr<const WeaponHudIconTable> icons;
    std::array<std::uint8_t, 4> slots{0xFF, 0xFF, 0xFF, 0xFF};  // up, right, down, left; 15 or more: empty
    std::uint8_t hud_alpha = 0;  // 0: the HUD is hidden
    float hud_scale = 1.0f;

    /// Nothing to draw.
    bool empty() const noexcept { return prompt_visible == 0 && black_screen == 0 && hud_alpha == 0; }
};

/// The overlay states deposited per display list (the low 24 bits of its address); at most 16.
class PresentationOverlayDeposits {
public:
    static constexpr std::size_t capacity = 16;
    /// Keeps the state for the list; a full map is emptied first; an empty state erases the key.
    void deposit(std::uint32_t display_list, const PresentationOverlayState& state);
    /// The state deposited for the list, or the defaults.
    PresentationOverlayState take(std::uint32_t display_list) const;
    std::size_t size() const noexcept { return m_states.size(); }

private:
    std::unordered_map<std::uint32_t, PresentationOverlayState> m_states;
};

}  // namespace zvk::graphics
