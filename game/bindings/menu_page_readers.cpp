/*
 * Reads the guest's menu and dialogue state into snapshots, writes a chosen item back into a
 * page's selection field, and tells whether play is open to navigation. read_menu_snapshot picks a
 * reader from the front-end mode and pause bytes, and the pause reader may hand on to the options
 * or root reader. Page readers locate their overlay by a data row, read fields through a Page and
 * return an empty snapshot when a state check fails; a field whose row is missing throws
 * GameMemoryError. Nothing is kept between calls, so the overlay is located anew each time.
 */
#include "game/bindings/bindings.h"

#include <array>
#include <bit>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

// The menu, pause and dialogue pages live in overlays. Every reader finds the overlay's current
// copy through the one locator, proves it is the expected module (span and code guards) and then
// reads the fields its data rows place, so nothing here knows this revision's offsets. Guest
// memory is hostile: pointers and counts are checked before they are followed.

namespace zvk::game {
namespace {

// Values of the globals.frontendMode byte; in any other mode the companion menu is the one page
// that can still be reported.
constexpr std::uint32_t in_game = 16;
constexpr std::uint32_t title_mode = 3;
constexpr std::uint32_t save_select_mode = 24;
constexpr std::uint32_t all_bits = 0xFFFF'FFFFu;
// Caps the guest's row count before the loop that copies rows: 32 passes, 33 is refused.
constexpr std::uint32_t max_choices = 32;
constexpr std::uint32_t choice_row_bytes = 16;
constexpr std::uint64_t save_game_bytes = 192;

// A page overlay: the copy located through one of its rows, with its fields by row name.
class Page {
public:
    // Keeps references, so the module has to outlive the Page; the readers declare it just before.
    Page(const GameMemoryContext& memory, const OverlayModule& module) : m_memory(memory), m_module(module) {}

    std::uint32_t base() const noexcept { return m_module.module_base(); }
    const OverlayMemoryView& view() const noexcept { return m_module.memory(); }

    std::uint32_t u32(std::string_view name) const { return view().read_u32(field(name, 4)); }
    std::uint16_t u16(std::string_view name) const { return view().read_u16(field(name, 2)); }
    std::uint8_t u8(std::string_view name) const { return view().read_u8(field(name, 1)); }
    // Reinterprets the word's bits instead of converting the integer: 0x41B00000 gives 22.0f.
    float f32(std::string_view name) const { return std::bit_cast<float>(u32(name)); }

    /// The guard's word in this copy at L + its offset, under `mask`; false when the guard is not
    /// of this segment or lies outside the copy.
    bool guard_holds(std::string_view name, std::uint32_t mask) const {
        const console::InstructionBinding* row = m_memory.instruction_row(name);
        if (row == nullptr || row->reference.segment != m_module.segment()) return false;
        // Summed in 64 bits so that a carry past 4 GiB is caught below instead of wrapping:
        // 0xFFFFFFF0 + 0x20 gives 0x1'0000'0010, which is refused.
        const std::uint64_t at = std::uint64_t{base()} + row->reference.offset;
        if (at + 4 > 0x1'0000'0000ull || !view().contains(static_cast<std::uint32_t>(at), 4)) return false;
        // Bits cleared in the mask may differ: under 0xFFFF0000, 0x8C420000 matches an expected
        // 0x8C4200C4.
        return (view().read_u32(static_cast<std::uint32_t>(at)) & mask) == (row->expected_word & mask);
    }

private:
    std::uint32_t field(std::string_view name, std::uint32_t width) const {
        const console::DataBinding* row = m_memory.data_row(name);
        // Throws because a zero in place of the field would read as a real state, such as "not
        // busy".
        if (row == nullptr) throw GameMemoryError(memory_error::overlay_extent);
        return m_module.field_address(row->reference, 0, width);
    }

