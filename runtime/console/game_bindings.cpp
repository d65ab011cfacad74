/*
 * Looks up data bindings by name and checks a binding set against its descriptor. Validation stops
 * at the first failing check, so the order of the checks decides the code: the set as a whole
 * first, then symbols, data and instructions, each list's names compared with those already
 * passed.
 */
#include "runtime/console/game_bindings.h"

namespace zvk::console {
namespace {

template <typename Rows>
bool name_taken(std::string_view name, const Rows& rows, std::size_t count) noexcept {
    // With count = i a row is compared with the earlier rows and not with itself; with the full
    // size, against a whole other list.
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].name == name) return true;
    return false;
}

}  // namespace

std::optional<GameDataReference> find_game_binding(const GameBindings& bindings, std::string_view name,
                                                   bool resident_only) noexcept {
    for (const DataBinding& row : bindings.data) {
        if (row.name != name || (resident_only && row.resident == 0)) continue;
        return row.reference;
    }
    return std::nullopt;
}

int validate_game_bindings(const GameDescriptor& d, const GameBindings& b) noexcept {
    if (b.binding_abi != 3) return 1;
    if (b.revision != d.revision_id || b.program_model_sha256 != d.program_model_sha256 ||
        b.generation_input_sha256 != d.generation_input_sha256)
        return 2;
    if (b.overlay_limit == 0 || b.layout_words[0] != 32 || b.layout_words[1] != 8 || b.layout_words[2] != 16)
        return 7;
    // The limit is inclusive: with a limit of 1, overlay index 1 passes and 2 gives 7.
    for (const GameSegmentRecord& s : d.segments)
        if (s.kind == static_cast<std::int32_t>(SegmentKind::overlay) && s.overlay_index > b.overlay_limit) return 7;

    for (std::size_t i = 0; i < b.symbols.size(); ++i) {
        const SymbolBinding& s = b.symbols[i];
        if (s.name.empty() || !d.check_instruction_reference(s.reference)) return 4;
        // The reference check above has already proved that the segment index is in range.
        if (s.name.starts_with("sdk.") &&
            d.segments[s.reference.segment].kind == static_cast<std::int32_t>(SegmentKind::overlay))
            return 4;
        if (name_taken(s.name, b.symbols, i)) return 3;
    }
    for (std::size_t i = 0; i < b.data.size(); ++i) {
        const DataBinding& a = b.data[i];
        if (a.name.empty() || !d.resolve_data_offset(a.reference, a.resident != 0)) return 5;
        if (name_taken(a.name, b.data, i) || name_taken(a.name, b.symbols, b.symbols.size())) return 3;
    }
    for (std::size_t i = 0; i < b.instructions.size(); ++i) {
        const InstructionBinding& n = b.instructions[i];
        // An owner is enough here, so an instruction may sit in mid-function, where a symbol needs
        // a start or an alias.
        if (n.name.empty() || !d.names_owner(n.reference)) return 6;
        if (name_taken(n.name, b.instructions, i) || name_taken(n.name, b.symbols, b.symbols.size()) ||
            name_taken(n.name, b.data, b.data.size()))
            return 3;
    }
    return 0;
}

}  // namespace zvk::console
