#pragma once
// The session's translated-call path: its cold overlay state over the session's memory and game
// image, the update-window probes over the probe files set-up opened, the call profiling and the
// native replacements, the path installed as the dispatcher's, and its native clock work.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/call_profiling.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/native_clock_work.h"
#include "runtime/guest_os/translated_call_path.h"
#include "runtime/guest_os/update_window_probes.h"

namespace zvk::execution {
class GeneratedOverlayRegistry;
}

namespace zvk::guest_os {

class BatonExecutor;

/// The records the path is built over and the session records it is kept in; the session owns
/// them, in the order it declares them.
struct TranslatedCallSession {
    DispatchSession& dispatch;
    ColdOverlayState& overlays;
    execution::ExecutionSession& execution;
    execution::CpuTimingState& timing;
    std::span<const std::uint8_t> game_image;
    diagnostics::GameplayTrace& gameplay_trace;
    /// The session's MMIO monitor, once set-up installed it.
    console::MmioMonitor* const& monitor;
    std::unique_ptr<UpdateRecords>& update_records;
    std::unique_ptr<UpdateWindowProbes>& update_probes;
    std::unique_ptr<GameCallPath>& call_path;
    std::unique_ptr<CallProfiling>& call_profiling;
    std::unique_ptr<NativeClockHost>& clock_host;
    std::unique_ptr<NativeClockWork>& clock_work;
};

/// The update-window probes' settings and files, and the focused updates of the update hashes.
struct CallPathSettings {
    UpdateWindowSettings window;
    UpdateWindowFiles files;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> focus;   // only with the update hashes on
};

/// After the dispatcher's links are set and the probe files are open: the path over `registry`
/// (may be null), with `records` as the session's update records, installed as the dispatcher's.
/// The game's work joins the path's stages afterwards, each in stages of its own.
void install_translated_call_path(const TranslatedCallSession& session, const CallPathSettings& settings,
                                  std::unique_ptr<UpdateRecords> records, execution::GeneratedOverlayRegistry* registry);

/// The call profiling's and the cold overlay loads' settings, and the monitor's page profile.
struct ProfilingWorkSettings {
    bool cpu_costs = false;
    bool function_profile = false;
    bool native_recovery = true;
    bool resident_math = false;
    bool native_cache_all = false;
    bool update_cycles = false;
    bool mmio_profile = false;
    NativeClockSettings clock;
};

/// Once the timing model's and the profiling settings are read: the settings of the path's call
/// profiling, of the cold overlay loads' cost timing and of the monitor's page profile, and the
/// path's native clock work over `host`.
void install_native_clock_work(const TranslatedCallSession& session, const ProfilingWorkSettings& settings,
                               std::unique_ptr<NativeClockHost> host);

/// Once the guest run has its transport: the call profiling samples and times its executor.
void attach_guest_transport(CallProfiling& profiling, const BatonExecutor& executor) noexcept;

}  // namespace zvk::guest_os
