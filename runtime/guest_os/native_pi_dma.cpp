/*
 * Performs an image-to-RAM read directly on guest memory when the PI manager's records show it
 * idle. `native_pi_start_dma` first walks a long list of checks that only read; the first one to
 * fail returns false with guest memory unchanged. After the last check it fills the caller's I/O
 * message, copies the bytes and posts the message to the return queue. Pointers found in guest
 * memory are range-checked before they are followed, since `word` and `put` abort the process on a
 * failed access.
 */
#include "runtime/guest_os/internal/native_pi_dma.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t kseg0 = 0x8000'0000;
constexpr std::uint32_t cartridge_domain = 0x1000'0000;
constexpr std::uint32_t max_transfer = 0x100'0000;   // 16 MiB
constexpr std::uint32_t max_queue_messages = 4'096;
// The byte sizes from here to `tail_bytes` serve twice: as the span that must lie in RAM and as
// the span that must stay apart from the other records.
constexpr std::uint32_t thread_record_bytes = 432;
constexpr std::uint32_t manager_bytes = 28;
constexpr std::uint32_t io_message_bytes = 24;
constexpr std::uint32_t stack_bytes = 128;
constexpr std::uint32_t tail_bytes = 8;
constexpr std::uint32_t thread_waiting = 8;

struct Range {
    std::uint64_t start;
    std::uint64_t size;
};

// Half-open ranges, so neighbours that touch are apart: {0, 8} and {8, 4} fail on 8 < 8. The
// 64-bit fields keep a 32-bit address plus its size from wrapping.
bool overlap(Range a, Range b) noexcept { return a.start < b.start + b.size && b.start < a.start + a.size; }

// Word-aligned KSEG0 with `n` bytes inside RAM.
bool in_ram(const GuestMemoryView& ram, std::uint32_t address, std::uint64_t n, bool aligned = true) noexcept {
    if (address < kseg0 || (aligned && (address & 3u) != 0)) return false;
    const std::uint64_t offset = address - kseg0;
    // Subtracting after the first test avoids an underflow: with 0x400000 bytes of RAM, 0x803FFFE0
    // has offset 0x3FFFE0 and 32 bytes left, so a 64-byte request fails.
    return offset <= ram.size && ram.size - offset >= n;
}

