/*
 * Builds guest RAM contents that the shadow capture and footprint code accepts, for tests to run
 * on or to damage first. shadow_bindings() supplies the addresses and offsets, skinned_model()
 * writes an actor's model through them, and query_frame() writes the stack frame whose object word
 * points to that actor. The blocks sit at fixed addresses in one RAM, so their spacing limits the
 * model's size.
 */
#pragma once
// The game revision's shadow bindings over the scene fixture's RAM, and a skinned two-bone model
// whose footprint the tests and the fuzzer project.

#include <algorithm>
#include <bit>
#include <cstdint>

#include "graphics/scene_capture_fixture.h"
#include "graphics/shadow_capture.h"

namespace zvk::graphics::testing {

inline game::PresentationBindings shadow_bindings() {
    // The model is written through these offsets and the code under test reads through them, so a
    // changed value moves both sides together.
    game::PresentationBindings b = us_bindings();
    b.diagnostic_shadow_clip_state = 0x800F'45E8;
    b.diagnostic_shadow_vertex_start = 0x800A'0EB0;
    b.diagnostic_shadow_batch_start = 0x800A'0EBC;
    b.diagnostic_shadow_vertex_count = 0x800A'0EB4;
    b.diagnostic_shadow_triangle_start = 0x800A'0EC0;
    b.renderer_shadow_polygons = 0x8025'0000;
    b.renderer_shadow_unclipped_points = 0x8025'1000;
    b.renderer_shadow_clipped_points = 0x8025'2000;
    b.renderer_matrix_queue_count = 0x8025'3000;
    b.renderer_matrix_queue = 0x8025'3010;
    b.game_shadow_bounding_box = 0x8002'0954;
    b.native_query_capture_return = 0x8001'E5D0;
    b.layout_object_header_render_kind = 0x1E;
    b.layout_object_header_model_count = 0x1F;
    b.layout_shadow_control_flags = 0x0C;
    b.layout_shadow_control_scale = 0x00;
    b.layout_instance_model = 0x00;
    b.layout_instance_vertices = 0x04;
    b.layout_instance_palette0 = 0x10;
    b.layout_instance_palette1 = 0x14;
    b.layout_model_skinned = 0x4E;
    b.layout_model_bone_count = 0x4F;
    b.layout_model_vertex_count = 0x12;
    b.layout_model_batch_count = 0x16;
    b.layout_model_faces = 0x20;
    b.layout_model_batches = 0x24;
    return b;
}

inline void put_float(SceneRam& ram, std::uint32_t address, float value) {
    ram.word(address, std::bit_cast<std::uint32_t>(value));
}

namespace shadow_fixture {
inline constexpr std::uint32_t instance = 0x8026'0000;
inline constexpr std::uint32_t model = 0x8026'0100;
inline constexpr std::uint32_t batches = 0x8026'0200;
inline constexpr std::uint32_t faces = 0x8026'1000;
// There is room for 3,276 records of 10 bytes before palette0; a larger model would run into the
// palette.
inline constexpr std::uint32_t vertices = 0x8026'8000;
inline constexpr std::uint32_t palette0 = 0x8027'0000;
// Starts 4,096 bytes after palette0, which leaves that palette 64 bones of 64 bytes.
inline constexpr std::uint32_t palette1 = 0x8027'1000;
inline constexpr std::uint32_t stack = 0x8038'0000;
inline constexpr std::uint32_t light = 0x8028'0000;

/// A fixed-point bone: diagonal `scale` (integer and 1/65,536 parts), translation (tx, ty, tz).
inline void fixed_bone(SceneRam& ram, std::uint32_t at, double scale, std::int16_t tx = 0, std::int16_t ty = 0,
                       std::int16_t tz = 0) {
    // A scale of 0.1 gives whole 0 and fraction 6,554, which reads back as about 0.100006. The
    // fraction is unsigned, so scale should not be negative.
    const auto whole = static_cast<std::int16_t>(scale);
    const auto fraction = static_cast<std::uint16_t>((scale - whole) * 65'536.0 + 0.5);
    for (std::uint32_t e = 0; e < 16; ++e) {
        ram.half(at + 2 * e, 0);
        ram.half(at + 32 + 2 * e, 0);
    }
    // Elements 0, 5 and 10 are the diagonal. Integer halves fill the first 32 bytes and fraction
    // halves the next 32.
    for (std::uint32_t d = 0; d < 3; ++d) {
        ram.half(at + 2 * (5 * d), static_cast<std::uint16_t>(whole));
        ram.half(at + 32 + 2 * (5 * d), fraction);
    }
    ram.half(at + 2 * 12, static_cast<std::uint16_t>(tx));
    ram.half(at + 2 * 13, static_cast<std::uint16_t>(ty));
    ram.half(at + 2 * 14, static_cast<std::uint16_t>(tz));
    // read_bones refuses a fixed-point matrix unless element 15 is exactly 1 and elements 3, 7 and
    // 11 are 0.
    ram.half(at + 2 * 15, 1);
}

/// The actor's skinned model: `count` vertices (x, y, z, at least 3) in batches of 240, two bones
/// (bone 0 for a batch's first half, bone 1 for the rest), faces over consecutive triples, both
/// palettes `scale`.
inline void skinned_model(SceneRam& ram, const std::int16_t (*points)[3], std::uint32_t count, double scale = 1.0) {
    const game::PresentationBindings b = shadow_bindings();
    namespace fx = scene_fixture;
    fx::place_actor(ram, fx::actor);
    ram.byte(fx::header + b.layout_object_header_render_kind, 0);
    ram.byte(fx::header + b.layout_object_header_model_count, 1);
    ram.byte(fx::actor + b.layout_actor_variant, 0);
    ram.word(fx::models, instance);
    ram.word(instance + b.layout_instance_model, model);
    ram.word(instance + b.layout_instance_vertices, vertices);
    ram.word(instance + b.layout_instance_palette0, palette0);
    ram.word(instance + b.layout_instance_palette1, palette1);
    ram.byte(model + b.layout_model_skinned, 1);
    ram.byte(model + b.layout_model_bone_count, 2);
    ram.half(model + b.layout_model_vertex_count, static_cast<std::uint16_t>(count));
    // 240 keeps batch-relative indices and run ends within a byte, and it divides by three. 500
    // vertices give batches of 240, 240 and 20.
    const std::uint32_t per_batch = 240, batch_count = (count + per_batch - 1) / per_batch;
    ram.half(model + b.layout_model_batch_count, static_cast<std::uint16_t>(batch_count));
    ram.word(model + b.layout_model_faces, faces);
    ram.word(model + b.layout_model_batches, batches);
    std::uint32_t face = 0;
    // Runs one record past the last batch. That record holds only the final vertex and face
    // indices, which close the last batch's ranges and give the face total.
    for (std::uint32_t batch = 0; batch <= batch_count; ++batch) {
        const std::uint32_t at = batches + 16 * batch, first = std::min(count, batch * per_batch);
        ram.half(at + 6, static_cast<std::uint16_t>(first));
        ram.half(at + 8, static_cast<std::uint16_t>(face));
        if (batch == batch_count) break;
        const std::uint32_t span = std::min(count, first + per_batch) - first;
        // The runs end at span / 2 and at span, so the third is empty. A span of 6 gives vertices
        // 0 to 2 to bone 0 and 3 to 5 to bone 1.
        ram.byte(at + 1, 0);
        ram.byte(at + 2, 1);
        ram.byte(at + 3, 1);
        ram.byte(at + 4, static_cast<std::uint8_t>(span / 2));
        ram.byte(at + 5, static_cast<std::uint8_t>(span));
        // Rounds up, and the modulo completes a short last triple: a span of 5 gives faces 0 1 2
        // and 3 4 0. A span of 1 gives 0 0 0, which the projection skips.
        for (std::uint32_t f = 0; f < (span + 2) / 3; ++f, ++face)
            for (std::uint32_t k = 0; k < 3; ++k)
                ram.byte(faces + 16 * face + 1 + k, static_cast<std::uint8_t>((3 * f + k) % span));
    }
    for (std::uint32_t v = 0; v < count; ++v)
        for (std::uint32_t k = 0; k < 3; ++k)
            ram.half(vertices + 10 * v + 2 * k, static_cast<std::uint16_t>(points[v][k]));
    // Both palettes start out equal, so a test can change one and see whether it is read.
    for (const std::uint32_t palette : {palette0, palette1}) {
        fixed_bone(ram, palette, scale);
        fixed_bone(ram, palette + 64, scale);
    }
}

/// The query call's frame: input quad at sp + 84, heights, object and light.
inline void query_frame(SceneRam& ram, const GroundQuad& quad, std::uint32_t light_record = 0, std::int16_t h0 = 0,
                        std::int16_t h1 = 0) {
    // These offsets repeat the frame constants in shadow_footprint.cpp and must change with them.
    // A light_record of 0 means no light.
    for (std::uint32_t i = 0; i < 4; ++i) {
        put_float(ram, stack + 84 + 8 * i, quad[i].x);
        put_float(ram, stack + 84 + 8 * i + 4, quad[i].z);
    }
    ram.half(stack + 128, static_cast<std::uint16_t>(h0));
    ram.half(stack + 130, static_cast<std::uint16_t>(h1));
    ram.word(stack + 116, scene_fixture::actor);
    ram.word(stack + 364, light_record);
}
}  // namespace shadow_fixture

}  // namespace zvk::graphics::testing
