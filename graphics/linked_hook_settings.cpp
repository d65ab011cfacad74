// Apart from the hook context, so that only programs that open a host for the linked game need
// its game data.
#include "graphics/game_hooks.h"

namespace zvk::graphics {

GameHookSettings linked_game_hook_settings() { return {game::linked_presentation_bindings(), true}; }

}  // namespace zvk::graphics
