#pragma once
// The runtime's checked word access to guest RAM, and the console OS message queue as the game
// keeps it there. The guest's queue words stay authoritative: every operation reads and writes them.

#include <cstdint>

namespace zvk::execution {
struct CpuTimingState;
}

namespace zvk::guest_os {

/// A borrowed view of the storage that holds guest address 0x80000000.
struct GuestMemoryView {
    std::uint8_t* base = nullptr;
    std::uint64_t size = 0;
    std::uint8_t storage = 1;   // 1: 32-bit words in host byte order; else big-endian bytes
};

inline constexpr std::uint8_t host_order_words = 1;

bool read_guest_word(const GuestMemoryView& view, std::uint32_t address, std::uint32_t& out) noexcept;
bool write_guest_word(const GuestMemoryView& view, std::uint32_t address, std::uint32_t value) noexcept;
/// The high word at `address`, the low word at `address + 4`; nothing is written unless both fit.
bool write_guest_u64(const GuestMemoryView& view, std::uint32_t address, std::uint64_t value) noexcept;
/// The RAM byte offset, (a & 0x1FFFFFFF) ^ 3, of a KSEG0 or KSEG1 address inside the 4 MiB of RAM.
bool kseg_byte_offset(std::uint32_t address, std::uint32_t& offset) noexcept;
/// The graphics task word at offset 52 that selects the scene preparation: 27 or 31.
constexpr bool is_task_word_27_or_31(std::uint32_t word) noexcept { return word == 27 || word == 31; }

/// The guest RAM of a session's timing record as the checked view: host-order words, at most the
/// 4 MiB of RAM; empty without any.
GuestMemoryView session_ram_view(const execution::CpuTimingState& timing) noexcept;

namespace mesg_queue {
inline constexpr std::uint32_t mtqueue = 0, fullqueue = 4, valid_count = 8, first = 12, msg_count = 16, msg = 20;
inline constexpr std::uint32_t size = 24;
}  // namespace mesg_queue

struct MesgQueueHeader {
    std::uint32_t valid_count = 0;
    std::uint32_t first = 0;
    std::uint32_t msg_count = 0;
    std::uint32_t msg = 0;
};

enum class MesgOp : std::uint32_t { create = 1, send = 2, jam = 3, receive = 4 };

struct MesgQueueRequest {
    std::uint32_t op;
    std::uint32_t queue;
    std::uint32_t argument;     // create: array; send/jam: message; receive: destination or 0
    std::int32_t mode;          // create: count; else 0 no-block, 1 block
};

enum class MesgResultKind : std::uint8_t { done = 0, must_block = 1, not_handled = 2 };

struct MesgQueueResult {
    MesgResultKind kind;
    std::int32_t value;
    friend bool operator==(const MesgQueueResult&, const MesgQueueResult&) = default;
};

bool read_mesg_queue_header(const GuestMemoryView& view, std::uint32_t queue, MesgQueueHeader& out) noexcept;
bool validate_mesg_queue(const GuestMemoryView& view, std::uint32_t queue) noexcept;
bool init_mesg_queue(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t message_array,
                     std::int32_t count) noexcept;
std::int32_t receive_mesg(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t destination) noexcept;
std::int32_t send_mesg(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t message, bool jam) noexcept;
MesgQueueResult mesg_queue_op(const GuestMemoryView& view, const MesgQueueRequest& request) noexcept;

}  // namespace zvk::guest_os
