/*
 * Remembers which object, asset, matrices and camera lay behind the sprites, matrices and
 * particles the game draws, in maps keyed mostly by the 24-bit offset of the drawn record's
 * address. A capture first follows the game's level word, which empties the maps on a change, then
 * checks the addresses it was given and copies what it needs out of guest memory. Projections take
 * two calls, and a particle's sprite is kept only if its allocation was recorded before. Frees
 * drop the entries of the object or particle, so that a reused address does not inherit them.
 */
#include "graphics/scene_capture.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zvk::graphics {

namespace {

constexpr std::uint32_t object_span = 161;
constexpr std::uint32_t matrix_bytes = 64;
constexpr std::uint32_t particle_span = 120;
constexpr std::uint32_t particle_kind_offset = 44;
constexpr std::uint32_t particle_asset_offset = 76;
constexpr std::uint32_t captured_particle_kind = 2;
constexpr std::uint32_t region_object_type = 136;

constexpr Floats16 identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool aligned4(std::uint32_t address) noexcept { return (address & 3u) == 0; }

/// The KSEG0 form of an address's 24-bit offset.
std::uint32_t kseg0(std::uint32_t address) noexcept { return 0x8000'0000u | scene_key(address); }

/// Valid with n bytes and 4-aligned.
bool words_available(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    return aligned4(address) && scene_span_available(view, address, bytes);
}

/// A pointer the game holds: in a RAM window, a non-zero offset and n bytes after it.
bool ram_pointer(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    return in_ram_window(address) && scene_span_available(view, address, bytes);
}

// Makes no check of its own: the matrix captures test matrix_bytes, 16 words of 4 bytes, at the
// address before they call it.
void copy_words(const SceneMemoryView& view, std::uint32_t address, Words16& out) noexcept {
    for (std::uint32_t i = 0; i < 16; ++i) out[i] = scene_read_u32(view, address + 4 * i);
}

// For maps whose entries hold `object` directly. erase returns the next iterator, so the loop
// steps on only past an entry it keeps. The shadow maps hold the object in a nested receiver or in
// the key, and so have loops of their own in on_object_free.
template <typename Map>
void erase_if_object(Map& map, std::uint32_t object) {
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.object == object)
            it = map.erase(it);
        else
            ++it;
    }
}

// Bounds a map by emptying it whole instead of dropping its oldest entry. The captures call it
// after their last refusal and just before the insert, so a refused call cannot cost the entries
// already held. A full map is emptied even if the key to be written is already in it.
template <typename Map>
void clear_at_capacity(Map& map, std::size_t capacity) {
    if (map.size() >= capacity) map.clear();
}

// Fills what the three sprite captures share; the vertex bytes are left to capture_sprite_call.
// The kind tells the captures apart: 0 for a billboard, index + 1 for an object sprite, and the
// caller's own kind for a sprite call.
SpriteCaptureEntry sprite_entry(std::uint32_t object, std::uint32_t asset, std::uint32_t header, std::uint32_t models,
                                std::uint64_t vi_retrace, std::uint32_t kind, std::uint32_t control) noexcept {
    SpriteCaptureEntry entry;
    entry.object = object;
    entry.asset = asset;
    entry.header = header;
    entry.models = models;
    entry.vi_retrace = vi_retrace;
    entry.kind = kind;
    entry.control = control;
    return entry;
}

}  // namespace

bool diagnostic_switch(const char* name) noexcept { return diagnostic_switch_value(std::getenv(name)); }

// Reinterprets the word's bits and converts nothing: 0x3F800000 reads as 1.0. Infinities and NaNs
// come through as they are, so code that measures with the result has to test for them.
float scene_read_f32(const SceneMemoryView& view, std::uint32_t address) noexcept {
    return std::bit_cast<float>(scene_read_u32(view, address));
}

SceneCaptureRecord::SceneCaptureRecord(const game::PresentationBindings& b) : bindings(b) {}

void SceneCaptureRecord::sync_level(std::uint32_t level) {
    // The captures come through here on every call, so an unchanged level has to cost no more than
    // this compare.
    if (level == level_key) return;
    object_identities.clear();
    reticle_matrices.clear();
    model_instances.clear();
    transforms.clear();
    shadow_receivers.clear();
    shadow_casters.clear();
    shadow_identities.clear();
    tracer_matrices.clear();
    projections.clear();
    sprites.clear();
    particles.clear();
    particle_sprites.clear();
    particle_owners.clear();
    tracked = {};
    // Generations and particle numbers are drawn from the same counter: at 7, a level change takes
    // 8 and the next particle 9. The counter is not reset with the maps, so a number from an
    // earlier level is not handed out again.
    generation = ++sequence;
    level_key = level;
}

