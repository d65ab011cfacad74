/*
 * Draws the in-application editor window and carries its edits to the rest of the renderer. One
 * call of drawGameEditor copies the three configurations, draws the tabs, which edit the live ones
 * directly, then compares the two and publishes just the groups that differ. Drawing happens under
 * the present queue's overlay mutex, while multisampling updates and configuration publishing
 * follow after its release. The debugger's pause, view and camera settings are written to the
 * State at the end of each drawn frame. File dialogs go through a runner, and a dialog without a
 * usable path changes nothing.
 */
#include "render/app/inspector.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>

#include <SDL.h>
#include <imgui.h>

#include "platform/text_encoding.h"
#include "render/app/application.h"
#include "render/app/inspector_overlay.h"
#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/present_queue.h"
#include "render/core/raster_shader_cache.h"
#include "render/core/shader_library.h"
#include "render/core/texture_cache.h"
#include "render/tools/renderer_inspector.h"
#include "render/tools/renderer_tools.h"

namespace Kiln {

namespace {

constexpr const char* restartNote = "You must restart the application for this change to be applied.";

// A combo over an enumeration whose values are the item indices.
template <typename Enumeration, std::size_t N>
void enumCombo(const char* label, Enumeration& value, const std::array<const char*, N>& items) {
    // The enumeration must count from 0 in the order of the item texts. The value is written back
    // only when the user picks an entry, so a value beyond the items stays as it is until then.
    int index = static_cast<int>(value);
    if (ImGui::Combo(label, &index, items.data(), static_cast<int>(N))) value = static_cast<Enumeration>(index);
}

// Any non-zero value shows as ticked. A click stores exactly 0 or 1; without one the original
// number is kept, even if it is something like 5.
void checkbox32(const char* label, std::uint32_t& value) {
    bool on = value != 0;
    if (ImGui::Checkbox(label, &on)) value = on ? 1 : 0;
}

}  // namespace

// Throws for text that is too long or is not valid UTF-8 and does not return a partial result.
// Callers that must not be ended by an exception have to catch it, as chooseFile does.
std::u16string utf8ToUtf16(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > 0x7FFFFFFF)
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    constexpr std::uint32_t noUnicodeTranslation = 1113;
    if (!zvk::platform::valid_utf8(text))
        throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", noUnicodeTranslation, 0);
    return zvk::platform::utf16_of_utf8(text);
}

// Compares field by field, so a setting has to be listed here for its edit to be published.
// Resolution and aspect settings are kept apart in `size` because publishEdits passes that flag on
// with the user configuration; the other user settings only set `change`.
EditorMarks markEdits(const UserConfiguration& before, const UserConfiguration& after,
                      const EmulatorConfiguration& emulatorBefore, const EmulatorConfiguration& emulatorAfter,
                      const EnhancementConfiguration& enhancementBefore, const EnhancementConfiguration& enhancementAfter) {
    EditorMarks marks;
    marks.size = before.resolution != after.resolution || before.resolutionMultiplier != after.resolutionMultiplier ||
                 before.aspectRatio != after.aspectRatio || before.aspectTarget != after.aspectTarget;
    marks.change = before.graphicsAPI != after.graphicsAPI || before.downsampleMultiplier != after.downsampleMultiplier ||
                   before.antialiasing != after.antialiasing || before.filtering != after.filtering ||
                   before.extAspectRatio != after.extAspectRatio || before.extAspectTarget != after.extAspectTarget ||
                   before.upscale2D != after.upscale2D || before.refreshRate != after.refreshRate ||
                   before.refreshRateTarget != after.refreshRateTarget ||
                   before.internalColorFormat != after.internalColorFormat ||
                   before.hardwareResolve != after.hardwareResolve ||
                   before.threePointFiltering != after.threePointFiltering ||
                   before.idleWorkActive != after.idleWorkActive;
    marks.emulator = emulatorBefore.postBlendNoise != emulatorAfter.postBlendNoise ||
                     emulatorBefore.postBlendNoiseNegative != emulatorAfter.postBlendNoiseNegative ||
                     emulatorBefore.renderToRAM != emulatorAfter.renderToRAM ||
                     emulatorBefore.copyWithGPU != emulatorAfter.copyWithGPU;
    marks.enhancement = enhancementBefore.presentationMode != enhancementAfter.presentationMode ||
                        enhancementBefore.removeBlackBorders != enhancementAfter.removeBlackBorders ||
                        enhancementBefore.fixRectLR != enhancementAfter.fixRectLR ||
                        enhancementBefore.scaleLOD != enhancementAfter.scaleLOD;
    return marks;
}

