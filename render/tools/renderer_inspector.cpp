/*
 * Shows one workload as a Dear ImGui tree of framebuffer pairs, projections and draw calls, and
 * lets the user pick, highlight, replace and dump what the tree shows. drawDebuggerWindow draws
 * the controls, repaints every call's highlight through applyHighlights, then descends through
 * drawPair and drawCall, whose hover colours overwrite that base colour. Highlights travel in the
 * reserved2 field of the draw call records. pickCallIndices collects the calls under the cursor
 * for drawCallIndicesPopup, and a choice there or in the warnings sets focus and focusRequest. A
 * pending request makes openNext unfold the path to the focused call and fold other nodes, until
 * drawDebuggerWindow clears it at its end. The free functions do texture replacement and dumping,
 * and take the file dialog as an argument.
 */
#include "render/tools/renderer_inspector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <imgui.h>

#include "platform/text_encoding.h"
#include "render/core/color_decode.h"
#include "render/core/draw_data.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/texture_cache.h"
#include "render/core/vi_history.h"
#include "render/resources/raster_shader_source.h"
#include "render/tools/render_state_text.h"

namespace Kiln {

namespace {

namespace platform = zvk::platform;

// Dear ImGui 1.86's SDL back end indexes its key array by scancode; F4 has no named key there.
constexpr int sdlScancodeF4 = 61;

// These three texts are both the results of replaceTexture and the ids of the modals in
// drawTexturePanel. ImGui finds a popup by its id, so both places must use the same constants, or
// the popup would be requested and never shown.
constexpr const char* replaceDirectoryOnly = "Replace directory only";
constexpr const char* replaceOutdated = "Replace outdated";
constexpr const char* replaceError = "Replace error";
// pickCallIndices opens this id and drawCallIndicesPopup begins it. ImGui hashes the id with the
// current id stack, so both methods must be called from the same window and id scope.
constexpr const char* pickPopup = "##popupCallindices";

// Highlight colours are stored packed in DrawCallRecord::reserved2. applyHighlights writes 0 there
// when no view mode asks for a colour.
const std::uint32_t hoverColor = packRgba8({1.0f, 0.0f, 1.0f, 0.5f});
const std::uint32_t greyColor = packRgba8({0.25f, 0.25f, 0.25f, 0.5f});
const std::uint32_t allNativeColor = packRgba8({0.25f, 0.75f, 0.25f, 0.5f});
const std::uint32_t someNativeColor = packRgba8({0.25f, 0.25f, 0.75f, 0.5f});
const std::uint32_t noNativeColor = packRgba8({0.75f, 0.25f, 0.25f, 0.5f});

// Each line sets its own indentation from zero and undoes it again, so depths may jump freely
// between lines and nothing leaks into the next item. The text is printed unformatted, so a
// percent sign in it is harmless.
void drawLines(const TextLines& lines) {
    for (const TextLine& line : lines) {
        for (std::uint32_t i = 0; i < line.depth; i++) ImGui::Indent();
        ImGui::TextUnformatted(line.text.c_str());
        for (std::uint32_t i = 0; i < line.depth; i++) ImGui::Unindent();
    }
}

void drawMatrix(const char* title, const Matrix& matrix) {
    ImGui::TextUnformatted(title);
    drawLines(matrixLines(matrix));
}

// The total runs across all pairs and projections. It bounds the draw call slider and scales the
// rectangle depths in pickCallIndices.
std::uint32_t drawCallCount(const Workload& workload) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) count += pair.projections[j].drawCallCount;
    }
    return count;
}

// Checks from the outside in, because each count can only be read once the level above it is known
// to exist. Call this before indexing with a CallIndex that was kept from an earlier frame, since
// the workload may have shrunk.
bool callExists(const Workload& workload, const CallIndex& index) {
    if (index.pair >= workload.framebufferPairCount) return false;
    const FramebufferPair& pair = workload.framebufferPairs[index.pair];
    return index.projection < pair.projectionCount && index.call < pair.projections[index.projection].drawCallCount;
}

// Does no range check: the indices must come from loops over the current counts or have passed
// callExists.
void setHover(Workload& workload, std::uint32_t pair, std::uint32_t projection, std::uint32_t call) {
    workload.framebufferPairs[pair].projections[projection].drawCalls[call].reserved2 = hoverColor;
}

void hoverProjection(Projection& projection) {
    for (std::uint32_t k = 0; k < projection.drawCallCount; k++) projection.drawCalls[k].reserved2 = hoverColor;
}

// Gives a null pointer instead of reading past the end, which lets the drawing code show partial
// data. Callers that add an offset widen to size_t first, so the sum cannot wrap at 32 bits and
// land on a wrong element. The pointer lasts only as long as the vector is left unchanged.
template <typename T>
const T* at(const std::vector<T>& values, std::size_t index) {
    return index < values.size() ? &values[index] : nullptr;
}

bool writeFile(const std::string& path, const void* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    // Closed before the state is tested, because buffered bytes may only reach the disk here;
    // testing after write alone would miss a full disk.
    out.close();
    return !out.fail();
}

}  // namespace

std::string framebufferPairLabel(std::uint32_t pair) { return "Framebuffers #" + std::to_string(pair); }

// Indexes without a check, so the projection must exist; pickList tests this with callExists
// first.
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    const std::uint32_t kind = workload.framebufferPairs[pair].projections[projection].kind;
    return projectionKindName(kind) + " #" + std::to_string(projection);
}

// Keeps the order of the candidates, which pickCallIndices sorted by depth. Candidates that the
// current workload no longer has are dropped, because the popup can stay open while the workload
// changes. A label reads like "Framebuffers #0 - ... #1 - Call #7".
std::vector<std::pair<CallIndex, std::string>> pickList(const Workload& workload, const std::vector<CallIndex>& candidates) {
    std::vector<std::pair<CallIndex, std::string>> list;
    for (const CallIndex& c : candidates) {
        if (!callExists(workload, c)) continue;
        list.emplace_back(c, framebufferPairLabel(c.pair) + " - " + projectionLabel(workload, c.pair, c.projection) +
                                 " - Call #" + std::to_string(c.call));
    }
    return list;
}

