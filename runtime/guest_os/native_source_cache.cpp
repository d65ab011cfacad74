/*
 * Answers a request for image bytes out of 640-byte windows that lie in guest RAM, tracked by a
 * used and a free doubly linked list. The lookup first reads and checks the routine head, the
 * header, the entries, their buffers and both lists, and turns the request down before its first
 * write if something does not match. A hit then writes the current stamp to its entry. A miss
 * copies a window into the first free buffer and moves that entry into the used list, which stays
 * sorted by image offset.
 */
#include "runtime/guest_os/native_source_cache.h"

#include <algorithm>
#include <array>

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t kseg0 = 0x8000'0000;
constexpr std::uint32_t region_bytes = 16 + source_cache_entries * source_entry_bytes;   // 1,536
constexpr std::uint32_t used_head = 4;
constexpr std::uint32_t free_head = 8;

namespace entry {
// Byte offsets of the five words of a guest entry, which together fill source_entry_bytes.
constexpr std::uint32_t next = 0, prev = 4, offset = 8, stamp = 12, buffer = 16;
}

struct Range {
    std::uint64_t start;
    std::uint64_t size;
};

// The ranges are half-open, so two that just touch do not overlap. The 64-bit sums cannot wrap for
// 32-bit guest addresses.
bool overlap(Range a, Range b) noexcept { return a.start < b.start + b.size && b.start < a.start + a.size; }

// Needs a word-aligned address from 0x80000000 up. Subtracting the offset from ram.size, once it
// is known to fit, avoids the overflow that offset + n could have.
bool in_ram(const GuestMemoryView& ram, std::uint32_t address, std::uint64_t n) noexcept {
    if (address < kseg0 || (address & 3u) != 0) return false;
    const std::uint64_t offset = address - kseg0;
    return offset <= ram.size && ram.size - offset >= n;
}

bool in_image(ImageView image, std::uint64_t offset, std::uint64_t n) noexcept {
    return offset <= image.size && image.size - offset >= n;
}

struct Entry {
    std::uint32_t next = 0, prev = 0, offset = 0, stamp = 0, buffer = 0;
};

// The index of an entry address, or -1.
int entry_index(const SourceCacheLayout& layout, std::uint32_t address) noexcept {
    // Without this test the unsigned subtraction below would wrap. An address 40 bytes past the
    // first entry gives index 2; one 24 bytes past it leaves a remainder of 4 and gives -1.
    if (address < layout.entries) return -1;
    const std::uint32_t d = address - layout.entries;
    if (d % source_entry_bytes != 0 || d / source_entry_bytes >= source_cache_entries) return -1;
    return static_cast<int>(d / source_entry_bytes);
}

}  // namespace