// Has to run before a capture inserts anything; otherwise the new entry would join those of the
// previous level and be wiped with them at the next sync.
void SceneCaptureRecord::sync_level_from(const SceneMemoryView& view) {
    sync_level(scene_read_u32(view, bindings.globals_current_level));
}

// Sprites, models, transforms and tracers are matched by the whole address the capture was given,
// not by its 24-bit offset: an entry stored for 0x80001000 is not removed by a free of 0xA0001000.
// Projections and display matrices name no object and stay until the level changes or they are
// replaced.
void SceneCaptureRecord::on_object_free(std::uint32_t object) {
    object_identities.erase(object);
    for (auto it = shadow_receivers.begin(); it != shadow_receivers.end();) {
        if (it->second.receiver.object == object)
            it = shadow_receivers.erase(it);
        else
            ++it;
    }
    for (auto it = shadow_identities.begin(); it != shadow_identities.end();) {
        if (it->first.object == object)
            it = shadow_identities.erase(it);
        else
            ++it;
    }
    erase_if_object(transforms, object);
    if (tracked.object == object) tracked = {};
    erase_if_object(tracer_matrices, object);
    erase_if_object(model_instances, object);
    erase_if_object(sprites, object);
}

SceneCaptureRecord::Viewport SceneCaptureRecord::read_viewport(const SceneMemoryView& view) const noexcept {
    return {scene_read_u32(view, bindings.diagnostic_camera_viewport1),
            scene_read_u32(view, bindings.diagnostic_camera_viewport0)};
}

bool SceneCaptureRecord::object_readable(const SceneMemoryView& view, std::uint32_t object) const noexcept {
    return scene_span_available(view, object, object_span);
}

// Does not check the address; the captures test object_readable before they read a field through
// it.
std::uint32_t SceneCaptureRecord::object_word(const SceneMemoryView& view, std::uint32_t object,
                                              std::uint32_t field) const noexcept {
    return scene_read_u32(view, object + field);
}

// Taken by value at the time of the call, so an entry keeps the camera its matrix was captured
// with even after the game has moved on to another view.
void SceneCaptureRecord::copy_camera(const SceneMemoryView& view, Words16& view_state, Words16& matrix_input) const noexcept {
    copy_words(view, bindings.diagnostic_camera_view_state, view_state);
    copy_words(view, bindings.diagnostic_camera_matrix_input, matrix_input);
}

// ---- Sprites -------------------------------------------------------------------------------------------

void SceneCaptureRecord::capture_billboard(const SceneMemoryView& view, std::uint32_t cursor, std::uint32_t object,
                                           std::uint32_t asset, std::uint64_t vi_retrace) {
    sync_level_from(view);
    if (!words_available(view, cursor, 4)) return;
    // The cursor points to a pointer: the word stored there is the address of the sprite's record,
    // and that record's offset becomes the key. A cursor whose word is 0x80123450 gives an entry
    // under 0x123450.
    const std::uint32_t record = scene_read_u32(view, cursor);
    if (!ram_pointer(view, record, 10) || !object_readable(view, object)) return;
    clear_at_capacity(sprites, scene_capacity::sprites);
    sprites.insert_or_assign(scene_key(record),
                             sprite_entry(object, asset, object_word(view, object, bindings.layout_actor_header),
                                          object_word(view, object, bindings.layout_actor_models), vi_retrace, 0, 0));
}

