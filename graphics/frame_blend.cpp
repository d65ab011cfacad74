#include <cstring>

#include "graphics/game_hooks.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

namespace {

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
    return address >= image_bytes && address % 8 == 0 && address <= size && size - address >= image_bytes;
}

}  // namespace

FrameBlendMatch recognise_frame_blend_list(const GameHookSettings& settings, RamView ram, std::uint32_t address) {
    const std::uint32_t d = address & 0xFFFFFFu;
    if (ram.data == nullptr || d % 8 != 0 || d > ram.size || ram.size - d < 4968) return {};
    const ListReader list(ram, d);
    const bool scissor = list.is(0x70, {0xED000000, 0x005003C0});
    const std::uint32_t p = scissor ? 0xA8 : 0x98;
    if (ram.size - d < (scissor ? 4984u : 4968u)) return {};
    const std::uint32_t color = list.word(0x34);
    const std::uint32_t source = list.word(p + 4) & 0xFFFFFFu;
    if (!image_fits(color, ram.size) || !image_fits(source, ram.size) || color == source) return {};
    if (!(color + image_bytes <= source || source + image_bytes <= color)) return {};
    const std::uint32_t alpha = list.word(0x5C);
    const std::uint32_t g = list.word(0x14);
    if (g >= ram.size || g % 8 != 0 || (alpha & 0xFFFFFF00u) != 0) return {};
    const game::PresentationBindings& b = settings.bindings;
    if (scissor && !list.is(0x78, {0x03800010, b.renderer_viewports & 0x1FFFFFFFu})) return {};
    const Command head[] = {{0xBC000006, 0x80000000}, {0xBC000406, color},
                            {0xBC000806, g},          {0x06000000, b.renderer_sp_setup_display_list},
                            {0x06000000, b.renderer_setup_display_list},
                            {0xB6000000, 0x00010001}, {0xFF10013F, color},
                            {0xED000000, 0x005003C0}, {0xBC000002, 0x00000000},
                            {0xE7000000, 0x00000000}, {0xB6000000, 0x00001000},
                            {0xF9000000, alpha},      {0xFA000000, 0xFFFFFFFF},
                            {0xFB000000, 0xFFFFFF00u + alpha}};
    for (std::uint32_t i = 0; i < std::size(head); ++i)
        if (!list.is(8 * i, head[i])) return {};
    const Command before[] = {{0xE7000000, 0x00000000}, {0xB6000000, 0x00010001}, {0xB7000000, 0x00000204},
                              {0xFCFFFFFF, 0xFFFCF67D}, {0xEF000CCF, 0x00504240}};
    for (std::uint32_t i = 0; i < std::size(before); ++i)
        if (!list.is(p - 0x28 + 8 * i, before[i])) return {};
    for (std::uint32_t h = 0; h < 60; ++h) {
        const std::uint32_t strip = p + 80 * h, k = 16 * h;
        const Command commands[] = {{0xFD100000, 0x80000000u + source + 2560 * h},
                                    {0xF5100000, 0x07080200},
                                    {0xE6000000, 0x00000000},
                                    {0xF3000000, 0x074FF01A},
                                    {0xE7000000, 0x00000000},
                                    {0xF510A000, 0x00080200},
                                    {0xF2000000, 0x004FC00C},
                                    {0xE4500000 + k + 16, k},
                                    {0xB3000000, 0x00000000},
                                    {0xB2000000, 0x04000400}};
        for (std::uint32_t i = 0; i < std::size(commands); ++i)
            if (!list.is(strip + 8 * i, commands[i])) return {};
    }
    if (!list.is(p + 4800, {0xE9000000, 0}) || !list.is(p + 4808, {0xB8000000, 0})) return {};
    return {source, color, true};
}

int frame_blend_blur_mode() noexcept {
    const int diagnostic = diagnostics::diagnostic_blur_mode();
    if (diagnostic != 0) return diagnostic;
    return diagnostics::blur_setting().load() != 0 ? 4 : 5;
}

FrameBlendMatch frame_blend_for_list(const GameHookSettings& settings, RamView ram, std::uint32_t address,
                                     int blur_mode) {
    if (!settings.hooks_enabled || blur_mode < 2) return {};
    return recognise_frame_blend_list(settings, ram, address);
}

}  // namespace zvk::graphics
