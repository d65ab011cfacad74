/*
 * Lets the dispatcher's per-call steps see the monitored devices and the host audio output through
 * the session's State, and hands those steps their switches. The device queries look up the MMIO
 * monitor pointer at the time of each call, so a monitor installed after the port was made is
 * seen, and a null one gives an empty answer. wire_call_steps fills the shared call-step state
 * from the settings first and only then adds the steps to the dispatcher's table.
 */
#include "boot/call_step_port.h"

#include "boot/environment_table.h"
#include "boot/session_state.h"

namespace zvk::boot::native::detail {
namespace {

class SessionCallStepPort final : public guest_os::CallStepPort {
public:
    // Only a reference is kept, so the State has to outlive every use of the port.
    explicit SessionCallStepPort(State& state) : m_state(state) {}

    bool monitor_present() override { return m_state.os_state.mmio_monitor != nullptr; }
    // Two cases give nullopt: there is no monitor, or the AI model refuses the offset. The
    // starting 0 therefore never reaches the caller as if it were a register value.
    std::optional<std::uint32_t> ai_register(std::uint32_t offset) override {
        const console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        std::uint32_t value = 0;
        if (monitor == nullptr || !console::ai_register_read(monitor->models().ai, offset, m_state.timing.clock, value))
            return std::nullopt;
        return value;
    }
    // An end time is given only while a buffer is playing. With busy at 0 the model's end_time is
    // ignored and the answer is 0, the same as without a monitor.
    std::uint64_t ai_buffer_end() override {
        const console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        if (monitor == nullptr || monitor->models().ai.busy == 0) return 0;
        return monitor->models().ai.end_time;
    }
    guest_os::HostAudioTotals host_audio() override {
        const audio::HostAudioOutput& out = m_state.host_audio;
        // The braces fill the totals by position, so this order has to follow the order of the
        // fields in HostAudioTotals.
        return {out.queued_bytes(), out.total_queued_bytes(), out.consumed_bytes(), out.rate(), out.started()};
    }
    bool native_rom_completion() override {
        const console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        return monitor != nullptr && monitor->models().native_rom_completion != 0;
    }
    bool pi_idle() override {
        const console::MmioMonitor* monitor = m_state.os_state.mmio_monitor;
        // A missing monitor counts as not idle, so a caller that waits for an idle PI does not go
        // ahead without a device.
        if (monitor == nullptr) return false;
        const console::PiDevice& pi = monitor->models().pi;
        // A finished transfer whose interrupt is still pending leaves the device not idle: busy 0
        // with interrupt 1 gives false.
        return pi.busy == 0 && pi.interrupt == 0;
    }
    void count_pi_dma() override {
        // Without a monitor the transfer goes uncounted.
        if (console::MmioMonitor* monitor = m_state.os_state.mmio_monitor) monitor->models().pi.rom_transfers += 1;
    }
    void support_log(std::string_view tag) override { diagnostics::append_support_log(tag); }

private:
    State& m_state;
};

// A fixture variable of 1 to 15 characters; anything else counts as unset.
std::optional<std::string> fixture_text(const Environment& env, std::string_view name) {
    EnvironmentValue value = env.read(name);
    // The length limit is inclusive: "294" passes with 3 characters, 15 still pass and 16 read as
    // unset. A failed read is treated like an absent variable, with no error raised.
    if (!value.present || value.failed || value.text.empty() || value.text.size() > 15) return std::nullopt;
    // The text is a member of a local, which a plain return would copy; the move hands its buffer
    // over.
    return std::move(value.text);
}

}  // namespace

void wire_call_steps(State& state, const SessionSettings& settings, const Environment& env,
                     guest_os::CallStepPort& port) {
    guest_os::CallStepState& steps = state.dispatch.call_steps;
    const ProfilingSettings& profiling = settings.profiling;
    const PointProbeSettings& points = settings.point_probes;
    steps.native_math_leaves = settings.native_timing.resident_math;
    steps.native_rom_api = profiling.native_rom_api;
    steps.native_audio_source = profiling.native_audio_source;
    steps.native_audio_playback = profiling.native_audio_playback;
    steps.timing_test_fixture = settings.original_timing.timing_test_fixture;
    // One active probe source is enough to turn this on. A focus range alone does it, even with no
    // point-probe addresses.
    steps.probe_traces_on = settings.update_probes.focus.has_value() || !points.pcs.empty() || points.device_events ||
                            points.eret_transfers || points.instruction_effect_update.has_value();
    steps.fixture_destination = fixture_text(env, "VORNE_FIXTURE_DESTINATION");
    steps.fixture_group = fixture_text(env, "VORNE_FIXTURE_GROUP");
    // Pointer and length are taken now, so the session's game image must be loaded before this
    // call and its storage must stay in place while the steps use it.
    steps.image = {state.game_image.data(), state.game_image.size()};
    // The steps keep the port's address and do not own it, so the caller has to hold the port for
    // as long as they can run.
    steps.port = &port;
    // The navigation mod's step, the renderer's call scopes, the native math leaves and host
    // rumble belong to subsystems this build lacks: their services stay null and do nothing.
    guest_os::add_call_steps(state.dispatch.steps);
}

std::unique_ptr<guest_os::CallStepPort> make_call_step_port(State& state) {
    return std::make_unique<SessionCallStepPort>(state);
}

}  // namespace zvk::boot::native::detail
