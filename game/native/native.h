#pragma once
// The natives of the game's routines at the dispatch points: each is a hook test, call step, stage
// item, scope slot or replacement candidate that `NativeRoutines::attach` enters into the
// session's tables at set-up, at the guest address `RenderHookAddresses` gives it (a zero address
// leaves that native off). The runtime's tables decide the order; nothing here calls `dispatch`.
// First natives: the original-game bug-fix switch latched at every main update, and the flight
// music correction of three level transitions.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "game/bindings/day_night.h"
#include "game/native/cpu_effects.h"
#include "game/native/cutscene.h"
#include "game/native/draw_scopes.h"
#include "game/native/scene_observers.h"
#include "game/native/function_profiler.h"
#include "game/native/weapon_hud.h"
#include "runtime/console/console.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::guest_os {
class GameCallPath;
}
namespace zvk::execution {
struct ShadowPagePool;
}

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

// ---- Maths leaves --------------------------------------------------------------------------------
// Each leaf answers false, with nothing changed, unless the session's timing record runs the
// instruction budget over this RAM with more than the leaf's largest charge left; then it leaves
// the registers as the game's routine at the descriptor's address does and charges its count.

/// game.mathDiffAngle: a1 - a0 brought into -0x7FFF..0x7FFF by one turn.
bool native_math_diff_angle(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx) noexcept;
/// game.Arctanf of (f12, f14): the binary angle of the folded ratio from the arc tangent table.
bool native_arctanf(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx) noexcept;
/// game.Sinf, or game.Cosf (a0 + 0x4000), of a0 from the quarter-wave sine table.
bool native_sin_cos(const console::RenderHookAddresses& d, std::uint8_t* rdram, zadezo_context* ctx,
                    bool is_cosine) noexcept;

/// A call of game.Sinf or game.Cosf from one of the twelve camera sites (ra), for its camera
/// record (a1) with the camera value in a2, while the original-game fixes are on.
bool is_camera_trig_call(const console::RenderHookAddresses& d, bool fixes_on, std::uint32_t guest_address,
                         std::uint32_t ra, std::uint32_t a2, std::uint32_t a1) noexcept;
/// The sine of binary angle `angle` interpolated linearly between the table's steps; nullopt when
/// the table lies outside RAM or an entry read is not finite.
std::optional<float> interpolated_sine(const console::RenderHookAddresses& d, const std::uint8_t* rdram,
                                       std::uint32_t rdram_size, std::uint32_t angle) noexcept;
/// The camera sites' end step: f0 becomes the interpolated sine of `angle` when `applies`. The
/// floating-point environment is held around it; a failed restore is the session's trap.
void precise_camera_trig(const bool& applies, const std::uint32_t& angle, std::uint8_t* const& rdram,
                         guest_os::DispatchSession& session, const std::uint32_t& guest_address,
                         zadezo_context* const& ctx, const console::RenderHookAddresses& d);

/// The session's maths leaves behind `dispatch`'s budget gate.
class NativeMathLeaves final : public guest_os::MathLeaves {
public:
    explicit NativeMathLeaves(const console::RenderHookAddresses& hooks) noexcept : m_hooks(hooks) {}
    bool run(guest_os::MathLeaf leaf, guest_os::DispatchCall& call) override;

private:
    const console::RenderHookAddresses& m_hooks;
};

/// The camera trigonometry scope: opened for a camera site's sine or cosine call, its step runs
/// once after the translated routine (the call path's end stage) or at once after the native leaf.
class CameraTrigScope final : public guest_os::RendererCallScopes {
public:
    explicit CameraTrigScope(const console::RenderHookAddresses& hooks) noexcept : m_hooks(hooks) {}
    void open(guest_os::DispatchCall& call) override;
    void camera_step_now(guest_os::DispatchCall& call) override;
    void close(guest_os::DispatchCall& call) noexcept override;
    /// The end step for the call of `guest_address` on `ctx`, when its scope is open.
    void step(guest_os::DispatchSession& session, std::uint32_t guest_address, const zadezo_context* ctx);
    std::uint64_t steps() const noexcept { return m_steps; }

private:
    struct Open {
        bool applies = false;
        std::uint32_t angle = 0;
        std::uint8_t* rdram = nullptr;
        std::uint32_t guest_address = 0;
        zadezo_context* ctx = nullptr;
    };
    const console::RenderHookAddresses& m_hooks;
    Open m_open;   // sine and cosine are leaves: no second call opens while one is open
    std::uint64_t m_steps = 0;
};

