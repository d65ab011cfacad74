/*
 * Looks up revision rows by id and validates a linked descriptor and its bindings, reporting the
 * first failure as a nonzero code.
 */
#include "runtime/console/linked_game_data.h"

namespace zvk::console {

// The result points into the caller's rows, or is null when no id matches; the first of any
// duplicates wins.
const RevisionRow* find_revision(std::span<const RevisionRow> revisions, std::string_view revision_id) noexcept {
    for (const RevisionRow& row : revisions)
        if (row.revision_id == revision_id) return &row;
    return nullptr;
}

int validate_game_data(const LinkedGameData& data) noexcept {
    if (data.descriptor == nullptr || data.bindings == nullptr) return 1;
    // The descriptor goes first, so the bindings are checked only against one that passed.
    if (const int code = validate_game_descriptor(*data.descriptor, data.revisions); code != 0) return code;
    return validate_game_bindings(*data.descriptor, *data.bindings);
}

}  // namespace zvk::console
