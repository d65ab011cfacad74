#include "boot/session_state.h"

#include <optional>

#include "platform/environment.h"
#include "platform/process.h"

namespace zvk::boot::native::detail {

State* session_state_pointer = nullptr;

namespace {


void trap_session(void* data, std::string_view category, std::string_view operation,
                  std::uint32_t guest_target) noexcept {
    diagnostics::fail_closed_trap(*static_cast<diagnostics::TrapSession*>(data), category, operation, guest_target);
}

}  // namespace

State::State(const SessionRecordSettings& settings, zvk::audio::AudioDeviceCalls& audio_calls)
    : snapshots(nullptr, snapshot_submission_limit), host_audio(audio_calls) {
    execution::attach_execution_session(timing, execution);
    execution.trap = {&trap_session, &trap};
    // One record of retraces, polls and updates and one of the RSP tasks: the dispatcher
    // advances the execution session's.
    dispatch.share_execution_records(execution.progress, execution.rsp);
    trap.input_record = &input_record;
    trap.timing_trace = &timing_trace;
    trap.gameplay_trace = &gameplay_trace;
    cutscene_flash_capture = settings.cutscene_flash_capture;
    // Last step of construction: no device deadline until the first slow-path pass sets one.
    timing.deadline = ~0ull;
}

State::~State() = default;

void publish_session(State& state) noexcept {
    session_state_pointer = &state;
    session_timing_pointer = &state.timing;
}

diagnostics::HashSession hash_session(const State& state) noexcept {
    const execution::GuestProgress& progress = state.execution.progress;
    diagnostics::HashSession hash;
    hash.rdram = state.timing.rdram;
    hash.player_actor = state.dispatch.call_steps.player_actor;
    hash.vi_retraces = progress.vi_retraces;
    hash.controller_polls = progress.controller_polls;
    hash.completed_updates = progress.completed_updates;
    hash.controller_get_data_calls = state.dispatch.controller_get_data_calls;
    return hash;
}

}  // namespace zvk::boot::native::detail