// ---- Budgeted native collision -------------------------------------------------------------------
// The collision accessor's native body in bounded runs: each entry of the routine (the first and
// every nested call) runs natively while the run's entry, node, depth and time budgets last and
// its pre-checks pass, else as the translated routine; guest memory and registers end the same.

/// What a run names: the segment's section index and resident base, the registry word's range.
struct CollisionKey {
    std::uint32_t segment = 0;
    std::uint32_t base = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

inline constexpr std::uint32_t collision_registry_start = 0x1'AED4;
inline constexpr std::uint32_t collision_registry_end = 0x1'AF20;
inline constexpr std::int32_t collision_entry_limit = 32;
inline constexpr std::int32_t collision_node_limit = 128;
inline constexpr std::uint32_t collision_depth_limit = 24;
inline constexpr std::int64_t collision_run_ns = 50'000;

/// A steady clock in nanoseconds; runs take theirs as an argument so that tests decide time.
using CollisionClock = std::int64_t (*)() noexcept;
std::int64_t collision_steady_ns() noexcept;

struct CollisionBudget;

namespace collision_detail {
/// One execution's state of the path, in its execution-local box.
struct Local {
    std::uint64_t native_calls = 0;
    std::uint64_t native_nodes = 0;
    std::uint64_t fallback_calls = 0;
    std::uint64_t limit_fallbacks = 0;
    std::uint64_t check_fallbacks = 0;
    std::int64_t max_run_ns = 0;
    std::uint8_t in_fallback = 0;
    std::int32_t depth_limit = collision_entry_limit;
    std::int32_t node_limit = collision_node_limit;
    CollisionBudget* budget = nullptr;
    CollisionKey key{};
};
}  // namespace collision_detail

/// One run, on the stack of `run_native_collision`.
struct CollisionBudget {
    GuestFunction fallback = nullptr;
    std::uint32_t entries_left = 0;
    std::uint32_t nodes_left = 0;
    std::uint32_t depth = 0;
    std::int64_t deadline = 0;
    CollisionClock clock = &collision_steady_ns;
};

/// The calling execution's Local (per-thread cached).
collision_detail::Local& collision_local();
bool collision_in_fallback();
guest_os::CollisionCounters collision_local_snapshot();
collision_detail::Local& reset_collision_max_elapsed();

/// The entry checks of one native entry; on success `nodes` is what the entry is charged.
bool collision_prechecks(const std::uint8_t* rdram, const zadezo_context* ctx, std::uint32_t& nodes);
/// One entry of the routine under the run in progress: native or the translated fallback.
void collision_call(std::uint8_t* rdram, zadezo_context* ctx);
/// The native body (the translator's native-body form of the program's accessor).
void collision_accessor_native(std::uint8_t* rdram, zadezo_context* ctx);
/// One bounded run; true when at least one native entry ran.
bool run_native_collision(GuestFunction fallback, std::uint8_t* rdram, zadezo_context* ctx, const CollisionKey& key,
                          std::int32_t entry_limit, std::int32_t node_limit, CollisionClock clock = &collision_steady_ns);

/// The session's native collision path at overlay.collision.accessor.
class NativeCollision final : public guest_os::NativeCollisionPath {
public:
    bool in_fallback() noexcept override;
    bool run(guest_os::DispatchCall& call, std::uint32_t segment, std::uint32_t base, GuestFunction translated) override;
    guest_os::CollisionCounters snapshot() noexcept override;
    void reset_max_elapsed() noexcept override;
    /// The clock of the runs (the steady clock unless a test sets its own).
    CollisionClock clock = &collision_steady_ns;
};

/// Makes `collision_call` the step the native body's nested calls take (it holds no state, so it
/// stays for the process).
void attach_native_collision() noexcept;

// ---- Native inflate -----------------------------------------------------------------------------

/// The guest address of game.rzipUncompress, whose transactional translation the native runs.
inline constexpr std::uint32_t inflate_routine_address = 0x8007'2548;

/// What an inflate attempt came to: null outcome on success, else its text (the guest's RAM and
/// registers untouched), with the declared size and the bytes produced before it ended.
struct InflateOutcome {
    const char* outcome = nullptr;
    std::uint32_t declared = 0;
    std::uint32_t produced = 0;
};

/// game.rzipUncompress(a0 source, a1 destination) natively: the asset's declared size (32-bit
/// little-endian at the source), then the transactional translation of the game's inflate on a
/// copy of `ctx`; on success the written bytes are committed to `rdram` and the copy replaces
/// `ctx`. Never faults on hostile RAM and never changes a byte when it rejects.
InflateOutcome native_inflate_asset(std::uint8_t* rdram, zadezo_context* ctx);

// ---- Day/night atmosphere -----------------------------------------------------------------------

/// Where the day/night natives meet the session: the latest fog observation (the natives' own
/// until set-up shares the session's), the actor trace's update counter and switch, the published
/// overlay sections, and the graphics bridge's deposit of a display list's fog query (an invalid
/// observation erases the list's query).
struct DayNightLinks {
    DayFogObservation* observation = nullptr;
    const std::uint64_t* update_counter = nullptr;
    const bool* actor_trace = nullptr;
    const std::set<std::uint32_t>* published = nullptr;
    void (*deposit)(void* data, std::uint32_t display_list, const DayFogObservation& query) = nullptr;
    void* deposit_data = nullptr;
};

class NativeRoutines;

/// The guest's os.current_thread word: the running OS thread.
inline constexpr std::uint32_t os_current_thread_address = 0x800A'9E90;

/// The native inflate at game.rzipUncompress during a skip chain, when native decoding is on (and
/// its fallback off) on the chain's own thread: success counts a decode and ends the call; a
/// rejection counts a fallback and the game's routine runs. The first of each in the process
/// writes its support-log line.
guest_os::HookOutcome inflate_during_skip(NativeRoutines& natives, guest_os::DispatchCall& call);
/// The gate of the native decoding paths: native decoding on, its fallback off, a skip under way
/// and the guest's current thread the chain's.
bool native_decoding_applies(const NativeRoutines& natives, const guest_os::DispatchCall& call);

/// The calling thread's shadow page slots, created on its first inflate and freed when it ends;
/// null without host memory.
execution::ShadowPagePool* inflate_thread_pool() noexcept;

// ---- Native cutscene pool -----------------------------------------------------------------------

/// The scan of the pool routines' loop over the descriptor at `descriptor` (12 bytes: capacity
/// 1..32,768, count 1..capacity, node array) and its 20-byte nodes, from the registers at the loop's
/// head (fit: t0 nodes, t1 20, a0 0, a2 0x7FFFFFFF, s0 -1, s1 the size above 0; release: v1
/// nodes, a2 20, a1 0, a0 the owner; both a3 -1). The walk follows the next indices from node 0 and
/// ends at the node whose next is -1 (unexamined) or, for release, at the owner's node; fit keeps
/// the free block of the smallest size at least s1. True, with the registers as the loop leaves
/// them at the end node, when the walk took at least one step; false, nothing changed, when a
/// check fails, a next index lies outside -1..capacity - 1, a free size is negative or the walk
/// needs count steps.
bool run_cutscene_pool_step(std::uint8_t* rdram, std::uint32_t ram_size, zadezo_context* ctx, bool release,
                            std::uint32_t descriptor);

class NativeRoutines;
/// `cutscene_pool_native` for the session: the scan runs only during a skip with native decoding
/// on (its fallback off), on the chain's thread, while the timing model would run the loop without
/// a slow-path pass. The descriptor is v0 for fit and table + v0 x 16 for release. The process's
/// first success of each kind writes "assets=cutscene-native-pool-fit" or "-release".
void cutscene_pool_native(NativeRoutines& natives, bool release, std::uint32_t table, zadezo_context* ctx);
/// Makes the natives' pool scan the one `cutscene_pool_native` runs, and their chain thread the
/// one set D serves; the detach undoes both when they are still the natives'.
void attach_cutscene_pool(NativeRoutines& natives);
void detach_cutscene_pool(NativeRoutines& natives) noexcept;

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

inline constexpr std::uint32_t credits_section = 57;
inline constexpr std::uint32_t credits_tick_offset = 0x140;
inline constexpr std::uint32_t credits_tick_word = 0x27BD'FFD0;   // addiu sp, sp, -48
inline constexpr std::uint32_t credits_end_offset = 0xC06;
inline constexpr std::uint32_t credits_min_bytes = 3'080;
inline constexpr std::uint32_t credits_max_bytes = 65'536;

/// The credits overlay's current copy while the credits run (front-end mode 23) and have not
/// ended: host bytes in word order (byte i at index i ^ 3) inside `address_space`, the host
/// location of guest 0x80000000 whose first bytes are RAM; null when the section is not
/// published, its record or copy is not the credits' or it lies outside RAM and its own window.
std::uint8_t* find_credits_overlay(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                   std::uint8_t* address_space);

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

/// What the cutscene review reads of its session: the request file's newest content when the
/// reader holds exactly one text, the wall clock in milliseconds since 1970, the session's start
/// on that clock, and the game image whose level tables a request is checked against.
struct CutsceneReviewLinks {
    std::function<std::optional<std::string>()> pending_request;
    std::function<std::uint64_t()> now_ms;
    std::uint64_t session_start_ms = 0;
    std::span<const std::uint8_t> game_image;
};

/// The host audio output's running totals, as the cutscene audio trace reads them.
struct CutsceneAudioCounters {
    std::uint64_t queued_bytes = 0;
    std::uint64_t underruns = 0;
    std::uint64_t overfills = 0;
};

/// The review's own record: the last request it took and the front-end modes it remembers.
struct CutsceneReviewSession {
    std::uint64_t last_accepted_id = 0;
    CutsceneReviewModes modes;
    std::uint64_t entries = 0;
};

/// The image byte the asset table's offsets count from.
inline constexpr std::uint32_t review_asset_base = 0xB1880;

/// The review step at game.animseqUpdate, before the skip step: true when it changed the level
/// for a pending request, and the call is then handled (neither the skip step nor the game's
/// update runs for it).
bool start_cutscene_review(NativeRoutines& natives, guest_os::DispatchCall& call);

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
    ~NativeRoutines() {
        if (m_profiler != nullptr && m_session.function_profiler == m_profiler.get()) m_session.function_profiler = nullptr;
        detach_cutscene_pool(*this);
        if (m_session.replacements.collision == &m_collision) m_session.replacements.collision = nullptr;
    }

