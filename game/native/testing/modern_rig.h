#pragma once
// What the modern-controls hook tests share over the test cartridge: its resident RAM, a dispatch
// session whose gameplay trace records, the modern routines of the linked game data, the four
// camera records and port 0's player and control, with the session the hooks read filled from them.

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/testing/cartridge_ram.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"

namespace zvk::game::testing {

inline std::uint32_t cartridge_symbol(const char* name) {
    return test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, name);
}
inline std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

struct ModernRig {
    std::vector<std::uint8_t> ram = cartridge_resident_ram();
    guest_os::DispatchSession session;
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace{[] { return std::int64_t{0}; }};
    ModernRoutines routines;
    ModernInputMembers input;
    std::array<ModernCameraRecord, 4> cameras{};
    zadezo_context ctx{};
    const std::uint32_t actor = cartridge_symbol("player_actor"), control = cartridge_symbol("player_control");

    ModernRig() {
        const console::LinkedGameData& data = console::linked_game_data();
        routines = resolve_modern_routines(*data.descriptor, *data.bindings);
        EXPECT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 22, true));
        session.gameplay_trace = &trace;
    }
    ~ModernRig() { set_section_address(0, 0, 0); }
    ModernRig(const ModernRig&) = delete;
    ModernRig& operator=(const ModernRig&) = delete;

    GameMemoryContext memory() { return GameMemoryContext({ram.data(), ram.size()}, true); }
    std::uint32_t global(const char* name) { return memory().range_address(name, 0, 4, 4); }
    void word(const char* name, std::uint32_t v) { write_word(memory(), global(name), v); }
    std::uint32_t read(std::uint32_t address) { return memory().read_u32(address); }

    /// Port 0's player in the game's one-player list, its control linked, the save game selected.
    void list_the_player() {
        const GameMemoryContext m = memory();
        write_word(m, actor + m.member_offset("layout.actor.control"), control);
        write_word(m, cartridge_symbol("player_list_entries"), actor);
        word("globals.playerList", cartridge_symbol("player_list_entries"));
        word("globals.playerCount", 1);
        word("globals.selectedPlayer", cartridge_symbol("save_game"));
    }
    /// The session every hook reads: this RAM, the master switch, all four slots on, the input,
    /// the camera records, the trace and the routines at `poll`.
    ModernControlSession base_session(std::uint8_t master, std::uint64_t poll) {
        ModernControlSession s;
        s.ram = {ram.data(), ram.size()};
        s.master_switch = master;
        s.slot_enabled = {1, 1, 1, 1};
        s.input = input;
        s.cameras = &cameras;
        s.trace = &trace;
        s.poll_count = poll;
        s.routines = &routines;
        return s;
    }
};

}  // namespace zvk::game::testing
