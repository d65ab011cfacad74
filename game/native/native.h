#pragma once
// The natives of the game's routines at the dispatch points: each is a hook test, call step, stage
// item, scope slot or replacement candidate that `NativeRoutines::attach` enters into the
// session's tables at set-up, at the guest address `RenderHookAddresses` gives it (a zero address
// leaves that native off). The runtime's tables decide the order; nothing here calls `dispatch`.
// First natives: the original-game bug-fix switch latched at every main update, and the flight
// music correction of three level transitions.

#include <atomic>
#include <cstdint>

#include "game/native/cutscene.h"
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

inline constexpr std::size_t cutscene_routine_count = 19;

/// The nineteen game routines a cutscene skip calls, from the symbol bindings; 0 where absent.
struct CutsceneRoutines {
    std::array<std::uint32_t, cutscene_routine_count> address{};
    /// Every routine is named and has a translated function.
    bool all_translated() const;
};
CutsceneRoutines resolve_cutscene_routines(const console::GameDescriptor& descriptor, const console::GameBindings& bindings);

/// True when every actor of the scene is at rest as its kind requires.
bool are_scene_actors_settled(const GameMemoryContext& memory);

/// One call of game.amSndPlay (`xyz` false) or game.amSndPlayXYZ during a skip.
struct CutsceneSoundQuery {
    bool skip_active = false;
    std::uint64_t skip_key = 0;
    std::uint32_t level = 0;          // the skip's destination
    std::uint32_t group = 0;
    std::uint32_t guest_address = 0;  // the routine called
    std::uint32_t ra = 0;
    std::uint32_t handle = 0;         // a1, or the word at sp + 20
    std::uint32_t s0 = 0;
    bool xyz = false;
};
/// True when the sound comes from the cutscene interpreter's own sites with the handle forms
/// they pass, so that a skip may drop it.
bool is_cutscene_command_sound(const GameMemoryContext& memory, const CutsceneSoundQuery& query);

class NativeRoutines;
/// The skip step at game.animseqUpdate, before the game's own update runs.
void update_cutscene_skip(NativeRoutines& natives, guest_os::DispatchCall& call);
/// The skip's support-log line; nothing unless a skip is under way.
void log_cutscene_event(NativeRoutines& natives, std::uint32_t kind, std::uint32_t level, std::uint32_t group,
                        std::uint32_t next_level, std::uint32_t next_group);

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

    /// The session's skip record, shared with the input poll; the natives' own until set-up
    /// hands them the session's.
    void share_cutscene_skip(CutsceneSkip& skip) noexcept { m_cutscene_skip = &skip; }
    CutsceneSkip& cutscene_skip() noexcept { return *m_cutscene_skip; }
    const CutsceneRoutines& cutscene_routines() const noexcept { return m_cutscene_routines; }

    FlightMusicChoice flight_music;
    std::uint64_t flight_tunes_answered = 0;
    std::uint64_t flight_tunes_corrected = 0;
    CutsceneSkipSession cutscene;

private:
    void attach_cutscene();

    guest_os::DispatchSession& m_session;
    console::RenderHookAddresses m_hooks;
    const std::atomic<std::uint8_t>* m_bug_fix_switch;
    CutsceneSkip m_own_cutscene_skip;
    CutsceneSkip* m_cutscene_skip = &m_own_cutscene_skip;
    CutsceneRoutines m_cutscene_routines;
};

}  // namespace zvk::game