    const GameMemoryContext& m_memory;
    const OverlayModule& m_module;
};

// Through the rows' own references: their offsets differ between linked tables.
std::uint32_t frontend_byte(const GameMemoryContext& m, std::string_view name) {
    const console::DataBinding* row = m.data_row(name);
    if (row == nullptr) throw GameMemoryError(memory_error::data_reference);
    return m.read_reference_u8(m.data_view(), row->reference, 0);
}

std::uint32_t frontend_mode(const GameMemoryContext& m) { return frontend_byte(m, "globals.frontendMode"); }
std::uint32_t pause_active(const GameMemoryContext& m) { return frontend_byte(m, "globals.pauseActive"); }

MenuSnapshot snapshot(std::uint32_t kind, std::uint32_t index, std::uint32_t mask, bool valid, std::uint32_t base,
                      std::uint32_t value = 0) {
    return {kind, index, mask, valid, base, value};
}

// Slot 0 belongs to the poll count, so callers pass 0 there: {0, 6, 0, 2} at poll 7 is recorded as
// 7, 6, 0, 2.
void record(const PageTrace& trace, const char* event, std::array<std::uint64_t, 4> values) {
    if (trace.trace == nullptr || !trace.trace->recording()) return;
    values[0] = trace.poll_count;
    trace.trace->record_span(event, values.data(), values.size());
}

// The companion menu's signature: both code guards, the menu open and its state 2.
bool companion_open(const Page& page) {
    // The guards come first, so the fields are read only once the code words have matched.
    return page.guard_holds("guard.tavro.pause_entry", all_bits) && page.guard_holds("guard.tavro.pause_button", all_bits) &&
           page.u16("menu.tavro.active") != 0 && page.u8("menu.tavro.state") == 2;
}

bool dialogue_signature(const Page& page) {
    return page.guard_holds("guard.dialogue.read", 0xFFFF'0000u) && page.guard_holds("guard.dialogue.return", all_bits);
}

// The FNV-1a step taken over a whole 32-bit word instead of a byte; the product wraps modulo 2^32,
// and the order of the values matters.
std::uint32_t fnv_step(std::uint32_t token, std::uint32_t value) noexcept { return (token ^ value) * 16'777'619u; }

}  // namespace

std::optional<OverlayModule> locate_overlay(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                            std::uint32_t segment, std::uint64_t minimum_span) {
    // The size test here protects the sections[segment] index further down.
    if (!memory.has_ram() || overlays.published == nullptr || !overlays.published->contains(segment) ||
        segment >= overlays.sections.size())
        return std::nullopt;
    // A live table too short for the segment counts as address 0, the same as not loaded.
    const std::uint32_t load_address = segment < overlays.live.size() ? overlays.live[segment] : 0;
    if (load_address == 0) return std::nullopt;
    return open_overlay_module(memory, segment, load_address, overlays.sections[segment], overlays.address_space,
                               minimum_span);
}

std::optional<OverlayModule> locate_overlay_of(const GameMemoryContext& memory, const LoadedOverlays& overlays,
                                               std::string_view row_name) {
    const console::DataBinding* row = memory.data_row(row_name);
    if (row == nullptr) return std::nullopt;
    const console::GameDescriptor& d = memory.descriptor();
    const std::uint32_t segment = row->reference.segment;
    // The bound is tested before the index, and a row of a resident segment ends here too.
    if (segment >= d.segments.size() || d.segments[segment].kind != static_cast<std::int32_t>(console::SegmentKind::overlay))
        return std::nullopt;
    const console::GameSegmentRecord& s = d.segments[segment];
    // Widening the first term makes the whole sum 64-bit, so large sizes cannot wrap to a small
    // span that would pass.
    return locate_overlay(memory, overlays, segment, std::uint64_t{s.text_size} + s.data_size + s.bss_size);
}

MenuSnapshot read_companion_page(const GameMemoryContext& m, const LoadedOverlays& overlays) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.tavro.active");
    if (!module) return {};
    const Page page(m, *module);
    if (!companion_open(page)) return {};
    return snapshot(menu_kind::companion, 0, 0, true, page.base());
}

MenuSnapshot read_options_page(const GameMemoryContext& m, const LoadedOverlays& overlays, const PageTrace& trace) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.options.page");
    if (!module) return {};
    const Page page(m, *module);
    if (page.u32("menu.options.transition") != 0 || page.u32("menu.options.busy") != 0) return {};
    const std::uint32_t number = page.u32("menu.options.page");
    const std::uint32_t selected = page.u32("menu.options.selected");
    // Recorded before the range check, so a refused page 10 still shows in the trace, while a busy
    // or moving page has already returned without a record.
    record(trace, "options-page", {0, number, selected, page.u32("menu.options.trace")});
    if (number > 9 || selected > 7) return {};
    // Item 3 only while the picture is not widescreen.
    const bool wide = (m.read_resident_u32("globals.frontendDisplayFlags", 0) & (1u << 30)) != 0;
    // The mask is 0xFF normally and 0xF7 on a widescreen picture. Page 8 has its own kind, the one
    // options kind write_menu_selection accepts.
    return snapshot(number == 8 ? menu_kind::options_page_8 : menu_kind::options_page, selected,
                    0xF7u | (wide ? 0u : 8u), true, page.base(), number);
}

