// The per-display-list copies of the presentation overlay state, apart from the HUD's natives:
// the graphics bridge takes them without the game's bindings.
#include "game/native/weapon_hud.h"

namespace zvk {

void PresentationOverlayDeposits::deposit(std::uint32_t display_list, const PresentationOverlayState& state) {
    const std::uint32_t key = display_list & 0xFFFFFFu;
    if (state.empty()) {
        m_states.erase(key);
        return;
    }
    if (m_states.size() >= capacity && !m_states.contains(key)) m_states.clear();
    m_states.insert_or_assign(key, state);
}

PresentationOverlayState PresentationOverlayDeposits::take(std::uint32_t display_list) const {
    const auto found = m_states.find(display_list & 0xFFFFFFu);
    return found != m_states.end() ? found->second : PresentationOverlayState{};
}

}  // namespace zvk