// Availability is tested first, since a restart would not help with an API the platform lacks. The
// choice is resolved before it is compared, so a setting that resolves to the running API gives no
// note. The empty view means there is nothing to show.
std::string_view graphicsApiNote(GraphicsAPI chosen, GraphicsAPI running) {
    if (!isGraphicsApiAvailable(chosen)) return "This API is not available on this platform!";
    if (resolveGraphicsApi(chosen) != running) return restartNote;
    return {};
}

// The masks are those of the colour and the depth format, and a level is offered only if
// supportedAntialiasing gives it back unchanged for both. None is accepted without that test, so
// the list is not empty even when no multisampling is supported.
std::vector<Antialiasing> antialiasingChoices(std::uint32_t colorSampleCounts, std::uint32_t depthSampleCounts) {
    std::vector<Antialiasing> choices;
    for (const Antialiasing value : {Antialiasing::None, Antialiasing::MSAA2X, Antialiasing::MSAA4X, Antialiasing::MSAA8X}) {
        if (value == Antialiasing::None || supportedAntialiasing(value, colorSampleCounts, depthSampleCounts) == value)
            choices.push_back(value);
    }
    return choices;
}

// `targets.user` must be valid whenever a user mark is set, while the state and the shared state
// may be null. The enhancement and emulator pointers are read only if their marks are set and a
// shared state exists.
void publishEdits(const InspectorTargets& targets, const EditorMarks& marks) {
    if (marks.change || marks.size) {
        if (targets.state != nullptr) targets.state->configurationChanged = true;
        // Validation works on the live configuration and comes before the copy is handed over, so
        // the shared state and the editor hold the same corrected values.
        targets.user->validate();
        if (targets.shared != nullptr) targets.shared->setUserConfiguration(*targets.user, marks.size);
    }
    if (targets.shared == nullptr) return;
    if (marks.enhancement) targets.shared->setEnhancementConfiguration(*targets.enhancement);
    if (marks.emulator) targets.shared->setEmulatorConfiguration(*targets.emulator);
}

// A cancelled dialog, a failed one and a path that cannot be converted all give nullopt, so
// callers cannot tell them apart and treat each as no choice. Files are filtered to rtz; folders
// have no filter.
std::optional<std::filesystem::path> chooseFile(const zvk::platform::DialogRunner& runner, bool folder) {
    const zvk::platform::FileDialogChoice choice =
        folder ? zvk::platform::pick_folder_dialog(runner) : zvk::platform::open_file_dialog({{"RTZ Files", "rtz"}}, runner);
    if (choice.outcome != zvk::platform::DialogOutcome::chosen) return std::nullopt;
    // A conversion error would end the display-list thread: it counts as nothing chosen.
    try {
        return std::filesystem::path(utf8ToUtf16(choice.path));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return std::nullopt;
    }
}

void TextureActions::loadOne(bool folder) {
    if (const std::optional<std::filesystem::path> path = chooseFile(runner, folder))
        cache->loadReplacementDirectory(ReplacementDirectory{*path, {}});
}

// Opens the dialog again after each choice and stops at the first one without a usable path, which
// is how the user ends the list. The choices are loaded together in the order they were made. If
// the first dialog is cancelled the cache is not touched, so packs already loaded stay.
void TextureActions::loadMany(bool folder) {
    std::vector<ReplacementDirectory> directories;
    while (const std::optional<std::filesystem::path> path = chooseFile(runner, folder))
        directories.push_back({*path, {}});
    if (!directories.empty()) cache->loadReplacementDirectory(directories);
}

// Cancelling leaves the current dump directory as it was.
void TextureActions::startDumping() {
    if (const std::optional<std::filesystem::path> path = chooseFile(runner, true)) state->setTextureDumpDirectory(*path);
}

// The empty path is the off state: drawTexturesTab tells whether dumping is on by whether the
// directory is empty.
void TextureActions::stopDumping() { state->setTextureDumpDirectory({}); }

// Before the first submission there is no submitted workload, so the one being built is shown.
// After that it is the slot at the submitted write cursor. The pointer refers into the state or
// its queue, so the caller does not own it and should fetch it again for each frame.
Workload* debuggerWorkload(State& state) {
    if (state.workloadQueue == nullptr) return nullptr;
    if (state.submissionCounter == 0) return &state.currentWorkload();
    return &state.workloadQueue->workloads[static_cast<std::size_t>(state.submittedWriteCursor)];
}

