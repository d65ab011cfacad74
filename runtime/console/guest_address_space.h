#pragma once
// The host memory layout of guest memory for one session: one 4 GiB window in which a guest
// address a lives at base + (a - 0x80000000) mod 2^32. RAM appears twice (cached and uncached
// views of one shared-memory object), the cartridge image twice, the twelve device register
// pages and every relocatable section at its VRAM; everything else is reserved without access
// so a stray access faults instead of touching host memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/file_mapping.h"
#include "runtime/execution/execution.h"

namespace zvk::console {

class MmioMonitor;

inline constexpr std::size_t guest_rom_size = 0x200'0000;
inline constexpr std::uint64_t guest_window_size = 0x1'0002'0000;  // 4 GiB and a guard on each side
inline constexpr std::uint64_t guest_window_guard = 0x1'0000;
inline constexpr std::uint32_t rom_view_offset = 0x1000'0000;            // guest 0x90000000
inline constexpr std::uint32_t ram_mirror_offset = 0x2000'0000;          // guest 0xA0000000
inline constexpr std::uint32_t rom_read_only_view_offset = 0x3000'0000;  // guest 0xB0000000
inline constexpr std::uint32_t section_window_offset = 0x8000'0000;      // guest address 0
inline constexpr std::uint32_t section_vram_limit = 0x0A00'0000;
inline constexpr std::uint32_t section_granularity = 0x1'0000;

using execution::device_page_addresses;
using execution::device_page_count;
using execution::device_page_size;

struct GameImageView {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

struct RdramView {
    std::uint8_t* base = nullptr;
    std::size_t size = 0;
};

class GuestAddressSpace {
public:
    GuestAddressSpace();
    /// Tears down whatever was built.
    ~GuestAddressSpace();
    GuestAddressSpace(const GuestAddressSpace&) = delete;
    GuestAddressSpace& operator=(const GuestAddressSpace&) = delete;

    /// Host address of guest 0x80000000 (the `rdram` of translated code); null before a build.
    std::uint8_t* base() const noexcept { return m_ram_view; }
    /// Host address of a guest address inside the window.
    std::uint8_t* host_address(std::uint32_t guest_address) const noexcept {
        return m_ram_view + static_cast<std::uint32_t>(guest_address - 0x8000'0000u);
    }
    std::uint8_t* device_page(std::size_t index) const noexcept { return m_mmio_pages[index]; }
    std::uint8_t* section_memory(std::size_t index) const noexcept {
        return index < m_section_memory.size() ? m_section_memory[index] : nullptr;
    }
    std::size_t fence_count() const noexcept { return m_fences.size(); }
    MmioMonitor& monitor() noexcept { return *m_monitor; }

    /// Removes the monitor's fault handler, then gives every mapping back. Safe to repeat.
    void teardown() noexcept;

private:
    friend bool build_guest_address_space(GuestAddressSpace&, std::span<const execution::SectionRecord>);
    friend bool load_rom_into_address_space(GuestAddressSpace&, GameImageView);
    struct Fence {
        void* start;
        std::size_t size;
    };
    bool try_build(std::span<const execution::SectionRecord> sections) noexcept;
    void release_window() noexcept;

    platform::SharedMemory m_ram_section;
    platform::SharedMemory m_rom_section;
    std::uint8_t* m_window = nullptr;  // the reservation holding every view
    std::uint8_t* m_ram_view = nullptr;
    std::uint8_t* m_ram_mirror_view = nullptr;
    std::uint8_t* m_rom_view = nullptr;
    std::uint8_t* m_rom_read_only_view = nullptr;
    std::array<std::uint8_t*, device_page_count> m_mmio_pages{};
    std::vector<std::uint8_t*> m_section_memory;
    std::vector<execution::SectionRecord> m_sections;
    std::vector<Fence> m_fences;
    std::unique_ptr<MmioMonitor> m_monitor;
};

/// Builds the window; false when it cannot be placed (retried with fresh windows) or a section
/// record cannot be laid out.
bool build_guest_address_space(GuestAddressSpace& space, std::span<const execution::SectionRecord> sections);
/// Copies the normalised 32 MiB image into the cartridge views (then read-only) and the text and
/// data of every relocatable section into its memory.
bool load_rom_into_address_space(GuestAddressSpace& space, GameImageView image);
/// The RAM, or {null, 0} when none is mapped.
RdramView rdram_view(const GuestAddressSpace& space) noexcept;
MmioMonitor& machine_mmio_monitor(GuestAddressSpace& space) noexcept;

}  // namespace zvk::console
