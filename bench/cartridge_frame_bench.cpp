// The test cartridge's whole frame rendered into RDRAM on lavapipe as the game's renderer renders
// it (interpretation, recording, the GPU's work and the write-back into guest RAM, through the
// uber raster pipelines and the texture cache with its upload worker; the last two rows through
// the specialised pipelines a game's steady frames draw with, the second of them the motion
// blur's frame-blend list, 60 textured strips every pixel of which is blended), beside its
// baseline: a frame of the same image's fill alone. The frame lists come from the RAM of a
// 24-retrace probe run of the game program (the frame-blend list is first built at the eighth
// game frame); the ratio of a row to the baseline is its counter "ratio". Between them, the frame
// without the lists of its 3D scene (depth, dither, markers, two cycles, lighting), as it was
// before them. The counter "cpu_ms_per_frame" is the CPU a frame costs the whole process (the
// Vulkan driver's threads too), the time column only the calling thread's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>


#include "bench/process_threads.h"
#include "game/bindings/bindings.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/cartridge/test_cartridge_frame.h"
#include "tools/render_harness/harness_device.h"
#include "tools/render_harness/render_harness.h"
#include "tools/test_support/test_support.h"

namespace {

namespace harness = zvk::render_harness;

// Physical RAM the cartridge leaves unused, for the fill-only list and the frame without the
// scene's lists.
constexpr std::uint32_t fill_list = 0x3F0000;
constexpr std::uint32_t flat_list = 0x3F0100;

struct Capture {
    std::vector<std::uint8_t> ram;  // host-order words
    std::uint32_t frame_list = 0;   // physical
    std::uint32_t blend_list = 0;   // physical; 0 when the run built none
};

/// The frame list's words without its calls of the scene's lists (the image of its own with depth,
/// the dither, marker, two-cycle and lit draws): the frame as it was before them.
std::vector<std::uint32_t> flat_frame(const std::vector<std::uint8_t>& ram, std::uint32_t list) {
    const std::uint32_t scene[] = {
        zvk::test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_offscreen_list"),
        zvk::test_support::elf_symbol(ZVK_TEST_CARTRIDGE_ELF_PATH, "scene_display_list")};
    std::vector<std::uint32_t> words;
    for (std::uint32_t at = list; at + 8 <= ram.size(); at += 8) {
        std::uint32_t w[2];
        std::memcpy(w, ram.data() + at, sizeof(w));
        if (w[0] == 0x06000000 && (w[1] == scene[0] || w[1] == scene[1])) continue;
        words.insert(words.end(), {w[0], w[1]});
        if (w[0] == 0xB8000000) break;
    }
    return words;
}

/// The probe run's RAM, made once per process; empty when the run fails.
const Capture& capture() {
    namespace blur = zvk::cartridge::frame::motion_blur;
    static const Capture made = [] {
        Capture c;
        zvk::test_support::TempFolder folder;
        const std::string path = (folder.path() / "rdram.bin").string();
        const auto exit = zvk::test_support::run_child(
            ZVK_NATIVE_BOOT_PATH, {"--rom", zvk::cartridge::test_cartridge_path, "--probe-retraces", blur::probe_retraces},
            {{"ZVK_PHASE8_RDRAM_CAPTURE", path},
             {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
             {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
             {"SDL_AUDIODRIVER", "dummy"},
             {"SDL_VIDEODRIVER", "dummy"}},
            {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_CONTROLLER_CONFIG", "ZVK_VIDEO_CONFIG"});
        if (exit.exit_code != 0) return c;
        std::string bytes = zvk::test_support::read_file(path);
        const zvk::game::GameMemoryContext memory({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}, false);
        c.frame_list =
            memory.range_address("render.frameDisplayList", 0, zvk::cartridge::frame::list_bytes, 8) & 0x00FF'FFFFu;
        auto ram = harness::readCapture(path);
        if (auto* words = std::get_if<std::vector<std::uint8_t>>(&ram)) c.ram = std::move(*words);
        // The fill-only frame: the frame's colour image, fill mode, its fill, a full sync.
        const std::uint32_t list[] = {0xFF10013F, 0x00300000, 0xBA001402, 0x00300000, 0xF7000000,
                                      (std::uint32_t{zvk::cartridge::frame::fill} << 16) | zvk::cartridge::frame::fill,
                                      0xF64FC3BC, 0x00000000, 0xE9000000, 0x00000000, 0xB8000000, 0x00000000};
        if (c.ram.empty()) return c;
        if (blur::list + 4 <= c.ram.size() && std::memcmp(c.ram.data() + blur::list, &blur::head, 4) == 0) {
            c.blend_list = blur::list;
        }
        std::memcpy(c.ram.data() + fill_list, list, sizeof(list));
        const std::vector<std::uint32_t> flat = flat_frame(c.ram, c.frame_list);
        std::memcpy(c.ram.data() + flat_list, flat.data(), flat.size() * 4);
        return c;
    }();
    return made;
}

/// The CPU time of every thread of the process but the shader compiler's (which builds specialised
/// pipelines in the background, not a frame's work): the renderer's, the Vulkan driver's and the
/// uploaders'.
double frameCpuSeconds() {
    std::uint64_t ns = 0;
    zvk::bench::for_each_thread("self", [&](const std::string& task, const std::string& name) {
        if (name != "Kiln Shader") ns += zvk::bench::thread_cpu_ns(task);
    });
    return static_cast<double>(ns) * 1e-9;
}

/// One frame list drawn into RDRAM per iteration, on one device and State for the whole run. With
/// `specialize`, the timed frames draw with the pipelines the game's workers specialised from the
/// first frame's descriptions, as a game's steady frames do.
double renderFrames(benchmark::State& bench, std::uint32_t list, bool specialize = false) {
    setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 0);
    const Capture& c = capture();
    if (c.ram.empty()) {
        bench.SkipWithError("the probe run of the game program failed");
        return 0;
    }
    const std::unique_ptr<harness::HarnessDevice> device = harness::HarnessDevice::create(specialize);
    if (device == nullptr) {
        bench.SkipWithError("no Vulkan device");
        return 0;
    }
    std::vector<std::uint8_t> ram = c.ram;
    harness::RamFrameDrawer drawer(*device, ram.data(), ram.size());
    const auto frame = [&] { drawer.draw(list); };
    frame();  // the uber pipelines and the framebuffers made once, as a game's first frame does
    if (specialize) {
        device->waitForSpecialization();
        if (device->specializedShaderCount() == 0) {
            bench.SkipWithError("no specialised pipeline was built");
            return 0;
        }
        bench.counters["specialized"] = device->specializedShaderCount();
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = frameCpuSeconds();
    std::int64_t frames = 0;
    for (auto _ : bench) {
        frame();
        frames++;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (frames == 0) return 0;
    bench.counters["cpu_ms_per_frame"] = (frameCpuSeconds() - cpuStart) * 1e3 / static_cast<double>(frames);
    return seconds / static_cast<double>(frames);
}

double fill_frame_seconds = 0;

void BM_FillOnlyFrame(benchmark::State& bench) {
    fill_frame_seconds = renderFrames(bench, fill_list);
}
BENCHMARK(BM_FillOnlyFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_CartridgeFrameWithoutTheSceneLists(benchmark::State& bench) {
    const double seconds = renderFrames(bench, flat_list);
    if (fill_frame_seconds > 0) bench.counters["ratio"] = seconds / fill_frame_seconds;
}
BENCHMARK(BM_CartridgeFrameWithoutTheSceneLists)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_CartridgeWholeFrame(benchmark::State& bench) {
    const double seconds = renderFrames(bench, capture().frame_list);
    if (fill_frame_seconds > 0) bench.counters["ratio"] = seconds / fill_frame_seconds;
}
BENCHMARK(BM_CartridgeWholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_CartridgeWholeFrameSpecialized(benchmark::State& bench) {
    const double seconds = renderFrames(bench, capture().frame_list, true);
    if (fill_frame_seconds > 0) bench.counters["ratio"] = seconds / fill_frame_seconds;
}
BENCHMARK(BM_CartridgeWholeFrameSpecialized)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_MotionBlurFrameSpecialized(benchmark::State& bench) {
    if (capture().blend_list == 0) {
        bench.SkipWithError("the probe run left no frame-blend list");
        return;
    }
    const double seconds = renderFrames(bench, capture().blend_list, true);
    if (fill_frame_seconds > 0) bench.counters["ratio"] = seconds / fill_frame_seconds;
}
BENCHMARK(BM_MotionBlurFrameSpecialized)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