// Identifier 0 gives grey, 0xFFFFFFFF stands for no group and gives a blue tone, and other
// identifiers give a red tone seeded by the identifier, so calls of one group look alike. With r1
// = r2 = 0.5, no group gives (0, 0.125, 0.625) and a group gives (0.625, 0.125, 0), both at half
// alpha.
std::uint32_t transformGroupHighlight(std::uint32_t groupId, std::uint32_t minWorldIndex) {
    if (groupId == 0) return greyColor;
    const bool none = groupId == 0xFFFFFFFFu;
    // Calls without a group all share one identifier, so seeding with it would give them a single
    // colour. The first world matrix index tells them apart instead.
    std::uint32_t seed = none ? minWorldIndex : groupId;
    const float r1 = nextRandom(seed);
    const float r2 = nextRandom(seed);
    if (none) return packRgba8({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
    return packRgba8({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f});
}

// Returns the id of the popup to open, or an empty string when none is needed. Empty therefore
// covers success, a cancelled dialog, and an image the cache refuses, which is only reported on
// stderr.
std::string replaceTexture(TextureCache& cache, std::uint64_t hash, std::int32_t shift,
                           const std::function<platform::FileDialogChoice(
                               const std::vector<platform::FileDialogFilter>&)>& openFile) {
    std::filesystem::path directory;
    {
        // The lock covers just this block. The directory is copied out, so the mutex is not held
        // while the user sits in the file dialog or while addReplacement runs; map must not be
        // used beyond the block.
        const std::lock_guard lock(cache.packMutex);
        const ReplacementMap& map = cache.slotMap.replacementMap;
        if (!map.directoryEditable || map.directories.empty()) return replaceDirectoryOnly;
        // Databases up to hash version 4 are turned away before the dialog opens, so the user does
        // not choose a file in vain.
        if (map.editableDatabase.configuration.hashVersion <= 4) return replaceOutdated;
        // Only the first directory counts as the root that the chosen file must lie in.
        directory = map.directories.front().dirOrZipPath;
    }
    const platform::FileDialogChoice choice = openFile({{"Image Files", "dds,png"}});
    if (choice.outcome != platform::DialogOutcome::chosen || choice.path.empty()) return {};
    // The canonical forms and the UTF-8 text may fail; the renderer goes on and says why.
    std::string relative;
    // Exceptions thrown in this block, including the two UTF-8 checks, end in the handler below:
    // the reason goes to stderr and the user sees the replaceError popup.
    try {
        if (!platform::valid_utf8(choice.path)) throw std::runtime_error("the chosen path is not UTF-8");
        // Both paths are made canonical before they are compared, because lexically_relative looks
        // only at the text and would be misled by links or dot segments. With root /packs/a, the
        // file /packs/a/ui/x.png gives ui/x.png, while /packs/b/x.png gives ../b/x.png and is
        // refused.
        const std::filesystem::path chosen = std::filesystem::weakly_canonical(std::filesystem::path(choice.path));
        const std::filesystem::path root = std::filesystem::weakly_canonical(directory);
        const std::filesystem::path inside = chosen.lexically_relative(root);
        // A path that climbs out of the pack has no place in it either.
        if (inside.empty() || *inside.begin() == "..") return replaceError;
        // generic_string writes forward slashes on every platform, so the stored path does not
        // depend on where it was chosen. Converting from the native form may yield another
        // encoding, hence the second UTF-8 check.
        relative = inside.generic_string();
        if (!platform::valid_utf8(relative)) throw std::runtime_error("the relative path is not UTF-8");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Replace: %s\n", error.what());
        return replaceError;
    }
    // Runs with packMutex released. A failure here does not open a popup.
    if (!cache.addReplacement(hash, relative, static_cast<ReplacementShift>(shift)))
        std::fprintf(stderr, "Replace: %s is not an image of the pack\n", relative.c_str());
    return {};
}

// Copies the texture hashes and mode words that describe a draw call into a mod record. The modes
// come from the call itself, while dumpShader reads them from renderParams.
DrawCallModRecord drawCallModRecord(const DrawCallRecord& call, const std::vector<TextureRecord>& tiles) {
    DrawCallModRecord record{};
    // The limit of 8 bounds the index into tmemHashes. A tile that is missing or has hash 0 leaves
    // its slot at the initial value, and later tiles keep their own positions rather than moving
    // up.
    for (std::uint32_t l = 0; l < std::min<std::uint32_t>(call.tileCount, 8); l++) {
        const TextureRecord* tile = at(tiles, std::size_t{call.firstTile} + l);
        if (tile != nullptr && tile->hash != 0) record.tmemHashes[l] = tile->hash;
    }
    // The 64-bit modes are split into a low and a high word: 0x1122334455667788 gives L =
    // 0x55667788 and H = 0x11223344.
    record.combineL = static_cast<std::uint32_t>(call.combine);
    record.combineH = static_cast<std::uint32_t>(call.combine >> 32);
    record.otherModeL = static_cast<std::uint32_t>(call.otherMode);
    record.otherModeH = static_cast<std::uint32_t>(call.otherMode >> 32);
    record.geometryMode = call.geometryMode;
    return record;
}

// Generates both shader texts from the render parameters of the call and saves the one asked for.
// Returns false only when writing fails; a cancelled dialog counts as true.
bool dumpShader(const DrawCallRecord& call, bool pixel, const FileChooser& saveFile) {
    const DrawRenderParams& params = call.renderParams;
    const ShaderDescription description{static_cast<std::uint32_t>(params.combine),
                                        static_cast<std::uint32_t>(params.combine >> 32),
                                        static_cast<std::uint32_t>(params.otherMode),
                                        static_cast<std::uint32_t>(params.otherMode >> 32), params.drawStatusFlags};
    const RasterShaderSources sources = writeRasterShaderSources(description);
    const platform::FileDialogChoice choice = saveFile({{"HLSL", "hlsl"}});
    if (choice.outcome != platform::DialogOutcome::chosen || choice.path.empty()) return true;
    const std::string& text = pixel ? sources.pixelShader : sources.vertexShader;
    return writeFile(choice.path, text.data(), text.size());
}

// Copies the TMEM bytes of a cached texture and then asks where to save them. Returns true also
// when the texture is not in the cache or the dialog is cancelled, so false means that the file
// could not be written.
bool dumpTmem(TextureCache& cache, std::uint64_t hash, std::uint64_t frame, const FileChooser& saveFile) {
    std::uint32_t slot = 0;
    std::vector<std::uint8_t> bytes;
    // Held, so that an eviction meanwhile cannot free the entry being copied.
    cache.holdTextures();
    const bool found = cache.useTexture(hash, frame, slot);
    if (const TextureEntry* entry = found ? cache.getTexture(slot) : nullptr) bytes = entry->tmemBytes;
    // Released before the dialog opens, so the cache is not held while the user decides. From here
    // on only the copy in bytes is used, never the entry.
    cache.releaseTextures();
    if (!found) return true;
    const platform::FileDialogChoice choice = saveFile({{"BIN Files", "bin"}});
    if (choice.outcome != platform::DialogOutcome::chosen || choice.path.empty()) return true;
    return writeFile(choice.path, bytes.data(), bytes.size());
}

// The dialogs are kept as callables that default to the platform ones. replaceTexture, dumpShader
// and dumpTmem receive them as arguments and do not call the platform dialogs directly.
RendererInspector::RendererInspector()
    : freeCameraView(identityMatrix()),
      openFile([](const std::vector<platform::FileDialogFilter>& filters) {
          return platform::open_file_dialog(filters);
      }),
      saveFile([](const std::vector<platform::FileDialogFilter>& filters) {
          return platform::save_file_dialog(filters);
      }) {}

// Must be called directly before the header or tree node it is meant for, because ImGui applies
// the state to the next such item. During a focus request each node is forced open or shut, so
// only the path to the focus stays unfolded; this takes precedence over expandAll. With neither
// set, the node keeps the state the user gave it.
void RendererInspector::openNext(bool focused) {
    if (focusRequest) {
        ImGui::SetNextItemOpen(focused, ImGuiCond_Always);
    } else if (expandAll) {
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    }
}

// Starts the free camera from the matrices of one projection, which must exist. Near plane, far
// plane and field of view are derived here because dragFreeCamera scales its movement by them. If
// the transform index lies outside a matrix array, the values that come from that array keep what
// they held before.
void RendererInspector::enableFreeCamera(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    freeCameraEnabled = true;
    freeCameraFlag = 0;
    const std::uint32_t t = workload.framebufferPairs[pair].projections[projection].transformIndex;
    const DrawData& d = workload.drawData;
    if (const Matrix* view = at(d.viewMatrices, t)) {
        freeCameraView = *view;
        freeCameraInverseView = invertMatrix(*view);
    }
    if (const Matrix* projectionMatrix = at(d.projectionMatrices, t)) {
        freeCameraProjection = *projectionMatrix;
        freeCameraNear = projectionNearPlane(*projectionMatrix);
        freeCameraFar = projectionFarPlane(*projectionMatrix);
        freeCameraFieldOfView = projectionFieldOfView(*projectionMatrix);
    }
}

// Takes the first projection of kind 1 in each pair. The break leaves only the inner loop, so
// later pairs overwrite earlier ones: if pairs 0 and 2 both have such a projection, the camera
// starts from pair 2. If there is none, the camera matrices are left as they are.
void RendererInspector::enableFreeCameraFromPairs(const Workload& workload) {
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            if (pair.projections[j].kind == 1) {
                enableFreeCamera(workload, i, j);
                break;
            }
        }
    }
}

