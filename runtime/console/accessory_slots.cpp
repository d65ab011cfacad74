/*
 * Keeps track of the accessory in each controller port and lets callers reach a controller pak
 * only through a view taken earlier. Every real switch changes the slot's generation, and every
 * set draws its own number from a process-wide counter; a view records both. Saving, loading and
 * direct access go through one check that compares them with the current values before the pak is
 * touched.
 */
#include "runtime/console/accessory_slots.h"

#include <atomic>

namespace zvk::console {
namespace {

std::atomic<std::uint64_t> set_generation_counter{0};

// Skips 0 when the counter wraps, because default and failed views carry set generation 0 and must
// match no set. Relaxed order is enough: only the uniqueness of the number matters.
std::uint64_t next_set_generation() {
    for (;;) {
        const std::uint64_t generation = set_generation_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (generation != 0) return generation;
    }
}

// Builds a throwaway store just for its constructor's checks, so bad parameters throw when the set
// is created and not at the first switch to a pak.
PakParameters checked(PakParameters parameters) {
    const ControllerPakStore probe(parameters.capacity, parameters.note_limit);
    return parameters;
}

}  // namespace

AccessorySlots::AccessorySlots(PakParameters parameters)
    : m_parameters(checked(parameters)), m_set_generation(next_set_generation()) {}

SaveResult AccessorySlots::switch_slot(std::uint64_t port, std::uint32_t type) {
    if (port >= accessory_port_count || type > 2) return SaveResult::bad_argument;
    Slot& slot = m_slots[port];
    const auto new_type = static_cast<AccessoryType>(type);
    // Choosing the current type again leaves the generation alone, so existing views stay valid.
    if (slot.type == new_type) return SaveResult::done;
    // The pak is created on first use, before type and generation change, so an exception here
    // leaves the slot as it was.
    if (new_type == AccessoryType::controller_pak && !slot.pak) {
        slot.pak = std::make_unique<ControllerPakStore>(m_parameters.capacity, m_parameters.note_limit);
    }
    slot.type = new_type;
    // Wraps to 1, since check_view refuses slot generation 0.
    slot.generation = slot.generation == UINT64_MAX ? 1 : slot.generation + 1;
    return SaveResult::done;
}

PakView AccessorySlots::controller_pak_at(std::uint64_t port) const {
    if (port >= accessory_port_count) return {SaveResult::bad_argument, 0, 0, 0};
    const Slot& slot = m_slots[port];
    if (slot.type == AccessoryType::none) return {SaveResult::empty_slot, 0, 0, 0};
    if (slot.type != AccessoryType::controller_pak || !slot.pak) return {SaveResult::other_accessory, 0, 0, 0};
    return {SaveResult::done, port, slot.generation, m_set_generation};
}

// The order decides the answer: a view of another set is stale whatever its port, the port is
// bounded before it indexes the slots, and the accessory type is reported ahead of an old
// generation. `view.status` is not consulted.
SaveResult AccessorySlots::check_view(const PakView& view) const {
    if (view.set_generation != m_set_generation) return SaveResult::stale_view;
    if (view.port >= accessory_port_count) return SaveResult::bad_argument;
    const Slot& slot = m_slots[view.port];
    if (slot.type == AccessoryType::none) return SaveResult::empty_slot;
    if (slot.type != AccessoryType::controller_pak || !slot.pak) return SaveResult::other_accessory;
    if (view.slot_generation == 0 || view.slot_generation != slot.generation) return SaveResult::stale_view;
    return SaveResult::done;
}

SaveResult AccessorySlots::save_slot(const PakView& view, const std::filesystem::path& path) const {
    const SaveResult checked_view = check_view(view);
    if (checked_view != SaveResult::done) return checked_view;
    return m_slots[view.port].pak->write_file(path);
}

SaveResult AccessorySlots::load_slot(const PakView& view, const std::filesystem::path& path) {
    const SaveResult checked_view = check_view(view);
    if (checked_view != SaveResult::done) return checked_view;
    return m_slots[view.port].pak->read_file(path);
}

ControllerPakStore* AccessorySlots::pak(const PakView& view) {
    return check_view(view) == SaveResult::done ? m_slots[view.port].pak.get() : nullptr;
}

void destroy_accessory_slots(std::unique_ptr<AccessorySlots>& slots) { slots.reset(); }

}  // namespace zvk::console
