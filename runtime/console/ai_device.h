#pragma once
// The audio interface: a DMA queue of 16-bit stereo buffers whose play time comes from the DAC
// rate, and the ring of every submitted buffer that the host audio output drains.

#include <array>
#include <cstdint>

#include "runtime/console/guest_address_space.h"

namespace zvk::console {

namespace ai_reg {
inline constexpr std::uint32_t dram_addr = 0x00, len = 0x04, control = 0x08, status = 0x0C, dacrate = 0x10,
                               bitrate = 0x14;
}  // namespace ai_reg

inline constexpr std::uint32_t ai_status_full = 0x8000'0000;
inline constexpr std::uint32_t ai_status_busy = 0x4000'0000;
inline constexpr std::uint32_t ai_max_length = 0x3'FFF8;
inline constexpr std::uint32_t ai_default_queue_capacity = 2;
inline constexpr std::uint32_t ai_queue_slots = 4;

struct AiQueueSlot {
    std::uint32_t length = 0;    // bytes
    std::uint64_t duration = 0;  // ticks
};

struct AiDevice {
    std::uint32_t count_clock = 0;
    std::uint32_t dac_clock = 0;
    std::uint64_t tick_remainder = 0;
    std::array<AiQueueSlot, ai_queue_slots> queue{};  // slot 0 plays now
    std::uint64_t end_time = 0;
    std::uint8_t busy = 0;
    std::uint32_t dram_addr = 0;
    std::uint32_t control = 0;
    std::uint32_t dacrate = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t queue_count = 0;
    std::uint32_t queue_capacity = ai_default_queue_capacity;
    std::uint8_t interrupt = 0;
};

/// Start-up: both clocks 1 to 1,000,000,000 Hz; refused once set or while buffers are queued.
bool ai_set_clocks(AiDevice& ai, std::uint32_t count_hz, std::uint32_t dac_hz) noexcept;
/// A new queue limit: 2 to 4 and not below the buffers held; otherwise nothing changes.
bool ai_set_queue_capacity(AiDevice& ai, std::uint32_t capacity) noexcept;
bool ai_register_write(AiDevice& ai, std::uint32_t offset, std::uint32_t value, std::uint64_t now,
                       std::uint64_t ram_size) noexcept;
/// A register read with the devices on; false for an offset the AI lacks.
bool ai_register_read(const AiDevice& ai, std::uint32_t offset, std::uint64_t now, std::uint32_t& value) noexcept;
/// Ends the playing buffer once its time has come; true when it did.
bool ai_complete(AiDevice& ai, std::uint64_t now) noexcept;

/// What the live output reports of the AI writes, kept with the device models on or off.
struct AiBookkeeping {
    std::uint64_t ai_register_writes = 0;
    std::uint64_t ai_buffer_submissions = 0;
    std::uint32_t ai_dram_address = 0;
    std::uint32_t ai_length = 0;
    std::uint32_t ai_control = 0;
    std::uint32_t ai_dac_rate = 0;
    std::uint32_t ai_bit_rate = 0;
    std::uint32_t ai_length_read_back = 0;  // set by the host audio output after each drain
};

struct AiRecord {
    std::uint32_t ram_address = 0;  // as written to AI_DRAM_ADDR
    std::uint32_t length = 0;
    std::uint32_t dac_rate = 0;
    std::uint64_t time = 0;
    std::uint64_t hash = 0;
};

inline constexpr std::uint64_t ai_record_ring_size = 2048;

/// One writer (the AI page's completion) and one reader (the host audio output), both on the
/// guest thread: plain counters.
struct AiRecordRing {
    std::array<AiRecord, ai_record_ring_size> records{};
    std::uint64_t head = 0;     // next record to write
    std::uint64_t tail = 0;     // next record to read
    std::uint64_t dropped = 0;  // the reader stops draining once this is not zero
};

/// Counts a completed AI page write and, for a non-zero length, records the buffer.
void ai_bookkeeping_write(AiBookkeeping& books, AiRecordRing& ring, std::uint32_t offset, std::uint32_t value,
                          std::uint64_t now, bool hashing, RdramView ram) noexcept;

/// FNV-1a 64 over `count` bytes of RAM storage from (address & 0xFFFFFF); 0 when they leave RAM.
std::uint64_t hash_rdram_range(RdramView ram, std::uint32_t address, std::uint64_t count) noexcept;

}  // namespace zvk::console
