/*
 * Maps guest addresses to host functions and answers section and relocation queries from the
 * linked translated image. A caller's table of live section addresses, handed over by
 * install_section_addresses, drives both the function lookup and the patching of section images;
 * both fail until it is installed. Address changes made through the registry only mark the hash
 * table stale, and the next lookup rebuilds it. The extern "C" functions at the end forward to one
 * process-wide registry.
 */
#include "runtime/execution/function_registry.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/execution/guest_memory.h"

namespace zvk::execution {

bool FunctionRegistry::get_section_record(std::uint32_t index, void* out) const noexcept {
    if (out == nullptr || index >= section_count()) return false;
    // Copied as bytes, so out needs room for a whole SectionRecord but no particular alignment.
    std::memcpy(out, &m_image->sections[index], sizeof(SectionRecord));
    return true;
}

// Hands out a pointer into the image's shared array, not a copy. A section without relocations
// still succeeds, with a null pointer and count 0; a failure leaves both outputs unwritten.
bool FunctionRegistry::get_section_relocations(std::uint32_t index, const SectionRelocation** records,
                                               std::uint64_t* count) const noexcept {
    if (records == nullptr || count == nullptr || index >= section_count()) return false;
    const SectionRelocationRange range = m_image->relocation_ranges[index];
    *count = range.count;
    *records = range.count == 0 ? nullptr : m_image->relocations + range.first;
    return true;
}

bool FunctionRegistry::get_section_relocation_offsets(std::uint32_t index, const std::uint32_t** offsets,
                                                      std::uint64_t* count) const noexcept {
    if (offsets == nullptr || count == nullptr || index >= section_count()) return false;
    // The same range selects from both arrays, so offset i here belongs to record i of
    // get_section_relocations.
    const SectionRelocationRange range = m_image->relocation_ranges[index];
    *count = range.count;
    *offsets = range.count == 0 ? nullptr : m_image->relocation_offsets + range.first;
    return true;
}

// Gives 0 for an index out of range as well as for a section without relocations.
std::uint64_t FunctionRegistry::section_relocation_count(std::uint32_t index) const noexcept {
    return index < section_count() ? m_image->relocation_ranges[index].count : 0;
}

// Overwrites the table with the default addresses and then keeps the pointer itself, so the table
// must outlive its use here. A refused call leaves the earlier table in place.
bool FunctionRegistry::install_section_addresses(std::uint32_t* table, std::uint32_t capacity) noexcept {
    if (table == nullptr || capacity < section_count()) return false;
    std::copy_n(m_image->default_section_addresses, section_count(), table);
    m_live = table;
    m_stale = true;
    return true;
}

int FunctionRegistry::set_section_address(std::uint32_t mode, std::uint32_t index, std::uint32_t address) noexcept {
    if (m_live == nullptr) return -1;
    switch (mode) {
    case 0:
        // Mode 0 resets every section to its default by reinstalling the current table over
        // itself; index and address are ignored.
        return install_section_addresses(m_live, section_count()) ? 0 : -1;
    case 1:
    case 2:
        if (index >= section_count()) return -1;
        // Mode 2 stores 0, which rebuild takes as a section whose functions are to be left out.
        m_live[index] = mode == 1 ? address : 0;
        // A direct write to the caller's table does not set this flag, so lookups would go on
        // using the old addresses.
        m_stale = true;
        return 0;
    default:
        return -1;
    }
}

bool FunctionRegistry::apply_section_relocations(std::uint8_t* image, std::uint64_t length,
                                                 std::uint32_t section) const noexcept {
    if (m_live == nullptr || image == nullptr || section >= section_count()) return false;
    const GlobalRelocation* begin = m_image->global_relocations;
    const GlobalRelocation* end = begin + m_image->global_relocation_count;
    // Image byte 0 stands for kseg0_base: a section live at 0x80100000 with a relocation at offset
    // 0x10 is patched at image + 0x100010.
    auto image_offset = [&](const GlobalRelocation& r) {
        return std::uint64_t{m_live[r.section]} + r.offset - kseg0_base;
    };
    // Check every relocation first: a refused section is left wholly unpatched.
    for (const GlobalRelocation* r = begin; r != end; ++r) {
        if (r->section != section) continue;
        if (r->target_section >= section_count()) return false;
        const std::uint64_t base = m_live[section];
        const std::uint64_t target = m_live[r->target_section];
        // Also refuses a section or target whose live address is 0, and keeps the subtraction in
        // image_offset from going below zero.
        if (base < kseg0_base || target < kseg0_base) return false;
        // Checked in 64 bits because the patch value below is formed in 32, where an overflow
        // would wrap unnoticed.
        if (base + r->offset > 0xFFFF'FFFFull || target + r->addend > 0xFFFF'FFFFull) return false;
        // The whole 4-byte word must fit: an offset of length - 4 is the last one accepted.
        if (image_offset(*r) + 4 > length) return false;
    }
    for (const GlobalRelocation* r = begin; r != end; ++r) {
        if (r->section != section) continue;
        // The word is computed afresh and does not build on what the image holds, so applying a
        // section again after an address change gives the right value.
        const std::uint32_t value = m_live[r->target_section] + r->addend;
        platform::store_be32(image + image_offset(*r), value);
    }
    return true;
}

// Needs m_live to be set, which find_guest_function_slot checks before calling.
void FunctionRegistry::rebuild() noexcept {
    m_slots.fill(GuestFunctionSlot{});
    std::uint32_t used = 0;
    // Stops filling while one slot is still empty; without an empty slot, a probe for an unknown
    // address would never end.
    for (std::size_t i = 0; i < m_image->function_count && used + 1 < function_hash_slots; ++i) {
        const GuestFunctionEntry& f = m_image->functions[i];
        if (f.section >= section_count() || m_live[f.section] == 0 || f.entry == nullptr) continue;
        const std::uint32_t key = m_live[f.section] + f.offset;
        std::uint32_t slot = function_hash(key);
        // Linear probing that also stops on an equal key, so when two functions land on the same
        // guest address the first in image order stays. The mask wraps the last slot round to slot
        // 0.
        while (m_slots[slot].entry != nullptr && m_slots[slot].guest_address != key)
            slot = (slot + 1) & (function_hash_slots - 1);
        if (m_slots[slot].entry == nullptr) {
            m_slots[slot] = {f.entry, key, f.extra};
            ++used;
        }
    }
    m_stale = false;
}

// The result points into the hash table, and a later lookup may rebuild that table, so don't hold
// the pointer across an address change.
const GuestFunctionSlot* FunctionRegistry::find_guest_function_slot(std::uint32_t guest_address) noexcept {
    if (m_live == nullptr) return nullptr;
    if (m_stale) rebuild();
    // Must start and step exactly as rebuild does, or entries moved along by a collision would not
    // be found.
    std::uint32_t slot = function_hash(guest_address);
    // The table holds at most function_count entries, far fewer than its slots, so an empty slot
    // always ends the probe.
    while (m_slots[slot].entry != nullptr) {
        if (m_slots[slot].guest_address == guest_address) return &m_slots[slot];
        slot = (slot + 1) & (function_hash_slots - 1);
    }
    return nullptr;
}

GuestFunction FunctionRegistry::lookup_guest_function(std::uint32_t guest_address) noexcept {
    const GuestFunctionSlot* slot = find_guest_function_slot(guest_address);
    return slot != nullptr ? slot->entry : nullptr;
}

// An extra of 0 can belong to a found function too, so a caller that must tell a miss apart has to
// look at *out, which is then null.
std::uint32_t FunctionRegistry::lookup_guest_function_entry(std::uint32_t guest_address, GuestFunction* out) noexcept {
    const GuestFunctionSlot* slot = find_guest_function_slot(guest_address);
    if (out != nullptr) *out = slot != nullptr ? slot->entry : nullptr;
    return slot != nullptr ? slot->extra : 0;
}

FunctionRegistry& linked_function_registry() noexcept {
    // Constructed on the first call, whichever wrapper makes it; later calls share the same live
    // table and hash.
    static FunctionRegistry registry(linked_translated_image());
    return registry;
}

}  // namespace zvk::execution

