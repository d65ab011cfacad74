#pragma once
// Checked game memory as the dispatcher's own work reads it: the session registers this reader
// into the dispatcher's record at set-up, so the runtime reads the game's records without knowing
// the game's bindings.

#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

/// The reader over the linked game data: every read is a `GameMemoryContext` over the 8 MiB of
/// guest RAM in host-order words, with its checks and its errors.
const guest_os::GameMemoryReader& linked_game_memory_reader() noexcept;

}  // namespace zvk::game
