// The geometry paths of a display list: a 32-vertex load with lighting off and with two lights
// recorded afresh, a triangle in an open draw, and a texture rectangle, each its own draw; and the
// game's own commands beside the renderer's: a 31-vertex game load beside the renderer's load of
// as many F3D vertices, a game triangle table of one beside a TRI1.
// Targets: at most 60 ns per vertex without lighting, 90 ns with two lights, 40 ns per triangle
// and 200 ns per texture rectangle; the game's load and triangle at most 1.3 times the renderer's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/display_list_handlers.h"

namespace {

constexpr std::uint32_t vertexArray = 0x1000;
constexpr std::uint32_t lightingBit = 0x20000;
constexpr std::uint32_t cullBack = 0x400;

struct Scene {
    explicit Scene(std::size_t bytes = 0x100000) : ram(bytes) { setUp(); }
    std::vector<std::uint8_t> ram;
    Kiln::State state{ram.data(), ram.size(), nullptr, {}};
    Kiln::WorkloadQueue queue;
    Kiln::EmulatorConfig config;
    Kiln::GBI gbi;
    Kiln::RSP& rsp = *state.rsp;
    Kiln::RDP& rdp = *state.rdp;
    std::uint64_t frames = 0;

    void setUp() {
        state.workloadQueue = &queue;
        state.emulatorConfig = &config;
        gbi.constants[static_cast<std::uint32_t>(Kiln::GBIConstant::CullFront)] = 0x200;
        gbi.constants[static_cast<std::uint32_t>(Kiln::GBIConstant::CullBack)] = cullBack;
        gbi.constants[static_cast<std::uint32_t>(Kiln::GBIConstant::CullBoth)] = 0x600;
        rsp.setGBIConstants(gbi);
        newFrame();
        // A perspective projection behind a translated model view, a 320 x 240 viewport.
        rsp.modelViewStack[0] = Kiln::identityMatrix();
        rsp.modelViewStack[0][3] = {0, 0, -400, 1};
        Kiln::Matrix perspective{};
        perspective[0] = {1.5f, 0, 0, 0};
        perspective[1] = {0, 2.0f, 0, 0};
        perspective[2] = {0, 0, -1.01f, -1};
        perspective[3] = {0, 0, -20, 0};
        rsp.perspectiveStack[0] = perspective;
        rsp.projectionStack[0] = perspective;
        rsp.viewStack[0] = Kiln::identityMatrix();
        rsp.viewportStack[0] = Kiln::ViewportRecord{{640, 480, 511}, {640, 480, 511}};
        rsp.modelViewChanged = rsp.projectionChanged = rsp.viewportChanged = 1;
        rsp.textureScaleS = rsp.textureScaleT = 0xFFFF;
        rdp.scissorStack[1] = Kiln::IntRect(0, 0, 1280, 960);
        for (std::uint32_t i = 0; i < 32; i++) {
            const auto x = static_cast<std::int16_t>((i % 8) * 20 - 80);
            const auto y = static_cast<std::int16_t>((i / 8) * 20 - 40);
            putWord(vertexArray + 16 * i, (static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16) |
                                              static_cast<std::uint16_t>(y));
            putWord(vertexArray + 16 * i + 4, 0);
            putWord(vertexArray + 16 * i + 8, (i * 32) << 16 | (i * 16));
            putWord(vertexArray + 16 * i + 12, 0x7F00007F);  // a normal (127, 0, 0) with lighting
        }
        for (std::uint32_t slot = 0; slot < 3; slot++) {
            const std::uint32_t color = 0x80808000;
            const std::uint32_t direction = slot == 0 ? 0x7F000000 : 0x007F0000;
            std::memcpy(rsp.lights[slot].data(), &color, 4);
            std::memcpy(rsp.lights[slot].data() + 4, &color, 4);
            std::memcpy(rsp.lights[slot].data() + 8, &direction, 4);
        }
    }
    void putWord(std::uint32_t address, std::uint32_t word) { std::memcpy(ram.data() + address, &word, 4); }
    /// A fresh Workload as the full sync leaves it, storage kept.
    void newFrame() {
        state.flushDrawCall();
        queue.current().reset(++frames);
        queue.current().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        rsp.currentProjection = -1;
        rsp.modelViewChanged = rsp.projectionChanged = rsp.viewportChanged = 1;  // recorded again per frame
    }
    std::size_t vertices() { return queue.current().drawData.positions.size(); }
};

// Seconds per vertex, triangle or rectangle.
void perItem(benchmark::State& run, std::int64_t perIteration) {
    run.counters["per_item"] = benchmark::Counter(static_cast<double>(perIteration),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void loadVertices(benchmark::State& run, bool lights) {
    Scene scene;
    if (lights) {
        scene.rsp.setGeometryMode(lightingBit);
    }
    for (auto _ : run) {
        if (lights) {
            scene.rsp.setLightCount(2);  // three light records at every load
        }
        scene.rsp.loadVertices(vertexArray, 32, 0);
        if (scene.vertices() >= 65536) {
            scene.newFrame();
        }
    }
    benchmark::DoNotOptimize(scene.vertices());
    perItem(run, 32);
}

void vertexLoadUnlit(benchmark::State& run) { loadVertices(run, false); }
void vertexLoadTwoLights(benchmark::State& run) { loadVertices(run, true); }
BENCHMARK(vertexLoadUnlit);
BENCHMARK(vertexLoadTwoLights);

void triangleInOpenDraw(benchmark::State& run) {
    Scene scene;
    scene.rsp.setGeometryMode(cullBack);
    scene.rsp.loadVertices(vertexArray, 32, 0);
    std::uint32_t corner = 0;
    Kiln::DrawData& data = scene.queue.current().drawData;
    for (auto _ : run) {
        scene.rsp.drawTriangle(corner, corner + 1, corner + 8);
        corner = (corner + 1) % 23;
        if (data.faceIndices.size() >= 3 * 65536) {
            data.faceIndices.clear();
        }
    }
    if (scene.state.drawCall.triangleCount == 0) {
        run.SkipWithError("no triangle was drawn");
    }
    perItem(run, 1);
}
BENCHMARK(triangleInOpenDraw);

void textureRectangle(benchmark::State& run) {
    Scene scene;
    std::int32_t x = 0;
    std::uint32_t drawn = 0;
    for (auto _ : run) {
        scene.rdp.texRect(x, 40, x + 64, 104, 0, 0, 0, 0x400, 0x400, false);
        x = (x + 4) & 0x3FF;
        if (++drawn == 4096) {
            scene.newFrame();
            drawn = 0;
        }
    }
    if (scene.state.drawCall.triangleCount != 2) {
        run.SkipWithError("the rectangle was not drawn");
    }
    perItem(run, 1);
}
BENCHMARK(textureRectangle);

// The game's commands over an 8 MiB image: 31 game vertices from gameArray, the scene's model
// view and projection as the camera in slot 0, and a hook context current.
constexpr std::uint32_t gameArray = 0x2000, gameTable = 0x3000, commands = 0x4000;

struct GameScene : Scene {
    std::unique_ptr<zvk::graphics::HookContextCell> cell;
    GameScene() : Scene(0x800000) {
        zvk::graphics::GameHookSettings settings;
        settings.hooks_enabled = true;
        cell = zvk::graphics::create_game_hook_context(state, false, settings);
        zvk::graphics::Context& c = *cell->context;
        c.ram_view = {ram.data(), ram.size()};
        c.slot_matrices[0] = Kiln::multiplyMatrix(rsp.modelViewStack[0], rsp.projectionStack[0]);
        c.loaded_matrix_mask = 1;
        for (std::uint32_t i = 0; i < 31; i++) {
            const auto x = static_cast<std::uint16_t>(static_cast<std::int16_t>((i % 8) * 20 - 80));
            const auto y = static_cast<std::uint16_t>(static_cast<std::int16_t>((i / 8) * 20 - 40));
            const std::uint8_t bytes[10] = {static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x),
                                            static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y),
                                            0, 0, 0x7F, 0, 0, 0x7F};
            for (std::uint32_t b = 0; b < 10; b++) ram[(gameArray + 10 * i + b) ^ 3] = bytes[b];
        }
    }
    ~GameScene() { zvk::graphics::destroy_game_hook_context(*cell); }
    Kiln::DisplayListCursor command(std::uint32_t at, std::uint32_t w0, std::uint32_t w1) {
        putWord(at, w0);
        putWord(at + 4, w1);
        return ram.data() + at;
    }
};

bool cursorRejected(const GameScene& scene) { return scene.cell->context->list_failed != 0; }

void gameVertexLoad(benchmark::State& run) {
    GameScene scene;
    const zvk::graphics::CurrentHookContextScope current(scene.cell->context.get());
    for (auto _ : run) {
        Kiln::DisplayListCursor cursor = scene.command(commands, 0x04F80000, gameArray);
        zvk::graphics::hook_vertex(scene.state, cursor);
        if (scene.vertices() >= 65536) scene.newFrame();
    }
    if (cursorRejected(scene)) run.SkipWithError("the game's load was rejected");
    perItem(run, 31);
}

void rendererVertexLoad31(benchmark::State& run) {
    Scene scene;
    for (auto _ : run) {
        scene.rsp.loadVertices(vertexArray, 31, 0);
        if (scene.vertices() >= 65536) scene.newFrame();
    }
    benchmark::DoNotOptimize(scene.vertices());
    perItem(run, 31);
}
BENCHMARK(gameVertexLoad);
BENCHMARK(rendererVertexLoad31);

// A TRI1 names vertex n by the byte 10 n: its corners t, t + 1, t + 8 reach vertex 25 at most.
constexpr std::uint32_t tri1Corners = 18;

// One triangle a command, or the 16 a game triangle command carries at most (per triangle).
void gameTriangles(benchmark::State& run, std::uint32_t per_command) {
    GameScene scene;
    const zvk::graphics::CurrentHookContextScope current(scene.cell->context.get());
    Kiln::DisplayListCursor load = scene.command(commands, 0x04F80000, gameArray);
    zvk::graphics::hook_vertex(scene.state, load);
    // One-triangle tables, two-sided, the corners as the TRI1 benchmark draws them.
    for (std::uint32_t t = 0; t < tri1Corners; t++) {
        scene.putWord(gameTable + 16 * t, 0x40000000u | t << 16 | (t + 1) << 8 | (t + 8));
        for (std::uint32_t k = 1; k < 4; k++) scene.putWord(gameTable + 16 * t + 4 * k, 0);
    }
    std::uint32_t corner = 0;
    Kiln::DrawData& data = scene.queue.current().drawData;
    for (auto _ : run) {
        Kiln::DisplayListCursor cursor =
            scene.command(commands + 8, 0x05000000 | (per_command - 1) << 20, gameTable + 16 * corner);
        zvk::graphics::hook_triangles(scene.state, cursor);
        corner = (corner + 1) % (tri1Corners + 1 - per_command);  // the triangles the TRI1 benchmark draws
        if (data.faceIndices.size() >= 3 * 65536) data.faceIndices.clear();
    }
    if (scene.cell->context->counters.triangles_drawn == 0) run.SkipWithError("no triangle was drawn");
    perItem(run, per_command);
}
void gameTriangle(benchmark::State& run) { gameTriangles(run, 1); }
void gameTriangleTable16(benchmark::State& run) { gameTriangles(run, 16); }

void rendererTri1(benchmark::State& run) {
    GameScene scene;  // the same vertices, loaded by the game's command
    const zvk::graphics::CurrentHookContextScope current(scene.cell->context.get());
    Kiln::DisplayListCursor load = scene.command(commands, 0x04F80000, gameArray);
    zvk::graphics::hook_vertex(scene.state, load);
    scene.rsp.modifyGeometryMode(scene.rsp.cullBothMask, 0);
    std::uint32_t corner = 0;
    Kiln::DrawData& data = scene.queue.current().drawData;
    for (auto _ : run) {
        Kiln::DisplayListCursor cursor =
            scene.command(commands + 8, 0xBF000000, (corner * 10) << 16 | ((corner + 1) * 10) << 8 | (corner + 8) * 10);
        Kiln::f3dTriangle(scene.state, cursor);
        corner = (corner + 1) % tri1Corners;
        if (data.faceIndices.size() >= 3 * 65536) data.faceIndices.clear();
    }
    if (scene.state.drawCall.triangleCount == 0) run.SkipWithError("no triangle was drawn");
    perItem(run, 1);
}
BENCHMARK(gameTriangle);
BENCHMARK(gameTriangleTable16);
BENCHMARK(rendererTri1);

}  // namespace