// Turns a mouse position in window units into framebuffer pixels. With the mouse at (500, 300), a
// scale of 2, a presented area at (200, 0) of 1600 by 1200 and a framebuffer of 320 by 240, the
// position is (1000, 600) in output pixels, (800, 600) inside the area, and (160, 120) in the
// framebuffer. Positions outside the area are not clamped and can be negative or too large.
std::optional<std::array<float, 2>> nativeCursor(const std::array<float, 2>& mouse, const std::array<float, 2>& scale,
                                                 const std::array<float, 4>& presented,
                                                 const std::array<std::uint32_t, 2>& framebuffer) {
    // Written as a negated test so that NaN sizes are refused along with zero and negative ones.
    // This also keeps the divisions below from dividing by zero.
    if (!(presented[2] > 0.0f && presented[3] > 0.0f)) return std::nullopt;
    return std::array<float, 2>{
        (mouse[0] * scale[0] - presented[0]) * static_cast<float>(framebuffer[0]) / presented[2],
        (mouse[1] * scale[1] - presented[1]) * static_cast<float>(framebuffer[1]) / presented[3]};
}

FreeCameraDrag freeCameraDrag(bool leftCtrl, bool leftAlt) {
    // Ctrl is tested first, so it wins when both keys are held.
    if (leftCtrl) return FreeCameraDrag::dolly;
    return leftAlt ? FreeCameraDrag::pan : FreeCameraDrag::turn;
}

void publishDebugger(RendererInspector& debugger, const Workload* workload, State& state) {
    state.displayListsPaused = debugger.paused ? 1 : 0;
    // A pair the current workload lacks shows the normal output rather than a stale address.
    const bool viewing = workload != nullptr && debugger.deriveViewAddress(*workload);
    // An index of -1 means no override. It is used both when there is no workload and when the
    // address cannot be derived, so the address copied on the next line counts only with an index
    // that is not negative.
    state.overrideIndex = viewing ? debugger.viewFramebuffer : -1;
    state.overrideAddress = debugger.viewAddress;
    state.viewDrawCall = debugger.viewDrawCall;
    state.interpolationWeight = debugger.interpolationWeight;
    state.cameraOverrideEnabled = debugger.freeCameraEnabled ? 1 : 0;
    state.cameraOverride = {debugger.freeCameraView, debugger.freeCameraInverseView, debugger.freeCameraProjection};
}

Inspector::Inspector(Application& application) : m_app(application) {}

