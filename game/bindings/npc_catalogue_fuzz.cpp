// The NPC catalogue decoder over hostile asset sections. The input either is the three sections
// itself (first byte odd: a 16-bit length of section 8, the offset table, then the choice data) or
// a list of byte edits and cuts applied to a valid catalogue with nested and shared tables, so that
// the deep paths are reached. Only the decoder's own refusals may come out; a refused catalogue
// holds nothing, and an accepted one derives the offers of all 45 groups under any snapshot
// without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "game/bindings/npc_catalogue.h"
#include "game/bindings/npc_catalogue_fixture.h"

namespace {

using namespace zvk::game;
using zvk::game::testing::NpcAssetBuilder;
using zvk::game::testing::npc_choice_table;
using Sections = zvk::game::testing::NpcSections;

constexpr std::string_view refusals[] = {
    "unsupported NPC assets",     "invalid NPC data range", "short NPC data",  "invalid NPC selector count",
    "unsupported NPC selector",   "invalid NPC transition", "NPC choice cycle", "invalid NPC choice",
    "invalid NPC choices",        "unsupported NPC choice semantics", "NPC choice depth", "too many NPC offers",
};

Sections base_sections() {
    NpcAssetBuilder npc;
    npc.tables[0] = npc_choice_table({{-1, -1, 0}, {0, 0, 1}, {2, 1, 0x2001}, {3, 5, 3}});
    npc.tables[1] = npc_choice_table({{-1, 6, 4}, {4, 3, 0x2002}, {13, -1, 0x3015}, {-1, -1, 0x1005}});
    npc.tables[2] = npc_choice_table({{5, 7, 8}, {6, -1, 9}, {12, 4, 18}, {-1, -1, 0x5FFF}});
    npc.tables[3] = npc_choice_table({{-1, 2, 14}, {20, -1, 13}});
    npc.groups[0] = {{0x02, 0, 0x04, 1, 3, 0}, {0x81, 1, 0x8C, 1, 4, 3}, {0x00, 2, 0x00, 2, 5, 300}};
    npc.groups[7] = {{0x10, 2, 0x00, 1, 9, 2}};
    return zvk::game::testing::sections_of(npc);
}

Sections raw_sections(const std::uint8_t* data, std::size_t size) {
    Sections s;
    if (size < 3) return s;
    const std::size_t first = std::min<std::size_t>(size - 3, std::size_t{data[1]} << 8 | data[2]);
    const std::uint8_t* at = data + 3;
    std::size_t left = size - 3;
    s.groups.assign(at, at + first);
    at += first, left -= first;
    const std::size_t second = std::min<std::size_t>(left, 432);
    s.offsets.assign(at, at + second);
    s.choices.assign(at + second, at + left);
    return s;
}

// Four bytes per edit: section (low two bits; 3 cuts the section at the offset), offset, value.
Sections edited_sections(const std::uint8_t* data, std::size_t size) {
    static const Sections base = base_sections();
    Sections s = base;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        std::vector<std::uint8_t>* targets[] = {&s.groups, &s.offsets, &s.choices};
        const std::size_t offset = std::size_t{data[i + 1]} << 8 | data[i + 2];
        if ((data[i] & 3) == 3) {
            std::vector<std::uint8_t>& cut = *targets[data[i + 3] % 3];
            if (offset < cut.size()) cut.resize(offset);
            continue;
        }
        std::vector<std::uint8_t>& target = *targets[data[i] & 3];
        if (!target.empty()) target[offset % target.size()] = data[i + 3];
    }
    return s;
}

NpcConditionContext context_from(const std::uint8_t* data, std::size_t size, std::uint8_t fill) {
    NpcConditionContext c;
    c.valid = 1;
    c.character = size > 0 ? data[0] % 4 : 0;
    c.weapons = fill == 0 ? 0 : ~0u;
    c.tokens = fill;
    c.race_state = fill % 3;
    c.first_conversation = fill & 1;
    std::memset(c.items, fill, sizeof c.items);
    std::memset(c.story_flags, fill, sizeof c.story_flags);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Sections s = size > 0 && (data[0] & 1) != 0 ? raw_sections(data, size) : edited_sections(data, size);
    NpcCatalogue catalogue;
    try {
        catalogue.decode(s.groups, s.offsets, s.choices);
    } catch (const std::runtime_error& error) {
        bool known = false;
        for (const std::string_view refusal : refusals) known = known || refusal == error.what();
        if (!known || catalogue.dialogue_group_count() != 0 || catalogue.choice_table_count() != 0) std::abort();
    }
    // The bool form agrees with the throwing one and leaves a refused catalogue empty.
    NpcCatalogue checked;
    const bool loaded = checked.read_npc_catalogue(s.groups, s.offsets, s.choices);
    if (loaded != catalogue.is_loaded() || checked.choice_table_count() != catalogue.choice_table_count()) std::abort();
    if (!loaded) {
        if (checked.dialogue_group_count() != 0 || checked.choice_table_count() != 0) std::abort();
        return 0;
    }
    for (const NpcConditionContext& context :
         {unknown_npc_context(), context_from(data, size, 0), context_from(data, size, 0xFF),
          context_from(data, size, size > 1 ? data[1] : 0x5A)}) {
        for (std::int32_t g = 0; g < 45; ++g) {
            try {
                if (derive_npc_offers(checked, g, context).size() > max_npc_offers) std::abort();
            } catch (...) {
                std::abort();
            }
        }
    }
    return 0;
}