// Colours the calls from firstCall up to, but not including, firstCall + callCount; calls that do
// not exist are skipped. A later applyHighlights repaints them, except for the hovered call, so
// the order of the two matters.
void RendererInspector::highlightCommand(Workload& workload, std::uint32_t pair, std::uint32_t projection,
                                         std::uint32_t firstCall, std::uint32_t callCount) {
    for (std::uint32_t k = firstCall; k < firstCall + callCount; k++) {
        if (callExists(workload, {pair, projection, k})) setHover(workload, pair, projection, k);
    }
}

// Gathers the draw calls under the cursor, nearest first, and opens the popup that lists them.
// Calls in projections of kind 3 are tested by their rectangle, others triangle by triangle. Each
// call adds at most one record.
void RendererInspector::pickCallIndices(const Workload& workload, const std::array<float, 2>& cursor) {
    // Rectangle edges are compared in quarter pixels, so the cursor is scaled by 4: x = 10.3
    // becomes 41, which lies inside a rectangle from 40 to 44. The edges themselves count as hits.
    const auto x4 = static_cast<std::int32_t>(std::lround(4.0 * static_cast<double>(cursor[0])));
    const auto y4 = static_cast<std::int32_t>(std::lround(4.0 * static_cast<double>(cursor[1])));
    const Vector4 point{cursor[0], cursor[1], 0.0f, 0.0f};
    // A total of zero does no harm, because the loops that divide by it then have nothing to
    // visit.
    const float total = static_cast<float>(drawCallCount(workload));
    const DrawData& d = workload.drawData;
    std::vector<PickCandidate> records;
    std::uint32_t counter = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            // The counter advances in the loop header, so it also counts calls that leave the body
            // through continue and stays equal to the submission order.
            for (std::uint32_t k = 0; k < projection.drawCallCount; k++, counter++) {
                const DrawCallRecord& call = projection.drawCalls[k];
                if (projection.kind == 3) {
                    const IntRect& r = call.rect;
                    // A rectangle whose edges are reversed is empty and can never be hit.
                    if (r.left <= r.right && r.top <= r.bottom && x4 >= r.left && x4 <= r.right && y4 >= r.top &&
                        y4 <= r.bottom) {
                        // Rectangles get a depth from their order, as later ones are drawn over
                        // earlier ones. With 4 calls in total, call 0 gets 1.0 and call 3 gets
                        // 0.25, so the later call is listed first.
                        records.push_back({i, j, k, 1.0f - static_cast<float>(counter) / total});
                    }
                    continue;
                }
                for (std::uint32_t t = 0; t < call.triangleCount; t++) {
                    std::array<const Vector4*, 3> p{};
                    for (std::uint32_t v = 0; v < 3; v++) {
                        // With a viewport, vertices are reached through faceIndices into
                        // screenPositions; without one, three consecutive entries of rdpPositions
                        // form a triangle.
                        if (projection.usesViewport()) {
                            const std::uint32_t* face = at(d.faceIndices, std::size_t{call.triangleIndexStart} + 3 * t + v);
                            p[v] = face != nullptr ? at(d.screenPositions, *face) : nullptr;
                        } else {
                            p[v] = at(d.rdpPositions, std::size_t{call.rectIndexStart} + 3 * t + v);
                        }
                    }
                    // A missing vertex ends the search in this call, not just in this triangle.
                    if (p[0] == nullptr || p[1] == nullptr || p[2] == nullptr) break;
                    const auto [u, w] = barycentric2D(point, *p[0], *p[1], *p[2]);
                    // Written as a negated condition so that NaN, which a degenerate triangle can
                    // produce, fails it and the triangle is skipped.
                    if (!(u >= 0.0f && w >= 0.0f && u + w <= 1.0f)) continue;
                    // Interpolates depth with u and w as the weights of the second and third
                    // corner. Corners at 0.2, 0.4 and 0.6 with u = 0.25 and w = 0.5 give 0.2 +
                    // 0.05 + 0.2 = 0.45.
                    const float depth = (*p[0])[2] + u * ((*p[1])[2] - (*p[0])[2]) + w * ((*p[2])[2] - (*p[0])[2]);
                    // The first hit within the depth range settles the call, even if a later
                    // triangle of it is nearer. A hit outside the range lets the search go on with
                    // the next triangle.
                    if (depth >= 0.0f && depth <= 1.0f) {
                        records.push_back({i, j, k, depth});
                        break;
                    }
                }
            }
        }
    }
    // A click that hits nothing leaves the previous candidates alone and opens no popup.
    if (records.empty()) return;
    pickCandidates.clear();
    // The sort is stable so that records of equal depth stay in submission order and the list does
    // not shuffle between clicks.
    std::stable_sort(records.begin(), records.end(),
                     [](const PickCandidate& a, const PickCandidate& b) { return a.depth < b.depth; });
    std::set<CallIndex> listed;
    for (const PickCandidate& record : records) {
        const CallIndex index{record.pair, record.projection, record.call};
        if (listed.insert(index).second) pickCandidates.push_back(index);
    }
    ImGui::OpenPopup(pickPopup);
}

