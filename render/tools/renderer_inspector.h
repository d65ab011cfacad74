#pragma once
// The renderer's debugger: its state (pause, the framebuffer and draw-call views, the free camera,
// the highlight switches, the selection a warning or a pick focuses) and the Dear ImGui window the
// "Game editor" draws in its "Debugger" tab, with the right-click pick of draws under the cursor.
// Everything runs on the thread that draws the inspector, under the host's inspector lock.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_dialog.h"
#include "render/core/matrix.h"
#include "render/tools/draw_call_presets.h"

namespace Kiln {

class TextureCache;
struct DrawCallRecord;
struct FnvHash;
struct TextureRecord;
struct TileCopy;
struct VI;
struct Workload;

struct CallIndex {
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t call = 0;
    friend bool operator==(const CallIndex&, const CallIndex&) = default;
    friend auto operator<=>(const CallIndex&, const CallIndex&) = default;
};

struct PickCandidate {
    std::uint32_t pair = 0;
    std::uint32_t projection = 0;
    std::uint32_t call = 0;
    float depth = 0.0f;
};

/// The map from a tile-copy texture's hash to its copy, as the framebuffer manager keeps it.
using TileCopyMap = std::unordered_map<std::uint64_t, TileCopy, FnvHash>;

/// "Framebuffers #" and the pair index.
std::string framebufferPairLabel(std::uint32_t pair);
/// The projection's kind name, " #" and its index.
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection);
/// The pick popup's entries: each candidate that still names a call of the workload, in order, with
/// its label (pair label, " - ", projection label, " - Call #" and the call index).
std::vector<std::pair<CallIndex, std::string>> pickList(const Workload& workload, const std::vector<CallIndex>& candidates);
/// The highlight colour (packed RGBA) of a transform group under "View Transform Groups": grey for
/// group 0, else seeded by the group id (by the draw's first world matrix for the group without id).
std::uint32_t transformGroupHighlight(std::uint32_t groupId, std::uint32_t minWorldIndex);

/// What "Replace" does with the pack: the popup it opens ("Replace directory only" for a pack not
/// loaded as one directory, "Replace outdated" for a database of hash version 4 or older, "Replace
/// error" for a file outside the pack's directory or a path that cannot be made canonical UTF-8),
/// or empty when nothing was chosen or the replacement was registered.
std::string replaceTexture(TextureCache& cache, std::uint64_t hash, std::int32_t shift,
                           const std::function<zvk::platform::FileDialogChoice(
                               const std::vector<zvk::platform::FileDialogFilter>&)>& openFile);

/// What "Create draw call mod" hands the draw-call library editor: the call's first eight tile
/// hashes in tile order (tile copies too; zero slots past its tiles), combiner, other mode and
/// geometry mode words.
DrawCallModRecord drawCallModRecord(const DrawCallRecord& call, const std::vector<TextureRecord>& tiles);

using FileChooser =
    std::function<zvk::platform::FileDialogChoice(const std::vector<zvk::platform::FileDialogFilter>&)>;
/// "Dump Pixel Shader" / "Dump Vertex Shader": the call's generated source into the file chosen in
/// the save dialog (nothing when cancelled); false when that file could not be written.
bool dumpShader(const DrawCallRecord& call, bool pixel, const FileChooser& saveFile);
/// "Dump TMEM": the TMEM bytes the cache keeps for the hash, as they are, into the chosen file; no
/// dialog when the cache holds no texture for it. `frame` is the workload's, marking the use.
bool dumpTmem(TextureCache& cache, std::uint64_t hash, std::uint64_t frame, const FileChooser& saveFile);

/// What a middle-button drag does to the free camera: turn it about its eye (no modifier), move it
/// across the view (left Alt) or along it (left Ctrl).
enum class FreeCameraDrag : std::uint8_t { turn = 0, pan = 1, dolly = 2 };

class RendererInspector {
public:
    using FileChooser = Kiln::FileChooser;

    RendererInspector();

    /// One pass of the window inside the host's tab. `modCreated` is cleared on entry and set when
    /// "Create draw call mod" filled `modRecord`. Draws without `textureCache` show that their
    /// texture panels and dumps have no cache to read.
    void drawDebuggerWindow(const VI& vi, Workload& workload, const TileCopyMap& tileCopies,
                            TextureCache* textureCache, DrawCallModRecord& modRecord, bool& modCreated);
    /// The pick popup; returns the focus request (the host then selects its "Debugger" tab).
    bool drawCallIndicesPopup(Workload& workload);
    /// On a right click: the draws under `cursor` (native framebuffer pixels), nearest first.
    void pickCallIndices(const Workload& workload, const std::array<float, 2>& cursor);
    void enableFreeCamera(const Workload& workload, std::uint32_t pair, std::uint32_t projection);
    /// "Free Camera Enabled" turned on: the camera of each pair's first perspective projection in
    /// turn, so the last such pair's wins.
    void enableFreeCameraFromPairs(const Workload& workload);
    /// `viewAddress` from the pair "View Framebuffer" names (its depth image under "View Depth
    /// Buffer"); false, the address kept, when it names none of the workload's pairs.
    bool deriveViewAddress(const Workload& workload);
    /// A middle-button drag of `delta` window pixels over a view `viewHeight` pixels high, while the
    /// free camera is enabled: a drag the whole height moves (far - near) / 5 or turns by the field
    /// of view. The inverse view follows.
    void dragFreeCamera(const std::array<float, 2>& delta, float viewHeight, FreeCameraDrag kind);
    /// The hover colour on every draw of an S2D command's range.
    void highlightCommand(Workload& workload, std::uint32_t pair, std::uint32_t projection, std::uint32_t firstCall,
                          std::uint32_t callCount);
    /// The hash with "Replace" and "Copy hash", and the pack's entry for it; `shift` is what a
    /// replacement registered here gets.
    void drawTexturePanel(TextureCache* textureCache, std::uint64_t hash, std::int32_t shift);

    std::int32_t selectedLoadOperation = -1;
    std::int32_t selectedTextureTile = -1;
    CallIndex focus;
    CallIndex hovered;
    bool focusRequest = false;
    std::vector<CallIndex> pickCandidates;
    bool paused = false;
    bool viewDepthBuffer = false;
    std::int32_t viewFramebuffer = -1;
    std::uint32_t viewAddress = 0;
    std::int32_t viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    bool freeCameraEnabled = false;
    std::uint32_t freeCameraFlag = 0;
    Matrix freeCameraView;
    Matrix freeCameraInverseView{};
    Matrix freeCameraProjection{};
    float freeCameraNear = 1.0f;
    float freeCameraFar = 1000.0f;
    float freeCameraFieldOfView = 0.75f;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    /// Text captures draw every header and tree node open.
    bool expandAll = false;
    /// The dialogs of "Replace" and the dumps; zenity's by default, tests decide them.
    FileChooser openFile;
    FileChooser saveFile;

private:
    void drawPair(Workload& workload, std::uint32_t pairIndex, const TileCopyMap& tileCopies,
                  TextureCache* textureCache, DrawCallModRecord& modRecord, bool& modCreated);
    void drawCall(Workload& workload, std::uint32_t pairIndex, std::uint32_t projectionIndex, std::uint32_t callIndex,
                  const TileCopyMap& tileCopies, TextureCache* textureCache, DrawCallModRecord& modRecord,
                  bool& modCreated);
    void drawWarnings(const Workload& workload);
    void applyHighlights(Workload& workload);
    /// Opens the next header: forced by a focus request, or by `expandAll`.
    void openNext(bool focused);
};

}  // namespace Kiln
