// Runs the enhanced footprint over a skinned model whose records the input overwrites: each step
// stores a word into one of the model's records, the caller's frame or anywhere in RAM, then the
// query runs under the fixed frame (a0 = 4, a1 = sp + 84). No read may fault, and no guest byte but
// the eight words of the quad may change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/shadow_fixture.h"

namespace {

using namespace zvk::graphics;
namespace sf = testing::shadow_fixture;
namespace fx = testing::scene_fixture;

constexpr std::uint32_t regions[] = {fx::actor,     fx::header,  fx::models,  sf::instance, sf::model, sf::batches,
                                     sf::faces,     sf::vertices, sf::palette0, sf::palette1, sf::stack, 0x8025'3000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::SceneRam ram;
    static std::vector<std::uint8_t> before(scene_live_ram_size);
    std::memset(ram.data(), 0, scene_live_ram_size);
    const std::int16_t points[6][3] = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}, {100, 0, 100}, {0, 5, 0}, {100, 5, 100}};
    sf::skinned_model(ram, points, 6);
    sf::query_frame(ram, {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}});
    const zvk::game::PresentationBindings b = testing::shadow_bindings();
    testing::FuzzInput in{data, size};
    for (std::uint32_t step = 0; in.more() && step < 256; ++step) {
        const std::uint8_t op = in.byte();
        const std::uint32_t w = in.word();
        const std::uint32_t at = (op & 0x80u) != 0 ? in.address(0x1000, 0x40'0000)
                                                   : regions[op % std::size(regions)] + (in.byte() & 0xFCu) * 2u;
        ram.word(at, w);
    }
    std::memcpy(before.data(), ram.data(), scene_live_ram_size);
    const ShadowFootprintResult r = enhance_shadow_footprint(b, {ram.data(), scene_live_ram_size},
                                                             b.game_shadow_bounding_box, b.native_query_capture_return,
                                                             sf::stack, 4, sf::stack + 84, true);
    const std::uint32_t quad = (sf::stack & 0xFF'FFFFu) + 84, quad_end = quad + 32;
    const bool written = r.valid != 0 && r.changed != 0;
    if (std::memcmp(ram.data(), before.data(), quad) != 0 ||
        std::memcmp(ram.data() + quad_end, before.data() + quad_end, scene_live_ram_size - quad_end) != 0 ||
        (!written && std::memcmp(ram.data() + quad, before.data() + quad, 32) != 0))
        std::abort();
    return 0;
}
