#pragma once
// The natives of the game's routines at the dispatch points: each is a hook test, call step, stage
// item, scope slot or replacement candidate that `NativeRoutines::attach` enters into the
// session's tables at set-up, at the guest address `RenderHookAddresses` gives it (a zero address
// leaves that native off). The runtime's tables decide the order; nothing here calls `dispatch`.
// First natives: the original-game bug-fix switch latched at every main update, and the flight
// music correction of three level transitions.

#include <atomic>
#include <cstdint>

#include "runtime/console/console.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

class GameMemoryContext;

/// One decision of the flight music correction: the level and cutscene group it was made for and
/// the bug-fix switch as it was then.
struct FlightMusicEntry {
    std::uint32_t level = 0;
    std::uint32_t group = 0;
    std::uint8_t apply_fix = 0;
    bool valid = false;
};

/// `pending` from the transition's tune query to the level's first tune play; `current` while
/// that level and group play.
struct FlightMusicChoice {
    FlightMusicEntry pending;
    FlightMusicEntry current;
};

inline constexpr std::uint32_t corrected_flight_tune = 7;
inline constexpr std::uint32_t flight_level_count = 412;

struct FlightTune {
    std::uint32_t tune = 0;
    bool ok = false;
};

/// The corrected tune when `level` is asked from the transition's call site (`ra`) for one of the
/// three wrong rows of the summary table; {0, false} when any requirement fails.
FlightTune select_pending_flight_music(const GameMemoryContext& memory, std::uint32_t level, std::uint32_t ra);

/// Rewrites the current level header's music byte to the corrected tune when `apply_fix` is set and
/// the header is one of the three rows; true when it did.
bool retune_flight_level_music(const GameMemoryContext& memory, bool apply_fix);

/// The fix flag of a tune play of (level, group): the pending entry made for them becomes current;
/// else a current entry for them is kept; else a new current entry takes `latched_fix`. A pending
/// entry of another level is kept for that level.
bool resolve_flight_fix(FlightMusicChoice& choice, std::uint32_t level, std::uint32_t group, bool latched_fix) noexcept;

/// The dispatch points of revision zvk-us-r0 as the game links them.
const console::RenderHookAddresses& zvk_us_r0_render_hooks() noexcept;

/// The natives' session records and their attachment to one dispatch session.
class NativeRoutines {
public:
    /// `bug_fix_switch` is the process-wide original-game bug-fix switch the launcher sets; null
    /// keeps the session's copy as it is.
    NativeRoutines(guest_os::DispatchSession& session, const console::RenderHookAddresses& hooks,
                   const std::atomic<std::uint8_t>* bug_fix_switch) noexcept
        : m_session(session), m_hooks(hooks), m_bug_fix_switch(bug_fix_switch) {}
    NativeRoutines(const NativeRoutines&) = delete;
    NativeRoutines& operator=(const NativeRoutines&) = delete;

    /// Enters the natives into the session's hook chain; a routine whose address is 0 gets none.
    void attach();

    guest_os::DispatchSession& session() const noexcept { return m_session; }
    const console::RenderHookAddresses& hooks() const noexcept { return m_hooks; }
    const std::atomic<std::uint8_t>* bug_fix_switch() const noexcept { return m_bug_fix_switch; }

    FlightMusicChoice flight_music;
    std::uint64_t flight_tunes_answered = 0;
    std::uint64_t flight_tunes_corrected = 0;

private:
    guest_os::DispatchSession& m_session;
    console::RenderHookAddresses m_hooks;
    const std::atomic<std::uint8_t>* m_bug_fix_switch;
};

}  // namespace zvk::game
