/*
 * Joins the native device services to one session. `wire_native_devices` registers the service
 * groups first and only then points the overlay and device state at guest RAM and at objects the
 * caller keeps alive. From then on the services see the console model through the port, which
 * condenses monitor state into a view and writes a finished RSP task back.
 */
#include "runtime/guest_os/native_device_ports.h"

#include "runtime/execution/execution.h"

namespace zvk::guest_os {

SpModelView MonitorConsolePort::sp_model() const {
    const console::SpModel& sp = m_monitor.models().sp;
    // A launch not yet taken up counts as started, just as a busy task does.
    return {sp.model_on != 0, sp.launch.pending != 0 || sp.task.busy != 0, sp.status.status, sp.dma_transfers};
}

void MonitorConsolePort::finish_sp_task(std::uint32_t status) {
    console::SpModel& sp = m_monitor.models().sp;
    sp.status.status = status;
    sp.status.interrupt = 0;
    // The task ran natively: no launch is left for the timing model to run again.
    sp.launch.pending = 0;
    sp.task.busy = 0;
    // The MI line drops together with the interrupt flag, or MI would go on signalling a finished
    // task.
    m_monitor.set_mi_interrupt(execution::mi_line::sp, false);
}

std::optional<std::uint32_t> MonitorConsolePort::mi_interrupt_mask() const {
    if (!m_monitor.mi_mask_ready()) return std::nullopt;
    return m_monitor.mi_mask();
}

bool wire_native_devices(DispatchSession& dispatch, ColdOverlayState& overlays, console::MmioMonitor& monitor,
                         std::uint8_t* ram, const NativeDeviceLinks& links, NativeDevicePorts& ports) {
    NativeServiceTable& table = dispatch.native_services;
    // Stops at the first group refused, before any state is linked.
    if (!register_pi_services(table) || !register_controller_services(table) || !register_flash_services(table) ||
        !register_rsp_services(table) || !register_memory_services(table))
        return false;
    ports.console = std::make_unique<MonitorConsolePort>(monitor, links.game_image);
    overlays.window = ram;
    overlays.ram = {ram, execution::rdram_size, host_order_words};
    overlays.game_image = links.game_image;
    overlays.trace = links.trace;
    overlays.progress = links.progress;
    NativeDeviceState& devices = dispatch.devices;
    devices.console = ports.console.get();
    // Stays null when the caller gave no bridge.
    devices.rsp_bridge = ports.rsp.get();
    devices.saves = links.saves;
    devices.overlays = &overlays;
    devices.input_replay_active = links.input_replay_active;
    return true;
}

}  // namespace zvk::guest_os