MenuSnapshot read_root_page(const GameMemoryContext& m, const LoadedOverlays& overlays) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.root.transition");
    if (!module) return {};
    const Page page(m, *module);
    if (page.u32("menu.root.transition") != 0) return {};
    // An unready character panel keeps its kind and mask with valid false, unlike the other
    // refusals here, which return an empty snapshot.
    if (page.u8("menu.root.character") != 0)
        return snapshot(menu_kind::pause_character, 0, 7, page.u8("menu.root.character_ready") == 255 &&
                                                            page.u8("menu.root.character_busy") == 0,
                        page.base());
    const std::uint8_t selected = page.u8("menu.root.selected");
    if (page.u8("menu.root.ready") != 255 || selected >= 8) return {};
    // The global holds a guest pointer; the whole record must lie in RAM before bytes 59 and 60
    // are read.
    const std::uint32_t save = m.read_resident_u32("globals.selectedPlayer", 0);
    if (!m.contains(save, save_game_bytes)) return {};
    std::uint32_t mask = 255;
    // The two save bits work in opposite senses: item 1 goes when its bit is set, item 7 when its
    // bit is clear. With both gone 0xFF becomes 0x7D.
    if ((m.read_u8(save + 60) & 0x10u) != 0) mask &= ~2u;
    if ((m.read_u8(save + 59) & 0x80u) == 0) mask &= ~0x80u;
    if (page.u16("menu.root.stat_first") == 0 && page.u16("menu.root.stat_second") == 0) mask |= 0x100u;
    return snapshot(menu_kind::pause_root, selected, mask, true, page.base());
}

MenuSnapshot read_pause_page(const GameMemoryContext& m, const LoadedOverlays& overlays, const PageTrace& trace) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.pause.state");
    if (!module) return {};
    const Page page(m, *module);
    const std::uint32_t state = page.u32("menu.pause.state");
    const std::uint32_t number = page.u32("menu.pause.page");
    const std::uint32_t transition = page.u32("menu.pause.transition");
    // Recorded ahead of the state check, so polls during a transition leave a record as well.
    record(trace, "pause-page", {0, number, transition, state});
    if (state != 2 || transition != 0) return {};
    switch (number) {
    // The options and root readers locate overlays by their own rows, so the result carries their
    // base, not this page's.
    case 6: return read_options_page(m, overlays, trace);
    case 2: return snapshot(menu_kind::pause_page_2, 0, 0, true, page.base(), 2);
    // These pages share one kind; the page number in value tells them apart.
    case 3: case 4: case 5: case 7: case 9: return snapshot(menu_kind::pause_sub_page, 0, 0, true, page.base(), number);
    case 1: case 8: return read_root_page(m, overlays);
    default: return {};
    }
}

