/*
 * Gives checked access to words in guest RAM and builds the message queue operations on top of it.
 * A view carries its byte order, so the queue code is the same for host-order and big-endian
 * storage. Bad addresses are reported by return value, and nothing here blocks or wakes a thread.
 * `mesg_queue_op` is the guarded way in: it validates the queue and then calls the plain send,
 * receive or create routine, which trust the header's indices. Where a wait would be needed, it
 * says so and leaves the waiting to its caller.
 */
#include "runtime/guest_os/guest_memory_view.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/execution/execution.h"

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t ram_base = execution::kseg0_base;

// With 0x40'0000 bytes of storage the last valid word is 0x803F'FFFC, since 0x3F'FFFC + 4 equals
// the size; 0x8040'0000 is refused.
bool valid_word_address(const GuestMemoryView& view, std::uint32_t address) noexcept {
    // Segment bits are not masked: only KSEG0 addresses inside the storage are valid.
    return view.base != nullptr && address % 4 == 0 && address >= ram_base &&
           std::uint64_t{address - ram_base} + 4 <= view.size;
}

// An extent may end exactly at the end of the storage. Sizes are 64-bit and the offset is checked
// before the subtraction, so neither an oversized length nor a far address can wrap into range.
bool extent_holds(const GuestMemoryView& view, std::uint32_t address, std::uint64_t bytes) noexcept {
    if (address % 4 != 0 || address < ram_base || bytes > view.size) return false;
    const std::uint64_t offset = address - ram_base;
    return offset <= view.size && view.size - offset >= bytes;
}

bool queue_extent(const GuestMemoryView& view, std::uint32_t queue) noexcept {
    return extent_holds(view, queue, mesg_queue::size);
}

}  // namespace

bool read_guest_word(const GuestMemoryView& view, std::uint32_t address, std::uint32_t& out) noexcept {
    if (view.storage == host_order_words) return execution::read_checked_word(view.base, view.size, address, out);
    if (!valid_word_address(view, address)) return false;
    // The other storage kind keeps guest byte order, so the word is assembled from big-endian
    // bytes. `out` is left alone when the address is refused.
    out = platform::load_be32(view.base + (address - ram_base));
    return true;
}

bool write_guest_word(const GuestMemoryView& view, std::uint32_t address, std::uint32_t value) noexcept {
    if (!valid_word_address(view, address)) return false;
    std::uint8_t* p = view.base + (address - ram_base);
    if (view.storage == host_order_words) {
        std::memcpy(p, &value, 4);
    } else {
        platform::store_be32(p, value);
    }
    return true;
}

bool write_guest_u64(const GuestMemoryView& view, std::uint32_t address, std::uint64_t value) noexcept {
    // Both words are checked before either is written: a doubleword across the end of RAM
    // leaves RAM as it was.
    if (!valid_word_address(view, address) || !valid_word_address(view, address + 4)) return false;
    // The high half goes to the lower address, as on the big-endian guest. Word alignment is
    // enough here; the address need not be a multiple of 8.
    return write_guest_word(view, address, static_cast<std::uint32_t>(value >> 32)) &&
           write_guest_word(view, address + 4, static_cast<std::uint32_t>(value));
}

