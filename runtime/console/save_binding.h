#pragma once
// The session's two save stores bound to their files: the flash save and the controller pak in
// port 1. A missing file is created from the empty store; an existing one must load cleanly, and
// a file that does not is refused and left as it is.

#include "runtime/console/accessory_slots.h"
#include "runtime/console/flash_store.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace zvk::console {

class FlashDevice;

inline constexpr PakParameters session_pak_parameters{0x8000, 16};

struct SaveBinding {
    std::filesystem::path flash_path;           // empty: the flash image lives in memory only
    FlashStore flash;
    bool flash_loaded = false;
    bool flash_created = false;
    std::uint64_t flash_saves = 0;
    std::filesystem::path controller_pak_path;  // empty: no pak is bound
    std::unique_ptr<AccessorySlots> accessory_slots;
    PakView controller_pak_view;
    bool controller_pak_loaded = false;
    bool controller_pak_created = false;
};

/// A null or empty path keeps the flash in memory; false when the file cannot be created or
/// does not load (the path is then left unbound).
bool bind_flash_save_file(SaveBinding& session, const char* path_utf8);
bool bind_controller_pak_file(SaveBinding& session, const char* path_utf8);
/// Writes the bound pak back; true when none is bound.
bool save_controller_pak_file(SaveBinding& session);

/// The native flash services' finish: commit and save when a file is bound, else commit in
/// memory; a save is counted only when a file is bound.
SaveResult finish_flash_operation(SaveBinding& session);

/// The CPU timing slow path's flash step: completes a due device operation and saves the image
/// when completions are not yet persisted. Returns null or the outcome text that ends the session
/// ("flash-clock-or-completion", "flash-persist").
const char* persist_flash_completions(FlashDevice& device, SaveBinding& session, std::uint64_t now,
                                      std::uint64_t& persisted_completions);

}  // namespace zvk::console
