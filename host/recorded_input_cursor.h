#pragma once
// Replay with recorded time: a recording holds one line a poll, so when a replayed poll comes
// later than the recorded one, every line that has started since the last poll is merged into
// this poll's input. The merge keeps what a late poll would otherwise lose (a press released in
// between, a roll edge, mouse motion, a menu choice) and refuses what one poll cannot carry.

#include <cstddef>
#include <cstdint>
#include <span>

#include "host/extended_port_input.h"
#include "host/input_script.h"

namespace zvk::host {

struct RecordedInputCursor {
    ExtendedPortInput current = neutral_port_input();  // the previous result
    std::size_t next = 0;                                // first entry not yet consumed
    std::uint64_t last_time = 0;
    bool started = false;
};

struct RecordedInput {
    ExtendedPortInput input;
    bool ok = false;
};

/// Merges every unconsumed entry of `entries` that starts at or before `time`. Fails for a time
/// before the previous call's, and for a merge one poll cannot represent.
RecordedInput recorded_input_cursor(RecordedInputCursor& cursor, std::uint64_t time,
                                    std::span<const InputScriptEntry> entries) noexcept;

}  // namespace zvk::host