void SceneCaptureRecord::capture_object_sprite(const SceneMemoryView& view, std::uint32_t cursor, std::uint32_t object,
                                               std::uint32_t control, std::uint32_t index, std::uint32_t asset,
                                               std::uint64_t vi_retrace) {
    sync_level_from(view);
    const std::uint32_t record = scene_read_u32(view, cursor);
    // Erased before the checks, so that a refused call leaves no entry from an earlier use of the
    // same record.
    sprites.erase(scene_key(record));
    if (index > 19 || !ram_pointer(view, record, 10)) return;
    if (!object_readable(view, object) || scene_read_u16(view, object + bindings.layout_actor_type) != region_object_type)
        return;
    // The caller's control must be the one the object itself points to; otherwise the entry would
    // pair the object with another's state.
    if (control != object_word(view, object, bindings.layout_actor_control) || !words_available(view, control, 340))
        return;
    if (scene_read_u8(view, control + bindings.layout_region_control_active) == 0) return;
    const std::uint32_t header = object_word(view, object, bindings.layout_actor_header);
    const std::uint32_t table = scene_read_u32(view, header + bindings.layout_object_header_assets);
    if (!scene_span_available(view, header, 176) || !scene_span_available(view, table, 4) ||
        !scene_span_available(view, asset, 8) || scene_read_u32(view, table) != asset)
        return;
    clear_at_capacity(sprites, scene_capacity::sprites);
    // The index is stored plus one, so index 0 becomes kind 1 and stays apart from a billboard's
    // 0. With the limit of 19 above, the kinds run from 1 to 20.
    sprites.insert_or_assign(scene_key(record), sprite_entry(object, asset, header,
                                                             object_word(view, object, bindings.layout_actor_models),
                                                             vi_retrace, index + 1, control));
}

void SceneCaptureRecord::capture_sprite_call(const SceneMemoryView& view, std::uint32_t record, std::uint32_t object,
                                             std::uint32_t asset, std::uint32_t variant, std::uint32_t kind,
                                             std::uint64_t vi_retrace) {
    sync_level_from(view);
    sprites.erase(scene_key(record));
    if (!scene_span_available(view, record, 10) || !object_readable(view, object) || variant > 1) return;
    if (kind < sprite_kind_boss_ball || kind > sprite_kind_boss_flare) return;
    // Follows object, header and asset table in turn, and tests each address before reading
    // through it, since a pointer found in guest memory may lead anywhere.
    const std::uint32_t header_field = object + bindings.layout_actor_header;
    if (!words_available(view, header_field, 4)) return;
    const std::uint32_t header = scene_read_u32(view, header_field);
    if (!ram_pointer(view, header, 176)) return;
    const std::uint32_t table_field = header + bindings.layout_object_header_assets;
    if (!words_available(view, table_field, 4)) return;
    const std::uint32_t table = scene_read_u32(view, table_field);
    // The variant selects the table slot: variant 0 needs 4 bytes and compares the first word,
    // variant 1 needs 8 and compares the word at table + 4. An asset that is not in its slot is
    // refused.
    if (!ram_pointer(view, table, 4 * (variant + 1)) || !scene_span_available(view, asset, 8) ||
        scene_read_u32(view, table + 4 * variant) != asset)
        return;
    clear_at_capacity(sprites, scene_capacity::sprites);
    SpriteCaptureEntry entry = sprite_entry(object, asset, header, object_word(view, object, bindings.layout_actor_models),
                                            vi_retrace, kind, object_word(view, object, bindings.layout_actor_control));
    // The record's ten bytes are kept as they are now, whatever the game writes there later. The
    // flag tells a reader that `vertex` was filled, which the other two sprite captures do not do.
    entry.vertex_copied = 1;
    for (std::uint32_t i = 0; i < 10; ++i) entry.vertex[i] = scene_read_u8(view, record + i);
    sprites.insert_or_assign(scene_key(record), entry);
}

// ---- Matrices and projections ------------------------------------------------------------------------

void SceneCaptureRecord::capture_model_instance(const SceneMemoryView& view, std::uint32_t matrix, std::uint32_t object,
                                                std::uint64_t vi_retrace, std::int32_t key_index,
                                                std::uint32_t second_matrix) {
    sync_level_from(view);
    // The game may build another matrix at the same address, so the old entry goes first, even
    // when the new one is then refused.
    model_instances.erase(scene_key(matrix));
    const Viewport viewport = read_viewport(view);
    // Zero means that the caller has no second matrix: the renderer's world matrix is captured in
    // its place, and has_second below records which of the two it was.
    const std::uint32_t second = second_matrix != 0 ? second_matrix : bindings.renderer_world_matrix;
    if (!words_available(view, matrix, matrix_bytes) || !words_available(view, second, matrix_bytes)) return;
    if (!object_readable(view, object) || viewport.selector > 3) return;
    clear_at_capacity(model_instances, scene_capacity::model_instances);
    ModelInstanceEntry entry;
    entry.object = object;
    entry.header = object_word(view, object, bindings.layout_actor_header);
    entry.models = object_word(view, object, bindings.layout_actor_models);
    entry.vi_retrace = vi_retrace;
    // Selectors 0 to 3 are stored as 1 to 4, so code that compares an entry with the live viewport
    // word has to add one.
    entry.selector = viewport.selector + 1;
    entry.viewport = viewport.word0;
    copy_words(view, matrix, entry.matrix);
    copy_words(view, second, entry.second);
    copy_camera(view, entry.view_state, entry.matrix_input);
    entry.key_index = key_index;
    entry.has_second = second_matrix != 0 ? 1 : 0;
    model_instances.insert_or_assign(scene_key(matrix), entry);
}

