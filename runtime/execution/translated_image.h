#pragma once
// The constant tables that the static translator emits beside the translated functions, and the
// one seam through which a translated image is linked into a program: the image library (the
// production image under generated/, or a synthetic image of a test) defines
// `linked_translated_image`, and every registry entry point works over it.

#include <cstddef>
#include <cstdint>

#include "runtime/execution/runtime_entry.h"

namespace zvk::execution {

struct SectionRecord {               // seven u32, copied out whole by get_section_record
    std::uint32_t rom_offset;
    std::uint32_t vram;              // the load address the section was translated for
    std::uint32_t reserved;          // 0x50 for section 0, else 0; not interpreted
    std::uint32_t text_size;
    std::uint32_t data_size;
    std::uint32_t bss_size;
    std::uint32_t kind;              // 0 resident, 1 relocatable
};
static_assert(sizeof(SectionRecord) == 28);

struct SectionRelocation {
    std::uint32_t offset;            // of the 32-bit word to patch, in the section
    std::uint32_t target_section;
    std::uint32_t addend;
};
static_assert(sizeof(SectionRelocation) == 12);

struct SectionRelocationRange {
    std::uint64_t first;
    std::uint64_t count;
};

struct GlobalRelocation {
    std::uint32_t section;
    std::uint32_t offset;
    std::uint32_t target_section;
    std::uint32_t addend;
};
static_assert(sizeof(GlobalRelocation) == 16);

struct GuestFunctionEntry {
    std::uint32_t section;
    std::uint32_t offset;            // of the function's entry in its section
    GuestFunction entry;
    std::uint32_t extra;             // handed back to the dispatcher, not interpreted here
    std::uint32_t zero;
};

struct TranslatedImage {
    std::uint32_t section_count;                         // 156 for the game image
    const SectionRecord* sections;
    const std::uint32_t* default_section_addresses;     // section_count entries
    const SectionRelocationRange* relocation_ranges;     // section_count entries
    const SectionRelocation* relocations;
    const std::uint32_t* relocation_offsets;             // same order as relocations
    const GlobalRelocation* global_relocations;          // grouped by section
    std::size_t global_relocation_count;
    const GuestFunctionEntry* functions;
    std::size_t function_count;
};

/// Defined by exactly one image library linked into each program.
const TranslatedImage& linked_translated_image() noexcept;

}  // namespace zvk::execution

extern "C" {
std::uint32_t section_count();
int get_section_record(std::uint32_t index, void* out_record);
int get_section_relocations(std::uint32_t index, const zvk::execution::SectionRelocation** out_records,
                            std::uint64_t* out_count);
int get_section_relocation_offsets(std::uint32_t index, const std::uint32_t** out_offsets,
                                   std::uint64_t* out_count);
std::uint64_t section_relocation_count(std::uint32_t index);
int install_section_addresses(std::uint32_t* table, std::uint32_t capacity);
int set_section_address(std::uint32_t mode, std::uint32_t index, std::uint32_t address);
int apply_section_relocations(std::uint8_t* image, std::uint64_t image_length, std::uint32_t section);
GuestFunction lookup_guest_function(std::uint32_t guest_address);
std::uint32_t lookup_guest_function_entry(std::uint32_t guest_address, GuestFunction* out_entry);
}
