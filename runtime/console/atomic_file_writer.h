#pragma once
// Every save file is written to a fresh temporary sibling, flushed, and moved over its target in
// one replacing rename: until the rename the target keeps its previous complete content.

#include "runtime/console/save_result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace zvk::console {

inline constexpr std::size_t flash_image_size = 0x20000;

/// The flash form takes exactly one flash image and fails with 5; the controller-pak form takes
/// any size and fails with 8. Each form has its own sequence counter for temporary names.
enum class AtomicWriteForm : std::uint8_t { flash, controller_pak };

SaveResult write_file_atomically(AtomicWriteForm form, const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes);

/// As above with the temporary numbers drawn from `next_number`, so tests decide the names.
SaveResult write_file_atomically(AtomicWriteForm form, const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes,
                                 const std::function<std::uint64_t()>& next_number);

/// What a temporary's name adds to its target's, before the number.
inline constexpr std::string_view temporary_infix = ".tmp-";

/// "<dir>/<name>.tmp-<number>" beside `target`; a bare name when `target` has no folder.
std::filesystem::path temporary_sibling_path(const std::filesystem::path& target, std::uint64_t number);

}  // namespace zvk::console
