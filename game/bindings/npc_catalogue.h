#pragma once
// What the game's NPCs offer and under which conditions, decoded from three asset sections of the
// game image (the dialogue groups, the choice offsets and the choice data), the three-valued
// evaluation of their condition codes against a snapshot of the player's progress, and the offers
// derived from one NPC's dialogue group. The decoder is strict: any fault in the sections leaves an
// empty catalogue and the session goes on without NPC offers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zvk::game {

// ---- Three-valued logic ---------------------------------------------------------------------

/// 1 met, 0 not met, -1 unknown.
using Tristate = std::int32_t;
inline constexpr Tristate tristate_met = 1;
inline constexpr Tristate tristate_missing = 0;
inline constexpr Tristate tristate_unknown = -1;

Tristate tristate_not(Tristate a) noexcept;
Tristate tristate_and(Tristate a, Tristate b) noexcept;
Tristate tristate_or(Tristate a, Tristate b) noexcept;

// ---- The player's progress snapshot ---------------------------------------------------------

/// The player's progress as the world readers read it from the save data. The layout is the
/// 180-byte progress block the live export reads: keep the field order and widths.
struct NpcConditionContext {
    std::uint8_t valid = 0;               // the save data could be read
    std::uint32_t character = 0;          // 0..2; anything else makes per-character tests unknown
    std::uint32_t weapons = 0;            // bit n: weapon n of the current character
    std::int32_t tokens = 0;
    std::int32_t race_state = -1;         // -1 unknown
    std::int32_t first_conversation = -1; // -1 unknown, 0 no, else yes
    std::uint8_t items[12] = {};          // one big-endian quest item word per character
    std::uint8_t story_flags[144] = {};   // flag n: byte n / 8, mask 1 << (n % 8)
};
static_assert(sizeof(NpcConditionContext) == 180);

/// The snapshot of nothing known, against which the loader proves the catalogue can be walked.
NpcConditionContext unknown_npc_context() noexcept;

inline constexpr std::uint32_t npc_story_flag_count = 1152;

Tristate npc_owns_item(const NpcConditionContext& context, std::int32_t item, bool any_character) noexcept;
/// Story flag n; unknown without valid save data.
Tristate npc_story_flag(const NpcConditionContext& context, std::int32_t flag) noexcept;
/// Weapon n of the current character; unknown without valid save data.
Tristate npc_owns_weapon(const NpcConditionContext& context, std::int32_t weapon) noexcept;
/// -1 without valid save data, else how many of the twelve ship part flags 32..43 are set.
std::int32_t count_ship_parts(const NpcConditionContext& context) noexcept;

std::string npc_item_name(std::int32_t item);
std::string npc_story_flag_name(std::int32_t flag);

/// A dialogue-row condition byte: bits 0-6 the code, bit 7 negation.
Tristate evaluate_npc_condition(std::uint8_t condition, const NpcConditionContext& context) noexcept;
std::string describe_npc_condition(std::uint8_t condition);
Tristate evaluate_choice_visibility(std::int32_t code, const NpcConditionContext& context) noexcept;
Tristate evaluate_choice_payment(std::int32_t code, const NpcConditionContext& context) noexcept;
std::string describe_choice_payment(std::int32_t code);

// ---- The catalogue --------------------------------------------------------------------------

struct NpcDialogueRow {
    std::int32_t condition_a = 0;
    std::int32_t combinator = 0;   // 0 A AND B, 1 A OR B, 2 A alone
    std::int32_t condition_b = 0;
    std::int32_t target_kind = 0;  // 0 nothing, 1 choice table, 2 transition
    std::int32_t dialogue_entry = 0;
    std::int32_t target = 0;
    bool operator==(const NpcDialogueRow&) const = default;
};

struct NpcChoice {
    std::int32_t visibility = -1;
    std::int32_t payment = -1;
    std::int32_t action = 0;
    bool operator==(const NpcChoice&) const = default;
};

inline constexpr std::size_t npc_dialogue_groups = 45;
inline constexpr std::int32_t npc_choice_tables = 107;

/// Big-endian 32-bit value at `offset`; throws "short NPC data" when fewer than 4 bytes remain.
std::uint32_t read_npc_u32(std::span<const std::uint8_t> span, std::size_t offset);

class NpcCatalogue {
public:
    /// Clears the catalogue and decodes the three sections. False, with the catalogue empty, on any
    /// fault of the data; never throws for bad data.
    bool read_npc_catalogue(std::span<const std::uint8_t> groups, std::span<const std::uint8_t> offsets,
                            std::span<const std::uint8_t> choices);
    /// The same decode, but a fault is thrown as a std::runtime_error with its fixed message (the
    /// catalogue is left empty first).
    void decode(std::span<const std::uint8_t> groups, std::span<const std::uint8_t> offsets,
                std::span<const std::uint8_t> choices);
    void clear() noexcept;

    /// Exactly 45 dialogue groups.
    bool is_loaded() const noexcept { return m_groups.size() == npc_dialogue_groups; }
    std::size_t dialogue_group_count() const noexcept { return m_groups.size(); }
    std::size_t choice_table_count() const noexcept { return m_choice_tables.size(); }
    /// Dialogue group g; std::out_of_range past the groups.
    std::span<const NpcDialogueRow> group(std::size_t g) const { return m_groups.at(g); }
    /// Choice table `index`; std::out_of_range when it was not parsed.
    const std::vector<NpcChoice>& choice_table(std::int32_t index) const { return m_choice_tables.at(index); }

private:
    void parse_npc_choice_table(std::int32_t index, std::span<const std::uint8_t> offsets,
                                std::span<const std::uint8_t> choices, std::set<std::int32_t>& visiting);

    std::vector<std::vector<NpcDialogueRow>> m_groups;
    std::map<std::int32_t, std::vector<NpcChoice>> m_choice_tables;
};

// ---- Offers ---------------------------------------------------------------------------------

struct NpcCondition {
    std::string domain;       // "dialogue_row", "visibility" or "prerequisite"
    std::string description;
    std::int32_t id = 0;      // row index, visibility code or payment code
    Tristate state = tristate_unknown;
    bool operator==(const NpcCondition&) const = default;
};

struct NpcOffer {
    std::string id;
    std::string kind;
    std::string reward;
    std::string status = "unknown";
    std::string scope = "none";
    std::int32_t action = -1;
    std::int32_t item = -1;
    std::int32_t weapon = -1;
    std::int32_t flag = -1;
    std::int32_t destination = -1;
    std::vector<std::int32_t> consumed_items;
    std::int32_t cost = 0;
    std::vector<NpcCondition> conditions;
};

using NpcOfferList = std::vector<NpcOffer>;
inline constexpr std::size_t max_npc_offers = 128;

/// Every offer reachable through dialogue group `group`: empty when the catalogue is not loaded or
/// the group is not one of the 45. Throws "NPC choice depth" and "too many NPC offers"
/// (std::runtime_error), and std::out_of_range for a choice table the catalogue lacks.
NpcOfferList derive_npc_offers(const NpcCatalogue& catalogue, std::int32_t group, const NpcConditionContext& context);
void walk_npc_choices(const NpcCatalogue& catalogue, std::int32_t table, const NpcConditionContext& context,
                      const std::string& prefix, const std::vector<NpcCondition>& inherited, NpcOfferList& offers,
                      std::int32_t depth);
NpcOffer make_action_offer(std::int32_t code, const NpcConditionContext& context);
NpcOffer make_transition_offer(std::int32_t destination);
void push_npc_offer(NpcOfferList& offers, NpcOffer offer, std::string id, std::vector<NpcCondition> conditions);

}  // namespace zvk::game
