// The geometry of one home frame on the CPU: the backdrop and three ships of 8,192 hull triangles
// each (4,096 vertices, swaying wings with an engine each), every ship posed at a time of its
// flight, projected, given its flames and depth-sorted; beside the backdrop alone. Target: at most
// 2 ms.
#include <benchmark/benchmark.h>

#include "launcher/frontend/frontend.h"
#include "launcher/frontend/testing/ship_file_fixture.h"

#include <cmath>

namespace {

using zvk::launcher::testing::FixtureShip;

constexpr float width = 480.0f;
constexpr float height = 668.0f;

/// A hull of 64 rings of 64 vertices along z, the outer quarters bound to the swaying joints.
FixtureShip LargeShip() {
    FixtureShip ship;
    ship.joints = {{-1, 0.0f, 0.0f, 0.0f}, {0, 1.5f, 0.0f, 0.0f}, {0, -1.5f, 0.0f, 0.0f}};
    ship.vertices.clear();
    for (int ring = 0; ring < 64; ++ring) {
        for (int i = 0; i < 64; ++i) {
            const float angle = static_cast<float>(i) * 6.2831853f / 64.0f;
            const float x = std::cos(angle);
            const std::int32_t joint = x > 0.7f ? 1 : x < -0.7f ? 2 : 0;
            ship.vertices.push_back({x, 0.4f * std::sin(angle), static_cast<float>(ring) / 16.0f - 2.0f, joint});
        }
    }
    ship.triangles.clear();
    for (int ring = 0; ring < 64 && ship.triangles.size() < 8192; ++ring) {
        for (int i = 0; i < 64 && ship.triangles.size() < 8192; ++i) {
            const int next_ring = (ring + 1) % 64;
            const int a = ring * 64 + i, b = ring * 64 + (i + 1) % 64, c = next_ring * 64 + i, d = next_ring * 64 + (i + 1) % 64;
            ship.triangles.push_back({i % 2 == 0 ? 0 : -1, {a, b, d}});
            ship.triangles.push_back({i % 2 == 0 ? 0 : -1, {a, d, c}});
        }
    }
    return ship;
}

void homeBackdropGeometry(benchmark::State& state) {
    zvk::launcher::HomeScene scene("home-scene");
    double t = 0.0;
    for (auto _ : state) {
        scene.BuildBackdrop(width, height, t);
        benchmark::DoNotOptimize(scene.GetMesh().vertices.data());
        t += 0.016;
    }
}
BENCHMARK(homeBackdropGeometry)->Unit(benchmark::kMicrosecond);

void homeFrameWithThreeShipsGeometry(benchmark::State& state) {
    const FixtureShip large = LargeShip();
    const std::vector<zvk::launcher::Ship> ships =
        zvk::launcher::ReadShipModel(zvk::launcher::testing::ShipFile("bench", {large, large, large}), "bench");
    if (ships.size() != 3 || ships[0].triangles.size() != 8192 || ships[0].engines.size() != 2) {
        state.SkipWithError("the bench's ships did not read as meant");
        return;
    }
    zvk::launcher::HomeScene scene("home-scene");
    zvk::launcher::ShipFrame frame;
    double t = 0.0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        scene.BuildBackdrop(width, height, t);
        for (int k = 0; k < 3; ++k) {
            // Each ship 10 s into its own 36 s flight.
            zvk::launcher::BuildShipTriangles(ships[static_cast<std::size_t>(k)], k, 10.0 + 46.0 * k + t, width, height, frame);
            triangles = frame.triangles.size();
            benchmark::DoNotOptimize(frame.triangles.data());
        }
        t += 0.016;
    }
    state.counters["ship_triangles"] = static_cast<double>(triangles);
}
BENCHMARK(homeFrameWithThreeShipsGeometry)->Unit(benchmark::kMicrosecond);

}  // namespace