// Lists the picked calls and turns a click into a focus request. It should run before
// drawDebuggerWindow in a frame: hovered then protects the highlighted call from applyHighlights,
// and the request is used before the window clears it. Returns whether a request is pending,
// including one that was set elsewhere.
bool RendererInspector::drawCallIndicesPopup(Workload& workload) {
    hovered = {};
    if (!ImGui::BeginPopup(pickPopup)) {
        // A closed popup drops its candidates, so none survive into the next pick.
        pickCandidates.clear();
        return focusRequest;
    }
    for (const auto& [candidate, label] : pickList(workload, pickCandidates)) {
        const bool clicked = ImGui::Selectable(label.c_str());
        if (ImGui::IsItemHovered()) {
            setHover(workload, candidate.pair, candidate.projection, candidate.call);
            // Remembered because the colour set above would otherwise be overwritten when
            // applyHighlights repaints the workload.
            hovered = candidate;
        }
        if (clicked) {
            focus = candidate;
            // The value -1 matches no load operation or tile, so a selection left from an earlier
            // warning no longer unfolds or scrolls to a row.
            selectedLoadOperation = -1;
            selectedTextureTile = -1;
            focusRequest = true;
            ImGui::CloseCurrentPopup();
            // Leaves the loop instead of returning, because EndPopup must follow every BeginPopup
            // that returned true.
            break;
        }
    }
    ImGui::EndPopup();
    return focusRequest;
}

// Looks up the memory address of the framebuffer chosen in the slider. On -1, or an index the
// workload does not have, it returns false and leaves viewAddress unchanged. The sign is tested
// first, so the casts to unsigned see no negative value.
bool RendererInspector::deriveViewAddress(const Workload& workload) {
    if (viewFramebuffer < 0 || static_cast<std::uint32_t>(viewFramebuffer) >= workload.framebufferPairCount ||
        static_cast<std::size_t>(viewFramebuffer) >= workload.framebufferPairs.size()) {
        return false;
    }
    const FramebufferPair& pair = workload.framebufferPairs[static_cast<std::size_t>(viewFramebuffer)];
    viewAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
    return true;
}

void RendererInspector::dragFreeCamera(const std::array<float, 2>& delta, float viewHeight, FreeCameraDrag kind) {
    // A view height of zero would divide by zero below, and a drag without movement need not
    // recompute the matrices.
    if (!freeCameraEnabled || viewHeight <= 0.0f || (delta[0] == 0.0f && delta[1] == 0.0f)) return;
    // A drag over the whole view height moves a fifth of the depth range, or turns by the field of
    // view; the scene follows the cursor.
    const float dx = delta[0] / viewHeight;
    // Both axes are divided by the height, so a drag of equal pixels moves equally far in either
    // direction. With near 10 and far 1010, distance is 200, and dragging 108 of 1080 pixels pans
    // by 20 units.
    const float dy = delta[1] / viewHeight;
    const float distance = (freeCameraFar - freeCameraNear) / 5.0f;
    Matrix step = identityMatrix();
    switch (kind) {
    case FreeCameraDrag::turn: {
        // Rows are the camera-space axes: points turn about the eye, so the eye stays put.
        const Matrix3 r = multiply3x3(rotationY(dx * freeCameraFieldOfView), rotationX(dy * freeCameraFieldOfView));
        for (std::size_t row = 0; row < 3; row++) step[row] = {r[row][0], r[row][1], r[row][2], 0.0f};
        break;
    }
    // The vertical part is negated because window coordinates grow downwards while the camera's y
    // axis points up.
    case FreeCameraDrag::pan: step = translationMatrix({dx * distance, -dy * distance, 0.0f, 1.0f}); break;
    // Dragging up moves the eye forward (the camera looks down -z): the scene comes nearer.
    case FreeCameraDrag::dolly: step = translationMatrix({0.0f, 0.0f, -dy * distance, 1.0f}); break;
    }
    // The step is multiplied in after the view, so it acts along the camera's own axes; the other
    // order would move along the world axes.
    freeCameraView = multiplyMatrix(freeCameraView, step);
    // The inverse is stored separately and must be renewed after every change of the view.
    freeCameraInverseView = invertMatrix(freeCameraView);
}

// Gives every call except the hovered one a new colour. Writing 0 when no view mode applies is
// what erases hover colours from the previous frame. If both modes are on, native samplers take
// precedence over transform groups. The viewed framebuffer address is refreshed here too, so it
// follows the current workload.
void RendererInspector::applyHighlights(Workload& workload) {
    deriveViewAddress(workload);
    const DrawData& d = workload.drawData;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        FramebufferPair& pair = workload.framebufferPairs[i];
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.drawCallCount; k++) {
                // The popup has already coloured this call; repainting it would lose the
                // highlight.
                if (CallIndex{i, j, k} == hovered) continue;
                DrawCallRecord& call = projection.drawCalls[k];
                std::uint32_t color = 0;
                if (viewNativeSamplers) {
                    std::uint32_t native = 0;
                    for (std::uint32_t l = 0; l < call.tileCount; l++) {
                        const TileRecord* record = at(d.tileRecords, std::size_t{call.firstTile} + l);
                        // A tile without a record counts as not native. Of three tiles with two
                        // native ones, native ends at 2 and the call gets someNativeColor.
                        native += record != nullptr && record->samplerClass != 0 ? 1 : 0;
                    }
                    // Zero tiles must be tested first, since 0 == 0 would otherwise colour a call
                    // without textures as all native.
                    color = call.tileCount == 0        ? greyColor
                            : native == call.tileCount ? allNativeColor
                            : native > 0               ? someNativeColor
                                                       : noNativeColor;
                } else if (viewTransformGroups && projection.usesViewport()) {
                    // The group is found in two steps, from the call's lowest world index to a
                    // group index and from there to the record. If either is missing, the call is
                    // coloured as having no group.
                    const std::uint32_t* group = at(d.worldGroupIndices, call.minWorldIndex);
                    const TransformGroup* record = group != nullptr ? at(d.transformGroups, *group) : nullptr;
                    color = transformGroupHighlight(record != nullptr ? record->identifier : 0xFFFFFFFFu,
                                                    call.minWorldIndex);
                }
                call.reserved2 = color;
            }
        }
    }
}

