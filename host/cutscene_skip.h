#pragma once
// The player's confirmation of a cutscene skip: any press shows the prompt, and A held for a
// whole second, after A was seen released in this cutscene, confirms it once.

#include <cstdint>

namespace zvk::host {

inline constexpr std::uint64_t cutscene_skip_hold_ms = 1'000;
inline constexpr std::uint64_t cutscene_skip_prompt_ms = 2'500;

struct CutsceneSkipRecord {
    std::uint64_t cutscene = 0;       // the cutscene word the record follows
    std::uint64_t hold_start_ms = 0;
    std::uint64_t last_input_ms = 0;
    bool previous_any = false;
    bool previous_a = false;
    bool armed = false;               // A was up since the cutscene began or the last confirmation
    bool holding = false;
    bool shown = false;
    bool confirmed = false;
};

/// One poll's step; true on the poll that confirms.
bool confirm_cutscene_skip(CutsceneSkipRecord& record, std::uint64_t cutscene, bool has_cutscene, bool a_held,
                           bool skip_allowed, std::uint64_t now_ms, bool b_or_start_held) noexcept;

/// The prompt's progress: 0 hidden, 1001 confirmed, else 1 + the held milliseconds up to 1,000.
std::uint32_t cutscene_skip_progress(const CutsceneSkipRecord& record, std::uint64_t now_ms) noexcept;

}  // namespace zvk::host
