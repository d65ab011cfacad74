#pragma once
// The session's side of the native OS device services: the console model port over the MMIO
// monitor and the game image, and the device services linked to the session's records and to its
// RSP task bridge (the graphics bridge's).

#include <cstdint>
#include <memory>
#include <span>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/native_devices.h"

namespace zvk::guest_os {

class MonitorConsolePort final : public guest_os::ConsolePort {
public:
    MonitorConsolePort(console::MmioMonitor& monitor, std::span<const std::uint8_t> rom) noexcept
        : m_monitor(monitor), m_rom(rom) {}
    std::span<const std::uint8_t> rom_image() const override { return m_rom; }
    guest_os::SpModelView sp_model() const override;
    void finish_sp_task(std::uint32_t status) override;
    bool pif_status_present() const override { return m_monitor.pif_access_allowed(); }
    bool pif_boot_terminated() const override { return m_monitor.pif_boot_done(); }
    std::optional<std::uint32_t> mi_interrupt_mask() const override;

private:
    console::MmioMonitor& m_monitor;
    std::span<const std::uint8_t> m_rom;
};

/// The ports a native OS session owns; they outlive the dispatcher's use of them.
struct NativeDevicePorts {
    std::unique_ptr<MonitorConsolePort> console;
    std::unique_ptr<RspTaskBridge> rsp;   // the session's, given before the services are wired
};

/// What the device services read and write of the session besides its ports.
struct NativeDeviceLinks {
    std::span<const std::uint8_t> game_image;
    diagnostics::GameplayTrace* trace = nullptr;   // null while the gameplay trace is off
    const execution::GuestProgress* progress = nullptr;
    console::SaveBinding* saves = nullptr;
    const bool* input_replay_active = nullptr;
};

/// Registers the device services and links them to the session: the ports, the flash save, the
/// overlay state over guest RAM at `ram` and the input replay. False when a service is taken.
bool wire_native_devices(DispatchSession& dispatch, ColdOverlayState& overlays, console::MmioMonitor& monitor,
                         std::uint8_t* ram, const NativeDeviceLinks& links, NativeDevicePorts& ports);

}  // namespace zvk::guest_os
