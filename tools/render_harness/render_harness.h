#pragma once
// zvk-render-harness: runs display lists and raw RDP streams of a captured guest RAM through the
// renderer core, without a device, and writes what they recorded as JSON.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace Kiln {
class State;
struct WorkloadQueue;
}

namespace zvk::graphics {
struct HookContextCell;
}

namespace zvk::render_harness {

/// The capture's size: the console's 4 MiB of RAM.
inline constexpr std::size_t rdramSize = 4 * 1024 * 1024;

/// One graphics task, in command-line order: a display list (`end` unused) or a raw RDP stream
/// [start, end), as physical RAM offsets.
struct Task {
    bool displayList = true;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

struct Options {
    std::filesystem::path rdram;
    std::vector<Task> tasks;
    std::optional<std::filesystem::path> workload;
    bool renderToRAM = false;  // the frame submission renders into RDRAM on a Vulkan device
    std::optional<std::filesystem::path> rdramOut;
    std::optional<std::filesystem::path> frame;
    std::optional<std::filesystem::path> present;  // the presentation side's recording of the frame
    std::optional<std::filesystem::path> match;    // the transform matching of the submitted workloads
    std::optional<std::filesystem::path> presets;  // presets laid into the State's libraries first
    /// Texture packs (directories or zip archives), later ones overriding earlier ones, loaded
    /// on a Vulkan device before the tasks run.
    std::vector<std::filesystem::path> texturePacks;
    /// The packs are unloaded after the tasks ran once, and the tasks run again: every output
    /// is of the second run.
    bool unload = false;
    /// After the tasks ran once, the harness waits until the stream workers have delivered what
    /// the packs' streamed images asked for, and the tasks run again: every output is of the
    /// second run.
    bool streamWait = false;
    /// An existing folder the uploaded TMEM images are dumped into, as the inspector's
    /// "Start dumping textures" does.
    std::optional<std::filesystem::path> textureDump;
    /// The display lists run through the game's own command table, as the game program runs them.
    bool gameHooks = false;
    bool application = false;  // a whole application runs the tasks (harness_application.h)
    std::array<std::uint32_t, 14> vi{};  // VI_STATUS .. VI_Y_SCALE, for the application
    std::uint32_t antialiasing = 0;      // the application's setting: 0 None .. 3 MSAA 8X
    /// The application runs in developer mode; after its passes F1 goes into SDL's queue twice,
    /// opening and closing the inspector overlay over the last frame shown again.
    bool developer = false;
    /// With `developer`: the displayed images before, while and after the overlay is open, as
    /// "inspector-closed.ppm", "inspector-open.ppm" and "inspector-reclosed.ppm" in this folder.
    std::optional<std::filesystem::path> screens;
    /// With `developer`: what the renderer debugger's sliders hold before F1 opens the overlay, so
    /// that its frames hand them to the renderer ("View Framebuffer", "View Depth Buffer", "View
    /// Draw Call", "Interpolation Weight").
    std::int32_t viewFramebuffer = -1;
    bool viewDepthBuffer = false;
    std::int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    /// The render thread's display frames of each submitted workload, shown as a game frame of
    /// 1/30 s at `targetRate` Hz.
    std::optional<std::filesystem::path> interpolate;
    std::uint32_t targetRate = 60;
    /// The renderer debugger's text: one frame of its window, every header open, over the
    /// recorded workload.
    std::optional<std::filesystem::path> inspectorText;
};

/// What went wrong, without the "render harness: " prefix.
struct Failure {
    std::string what;
};

std::variant<Options, Failure> parseOptions(std::span<const std::string> args);

/// The capture turned into host-order words, or why it cannot be used.
std::variant<std::vector<std::uint8_t>, Failure> readCapture(const std::filesystem::path& path);

/// Runs the tasks over `ram` (host-order words, rdramSize bytes) with a family-2 record built as
/// the game's hooks build theirs, and returns the recorded Workload as JSON.
nlohmann::json runTasks(std::vector<std::uint8_t>& ram, const std::vector<Task>& tasks);

/// How the task that ran last on `state` ended abnormally ("display list 0x... refused: why"), and
/// whether that abandons the run (a list past the recording bounds); nullopt when it did not.
struct TaskRefusal {
    std::string what;
    bool fatal = false;
};
std::optional<TaskRefusal> taskRefusal(const Task& task, const Kiln::State& state);

/// Where the game's command table rejected the display list that ran last through `hooks`
/// ("display list 0x... rejected by the game's command table at ..."); nullopt when it did not.
std::optional<std::string> gameTableRefusal(const Task& task, const zvk::graphics::HookContextCell& hooks);

/// The State's current Workload (the last submitted one once a full sync emptied it) and its
/// framebuffer manager as JSON.
nlohmann::json workloadJson(Kiln::State& state);

/// One frame of the renderer debugger's window, every header and node open, over the State's
/// current Workload, as the text it draws.
std::string inspectorText(Kiln::State& state);

/// The transform matching of the queue's submitted workloads, each shown after the one submitted
/// before it, as the render thread's frame states show them: which camera, world matrix, tile and
/// look-at record of the workload before each one continues. Deltas stay on the CPU. Submissions
/// before `firstSubmission` are left out.
nlohmann::json matchingJson(Kiln::WorkloadQueue& queue, std::uint64_t firstSubmission = 1);

/// Renders every workload the State submits, as it is submitted, on the render thread's path
/// with a history frame registered for it (a whole game frame of 1/30 s whose transforms are
/// tracked, its frame id one after the last), shown at `targetRate` Hz; the display frames
/// themselves are not drawn. The JSON says how many display frames each workload got and with
/// which weights and targets.
class InterpolationRun {
public:
    InterpolationRun(Kiln::WorkloadQueue& queue, std::uint32_t targetRate);
    ~InterpolationRun();
    InterpolationRun(const InterpolationRun&) = delete;
    InterpolationRun& operator=(const InterpolationRun&) = delete;

    /// Renders what was submitted since the last call.
    void renderSubmitted();
    nlohmann::json toJson() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

/// The whole program: 0 on success, 2 after one "render harness: <what>" line on `error`; 3 with
/// "render harness: no Vulkan device" when rendering needs a device this machine lacks.
int run(std::span<const std::string> args, std::FILE* error);

}  // namespace zvk::render_harness