void SceneCaptureRecord::capture_object_transform(const SceneMemoryView& view, std::uint32_t fixed, std::uint32_t object,
                                                  std::uint32_t first, std::uint32_t second, std::uint64_t vi_retrace) {
    sync_level_from(view);
    transforms.erase(scene_key(fixed));
    const Viewport viewport = read_viewport(view);
    if (viewport.selector > 3 || !words_available(view, fixed, matrix_bytes) ||
        !words_available(view, first, matrix_bytes) || !words_available(view, second, matrix_bytes) ||
        !object_readable(view, object))
        return;
    clear_at_capacity(transforms, scene_capacity::transforms);
    Floats16 c{}, d{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        c[i] = scene_read_f32(view, first + 4 * i);
        d[i] = scene_read_f32(view, second + 4 * i);
    }
    TransformEntry entry;
    entry.key = scene_key(fixed);
    entry.object = object;
    // Row j of `first` times column k of `second`, both stored row by row. For j = 1 and k = 2,
    // product[6] is (c[7] * d[14] + c[4] * d[2]) + (c[6] * d[10] + c[5] * d[6]). Float sums depend
    // on their grouping, so reordering the terms can change the last bits of the result.
    for (std::uint32_t j = 0; j < 4; ++j)
        for (std::uint32_t k = 0; k < 4; ++k)
            entry.product[4 * j + k] = (c[4 * j + 3] * d[12 + k] + c[4 * j] * d[k]) +
                                       (c[4 * j + 2] * d[8 + k] + c[4 * j + 1] * d[4 + k]);
    entry.selector = viewport.selector + 1;
    // Unlike the other entries, which store the bare word, this one sets extra high bits: a word0
    // of 0x140 becomes 0x52460140. A compare with another entry's viewport has to allow for that.
    entry.viewport = 0x5246'0000u | viewport.word0;
    entry.generation = generation;
    entry.identity = identity_matrix;
    copy_camera(view, entry.view_state, entry.matrix_input);
    entry.valid = 1;
    entry.header = object_word(view, object, bindings.layout_actor_header);
    entry.models = object_word(view, object, bindings.layout_actor_models);
    entry.vi_retrace = vi_retrace;
    copy_words(view, fixed, entry.fixed);
    transforms.insert_or_assign(entry.key, entry);
}

