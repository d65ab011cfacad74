#pragma once
// The navigation tick: after every game main update while the navigation mod or the live output is
// on, it refreshes the dialogue snapshot, lists the game's objects, reads the route command, runs
// the controllers with their sample rows, and every sixth tick publishes `mesh.json` and
// `live.json`. A failed game-data read is counted in `invalid_reads`, never thrown.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "boot/services/config_file_reader.h"
#include "game/bindings/live_export.h"
#include "runtime/diagnostics/async_bounded_trace.h"
#include "runtime/diagnostics/fail_closed_trap.h"
#include "runtime/diagnostics/gameplay_trace.h"
#include "runtime/guest_os/call_steps.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

/// What one tick works on; the session fills it once at set-up.
struct NavigationTickSession {
    NavigationState* navigation = nullptr;
    LiveFiles* live = nullptr;
    RamView ram;
    bool word_order = true;
    /// The game data the tick reads through; null: the data linked into the program.
    GameDataCheck* check = nullptr;
    LoadedOverlays overlays;
    /// The sample sinks set-up opened (only with the navigation mod); null when not open.
    diagnostics::AsyncBoundedTrace* movement_samples = nullptr;
    diagnostics::AsyncBoundedTrace* jump_samples = nullptr;
    diagnostics::GameplayTrace* trace = nullptr;
    bool stage_profiling = false;
    const std::uint64_t* vi_retraces = nullptr;
    const std::uint64_t* controller_polls = nullptr;
    /// The wall clock in ms since 1970.
    std::function<std::int64_t()> now_ms;
    /// The live command reader's newest values (the five files of `live_command`); null before
    /// its first pass.
    std::function<boot::services::ConfigFileValues()> command_values;
    /// The last texts of `give-weapons.txt` and `give-tavro.txt` handled.
    std::array<std::string, 2>* mod_texts = nullptr;
    /// The diagnostic exit warp's retrace, when set-up accepted one; it ends the run through `trap`
    /// when the level does not qualify.
    std::optional<std::uint64_t> diagnostic_warp_vi;
    bool diagnostic_warp_done = false;
    diagnostics::TrapSession* trap = nullptr;
};

/// One tick; does nothing unless navigation or live output is enabled.
void run_navigation_tick(NavigationTickSession& session);

/// Handles changed gift files once each; with `refresh` (the launcher's pause, where no tick
/// runs) an applied gift writes `live.json` at once.
void apply_live_mod_requests(NavigationTickSession& session, bool refresh);

/// The mods at the dispatcher's navigation step: the room change with its `live.json` at
/// `game.mainChangeLevel`, a pending exit warp at `game.controlPlayer` and instant kill at the
/// squaddie control routine.
class NavigationHooks final : public guest_os::NavigationStep {
public:
    explicit NavigationHooks(NavigationTickSession& session) : m_session(session) {}
    bool active() const override;
    void run(guest_os::DispatchCall& call) override;

private:
    NavigationTickSession& m_session;
};

/// Queues one row, which must end in a line feed; a row that does not fit is the sink's drop.
void submit_sample_row(diagnostics::AsyncBoundedTrace& sink, std::string row);

/// Runs the tick after every call of `main_update`, in the path's navigation-tick stage, and
/// infinite health after every `game.controlPlayer`, in its player-update stage.
void attach_navigation_tick(guest_os::GameCallPath& path, NavigationTickSession& session, std::uint32_t main_update);

}  // namespace zvk::game