// Draws the whole panel for one frame. The controls come first, then highlights, statistics,
// warnings and at last the tree, because each later part depends on state set by the earlier ones.
// modCreated tells the caller whether modRecord was filled in this frame; otherwise modRecord is
// left untouched.
void RendererInspector::drawDebuggerWindow(const VI& vi, Workload& workload, const TileCopyMap& tileCopies,
                                           TextureCache* textureCache, DrawCallModRecord& modRecord,
                                           bool& modCreated) {
    modCreated = false;
    ImGui::BeginChild("##debugger", ImVec2(0, 0), false, 0);
    // Key repeat is on, so holding F4 keeps toggling the pause.
    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(sdlScancodeF4, true))
        paused = !paused;

    // Made signed, so that an empty workload gives a slider maximum of -1 rather than a huge
    // unsigned number.
    const auto pairCount = static_cast<std::int32_t>(workload.framebufferPairCount);
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, pairCount - 1, "%d");
    // The slider does not correct a value the user is not editing, so a selection from a larger
    // workload is cut down here: 5 becomes 2 with three pairs, and -1 with none.
    viewFramebuffer = std::min(viewFramebuffer, pairCount - 1);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();
    const std::uint32_t calls = drawCallCount(workload);
    // Unlike in the framebuffer slider, the highest value is the count itself and not the last
    // index.
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, static_cast<int>(calls), "%d");
    viewDrawCall = std::min(viewDrawCall, static_cast<std::int32_t>(calls));
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::NewLine();

    // Placed after the controls, so that this frame's choices take effect, and before the tree, so
    // that hover colours set in drawPair are the last to be written.
    applyHighlights(workload);
    std::uint32_t triangles = 0;
    std::uint32_t synchronizations = 0;
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
        const FramebufferPair& pair = workload.framebufferPairs[i];
        // Each pair that changes framebuffers counts once, and so does the last pair, whatever its
        // flag. Three pairs with the flag only on the first give 2.
        if (pair.framebuffersChanged != 0 || i + 1 == workload.framebufferPairCount) synchronizations++;
        for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            for (std::uint32_t k = 0; k < projection.drawCallCount; k++) triangles += projection.drawCalls[k].triangleCount;
        }
    }
    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", calls);
    ImGui::Text("Triangles: %u", triangles);
    ImGui::Text("Framebuffer Pairs: %u", workload.framebufferPairCount);
    ImGui::Text("RDRAM Synchronizations: %u", synchronizations);
    ImGui::NewLine();

    // Checkbox returns true only in the frame of a change, so the camera is set up once when it is
    // switched on and later drags are not reset.
    if (ImGui::Checkbox("Free Camera Enabled", &freeCameraEnabled) && freeCameraEnabled)
        enableFreeCameraFromPairs(workload);

    openNext(false);
    if (ImGui::CollapsingHeader("VI")) {
        ImGui::Indent();
        drawLines(viLines(vi));
        ImGui::Unindent();
    }
    drawWarnings(workload);

    const DrawData& d = workload.drawData;
    // The empty case returns before openNext, because a state set for a header that is never drawn
    // would fall on the next one.
    const auto section = [this](const char* title, std::size_t count, const auto& line) {
        if (count == 0) return;
        openNext(false);
        if (!ImGui::CollapsingHeader(title)) return;
        ImGui::Indent();
        for (std::size_t i = 0; i < count; i++) ImGui::TextUnformatted(line(i).c_str());
        ImGui::Unindent();
    };
    const auto f = [](float value) { return static_cast<double>(value); };
    section("Fog", d.fogRecords.size(), [&](std::size_t i) {
        return formatText("Fog #%zu: Mul %f Offset %f", i, f(d.fogRecords[i].multiplier), f(d.fogRecords[i].offset));
    });
    section("Lights", d.lightRecords.size(), [&](std::size_t i) {
        const LightRecord& l = d.lightRecords[i];
        return formatText("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i,
                          f(l.position[0]), f(l.position[1]), f(l.position[2]), f(l.color[0]), f(l.color[1]),
                          f(l.color[2]), f(l.colorCopy[0]), f(l.colorCopy[1]), f(l.colorCopy[2]),
                          static_cast<unsigned>(l.attenuation[0]), static_cast<unsigned>(l.attenuation[1]),
                          static_cast<unsigned>(l.attenuation[2]));
    });
    section("LookAt", d.lookAtRecords.size(), [&](std::size_t i) {
        const LookAtRecord& l = d.lookAtRecords[i];
        return formatText("LookAt #%zu: X %f %f %f Y %f %f %f", i, f(l.x[0]), f(l.x[1]), f(l.x[2]), f(l.y[0]),
                          f(l.y[1]), f(l.y[2]));
    });

    ImGui::NewLine();
    for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++)
        drawPair(workload, i, tileCopies, textureCache, modRecord, modCreated);
    ImGui::EndChild();
    // Cleared only once the tree has been drawn, so that each node on the path could see the
    // request. drawWarnings runs before the pairs, so a click there takes effect in the same
    // frame.
    focusRequest = false;
}

// Makes each warning a link to the draw call it concerns. A message of kind 2 names the call
// directly; for kind 0, index0 is a load operation, and for the rest it is a tile, and the owning
// call has to be searched for.
void RendererInspector::drawWarnings(const Workload& workload) {
    if (workload.messages.empty()) return;
    openNext(false);
    if (!ImGui::CollapsingHeader("Warnings")) return;
    for (std::size_t w = 0; w < workload.messages.size(); w++) {
        const DebugMessage& message = workload.messages[w];
        // Keyed by position, because two messages with the same text would otherwise share one
        // ImGui id.
        ImGui::PushID(static_cast<int>(w));
        if (ImGui::Selectable(message.text.c_str())) {
            if (message.kind == 2) {
                focus = {message.index0, message.index1, message.index2};
                selectedLoadOperation = -1;
                selectedTextureTile = -1;
                focusRequest = true;
            } else {
                const bool load = message.kind == 0;
                for (std::uint32_t i = 0; i < workload.framebufferPairCount; i++) {
                    const FramebufferPair& pair = workload.framebufferPairs[i];
                    for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
                        const Projection& projection = pair.projections[j];
                        for (std::uint32_t k = 0; k < projection.drawCallCount; k++) {
                            const DrawCallRecord& call = projection.drawCalls[k];
                            const std::uint32_t first = load ? call.firstLoadOperation : call.firstTile;
                            const std::uint32_t count = load ? call.loadOperationCount : call.tileCount;
                            // A call owns the half-open range from first: with first 10 and count
                            // 3 it owns 10, 11 and 12. The search does not stop at a match, so if
                            // several calls share the item, the last one gets the focus. Without a
                            // match, the focus is unchanged.
                            if (message.index0 < first || message.index0 >= first + count) continue;
                            (load ? selectedLoadOperation : selectedTextureTile) =
                                static_cast<std::int32_t>(message.index0);
                            focus = {i, j, k};
                            focusRequest = true;
                        }
                    }
                }
            }
        }
        ImGui::PopID();
    }
}

