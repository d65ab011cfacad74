/*
 * Builds the work a translated guest call passes through and leaves each object in the session's
 * own slot. The probes, path and profiling are created and joined first, then the path is linked
 * into the dispatcher. The clock step comes second, because it dereferences the profiling and path
 * slots the first step fills. The executor is handed to the profiling separately, as a plain
 * pointer.
 */
#include "runtime/guest_os/translated_call_wiring.h"

#include <utility>

#include "runtime/guest_os/native_replacements.h"

namespace zvk::guest_os {

void install_translated_call_path(const TranslatedCallSession& session, const CallPathSettings& settings,
                                  std::unique_ptr<UpdateRecords> records, execution::GeneratedOverlayRegistry* registry) {
    ColdOverlayState& overlays = session.overlays;
    overlays.window = session.timing.rdram;
    overlays.ram = {session.timing.rdram, execution::rdram_size, host_order_words};
    overlays.game_image = session.game_image;
    overlays.trace = session.gameplay_trace.recording() ? &session.gameplay_trace : nullptr;
    overlays.progress = &session.execution.progress;

    DispatchSession& dispatch = session.dispatch;
    // Without both the hashes and a focus pair, the dispatcher's focus window keeps its earlier
    // value.
    if (settings.window.update_hashes && settings.focus)
        dispatch.focus_window = {settings.focus->first, settings.focus->second};
    // The records enter their slot before the probes take a raw pointer from it; built earlier,
    // the probes would get the slot's old contents.
    session.update_records = std::move(records);
    session.update_probes =
        std::make_unique<UpdateWindowProbes>(dispatch, settings.window, settings.files, session.update_records.get());

    session.call_path = std::make_unique<GameCallPath>(dispatch, overlays, registry);
    GameCallPath& path = *session.call_path;
    session.update_probes->attach_before_call(path);
    add_standard_call_work(path);
    session.call_profiling = std::make_unique<CallProfiling>(dispatch, &session.execution, session.monitor);
    session.call_profiling->attach(path);
    add_native_replacements(path);
    session.update_probes->attach_after_call(path);
    // The dispatcher gets a borrowed pointer once the work above is attached; ownership stays with
    // the session, so the path must outlive its use there.
    dispatch.translated_calls = &path;
}

void install_native_clock_work(const TranslatedCallSession& session, const ProfilingWorkSettings& settings,
                               std::unique_ptr<NativeClockHost> host) {
    // The profiling settings are read after the path is installed: the cold overlay loads learn
    // of the cost profiling here.
    session.overlays.cpu_costs_enabled = settings.cpu_costs;
    CallProfiling& profiling = *session.call_profiling;
    profiling.function_profile = settings.function_profile;
    profiling.native_recovery = settings.native_recovery;
    profiling.resident_math = settings.resident_math;
    profiling.native_cache_all = settings.native_cache_all;
    profiling.update_cycles = settings.update_cycles;
    // Page profiling needs the monitor installed by now, since it is dereferenced here.
    if (settings.mmio_profile) {
        session.monitor->set_profile(true);
        session.gameplay_trace.record("mmio-profile-meta", {console::mmio_profile_frequency, console::device_page_count});
    }
    GameCallPath& path = *session.call_path;
    if (settings.cpu_costs) profiling.attach_costs(path);
    // The host must be non-null and in its slot first: the clock work is constructed from a
    // reference to it.
    session.clock_host = std::move(host);
    session.clock_work = std::make_unique<NativeClockWork>(session.dispatch, session.execution, session.monitor,
                                                           settings.clock, *session.clock_host);
    session.clock_work->attach(path);
}

void attach_guest_transport(CallProfiling& profiling, const BatonExecutor& executor) noexcept {
    // Only the address is kept, so the executor must outlive the profiling's use of it.
    profiling.executor = &executor;
}

}  // namespace zvk::guest_os