MenuSnapshot read_title_page(const GameMemoryContext& m, const LoadedOverlays& overlays) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.title.stage");
    if (!module) return {};
    const Page page(m, *module);
    const std::uint32_t stage = page.u32("menu.title.stage");
    if (stage == 1) return snapshot(menu_kind::title_first_stage, 0, 1, true, page.base());
    if (stage != 2) return {};
    const std::uint8_t option = m.read_resident_u8("globals.startscreenOption", 0);
    if (option >= 3 || page.u32("menu.title.ready") != 255) return {};
    const std::uint8_t controllers = m.read_resident_u8("globals.controllerCount", 0);
    // Mask 7 offers items 0 to 2; with fewer than two controllers 5 leaves out item 1.
    return snapshot(menu_kind::title_menu, option, controllers >= 2 ? 7 : 5, true, page.base());
}

MenuSnapshot read_save_page(const GameMemoryContext& m, const LoadedOverlays& overlays) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "menu.save.active");
    if (!module) return {};
    const Page page(m, *module);
    // The comparison is signed: 0x7A01 passes, 0x7A00 does not, and 0x8000 reads as -32768 and
    // fails.
    if (page.u32("menu.save.active") == 0 || static_cast<std::int16_t>(page.u16("menu.save.readiness")) <= 0x7A00 ||
        page.u16("menu.save.ready") != 255)
        return {};
    const std::uint8_t stage = page.u8("menu.save.stage");
    const std::uint8_t selected = page.u8("menu.save.selected");
    if (stage == 0 && selected <= 5) return snapshot(menu_kind::save_slots, selected, 63, true, page.base());
    // The confirmation reads the same selection field as the slots, so its index can be 2 although
    // its mask is fixed at 1.
    if (stage != 4 || selected >= 4) return {};
    // The game compares in single precision: its 22.1f lies above the double 22.1.
    const float slide = page.f32("menu.save.slide");
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(slide >= 21.5f && slide <= 22.1f)) return {};
    return snapshot(menu_kind::save_confirm, selected, 1, true, page.base());
}

