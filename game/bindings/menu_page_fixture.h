/*
 * Builds a small game revision in host memory that tests can read and alter. The constructor fills
 * the segment, section and binding tables, links them, then writes the guard words and a starting
 * state. Tests then set page fields by name; those writes follow the live address table, so they
 * land in the mapped window or in RAM, wherever the page currently is. The views from overlays()
 * point into the fixture's own members, so the fixture must outlive them.
 */
#pragma once
// A synthetic revision with the seven page overlays the menu readers read: their data rows, the
// companion and dialogue code guards, the translated image's section records and the copies of
// the overlays in their mapped memory (or, when a test moves one, in RAM).

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "game/bindings/game_memory_fixture.h"
#include "runtime/execution/execution.h"

namespace zvk::game::testing {

struct PageFixture : GameMemoryFixture {
    // Segments 1..7 and their load addresses: one mapped window covers them all.
    enum Segment : std::uint32_t { companion = 1, pause, options, root, title, save, dialogue, segment_end };
    static constexpr std::uint32_t window_base = 0x0120'0000;
    // Each page is laid out as text, then data, then bss, 0x240 bytes in all, well inside the
    // 0x10000 spacing that vram() gives the pages.
    static constexpr std::uint32_t text = 0x100, data_bytes = 0x100, bss = 0x40;
    static constexpr std::uint32_t span = text + data_bytes + bss;
    // Segments count from 1, so companion sits at 0x01200000 and dialogue, segment 7, at
    // 0x01260000. Segment 0 is the resident one and has no place in the window.
    static constexpr std::uint32_t vram(std::uint32_t segment) { return window_base + 0x1'0000 * (segment - 1); }
    static constexpr std::uint32_t ram_copy = 0x8030'0000;    // where a test may place a copy in RAM

    // The resident globals the readers name.
    static constexpr std::uint32_t resident_bss = 0x8000'0400u + 0xA0260u + 0x104F0u;
    static constexpr std::uint32_t save_game = 0x8020'0000;

    // The offset counts from the start of the page's data, not from the page itself: dialogue.fade
    // at 0x1C lies at 0x01260000 + 0x100 + 0x1C = 0x0126011C.
    struct Field {
        const char* name;
        std::uint32_t segment, offset, size;
    };
    static constexpr Field fields[] = {
        {"menu.tavro.active", companion, 0x10, 2},      {"menu.tavro.state", companion, 0x14, 1},
        {"menu.pause.state", pause, 0x00, 4},           {"menu.pause.page", pause, 0x04, 4},
        {"menu.pause.transition", pause, 0x08, 4},      {"menu.options.page", options, 0x00, 4},
        {"menu.options.selected", options, 0x04, 4},    {"menu.options.transition", options, 0x08, 4},
        {"menu.options.trace", options, 0x0C, 4},       {"menu.options.busy", options, 0x10, 4},
        {"menu.root.transition", root, 0x00, 4},        {"menu.root.character", root, 0x04, 1},
        {"menu.root.selected", root, 0x05, 1},          {"menu.root.ready", root, 0x06, 1},
        {"menu.root.character_ready", root, 0x07, 1},   {"menu.root.character_busy", root, 0x08, 1},
        {"menu.root.stat_first", root, 0x0A, 2},        {"menu.root.stat_second", root, 0x0C, 2},
        {"menu.title.stage", title, 0x00, 4},           {"menu.title.ready", title, 0x04, 4},
        {"menu.save.active", save, 0x00, 4},            {"menu.save.readiness", save, 0x04, 2},
        {"menu.save.selected", save, 0x06, 1},          {"menu.save.stage", save, 0x07, 1},
        {"menu.save.slide", save, 0x08, 4},             {"menu.save.ready", save, 0x0C, 2},
        {"dialogue.active", dialogue, 0x00, 4},         {"dialogue.type", dialogue, 0x04, 4},
        {"dialogue.text", dialogue, 0x08, 4},           {"dialogue.table", dialogue, 0x0C, 4},
        {"dialogue.pending", dialogue, 0x10, 4},        {"dialogue.transition", dialogue, 0x14, 4},
        {"dialogue.busy", dialogue, 0x18, 4},           {"dialogue.fade", dialogue, 0x1C, 4},
        {"dialogue.page0", dialogue, 0x20, 4},          {"dialogue.page1", dialogue, 0x24, 4},
        {"dialogue.page2", dialogue, 0x28, 4},
    };
    // Here the offset counts from the start of the page's text, so it is added to vram() directly.
    // Each must stay below 0x100 or the word would land among the data fields.
    struct GuardWord {
        const char* name;
        std::uint32_t segment, offset, word;
    };
    static constexpr GuardWord guard_words[] = {
        {"guard.tavro.pause_entry", companion, 0x34, 0x27BDFFC8}, {"guard.tavro.pause_button", companion, 0x38, 0x306E2000},
        {"guard.dialogue.read", dialogue, 0x40, 0x8C4200C4},      {"guard.dialogue.return", dialogue, 0x44, 0x03E00008},
    };

    std::vector<execution::SectionRecord> sections;
    // Indexed by segment number, as sections is; entry 0 is the resident segment. Both must keep
    // the same order and length.
    std::vector<std::uint32_t> live;
    std::set<std::uint32_t> published;
    // Seven pages of 0x10000 bytes, zero-filled, so a field no test has set reads as 0.
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(0x1'0000 * (segment_end - 1));
    GameDataCheck check{linked};

    PageFixture() {
        // Keeps just the base fixture's first segment, so the pages appended below get indexes
        // equal to their segment numbers.
        segments.resize(1);
        owners = {{0, 0x2B000, 0x100}};
        sections = {{0x1000, 0x8000'0400, 0x50, 0xA0260, 0x104F0, 0x54E50, 0}};
        live = {0x8000'0400};
        for (std::uint32_t s = companion; s < segment_end; ++s) {
            // ROM starts are 0x1000 apart, more than a page's 0x240 bytes, so the pages' ROM
            // ranges do not overlap.
            const std::uint32_t rom = 0x20'0000 + 0x1000 * s;
            segments.push_back({2, rom, vram(s), text, data_bytes, bss, 0, s});
            owners.push_back({s, 0, text});
            sections.push_back({rom, vram(s), 0, text, data_bytes, bss, 1});
            live.push_back(vram(s));
            published.insert(s);
        }
        data = {
            {"globals.frontendMode", {us, 0, 0, 0x4B50, 1, 1}, 1},
            {"globals.pauseActive", {us, 0, 1, 0x4CC6D, 1, 1}, 1},
            {"globals.frontendDisplayFlags", {us, 0, 1, 0x4CC70, 4, 4}, 1},
            {"globals.selectedPlayer", {us, 0, 1, 0x4CC78, 4, 4}, 1},
            {"globals.startscreenOption", {us, 0, 1, 0x4CC7C, 1, 1}, 1},
            {"globals.controllerCount", {us, 0, 1, 0x4CC7D, 1, 1}, 1},
        };
        for (const Field& f : fields) data.push_back({f.name, {us, f.segment, 0, f.offset, f.size, f.size}, 0});
        instructions.clear();
        // The word listed here as the expected instruction is also written into the page further
        // down, so the guards and the page text agree until a test changes one of them.
        for (const GuardWord& g : guard_words) instructions.push_back({g.name, {us, g.segment, g.offset}, g.word});
        // Runs once the tables are complete and before the global writes below, which look their
        // names up in the bindings.
        relink();
        for (const GuardWord& g : guard_words) put_page_u32(vram(g.segment) + g.offset, g.word);
        put_global_u32("globals.selectedPlayer", save_game);
        put_u8(save_game + 59, 0x80);
        in_game();
    }

    GameMemoryContext context() { return GameMemoryContext({ram.data(), ram.size()}, true, check); }
    // The subtraction pairs with 32-bit wraparound: guest 0x01200000 less 0x80000000 is
    // 0x81200000, and that offset from the returned base lands on window byte 0. The live and
    // section views refer to the vectors, so changing an entry in place shows through, while
    // growing a vector would leave the views stale.
    LoadedOverlays overlays() {
        // The host location of guest 0x80000000 that puts the window at the first page's VRAM.
        const std::uint8_t* space = window.data() - (window_base + 0x8000'0000u);
        return {&published, live, sections, space};
    }

    // Both lookups are dereferenced unchecked, so the name must be one of the bindings linked by
    // the constructor.
    std::uint32_t global(std::string_view name) {
        return *console::resolve_data_address(descriptor, *console::find_game_binding(bindings, name, false), false);
    }
    void put_global_u8(std::string_view name, std::uint8_t v) { put_u8(global(name), v); }
    void put_global_u32(std::string_view name, std::uint32_t v) { put_u32(global(name), v); }

    // The bytes of the current copy of each page: in the window, or in RAM where a test moved it.
    void put_page_u8(std::uint32_t address, std::uint8_t v) {
        // The mask picks guest addresses 0x80000000 to 0x9FFFFFFF, which go to RAM; the rest are
        // taken as window addresses.
        if ((address & 0xE000'0000u) == 0x8000'0000u) return put_u8(address, v);
        // The window holds words in host order, so guest byte 0 of a word is stored at index 3 and
        // byte 3 at index 0. An address outside the window, even one below its base, makes at()
        // throw.
        window.at((address - window_base) ^ 3u) = v;
    }
    /// `width` bytes of `v`, big-endian.
    void put_page(std::uint32_t address, std::uint32_t v, std::uint32_t width) {
        // Goes from the highest kept byte down: 0x1234 with width 2 writes 0x12, then 0x34. Bits
        // above the width are dropped.
        for (std::uint32_t i = 0; i < width; ++i)
            put_page_u8(address + i, static_cast<std::uint8_t>(v >> (8 * (width - 1 - i))));
    }
    void put_page_u32(std::uint32_t address, std::uint32_t v) { put_page(address, v, 4); }
    // Starts from the live address rather than vram(), so the result changes once move_to_ram has
    // run.
    std::uint32_t field_address(std::string_view name) {
        for (const Field& f : fields)
            if (name == f.name) return live[f.segment] + text + f.offset;
        // An unknown name gives 0, which is not a page address.
        return 0;
    }
    // Writes as many bytes as the field's declared size, cutting off higher bits. An unknown name
    // writes nothing and reports nothing, so a misspelt one leaves the page unchanged.
    void put_field(std::string_view name, std::uint32_t v) {
        for (const Field& f : fields) {
            if (name != f.name) continue;
            put_page(field_address(name), v, f.size);
        }
    }
    void put_field_float(std::string_view name, float v) {
        // Copies the bit pattern instead of converting the value: 1.0f is stored as 0x3F800000.
        // The field must be 4 bytes wide to keep all of it.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put_field(name, bits);
    }

    /// Moves a page's copy into RAM at `ram_copy` (the live table then names it there).
    void move_to_ram(std::uint32_t segment) {
        // Reads from the window, not from the live address, so a second call for the same page
        // overwrites later RAM edits with the window's bytes. All pages share the one RAM
        // destination, so only one can be moved at a time.
        for (std::uint32_t i = 0; i < span; ++i)
            put_u8(ram_copy + i, window.at((vram(segment) - window_base + i) ^ 3u));
        // Changed after the copy; from here put_field writes to RAM and the window bytes stay as
        // they were.
        live[segment] = ram_copy;
    }

    void in_game() {
        put_global_u8("globals.frontendMode", 16);
        put_global_u8("globals.pauseActive", 0);
    }
    /// Paused in game on pause page `page`, its state 2 and no transition.
    void paused_on(std::uint32_t page) {
        // The frontend mode is left alone, so this relies on in_game(), which the constructor has
        // already run.
        put_global_u8("globals.pauseActive", 1);
        put_field("menu.pause.state", 2);
        put_field("menu.pause.page", page);
        put_field("menu.pause.transition", 0);
    }
    void companion_open() {
        put_field("menu.tavro.active", 1);
        put_field("menu.tavro.state", 2);
    }
    /// An active dialogue of type 1 with a choice table of `rows` rows at `table` (RAM).
    void dialogue_with_choices(std::uint32_t table, std::int16_t rows, std::int16_t selected) {
        put_field("dialogue.active", 1);
        put_field("dialogue.type", 1);
        put_field("dialogue.text", 0x8021'0000);
        put_field("dialogue.table", table);
        put_field("dialogue.fade", 256);
        // The header stores the counts as given, even when negative or above the number of rows
        // written below.
        put_u16(table, static_cast<std::uint16_t>(rows));
        put_u16(table + 2, static_cast<std::uint16_t>(selected));
        // Rows are 16 bytes apart and at most 40 are filled. Row 2 puts -3 at table + 42 and 0x102
        // at table + 44; row 0 starts writing at table + 10, clear of the two header halfwords.
        for (std::int16_t i = 0; i < rows && i < 40; ++i) {
            put_u16(table + 16u * static_cast<std::uint32_t>(i) + 10, static_cast<std::uint16_t>(-1 - i));
            put_u16(table + 16u * static_cast<std::uint32_t>(i) + 12, static_cast<std::uint16_t>(0x100 + i));
        }
    }
};

}  // namespace zvk::game::testing
