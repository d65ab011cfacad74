// The scene identity of a full frame: 256 objects of 16 parts each, with every capture map the
// builder prunes at its cap (model instances and sprites of those objects), built over an 8 MiB
// image; the goal is at most 1 ms a build. And one vertex's record through a skinned part's
// palette, the common case of the vertex hook: the goal is at most 150 ns a vertex.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "graphics/scene_identity_fixture.h"
#include "graphics/vertex_identity.h"

namespace zvk::graphics {
namespace {

constexpr std::uint32_t image_size = 0x80'0000;
constexpr std::uint32_t objects = 0x8010'0000, header = 0x8020'0000, models = 0x8020'1000;
constexpr std::uint32_t instances = 0x8021'0000, vertices = 0x8030'0000, matrices = 0x8040'0000;

struct Frame {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(image_size);
    game::PresentationBindings b = testing::identity_bindings();
    SceneCaptureRecord record{b};

    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(image.data() + (address & 0x7F'FFFCu), &value, 4); }
    void put8(std::uint32_t address, std::uint8_t value) { image[(address & 0x7F'FFFFu) ^ 3u] = value; }
    void put16(std::uint32_t address, std::uint16_t value) {
        put8(address, static_cast<std::uint8_t>(value >> 8));
        put8(address + 1, static_cast<std::uint8_t>(value));
    }
    SceneMemoryView view() const { return {image.data(), image_size}; }

    Frame() {
        put8(header + b.layout_object_header_model_count, 16);
        for (std::uint32_t k = 0; k < 16; ++k) {
            const std::uint32_t instance = instances + 0x200 * k, model = instance + 0x100;
            put32(models + 4 * k, instance);
            put32(instance + b.layout_instance_model, model);
            put32(instance + b.layout_instance_vertices, vertices + 0x1000 * k);
            put16(model + b.layout_model_vertex_count, 64);
        }
        const std::uint32_t list = 0x8025'0000;
        put32(b.globals_object_list, list);
        put32(b.globals_object_count, 256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::uint32_t object = objects + 0x100 * i;
            put32(list + 4 * i, object);
            put32(object + b.layout_actor_header, header);
            put32(object + b.layout_actor_models, models);
        }
    }
    /// Every map the builder prunes, full, of entries that stay.
    void fill_maps(std::uint64_t now) {
        record.sync_level(0);  // the image's level, so that the first build keeps the maps
        for (std::uint32_t i = 0; i < scene_capacity::model_instances; ++i) {
            ModelInstanceEntry e;
            e.object = objects + 0x100 * (i % 256);
            e.header = header;
            e.models = models;
            e.vi_retrace = now;
            record.model_instances[(matrices & 0xFF'FFFFu) + 64 * i] = e;
        }
        for (std::uint32_t i = 0; i < scene_capacity::sprites; ++i) {
            SpriteCaptureEntry e;
            e.object = objects + 0x100 * (i % 256);
            e.header = header;
            e.models = models;
            e.vi_retrace = now;
            record.sprites[0x50'0000 + 10 * i] = e;
        }
    }
};

void build_full_scene(benchmark::State& state) {
    Frame frame;
    std::uint64_t now = 1;
    frame.fill_maps(now);
    PresentationSceneIdentity identity;
    for (auto _ : state) {
        build_scene_identity(frame.record, identity, frame.view(), now, {});
        benchmark::DoNotOptimize(identity.parts.data());
    }
    state.counters["parts"] = static_cast<double>(identity.parts.size());
    state.counters["captures"] = static_cast<double>(identity.model_captures.size());
    state.counters["sprites"] = static_cast<double>(identity.sprites.size());
}

void vertex_record(benchmark::State& state) {
    PresentationSceneIdentity scene;
    IdentityPart part;
    part.identity = 5;
    part.object = objects;
    part.instance = instances;
    part.palette0 = 0x40'0000;
    part.bone_count = 4;
    part.vertices = 0x30'0000;
    part.vertex_count = 64;
    scene.parts.assign(16, part);
    for (std::uint32_t k = 0; k < 16; ++k) scene.parts[k].vertices += 0x1000 * k, scene.parts[k].palette0 += 0x100 * k;
    const std::vector<VertexAssociation> entries = associate_vertex_parts(scene, 0x40'0040, 0x30'0000, 32);
    SlotBinding slot;
    slot.object_key = 1;
    slot.model = Kiln::identityMatrix();
    slot.camera = Kiln::identityMatrix();
    slot.finite = true;
    const VertexRecordFrame frame{&scene, false, true};
    std::uint32_t i = 0;
    for (auto _ : state) {
        const VertexInterpolationRecord r =
            build_vertex_records(frame, slot, 0x30'0000 + 10 * i, {1.0f, 2.0f, 3.0f}, {}, entries[i], nullptr);
        benchmark::DoNotOptimize(r.header.identity);
        i = (i + 1) & 31;
    }
}

BENCHMARK(build_full_scene)->Unit(benchmark::kMicrosecond);
BENCHMARK(vertex_record);

}  // namespace
}  // namespace zvk::graphics
