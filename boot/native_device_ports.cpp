/*
 * Connects the native services to the console models and session state. wire_native_devices
 * registers the service groups, then builds the console port and the RSP bridge and stores
 * pointers to them in the dispatch session's device state. Through those pointers the port reads
 * and settles the monitor's SP and MI state, while the bridge hands graphics and audio tasks on to
 * the functions that take the whole session state.
 */
#include "boot/native_device_ports.h"

#include "boot/audio_task_bridge.h"
#include "boot/graphics_bridge.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {

guest_os::SpModelView MonitorConsolePort::sp_model() const {
    const console::SpModel& sp = m_monitor.models().sp;
    // The second value, busy, holds from the launch on: a pending launch counts even before the
    // task itself is marked busy.
    return {sp.model_on != 0, sp.launch.pending != 0 || sp.task.busy != 0, sp.status.status, sp.dma_transfers};
}

// Leaves the SP model as a finished task would: the caller's status word stored whole, no
// interrupt pending in the model and the MI's SP line low.
void MonitorConsolePort::finish_sp_task(std::uint32_t status) {
    console::SpModel& sp = m_monitor.models().sp;
    sp.status.status = status;
    sp.status.interrupt = 0;
    // The task ran natively: no launch is left for the timing model to run again.
    sp.launch.pending = 0;
    sp.task.busy = 0;
    m_monitor.set_mi_interrupt(execution::mi_line::sp, false);
}

std::optional<std::uint32_t> MonitorConsolePort::mi_interrupt_mask() const {
    // An empty result means the mask is not ready yet, which a caller must tell apart from a ready
    // mask of 0.
    if (!m_monitor.mi_mask_ready()) return std::nullopt;
    return m_monitor.mi_mask();
}

bool wire_native_devices(State& state, console::MmioMonitor& monitor, std::uint8_t* ram, NativeDevicePorts& ports) {
    guest_os::DispatchSession& dispatch = state.dispatch;
    guest_os::NativeServiceTable& table = dispatch.native_services;
    // The chain stops at the first group that fails, so on false the earlier groups stay
    // registered while the ports and device pointers are untouched.
    if (!guest_os::register_pi_services(table) || !guest_os::register_controller_services(table) ||
        !guest_os::register_flash_services(table) || !guest_os::register_rsp_services(table) ||
        !guest_os::register_memory_services(table))
        return false;
    ports.console = std::make_unique<MonitorConsolePort>(monitor, state.game_image);
    ports.rsp = std::make_unique<SessionRspBridge>(state);
    guest_os::ColdOverlayState& overlays = state.cold_overlay;
    overlays.window = ram;
    overlays.ram = {ram, execution::rdram_size, guest_os::host_order_words};
    overlays.game_image = state.game_image;
    // Decided once, here: a trace that starts recording after the wiring is not picked up by the
    // overlays.
    overlays.trace = state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
    overlays.progress = &state.execution.progress;
    guest_os::NativeDeviceState& devices = dispatch.devices;
    // The device state gets plain pointers; ports keeps ownership and must outlive every use of
    // them, as must state.
    devices.console = ports.console.get();
    devices.rsp_bridge = ports.rsp.get();
    devices.saves = &state.saves;
    devices.overlays = &overlays;
    devices.input_replay_active = &state.replay_source.active;
    return true;
}

bool SessionRspBridge::prepare_graphics_stages(const guest_os::GuestMemoryView& ram) {
    return detail::prepare_graphics_stages(m_state, ram, m_state.dispatch.rsp_tasks().loaded_task);
}

guest_os::GraphicsDiagnosticRecord SessionRspBridge::diagnostic() const {
    const GraphicsState& g = m_state.graphics_state;
    const graphics::MaterializeReject& r = g.materialize_reject;
    guest_os::GraphicsDiagnosticRecord record;
    // The order is positional: result, two task words, then the reject's reason, address, words,
    // parent and block fields.
    record.values = {g.last_graphics_result, g.last_task[4],    g.last_task[5],     r.reason,
                     r.address,              r.word0,           r.word1,            r.parent_address,
                     r.parent_word0,         r.parent_word1,    r.block_address,    r.parent_segment_base};
    record.frame_count = g.graphics_tasks;
    record.task_words = {g.last_task[4], g.last_task[5]};
    return record;
}

void SessionRspBridge::submit_graphics_task(std::uint32_t guest_address, std::uint32_t flag) {
    detail::submit_graphics_task(m_state, guest_address, flag != 0);
}

bool SessionRspBridge::run_audio_task(const guest_os::GuestMemoryView& ram) { return detail::run_audio_task(m_state, ram); }

}  // namespace zvk::boot::native::detail