    /// Enters the natives into the session's hook chain, its maths leaves and call scopes; a
    /// routine whose address is 0 gets none.
    void attach();
    /// Enters the camera trigonometry's end step into the translated-call path.
    void attach(guest_os::GameCallPath& path);

    guest_os::DispatchSession& session() const noexcept { return m_session; }
    const console::RenderHookAddresses& hooks() const noexcept { return m_hooks; }
    const std::atomic<std::uint8_t>* bug_fix_switch() const noexcept { return m_bug_fix_switch; }

    /// The session's skip record, shared with the input poll; the natives' own until set-up
    /// hands them the session's.
    void share_cutscene_skip(CutsceneSkip& skip) noexcept { m_cutscene_skip = &skip; }
    /// The session's published overlay sections, where the skip finds the credits overlay;
    /// none until set-up shares them.
    void share_published_sections(const std::set<std::uint32_t>* published) noexcept { m_published = published; }
    const std::set<std::uint32_t>* published_sections() const noexcept { return m_published; }
    CutsceneSkip& cutscene_skip() noexcept { return *m_cutscene_skip; }
    bool cutscene_skip_running() const noexcept { return m_cutscene_skip->running; }
    const CutsceneRoutines& cutscene_routines() const noexcept { return m_cutscene_routines; }