using zvk::execution::linked_function_registry;

extern "C" {

std::uint32_t section_count() { return linked_function_registry().section_count(); }
int get_section_record(std::uint32_t index, void* out) {
    return linked_function_registry().get_section_record(index, out) ? 1 : 0;
}
int get_section_relocations(std::uint32_t index, const zvk::execution::SectionRelocation** records,
                            std::uint64_t* count) {
    return linked_function_registry().get_section_relocations(index, records, count) ? 1 : 0;
}
int get_section_relocation_offsets(std::uint32_t index, const std::uint32_t** offsets, std::uint64_t* count) {
    return linked_function_registry().get_section_relocation_offsets(index, offsets, count) ? 1 : 0;
}
std::uint64_t section_relocation_count(std::uint32_t index) {
    return linked_function_registry().section_relocation_count(index);
}
int install_section_addresses(std::uint32_t* table, std::uint32_t capacity) {
    return linked_function_registry().install_section_addresses(table, capacity) ? 1 : 0;
}
// Returns 0 on success and -1 on failure, unlike the neighbouring wrappers, where 1 is success and
// 0 failure.
int set_section_address(std::uint32_t mode, std::uint32_t index, std::uint32_t address) {
    return linked_function_registry().set_section_address(mode, index, address);
}
int apply_section_relocations(std::uint8_t* image, std::uint64_t length, std::uint32_t section) {
    return linked_function_registry().apply_section_relocations(image, length, section) ? 1 : 0;
}
GuestFunction lookup_guest_function(std::uint32_t guest_address) {
    return linked_function_registry().lookup_guest_function(guest_address);
}
std::uint32_t lookup_guest_function_entry(std::uint32_t guest_address, GuestFunction* out) {
    return linked_function_registry().lookup_guest_function_entry(guest_address, out);
}
const zvk::execution::GuestFunctionSlot* find_guest_function_slot(std::uint32_t guest_address) {
    return linked_function_registry().find_guest_function_slot(guest_address);
}

}  // extern "C"