bool kseg_byte_offset(std::uint32_t address, std::uint32_t& offset) noexcept {
    if (address < 0x8000'0000u || address >= 0xC000'0000u) return false;
    // Dropping the segment bits makes KSEG0 and KSEG1 addresses meet at the same byte. The XOR
    // with 3 then finds the guest's byte inside a little-endian host word: 0xA000'0001 gives 1 ^ 3
    // = 2, and 0x8000'0004 gives 7.
    const std::uint32_t byte = (address & 0x1FFF'FFFFu) ^ 3u;
    if (byte >= execution::rdram_size) return false;
    offset = byte;
    return true;
}

GuestMemoryView session_ram_view(const execution::CpuTimingState& timing) noexcept {
    if (timing.rdram == nullptr) return {};
    // The smaller of the two sizes wins, so the view reaches neither past the session's storage
    // nor past the RAM limit.
    return {timing.rdram, std::min<std::uint64_t>(timing.rdram_size, execution::rdram_size), host_order_words};
}

// Stops at the first unreadable field, so `out` may be partly filled and is meaningful only after
// true.
bool read_mesg_queue_header(const GuestMemoryView& view, std::uint32_t queue, MesgQueueHeader& out) noexcept {
    return read_guest_word(view, queue + mesg_queue::valid_count, out.valid_count) &&
           read_guest_word(view, queue + mesg_queue::first, out.first) &&
           read_guest_word(view, queue + mesg_queue::msg_count, out.msg_count) &&
           read_guest_word(view, queue + mesg_queue::msg, out.msg);
}

bool validate_mesg_queue(const GuestMemoryView& view, std::uint32_t queue) noexcept {
    if (!queue_extent(view, queue)) return false;
    MesgQueueHeader h;
    if (!read_mesg_queue_header(view, queue, h)) return false;
    // A nonzero capacity is needed for the modulo steps, and `first` must index a real slot. The
    // array size is computed in 64 bits: a capacity of 0x4000'0001 times 4 would otherwise wrap to
    // 4 and look tiny.
    return h.msg_count != 0 && h.valid_count <= h.msg_count && h.first < h.msg_count &&
           extent_holds(view, h.msg, std::uint64_t{h.msg_count} * 4);
}

bool init_mesg_queue(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t message_array,
                     std::int32_t count) noexcept {
    if (count <= 0) return false;
    // The message slots are not cleared; a valid count of 0 marks them as empty. A refused write
    // leaves the earlier fields changed, which is why `mesg_queue_op` checks both extents
    // beforehand.
    return write_guest_word(view, queue + mesg_queue::mtqueue, 0) &&
           write_guest_word(view, queue + mesg_queue::fullqueue, 0) &&
           write_guest_word(view, queue + mesg_queue::valid_count, 0) &&
           write_guest_word(view, queue + mesg_queue::first, 0) &&
           write_guest_word(view, queue + mesg_queue::msg_count, static_cast<std::uint32_t>(count)) &&
           write_guest_word(view, queue + mesg_queue::msg, message_array);
}

std::int32_t receive_mesg(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t destination) noexcept {
    MesgQueueHeader h;
    if (!read_mesg_queue_header(view, queue, h)) return -1;
    if (h.msg_count == 0 || h.valid_count == 0) return -1;
    std::uint32_t message;
    if (!read_guest_word(view, h.msg + h.first * 4, message)) return -1;
    // Destination 0 discards the message. The header is changed after this store, so a refused
    // destination leaves the message queued.
    if (destination != 0 && !write_guest_word(view, destination, message)) return -1;
    // The index wraps round the ring: with capacity 4 and `first` 3, the next message is in slot
    // 0.
    if (!write_guest_word(view, queue + mesg_queue::first, (h.first + 1) % h.msg_count)) return -1;
    if (!write_guest_word(view, queue + mesg_queue::valid_count, h.valid_count - 1)) return -1;
    return 0;
}

std::int32_t send_mesg(const GuestMemoryView& view, std::uint32_t queue, std::uint32_t message, bool jam) noexcept {
    MesgQueueHeader h;
    if (!read_mesg_queue_header(view, queue, h)) return -1;
    if (h.msg_count == 0 || h.valid_count >= h.msg_count) return -1;
    std::uint32_t slot;
    std::uint32_t first = h.first;
    if (jam) {
        // A jam puts the message in front of the oldest one. Adding the capacity before taking 1
        // away keeps `first` 0 from going below zero: (0 + 4 - 1) % 4 = 3, which also becomes the
        // new `first`.
        slot = (h.first + h.msg_count - 1) % h.msg_count;
        first = slot;
    } else {
        // The first free slot after the queued messages: capacity 4, `first` 3 and two messages
        // give (3 + 2) % 4 = 1.
        slot = (h.first + h.valid_count) % h.msg_count;
    }
    if (!write_guest_word(view, h.msg + slot * 4, message)) return -1;
    if (!write_guest_word(view, queue + mesg_queue::valid_count, h.valid_count + 1)) return -1;
    if (!write_guest_word(view, queue + mesg_queue::first, first)) return -1;
    return 0;
}

MesgQueueResult mesg_queue_op(const GuestMemoryView& view, const MesgQueueRequest& request) noexcept {
    constexpr MesgQueueResult not_handled{MesgResultKind::not_handled, -1};
    if (request.op == static_cast<std::uint32_t>(MesgOp::create)) {
        // For create, `mode` carries the capacity and `argument` the message array, unlike the
        // other operations, where `mode` is the blocking flag.
        const std::int32_t count = request.mode;
        if (count <= 0 || !queue_extent(view, request.queue) ||
            !extent_holds(view, request.argument, std::uint64_t(count) * 4))
            return not_handled;
        return init_mesg_queue(view, request.queue, request.argument, count) ? MesgQueueResult{MesgResultKind::done, 0}
                                                                            : not_handled;
    }
    if (request.op < 2 || request.op > 4) return not_handled;
    if (request.mode != 0 && request.mode != 1) return not_handled;
    const bool receive = request.op == static_cast<std::uint32_t>(MesgOp::receive);
    // A non-blocking receive that wants no message is answered from the count alone, ahead of full
    // validation. A zero-filled queue header thus yields -1 here, although its capacity of 0 would
    // make validation refuse it.
    if (receive && request.mode == 0 && request.argument == 0 && queue_extent(view, request.queue)) {
        std::uint32_t valid = 0;
        if (read_guest_word(view, request.queue + mesg_queue::valid_count, valid) && valid == 0)
            return {MesgResultKind::done, -1};
    }
    if (!validate_mesg_queue(view, request.queue)) return not_handled;
    std::int32_t r;
    if (receive) {
        // With the destination checked too, a nonzero result below means an empty queue for
        // receive, or a full one for send and jam, not a bad address.
        if (request.argument != 0 && !extent_holds(view, request.argument, 4)) return not_handled;
        r = receive_mesg(view, request.queue, request.argument);
    } else {
        r = send_mesg(view, request.queue, request.argument, request.op == static_cast<std::uint32_t>(MesgOp::jam));
    }
    if (r == 0) return {MesgResultKind::done, 0};
    // Nothing has been transferred at this point. Mode 0 hands the guest its -1; mode 1 tells the
    // caller that the thread has to wait.
    return request.mode == 0 ? MesgQueueResult{MesgResultKind::done, -1} : MesgQueueResult{MesgResultKind::must_block, -1};
}

}  // namespace zvk::guest_os
