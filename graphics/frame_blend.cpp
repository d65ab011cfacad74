/*
 * Recognises one fixed drawing list in RAM by predicting it. A few values are read from the
 * candidate at known offsets, range-checked and joined with addresses from the settings into a
 * shape; the shape is expanded into the complete list, and one byte comparison decides. A match
 * gives the source and destination image addresses, while a failed check gives an empty result.
 * frame_blend_for_list puts the settings and blur mode tests in front of that work.
 */
#include <cstring>
#include <vector>

#include "graphics/game_hooks.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

namespace {

// 320 by 240 pixels of 2 bytes make 153,600 bytes, which is also the 60 strips of 2,560 bytes that
// the list draws.
constexpr std::uint32_t image_bytes = 320 * 240 * 2;

struct Command {
    std::uint32_t w0;
    std::uint32_t w1;
};

class ListReader {
public:
    ListReader(RamView ram, std::uint32_t base) : m_ram(ram), m_base(base) {}
    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t w = 0;
        std::memcpy(&w, m_ram.data + m_base + offset, 4);
        return w;
    }
    bool is(std::uint32_t offset, Command c) const { return word(offset) == c.w0 && word(offset + 4) == c.w1; }

private:
    RamView m_ram;
    std::uint32_t m_base;
};

/// At least 153,600 bytes, 8-aligned, with a whole image up to the end of the view.
bool image_fits(std::uint32_t address, std::size_t size) {
    // The test address <= size comes before size - address, which is unsigned and would wrap to a
    // huge value for an address past the end.
    return address >= image_bytes && address % 8 == 0 && address <= size && size - address >= image_bytes;
}

}  // namespace

std::vector<std::uint32_t> frame_blend_list_words(const FrameBlendShape& shape) {
    std::vector<std::uint32_t> words;
    // The plain form has 14 + 5 commands, 60 strips of 10 and 2 closing commands: 621 commands of
    // 8 bytes, or 4,968. The scissor form adds two more, 16 bytes.
    words.reserve(shape.scissor ? 4984 / 4 : 4968 / 4);
    const auto command = [&](std::uint32_t w0, std::uint32_t w1) {
        words.push_back(w0);
        words.push_back(w1);
    };
    command(0xBC000006, 0x80000000);
    command(0xBC000406, shape.color);
    command(0xBC000806, shape.segment2);
    command(0x06000000, shape.setup_list_1);
    command(0x06000000, shape.setup_list_2);
    command(0xB6000000, 0x00010001);
    command(0xFF10013F, shape.color);
    command(0xED000000, 0x005003C0);
    command(0xBC000002, 0);
    command(0xE7000000, 0);
    command(0xB6000000, 0x00001000);
    command(0xF9000000, shape.alpha);
    command(0xFA000000, 0xFFFFFFFF);
    command(0xFB000000, 0xFFFFFF00u + shape.alpha);
    if (shape.scissor) {
        command(0xED000000, 0x005003C0);
        command(0x03800010, shape.viewport & 0x1FFFFFFFu);
    }
    command(0xE7000000, 0);
    command(0xB6000000, 0x00010001);
    command(0xB7000000, 0x00000204);
    command(0xFCFFFFFF, 0xFFFCF67D);
    command(0xEF000CCF, 0x00504240);
    // Strip h reads four rows of 640 bytes. For h = 1 the source moves on by 2,560 bytes and k is
    // 16, so the rectangle words are 0xE4500020 and 0x10.
    for (std::uint32_t h = 0; h < 60; ++h) {
        const std::uint32_t k = 16 * h;
        command(0xFD100000, 0x80000000u + shape.source + 2560 * h);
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
    return words;
}

FrameBlendMatch recognise_frame_blend_list(const GameHookSettings& settings, RamView ram, std::uint32_t address) {
    const std::uint32_t d = address & 0xFFFFFFu;
    // Only the shorter form is known to fit here; the longer one is checked again once the form is
    // known.
    if (ram.data == nullptr || d % 8 != 0 || d > ram.size || ram.size - d < 4968) return {};
    const ListReader list(ram, d);
    // Offset 0x70 is the command after the fourteen common ones. The plain form has 0xE7000000
    // there, so this slot tells the two forms apart.
    const bool scissor = list.is(0x70, {0xED000000, 0x005003C0});
    // p is the offset of the first strip's source command: 19 commands come before it in the plain
    // form (0x98) and 21 in the scissor form (0xA8).
    const std::uint32_t p = scissor ? 0xA8 : 0x98;
    const std::uint32_t bytes = scissor ? 4984 : 4968;
    if (ram.size - d < bytes) return {};
    const std::uint32_t color = list.word(0x34);
    const std::uint32_t source = list.word(p + 4) & 0xFFFFFFu;
    if (!image_fits(color, ram.size) || !image_fits(source, ram.size) || color == source) return {};
    // The images may touch but not overlap: with color at 0x100000, a source at 0x125800 is
    // accepted and one 8 bytes lower is not.
    if (!(color + image_bytes <= source || source + image_bytes <= color)) return {};
    const std::uint32_t alpha = list.word(0x5C);
    const std::uint32_t g = list.word(0x14);
    if (g >= ram.size || g % 8 != 0 || (alpha & 0xFFFFFF00u) != 0) return {};
    const game::PresentationBindings& b = settings.bindings;
    const FrameBlendShape shape{color,
                                source,
                                alpha,
                                g,
                                b.renderer_sp_setup_display_list,
                                b.renderer_setup_display_list,
                                scissor ? b.renderer_viewports & 0x1FFFFFFFu : 0,
                                scissor};
    // The list of the last shape seen, built again only when a word of the shape changes: every
    // frame's list is then one comparison of its bytes.
    thread_local FrameBlendShape cached_shape{};
    thread_local std::vector<std::uint32_t> cached_words;
    // The empty test forces the first build, since a default shape could compare equal before any
    // words exist.
    if (cached_words.empty() || !(cached_shape == shape)) {
        cached_words = frame_blend_list_words(shape);
        cached_shape = shape;
    }
    if (std::memcmp(ram.data + d, cached_words.data(), bytes) != 0) return {};
    return {source, color, true};
}

int frame_blend_blur_mode() noexcept { return diagnostics::effective_blur_mode(); }

FrameBlendMatch frame_blend_for_list(const GameHookSettings& settings, RamView ram, std::uint32_t address,
                                     int blur_mode) {
    if (!settings.hooks_enabled || blur_mode < 2) return {};
    return recognise_frame_blend_list(settings, ram, address);
}

}  // namespace zvk::graphics
