#pragma once
// Test support: the game's frame-blend list, as the game builds it, in a RAM image of host-order
// words.

#include <cstdint>
#include <cstring>

namespace zvk::graphics::testing {

struct FrameBlendListShape {
    std::uint32_t color = 0x100000;   // the image drawn into
    std::uint32_t source = 0x200000;  // the previous frame's image
    std::uint32_t alpha = 0x80;
    std::uint32_t setup_list_1 = 0;   // the bindings' two set-up lists
    std::uint32_t setup_list_2 = 0;
    std::uint32_t viewport = 0;       // the bindings' viewports, for the scissor form
    bool scissor = false;
};

/// Writes the list at `address`; 4,968 bytes, or 4,984 in the scissor form.
inline void write_frame_blend_list(std::uint8_t* ram, std::uint32_t address, const FrameBlendListShape& s) {
    std::uint32_t at = address;
    const auto command = [&](std::uint32_t w0, std::uint32_t w1) {
        std::memcpy(ram + at, &w0, 4);
        std::memcpy(ram + at + 4, &w1, 4);
        at += 8;
    };
    command(0xBC000006, 0x80000000);
    command(0xBC000406, s.color);
    command(0xBC000806, 0x3000);
    command(0x06000000, s.setup_list_1);
    command(0x06000000, s.setup_list_2);
    command(0xB6000000, 0x00010001);
    command(0xFF10013F, s.color);
    command(0xED000000, 0x005003C0);
    command(0xBC000002, 0);
    command(0xE7000000, 0);
    command(0xB6000000, 0x00001000);
    command(0xF9000000, s.alpha);
    command(0xFA000000, 0xFFFFFFFF);
    command(0xFB000000, 0xFFFFFF00 + s.alpha);
    if (s.scissor) {
        command(0xED000000, 0x005003C0);
        command(0x03800010, s.viewport & 0x1FFFFFFF);
    }
    command(0xE7000000, 0);
    command(0xB6000000, 0x00010001);
    command(0xB7000000, 0x00000204);
    command(0xFCFFFFFF, 0xFFFCF67D);
    command(0xEF000CCF, 0x00504240);
    for (std::uint32_t h = 0; h < 60; ++h) {
        const std::uint32_t k = 16 * h;
        command(0xFD100000, 0x80000000 + s.source + 2560 * h);
        command(0xF5100000, 0x07080200);
        command(0xE6000000, 0);
        command(0xF3000000, 0x074FF01A);
        command(0xE7000000, 0);
        command(0xF510A000, 0x00080200);
        command(0xF2000000, 0x004FC00C);
        command(0xE4500000 + k + 16, k);
        command(0xB3000000, 0);
        command(0xB2000000, 0x04000400);
    }
    command(0xE9000000, 0);
    command(0xB8000000, 0);
}

}  // namespace zvk::graphics::testing
