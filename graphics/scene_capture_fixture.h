#pragma once
// A 4 MiB guest RAM in host-order words with the records the scene capture reads, laid out at fixed
// addresses, and the bindings of the game revision the captures were written for.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/scene_capture.h"

namespace zvk::graphics::testing {

/// A fuzzer's input read as bytes, big-endian words and guest addresses: mostly inside a small
/// window of RAM (`window` bytes at 0x80100000, through KSEG0 or KSEG1) or anywhere in RAM
/// (`ram` bytes from KSEG0), so that records point at each other, and sometimes anything at all.
struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
    std::uint32_t address(std::uint32_t window, std::uint32_t ram) {
        const std::uint8_t form = byte();
        const std::uint32_t w = word();
        switch (form & 3u) {
        case 0: return 0x8010'0000u | (w & (window - 1));
        case 1: return 0xA010'0000u | (w & (window - 1));
        case 2: return 0x8000'0000u | (w & (ram - 1));
        default: return w;
        }
    }
};

inline game::PresentationBindings us_bindings() {
    game::PresentationBindings b;
    b.revision_id = "zvk-us-r0";
    b.globals_current_level = 0x800F'B114;
    b.globals_object_list = 0x800F'2CA4;
    b.globals_object_count = 0x800F'2CA8;
    b.diagnostic_camera_viewport0 = 0x800F'A630;
    b.diagnostic_camera_viewport1 = 0x800F'A634;
    b.renderer_world_matrix = 0x800F'AAB0;
    b.diagnostic_camera_view_state = 0x800F'AF78;
    b.diagnostic_camera_matrix_input = 0x800F'AA70;
    b.renderer_keyboard_key_actor = 0x800F'F650;
    b.layout_actor_control = 0x68;
    b.layout_actor_type = 0x48;
    b.layout_actor_properties = 0x4C;
    b.layout_actor_header = 0x40;
    b.layout_actor_models = 0x6C;
    b.layout_actor_variant = 0x3A;
    b.layout_actor_x = 0x0C;
    b.layout_actor_y = 0x10;
    b.layout_actor_z = 0x14;
    b.layout_object_header_assets = 0xAC;
    b.layout_region_control_active = 0x0F;
    return b;
}

class SceneRam {
public:
    SceneRam() : m_bytes(scene_live_ram_size, 0) {}
    SceneMemoryView view() const { return {m_bytes.data(), scene_live_ram_size}; }
    std::uint8_t* data() { return m_bytes.data(); }
    void word(std::uint32_t address, std::uint32_t value) {
        const std::uint32_t o = address & 0x3F'FFFCu;
        __builtin_memcpy(m_bytes.data() + o, &value, 4);
    }
    void half(std::uint32_t address, std::uint16_t value) {
        byte(address, static_cast<std::uint8_t>(value >> 8));
        byte(address + 1, static_cast<std::uint8_t>(value));
    }
    void byte(std::uint32_t address, std::uint8_t value) { m_bytes[(address & 0x3F'FFFFu) ^ 3u] = value; }
    std::uint32_t read(std::uint32_t address) const { return scene_read_u32(view(), address); }

private:
    std::vector<std::uint8_t> m_bytes;
};

namespace scene_fixture {
inline constexpr std::uint32_t actor = 0x8020'0000;
inline constexpr std::uint32_t header = 0x8020'1000;
inline constexpr std::uint32_t models = 0x8020'1100;
inline constexpr std::uint32_t control = 0x8020'1200;
inline constexpr std::uint32_t properties = 0x8020'1400;
inline constexpr std::uint32_t asset_table = 0x8020'1500;
inline constexpr std::uint32_t asset = 0x8020'1600;
inline constexpr std::uint32_t cursor = 0x8020'2000;
inline constexpr std::uint32_t sprite_record = 0x8021'0000;
inline constexpr std::uint32_t matrix = 0x8022'0000;
inline constexpr std::uint32_t display_list = 0x8023'0000;
inline constexpr std::uint32_t particle = 0x8024'0000;

/// An actor at the origin with its header (one asset), models, control and properties records.
inline void place_actor(SceneRam& ram, std::uint32_t object) {
    const game::PresentationBindings b = us_bindings();
    ram.word(object + b.layout_actor_header, header);
    ram.word(object + b.layout_actor_models, models);
    ram.word(object + b.layout_actor_control, control);
    ram.word(object + b.layout_actor_properties, properties);
    ram.word(header + b.layout_object_header_assets, asset_table);
    ram.word(asset_table, asset);
}
inline void place_region_actor(SceneRam& ram, std::uint32_t object, std::uint32_t first_asset) {
    const game::PresentationBindings b = us_bindings();
    place_actor(ram, object);
    ram.half(object + b.layout_actor_type, 136);
    ram.byte(control + b.layout_region_control_active, 1);
    ram.word(asset_table, first_asset);
}
inline void place_sprite_cursor(SceneRam& ram, std::uint32_t at, std::uint32_t record) { ram.word(at, record); }

/// One entry in every map the observers write, and in the shadow maps, for the actor.
inline void fill_every_map(SceneRam& ram, SceneCaptureRecord& record) {
    place_actor(ram, actor);
    place_sprite_cursor(ram, cursor, sprite_record);
    record.capture_billboard(ram.view(), cursor, actor, asset, 1);
    record.capture_model_instance(ram.view(), matrix, actor, 1, 0, 0);
    record.capture_projection(ram.view(), matrix + 0x100, 1);
    record.capture_object_transform(ram.view(), matrix + 0x200, actor, matrix + 0x300, matrix + 0x400, 1);
    record.capture_object_matrix(ram.view(), actor, display_list, matrix + 0x500, 1);
    record.capture_display_matrix(ram.view(), matrix + 0x600, 1, 2, 3, 4, 1);
    ram.half(particle + 44, 2);
    ram.word(particle + 76, asset);
    record.on_particle_allocate(ram.view(), particle, actor);
    place_sprite_cursor(ram, cursor, sprite_record + 0x100);
    record.capture_particle_state(ram.view(), cursor, particle, asset, 1);
    ShadowReceiverEntry receiver;
    receiver.receiver.object = actor;
    record.shadow_receivers[0x100] = receiver;
    record.shadow_casters[1] = {};
    record.shadow_identities[{actor, 0, 0}] = {1, 1};
}
}  // namespace scene_fixture

}  // namespace zvk::graphics::testing