bool write_menu_selection(const GameMemoryContext& m, const LoadedOverlays& overlays, std::uint8_t* address_space,
                          std::uint32_t kind, std::uint8_t item) {
    std::string_view name;
    switch (kind) {
    case menu_kind::save_slots:
    case menu_kind::save_confirm: name = "menu.save.selected"; break;
    case menu_kind::pause_root: name = "menu.root.selected"; break;
    case menu_kind::options_page_8: name = "menu.options.selected"; break;
    default: return false;
    }
    const console::DataBinding* row = m.data_row(name);
    const std::optional<OverlayModule> module = row != nullptr ? locate_overlay_of(m, overlays, name) : std::nullopt;
    if (!module) return false;
    // The options page keeps its selection in a word: the item is its low byte, the rest cleared.
    const std::uint32_t width = kind == menu_kind::options_page_8 ? 4 : 1;
    const std::uint32_t at = module->field_address(row->reference, 0, width);
    const OverlayMemoryView& view = module->memory();
    // Tested for the full width before the loop, so a refusal throws with no byte written.
    if (!m.contains(at, width) && (address_space == nullptr || !view.contains(at, width)))
        throw GameMemoryError(memory_error::dialogue_memory);
    for (std::uint32_t k = 0; k < width; ++k) {
        const std::uint32_t address = at + k;
        // Guest words are big-endian, so the item goes into the last byte: item 5 in a word is
        // written as 0, 0, 0, 5. A one-byte field gets just the item.
        const std::uint8_t value = k + 1 == width ? item : 0;
        if (m.contains(address, 1)) {
            m.write_u8(address, value);
        } else {
            std::uint8_t* copy = address_space + static_cast<std::uint32_t>(view.base() - 0x8000'0000u);
            // The mapped copy keeps the bytes of each word reversed: guest offset 3 is host offset
            // 0, and 4 is 7.
            copy[(address - view.base()) ^ 3u] = value;
        }
    }
    return true;
}

MenuSnapshot read_menu_snapshot(const GameMemoryContext& m, const LoadedOverlays& overlays, const PageTrace& trace) {
    if (!m.has_ram()) return {};
    const std::uint32_t mode = frontend_mode(m);
    if (pause_active(m) != 0) {
        // Asked first in whatever mode the front end is; an invalid answer falls through to the
        // pages chosen by mode.
        const MenuSnapshot companion = read_companion_page(m, overlays);
        if (companion.valid) return companion;
    }
    if (mode == in_game) {
        if (pause_active(m) != 0 && frontend_mode(m) == in_game) return read_pause_page(m, overlays, trace);
        return {};
    }
    if (mode == title_mode) return read_title_page(m, overlays);
    if (mode == save_select_mode) return read_save_page(m, overlays);
    return {};
}

DialogueSnapshot read_dialogue_snapshot(const GameMemoryContext& m, const LoadedOverlays& overlays) {
    const std::optional<OverlayModule> module = locate_overlay_of(m, overlays, "dialogue.active");
    if (!module) return {};
    const Page page(m, *module);
    if (!dialogue_signature(page)) return {};
    const std::uint32_t active = page.u32("dialogue.active");
    const std::uint32_t type = page.u32("dialogue.type");
    if (active > 1 || type > 4) return {};
    DialogueSnapshot d;
    d.known = true;
    d.type = type;
    // An inactive box is still known, which sets it apart from an overlay that is absent or fails
    // its guards.
    if (active == 0) return d;
    d.active = true;
    d.text = page.u32("dialogue.text");
    d.table = page.u32("dialogue.table");
    // A null text pointer means choices whatever the type is.
    d.choices = type == 1 || d.text == 0;
    d.ready = page.u32("dialogue.pending") == 0 && page.u32("dialogue.transition") == 0 &&
              page.u32("dialogue.busy") == 0 && page.u32("dialogue.fade") >= 256;
    const OverlayMemoryView& view = page.view();
    if (d.choices) {
        // The four header bytes are checked before the count in them is read. Failures from here
        // on return an empty snapshot, dropping the known flag set above.
        if (!view.contains(d.table, 4)) return {};
        const std::int32_t count = static_cast<std::int16_t>(view.read_u16(d.table));
        const std::int32_t selected = static_cast<std::int16_t>(view.read_u16(d.table + 2));
        // The count is proven positive before its unsigned cast; two rows need 2 x 16 + 4 = 36
        // bytes.
        if (count < 1 || count > static_cast<std::int32_t>(max_choices) || selected < 0 || selected >= count ||
            !view.contains(d.table, std::uint64_t{choice_row_bytes} * static_cast<std::uint32_t>(count) + 4))
            return {};
        d.selected = selected;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t row = d.table + choice_row_bytes * static_cast<std::uint32_t>(i);
            d.rows.push_back({view.read_u16(row + 12), static_cast<std::int16_t>(view.read_u16(row + 10))});
        }
    } else if (!view.contains(d.text, 1)) {
        // Only the first text byte is checked, and the string itself is not read here. With
        // choices the text pointer goes unchecked.
        return {};
    }
    // The token changes with the box's place, content or selection; since the base goes in, the
    // same box in another copy gets another token.
    std::uint32_t token = 0x811C'9DC5u;
    for (const std::uint32_t value : {page.base(), d.type, d.text, d.table, static_cast<std::uint32_t>(d.selected),
                                      page.u32("dialogue.page0"), page.u32("dialogue.page1"), page.u32("dialogue.page2")})
        token = fnv_step(token, value);
    // Only the action is mixed in, so a change in a row's other halfword leaves the token as it
    // was.
    for (const DialogueRow& row : d.rows) token = fnv_step(token, row.action);
    d.token = token;
    return d;
}

bool is_navigation_play_state(const GameMemoryContext& m, const NavigationPlayFacts& facts) {
    // The session facts come before any guest read, so one that fails settles the answer even
    // where the mode byte could not be read.
    if (!facts.play || facts.navigation_mod || facts.poll_target != 0 || facts.run_speed_mod ||
        facts.modern_controls_master != 0 || facts.input_suspended || facts.cutscene_skip_state != 0 ||
        facts.last_menu_kind != menu_kind::none || !m.has_ram())
        return false;
    if (frontend_mode(m) != in_game) return false;
    return pause_active(m) == 0;
}

}  // namespace zvk::game
