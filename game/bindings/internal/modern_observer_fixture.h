/*
 * Extends the modern fixture to the state the player-update observers work on. The constructor
 * adds its bindings to those of the base, relinks and resolves a second time, then fills the
 * control tables, the save character and the guarded entry words in RAM. observers() takes the
 * base session and attaches this fixture's check, weapon request, action context, locomotion actor
 * and overlays, so results written through those pointers can be read back from the members. Tests
 * read guest memory through table(), word() and byte(), which use the observers' own check.
 */
#pragma once
// The modern fixture with what the modern-controls observers read and write, for their tests and
// the gates' fuzzer.

#include <utility>

#include "game/bindings/internal/modern_control_fixture.h"
#include "game/bindings/modern_control.h"

namespace zvk::game::testing {

/// The modern fixture with what the observers add: the game's player update with its guarded
/// entry, the walk-back, half-turn, movement, control-finalize and air-aim consumer routines, the
/// two control tables holding the game's sets with the normal one active, the crawl turn timeout,
/// and a save character owning weapons 0, 1 and 3 with weapon 1 selected.
struct ObserverFixture : testing::ModernFixture {
    static constexpr std::uint32_t control_player = 0x8002'B400, walking_back = 0x8005'0400,
                                   half_turn = 0x8005'0500, apply_pose = 0x8005'0600, fade_player = 0x8002'F700;
    // The first two instructions of the player update: it lowers the stack by 24 bytes and saves
    // the return address at 20. Both the guards and the words in RAM use these constants, so they
    // agree.
    static constexpr std::uint32_t entry0 = 0x27BD'FFE8, entry4 = 0xAFBF'0014;
    static constexpr std::uint16_t crawl_transition = 1412, weapon_request = 1413;
    // The first of the three character records in the save record, at the same distance as
    // world_detail::save_characters.
    static constexpr std::uint32_t character = save + 348;