[[noreturn]] void internal_error(const char* what) noexcept {
    std::fprintf(stderr, "native PI DMA: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

std::uint32_t word(const GuestMemoryView& ram, std::uint32_t address) {
    std::uint32_t value = 0;
    if (!read_guest_word(ram, address, value)) internal_error("guest read after the checks");
    return value;
}

void put(const GuestMemoryView& ram, std::uint32_t address, std::uint32_t value) {
    if (!write_guest_word(ram, address, value)) internal_error("guest write after the checks");
}

bool queue_sound(const GuestMemoryView& ram, const QueueSnapshot& q) noexcept {
    return q.msg_count >= 1 && q.msg_count <= max_queue_messages && q.valid_count <= q.msg_count &&
           q.first < q.msg_count && in_ram(ram, q.msg, std::uint64_t{q.msg_count} * 4);
}

}  // namespace

// The caller must have checked `mesg_queue::size` bytes at `queue`. The result is a copy, so later
// writes to the guest queue do not show in it.
QueueSnapshot read_queue_snapshot(const GuestMemoryView& ram, std::uint32_t queue) {
    QueueSnapshot q;
    q.address = queue;
    q.mtqueue = word(ram, queue + mesg_queue::mtqueue);
    q.fullqueue = word(ram, queue + mesg_queue::fullqueue);
    q.valid_count = word(ram, queue + mesg_queue::valid_count);
    q.first = word(ram, queue + mesg_queue::first);
    q.msg_count = word(ram, queue + mesg_queue::msg_count);
    q.msg = word(ram, queue + mesg_queue::msg);
    return q;
}

bool native_pi_start_dma(const GuestMemoryView& ram, ImageView image, std::uint32_t manager,
                         const PiDmaRequest& r, bool enabled) {
    // 0x10002000 becomes image offset 0x2000, while 0x3000 is taken as an offset already.
    const std::uint32_t image_offset =
        r.device_address >= cartridge_domain ? r.device_address - cartridge_domain : r.device_address;
    // 1 to 4: the transfer itself.
    if (!enabled || r.direction != 0 || r.priority > 1 || r.size == 0 || r.size - 1 > max_transfer - 1) return false;
    if (((r.ram_address | r.size | image_offset) & 1u) != 0) return false;
    if (image_offset > image.size || image.size - image_offset < r.size) return false;
    // RAM must be whole words because the byte swap below can index any byte of the last word. The
    // destination may start in mid-word, so it skips the word alignment test.
    if ((ram.size & 3u) != 0 || !in_ram(ram, r.ram_address, r.size, false)) return false;
    // 5 to 7: the records the call names.
    if (!in_ram(ram, r.message, io_message_bytes) || !in_ram(ram, manager, manager_bytes) ||
        !in_ram(ram, r.stack_pointer, stack_bytes))
        return false;
    if (word(ram, manager) != 1) return false;
    const std::uint32_t thread = word(ram, manager + 4);
    const std::uint32_t command_queue = word(ram, manager + 8);
    const std::uint32_t event_queue = word(ram, manager + 12);
    const std::uint32_t access_queue = word(ram, manager + 16);
    if (!in_ram(ram, thread, thread_record_bytes)) return false;
    const std::array<std::uint32_t, 4> queues{command_queue, event_queue, access_queue, r.return_queue};
    for (const std::uint32_t q : {r.return_queue, command_queue, event_queue, access_queue})
        if (!in_ram(ram, q, mesg_queue::size)) return false;
    // 8: the four queues, sound and apart.
    std::array<QueueSnapshot, 4> snap;
    for (std::size_t i = 0; i < queues.size(); ++i) {
        snap[i] = read_queue_snapshot(ram, queues[i]);
        if (!queue_sound(ram, snap[i])) return false;
    }
    for (std::size_t i = 0; i < queues.size(); ++i)
        for (std::size_t j = i + 1; j < queues.size(); ++j)
            if (overlap({queues[i], mesg_queue::size}, {queues[j], mesg_queue::size})) return false;
    const QueueSnapshot& command = snap[0];
    const QueueSnapshot& event = snap[1];
    const QueueSnapshot& access = snap[2];
    const QueueSnapshot& returned = snap[3];
    // 9: the thread-queue tail sentinel.
    const std::uint32_t tail = command.fullqueue;
    // The address comes from the command queue's `fullqueue`; the checks below then require the
    // manager thread and the other three queues to point at the same record.
    if (!in_ram(ram, tail, tail_bytes) || word(ram, tail) != 0 || word(ram, tail + 4) != 0xFFFF'FFFFu) return false;
    // 10: the manager waits for a command.
    if (command.mtqueue != thread || command.valid_count != 0) return false;
    const std::uint32_t thread_priority = word(ram, thread + 4);
    if (word(ram, thread) != tail || word(ram, thread + 8) != command_queue ||
        (word(ram, thread + 16) >> 16) != thread_waiting || thread_priority < 1 || thread_priority > 255)
        return false;
    // 11: nobody waits on the other queues; the access token is free.
    for (const QueueSnapshot* q : {&event, &access, &returned})
        if (q->mtqueue != tail || q->fullqueue != tail) return false;
    // An empty return queue means that slot `first` is the next free one and that the count after
    // posting is exactly 1.
    if (event.valid_count != 0 || returned.valid_count != 0) return false;
    if (access.msg_count != 1 || access.valid_count != 1 || word(ram, access.msg) != 0) return false;
    // 12: the destination overwrites none of it, and none of it overlaps the rest.
    const std::array<Range, 13> records{{
        {manager, manager_bytes},
        {thread, thread_record_bytes},
        {tail, tail_bytes},
        {r.message, io_message_bytes},
        {r.stack_pointer, stack_bytes},
        {command_queue, mesg_queue::size},
        {command.msg, std::uint64_t{command.msg_count} * 4},
        {event_queue, mesg_queue::size},
        {event.msg, std::uint64_t{event.msg_count} * 4},
        {access_queue, mesg_queue::size},
        {access.msg, 4},
        {r.return_queue, mesg_queue::size},
        {returned.msg, std::uint64_t{returned.msg_count} * 4},
    }};
    const Range destination{r.ram_address, r.size};
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (overlap(destination, records[i])) return false;
        for (std::size_t j = i + 1; j < records.size(); ++j)
            if (overlap(records[i], records[j])) return false;
    }

    // The manager's work: the message filled, the bytes copied, the message posted.
    const std::uint32_t header = word(ram, r.message);
    put(ram, r.message, (pi_read_message_type << 16) | (r.priority << 8) | (header & 0xFFu));
    put(ram, r.message + 4, r.return_queue);
    put(ram, r.message + 8, r.ram_address);
    put(ram, r.message + 12, r.device_address);
    put(ram, r.message + 16, r.size);
    put(ram, r.message + 20, 0);
    const std::uint64_t base = r.ram_address - kseg0;
    // With host-order words a guest byte sits at its offset XOR 3, so offsets 0, 1, 2, 3 map to 3,
    // 2, 1, 0. Copying byte by byte lets a transfer start or end in mid-word.
    const std::uint64_t swap = ram.storage == host_order_words ? 3 : 0;
    for (std::uint64_t i = 0; i < r.size; ++i) ram.base[(base + i) ^ swap] = image.base[image_offset + i];
    // No thread has to be woken: the checks found the return queue's waiter lists at the tail. The
    // pointer goes into its slot before the count announces it.
    put(ram, returned.msg + 4 * returned.first, r.message);
    put(ram, r.return_queue + mesg_queue::valid_count, 1);
    return true;
}

}  // namespace zvk::guest_os