    /// Review mode for the session: each pending request is taken at most once.
    void enable_cutscene_review(CutsceneReviewLinks links) { m_review = std::move(links); }
    const CutsceneReviewLinks* cutscene_review() const noexcept { return m_review ? &*m_review : nullptr; }
    CutsceneReviewSession review;
    /// The host audio's totals for the audio call trace; none until set-up hands them over.
    void share_audio_counters(std::function<CutsceneAudioCounters()> counters) { m_audio_counters = std::move(counters); }
    CutsceneAudioCounters audio_counters() const { return m_audio_counters ? m_audio_counters() : CutsceneAudioCounters{}; }

    FlightMusicChoice flight_music;
    std::uint64_t flight_tunes_answered = 0;
    std::uint64_t flight_tunes_corrected = 0;
    CutsceneSkipSession cutscene;

    NativeMathLeaves& math_leaves() noexcept { return m_math; }
    NativeCollision& collision() noexcept { return m_collision; }
    CameraTrigScope& camera_trig() noexcept { return m_camera; }

    /// The session's day/night records; the fog query at each display list's start joins the hook
    /// chain with `attach`, the overlay's routines the translated-call path with `attach(path)`.
    void share_day_night(const DayNightLinks& links) noexcept;
    const DayFogObservation& day_fog() const noexcept { return *m_day_night.observation; }
    /// The day overlay's session as the call sees it.
    DayNightSession day_night_session(const guest_os::DispatchCall& call) const;

