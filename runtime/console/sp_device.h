#pragma once
// The signal processor's registers as the CPU sees them: halt and release (a release launches an
// RSP task that the timing slow path runs), DMA from RAM into SP memory, and the status word.

#include <array>
#include <cstdint>

#include "runtime/console/guest_address_space.h"

namespace zvk::console {

class MmioMonitor;

namespace sp_reg {
inline constexpr std::uint32_t mem_addr = 0x00, dram_addr = 0x04, rd_len = 0x08, wr_len = 0x0C, status = 0x10,
                               dma_full = 0x14, dma_busy = 0x18, semaphore = 0x1C;
inline constexpr std::uint32_t pc = 0x00;  // on the SP PC page
}  // namespace sp_reg

namespace sp_status {
inline constexpr std::uint32_t halt = 0x001, broke = 0x002, dma_busy = 0x004, dma_full = 0x008, io_full = 0x010,
                               single_step = 0x020, interrupt_on_break = 0x040, signal_0 = 0x080,
                               signal_2 = 0x200;
/// Halted with no DMA or I/O flag: the only state in which the SP takes DMA and PC writes.
inline constexpr std::uint32_t idle_mask = 0x1D;
/// What a finished task leaves: halt, broke and signal 2.
inline constexpr std::uint32_t task_done = 0x203;
}  // namespace sp_status

inline constexpr std::size_t sp_memory_size = 0x2000;  // data memory, then instruction memory

struct SpStatusRecord {
    std::uint32_t status = 0;
    std::uint8_t interrupt = 0;
    std::uint8_t enabled = 0;
};

struct SpTaskLaunch {
    std::uint64_t time = 0;
    std::uint8_t pending = 0;
};
struct DeviceCompletion {
    std::uint64_t deadline = 0;
    std::uint8_t busy = 0;
};
struct SpSignal0 {
    std::uint64_t time = 0;
    std::uint8_t set = 0;
};

struct SpModel {
    std::uint8_t model_on = 0;
    SpStatusRecord status;
    std::array<std::uint8_t, sp_memory_size> memory{};  // storage order, as RAM
    std::uint32_t mem_addr = 0;
    std::uint32_t dram_addr = 0;
    std::uint32_t rd_len = 0;
    std::uint32_t pc = 0;
    std::uint64_t dma_transfers = 0;
    RdramView ram;
    // Also written by the graphics and audio task code.
    SpTaskLaunch launch;
    DeviceCompletion task;
    DeviceCompletion dp;
    SpSignal0 signal0;
};

namespace sp_outcome {
inline constexpr const char* overlapping_launch = "overlapping-sp-launch";
}

/// Start-up: the model on, halted, with the RAM its DMA reads.
void sp_start_model(SpModel& sp, RdramView ram) noexcept;
/// Applies the set/clear pairs of a SP_STATUS write; false for a word the SP refuses.
bool sp_status_apply(SpStatusRecord& record, std::uint32_t word) noexcept;

struct SpRegisterRead {
    std::uint32_t value = 0;
    bool present = false;
};
/// `page` is the monitor's page index (0 registers, 8 program counter).
SpRegisterRead sp_register_read(const MmioMonitor& monitor, std::uint32_t page, std::uint32_t offset) noexcept;
/// False for a write the SP refuses. After a SP_STATUS write `value` holds the new status.
bool sp_register_write(MmioMonitor& monitor, std::uint32_t page, std::uint32_t offset, std::uint32_t& value) noexcept;
/// The end of the running task; false when the status shows the RSP was not running.
bool sp_complete_task(MmioMonitor& monitor) noexcept;

}  // namespace zvk::console