void SceneCaptureRecord::capture_object_matrix(const SceneMemoryView& view, std::uint32_t object, std::uint32_t position,
                                               std::uint32_t matrix, std::uint64_t vi_retrace) {
    sync_level_from(view);
    tracer_matrices.erase(scene_key(position));
    const Viewport viewport = read_viewport(view);
    // The display-list position and the matrix count by their 24-bit offsets: the game may name
    // them in any segment.
    const std::uint32_t list = kseg0(position), vertices = kseg0(matrix);
    // The 40 bytes are those copied into `commands` below. An even position is enough here, while
    // the matrix, read as words, has to be 4-aligned.
    if (!object_readable(view, object) || !scene_span_available(view, list, 40) || (position & 1u) != 0) return;
    if (!words_available(view, vertices, matrix_bytes) || viewport.selector > 3) return;
    const std::uint32_t control = object_word(view, object, bindings.layout_actor_control);
    if (!ram_pointer(view, control, 32)) return;
    clear_at_capacity(tracer_matrices, scene_capacity::tracer_matrices);
    ObjectMatrixEntry entry;
    const std::uint32_t properties = object_word(view, object, bindings.layout_actor_properties);
    // The properties are optional. Without a usable pointer the entry is still stored, but its
    // offsets and near_origin keep their initial values.
    if (aligned4(properties) && ram_pointer(view, properties, 24)) {
        const float x = scene_read_f32(view, object + bindings.layout_actor_x);
        const float y = scene_read_f32(view, object + bindings.layout_actor_y);
        const float z = scene_read_f32(view, object + bindings.layout_actor_z);
        const float ox = scene_read_f32(view, properties + 12);
        const float oy = scene_read_f32(view, properties + 16);
        const float oz = scene_read_f32(view, properties + 20);
        entry.dx = ox - x;
        entry.dy = oy - y;
        entry.dz = oz - z;
        // The differences are tested as well as the inputs, because subtracting two finite floats
        // of opposite sign can overflow to infinity.
        const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(ox) &&
                            std::isfinite(oy) && std::isfinite(oz) && std::isfinite(entry.dx) &&
                            std::isfinite(entry.dy) && std::isfinite(entry.dz);
        const double squared = static_cast<double>(entry.dx) * entry.dx + static_cast<double>(entry.dy) * entry.dy +
                               static_cast<double>(entry.dz) * entry.dz;
        // 65,536 is 256 squared, so this holds up to a distance of exactly 256: offsets (256, 0,
        // 0) pass, while (200, 200, 0) give 80,000 and fail. Squaring in double keeps large
        // offsets from overflowing, and comparing squares needs no root.
        entry.near_origin = finite && squared <= 65'536.0 ? 1 : 0;
    }
    entry.selector = viewport.selector + 1;
    entry.viewport = viewport.word0;
    entry.object = object;
    entry.control = control;
    entry.header = object_word(view, object, bindings.layout_actor_header);
    entry.position = scene_key(position);
    entry.matrix = scene_key(matrix);
    entry.identity = identity_matrix;
    copy_camera(view, entry.view_state, entry.matrix_input);
    entry.models = object_word(view, object, bindings.layout_actor_models);
    entry.vi_retrace = vi_retrace;
    // Read byte by byte, since the position may be even without being 4-aligned.
    for (std::uint32_t i = 0; i < 40; ++i) entry.commands[i] = scene_read_u8(view, list + i);
    copy_words(view, vertices, entry.words);
    tracer_matrices.insert_or_assign(scene_key(position), entry);
}

void SceneCaptureRecord::capture_display_matrix(const SceneMemoryView& view, std::uint32_t matrix, std::uint32_t command,
                                                std::uint32_t second_command, std::uint32_t player,
                                                std::uint32_t player_byte, std::uint64_t vi_retrace) {
    sync_level_from(view);
    // Stricter than the 4-byte alignment asked of the other matrices: 0x80001004 is refused here.
    if ((matrix & 7u) != 0 || !scene_span_available(view, matrix, matrix_bytes)) return;
    DisplayMatrixEntry entry;
    entry.matrix = scene_key(matrix);
    entry.command = command;
    entry.second_command = second_command;
    entry.player = player;
    entry.player_byte = player_byte;
    // The sync at the top has just refreshed level_key, so this is the level the matrix was
    // captured in.
    entry.level = level_key;
    entry.vi_retrace = vi_retrace;
    copy_words(view, matrix, entry.words);
    reticle_matrices.insert_or_assign(entry.matrix, entry);
}

// The first of two steps. It records only the viewport, and its fresh entry replaces a completed
// one for the slot, so an old matrix cannot pass for the new one before complete_projection has
// run.
void SceneCaptureRecord::capture_projection(const SceneMemoryView& view, std::uint32_t slot, std::uint64_t vi_retrace) {
    sync_level_from(view);
    const Viewport viewport = read_viewport(view);
    if (viewport.selector > 3 || !ram_pointer(view, slot, matrix_bytes)) return;
    clear_at_capacity(projections, scene_capacity::projections);
    ProjectionEntry entry;
    entry.selector = viewport.selector + 1;
    entry.viewport = viewport.word0;
    entry.vi_retrace = vi_retrace;
    projections.insert_or_assign(scene_key(slot), entry);
}

void SceneCaptureRecord::complete_projection(const SceneMemoryView& view, std::uint32_t slot, std::uint64_t vi_retrace) {
    // Fills only an entry that capture_projection opened for this slot; without one the call does
    // nothing. Selector and viewport stay as they were at the first step, while the retrace, the
    // matrix and the camera are taken now.
    const auto found = projections.find(scene_key(slot));
    if (found == projections.end() || !words_available(view, slot, matrix_bytes)) return;
    ProjectionEntry& entry = found->second;
    entry.vi_retrace = vi_retrace;
    entry.identity = identity_matrix;
    copy_words(view, slot, entry.projection);
    copy_camera(view, entry.view_state, entry.matrix_input);
    entry.complete = 1;
}

