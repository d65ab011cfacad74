#pragma once
// Result codes of the save stores. The numbers are stable: callers log and compare them.

#include <cstdint>

namespace zvk::console {

enum class SaveResult : std::int32_t {
    done = 0,
    bad_argument = 1,            // or nothing to do, or a path without a file name
    out_of_range = 2,
    busy = 3,                    // another flash operation is pending
    page_buffer_not_loaded = 4,
    flash_file_failure = 5,
    flash_file_size = 6,
    pak_file_failure = 8,
    pak_file_content = 9,
    pak_file_format = 10,        // another format, version, capacity or note limit
    empty_slot = 11,
    other_accessory = 12,
    stale_view = 13,
};

}  // namespace zvk::console
