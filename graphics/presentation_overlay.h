#pragma once
// What the PC-side overlays of a frame show (the black screen, the skip prompt and the weapon
// shortcut HUD), deposited by the dispatcher for the display list the game hands the RCP, taken
// by the task's preparation and drawn into the game's framebuffer at the frame's full sync. The
// state and its deposits are the native game routines'; the bridge reads them.

#include "game/native/weapon_hud.h"

namespace zvk::graphics {

using zvk::PresentationOverlayDeposits;
using zvk::PresentationOverlayState;
using zvk::WeaponHudIcon;
using zvk::WeaponHudIconTable;

}  // namespace zvk::graphics
