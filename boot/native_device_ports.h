#pragma once
// The session's side of the native OS device services: the console model port over the MMIO
// monitor and the game image, and the RSP task bridge over the graphics and audio task bridges.

#include <cstdint>
#include <memory>
#include <span>

#include "boot/session_state.h"
#include "runtime/console/console.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::boot::native::detail {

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

class SessionRspBridge final : public guest_os::RspTaskBridge {
public:
    explicit SessionRspBridge(State& state) noexcept : m_state(state) {}
    // The scene capture record does not exist in this build, so every task is prepared in full.
    bool scene_capture_preparation() const override { return false; }
    bool prepare_graphics_stages(const guest_os::GuestMemoryView& ram) override;
    void append_empty_scene() override {}
    std::size_t scene_records() const override { return m_state.graphics_state.pending_stages.size(); }
    bool last_scene_unsubmitted() const override {
        const auto& queue = m_state.graphics_state.pending_stages;
        return !queue.empty() && queue.back().skipped == 0;
    }
    guest_os::GraphicsDiagnosticRecord diagnostic() const override;
    void submit_graphics_task(std::uint32_t guest_address, std::uint32_t flag) override;
    bool run_audio_task(const guest_os::GuestMemoryView& ram) override;

private:
    State& m_state;
};

/// The ports a native OS session owns; they outlive the dispatcher's use of them.
struct NativeDevicePorts {
    std::unique_ptr<MonitorConsolePort> console;
    std::unique_ptr<SessionRspBridge> rsp;
};

/// Registers the device services and links them to the session: the ports, the flash save, the
/// overlay state over guest RAM at `ram` and the input replay. False when a service is taken.
bool wire_native_devices(State& state, console::MmioMonitor& monitor, std::uint8_t* ram, NativeDevicePorts& ports);

}  // namespace zvk::boot::native::detail