    /// The session's presentation overlay state, which the skip and the weapon HUD write and each
    /// display list takes a copy of at game.rcpFast3d, and the copies; the natives' own until
    /// set-up hands them the session's.
    void share_presentation_overlay(PresentationOverlayState& state, PresentationOverlayDeposits& deposits) noexcept {
        m_overlay = &state;
        m_overlay_deposits = &deposits;
    }
    PresentationOverlayState& overlay_state() noexcept { return *m_overlay; }
    PresentationOverlayDeposits& overlay_deposits() noexcept { return *m_overlay_deposits; }

    /// Function-stage profiling of every dispatched call (mode 1 to 3); the session's dispatcher
    /// then calls the profiler. Mode 0 leaves it off.
    void enable_function_profiling(FunctionProfileSession session, const FunctionProfileSettings& settings);
    const FunctionStageProfiler* function_profiler() const noexcept { return m_profiler.get(); }

private:
    friend struct DayNightHooks;
    void attach_cutscene();
    void attach_day_night();
    void attach_day_night(guest_os::GameCallPath& path);

    guest_os::DispatchSession& m_session;
    console::RenderHookAddresses m_hooks;
    const std::atomic<std::uint8_t>* m_bug_fix_switch;
    NativeMathLeaves m_math{m_hooks};
    CameraTrigScope m_camera{m_hooks};
    NativeCollision m_collision;
    CutsceneSkip m_own_cutscene_skip;
    CutsceneSkip* m_cutscene_skip = &m_own_cutscene_skip;
    const std::set<std::uint32_t>* m_published = nullptr;
    CutsceneRoutines m_cutscene_routines;
    std::optional<CutsceneReviewLinks> m_review;
    std::function<CutsceneAudioCounters()> m_audio_counters;
    DayFogObservation m_own_day_fog;
    DayNightLinks m_day_night{&m_own_day_fog};
    std::optional<std::uint32_t> m_day_section;
    std::array<DayRoutineCall, 3> m_day_calls{};   // the fog and fade routines' arguments at entry
    std::unique_ptr<FunctionStageProfiler> m_profiler;
    PresentationOverlayState m_own_overlay;
    PresentationOverlayDeposits m_own_overlay_deposits;
    PresentationOverlayState* m_overlay = &m_own_overlay;
    PresentationOverlayDeposits* m_overlay_deposits = &m_own_overlay_deposits;
};

}  // namespace zvk::game
