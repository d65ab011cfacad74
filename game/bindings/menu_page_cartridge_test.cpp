// The cartridge's dialogue overlay in a real guest window: the address space built from the
// translated image, the game image loaded into it, the overlay published as a session publishes
// it, and the box read through the session's kind of locator.
#include "game/bindings/bindings.h"

#include <gtest/gtest.h>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/cartridge/test_cartridge.h"

namespace zvk::game {
namespace {

TEST(DialogueSnapshot, TheCartridgeDialogueInItsGuestWindow) {
    console::GameImage image;
    ASSERT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
    const execution::TranslatedImage& translated = execution::linked_translated_image();
    console::GuestAddressSpace space;
    ASSERT_TRUE(console::build_guest_address_space(space, {translated.sections, translated.section_count}));
    ASSERT_TRUE(console::load_rom_into_address_space(space, {image.data(), image.size()}));
    ASSERT_TRUE(prepare_function_lookup());

    const GameMemoryContext m({space.base(), execution::rdram_size}, true);
    const console::DataBinding* active = m.data_row("dialogue.active");
    ASSERT_NE(active, nullptr);
    const std::uint32_t segment = active->reference.segment;
    const LoadedOverlays unpublished = linked_loaded_overlays(nullptr, space.base());
    EXPECT_EQ(read_dialogue_snapshot(m, unpublished), DialogueSnapshot{}) << "not published yet";

    guest_os::ColdOverlayState cold;
    cold.window = space.base();
    cold.ram = {space.base(), execution::rdram_size, guest_os::host_order_words};
    cold.game_image = image;
    execution::SectionRecord record{};
    ASSERT_EQ(::get_section_record(segment, &record), 1);
    ASSERT_TRUE(guest_os::publish_cold_overlay(cold, segment, record, false)) << cold.publish_failure_reason;
    const LoadedOverlays overlays = linked_loaded_overlays(&cold.published_sections, space.base());

    const DialogueSnapshot d = read_dialogue_snapshot(m, overlays);
    EXPECT_TRUE(d.known && d.active && d.ready && d.choices);
    EXPECT_EQ(d.type, 1u);
    EXPECT_EQ(d.selected, 0);
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.rows[0], (DialogueRow{0x0101, -1}));
    EXPECT_EQ(d.rows[1], (DialogueRow{0x0102, 7}));
    const std::uint64_t span = std::uint64_t{record.text_size} + record.data_size + record.bss_size;
    EXPECT_TRUE(d.table >= record.vram && d.table - record.vram < span) << "the table is the overlay's own";
    EXPECT_TRUE(d.text >= record.vram && d.text - record.vram < span);
    std::uint32_t token = 0x811C'9DC5u;
    for (const std::uint32_t v : {record.vram, 1u, d.text, d.table, 0u, 0u, 0u, 0u, 0x0101u, 0x0102u})
        token = (token ^ v) * 16'777'619u;
    EXPECT_EQ(d.token, token);

    // The game moves the selection to the second row: the low byte of the halfword at table + 2,
    // in the window's word order.
    space.base()[static_cast<std::uint32_t>(d.table + 3 - 0x8000'0000u) ^ 3u] = 1;
    const DialogueSnapshot moved = read_dialogue_snapshot(m, overlays);
    EXPECT_EQ(moved.selected, 1);
    EXPECT_NE(moved.token, d.token);

    ASSERT_EQ(set_section_address(0, 0, 0), 0);
    EXPECT_EQ(read_dialogue_snapshot(m, overlays), DialogueSnapshot{}) << "unloaded again";
}

}  // namespace
}  // namespace zvk::game
