/*
 * Models an audio DMA queue by time alone: a length write becomes a slot with a duration in
 * count-clock ticks, and sample bytes are read here just for hashing. Both clocks must be set
 * before a register write is accepted. The caller supplies `now`; writes queue buffers, reads
 * report what is left, and ai_complete retires slot 0 and raises the interrupt. The bookkeeping
 * and the record ring are separate state, and note a length write without asking whether the
 * device accepts it.
 */
#include "runtime/console/ai_device.h"

#include "runtime/console/internal/vi_clock.h"

namespace zvk::console {
namespace {

bool clock_ok(std::uint32_t hz) noexcept { return hz >= 1 && hz <= device_clock_limit_hz; }

bool add_checked(std::uint64_t& sum, std::uint64_t value) noexcept {
    if (sum + value < sum) return false;
    sum += value;
    return true;
}

// Each refusal returns before the device changes, so a rejected length leaves the queue and the
// carried remainder as they were. A length of 0 succeeds even with DMA off.
bool queue_buffer(AiDevice& ai, std::uint32_t length, std::uint64_t now, std::uint64_t ram_size) noexcept {
    if (length == 0) return true;
    if (ai.control != 1 || ai.bitrate != 15 || ai.dacrate == 0) return false;
    if (ai.queue_count >= ai.queue_capacity || ai.queue_count >= ai_queue_slots) return false;
    if (length % 8 != 0 || length > ai_max_length) return false;
    if (ai.dram_addr % 8 != 0 || std::uint64_t{ai.dram_addr} + length > ram_size) return false;

    // Below 2^63: (0x3FFF + 1) * (0x3FFF8 / 4) * 10^9 + 10^9.
    const std::uint64_t q =
        (std::uint64_t{ai.dacrate} + 1) * (length / 4) * ai.count_clock + ai.tick_remainder;
    // The fraction lost here is carried into the next buffer, so rounding does not build up. With
    // a count clock of 3, a DAC clock of 4, dacrate 2 and length 8, q is 3 * 2 * 3 = 18: 4 ticks,
    // remainder 2. The next such buffer gets 20 / 4 = 5.
    const std::uint64_t duration = q / ai.dac_clock;
    // `start` is a trial sum of when this buffer would begin. It is not stored; it proves that the
    // later additions to end_time in ai_complete cannot wrap. Slot 0 is skipped because end_time
    // already includes it.
    std::uint64_t start = ai.busy != 0 ? ai.end_time : now;
    for (std::uint32_t i = 1; i < ai.queue_count; ++i) {
        if (!add_checked(start, ai.queue[i].duration)) return false;
    }
    if (duration == 0 || start + duration < start) return false;

    ai.queue[ai.queue_count] = AiQueueSlot{length, duration};
    ++ai.queue_count;
    ai.tick_remainder = q % ai.dac_clock;
    // Only a buffer that finds the device idle starts the timer; a later one waits for ai_complete
    // to reach it.
    if (ai.busy == 0) {
        ai.end_time = now + duration;
        ai.busy = 1;
    }
    return true;
}

}  // namespace

bool ai_set_clocks(AiDevice& ai, std::uint32_t count_hz, std::uint32_t dac_hz) noexcept {
    if (ai.count_clock != 0 || ai.dac_clock != 0 || ai.queue_count != 0) return false;
    if (!clock_ok(count_hz) || !clock_ok(dac_hz)) return false;
    ai.count_clock = count_hz;
    ai.dac_clock = dac_hz;
    return true;
}

bool ai_set_queue_capacity(AiDevice& ai, std::uint32_t capacity) noexcept {
    if (capacity < 2 || capacity > ai_queue_slots || capacity < ai.queue_count) return false;
    ai.queue_capacity = capacity;
    return true;
}

bool ai_register_write(AiDevice& ai, std::uint32_t offset, std::uint32_t value, std::uint64_t now,
                       std::uint64_t ram_size) noexcept {
    // Also keeps the division by dac_clock in queue_buffer away from zero.
    if (!clock_ok(ai.count_clock) || !clock_ok(ai.dac_clock)) return false;
    switch (offset) {
    case ai_reg::dram_addr:
        // Stored unchecked; alignment and range are tested when a length is written.
        ai.dram_addr = value;
        return true;
    case ai_reg::status:
        // Any value acknowledges the interrupt.
        ai.interrupt = 0;
        return true;
    case ai_reg::control:
        if (value > 1 || (value != ai.control && ai.queue_count != 0)) return false;
        ai.control = value;
        return true;
    case ai_reg::dacrate:
        if (value > 0x3FFF || (value != ai.dacrate && ai.queue_count != 0)) return false;
        ai.dacrate = value;
        return true;
    case ai_reg::bitrate:
        // Unlike control and dacrate, this may change while buffers are queued; the next length
        // write needs it to be 15.
        if (value > 15) return false;
        ai.bitrate = value;
        return true;
    case ai_reg::len:
        return queue_buffer(ai, value, now, ram_size);
    default:
        return false;
    }
}

bool ai_register_read(const AiDevice& ai, std::uint32_t offset, std::uint64_t now, std::uint32_t& value) noexcept {
    switch (offset) {
    case ai_reg::dram_addr: value = ai.dram_addr; return true;
    case ai_reg::control: value = ai.control; return true;
    case ai_reg::dacrate: value = ai.dacrate; return true;
    case ai_reg::bitrate: value = ai.bitrate; return true;
    case ai_reg::status:
        value = (ai.queue_count >= ai.queue_capacity ? ai_status_full : 0) | (ai.queue_count > 0 ? ai_status_busy : 0);
        return true;
    case ai_reg::len: {
        const AiQueueSlot& playing = ai.queue[0];
        value = 0;
        // Scales the bytes by the time left, rounded down: 2048 bytes lasting 1000 ticks with 250
        // left read as 512.
        if (ai.busy != 0 && now < ai.end_time && playing.duration != 0) {
            // The time left never exceeds the slot's duration, so the product stays far below 2^64.
            value = static_cast<std::uint32_t>((ai.end_time - now) * playing.length / playing.duration);
        }
        return true;
    }
    default:
        return false;
    }
}

bool ai_complete(AiDevice& ai, std::uint64_t now) noexcept {
    if (ai.busy == 0 || now < ai.end_time) return false;
    ai.interrupt = 1;
    if (ai.queue_count > 0) --ai.queue_count;
    if (ai.queue_count == 0) {
        ai.busy = 0;
        ai.queue[0] = AiQueueSlot{};
        return true;
    }
    for (std::uint32_t i = 0; i + 1 < ai_queue_slots; ++i) ai.queue[i] = ai.queue[i + 1];
    ai.queue[ai_queue_slots - 1] = AiQueueSlot{};
    // Counts from the old end, not from `now`, so a late call loses no time: end 1000, next
    // duration 400, called at 1050 gives 1400. One call retires one buffer.
    ai.end_time += ai.queue[0].duration;
    return true;
}

void ai_bookkeeping_write(AiBookkeeping& books, AiRecordRing& ring, std::uint32_t offset, std::uint32_t value,
                          std::uint64_t now, bool hashing, RdramView ram) noexcept {
    ++books.ai_register_writes;
    switch (offset) {
    case ai_reg::dram_addr: books.ai_dram_address = value; return;
    case ai_reg::control: books.ai_control = value; return;
    case ai_reg::dacrate: books.ai_dac_rate = value; return;
    case ai_reg::bitrate: books.ai_bit_rate = value; return;
    case ai_reg::len: break;
    default: return;
    }
    books.ai_length = value;
    ++books.ai_buffer_submissions;
    if (value == 0) return;
    // head and tail only count up, so their difference is the number of unread records. When full,
    // the new record is dropped and the unread ones stay.
    if (ring.head - ring.tail >= ai_record_ring_size) {
        ++ring.dropped;
        return;
    }
    AiRecord record{books.ai_dram_address, value, books.ai_dac_rate, 0, 0};
    if (hashing) {
        record.time = now;
        record.hash = hash_rdram_range(ram, books.ai_dram_address & 0xFF'FFFF, value);
    }
    ring.records[ring.head % ai_record_ring_size] = record;
    ++ring.head;
}

std::uint64_t hash_rdram_range(RdramView ram, std::uint32_t address, std::uint64_t count) noexcept {
    const std::uint64_t start = address & 0xFF'FFFF;
    // Testing `start` first keeps the subtraction from wrapping, and subtracting avoids an
    // overflowing start + count.
    if (ram.base == nullptr || start > ram.size || count > ram.size - start) return 0;
    std::uint64_t hash = 0xCBF2'9CE4'8422'2325ull;
    for (std::uint64_t i = 0; i < count; ++i) {
        hash ^= ram.base[start + i];
        hash *= 0x0000'0100'0000'01B3ull;
    }
    return hash;
}

}  // namespace zvk::console