    ObserverFixture() {
        const auto at = [](std::uint32_t address) { return console::GameReference{us, 0, address - 0x8000'0400u}; };
        instructions.push_back({"guard.game.controlPlayer.entry0", at(control_player), entry0});
        instructions.push_back({"guard.game.controlPlayer.entry4", at(control_player + 4), entry4});
        // The base's 18 field words occupy 0x60100 to 0x60147, so these start clear of them. A
        // longer field table must still end before 0x60180.
        std::uint32_t next = 0x60180;
        const auto code = [&](const char* name, std::uint32_t word) {
            instructions.push_back({name, {us, 0, next}, word});
            next += 4;
        };
        code("layout.playerControl.crawlTransition", 0x9202'0000u | crawl_transition);
        code("layout.playerControl.weaponRequest", 0x9202'0000u | weapon_request);
        // The low halves encode offsets 10 and 112 (0x70), the same positions the constructor
        // fills in the character record below.
        code("layout.saveCharacter.weapons", 0x9602'000Au);
        code("layout.saveCharacter.selectedWeapon", 0x9202'0070u);
        code("layout.actor.animationFrame", 0x8E02'0028u);
        for (const auto& [name, address] : {std::pair{"game.controlWalkingBack", walking_back},
                                            {"game.controlHalfTurn", half_turn},
                                            {"game.controlApplyPose", apply_pose},
                                            {"game.controlFadePlayer", fade_player}})
            symbols.push_back({name, at(address)});
        for (const std::uint32_t address : {walking_back, half_turn, apply_pose})
            owners.push_back({0, address - 0x8000'0400u, 0x40});
        const char* finalize[] = {"overlay.mirv.control_finalize", "overlay.sarn.control_finalize",
                                  "overlay.kaddo.control_finalize"};
        const std::uint32_t finalize_offsets[] = {0x5180, 0x4F78, 0x4B84};
        for (std::uint32_t c = 0; c < 3; ++c) {
            owners.push_back({first_character_segment + c, finalize_offsets[c], 0x40});
            symbols.push_back({finalize[c], {us, first_character_segment + c, finalize_offsets[c]}});
        }
        owners.push_back({first_character_segment, 0x4B4C, 0x40});
        symbols.push_back({"overlay.mirv.movement", {us, first_character_segment, 0x4B4C}});
        const auto bss = [](std::uint32_t offset, std::uint32_t size, std::uint32_t alignment) {
            return console::GameBindingReference{us, 0, 1, offset, size, alignment};
        };
        // Nine-word tables take 36 bytes: the normal one ends at 0x544 and the expert one at
        // 0x574, so the four globals do not overlap.
        data.push_back({"globals.controlModeTable", bss(0x500, 4, 4), 1});
        data.push_back({"globals.normalControlTable", bss(0x520, 36, 4), 1});
        data.push_back({"globals.expertControlTable", bss(0x550, 36, 4), 1});
        data.push_back({"globals.crawlTurnTimeout", bss(0x580, 2, 2), 1});
        // The base constructor has already linked and resolved once without the rows above, so
        // both steps are repeated and its routines and layout replaced.
        relink();
        put_u32(control_player, entry0);
        put_u32(control_player + 4, entry4);
        routines = resolve_modern_routines(descriptor, bindings);
        // observer_check is declared further down but is initialised before the constructor body
        // runs, so the context can use it here.
        fields_layout = resolve_modern_layout(observer_context());
        put_tables(normal_control_set, expert_control_set);
        // The mode table holds a pointer, and the set it points to is the active one. Storing the
        // expert table's address instead switches sets without changing either table.
        put_global_u32("globals.controlModeTable", global("globals.normalControlTable"));
        // One bit per weapon: 0x000B is 1 + 2 + 8, so bits 0, 1 and 3 are set.
        put_u16(character + 10, 0x000B);
        put_u8(character + 112, 1);
        put_u8(control + weapon_request, 1);
        // The timeout is a halfword, but the helper stores a big-endian word, so 0x1234 goes in
        // the upper half to land on it. The two bytes after it become 0.
        put_global_u32("globals.crawlTurnTimeout", 0x1234'0000);
    }

    GameMemoryContext observer_context() { return GameMemoryContext({ram.data(), ram.size()}, true, observer_check); }
    void put_tables(const std::array<std::uint32_t, 9>& normal, const std::array<std::uint32_t, 9>& expert) {
        for (std::uint32_t i = 0; i < 9; ++i) {
            put_u32(global("globals.normalControlTable") + 4 * i, normal[i]);
            put_u32(global("globals.expertControlTable") + 4 * i, expert[i]);
        }
    }
    std::array<std::uint32_t, 9> table(const char* name) {
        std::array<std::uint32_t, 9> words{};
        for (std::uint32_t i = 0; i < 9; ++i) words[i] = observer_context().read_u32(global(name) + 4 * i);
        return words;
    }
    std::uint32_t word(std::uint32_t address) { return observer_context().read_u32(address); }
    std::uint8_t byte(std::uint32_t address) { return observer_context().read_u8(address); }

    ModernControlSession observers() {
        ModernControlSession s = session();
        // Replaces the check set by session(), so the observers and the read helpers here go
        // through the same one.
        s.check = &observer_check;
        s.weapon_requests[0] = &request;
        s.action_context = &action_context;
        s.locomotion_actor = &locomotion_actor;
        s.overlays = overlays();
        return s;
    }
    /// The sidestep context of a crawling Mirv inside the player update.
    void crawl_sidestep(std::uint8_t side) {
        // The side flag is combined with modern_actions, not stored alone. The movement state and
        // the transition byte below complete the crawl and must be set along with it.
        action_context = {actor, control, static_cast<std::uint8_t>(action_flag::modern_actions | side),
                          look_source::controller, 1};
        movement(2);
        put_u8(control + crawl_transition, 3);
    }

    GameDataCheck observer_check{linked};
    WeaponKeyRequest request{};
    ModernActionContext action_context{};
    std::uint32_t locomotion_actor = 0;
};

}  // namespace zvk::game::testing
