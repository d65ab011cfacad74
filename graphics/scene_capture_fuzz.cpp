// Runs the scene capture's observed calls over a guest RAM the input writes: each step either
// stores a word into RAM or runs one capture with addresses that are mostly inside RAM (KSEG0,
// KSEG1 or physical) and sometimes anything at all. No read may fault and no map may pass its cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/scene_capture_fixture.h"

namespace {

using namespace zvk::graphics;

/// Addresses within a 4 KiB window or 4 MiB of RAM.
struct Input : testing::FuzzInput {
    std::uint32_t address() { return FuzzInput::address(0x1000, 0x40'0000); }
};

void check_caps(const SceneCaptureRecord& r) {
    if (r.sprites.size() > scene_capacity::sprites || r.transforms.size() > scene_capacity::transforms ||
        r.model_instances.size() > scene_capacity::model_instances || r.particles.size() > scene_capacity::particles ||
        r.particle_sprites.size() > scene_capacity::particle_sprites ||
        r.tracer_matrices.size() > scene_capacity::tracer_matrices || r.projections.size() > scene_capacity::projections)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::SceneRam ram;
    std::memset(ram.data(), 0, scene_live_ram_size);
    SceneCaptureRecord record(testing::us_bindings());
    Input in{{data, size}};
    const SceneMemoryView view = ram.view();
    for (std::uint32_t step = 0; in.more() && step < 4'096; ++step) {
        const std::uint8_t op = in.byte();
        const std::uint32_t a = in.address(), b = in.address(), c = in.address();
        const std::uint32_t w = in.word();
        const std::uint64_t vi = step;
        switch (op % 16u) {
        case 0: case 1: case 2: ram.word(a, w); break;
        case 3: record.capture_billboard(view, a, b, w, vi); break;
        case 4: record.capture_object_sprite(view, a, b, c, w & 31u, in.address(), vi); break;
        case 5: record.capture_sprite_call(view, a, b, c, w & 3u, 255u + (w >> 30), vi); break;
        case 6: record.capture_model_instance(view, a, b, vi, static_cast<std::int32_t>(w & 63u), w & 1u ? c : 0); break;
        case 7: record.capture_object_transform(view, a, b, c, in.address(), vi); break;
        case 8: record.capture_object_matrix(view, a, b, c, vi); break;
        case 9: record.capture_display_matrix(view, a, w, w >> 1, b, c, vi); break;
        case 10: record.capture_projection(view, a, vi); break;
        case 11: record.complete_projection(view, a, vi); break;
        case 12: record.on_particle_allocate(view, a, b); break;
        case 13: record.capture_particle_state(view, a, b, w, vi); break;
        case 14: record.on_particle_release(a); break;
        default: record.on_object_free(a); break;
        }
        check_caps(record);
    }
    return 0;
}
