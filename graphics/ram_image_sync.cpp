// Keeps the renderer host's RAM image equal to the image of the task being drawn, and carries the
// framebuffer bytes the renderer drew back into guest RAM. Every span is host-order 32-bit words,
// so a guest byte at offset k lives at k XOR 3: copies in the same order keep that layout, swapping
// copies reverse the four bytes of every word.

#include <algorithm>
#include <cstring>

#include "graphics/internal/page_copy.h"
#include "graphics/materialize.h"
#include "graphics/renderer_host.h"

namespace zvk::graphics {
namespace {

constexpr std::uint32_t same_order = 1;  // the mode that keeps the word layout

bool whole_image(std::span<const std::uint8_t> span) noexcept { return span.size() == renderer_ram_size; }

bool valid_ranges(std::span<const ByteRange> ranges, std::uint64_t length) noexcept {
    return std::all_of(ranges.begin(), ranges.end(),
                       [length](const ByteRange& r) { return r.begin < r.end && r.end <= length; });
}

void advance_generation(RendererHost& host) noexcept {
    ++host.generation;
    if (host.generation == 0) host.generation = 1;  // 0 never names a synchronised state
}

/// [begin, end) of guest bytes split at the 4-byte boundaries: the unaligned bytes before the
/// first boundary and after the last one are handed singly (as guest offsets), the aligned middle
/// as one block.
template <typename Byte, typename Block>
void split_guest_range(std::uint64_t begin, std::uint64_t end, Byte&& byte, Block&& block) {
    const std::uint64_t first = std::min((begin + 3) & ~std::uint64_t{3}, end);
    const std::uint64_t last = std::max(end & ~std::uint64_t{3}, first);
    for (std::uint64_t k = begin; k < first; ++k) byte(k);
    if (first < last) block(first, last);
    for (std::uint64_t k = last; k < end; ++k) byte(k);
}

bool guest_range_equal(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t begin, std::uint64_t end) {
    bool equal = true;
    split_guest_range(
        begin, end, [&](std::uint64_t k) { equal = equal && a[k ^ 3] == b[k ^ 3]; },
        [&](std::uint64_t lo, std::uint64_t hi) { equal = equal && std::memcmp(a + lo, b + lo, hi - lo) == 0; });
    return equal;
}

void copy_guest_range(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t begin, std::uint64_t end) {
    split_guest_range(
        begin, end, [&](std::uint64_t k) { destination[k ^ 3] = source[k ^ 3]; },
        [&](std::uint64_t lo, std::uint64_t hi) {
            if (source != destination) std::memcpy(destination + lo, source + lo, hi - lo);
        });
}

/// One gap of the copy outside the framebuffers.
void copy_gap(const std::uint8_t* source, std::uint8_t* destination, std::uint64_t begin, std::uint64_t end,
              std::uint32_t mode) {
    if (mode != same_order) {
        for (std::uint64_t k = begin; k < end; ++k) destination[k ^ 3] = source[k];
        return;
    }
    split_guest_range(
        begin, end, [&](std::uint64_t k) { destination[k ^ 3] = source[k ^ 3]; },
        [&](std::uint64_t lo, std::uint64_t hi) {
            internal::copy_differing_pages(source + lo, destination + lo, hi - lo);
        });
}

/// Copies everything outside `ranges` (sorted by begin) from source to destination.
std::uint32_t copy_outside_ranges(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                                  std::span<const ByteRange> ranges, std::uint32_t mode) {
    if (!whole_image(source) || !whole_image(destination)) return host_result::bad_span;
    if (!valid_ranges(ranges, renderer_ram_size)) return host_result::bad_span;
    if (!std::is_sorted(ranges.begin(), ranges.end(),
                        [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; }))
        return host_result::bad_span;
    std::uint64_t cursor = 0;
    for (const ByteRange& range : ranges) {
        if (cursor < range.begin) copy_gap(source.data(), destination.data(), cursor, range.begin, mode);
        cursor = std::max(cursor, range.end);
    }
    if (cursor < renderer_ram_size) copy_gap(source.data(), destination.data(), cursor, renderer_ram_size, mode);
    return host_result::ok;
}

/// Hands renderer-written bytes and game-written bytes apart when the host keeps no write-back:
/// a RAM image byte takes the task's byte only where the game changed it since the last upload.
void merge_through_shadow(RendererHost& host, std::span<const std::uint8_t> task, std::uint32_t mode) {
    std::uint8_t* ram = host.ram_image.data();
    std::uint8_t* shadow = host.shadow.data();
    if (mode == same_order) {
        for (std::size_t page = 0; page < renderer_ram_size; page += internal::page_size) {
            if (std::memcmp(task.data() + page, shadow + page, internal::page_size) == 0) continue;
            for (std::size_t block = page; block < page + internal::page_size; block += 16) {
                for (std::size_t k = block; k < block + 16; ++k) {
                    if (task[k] != shadow[k]) ram[k] = task[k];
                }
                std::memcpy(shadow + block, task.data() + block, 16);
            }
        }
        return;
    }
    for (std::size_t k = 0; k < renderer_ram_size; ++k) {
        const std::uint8_t value = task[k ^ 3];
        if (value == shadow[k]) continue;
        ram[k] = value;
        shadow[k] = value;
    }
}

std::uint32_t full_synchronisation(RendererHost* host, std::span<std::uint8_t> task, std::uint32_t mode) {
    if (host == nullptr || !host->operational()) return host_result::not_ready;
    if (host->ranges_armed) return host_result::ranges_armed;
    if (host->write_back) {
        if (const std::uint32_t result = copy_rdram_image(task, host->ram_image.span(), mode)) return result;
    } else {
        if (!whole_image(task)) return host_result::bad_span;
        std::vector<ByteRange> framebuffers;
        if (host->framebuffer_ranges) framebuffers = host->framebuffer_ranges();
        std::erase_if(framebuffers, [](const ByteRange& r) { return r.begin >= r.end; });
        std::stable_sort(framebuffers.begin(), framebuffers.end(),
                         [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
        // Checked before the merge so that a refusal changes nothing.
        if (!valid_ranges(framebuffers, renderer_ram_size)) return host_result::bad_span;
        merge_through_shadow(*host, task, mode);
        if (const std::uint32_t result = copy_outside_ranges(task, host->ram_image.span(), framebuffers, mode))
            return result;
    }
    advance_generation(*host);
    host->written_back_ranges.clear();
    if (mode == same_order) {
        host->snapshot_span = task;
        return host_result::ok;
    }
    if (const std::uint32_t result = copy_rdram_image(task, host->snapshot.span(), mode)) return result;
    host->snapshot_span = host->snapshot.span();
    return host_result::ok;
}

}  // namespace

std::uint32_t copy_rdram_image(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                               std::uint32_t mode) {
    if (!whole_image(source) || destination.size() != renderer_ram_size) return host_result::bad_span;
    if (mode == same_order) {
        internal::copy_differing_pages(source.data(), destination.data(), renderer_ram_size);
        return host_result::ok;
    }
    for (std::size_t k = 0; k < renderer_ram_size; k += 4) {
        const std::uint8_t word[4] = {source[k + 3], source[k + 2], source[k + 1], source[k]};
        std::memcpy(destination.data() + k, word, 4);
    }
    return host_result::ok;
}

std::uint32_t upload_task_ram_image(RendererHost* host, std::span<std::uint8_t> task_image, std::uint32_t mode,
                                    std::uint64_t task_generation, std::span<const ByteRange> task_changed) {
    if (host == nullptr || !host->operational() || !host->write_back || mode != same_order)
        return full_synchronisation(host, task_image, mode);
    if (host->ranges_armed) return host_result::ranges_armed;
    if (!whole_image(task_image)) return host_result::bad_span;
    std::uint8_t* ram = host->ram_image.data();
    if (task_generation != 0 && task_generation == host->generation) {
        // The RAM image differs from the task's only where the task changed its buffer and where
        // the last write-back wrote.
        if (!valid_ranges(task_changed, renderer_ram_size) || !valid_ranges(host->written_back_ranges, renderer_ram_size))
            return host_result::bad_span;
        if (task_image.data() != ram) {
            const auto copy = [&](const ByteRange& r) {
                std::memcpy(ram + r.begin, task_image.data() + r.begin, r.end - r.begin);
            };
            std::for_each(task_changed.begin(), task_changed.end(), copy);
            std::for_each(host->written_back_ranges.begin(), host->written_back_ranges.end(), copy);
        }
    } else {
        internal::copy_differing_pages(task_image.data(), ram, renderer_ram_size);
    }
    host->written_back_ranges.clear();
    advance_generation(*host);
    host->snapshot_span = task_image;
    return host_result::ok;
}

std::uint32_t write_back_rendered_ranges(RendererHost* host, std::span<const std::uint8_t> task_image,
                                         std::span<std::uint8_t> guest_ram) {
    if (host == nullptr || !host->operational()) return host_result::not_ready;
    if (!host->write_back && !host->gpu_copy_off) return host_result::not_ready;
    if (!host->ranges_armed) return host_result::not_ready;
    if (!whole_image(task_image) || task_image.size() != host->ram_image.size()) return host_result::bad_span;
    if (guest_ram.empty() || guest_ram.size() > renderer_ram_size || guest_ram.size() % 4 != 0)
        return host_result::bad_span;
    // The shadow is a fixed 8 MiB image, so the write-back-off case needs no size check of its own.
    for (const ByteRange& range : host->recorded_ranges) {
        if (range.begin >= range.end || range.end > guest_ram.size()) return host_result::bad_span;
        if (!guest_range_equal(guest_ram.data(), task_image.data(), range.begin, range.end))
            return host_result::ranges_armed;  // the game wrote into the frame since it was prepared
    }
    const std::uint8_t* ram = host->ram_image.data();
    for (const ByteRange& range : host->recorded_ranges) {
        copy_guest_range(ram, guest_ram.data(), range.begin, range.end);
        if (!host->write_back) copy_guest_range(ram, host->shadow.data(), range.begin, range.end);
    }
    host->ranges_armed = false;
    host->written_back_ranges = std::move(host->recorded_ranges);
    host->recorded_ranges.clear();
    return host_result::ok;
}

std::uint32_t sync_renderer_rdram(RendererHost* host, std::span<std::uint8_t> destination, std::uint32_t mode) {
    if (host == nullptr || !host->operational()) return host_result::not_ready;
    return copy_rdram_image(host->ram_image.span(), destination, mode);
}

std::uint64_t renderer_ram_generation(const RendererHost* host) noexcept {
    return host == nullptr ? 0 : host->generation;
}

void advance_ram_generation(RendererHost& host) noexcept { advance_generation(host); }

std::uint32_t import_guest_range(std::span<const std::uint8_t> guest, std::span<std::uint8_t> ram_image, ByteRange range,
                                 std::vector<ByteRange>& written_back) {
    if (ram_image.size() != renderer_ram_size || guest.size() > renderer_ram_size || range.begin >= range.end ||
        range.end > guest.size() || !valid_ranges(written_back, renderer_ram_size))
        return host_result::bad_span;
    written_back.push_back(range);
    sort_and_merge(written_back);
    copy_guest_range(guest.data(), ram_image.data(), range.begin, range.end);
    return host_result::ok;
}

}  // namespace zvk::graphics
