// Kept apart so that only programs which use the linked game data need a game-data library.
#include "runtime/console/game_image.h"

namespace zvk::console {

bool load_game_image(const char* path, GameImage& image) { return load_game_image(path, image, linked_game_data()); }

int validate_game_descriptor(const GameDescriptor& descriptor) noexcept {
    return validate_game_descriptor(descriptor, linked_game_data().revisions);
}

}  // namespace zvk::console
