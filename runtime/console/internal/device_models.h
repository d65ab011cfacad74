#pragma once
// The device models' state as the MMIO monitor holds it. The CPU timing slow path reads the
// deadlines and pending flags here; the graphics and audio task code writes the task records.

#include <cstdint>

#include "runtime/console/ai_device.h"
#include "runtime/console/guest_address_space.h"
#include "runtime/console/internal/pi_device.h"
#include "runtime/console/internal/si_device.h"
#include "runtime/console/sp_device.h"
#include "runtime/console/internal/vi_clock.h"

namespace zvk::console {

class FlashDevice;

struct RegisterWrite {
    std::uint32_t offset = 0;
    std::uint32_t value = 0;
};

struct DeviceModels {
    std::uint8_t inline_budget_copy = 0;
    std::uint8_t native_rom_completion = 0;   // with the inline budget: a ROM DMA costs one tick
    std::uint64_t next_vi_interrupt_time = 0;  // `no_vi_interrupt` when none
    ViClock vi;
    std::uint64_t vi_interrupts_acknowledged = 0;  // by VI_CURRENT writes
    SiDevice si;
    PiDevice pi;
    FlashDevice* flash = nullptr;
    AiDevice ai;
    std::uint64_t persisted_flash_completions = 0;
    SpModel sp;
    RdramView ram;
    GameImageView rom;
    RegisterWrite last_pi_write;
    RegisterWrite last_si_write;
    std::uint64_t si_writes = 0;
    DeviceCompletion si_transfer_at_last_write;
    AiBookkeeping ai_books;
    AiRecordRing ai_ring;
    std::uint8_t ai_record_hashing = 0;  // on while the PCM capture is open
};

/// Outcome texts of refused device transactions.
namespace device_outcome {
inline constexpr const char* unsupported_pi_transaction = "unsupported-pi-transaction";
inline constexpr const char* unsupported_pi_register = "unsupported-pi-register";
inline constexpr const char* unsupported_si_transaction = "unsupported-si-transaction";
inline constexpr const char* unsupported_si_register = "unsupported-si-register";
inline constexpr const char* unsupported_ai_transaction = "unsupported-ai-transaction";
inline constexpr const char* unsupported_ai_register = "unsupported-ai-register";
inline constexpr const char* invalid_vi_clock_transaction = "invalid-vi-clock-transaction";
inline constexpr const char* invalid_vi_clock_read = "invalid-vi-clock-read";
inline constexpr const char* vi_clock_overflow = "vi-clock-overflow";
}  // namespace device_outcome

}  // namespace zvk::console
