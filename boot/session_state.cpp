#include "boot/session_state.h"

#include <optional>

#include "platform/environment.h"

namespace zvk::boot::native::detail {

State* session_state_pointer = nullptr;

namespace {

constexpr const char* cutscene_flash_capture_variable = "ZVK_DIAGNOSTIC_CUTSCENE_FLASH_CAPTURE";

void trap_session(void* data, std::string_view category, std::string_view operation,
                  std::uint32_t guest_target) noexcept {
    diagnostics::fail_closed_trap(*static_cast<diagnostics::TrapSession*>(data), category, operation, guest_target);
}

bool switch_on(const char* name) {
    const std::optional<std::string> value = platform::get_environment(name);
    return value && *value == "1";
}

}  // namespace

State::State() : snapshots(nullptr, snapshot_submission_limit) {
    execution::attach_execution_session(timing, execution);
    execution.trap = {&trap_session, &trap};
    trap.input_record = &input_record;
    trap.timing_trace = &timing_trace;
    trap.gameplay_trace = &gameplay_trace;
    cutscene_flash_capture = switch_on(cutscene_flash_capture_variable);
    // Last step of construction: no device deadline until the first slow-path pass sets one.
    timing.deadline = ~0ull;
}

State::~State() = default;

void publish_session(State& state) noexcept {
    session_state_pointer = &state;
    session_timing_pointer = &state.timing;
}

}  // namespace zvk::boot::native::detail
