#pragma once
// The developer inspector's "Game editor" window: live editing of the three configurations,
// texture packs and dumping, the debugger's tab and the frame timers with the device's facts.
// It runs on the display-list thread in developer mode while the present queue holds an overlay,
// and hands its edits to the render threads through the shared present state.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_dialog.h"
#include "render/core/state.h"
#include "render/core/user_configuration.h"

namespace Kiln {

class Application;
class TextureCache;
struct SharedPresentState;

/// A UTF-8 to UTF-16 conversion that met ill-formed input.
class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const char* message, std::uint32_t errorCode, std::uint32_t kind)
        : std::runtime_error(message), m_errorCode(errorCode), m_kind(kind) {}
    std::uint32_t errorCode() const { return m_errorCode; }  // 1113: no Unicode translation
    std::uint32_t kind() const { return m_kind; }            // 0: UTF-8 to UTF-16

private:
    std::uint32_t m_errorCode;
    std::uint32_t m_kind;
};

/// Empty for empty input. Raises std::overflow_error for input above 0x7FFFFFFF bytes and
/// Utf8ConversionException("Invalid UTF-8 sequence found in input string.") for ill-formed input.
std::u16string utf8ToUtf16(std::string_view text);

/// What the "Configuration" tab's controls mark: a change to publish, a change that also discards
/// the framebuffers (sizes), an emulator or an enhancement change to copy over.
struct EditorMarks {
    bool change = false;
    bool size = false;
    bool emulator = false;
    bool enhancement = false;
};
/// The marks of the edits from `before` to `after`, control by control: resolution, aspect ratio
/// and their targets mark a size change; the other persistent fields a change. Of the enhancement
/// switches only the presentation mode, "Remove Black Borders", "Fix LR with Scissor" and "Scale
/// LOD" are copied over; the display-list thread reads the rest in place.
EditorMarks markEdits(const UserConfiguration& before, const UserConfiguration& after,
                      const EmulatorConfiguration& emulatorBefore, const EmulatorConfiguration& emulatorAfter,
                      const EnhancementConfiguration& enhancementBefore, const EnhancementConfiguration& enhancementAfter);

/// The note under "Graphics API" for the chosen value while the overlay runs on `running`; empty
/// when none.
std::string_view graphicsApiNote(GraphicsAPI chosen, GraphicsAPI running);
/// The antialiasing entries the popup lists: those whose sample count both formats support
/// (RenderSampleCount bit masks), None always.
std::vector<Antialiasing> antialiasingChoices(std::uint32_t colorSampleCounts, std::uint32_t depthSampleCounts);

/// What the window edits: the application's configurations and parts, through one place.
struct InspectorTargets {
    UserConfiguration* user = nullptr;
    EmulatorConfiguration* emulator = nullptr;
    EnhancementConfiguration* enhancement = nullptr;
    SharedPresentState* shared = nullptr;
    State* state = nullptr;
};
/// The end of a frame: validates and hands the user configuration over (discarding the
/// framebuffers for a size change) and marks it for saving; copies the emulator and enhancement
/// configurations over when marked.
void publishEdits(const InspectorTargets& targets, const EditorMarks& marks);

/// The native dialogs as the window uses them: the chosen path, or nothing for every other
/// outcome. A path that is not UTF-8 prints the conversion's message and counts as nothing chosen.
std::optional<std::filesystem::path> chooseFile(const zvk::platform::DialogRunner& runner, bool folder);

/// The "Textures" tab's actions, each on the texture cache and the State.
struct TextureActions {
    TextureCache* cache = nullptr;
    State* state = nullptr;
    zvk::platform::DialogRunner runner = zvk::platform::run_zenity;

    /// "Load pack" / "Load directory": the chosen pack as the only one.
    void loadOne(bool folder);
    /// "Load packs" / "Load directories": dialogs until one chooses nothing; the collection, when
    /// not empty, replaces the loaded packs in choice order.
    void loadMany(bool folder);
    /// "Start dumping textures": the chosen folder, every texture dumped again; nothing chosen
    /// leaves dumping off.
    void startDumping();
    void stopDumping();
};

class RendererInspector;
enum class FreeCameraDrag : std::uint8_t;
struct Workload;

/// The workload the debugger shows: the one submitted last, or the one being recorded before any.
Workload* debuggerWorkload(State& state);
/// A window cursor in the pixels of the game's native framebuffer, through the area the presenter
/// drew the game's image into (x, y, width, height in swap-chain pixels, so letterbox bars lie
/// outside it); `scale` takes window points to swap-chain pixels. Nothing while no image was drawn.
std::optional<std::array<float, 2>> nativeCursor(const std::array<float, 2>& mouse, const std::array<float, 2>& scale,
                                                 const std::array<float, 4>& presented,
                                                 const std::array<std::uint32_t, 2>& framebuffer);
/// The free camera's middle-button drag: left Ctrl moves along the view, left Alt across it,
/// neither turns it.
FreeCameraDrag freeCameraDrag(bool leftCtrl, bool leftAlt);
/// What the debugger's switches hand the renderer: the pause, the framebuffer view as the image
/// the next presents show (while `workload` has the chosen pair), the draw-call view and the
/// interpolation weight the next workloads carry, and the free camera as their camera override.
void publishDebugger(RendererInspector& debugger, const Workload* workload, State& state);

class Inspector {
public:
    explicit Inspector(Application& application);
    /// One frame of the window; nothing while no overlay is open.
    void drawGameEditor();

    zvk::platform::DialogRunner dialogRunner = zvk::platform::run_zenity;

private:
    void drawConfigurationTab();
    void drawTexturesTab();
    void drawDebuggerTab();
    void drawRenderTab();

    Application& m_app;
    std::int32_t m_firstColorFormat = 3;  // 3: the tab was not drawn yet
};

}  // namespace Kiln
