#pragma once
// The synchronous shortcut of osPiStartDma: a cartridge read done at once, exactly as the console
// OS's PI manager thread would have done it, and only while that manager is in the one idle state
// in which the game's OS would have done nothing else first. Anything else declines untouched and
// the call runs the translated way.

#include <cstdint>

#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

/// The game image: big-endian bytes.
struct ImageView {
    const std::uint8_t* base = nullptr;
    std::uint64_t size = 0;
};

/// An osPiStartDma call as the dispatcher reads it from the guest's registers and stack.
struct PiDmaRequest {
    std::uint32_t message = 0;        // a0: the OSIoMesg
    std::uint32_t priority = 0;       // a1: 0 normal, 1 high
    std::uint32_t direction = 0;      // a2: 0 read
    std::uint32_t device_address = 0; // a3: 0x10000000 and above the cartridge domain, else an image offset
    std::uint32_t ram_address = 0;    // sp + 16
    std::uint32_t size = 0;           // sp + 20
    std::uint32_t return_queue = 0;   // sp + 24
    std::uint32_t stack_pointer = 0;
};

inline constexpr std::uint32_t os_pi_manager_address = 0x800A'6F70;
inline constexpr std::uint32_t pi_read_message_type = 11;

/// An OSMesgQueue as the guest holds it.
struct QueueSnapshot {
    std::uint32_t address = 0;
    std::uint32_t mtqueue = 0;
    std::uint32_t fullqueue = 0;
    std::uint32_t valid_count = 0;
    std::uint32_t first = 0;
    std::uint32_t msg_count = 0;
    std::uint32_t msg = 0;
};

/// The queue's words; callers check the address first, so a failed read is an internal error
/// that ends the process.
QueueSnapshot read_queue_snapshot(const GuestMemoryView& ram, std::uint32_t queue);

/// True when the transfer was done and its message posted on the return queue; false when
/// declined, with guest RAM unchanged. `enabled` is false while the PI model is busy.
bool native_pi_start_dma(const GuestMemoryView& ram, ImageView image, std::uint32_t manager,
                         const PiDmaRequest& request, bool enabled);

}  // namespace zvk::guest_os
