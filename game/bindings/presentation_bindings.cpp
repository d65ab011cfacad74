/*
 * Looks up binding rows by name and turns them into the addresses, guards and offsets of one
 * PresentationBindings record. Resolver does the lookups over the linked descriptor and tables,
 * and the field list is expanded with macros that pick the lookup for each kind of row.
 * routine_address is a separate path that tells overlay routines from resident ones. Failure is
 * reported as 0 throughout, so callers test for that value and expect no exception from the
 * lookups written here.
 */
#include "game/bindings/presentation_bindings.h"

#include <optional>

#include "runtime/console/console.h"

namespace zvk::game {

namespace {

/// Segment VRAM base plus offset, for resident and overlay segments alike.
std::uint32_t link_address(const console::GameDescriptor& descriptor, const console::GameReference& reference) {
    if (reference.segment >= descriptor.segments.size()) return 0;
    // The sum is taken in 64 bits so that a base plus offset past 0xFFFFFFFF gives 0 instead of
    // wrapping to a low address.
    const std::uint64_t address =
        static_cast<std::uint64_t>(descriptor.segments[reference.segment].vram) + reference.offset;
    return address <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(address) : 0;
}

class Resolver {
public:
    // Only the pointers are held, so the descriptor and tables must outlive the resolver; either
    // may be null, and usable() then turns each lookup into a miss.
    explicit Resolver(const console::LinkedGameData& data) : m_descriptor(data.descriptor), m_bindings(data.bindings) {}

    std::uint32_t data(std::string_view name) const {
        if (!usable()) return 0;
        for (const console::DataBinding& row : m_bindings->data) {
            // The first row with the name decides: if it does not resolve the result is 0, and a
            // later row of the same name is not tried.
            if (row.name != name) continue;
            const std::optional<std::uint32_t> address =
                console::resolve_data_address(*m_descriptor, row.reference, row.resident != 0);
            return address.value_or(0);
        }
        return 0;
    }
    std::uint32_t symbol(std::string_view name) const {
        if (!usable()) return 0;
        for (const console::SymbolBinding& row : m_bindings->symbols)
            if (row.name == name) return link_address(*m_descriptor, row.reference);
        return 0;
    }
    InstructionGuard guard(std::string_view name) const {
        // A row whose segment is out of range still returns its expected word, with address 0, so
        // the address is what tells whether the guard resolved.
        if (const console::InstructionBinding* row = instruction_row(name); row != nullptr)
            return {link_address(*m_descriptor, row->reference), row->expected_word};
        return {};
    }
    std::uint32_t instruction(std::string_view name) const { return guard(name).address; }
    /// The displacement of the expected load or store word: the record field offset.
    std::uint32_t layout(std::string_view name) const {
        const console::InstructionBinding* row = instruction_row(name);
        // The low half of the word is kept unsigned: 0x8C620030 gives 0x30. A missing row and a
        // true offset of 0 look the same to the caller.
        return row != nullptr ? row->expected_word & 0xFFFFu : 0;
    }

private:
    bool usable() const { return m_descriptor != nullptr && m_bindings != nullptr; }
    const console::InstructionBinding* instruction_row(std::string_view name) const {
        if (!usable()) return nullptr;
        for (const console::InstructionBinding& row : m_bindings->instructions)
            if (row.name == name) return &row;
        return nullptr;
    }

    const console::GameDescriptor* m_descriptor;
    const console::GameBindings* m_bindings;
};

}  // namespace

PresentationBindings resolve_presentation_bindings(const console::LinkedGameData& data) {
    const Resolver resolve(data);
    PresentationBindings b;
    if (data.descriptor != nullptr) b.revision_id = data.descriptor->revision_id;
#define ZVK_PB_DATA(member, name) b.member = resolve.data(name);
#define ZVK_PB_SYMBOL(member, name) b.member = resolve.symbol(name);
#define ZVK_PB_INSTRUCTION(member, name) b.member = resolve.instruction(name);
#define ZVK_PB_GUARD(member, name) b.member = resolve.guard(name);
#define ZVK_PB_LAYOUT(member, name) b.member = resolve.layout(name);
    // Expands to one assignment for each listed field; presentation_vi_rate is not in the list and
    // keeps its default.
    ZVK_PRESENTATION_BINDING_FIELDS
#undef ZVK_PB_DATA
#undef ZVK_PB_SYMBOL
#undef ZVK_PB_INSTRUCTION
#undef ZVK_PB_GUARD
#undef ZVK_PB_LAYOUT
    return b;
}

std::uint32_t routine_address(const console::GameDescriptor& d, const console::GameBindings& b, std::string_view name) {
    for (const console::SymbolBinding& symbol : b.symbols) {
        if (symbol.name != name) continue;
        const console::GameReference& r = symbol.reference;
        if (r.segment >= d.segments.size()) return 0;
        const console::GameSegmentRecord& segment = d.segments[r.segment];
        // An overlay routine is called where its overlay was linked.
        if (segment.kind == static_cast<std::int32_t>(console::SegmentKind::overlay))
            return r.offset < segment.text_size ? segment.vram + r.offset : 0;
        return console::resolve_entry_address(d, r).value_or(0);
    }
    return 0;
}

const PresentationBindings& linked_presentation_bindings() {
    // Resolved once, under the language's thread-safe initialization of local statics; a later
    // change to the linked data is not picked up.
    static const PresentationBindings bindings = resolve_presentation_bindings(console::linked_game_data());
    return bindings;
}

}  // namespace zvk::game
