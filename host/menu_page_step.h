#pragma once
// The menu page readers in the session: the locator of the session's loaded overlays, the pre
// step at the pause screen routine, and what the navigation play state asks of the session.

#include "host/input_session.h"
#include "game/bindings/bindings.h"

namespace zvk::host {

/// The session's overlays: its published set, the live section table and the image's records.
game::LoadedOverlays session_loaded_overlays(const InputSession& state);

/// The menu snapshot of the session's guest RAM, its page records in the gameplay trace; a
/// thrown reader shows no page.
game::MenuSnapshot read_session_menu_snapshot(InputSession& state) noexcept;
/// The same without the page records: the input poll's read, whose pages the pause step records.
game::MenuSnapshot read_session_menu_snapshot(InputSession& state, bool page_records) noexcept;

/// The session facts `is_navigation_play_state` tests, in its order, with the navigation mod's and
/// the run-speed mod's switches of the session settings.
game::NavigationPlayFacts navigation_play_facts(const InputSession& state, bool navigation_mod, bool run_speed_mod) noexcept;

/// Adds the pre step at "overlay.pause.screen" to the dispatcher's per-call steps; nothing when
/// the linked bindings have no such routine.
void install_menu_page_step(InputSession& state);


}  // namespace zvk::host
