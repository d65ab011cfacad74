/*
 * Answers the per-call steps' questions about the console model from the MMIO monitor, the guest
 * clock and a host audio callback, and wires the steps into a dispatch session. Each query loads
 * the monitor pointer anew and has a fixed answer while it is null: no value, zero or false. The
 * wiring stores a view of the image and the port's address without owning either, so both must
 * outlive the calls dispatched.
 */
#include "runtime/guest_os/call_step_port.h"

#include <utility>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::guest_os {
namespace {

class SessionCallStepPort final : public CallStepPort {
public:
    SessionCallStepPort(console::MmioMonitor* const& monitor, const execution::CpuTimingState& timing,
                        std::function<HostAudioTotals()> host_audio)
        : m_monitor(monitor), m_timing(timing), m_host_audio(std::move(host_audio)) {}

    bool monitor_present() override { return m_monitor != nullptr; }
    // Empty both without a monitor and when the audio model refuses the offset; callers choose
    // their own substitute.
    std::optional<std::uint32_t> ai_register(std::uint32_t offset) override {
        const console::MmioMonitor* monitor = m_monitor;
        std::uint32_t value = 0;
        if (monitor == nullptr || !console::ai_register_read(monitor->models().ai, offset, m_timing.clock, value))
            return std::nullopt;
        return value;
    }
    std::uint64_t ai_buffer_end() override {
        const console::MmioMonitor* monitor = m_monitor;
        if (monitor == nullptr || monitor->models().ai.busy == 0) return 0;
        return monitor->models().ai.end_time;
    }
    // An empty callback gives default totals, since calling an empty `std::function` would throw.
    HostAudioTotals host_audio() override { return m_host_audio ? m_host_audio() : HostAudioTotals{}; }
    bool native_rom_completion() override {
        const console::MmioMonitor* monitor = m_monitor;
        return monitor != nullptr && monitor->models().native_rom_completion != 0;
    }
    // A missing monitor counts as not idle. A transfer that has ended but whose interrupt is still
    // set does not count as idle either.
    bool pi_idle() override {
        const console::MmioMonitor* monitor = m_monitor;
        if (monitor == nullptr) return false;
        const console::PiDevice& pi = monitor->models().pi;
        return pi.busy == 0 && pi.interrupt == 0;
    }
    void count_pi_dma() override {
        if (console::MmioMonitor* monitor = m_monitor) monitor->models().pi.rom_transfers += 1;
    }
    void support_log(std::string_view tag) override { diagnostics::append_support_log(tag); }

private:
    // A reference to the session's pointer variable, not a copy of its value: a copy taken before
    // set-up would stay null for good.
    console::MmioMonitor* const& m_monitor;
    const execution::CpuTimingState& m_timing;
    std::function<HostAudioTotals()> m_host_audio;
};

}  // namespace

void wire_call_steps(DispatchSession& dispatch, std::span<const std::uint8_t> image, CallStepPort& port) {
    CallStepState& steps = dispatch.call_steps;
    steps.image = {image.data(), image.size()};
    steps.port = &port;
    // The navigation mod's step, the renderer's call scopes, the native math leaves and host
    // rumble are their subsystems' to set (the navigation tick's set-up, the natives); until then
    // they stay null and do nothing.
    add_call_steps(dispatch.steps);
}

std::unique_ptr<CallStepPort> make_call_step_port(console::MmioMonitor* const& monitor,
                                                  const execution::CpuTimingState& timing,
                                                  std::function<HostAudioTotals()> host_audio) {
    return std::make_unique<SessionCallStepPort>(monitor, timing, std::move(host_audio));
}

}  // namespace zvk::guest_os
