#pragma once
// The natives' dispatch tests over the test cartridge: its translated program in a real guest
// window, the image loaded into it and the resident section's text and data in place, a timing
// record over that RAM, and a dispatch session with its translated-call path.

#include <gtest/gtest.h>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game::testing {

struct CartridgeWindow {
    console::GameImage image;
    console::GuestAddressSpace space;
    test_support::TimingRig timing;
    guest_os::DispatchSession session;
    guest_os::ColdOverlayState cold;
    guest_os::GameCallPath path{session, cold, nullptr};

    CartridgeWindow() {
        EXPECT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
        const execution::TranslatedImage& translated = execution::linked_translated_image();
        EXPECT_TRUE(console::build_guest_address_space(space, {translated.sections, translated.section_count}));
        EXPECT_TRUE(console::load_rom_into_address_space(space, {image.data(), image.size()}));
        EXPECT_TRUE(prepare_function_lookup());
        timing.s.rdram = space.base();
        const console::GameSegmentRecord& resident = console::linked_game_data().descriptor->segments[0];
        for (std::uint32_t i = 0; i < resident.text_size + resident.data_size; ++i)
            space.base()[((resident.vram + i) & 0x3F'FFFFu) ^ 3u] = image[resident.rom_offset + i];
        session.translated_os = true;
        session.timing = &timing.s;
        guest_os::add_call_steps(session.steps);
    }
    ~CartridgeWindow() { space.teardown(); }
    CartridgeWindow(const CartridgeWindow&) = delete;
    CartridgeWindow& operator=(const CartridgeWindow&) = delete;
};

}  // namespace zvk::game::testing