// ---- Particles -----------------------------------------------------------------------------------------

void SceneCaptureRecord::on_particle_allocate(const SceneMemoryView& view, std::uint32_t particle, std::uint32_t owner) {
    sync_level_from(view);
    // A particle at a reused address must not keep the former one's sprites and owner, so they go
    // first, even if the new particle is of a kind that is not recorded.
    on_particle_release(particle);
    if (!scene_span_available(view, particle, particle_span) ||
        scene_read_u16(view, particle + particle_kind_offset) != captured_particle_kind)
        return;
    // The three maps are emptied together, since the sprites and owners refer to particles that
    // would no longer be found.
    if (particles.size() >= scene_capacity::particles) {
        particles.clear();
        particle_sprites.clear();
        particle_owners.clear();
    }
    // A new number for each recorded allocation tells two particles apart that lived at the same
    // address one after the other; the owner and the sprites carry it along.
    const std::uint64_t number = ++sequence;
    particles.insert_or_assign(scene_key(particle), number);
    // A missing or unreadable owner does not refuse the particle, which then simply has no owner
    // entry.
    if (owner != 0 && words_available(view, owner, object_span))
        particle_owners.insert_or_assign(scene_key(particle), ParticleOwner{owner, number});
}

void SceneCaptureRecord::on_particle_release(std::uint32_t particle) {
    const std::uint32_t key = scene_key(particle);
    particles.erase(key);
    particle_owners.erase(key);
    // The sprites are keyed by their records, not by the particle, and several may name the same
    // one, so the whole map is searched.
    for (auto it = particle_sprites.begin(); it != particle_sprites.end();) {
        if (it->second.particle == key)
            it = particle_sprites.erase(it);
        else
            ++it;
    }
}

void SceneCaptureRecord::capture_particle_state(const SceneMemoryView& view, std::uint32_t cursor,
                                                std::uint32_t particle, std::uint32_t asset, std::uint64_t vi_retrace) {
    sync_level_from(view);
    const std::uint32_t record = scene_read_u32(view, cursor);
    const auto found = particles.find(scene_key(particle));
    if (found == particles.end() || !ram_pointer(view, record, 10)) return;
    if (!scene_span_available(view, particle, particle_span) ||
        scene_read_u16(view, particle + particle_kind_offset) != captured_particle_kind)
        return;
    // The particle must hold this very asset. Zero is refused on its own, since it would match a
    // particle whose asset field is empty.
    if (asset == 0 || !aligned4(particle) || scene_read_u32(view, particle + particle_asset_offset) != asset) return;
    clear_at_capacity(particle_sprites, scene_capacity::particle_sprites);
    // `found` is still valid here: the clear above can empty particle_sprites but does not touch
    // `particles`.
    particle_sprites.insert_or_assign(scene_key(record),
                                      ParticleSpriteEntry{scene_key(particle), asset, found->second, vi_retrace});
}

// Empties the particle maps but leaves the sequence alone, so later particles still get numbers
// that were not used before.
void SceneCaptureRecord::on_particle_library_free() {
    particles.clear();
    particle_sprites.clear();
    particle_owners.clear();
}

// ---- Diagnostic switches -------------------------------------------------------------------------------

bool diagnostic_switch_value(const char* value) noexcept {
    // Only the exact text 1 switches on; 0, 10, true and an unset variable all mean off. The
    // second character is read only after the first matched, so the read stays within the text.
    return value != nullptr && value[0] == '1' && value[1] == '\0';
}

bool reticle_lines_diagnostic_enabled() noexcept {
    // The environment is read once, at the first call, and the answer kept for the life of the
    // process, so setting the variable later has no effect. The two switches below work the same
    // way.
    static const bool enabled = diagnostic_switch("ZVK_DIAGNOSTIC_RETICLE_LINES");
    return enabled;
}

bool weather_diagnostic_enabled() noexcept {
    static const bool enabled = diagnostic_switch("ZVK_DIAGNOSTIC_WEATHER");
    return enabled;
}

bool shuriken_draw_diagnostic_enabled() noexcept {
    static const bool enabled = diagnostic_switch("ZVK_DIAGNOSTIC_SHURIKEN_DRAW");
    return enabled;
}

}  // namespace zvk::graphics
