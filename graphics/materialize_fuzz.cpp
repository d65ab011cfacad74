// Feeds materialization a random display-list tree: up to 16 lists in RDRAM whose commands are
// drawn from the walk's interesting opcodes and address forms (RDRAM lists, segmented addresses,
// section addresses and their aliases), over two small sections, one of them loaded. The walk
// must end with true or a reason, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "graphics/materialize.h"

namespace {

using zvk::graphics::ByteRange;
using zvk::graphics::GraphicsOverlayPlacement;

constexpr std::uint32_t list_base = 0x100000, list_stride = 0x100;
constexpr std::uint32_t far_vram = 0x7F00'0000, kseg_vram = 0x8050'0000;

const zvk::execution::SectionRecord records[] = {
    {0, 0x8000'0400, 0x50, 0x10, 0, 0, 0},
    {0x100, far_vram, 0, 0x40, 0x20, 0x20, 1},
    {0x200, kseg_vram, 0, 0x100, 0x100, 0, 1},
};
const zvk::execution::SectionRelocation relocations[] = {{0x40, 2, 0x8}, {0x110, 1, 0x10}};
const std::uint32_t relocated_offsets[] = {0x110};
const GraphicsOverlayPlacement placements[] = {{1, far_vram, 0x80, 0x400000}, {2, kseg_vram, 0x200, 0x400080}};

zvk::graphics::SectionTables tables() {
    return {
        [](std::uint32_t i, zvk::execution::SectionRecord& out) {
            if (i >= std::size(records)) return false;
            out = records[i];
            return true;
        },
        [](std::uint32_t i, std::span<const zvk::execution::SectionRelocation>& out) {
            if (i >= std::size(records)) return false;
            out = i == 1 ? std::span(relocations, 1) : i == 2 ? std::span(relocations + 1, 1)
                                                              : std::span<const zvk::execution::SectionRelocation>{};
            return true;
        },
        [](std::uint32_t i, std::span<const std::uint32_t>& out) {
            if (i >= std::size(records)) return false;
            out = i == 2 ? std::span(relocated_offsets) : std::span<const std::uint32_t>{};
            return true;
        },
    };
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint32_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() { return byte() << 24 | byte() << 16 | byte() << 8 | byte(); }
    bool more() const { return at < size; }
};

std::uint32_t command_word0(Reader& in) {
    static constexpr std::uint32_t ops[] = {0x01, 0x03, 0x04, 0x06, 0x06, 0x07, 0xBC, 0xB8, 0xFD, 0xFE, 0xFF, 0xE9, 0x00};
    const std::uint32_t pick = in.byte();
    const std::uint32_t low = in.byte() << 16 | in.byte() << 8 | in.byte();
    if (pick >= 2 * std::size(ops)) return pick << 24 | low;  // any opcode
    const std::uint32_t op = ops[pick % std::size(ops)];
    if (op == 0xBC) return 0xBC00'0006 | ((low & 0x1F) << 10);  // segment moves, 16 and above included
    if (op == 0x07) {
        const std::uint32_t count = low & 0x7;
        return 0x0700'0000 | count << 16 | (pick & 1 ? count * 8 : low & 0xFFFF);
    }
    if (op == 0x06) return 0x0600'0000 | (pick & 1) << 16;  // call or branch
    return op << 24 | (low & 0xFFFF);
}

std::uint32_t command_word1(Reader& in) {
    const std::uint32_t pick = in.byte();
    const std::uint32_t low = in.byte();
    switch (pick % 8) {
    case 0: return 0x8000'0000 | (list_base + (low % 16) * list_stride);       // another list
    case 1: return (low % 16) << 24 | (list_base + (low / 16) * list_stride);  // segmented
    case 2: return far_vram + (low & 0x78);
    case 3: return kseg_vram + (low & 0xF8) * 2;
    case 4: return 0xA050'0000 + (low & 0xF8);  // KSEG1 alias of a section
    case 5: return 0x8000'0000 | (list_base + (low % 16) * list_stride + (pick & 0x78));
    default: return in.word();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> game = [] {
        std::vector<std::uint8_t> bytes(0x1000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
        return bytes;
    }();
    static std::vector<std::uint8_t> image(zvk::graphics::renderer_ram_size);
    static std::vector<std::uint8_t> pristine;
    static std::vector<std::uint8_t> window(0x600000);
    static const std::set<std::uint32_t> loaded{2};
    static const std::set<std::uint32_t> none;

    Reader in{data, size};
    const std::uint32_t flags = in.byte();
    const std::uint32_t data_size = in.byte() << 8 | in.byte();
    const std::uint32_t root = 0x8000'0000 | (list_base + (in.byte() % 16) * list_stride);

    zvk::graphics::MaterializeReject reject;
    zvk::graphics::MaterializeContext context;
    context.placements = placements;
    context.sections = tables();
    context.loaded_overlays = flags & 1 ? &loaded : &none;
    context.game_image = game;
    context.guest_window = window;
    context.pristine = &pristine;
    context.reject = &reject;

    // Each input starts from the same image. The walk writes only where it finds address
    // commands, that is in the list slots and the sections (the rest of the image stays zero).
    std::memset(image.data() + list_base, 0, 16 * list_stride);
    if (!pristine.empty()) std::memcpy(image.data() + 0x400000, pristine.data(), 0x1000);
    std::memset(window.data() + 0x500000, static_cast<int>(flags), 0x200);
    std::vector<ByteRange> previous;
    if (flags & 2) {
        for (std::uint32_t i = 0, n = in.byte() % 4; i < n; ++i) {
            const std::uint64_t begin = 0x400000 + in.word() % 0x1000;
            previous.push_back({begin, begin + in.byte() * 4});
        }
    }
    for (std::uint32_t list = 0; in.more() && list < 16; ++list) {
        const std::uint32_t commands = 1 + in.byte() % (list_stride / 8);
        for (std::uint32_t k = 0; k < commands && in.more(); ++k) {
            const std::uint32_t word0 = command_word0(in);
            const std::uint32_t word1 = command_word1(in);
            const std::size_t at = list_base + list * list_stride + 8 * k;
            std::memcpy(image.data() + at, &word0, 4);
            std::memcpy(image.data() + at + 4, &word1, 4);
        }
        // Mostly an end behind the last command, so that few inputs spend themselves on the
        // 65,536-command runs of lists without one.
        if ((flags & 4) == 0 && commands < list_stride / 8) {
            const std::uint32_t end = 0xB800'0000;
            std::memcpy(image.data() + list_base + list * list_stride + 8 * commands, &end, 4);
        }
    }
    std::vector<ByteRange> changed, deviations;
    const bool ok = zvk::graphics::materialize_graphics_image(context, image, root, data_size, &changed, flags & 2,
                                                              previous, deviations);
    if (ok && reject.reason != 0) __builtin_trap();  // a success leaves the record clear
    zvk::graphics::sort_and_merge(changed);
    zvk::graphics::sort_and_merge(deviations);
    for (const ByteRange& range : deviations) {
        if (range.begin < 0x400000 || range.end > image.size()) __builtin_trap();
    }
    return 0;
}