std::optional<SourceCacheAnswer> native_source_cache_lookup(const GuestMemoryView& ram, const SourceCacheLayout& layout,
                                                            ImageView image, std::uint32_t a, std::uint32_t n) {
    // 1: where the routine and the cache lie.
    if (!in_ram(ram, layout.routine, 16) || !in_ram(ram, layout.header, region_bytes) || !in_ram(ram, layout.stamp, 8) ||
        layout.entries != layout.header + 16 || layout.busy != layout.stamp + 4)
        return std::nullopt;
    const Range header_region{layout.header, region_bytes};
    const Range stamp_region{layout.stamp, 8};
    const Range routine_region{layout.routine, 16};
    if (overlap(header_region, stamp_region) || overlap(header_region, routine_region) ||
        overlap(stamp_region, routine_region))
        return std::nullopt;
    // 2: the request.
    if (n < 1 || n > source_window_bytes - (a & 1u) || !in_image(image, a, n)) return std::nullopt;
    // 3: the routine still loads this header.
    const std::array<std::uint32_t, 4> expected{0x3C09'0000u | (((layout.header + 0x8000u) >> 16) & 0xFFFFu),
                                                0x2529'0000u | (layout.header & 0xFFFFu), 0x27BD'FFB0u, 0x8D28'0004u};
    // The first two words are the lui and addiu that build the header address. The addiu
    // sign-extends its low half, so the high half is taken after adding 0x8000: 0x800F1B68 gives
    // 0x800F and 0x1B68, while a low half of 0x8000 or more would raise the high half by one.
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t w = 0;
        if (!read_guest_word(ram, layout.routine + 4 * i, w) || w != expected[i]) return std::nullopt;
    }
    // 4: heads and stamp; nobody inside the routine.
    std::uint32_t used = 0, free = 0, stamp = 0, busy = 0;
    if (!read_guest_word(ram, layout.header + used_head, used) || !read_guest_word(ram, layout.header + free_head, free) ||
        !read_guest_word(ram, layout.stamp, stamp) || !read_guest_word(ram, layout.busy, busy) || busy != 0)
        return std::nullopt;
    // 5: every entry and its buffer.
    std::array<Entry, source_cache_entries> entries;
    for (std::uint32_t i = 0; i < source_cache_entries; ++i) {
        const std::uint32_t at = layout.entries + i * source_entry_bytes;
        Entry& e = entries[i];
        if (!read_guest_word(ram, at + entry::next, e.next) || !read_guest_word(ram, at + entry::prev, e.prev) ||
            !read_guest_word(ram, at + entry::offset, e.offset) || !read_guest_word(ram, at + entry::stamp, e.stamp) ||
            !read_guest_word(ram, at + entry::buffer, e.buffer))
            return std::nullopt;
        const Range buffer{e.buffer, source_window_bytes};
        if (!in_ram(ram, e.buffer, source_window_bytes) || (e.buffer & 7u) != 0 || overlap(buffer, header_region) ||
            overlap(buffer, stamp_region))
            return std::nullopt;
    }
    // Windows of one size are apart when each starts a whole window after the one below it.
    std::array<std::uint32_t, source_cache_entries> starts;
    for (std::uint32_t i = 0; i < source_cache_entries; ++i) starts[i] = entries[i].buffer;
    std::sort(starts.begin(), starts.end());
    for (std::uint32_t i = 1; i < source_cache_entries; ++i)
        if (starts[i] - starts[i - 1] < source_window_bytes) return std::nullopt;
    // 6: two well-linked lists that hold every entry once, the used one sorted.
    std::array<bool, source_cache_entries> visited{};
    std::uint32_t count = 0;
    for (const bool used_list : {true, false}) {
        std::uint32_t previous = 0;
        std::uint32_t last_offset = 0;
        for (std::uint32_t at = used_list ? used : free; at != 0;) {
            const int i = entry_index(layout, at);
            if (i < 0 || visited[static_cast<std::size_t>(i)]) return std::nullopt;
            const Entry& e = entries[static_cast<std::size_t>(i)];
            if (e.prev != previous) return std::nullopt;
            if (used_list &&
                ((previous != 0 && e.offset < last_offset) || !in_image(image, e.offset, source_window_bytes)))
                return std::nullopt;
            visited[static_cast<std::size_t>(i)] = true;
            ++count;
            last_offset = e.offset;
            previous = at;
            at = e.next;
        }
    }
    // No entry can be counted twice, so a full count means that each one is in exactly one list.
    if (count != source_cache_entries) return std::nullopt;

    // A hit refreshes its stamp.
    std::uint32_t prev = 0;
    std::uint32_t next = used;
    while (next != 0) {
        const Entry& e = entries[static_cast<std::size_t>(entry_index(layout, next))];
        // The list is sorted, so no later window can start at or below a either. The entry where
        // the walk stops is also the successor for an insertion.
        if (e.offset > a) break;
        // A window at 0x1000 ends at 0x1280: a request for 40 bytes at 0x1258 still fits, one for
        // 41 does not.
        if (a + std::uint64_t{n} <= std::uint64_t{e.offset} + source_window_bytes) {
            if (!write_guest_word(ram, next + entry::stamp, stamp)) return std::nullopt;
            return SourceCacheAnswer{e.buffer - kseg0 + (a - e.offset), true};
        }
        prev = next;
        next = e.next;
    }
    // A miss reads the even window into the first free entry, linked in sorted place.
    if (free == 0) return std::nullopt;
    // An odd request such as 0x2001 is read from 0x2000 and answered one byte into the buffer. The
    // length limit above leaves room for that byte.
    const std::uint32_t w = a & ~1u;
    // The whole window has to lie in the image, even for a short request, and this is settled
    // before the first write.
    if (!in_image(image, w, source_window_bytes)) return std::nullopt;
    const Entry& taken = entries[static_cast<std::size_t>(entry_index(layout, free))];
    for (std::uint32_t k = 0; k < source_window_bytes; k += 4) {
        const std::uint8_t* b = image.base + w + k;
        const std::uint32_t value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        if (!write_guest_word(ram, taken.buffer + k, value)) return std::nullopt;
    }
    // The free list drops its head and the successor gets a prev of 0; then the entry goes between
    // prev and next. Where either is 0, the header's used head takes the link or no back link is
    // written.
    const bool linked = write_guest_word(ram, layout.header + free_head, taken.next) &&
                        (taken.next == 0 || write_guest_word(ram, taken.next + entry::prev, 0)) &&
                        write_guest_word(ram, free + entry::next, next) && write_guest_word(ram, free + entry::prev, prev) &&
                        write_guest_word(ram, free + entry::offset, w) && write_guest_word(ram, free + entry::stamp, stamp) &&
                        write_guest_word(ram, prev != 0 ? prev + entry::next : layout.header + used_head, free) &&
                        (next == 0 || write_guest_word(ram, next + entry::prev, free));
    if (!linked) return std::nullopt;
    return SourceCacheAnswer{taken.buffer - kseg0 + (a & 1u), false};
}

}  // namespace zvk::guest_os
