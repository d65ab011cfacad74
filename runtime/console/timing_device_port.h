/*
 * Declares the adapter through which the timing model reaches the devices without including the
 * monitor's own headers. It holds a reference and a pointer and nothing else, so making one is
 * cheap and two ports over one monitor see the same state.
 */
#pragma once
// The MMIO monitor and its device models as the CPU timing model sees them: deadlines, interrupt
// bits, the RSP task launch and completion, the VI line clock and the flash step.

#include <cstdint>

#include "runtime/execution/execution.h"

namespace zvk::console {

// Forward declarations are enough because the class holds only a reference and a pointer; the
// source file includes the full types.
class MmioMonitor;
struct SaveBinding;

// Calls on an absent thing answer with nullopt, false or an unarmed deadline; the flash step
// answers with the text of the refusal.
class TimingDevicePort final : public execution::DevicePort {
public:
    /// `saves` is the session's flash save binding, null when there is none.
    TimingDevicePort(MmioMonitor& monitor, SaveBinding* saves) noexcept : m_monitor(monitor), m_saves(saves) {}

    bool any_device_activity() const noexcept override;
    bool direct_sp_access_ready() const noexcept override;
    std::optional<std::uint32_t> sp_register_read(std::uint32_t page, std::uint32_t offset) noexcept override;
    bool sp_register_write(std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept override;
    bool mi_mask_access_ready() const noexcept override;
    std::uint32_t mi_interrupt_bits() const noexcept override;
    std::uint32_t mi_mask() const noexcept override;
    void set_mi_mask(std::uint32_t mask) noexcept override;
    void record_mmio_access(std::uint32_t page, std::uint32_t address, execution::MmioAccessKind kind) noexcept override;
    void count_direct_access(execution::DirectAccess access) noexcept override;
    void increment_device_epoch() noexcept override;
    void set_last_write(std::uint32_t page, std::uint32_t offset, std::uint32_t value) noexcept override;
    std::optional<std::uint32_t> repeatable_read(std::uint32_t address) const noexcept override;
    void repeat_read(std::uint64_t count) noexcept override;

    execution::DeviceDeadline deadline(execution::EventSource source) const noexcept override;
    execution::DeviceDeadline flash_deadline() const noexcept override;
    // Overrides the base class walk for speed and must return the same value.
    std::uint64_t earliest_deadline() const noexcept override;
    // Acts on the rsp and rdp sources only, as does disarm_deadline.
    void arm_deadline(execution::EventSource source, std::uint64_t clock) noexcept override;
    void disarm_deadline(execution::EventSource source) noexcept override;
    void raise_mi_interrupt(std::uint32_t bits) noexcept override;
    bool advance_vi(std::uint64_t clock) noexcept override;
    // Works on a copy of the line clock, so the model does not move.
    std::optional<execution::ViImageState> vi_image_at(std::uint64_t clock) const noexcept override;
    void complete_transfer(execution::EventSource source, std::uint64_t clock) noexcept override;
    bool complete_rsp_task() noexcept override;
    // Call after complete_transfer or complete_rsp_task, which leave the MI bits as they were.
    void sync_mi_interrupts() noexcept override;
    std::optional<execution::RspLaunch> pending_rsp_launch() const noexcept override;
    void clear_rsp_launch() noexcept override;
    const char* device_error() const noexcept override;
    void check_device_failure(std::uint32_t pc) noexcept override;
    const char* step_flash(std::uint64_t clock) noexcept override;
    bool flash_completion_unsaved() const noexcept override;

    std::optional<execution::SiTransferRegisters> si_transfer() const noexcept override;
    std::optional<execution::PiTransferRegisters> pi_transfer() const noexcept override;
    std::optional<std::array<std::uint8_t, execution::pif_ram_size>> pif_ram() const noexcept override;

private:
    // Not owned; the monitor must outlive the port.
    MmioMonitor& m_monitor;
    // Not owned, and may be null, in which case step_flash refuses.
    SaveBinding* m_saves;
};

}  // namespace zvk::console
