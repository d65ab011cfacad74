#pragma once
// Checked access to the game's data in guest RAM through the linked binding tables: a reader asks
// for "globals.gameMode" or the field "layout.actor.control" instead of a raw address, and every
// access is checked against the revision, the binding's extent and alignment and the RAM bounds.
// Values are big-endian, as the game stores them, whatever the host layout of RAM.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"

namespace zvk::execution {
struct SectionRecord;
}

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::game {

/// Sizes of the game's records that the mods check before they touch a field of one.
inline constexpr std::uint64_t actor_record_bytes = 164;
inline constexpr std::uint64_t control_record_bytes = 1488;
inline constexpr std::uint64_t camera_record_bytes = 76;

/// Every failure of checked game memory: the message is one of the fixed texts below.
class GameMemoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace memory_error {
inline constexpr const char* incomplete_words = "native mod memory must contain complete words";
inline constexpr const char* invalid_range = "invalid mod memory range";
inline constexpr const char* incompatible_tables = "Game memory context has incompatible descriptor or bindings";
inline constexpr const char* absent_data = "Required resident game data binding is absent";
inline constexpr const char* data_reference = "Game data reference leaves its revision, owner or extent";
inline constexpr const char* data_range = "Game data range leaves its revision, owner or extent";
inline constexpr const char* absent_instruction = "Required game instruction binding is absent";
inline constexpr const char* instruction_owner = "Game instruction requires its resident owner";
inline constexpr const char* invalid_member = "Required object member binding is invalid";
inline constexpr const char* dialogue_memory = "invalid dialogue memory";
inline constexpr const char* dialogue_halfword = "invalid dialogue halfword";
inline constexpr const char* dialogue_word = "invalid dialogue word";
inline constexpr const char* overlay_extent = "Overlay field leaves its revision, module or extent";
inline constexpr const char* overlay_view = "Overlay field leaves its loaded memory view";
}  // namespace memory_error

/// The trap operation of a memory error: its message in lower case, each run of other characters
/// as one "-" ("invalid-mod-memory-range").
std::string trap_operation(std::string_view message);

/// A checked descriptor and binding set, with their names resolved once: the names are unique, so
/// a lookup here answers what the tables' linear walk would.
struct GameDataPair {
    const console::GameDescriptor* descriptor = nullptr;
    const console::GameBindings* bindings = nullptr;
    std::unordered_map<std::string_view, const console::DataBinding*> data_rows;
    std::unordered_map<std::string_view, const console::InstructionBinding*> instruction_rows;
};

/// The one-time check of a descriptor and binding set before any of their bindings is resolved.
/// A failed check is abandoned, so the next use checks again.
class GameDataCheck {
public:
    explicit GameDataCheck(const console::LinkedGameData& data) noexcept : m_data(&data) {}
    GameDataCheck(const GameDataCheck&) = delete;
    GameDataCheck& operator=(const GameDataCheck&) = delete;

    /// The checked pair; throws GameMemoryError(incompatible_tables) while the check fails.
    const GameDataPair* checked() {
        if (m_passed.load(std::memory_order_acquire)) return &m_pair;
        return check_slow();
    }

private:
    const GameDataPair* check_slow();

    const console::LinkedGameData* m_data;
    GameDataPair m_pair;
    std::mutex m_mutex;              // concurrent first uses wait for the first check
    std::atomic<bool> m_passed{false};
};

/// The process-wide check of the game data linked into the program.
GameDataCheck& linked_game_data_check();

/// The host storage of guest physical address 0.
struct RamView {
    std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
};


class GameMemoryContext;

/// Controller ports are 0..3; this means none.
inline constexpr std::uint32_t no_port = 4;

/// Who plays the sidekick, when a second player has joined in it.
struct SidekickJoinState {
    std::uint32_t sidekick = 0;            // actor
    std::uint32_t sidekick_control = 0;    // its control record
    std::uint32_t owner = 0;               // the actor it follows
    std::uint32_t slot = no_port;          // controller port of the joined player
    bool joined = false;                   // the sidekick mode is 1
};

/// The receiver of the element reads: a descriptor and the memory it is read through.
struct GameDataView {
    const console::GameDescriptor* descriptor;
    const GameMemoryContext* memory;
};

/// A value built on the caller's stack for one piece of work; it owns nothing. Readers by name walk
/// the linear tables, so hot paths resolve a name once per call and then use the raw reads.
class GameMemoryContext {
public:
    /// `word_order`: RAM holds 32-bit words in host byte order (byte p at index p ^ 3).
    GameMemoryContext(RamView ram, bool word_order, GameDataCheck& check = linked_game_data_check());

    const console::GameDescriptor& descriptor() const noexcept { return *m_pair->descriptor; }
    const console::GameBindings& bindings() const noexcept { return *m_pair->bindings; }
    GameDataView data_view() const noexcept { return {m_pair->descriptor, this}; }

    /// KSEG0 or KSEG1 with `n` bytes in RAM; never throws.
    bool contains(std::uint32_t address, std::uint64_t n) const noexcept {
        const std::uint32_t segment = address & 0xE000'0000u;
        if (segment != 0x8000'0000u && segment != 0xA000'0000u) return false;
        const std::uint64_t p = address & 0x1FFF'FFFFu;
        return p <= m_size && m_size - p >= n;
    }

    /// "invalid mod memory range" unless `contains(address, n)`.
    void require_range(std::uint32_t address, std::uint64_t n) const {
        if (!contains(address, n)) throw GameMemoryError(memory_error::invalid_range);
    }

    // Raw big-endian access; "invalid mod memory range" outside RAM. No alignment is required.
    std::uint8_t read_u8(std::uint32_t address) const;
    std::uint16_t read_u16(std::uint32_t address) const;
    std::uint32_t read_u32(std::uint32_t address) const;
    void write_u8(std::uint32_t address, std::uint8_t value) const;
    void write_u16(std::uint32_t address, std::uint16_t value) const;

    // Access by binding name.
    std::uint32_t read_resident_u32(std::string_view name, std::uint32_t offset) const;
    std::uint16_t read_resident_u16(std::string_view name, std::uint32_t offset) const;
    std::uint8_t read_resident_u8(std::string_view name, std::uint32_t offset) const;
    /// Guest address of `width` bytes at `offset` inside the datum, aligned to `alignment`.
    std::uint32_t range_address(std::string_view name, std::uint32_t offset, std::uint32_t width,
                                std::uint32_t alignment) const;
    /// The whole datum lies in RAM.
    bool is_resident(std::string_view name) const;
    /// The game's word at the binding equals the expected word under `mask`; false when it is
    /// not in RAM or does not resolve.
    bool instruction_matches(std::string_view name, std::uint32_t mask = 0xFFFF'FFFFu) const;
    std::uint32_t instruction_address(std::string_view name) const;
    /// The field offset that a "layout." binding's load or store carries in its displacement.
    std::uint16_t member_offset(std::string_view name) const;
    std::uint32_t element_address(const GameDataView& view, const console::GameBindingReference& reference,
                                  std::uint32_t offset, std::uint32_t width) const;
    std::uint8_t read_reference_u8(const GameDataView& view, const console::GameBindingReference& reference,
                                   std::uint32_t index) const;

    // Game state gates: predicates over the game's own records, by binding name; they change
    // nothing. Every failed condition answers false, 0 or `no_port`; what they throw is what the
    // accessors above throw. Over no RAM at all they answer without reading.
    bool is_player_controllable(std::uint32_t actor) const;
    bool accepts_player_control(std::uint32_t actor) const;
    bool is_static_camera_active(std::uint32_t actor) const;
    bool is_player_unlocked(std::uint32_t actor) const;
    bool is_air_movement(std::uint32_t actor) const;
    bool is_modern_movement_ready(std::uint32_t actor, bool allow_disabled_controller) const;
    bool is_boss_encounter(std::uint32_t actor) const;
    bool is_race_active() const;
    bool is_race_player_controllable(std::uint32_t actor, std::uint32_t port) const;
    /// The one player actor on the port; 0 when none or several.
    std::uint32_t player_actor_for_port(std::uint32_t port) const;
    /// Guest address of the player's 118-byte character save record; 0 when none.
    std::uint32_t player_character(std::uint32_t control) const;
    bool is_player_unlocked_or_boss(std::uint32_t actor) const { return is_player_unlocked(actor) || is_boss_encounter(actor); }
    /// The weapon the player's character has selected; 255 without a character.
    std::uint8_t selected_weapon(std::uint32_t actor) const;
    bool has_ram() const noexcept { return m_ram != nullptr; }
    /// The rows of a name, or null; the names are unique.
    const console::DataBinding* data_row(std::string_view name) const noexcept;
    const console::InstructionBinding* instruction_row(std::string_view name) const noexcept;

private:
    std::uint64_t host_index(std::uint32_t address) const noexcept {
        const std::uint64_t p = address & 0x1FFF'FFFFu;
        return m_word_order ? (p ^ 3u) : p;
    }
    /// The resolved address of a data binding by name, or the absent error.
    std::pair<console::GameBindingReference, std::uint32_t> resolve_by_name(std::string_view name) const;

    std::uint8_t* m_ram;
    std::uint64_t m_size;
    bool m_word_order;
    const GameDataPair* m_pair;
};

/// Element `index` of a data reference, `width` bytes wide, read big-endian; the reference error
/// when it does not resolve, the element leaves its extent or is not aligned, or lies outside RAM.
std::uint8_t read_bound_u8(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                           std::uint32_t index);
std::uint16_t read_bound_u16(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                             std::uint32_t index);
std::uint32_t read_bound_u32(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                             std::uint32_t index);
/// The word at byte `offset` of a data reference: the reference error when it does not resolve or
/// the word leaves its extent; 0 when the word is not 4-aligned KSEG0/KSEG1 memory inside RAM.
std::uint32_t read_reference_word(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                                  std::uint32_t offset);

/// Controller port of player index 0..3, or `no_port`.
std::uint32_t player_port(const GameMemoryContext& memory, std::uint32_t index);
/// The cooperative sidekick and its slot; the empty state when the gate fails.
SidekickJoinState read_sidekick_join_state(const GameMemoryContext& memory);

/// Game data in RAM or in the host bytes of an overlay copy mapped outside KSEG0.
class OverlayMemoryView {
public:
    /// `bytes` holds the overlay's copy in word order (byte i at index i ^ 3); null and 0 for none.
    OverlayMemoryView(const GameMemoryContext& memory, std::uint32_t base, const std::uint8_t* bytes,
                      std::uint64_t size) noexcept
        : m_memory(memory), m_base(base), m_bytes(bytes), m_size(size) {}

    const GameMemoryContext& memory() const noexcept { return m_memory; }
    std::uint32_t base() const noexcept { return m_base; }
    std::uint64_t size() const noexcept { return m_size; }

    bool contains(std::uint32_t address, std::uint64_t n) const noexcept {
        if (m_memory.contains(address, n)) return true;
        if (m_bytes == nullptr || address < m_base) return false;
        const std::uint64_t d = address - m_base;
        return d <= m_size && m_size - d >= n;
    }
    std::uint8_t read_u8(std::uint32_t address) const;
    std::uint16_t read_u16(std::uint32_t address) const;
    std::uint32_t read_u32(std::uint32_t address) const;

private:
    GameMemoryContext m_memory;
    std::uint32_t m_base;
    const std::uint8_t* m_bytes;
    std::uint64_t m_size;
};

/// One loaded copy of an overlay segment: turns the segment's data references into addresses of
/// that copy. Over RAM alone when the copy lies in KSEG0.
class OverlayModule {
public:
    OverlayModule(const OverlayMemoryView& memory, std::uint32_t segment, std::uint32_t module_base) noexcept
        : m_memory(memory), m_segment(segment), m_module_base(module_base) {}

    const OverlayMemoryView& memory() const noexcept { return m_memory; }
    std::uint32_t segment() const noexcept { return m_segment; }
    std::uint32_t module_base() const noexcept { return m_module_base; }

    /// Guest address of `width` bytes at `offset` in the referenced datum of this copy; read it
    /// through `memory()`.
    std::uint32_t field_address(const console::GameBindingReference& reference, std::uint32_t offset,
                                std::uint32_t width) const;

private:
    OverlayMemoryView m_memory;
    std::uint32_t m_segment;
    std::uint32_t m_module_base;
};

/// The module of an overlay's current copy at load address `load_address` (the live section
/// address of `segment`, whose section record is `record`), or none when the copy cannot be read:
/// RAM when the copy lies in KSEG0 with `minimum_span` bytes in RAM, else the loaded section's
/// bytes in the guest address space at `address_space` (the host location of guest 0x80000000).
std::optional<OverlayModule> open_overlay_module(const GameMemoryContext& memory, std::uint32_t segment,
                                                 std::uint32_t load_address, const execution::SectionRecord& record,
                                                 const std::uint8_t* address_space, std::uint64_t minimum_span);
/// The same for the copy at the segment's address in the live section address table (segments
/// are the translated image's sections, row for row).
std::optional<OverlayModule> open_loaded_overlay_module(const GameMemoryContext& memory, std::uint32_t segment,
                                                        const std::uint8_t* address_space,
                                                        std::uint64_t minimum_span);

/// Where a session's overlays stand: which sections are published, where each is loaded now and
/// what the translated image says of it. One locator serves every reader of a loaded overlay.
struct LoadedOverlays {
    const std::set<std::uint32_t>* published = nullptr;       // null: none published
    std::span<const std::uint32_t> live;                      // the live section address table; empty: none installed
    std::span<const execution::SectionRecord> sections;       // the translated image's records, row for row
    const std::uint8_t* address_space = nullptr;              // host location of guest 0x80000000
};

/// The program's own overlays: `published` (null: none), the live section address table and the
/// section records of the linked translated image.
LoadedOverlays linked_loaded_overlays(const std::set<std::uint32_t>* published, const std::uint8_t* address_space);

/// The current copy of overlay `segment` with at least `minimum_span` bytes, or none: the segment
/// must be published and its live address a copy in RAM or the section's own mapped memory.
std::optional<OverlayModule> locate_overlay(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                            std::uint32_t segment, std::uint64_t minimum_span);
/// The same for the segment of data row `row_name`, whose span is the descriptor's text, data and
/// bss of that segment; none when the row is absent or not an overlay's.
std::optional<OverlayModule> locate_overlay_of(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                               std::string_view row_name);

/// Which menu page is on screen. An empty snapshot is all zero.
struct MenuSnapshot {
    std::uint32_t kind = 0;
    std::uint32_t index = 0;          // the selected item
    std::uint32_t item_mask = 0;      // bit i: item i may be chosen
    bool valid = false;
    std::uint32_t module_base = 0;    // guest address of the page overlay's text
    std::uint32_t value = 0;          // the options page number, the pause sub-page for kinds 6 and 10
    friend bool operator==(const MenuSnapshot&, const MenuSnapshot&) = default;
};

namespace menu_kind {
inline constexpr std::uint32_t none = 0, title_first_stage = 1, title_menu = 2, save_slots = 3, save_confirm = 4,
                               pause_root = 5, pause_sub_page = 6, pause_character = 7, options_page_8 = 8,
                               options_page = 9, pause_page_2 = 10, companion = 11;
}

struct DialogueRow {
    std::uint32_t action = 0;
    std::int32_t prerequisite = 0;
    friend bool operator==(const DialogueRow&, const DialogueRow&) = default;
};

/// What the dialogue box offers; all empty when unavailable.
struct DialogueSnapshot {
    bool known = false;
    bool active = false;
    bool ready = false;
    bool choices = false;
    std::uint32_t token = 0;          // changes whenever what is shown or selected changes
    std::uint32_t text = 0;           // guest address of the shown text
    std::uint32_t table = 0;          // guest address of the choice table
    std::uint32_t type = 0;
    std::int32_t selected = 0;
    std::vector<DialogueRow> rows;
    friend bool operator==(const DialogueSnapshot&, const DialogueSnapshot&) = default;
};

/// Where the page readers leave their records; no trace while `trace` is null or not recording.
struct PageTrace {
    diagnostics::GameplayTrace* trace = nullptr;
    std::uint64_t poll_count = 0;
};

// The page readers. They read only; pages that are absent, moved or fail their signature give the
// empty snapshot, and a field outside the located copy throws GameMemoryError (callers take a
// thrown reader as no page). Over no guest RAM they answer empty without reading.
MenuSnapshot read_menu_snapshot(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                const PageTrace& trace = {});
DialogueSnapshot read_dialogue_snapshot(const GameMemoryContext& memory, const LoadedOverlays& overlays);

/// Makes `item` the selected item of the page of menu `kind` in its overlay's current copy: the
/// save select's slot or confirmation byte (kinds 3 and 4), the pause root's selected byte (5), the
/// options page's selected word (8). `address_space` is the writable host location of guest
/// 0x80000000 (a mapped copy is written there). False, writing nothing, for another kind or a
/// page that is not located; a field outside the copy throws GameMemoryError.
bool write_menu_selection(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                          std::uint8_t* address_space, std::uint32_t kind, std::uint8_t item);

MenuSnapshot read_companion_page(const GameMemoryContext& memory, const LoadedOverlays& overlays);
MenuSnapshot read_pause_page(const GameMemoryContext& memory, const LoadedOverlays& overlays, const PageTrace& trace);
MenuSnapshot read_options_page(const GameMemoryContext& memory, const LoadedOverlays& overlays, const PageTrace& trace);
MenuSnapshot read_root_page(const GameMemoryContext& memory, const LoadedOverlays& overlays);
MenuSnapshot read_title_page(const GameMemoryContext& memory, const LoadedOverlays& overlays);
MenuSnapshot read_save_page(const GameMemoryContext& memory, const LoadedOverlays& overlays);

/// What `is_navigation_play_state` asks of the session besides game memory.
struct NavigationPlayFacts {
    bool play = false;                      // the run is interactive play (--play)
    bool navigation_mod = false;
    std::uint32_t poll_target = 0;          // the controller-poll probe's target; 0: none running
    bool run_speed_mod = false;
    std::uint8_t modern_controls_master = 0;
    bool input_suspended = false;
    std::uint64_t cutscene_skip_state = 0;
    std::uint32_t last_menu_kind = 0;       // of the snapshot the input poll stored last
};

/// The game is in play with no menu, pause, probe or takeover: each session condition in order,
/// then frontendMode 16 and pauseActive 0. A frontendMode or pauseActive byte outside RAM throws
/// `memory_error::data_reference`; false over no guest RAM.
bool is_navigation_play_state(const GameMemoryContext& memory, const NavigationPlayFacts& facts);

}  // namespace zvk::game
