#pragma once
// A guest RAM with game objects laid out as the scene identity builder reads them: an object list,
// actors with headers, model lists, part instances and models, and the bindings that name their
// fields.

#include <cstdint>

#include "graphics/scene_capture_fixture.h"
#include "graphics/scene_identity.h"

namespace zvk::graphics::testing {

inline game::PresentationBindings identity_bindings() {
    game::PresentationBindings b = us_bindings();
    b.renderer_sky_actor = 0x800F'F660;
    b.globals_frontend_mode = 0x800F'F670;
    b.layout_actor_deleted = 0xA0;
    b.layout_actor_custom_bank = 0x8C;
    b.layout_object_header_model_count = 0x1F;
    b.layout_model_skinned = 0x4E;
    b.layout_model_bone_count = 0x4F;
    b.layout_model_vertex_count = 0x12;
    b.layout_instance_model = 0;
    b.layout_instance_vertices = 4;
    b.layout_instance_palette0 = 0x10;
    b.layout_instance_palette1 = 0x14;
    b.layout_limb_control_vertices = 4;
    b.layout_limb_control_opaque_commands = 0x0C;
    b.layout_limb_control_transparent_commands = 0x10;
    b.layout_shockwave_control_texture = 0x190;
    b.layout_shockwave_control_bank = 0x1DA;
    b.layout_beam_control_active = 0xCC;
    b.layout_beam_control_bank = 0xCD;
    b.layout_beam_control_flags = 0xCE;
    b.layout_glass_actor_health = 0x88;
    b.layout_glass_control_texture = 0;
    b.layout_glass_control_vertices = 0x0C;
    b.layout_glass_control_commands0 = 4;
    b.layout_glass_control_commands1 = 8;
    return b;
}

/// One object with `parts` model parts of `vertices` vertices each, every part's instance, model
/// and vertices in a block of its own from `object` on.
struct ObjectLayout {
    std::uint32_t object = 0;
    std::uint32_t header() const { return object + 0x1000; }
    std::uint32_t models() const { return object + 0x1100; }
    std::uint32_t control() const { return object + 0x1400; }
    std::uint32_t instance(std::uint32_t k) const { return object + 0x2000 + 0x1000 * k; }
    std::uint32_t model(std::uint32_t k) const { return instance(k) + 0x100; }
    std::uint32_t vertices(std::uint32_t k) const { return instance(k) + 0x400; }
    std::uint32_t palette(std::uint32_t k, std::uint32_t which) const { return instance(k) + 0x800 + 0x200 * which; }
};

inline ObjectLayout place_object(SceneRam& ram, std::uint32_t object, std::uint32_t parts = 1,
                                 std::uint32_t vertices = 4, std::uint32_t type = 1) {
    const game::PresentationBindings b = identity_bindings();
    const ObjectLayout o{object};
    ram.word(object + b.layout_actor_header, o.header());
    ram.word(object + b.layout_actor_models, o.models());
    ram.word(object + b.layout_actor_control, o.control());
    ram.half(object + b.layout_actor_type, static_cast<std::uint16_t>(type));
    ram.byte(o.header() + b.layout_object_header_model_count, static_cast<std::uint8_t>(parts));
    for (std::uint32_t k = 0; k < parts && k < 16; ++k) {
        ram.word(o.models() + 4 * k, o.instance(k));
        ram.word(o.instance(k) + b.layout_instance_model, o.model(k));
        ram.word(o.instance(k) + b.layout_instance_vertices, o.vertices(k));
        ram.half(o.model(k) + b.layout_model_vertex_count, static_cast<std::uint16_t>(vertices));
    }
    return o;
}

/// The game's object list at a fixed place, `count` words long.
inline void place_object_list(SceneRam& ram, const std::uint32_t* objects, std::uint32_t count,
                              std::uint32_t list = 0x8030'0000) {
    const game::PresentationBindings b = identity_bindings();
    ram.word(b.globals_object_list, list);
    ram.word(b.globals_object_count, count);
    for (std::uint32_t i = 0; i < count; ++i) ram.word(list + 4 * i, objects[i]);
}

}  // namespace zvk::graphics::testing