// Does nothing without a present queue, a state or an overlay. Otherwise it runs a whole overlay
// frame, and the order matters: mouse input is handled before the window is drawn, so a pick can
// bring up the Debugger tab in the same frame, and edits are compared only after all tabs have
// run.
void Inspector::drawGameEditor() {
    PresentQueue* queue = m_app.presentQueue.get();
    if (queue == nullptr || m_app.state == nullptr) return;
    // These must be copies taken before any widget runs, because the tabs write straight into the
    // application's configurations.
    const UserConfiguration userBefore = m_app.userConfiguration;
    const EmulatorConfiguration emulatorBefore = m_app.emulatorConfiguration;
    const EnhancementConfiguration enhancementBefore = m_app.enhancementConfiguration;
    {
        // Held from reading the overlay pointer until the debugger's settings are published, so
        // code that takes this mutex cannot replace the overlay or the presented area in the
        // middle of a frame.
        const std::lock_guard lock(queue->overlayMutex);
        const std::shared_ptr<InspectorOverlay> overlay = queue->inspector;
        // Must come before newFrame, because a frame once begun has to reach endFrame.
        if (overlay == nullptr) return;
        overlay->newFrame();
        State& state = *m_app.state;
        RendererInspector* debugger = state.rendererTools != nullptr ? &state.rendererTools->inspector : nullptr;
        Workload* workload = debuggerWorkload(state);
        // The free camera belongs to the debugger, which starts afresh with each opening.
        if (m_app.inspectorJustOpened && debugger != nullptr) debugger->freeCameraEnabled = false;
        m_app.inspectorJustOpened = false;
        bool selectDebugger = false;
        if (debugger != nullptr && workload != nullptr) {
            const ImGuiIO& io = ImGui::GetIO();
            const std::array<float, 2> scale{io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y};
            // A click that ImGui wants for its own windows is not a pick in the game image.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !io.WantCaptureMouse) {
                // The pick works in the framebuffer coordinates of the current VI, hence the
                // conversion from the presented area. While nothing has been presented there is no
                // cursor and the click is ignored.
                const std::array<std::uint32_t, 2> size = state.viHistory.current().vi.fbDimensions();
                if (const auto cursor = nativeCursor({io.MousePos.x, io.MousePos.y}, scale, queue->presentedArea, size))
                    debugger->pickCallIndices(*workload, *cursor);
            }
            if (debugger->freeCameraEnabled && !io.WantCaptureMouse && ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
                // This ImGui's SDL back end indexes keys by scancode: left Ctrl and Alt are keys of their own.
                const FreeCameraDrag kind =
                    freeCameraDrag(ImGui::IsKeyDown(SDL_SCANCODE_LCTRL), ImGui::IsKeyDown(SDL_SCANCODE_LALT));
                // The presented height is in output pixels and the mouse movement in window units,
                // so the scale is divided out: 1200 pixels at a scale of 2 are 600 units. The
                // lower bound prevents a division by zero, and the window height stands in when
                // nothing is presented yet.
                const float shown = queue->presentedArea[3] / std::max(scale[1], 1e-6f);
                debugger->dragFreeCamera({io.MouseDelta.x, io.MouseDelta.y}, shown > 0.0f ? shown : io.DisplaySize.y,
                                         kind);
            }
            // Has to run in every frame with a workload, not just on a click, because the popup
            // stays open over several frames. It returns true when the Debugger tab should come
            // forward.
            selectDebugger = debugger->drawCallIndicesPopup(*workload);
        }
        // ImGui requires End after every Begin, even when Begin returns false for a collapsed
        // window. The tab bar and tab items differ: their End calls belong inside the branch.
        if (ImGui::Begin("Game editor")) {
            if (ImGui::BeginTabBar("##tabs")) {
                if (ImGui::BeginTabItem("Configuration")) {
                    drawConfigurationTab();
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Textures")) {
                    drawTexturesTab();
                    ImGui::EndTabItem();
                }
                // The flag is set only in the frame in which the popup asked for it; setting it
                // constantly would stop the user from leaving the tab.
                if (ImGui::BeginTabItem("Debugger", nullptr, selectDebugger ? ImGuiTabItemFlags_SetSelected : 0)) {
                    drawDebuggerTab();
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Render")) {
                    drawRenderTab();
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        ImGui::End();
        overlay->endFrame();
        // Comes after the tabs so that this frame's debugger edits are included, and still under
        // the mutex. The workload is looked up again instead of reusing the earlier pointer.
        if (debugger != nullptr) publishDebugger(*debugger, debuggerWorkload(state), state);
    }
    // Compares the resulting sample counts, so edits to other settings do not trigger the update.
    // This and the publishing below run after the overlay mutex has been released.
    if (m_app.userConfiguration.msaaSampleCount() != userBefore.msaaSampleCount()) m_app.updateMultisampling();
    const EditorMarks marks = markEdits(userBefore, m_app.userConfiguration, emulatorBefore, m_app.emulatorConfiguration,
                                        enhancementBefore, m_app.enhancementConfiguration);
    publishEdits({&m_app.userConfiguration, &m_app.emulatorConfiguration, &m_app.enhancementConfiguration,
                  m_app.sharedState.get(), m_app.state.get()},
                 marks);
}

void Inspector::drawConfigurationTab() {
    UserConfiguration& user = m_app.userConfiguration;
    // The combo offers the values 0 to 2, so 3 marks that no format has been recorded. The first
    // drawing stores the current one, and the restart note further down appears while the setting
    // differs from it. Choosing the first format again removes the note.
    if (m_firstColorFormat == 3) m_firstColorFormat = static_cast<std::int32_t>(user.internalColorFormat);
    const auto running = static_cast<GraphicsAPI>(m_app.createdGraphicsAPI);

    ImGui::Separator();
    ImGui::TextUnformatted("User Configuration (persistent)");
    ImGui::Separator();
    enumCombo("Graphics API", user.graphicsAPI, std::array{"D3D12", "Vulkan", "Metal", "Automatic"});
    if (const std::string_view note = graphicsApiNote(user.graphicsAPI, running); !note.empty())
        ImGui::TextUnformatted(note.data(), note.data() + note.size());
    enumCombo("Resolution Mode", user.resolution, std::array{"Original", "Window Integer Scale", "Manual"});
    if (user.resolution == Resolution::Manual)
        ImGui::InputDouble("Resolution Multiplier", &user.resolutionMultiplier, 0.0, 0.0, "%.6f");
    ImGui::InputInt("Downsample Multiplier", &user.downsampleMultiplier, 1, 100);

    static constexpr std::array antialiasingNames{"None", "MSAA 2X", "MSAA 4X", "MSAA 8X"};
    const rhi::RenderDevice& device = *m_app.device;
    // Without sample locations the combo is visible but cannot be changed. EndDisabled has to
    // follow on every path, which is why it stands outside the combo's branch.
    ImGui::BeginDisabled(!device.getCapabilities().sampleLocations);
    // The mask keeps the index within the four names, whatever value the configuration holds.
    if (ImGui::BeginCombo("Antialiasing", antialiasingNames[static_cast<std::size_t>(user.antialiasing) & 3])) {
        // High precision changes the colour target's format, and the supported sample counts
        // depend on the format, so the choices are worked out for the one in use. Depth is asked
        // for D32_FLOAT, since both have to support a level.
        const bool highPrecision = m_app.shaderLibrary != nullptr && m_app.shaderLibrary->usesHDR;
        for (const Antialiasing value :
             antialiasingChoices(device.getSampleCountsSupported(colorTargetFormat(highPrecision)),
                                 device.getSampleCountsSupported(rhi::RenderFormat::D32_FLOAT))) {
            const bool selected = value == user.antialiasing;
            if (ImGui::Selectable(antialiasingNames[static_cast<std::size_t>(value)], selected)) user.antialiasing = value;
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();

    enumCombo("Filtering", user.filtering, std::array{"Nearest", "Linear", "Pixel Scaling"});
    enumCombo("Aspect Ratio Mode", user.aspectRatio, std::array{"Original", "Expand", "Manual"});
    if (user.aspectRatio == AspectRatio::Manual) ImGui::InputDouble("Aspect Ratio", &user.aspectTarget, 0.0, 0.0, "%.6f");
    enumCombo("Extended GBI Aspect Ratio Mode", user.extAspectRatio, std::array{"Original", "Expand", "Manual"});
    if (user.extAspectRatio == AspectRatio::Manual)
        ImGui::InputDouble("Extended GBI Aspect Ratio", &user.extAspectTarget, 0.0, 0.0, "%.6f");
    enumCombo("Upscale 2D Mode", user.upscale2D, std::array{"Original", "Scaled Only", "All"});
    enumCombo("Refresh Rate Mode", user.refreshRate, std::array{"Original", "Display", "Manual"});
    if (user.refreshRate == RefreshRate::Manual) ImGui::InputInt("Refresh Rate Target", &user.refreshRateTarget, 1, 100);
    enumCombo("Color Format", user.internalColorFormat, std::array{"Standard", "High", "Automatic"});
    if (static_cast<std::int32_t>(user.internalColorFormat) != m_firstColorFormat) ImGui::TextUnformatted(restartNote);
    // Kept to detect a change in this frame. The shader library is then updated at once, without
    // waiting for the edits to be published, and only Disabled turns the feature off there:
    // Automatic counts as on.
    const HardwareResolve resolveBefore = user.hardwareResolve;
    enumCombo("Hardware Resolve", user.hardwareResolve, std::array{"Disabled", "Enabled", "Automatic"});
    if (user.hardwareResolve != resolveBefore && m_app.shaderLibrary != nullptr)
        m_app.shaderLibrary->usesHardwareResolve = user.hardwareResolve != HardwareResolve::Disabled;
    ImGui::Checkbox("Three-Point Filtering", &user.threePointFiltering);
    ImGui::Checkbox("High Performance State", &user.idleWorkActive);

    EmulatorConfiguration& emulator = m_app.emulatorConfiguration;
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted("Emulator Configuration (not persistent)");
    ImGui::Separator();
    ImGui::TextUnformatted("Dither");
    ImGui::Indent();
    ImGui::Checkbox("Post Blend Noise", &emulator.postBlendNoise);
    ImGui::Checkbox("Post Blend Noise Negative", &emulator.postBlendNoiseNegative);
    ImGui::Unindent();
    ImGui::TextUnformatted("Framebuffer");
    ImGui::Indent();
    ImGui::Checkbox("Render to RAM", &emulator.renderToRAM);
    ImGui::Checkbox("Copy with GPU", &emulator.copyWithGPU);
    ImGui::Unindent();

    EnhancementConfiguration& enhancement = m_app.enhancementConfiguration;
    ImGui::NewLine();
    ImGui::Separator();
    ImGui::TextUnformatted("Enhancement Configuration (not persistent)");
    ImGui::Separator();
    // Puts each group's heading and indentation in one place, so an Indent cannot be left without
    // its Unindent.
    const auto group = [](const char* name, auto&& controls) {
        ImGui::TextUnformatted(name);
        ImGui::Indent();
        controls();
        ImGui::Unindent();
    };
    group("Framebuffer", [&] { checkbox32("Reinterpretation Fix ULS", enhancement.reinterpretationFixULS); });
    group("Presentation", [&] {
        // ImGui hides the part after ## but uses it for the widget's identity, so the short label
        // does not clash with another "Mode".
        enumCombo("Mode##Presentation", enhancement.presentationMode, std::array{"Console", "Skip Buffering", "Present Early"});
        checkbox32("Remove Black Borders", enhancement.removeBlackBorders);
    });
    group("Rect", [&] { ImGui::Checkbox("Fix LR with Scissor", &enhancement.fixRectLR); });
    group("F3DEX", [&] { ImGui::Checkbox("Force Branch", &enhancement.forceBranch); });
    group("S2DEX", [&] {
        ImGui::Checkbox("Fix Bilerp Mismatch", &enhancement.fixBilerpMismatch);
        ImGui::Checkbox("Framebuffer Fast Path", &enhancement.framebufferFastPath);
    });
    group("Textures", [&] { checkbox32("Scale LOD", enhancement.scaleLOD); });
}

// Works from a snapshot of the replacement state, so the effect of a button shows in the next
// frame. At most one action of the main button row is carried out per frame.
void Inspector::drawTexturesTab() {
    TextureCache& cache = *m_app.textureCache;
    State& state = *m_app.state;
    std::vector<ReplacementDirectory> directories;
    bool editable = false;
    ReplacementConfiguration defaults;
    {
        // The lock covers only the copying. It is released before anything is drawn and before the
        // cache is called, so it is not held while a file dialog is open.
        const std::lock_guard lock(cache.packMutex);
        const ReplacementMap& map = cache.slotMap.replacementMap;
        directories = map.directories;
        editable = map.directoryEditable;
        defaults = map.editableDatabase.configuration;
    }
    for (const ReplacementDirectory& directory : directories) {
        // ImGui expects UTF-8, which u8string gives on every platform. The string is kept in a
        // variable because the pointer passed on must stay valid during the call.
        const std::u8string path = directory.dirOrZipPath.u8string();
        ImGui::Text("Texture replacement path: %s", reinterpret_cast<const char*>(path.c_str()));
    }
    if (!directories.empty()) {
        ImGui::BeginDisabled(!editable);
        int shift = defaults.defaultShift == ReplacementShift::Half ? 1 : 0;
        // The items are separated by zero characters and end at two in a row, the second being the
        // literal's own terminator.
        if (ImGui::Combo("Default Shift", &shift, "None\0Half\0"))
            cache.setReplacementDefaultShift(shift == 1 ? ReplacementShift::Half : ReplacementShift::None);
        // A value outside the three items is pulled into range, so the combo has a valid entry to
        // show.
        int operation = std::clamp(static_cast<int>(defaults.defaultOperation), 0, 2);
        if (ImGui::Combo("Default Operation", &operation, "Preload\0Stream\0Stall\0"))
            cache.setReplacementDefaultOperation(static_cast<ReplacementOperation>(operation));
        // Reads the snapshot, so after a change the warning appears or goes away one frame later.
        if (defaults.defaultOperation != ReplacementOperation::Stream) {
            ImGui::TextUnformatted("Operation modes other than 'Stream' are not good for performance.");
            ImGui::TextUnformatted("Only set this if you know what you're doing!");
        }
        ImGui::EndDisabled();
        if (!editable) ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    }
    // A negative height makes the child fill the window down to 64 units above the bottom, which
    // keeps room for the button rows below.
    ImGui::BeginChild("##textureReplacements", ImVec2(0.0f, -64.0f), false);
    ImGui::EndChild();

    TextureActions actions{&cache, &state, dialogRunner};
    // The clicks are stored first and acted on after the row is drawn, so the buttons are laid out
    // alike whichever one was pressed. The label of the last one depends on `dumping`, which is
    // read once so that label and action agree.
    const bool loadPack = ImGui::Button("Load pack");
    ImGui::SameLine();
    const bool loadDirectory = ImGui::Button("Load directory");
    ImGui::SameLine();
    const bool saveDirectory = ImGui::Button("Save directory");
    ImGui::SameLine();
    const bool dumping = !state.textureDumpDirectory.empty();
    const bool toggleDumping = ImGui::Button(dumping ? "Stop dumping textures" : "Start dumping textures");
    if (loadPack) {
        actions.loadOne(false);
    } else if (loadDirectory) {
        actions.loadOne(true);
    } else if (saveDirectory) {
        cache.saveReplacementDatabase();
    } else if (toggleDumping) {
        if (dumping) {
            actions.stopDumping();
        } else {
            actions.startDumping();
        }
    }
    if (editable) {
        ImGui::SameLine();
        if (ImGui::Button("Remove unused entries")) cache.removeUnusedReplacements();
    }
    if (!directories.empty()) {
        ImGui::SameLine();
        if (ImGui::Button("Unload textures")) cache.clearReplacements();
    }
    // These two act as soon as they are clicked and keep asking for paths until a dialog ends
    // without one. The whole choice then goes to the cache in one call.
    if (ImGui::Button("Load packs")) actions.loadMany(false);
    ImGui::SameLine();
    if (ImGui::Button("Load directories")) actions.loadMany(true);
}

namespace {

// Holds plain pointers to texts and a timer that it does not own. The lists are built anew for
// each frame, so the timers only have to outlive that drawing.
struct TimerLine {
    const char* name;
    const char* averageName;  // as the averages below the plot name it
    const FrameTimer* timer;
};

// The timers' rings as lines over 0 to 20 ms, full width, with their names as the legend.
void drawFrametimes(const std::vector<TimerLine>& lines) {
    constexpr float height = 160.0f;
    constexpr double limit = 20.0;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    draw.AddRect(origin, ImVec2(origin.x + width, origin.y + height), ImGui::GetColorU32(ImGuiCol_Border));
    draw.AddText(ImVec2(origin.x + 4.0f, origin.y + 2.0f), ImGui::GetColorU32(ImGuiCol_Text), "Frametimes (ms)");
    for (std::size_t l = 0; l < lines.size(); l++) {
        const std::vector<double>& history = lines[l].timer->history();
        // A line needs two points, and with one sample the horizontal step below would divide by
        // zero. A skipped timer also gets no legend entry, but its row stays free because rows
        // follow the index.
        if (history.size() < 2) continue;
        const ImU32 color = ImColor::HSV(static_cast<float>(l) / static_cast<float>(lines.size()), 0.7f, 0.9f);
        const std::size_t count = history.size();
        // Drawing begins at the ring's cursor and wraps around. With 4 samples and a cursor of 6
        // it starts at 2 and goes on through 3, 0 and 1.
        const std::size_t start = lines[l].timer->cursor() % count;
        ImVec2 previous;
        for (std::size_t i = 0; i < count; i++) {
            // Longer times are held at the top edge: 25 ms is drawn like 20 ms, so a spike does
            // not leave the box.
            const double value = std::clamp(history[(start + i) % count], 0.0, limit);
            // Screen coordinates grow downwards, so the value is subtracted from 1. A time of 5 ms
            // gives 0.75 and lies 120 units below the top of the 160.
            const ImVec2 point(origin.x + width * static_cast<float>(i) / static_cast<float>(count - 1),
                               origin.y + height * static_cast<float>(1.0 - value / limit));
            // The first sample has no predecessor and only sets the start of the first segment.
            if (i != 0) draw.AddLine(previous, point, color);
            previous = point;
        }
        draw.AddText(ImVec2(origin.x + width - 160.0f, origin.y + 2.0f + 14.0f * static_cast<float>(l)), color,
                     lines[l].name);
    }
    // Drawing through the draw list does not move ImGui's cursor. This reserves the space so that
    // later widgets do not land on the plot.
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace

// Stops with a message unless both the renderer tools and a workload exist. This is the same
// condition under which drawGameEditor handles picks and the free camera.
void Inspector::drawDebuggerTab() {
    State& state = *m_app.state;
    Workload* workload = debuggerWorkload(state);
    if (state.rendererTools == nullptr || workload == nullptr) {
        ImGui::TextUnformatted("The debugger needs the renderer tools and a workload queue; this renderer has neither.");
        return;
    }
    RendererInspector& debugger = state.rendererTools->inspector;
    // The debugger opens its dialogs through these callbacks, which use the inspector's runner.
    // They capture `this` and remain set after the call, so the inspector must outlive their use;
    // setting them again on each drawing is harmless.
    debugger.openFile = [this](const std::vector<zvk::platform::FileDialogFilter>& filters) {
        return zvk::platform::open_file_dialog(filters, dialogRunner);
    };
    debugger.saveFile = [this](const std::vector<zvk::platform::FileDialogFilter>& filters) {
        return zvk::platform::save_file_dialog(filters, dialogRunner);
    };
    // Both are filled in by the window. The record is read only if the flag comes back true, and
    // the library editor is opened after the window has finished drawing.
    DrawCallModRecord record{};
    bool modCreated = false;
    debugger.drawDebuggerWindow(state.viHistory.current().vi, *workload, state.framebufferManager.tileCopies,
                                m_app.textureCache.get(), record, modCreated);
    if (modCreated) state.rendererTools->drawCallLibraryEditor.openWithKey(record);
}

// Optional parts of the application are tested one by one, so their lines are left out when
// absent. The device and the state are used without a test and must exist.
void Inspector::drawRenderTab() {
    State& state = *m_app.state;
    // Built in display order, which also sets the colours and the legend rows. A missing presenter
    // or queue shortens the list and shifts the hues of the rest.
    std::vector<TimerLine> lines;
    if (m_app.presenter != nullptr)
        lines.push_back({"Present", "Present (OS)", &m_app.presenter->presentTimer});
    if (WorkloadQueue* workloads = m_app.workloadQueue.get()) {
        lines.push_back({"Renderer (CPU)", "Renderer (CPU)", &workloads->recordingTimer});
        lines.push_back({"Renderer (GPU)", "Renderer (GPU)", &workloads->gpuTimer});
        lines.push_back({"Matching", "Matching (CPU)", &workloads->matchingTimer});
        lines.push_back({"Workload", "Workload", &workloads->workloadTimer});
    }
    lines.push_back({"Display List (API)", "Display List (API)", &m_app.displayListTimer});
    lines.push_back({"Display List (CPU)", "Display List (CPU)", &state.displayListTimer});
    lines.push_back({"Update Screen (API)", "Update Screen (API)", &m_app.screenUpdateTimer});
    lines.push_back({"Update Screen (VI Changed)", "Update Screen (VI Changed)",
                     &state.viChangedTimer});
    lines.push_back({"Update Screen (CPU)", "Update Screen (CPU)", &state.screenUpdateTimer});
    drawFrametimes(lines);
    for (const TimerLine& line : lines) {
        const double average = line.timer->average();
        // The average is in milliseconds, so 16 ms gives 62.5 FPS. An average of zero shows 0
        // instead of dividing by it.
        ImGui::Text("Average %s: %fms (%.1f FPS)\n", line.averageName, average, average > 0.0 ? 1000.0 / average : 0.0);
    }
    ImGui::NewLine();
    if (TextureCache* cache = m_app.textureCache.get()) {
        const TextureCache::ReplacementMemoryCounters counters = cache->replacementMemoryCounters();
        // Multiplying by this turns bytes into units of 1048576 bytes, so 268435456 bytes show as
        // 256.0 MB.
        constexpr double mebibyte = 1.0 / (1 << 20);
        ImGui::Text("Texture Pool Used: %.1f MB\n", static_cast<double>(counters.usedMemory) * mebibyte);
        ImGui::Text("Texture Pool Cached: %.1f MB\n", static_cast<double>(counters.cachedMemory) * mebibyte);
        ImGui::Text("Texture Pool Limit: %1.f MB\n", static_cast<double>(counters.cachedMemoryLimit) * mebibyte);
        // The division turns the cache's microseconds into the milliseconds of the label.
        ImGui::Text("Average Texture Stream: %fms\n", static_cast<double>(cache->averageStreamLoadTime()) / 1000.0);
    }
    if (m_app.rasterShaderCache != nullptr) ImGui::Text("Specialized Shaders: %u", m_app.rasterShaderCache->shaderCount());
    if (WorkloadQueue* workloads = m_app.workloadQueue.get()) {
        // The flag is a plain byte in the queue, so it is loaded and stored atomically here. While
        // such a reference exists, other threads must also reach the byte through an atomic
        // reference. The store happens only on a click.
        std::atomic_ref<std::uint8_t> only(workloads->ubershadersOnly);
        bool on = only.load() != 0;
        if (ImGui::Checkbox("Ubershaders Only", &on)) only.store(on ? 1 : 0);
        // The frame flag tints what the uber pipelines draw.
        std::atomic_ref<std::uint8_t> visible(workloads->frameFlag);
        bool shown = visible.load() != 0;
        if (ImGui::Checkbox("Ubershaders Visible", &shown)) visible.store(shown ? 1 : 0);
    }
    static constexpr std::array apiNames{"Graphics API: D3D12", "Graphics API: Vulkan", "Graphics API: Metal"};
    const auto api = static_cast<std::size_t>(m_app.createdGraphicsAPI);
    // A value beyond the three names, such as Automatic, shows as unknown instead of reading past
    // the array.
    ImGui::TextUnformatted(api < apiNames.size() ? apiNames[api] : "Graphics API: Unknown");

    const rhi::RenderDevice& device = *m_app.device;
    const rhi::RenderDeviceCapabilities& capabilities = device.getCapabilities();
    if (m_app.appWindow != nullptr) ImGui::Text("Display Refresh Rate (OS): %d\n", static_cast<int>(m_app.appWindow->getRefreshRate()));
    // The swap chain's rate is shown only if the device reports display timing; the window's rate
    // above does not depend on that.
    if (capabilities.displayTiming && m_app.swapChain != nullptr)
        ImGui::Text("Display Refresh Rate (RHI): %d\n", static_cast<int>(m_app.swapChain->getRefreshRate()));
    const rhi::RenderDeviceDescription& description = device.getDescription();
    ImGui::Text("Vendor ID: 0x%08x", description.vendor);
    ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
    ImGui::Text("Raytracing: %d", capabilities.raytracing ? 1 : 0);
    ImGui::Text("Raytracing State Update: %d", capabilities.raytracingStateUpdate ? 1 : 0);
    ImGui::Text("Sample Locations: %d", capabilities.sampleLocations ? 1 : 0);
    ImGui::Text("Descriptor Indexing: %d", capabilities.descriptorIndexing ? 1 : 0);
    ImGui::Text("Scalar Block Layout: %d", capabilities.scalarBlockLayout ? 1 : 0);
    ImGui::Text("Sampler Mirror Clamp To Edge: %d", capabilities.samplerMirrorClampToEdge ? 1 : 0);
    ImGui::Text("Present Wait: %d", capabilities.presentWait ? 1 : 0);
    ImGui::Text("Display Timing: %d", capabilities.displayTiming ? 1 : 0);
    ImGui::Text("Prefer HDR: %d", capabilities.preferHDR ? 1 : 0);
}

}  // namespace Kiln
