/*
 * Builds, fills and gives back the host memory that stands for a guest's address space. A build
 * creates shared memory for RAM and the cartridge, reserves one large window and places views,
 * device pages and section memory inside it. A load then copies the image through the writable
 * cartridge view, and the text and data of relocatable sections into their own blocks. It needs a
 * finished build, since it relies on the view pointers and the section list stored there. Teardown
 * undoes the mappings and also runs before a build and after a failed one.
 */
#include "runtime/console/guest_address_space.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/virtual_memory.h"
#include "runtime/console/mmio_monitor.h"

namespace zvk::console {
namespace {

constexpr int max_placement_attempts = 16;
constexpr std::uint32_t section_kind_relocatable = 1;

// The granularity must not be 0. For a granularity of 0x10000, 0x190 gives 0x10000, and 0x10000
// stays as it is.
std::uint64_t round_up(std::uint64_t value, std::uint64_t granularity) noexcept {
    return (value + granularity - 1) / granularity * granularity;
}

// Image bytes are big-endian; storage holds words in host order (byte k at k XOR 3).
void copy_words_swapped(std::uint8_t* storage, const std::uint8_t* image, std::size_t size) noexcept {
    std::size_t k = 0;
    for (; k + 4 <= size; k += 4) {
        const std::uint32_t word = platform::load_be32(image + k);
        std::memcpy(storage + k, &word, 4);
    }
    // The leftover bytes keep the swapped order, so the storage must reach to the next multiple of
    // four. With size 0x13, bytes 0x10 to 0x12 land at 0x13, 0x12 and 0x11, and storage byte 0x10
    // is not written.
    for (; k < size; ++k) storage[k ^ 3] = image[k];
}

}  // namespace

GuestAddressSpace::GuestAddressSpace() : m_monitor(std::make_unique<MmioMonitor>(*this)) {}

GuestAddressSpace::~GuestAddressSpace() { teardown(); }

void GuestAddressSpace::teardown() noexcept {
    // The fault handler goes first, so that it does not outlive the mappings it was installed for.
    uninstall_mmio_monitor(*this);
    release_window();
    m_ram_section.close();
    m_rom_section.close();
}

void GuestAddressSpace::release_window() noexcept {
    // The views, pages, section memory and fences all lie inside the one reservation: giving it
    // back unmaps them together.
    if (m_window != nullptr) platform::release_memory(m_window, guest_window_size);
    m_window = nullptr;
    m_ram_view = m_ram_mirror_view = m_rom_view = m_rom_read_only_view = nullptr;
    m_mmio_pages.fill(nullptr);
    m_section_memory.clear();
    m_fences.clear();
}

// On failure the pieces placed so far stay behind for the caller to release. A null m_window tells
// it that not even the reservation succeeded.
bool GuestAddressSpace::try_build(std::span<const execution::SectionRecord> sections) noexcept {
    // Views and commits replace parts of a window that stays reserved throughout, so no other
    // allocation of the process can slip in between placing one piece and the next.
    m_window = static_cast<std::uint8_t*>(platform::reserve_memory(guest_window_size));
    if (m_window == nullptr) return false;
    std::uint8_t* const base = m_window + guest_window_guard;
    if (!m_ram_section.map_view_at(base, execution::rdram_size, platform::PageAccess::read_write)) return false;
    m_ram_view = base;
    if (!m_ram_section.map_view_at(base + ram_mirror_offset, execution::rdram_size, platform::PageAccess::read_write))
        return false;
    m_ram_mirror_view = base + ram_mirror_offset;
    // Writable for now, because the load fills the image through this view; the second view below
    // shows the same memory.
    if (!m_rom_section.map_view_at(base + rom_view_offset, guest_rom_size, platform::PageAccess::read_write)) return false;
    m_rom_view = base + rom_view_offset;
    if (!m_rom_section.map_view_at(base + rom_read_only_view_offset, guest_rom_size, platform::PageAccess::read_only)) {
        return false;
    }
    m_rom_read_only_view = base + rom_read_only_view_offset;

    for (std::size_t i = 0; i < device_page_count; ++i) {
        std::uint8_t* page = base + static_cast<std::uint32_t>(device_page_addresses[i] - 0x8000'0000u);
        if (!platform::commit_memory_at(page, device_page_size, platform::PageAccess::read_write)) return false;
        m_mmio_pages[i] = page;
    }

    m_section_memory.assign(sections.size(), nullptr);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const execution::SectionRecord& section = sections[i];
        // Other sections keep their null entry, so an index means the same section in both lists.
        if (section.kind != section_kind_relocatable) continue;
        const std::uint64_t size = std::uint64_t{section.text_size} + section.data_size + section.bss_size;
        const std::uint64_t rounded = round_up(size, section_granularity);
        // The end is compared after rounding to whole 64 KiB blocks. At VRAM 0x09FF0000 a size of
        // 0x10000 ends exactly on the limit and fits, while 0x10001 takes two blocks and is
        // refused.
        if (size == 0 || section.vram > section_vram_limit ||
            std::uint64_t{section_window_offset} + section.vram + rounded > section_window_offset + section_vram_limit) {
            return false;
        }
        std::uint8_t* memory = base + section_window_offset + section.vram;
        if (!platform::commit_memory_at(memory, rounded, platform::PageAccess::read_write)) return false;
        m_section_memory[i] = memory;
    }

    // Every part of the window left free is fenced off without access.
    const auto window_end = reinterpret_cast<std::uintptr_t>(m_window) + guest_window_size;
    auto cursor = reinterpret_cast<std::uintptr_t>(m_window);
    while (cursor < window_end) {
        platform::MemoryRegion region;
        // A region that does not end beyond the cursor would keep the loop from moving on.
        if (!platform::query_memory_region(cursor, region) || region.end <= cursor) return false;
        std::uintptr_t end = region.end < window_end ? region.end : window_end;
        if (region.free) {
            const std::uintptr_t start = round_up(cursor, section_granularity);
            if (start < end) {
                void* fence = reinterpret_cast<void*>(start);
                if (!platform::reserve_memory_at(fence, end - start)) return false;
                m_fences.push_back(Fence{fence, end - start});
            }
        }
        cursor = end;
    }
    return true;
}

bool build_guest_address_space(GuestAddressSpace& space, std::span<const execution::SectionRecord> sections) {
    space.teardown();
    if (!platform::SharedMemory::create("zvk-guest-ram", execution::rdram_size, space.m_ram_section) ||
        !platform::SharedMemory::create("zvk-guest-rom", guest_rom_size, space.m_rom_section)) {
        space.teardown();
        return false;
    }
    // Kept for the load, which pairs the records by index with the section memory.
    space.m_sections.assign(sections.begin(), sections.end());
    for (int attempt = 0; attempt < max_placement_attempts; ++attempt) {
        if (space.try_build(sections)) return true;
        if (space.m_window == nullptr) break;  // no window at all: final
        // Only the window is dropped; the two shared-memory objects serve the next attempt.
        space.release_window();
    }
    space.teardown();
    return false;
}

bool load_rom_into_address_space(GuestAddressSpace& space, GameImageView image) {
    if (image.bytes == nullptr || image.size != guest_rom_size || space.m_rom_view == nullptr ||
        space.m_rom_read_only_view == nullptr || space.m_section_memory.size() != space.m_sections.size()) {
        return false;
    }
    copy_words_swapped(space.m_rom_view, image.bytes, guest_rom_size);
    // From here on the image cannot be written through either view, so a further load needs a
    // fresh build first.
    if (!platform::protect_memory(space.m_rom_view, guest_rom_size, platform::PageAccess::read_only) ||
        !platform::protect_memory(space.m_rom_read_only_view, guest_rom_size, platform::PageAccess::read_only)) {
        return false;
    }
    for (std::size_t i = 0; i < space.m_sections.size(); ++i) {
        const execution::SectionRecord& section = space.m_sections[i];
        if (section.kind != section_kind_relocatable) continue;
        std::uint8_t* memory = space.m_section_memory[i];
        const std::uint64_t loaded = std::uint64_t{section.text_size} + section.data_size;
        // The offset is checked first so that the subtraction cannot wrap. With offset 0x1FFFF00
        // only 0x100 bytes remain, so a section of 0x160 is refused.
        if (memory == nullptr || section.rom_offset > guest_rom_size || loaded > guest_rom_size - section.rom_offset) {
            return false;
        }
        // The bss is not written here: it depends on the committed memory starting out as zeros.
        copy_words_swapped(memory, image.bytes + section.rom_offset, static_cast<std::size_t>(loaded));
    }
    return true;
}

RdramView rdram_view(const GuestAddressSpace& space) noexcept {
    if (space.base() == nullptr) return {};
    return RdramView{space.base(), execution::rdram_size};
}

MmioMonitor& machine_mmio_monitor(GuestAddressSpace& space) noexcept { return space.monitor(); }

}  // namespace zvk::console