// Draws one pair with its operations, projections and calls. Hovering a header colours everything
// beneath it, whether folded or not: a folded header colours the calls itself, an open one hands
// the hover down. Each way out must undo its PushID and Indent, or the ids and layout of later
// items shift.
void RendererInspector::drawPair(Workload& workload, std::uint32_t i, const TileCopyMap& tileCopies,
                                 TextureCache* textureCache, DrawCallModRecord& modRecord, bool& modCreated) {
    FramebufferPair& pair = workload.framebufferPairs[i];
    const DrawData& d = workload.drawData;
    ImGui::PushID(static_cast<int>(i));
    openNext(i == focus.pair);
    const bool open = ImGui::CollapsingHeader(framebufferPairLabel(i).c_str());
    // Asked straight after the header, because IsItemHovered refers to the last item drawn.
    const bool pairHovered = ImGui::IsItemHovered();
    if (!open) {
        if (pairHovered) {
            for (std::uint32_t j = 0; j < pair.projectionCount; j++) hoverProjection(pair.projections[j]);
        }
        ImGui::PopID();
        return;
    }
    ImGui::Indent();
    drawLines(framebufferPairLines(pair));
    const std::vector<FramebufferOperation> lists[2] = {pair.operations, pair.postOperations};
    for (std::uint32_t list = 0; list < 2; list++) {
        if (lists[list].empty()) continue;
        openNext(false);
        if (!ImGui::TreeNode(list == 0 ? "Framebuffer Operations(Start)" : "Framebuffer Operations(End)")) continue;
        for (std::size_t o = 0; o < lists[list].size(); o++) {
            const FramebufferOperation& operation = lists[list][o];
            openNext(false);
            // The index serves as the id in pointer form, which keeps the node's identity apart
            // from its label.
            const bool nodeOpen = ImGui::TreeNode(reinterpret_cast<void*>(o), "Operation #%zu", o);
            ImGui::SameLine();
            ImGui::TextUnformatted(framebufferOperationName(operation.kind).c_str());
            if (nodeOpen) {
                drawLines(framebufferOperationLines(operation));
                ImGui::TreePop();
            }
        }
        ImGui::TreePop();
    }
    for (std::uint32_t j = 0; j < pair.projectionCount; j++) {
        Projection& projection = pair.projections[j];
        ImGui::PushID(static_cast<int>(j));
        openNext(i == focus.pair && j == focus.projection);
        const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel(workload, i, j).c_str());
        // Includes the hover of the pair, so that it reaches the calls of open projections too.
        const bool projectionHovered = ImGui::IsItemHovered() || pairHovered;
        if (!projectionOpen) {
            if (projectionHovered) hoverProjection(projection);
            ImGui::PopID();
            continue;
        }
        ImGui::Indent();
        const IntRect& s = projection.scissorUnion;
        ImGui::Text("Scissor: %d %d %d %d", s.left, s.top, s.right, s.bottom);
        ImGui::NewLine();
        const std::uint32_t t = projection.transformIndex;
        // Both arrays are tested here because they are read directly; the matrices and groups
        // below go through at and are left out individually when missing.
        if (projection.usesViewport() && t < d.viewports.size() && t < d.clipRatios.size()) {
            const ViewportRecord& v = d.viewports[t];
            const auto& c = d.clipRatios[t];
            const auto r = viewportRect(v.scale, v.translation, c);
            const auto g = [](float value) { return static_cast<double>(value); };
            ImGui::Text("Viewport Scale: %f %f %f", g(v.scale[0]), g(v.scale[1]), g(v.scale[2]));
            ImGui::Text("Viewport Translate: %f %f %f", g(v.translation[0]), g(v.translation[1]), g(v.translation[2]));
            ImGui::Text("Viewport Clip Ratios: %d %d %d %d", c[0], c[1], c[2], c[3]);
            ImGui::Text("Viewport Rect: %d %d %d %d", r[0], r[1], r[2], r[3]);
            const std::uint32_t* group = at(d.projectionGroupIndices, t);
            const TransformGroup* record = group != nullptr ? at(d.transformGroups, *group) : nullptr;
            ImGui::TextUnformatted(("Matrix group: " + (record != nullptr ? transformGroupText(*record) : "none")).c_str());
            if (const Matrix* m = at(d.viewMatrices, t)) drawMatrix("View (estimate):", *m);
            if (const Matrix* m = at(d.projectionMatrices, t)) drawMatrix("Projection (estimate):", *m);
            if (const Matrix* m = at(d.viewProjectionMatrices, t)) drawMatrix("Merged projection (RSP):", *m);
            ImGui::NewLine();
        }
        for (std::uint32_t k = 0; k < projection.drawCallCount; k++) {
            ImGui::PushID(static_cast<int>(k));
            const bool focused = i == focus.pair && j == focus.projection && k == focus.call;
            openNext(focused);
            const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(k)).c_str());
            // Scrolls the header just drawn to the top of the panel. This happens only during a
            // request, so the user can scroll freely afterwards.
            if (focusRequest && focused) ImGui::SetScrollHereY(0.0f);
            // Runs after applyHighlights has repainted the calls in this frame, so the hover
            // colour remains.
            if (ImGui::IsItemHovered() || projectionHovered) setHover(workload, i, j, k);
            if (callOpen) drawCall(workload, i, j, k, tileCopies, textureCache, modRecord, modCreated);
            ImGui::PopID();
        }
        ImGui::Unindent();
        ImGui::PopID();
    }
    ImGui::Unindent();
    ImGui::PopID();
}

