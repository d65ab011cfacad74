#pragma once
// The translated-image registry: the live section address table and the guest address to native
// function hash built from it. The C entry points of translated_image.h work over one process-wide
// registry of the linked image; tests build their own over synthetic images.

#include <array>
#include <cstdint>

#include "runtime/execution/translated_image.h"

namespace zvk::execution {

struct GuestFunctionSlot {
    GuestFunction entry;             // null marks an empty slot
    std::uint32_t guest_address;
    std::uint32_t extra;
};
static_assert(sizeof(GuestFunctionSlot) == 16);

inline constexpr std::uint32_t function_hash_slots = 8192;

constexpr std::uint32_t function_hash(std::uint32_t key) noexcept {
    std::uint32_t x = key ^ (key >> 16);
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return (x ^ (x >> 16)) & (function_hash_slots - 1);
}

class FunctionRegistry {
public:
    explicit FunctionRegistry(const TranslatedImage& image) noexcept : m_image(&image) {}

    const TranslatedImage& image() const noexcept { return *m_image; }
    std::uint32_t section_count() const noexcept { return m_image->section_count; }
    bool get_section_record(std::uint32_t index, void* out) const noexcept;
    bool get_section_relocations(std::uint32_t index, const SectionRelocation** records,
                                 std::uint64_t* count) const noexcept;
    bool get_section_relocation_offsets(std::uint32_t index, const std::uint32_t** offsets,
                                        std::uint64_t* count) const noexcept;
    std::uint64_t section_relocation_count(std::uint32_t index) const noexcept;

    bool install_section_addresses(std::uint32_t* table, std::uint32_t capacity) noexcept;
    int set_section_address(std::uint32_t mode, std::uint32_t index, std::uint32_t address) noexcept;
    bool apply_section_relocations(std::uint8_t* image, std::uint64_t length, std::uint32_t section) const noexcept;

    const GuestFunctionSlot* find_guest_function_slot(std::uint32_t guest_address) noexcept;
    GuestFunction lookup_guest_function(std::uint32_t guest_address) noexcept;
    std::uint32_t lookup_guest_function_entry(std::uint32_t guest_address, GuestFunction* out) noexcept;

    /// The live section address table (null before installation).
    const std::uint32_t* live_addresses() const noexcept { return m_live; }

private:
    void rebuild() noexcept;

    const TranslatedImage* m_image;
    std::uint32_t* m_live = nullptr;
    bool m_stale = true;
    std::array<GuestFunctionSlot, function_hash_slots> m_slots{};
};

/// The registry of the linked image, created on first use.
FunctionRegistry& linked_function_registry() noexcept;

}  // namespace zvk::execution

extern "C" const zvk::execution::GuestFunctionSlot* find_guest_function_slot(std::uint32_t guest_address);
