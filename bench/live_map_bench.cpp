// The live map's geometry: rebuilding a room of 100,000 floor triangles with 2,000 entity
// markers, beside a frame that draws the compiled geometry again (the map's render hook through a
// render interface that only keeps the compiled mesh). Targets: at most 20 ms for the rebuild,
// 0.2 ms for the cached frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "launcher/frontend/map_scene.h"

namespace {

using zvk::launcher::LiveSnapshot;
using zvk::launcher::zvk_live::MapScene;

/// A grid of 224 x 224 cells cut in two, the first 100,000 triangles, and 2,000 entities of every
/// marker shape spread over it.
LiveSnapshot LargeRoom() {
    LiveSnapshot s;
    s.sequence = 1;
    s.room_loaded = true;
    s.min_x = s.min_z = 0;
    s.max_x = s.max_z = 2240;
    // The full grid would give 224 * 224 * 2 = 100,352 triangles, so the size checks end it early.
    // Each cell adds two, which makes the count land on exactly 100,000: 223 full rows and 48
    // cells of the last one.
    for (int row = 0; row < 224 && s.triangles.size() < 100000; ++row) {
        for (int column = 0; column < 224 && s.triangles.size() < 100000; ++column) {
            const float x = static_cast<float>(column) * 10, z = static_cast<float>(row) * 10;
            s.triangles.push_back({x, z, x + 10, z, x + 10, z + 10, 0x22304AFF});
            s.triangles.push_back({x, z, x + 10, z + 10, x, z + 10, 0x1B2740FF});
        }
    }
    // The markers lie around the centre (1120, 1120) at a radius of i % 1000, so none is nearer
    // than 121 to an edge of the 2240-wide room. For example, i = 1500 gets the first field 1501,
    // radius 500 and shape 0.
    for (std::uint32_t i = 0; i < 2000; ++i) {
        const float a = static_cast<float>(i) * 0.37f;
        s.entities.push_back({i + 1, 1120 + std::cos(a) * static_cast<float>(i % 1000), 0, 1120 + std::sin(a) * static_cast<float>(i % 1000),
                              i % 6, 0xFFB23EFF, "", "", "item", ""});
    }
    s.segments.push_back({0, 1120, 2240, 1120, 2, 0x6FD3EEAA});
    return s;
}

void liveMapRebuild(benchmark::State& state) {
    const LiveSnapshot room = LargeRoom();
    MapScene scene("map-scene");
    // The scene is given a pointer to the room, which is declared first and so outlives it.
    scene.snapshot = &room;
    scene.Select(7);
    for (auto _ : state) {
        // Called directly, without a context or render interface, so the time covers building the
        // mesh and not compiling or drawing it.
        scene.BuildMesh({900, 682}, 0.0);
        benchmark::DoNotOptimize(scene.GetMesh().vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(scene.GetMesh().vertices.size());
}
BENCHMARK(liveMapRebuild)->Unit(benchmark::kMillisecond);

/// Keeps one compiled mesh and draws nothing.
class KeptGeometry final : public Rml::RenderInterface {
public:
    Rml::CompiledGeometryHandle CompileGeometry(std::span<const Rml::Vertex> vertices, std::span<const int> indices) override {
        // The handle is the mesh's position plus one: the first mesh gets 1, and 0, which RmlUi
        // takes as no geometry, is never returned.
        m_meshes.push_back({{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}});
        return m_meshes.size();
    }
    void RenderGeometry(Rml::CompiledGeometryHandle geometry, Rml::Vector2f, Rml::TextureHandle) override {
        benchmark::DoNotOptimize(geometry);
    }
    // Released meshes stay in the vector until the interface is destroyed, so later handles never
    // repeat an earlier one.
    void ReleaseGeometry(Rml::CompiledGeometryHandle) override {}
    Rml::TextureHandle LoadTexture(Rml::Vector2i&, const Rml::String&) override { return 0; }
    Rml::TextureHandle GenerateTexture(std::span<const std::uint8_t>, Rml::Vector2i) override { return 0; }
    void ReleaseTexture(Rml::TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rml::Rectanglei) override {}

private:
    std::vector<Rml::Mesh> m_meshes;
};

void liveMapCachedFrame(benchmark::State& state) {
    // The interface and the instancer are declared ahead of Rml::Initialise because RmlUi uses
    // both until Rml::Shutdown, at the end of this function.
    KeptGeometry render;
    Rml::ElementInstancerGeneric<MapScene> instancer;
    Rml::Initialise();
    Rml::Factory::RegisterElementInstancer("map-scene", &instancer);
    {
        Rml::Context* context = Rml::CreateContext("bench", {900, 682}, &render);
        Rml::ElementDocument* document = context->LoadDocumentFromMemory(
            "<rml><body style=\"width:900px;height:682px\"><map-scene id=\"map\" style=\"display:block;width:900px;"
            "height:682px\"/></body></rml>");
        // Null if the tag did not create a MapScene. That case is reported without an early
        // return, so the context removal and shutdown below still run.
        auto* scene = dynamic_cast<MapScene*>(document->GetElementById("map"));
        // Lives until the end of this block, past RemoveContext, so the element's snapshot pointer
        // stays valid as long as the context does.
        const LiveSnapshot room = LargeRoom();
        if (scene == nullptr) {
            state.SkipWithError("no map element");
        } else {
            scene->snapshot = &room;
            document->Show();
            context->Update();
            // This untimed frame builds and compiles the geometry. The build count is read only
            // after it, so any increase during the loop means that a timed frame was not a cached
            // one.
            context->Render();
            const std::uint64_t built = scene->builds;
            for (auto _ : state) context->Render();
            if (scene->builds != built) state.SkipWithError("the frames rebuilt the geometry");
        }
        Rml::RemoveContext("bench");
    }
    Rml::Shutdown();
}
BENCHMARK(liveMapCachedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