// Draws the details of one call, which must exist in the workload. Data that the call refers to by
// index lies in shared arrays of the draw data, so each range is checked and the listing stops at
// the first missing entry. The id scope of the call is set by drawPair, which lets the labels here
// repeat from call to call.
void RendererInspector::drawCall(Workload& workload, std::uint32_t i, std::uint32_t j, std::uint32_t k,
                                 const TileCopyMap& tileCopies, TextureCache* textureCache,
                                 DrawCallModRecord& modRecord, bool& modCreated) {
    const FramebufferPair& pair = workload.framebufferPairs[i];
    const Projection& projection = pair.projections[j];
    const DrawCallRecord& call = projection.drawCalls[k];
    const DrawData& d = workload.drawData;
    const auto word0 = static_cast<std::uint32_t>(call.combine);
    const auto word1 = static_cast<std::uint32_t>(call.combine >> 32);
    const auto otherLow = static_cast<std::uint32_t>(call.otherMode);
    const auto otherHigh = static_cast<std::uint32_t>(call.otherMode >> 32);
    ImGui::Indent();

    if (ImGui::Button("Create draw call mod")) {
        modRecord = drawCallModRecord(call, d.textureRecords);
        modCreated = true;
    }
    if (call.dirtyFlags != 0) {
        ImGui::TextUnformatted("Draw Attributes Changed");
        ImGui::Indent();
        for (std::uint32_t bit = 0; bit <= 28; bit++) {
            // The shift binds tighter than the mask, so this tests a single bit: flags of 5 name
            // attributes 0 and 2.
            if ((call.dirtyFlags >> bit & 1) != 0) ImGui::TextUnformatted(drawAttributeName(bit));
        }
        ImGui::Unindent();
    }
    if (projection.kind == 3) drawLines(rectangleLines(call));
    ImGui::NewLine();
    ImGui::Text("Triangle count: %u", call.triangleCount);

    if (projection.usesViewport()) {
        ImGui::Text("Face Indices Start: %u", call.triangleIndexStart);
        openNext(false);
        if (ImGui::TreeNode("Vertex contents")) {
            const auto g = [](float value) { return static_cast<double>(value); };
            // Three indices per triangle: a start of 30 with 2 triangles lists entries 30 to 35.
            for (std::uint32_t l = call.triangleIndexStart; l < call.triangleIndexStart + 3 * call.triangleCount; l++) {
                const std::uint32_t* face = at(d.faceIndices, l);
                // Stops at the first vertex that lies outside the tested arrays. The other
                // per-vertex arrays read below are taken to run parallel to these.
                if (face == nullptr || *face >= d.positions.size() || *face >= d.screenPositions.size() ||
                    *face >= d.clipPositions.size() || *face >= d.lookAtIndices.size()) {
                    break;
                }
                const std::uint32_t v = *face;
                const Float3& p = d.positions[v];
                const Float2& tc = d.texcoords[v];
                const auto& c = d.colors[v];
                const Vector4& tf = d.clipPositions[v];
                const Vector4& sc = d.screenPositions[v];
                ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u "
                            "WORLD %u FOG %u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f "
                            "%0.2f %0.4f",
                            l, v, g(p[0]), g(p[1]), g(p[2]), g(tc[0]), g(tc[1]), c[0], c[1], c[2], c[3],
                            d.projectionIndices[v], d.worldIndices[v], d.fogIndices[v], d.lightIndices[v],
                            d.lightCounts[v], d.lookAtIndices[v], g(tf[0]), g(tf[1]), g(tf[2]), g(tf[3]), g(sc[0]),
                            g(sc[1]), g(sc[2]));
            }
            ImGui::TreePop();
        }
        openNext(false);
        // The fixed first text is the id and the second is the label, so the node stays open when
        // the indices in its label change. The tree nodes for loads, tiles and modes below use the
        // same form.
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", call.minWorldIndex,
                            call.maxWorldIndex)) {
            // A missing address is shown as 0 and a missing group as "none", while a missing
            // matrix is left out.
            const auto matrix = [&d](const char* which, std::uint32_t w) {
                const std::uint32_t* segmented = at(d.worldMatrixAddresses, w);
                const std::uint32_t* physical = at(d.worldMatrixPhysicalAddresses, w);
                const std::uint32_t* group = at(d.worldGroupIndices, w);
                const TransformGroup* record = group != nullptr ? at(d.transformGroups, *group) : nullptr;
                ImGui::Text("%s matrix segmented address: 0x%08X", which, segmented != nullptr ? *segmented : 0u);
                ImGui::Text("%s matrix physical address: 0x%08X", which, physical != nullptr ? *physical : 0u);
                ImGui::TextUnformatted((std::string(which) + " matrix group: " +
                                        (record != nullptr ? transformGroupText(*record) : "none"))
                                           .c_str());
                if (const Matrix* m = at(d.worldMatrices, w)) drawMatrix((std::string(which) + " matrix:").c_str(), *m);
            };
            matrix("Min", call.minWorldIndex);
            matrix("Max", call.maxWorldIndex);
            ImGui::TreePop();
        }
        ImGui::NewLine();
    } else {
        openNext(false);
        if (ImGui::TreeNode("Triangle contents")) {
            const auto g = [](float value) { return static_cast<double>(value); };
            // These vertices are not indexed: three consecutive entries make a triangle, matching
            // the lookup in pickCallIndices.
            for (std::uint32_t l = call.rectIndexStart; l < call.rectIndexStart + 3 * call.triangleCount; l++) {
                if (l >= d.rdpPositions.size() || l >= d.rdpTexcoords.size() || l >= d.rdpColors.size()) break;
                const Vector4& p = d.rdpPositions[l];
                const Float2& tc = d.rdpTexcoords[l];
                const Vector4& c = d.rdpColors[l];
                ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", l, g(p[0]),
                            g(p[1]), g(p[2]), g(p[3]), g(tc[0]), g(tc[1]), g(c[0]), g(c[1]), g(c[2]), g(c[3]));
            }
            ImGui::TreePop();
        }
    }

    for (std::uint32_t l = 0; l < call.loadOperationCount; l++) {
        const std::size_t index = std::size_t{call.firstLoadOperation} + l;
        const LoadOperation* load = at(d.loadOperations, index);
        if (load == nullptr) break;
        ImGui::PushID(static_cast<int>(l));
        // Compared as signed 64-bit values, so that the -1 for no selection cannot turn into a
        // large unsigned index. The selection is an index into the shared array, not the position
        // within the call.
        const bool focused = static_cast<std::int64_t>(index) == selectedLoadOperation;
        openNext(focused);
        const bool open = ImGui::TreeNode("Load operation", "Load operation #%d:", static_cast<int>(l));
        if (focusRequest && focused) ImGui::SetScrollHereY(0.0f);
        if (open) {
            ImGui::Indent();
            drawLines(loadOperationLines(*load));
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    // The shift for a new replacement comes from the call's high mode word and is handed on to
    // replaceTexture when the user picks a file.
    const std::int32_t shift = replacementShiftFor(otherHigh);
    for (std::uint32_t l = 0; l < call.tileCount; l++) {
        const std::size_t index = std::size_t{call.firstTile} + l;
        const TextureRecord* tile = at(d.textureRecords, index);
        if (tile == nullptr) break;
        ImGui::PushID(static_cast<int>(l));
        const bool focused = static_cast<std::int64_t>(index) == selectedTextureTile;
        openNext(focused);
        const bool open = ImGui::TreeNode("Texture tile", "Texture tile #%d:", static_cast<int>(l));
        if (focusRequest && focused) ImGui::SetScrollHereY(0.0f);
        if (open) {
            ImGui::Indent();
            drawLines(textureTileLines(*tile));
            // A tile that comes from a framebuffer shows the copy found under its hash, if there
            // is one; only other tiles get the replacement panel.
            if (tile->fromFramebuffer != 0) {
                if (const auto copy = tileCopies.find(tile->hash); copy != tileCopies.end()) {
                    const TileCopy& c = copy->second;
                    openNext(false);
                    if (ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(c.id))) {
                        ImGui::Text("Address %u / 0x%X", c.address, c.address);
                        ImGui::Text("Left %u", c.left);
                        ImGui::Text("Top %u", c.top);
                        ImGui::Text("Width %u", c.width);
                        ImGui::Text("Height %u", c.height);
                        ImGui::TreePop();
                    }
                }
            } else {
                drawTexturePanel(textureCache, tile->hash, shift);
            }
            if (ImGui::Button("Dump TMEM")) {
                if (textureCache == nullptr) {
                    std::fprintf(stderr, "Dump TMEM: the renderer has no texture cache\n");
                } else {
                    // The workload identifier is passed on as the frame number for the cache
                    // lookup.
                    dumpTmem(*textureCache, tile->hash, workload.identifier, saveFile);
                }
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }

    openNext(false);
    if (ImGui::TreeNode("Combine", "Combine: %u %u", word0, word1)) {
        for (std::uint32_t cycle = 0; cycle < 2; cycle++) {
            ImGui::Text("Cycle #%u:", cycle);
            ImGui::Indent();
            ImGui::Text("Color: %s", describeColorCombiner(word0, word1, cycle).c_str());
            ImGui::Text("Alpha: %s", describeAlphaCombiner(word0, word1, cycle).c_str());
            ImGui::Unindent();
        }
        ImGui::TreePop();
    }
    openNext(false);
    if (ImGui::TreeNode("Other mode low", "Other mode low: %u", otherLow)) {
        // Takes the whole 64-bit mode, whereas the lines for the high part take only the upper
        // word.
        drawLines(otherModeLowLines(call.otherMode));
        ImGui::TreePop();
    }
    openNext(false);
    if (ImGui::TreeNode("Other mode high", "Other mode high: %u", otherHigh)) {
        drawLines(otherModeHighLines(otherHigh));
        ImGui::TreePop();
    }
    openNext(false);
    if (ImGui::TreeNode("Geometry mode", "Geometry mode: %u", call.geometryMode)) {
        drawLines(geometryModeLines(call.geometryMode, call.cullBothMask, call.smoothShadingBit));
        ImGui::TreePop();
    }
    drawLines(drawColorLines(call, pair.colorSize));

    // Both buttons are drawn before either result is tested. Calling them inside the condition
    // would skip the second one in the frame where the first is clicked.
    const bool pixel = ImGui::Button("Dump Pixel Shader");
    const bool vertex = ImGui::Button("Dump Vertex Shader");
    if (pixel || vertex) dumpShader(call, pixel, saveFile);
    ImGui::Unindent();
}

// Shows the hash of a texture and, if a loaded pack replaces it, the settings of that replacement.
// The order matters: the modals are drawn before the early return, so they also appear for
// textures that have no replacement yet.
void RendererInspector::drawTexturePanel(TextureCache* textureCache, std::uint64_t hash, std::int32_t shift) {
    char digits[64];
    // Padded to 16 digits, so 0xab becomes 00000000000000ab. The clipboard gets these digits
    // without the 0x prefix.
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    ImGui::Text("Hash: 0x%s", digits);
    if (textureCache == nullptr) {
        ImGui::TextUnformatted("No texture cache: the renderer runs without textures.");
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button("Replace")) {
        const std::string popup = replaceTexture(*textureCache, hash, shift, openFile);
        // Opened in the same id scope as the modals below, as ImGui needs to match the two.
        if (!popup.empty()) ImGui::OpenPopup(popup.c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) ImGui::SetClipboardText(digits);
    // Called on every frame and not just after the click, because an ImGui modal stays visible
    // only while it keeps being drawn. In the close labels, the part after ## is not displayed and
    // only keeps the ids distinct.
    const auto modal = [](const char* name, const char* text, const char* close) {
        if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
        ImGui::TextUnformatted(text);
        if (ImGui::Button(close)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    };
    modal(replaceError, "The texture must be relative to the current texture pack's directory.", "Close##replaceError");
    modal(replaceOutdated,
          "The texture database must be upgraded before being able to do manual replacements (use the texture "
          "hasher tool).",
          "Close##replaceOutdated");
    modal(replaceDirectoryOnly, "Textures can only be replaced when loading a texture pack as a single directory.",
          "Close##replaceDirectoryOnly");

    bool found = false;
    bool editable = false;
    ReplacementEntry entry;
    {
        // Held only for the lookup. The entry is copied, so nothing below refers to the map after
        // the lock is gone, and the setters run without it.
        const std::lock_guard lock(textureCache->packMutex);
        const ReplacementMap& map = textureCache->slotMap.replacementMap;
        editable = map.directoryEditable;
        // Searches from the last pack to the first and stops at the first match, so later packs
        // win: if packs 0 and 2 both hold the hash, the entry of pack 2 is shown.
        for (auto pack = map.packs.rbegin(); pack != map.packs.rend() && !found; ++pack) {
            if (const auto it = pack->index.find(hash); it != pack->index.end()) {
                entry = it->second;
                found = true;
            }
        }
    }
    if (!found) return;
    // The settings stay visible but cannot be changed unless the pack is an editable directory.
    ImGui::BeginDisabled(!editable);
    ImGui::Text("Replacement: %s", entry.path.c_str());
    // The combo index is cast straight to the enum, so the order of both name lists must follow
    // the numeric values of ReplacementShift and ReplacementOperation.
    static constexpr const char* shifts[] = {"None", "Half", "Auto"};
    static constexpr const char* operations[] = {"Preload", "Stream", "Stall", "Auto"};
    int ownShift = static_cast<int>(entry.shift);
    // Combo returns true only when the user picks an entry, so the cache is not updated on every
    // frame.
    if (ImGui::Combo("Shift", &ownShift, shifts, 3))
        textureCache->setReplacementShift(hash, static_cast<ReplacementShift>(ownShift));
    int ownOperation = static_cast<int>(entry.operation);
    if (ImGui::Combo("Operation", &ownOperation, operations, 4))
        textureCache->setReplacementOperation(hash, static_cast<ReplacementOperation>(ownOperation));
    ImGui::EndDisabled();
    if (!editable) ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
}

}  // namespace Kiln
