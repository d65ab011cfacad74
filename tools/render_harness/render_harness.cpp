/*
 * Replays display lists and RDP command ranges from a 4 MiB RAM capture through the renderer's
 * interpreter and reports what they produced as JSON, text, PPM images or the RAM afterwards.
 * `run` parses the options, loads the capture as host-order words, and passes it either to the
 * windowed application or to `runSession`, which owns the interpreter session and its State. The
 * JSON and text builders read that State directly, so `runSession` calls them while the session is
 * alive and returns plain copies in a RunResult. `run` writes its output files from those copies
 * afterwards. Problems travel as Failure values up to `run`, which prints them and picks the exit
 * code.
 */
#include "tools/render_harness/render_harness.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "render/core/testing/render_thread_fixture.h"
#include "render/tools/tools.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/render_harness/harness_application.h"
#include "tools/render_harness/harness_device.h"

namespace zvk::render_harness {

namespace {

using nlohmann::json;

// The width is fixed at eight digits, so the ten characters and the terminator fit the buffer for
// any value: 0x1000 becomes "0x00001000".
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

/// Decimal or 0x-hexadecimal, 32 bits, the whole text.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    // Without a prefix the text is decimal even with leading zeros, so "010" is 10. The prefix
    // counts only when something follows it: "0x1F" is cut to "1F" and read as 31, while a bare
    // "0x" stays decimal, stops at the x and is refused.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    // from_chars skips no spaces and takes no sign for an unsigned value. It reports an overflow
    // such as 0x100000000 as an error and stops quietly at the first foreign character, which is
    // why the end pointer is checked as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// A decimal integer of at least -1 (the debugger's "none").
std::optional<std::int32_t> parseView(std::string_view text) {
    // The signed type lets from_chars take a leading minus: "-1" passes, "-2" fails the lower
    // bound, and "0x1" fails because parsing stops at the x.
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < -1) return std::nullopt;
    return value;
}

/// A physical RAM offset from a physical, KSEG0 or KSEG1 address.
std::uint32_t physical(std::uint32_t address) {
    // The top three bits select the segment, so 0x80001000 and 0xA0001000 both give 0x1000. An
    // address in another segment is returned unchanged and is then large enough to fail the
    // callers' RAM bounds.
    const std::uint32_t segment = address & 0xE0000000u;
    return segment == 0x80000000u || segment == 0xA0000000u ? address & 0x1FFFFFFFu : address;
}

// Turns the option's text into a task whose start is a RAM offset. The end stays 0 because a
// display list ends by its own commands and `runSession` does not read that field for it.
std::variant<Task, Failure> displayListTask(const std::string& text) {
    const auto address = parseNumber(text);
    if (!address) {
        return Failure{"bad display-list address " + text};
    }
    const std::uint32_t offset = physical(*address);
    // At least one 8-byte command has to fit, so with 4 MiB of RAM the last accepted offset is
    // 0x3FFFF8. Subtracting from the constant, rather than adding to the offset, keeps an address
    // near 0xFFFFFFFF from wrapping round past the check.
    if (offset > rdramSize - 8) {
        return Failure{"display-list address " + hex(*address) + " outside RAM"};
    }
    if (offset % 8 != 0) {
        return Failure{"display-list address " + hex(*address) + " not 8-byte aligned"};
    }
    return Task{true, offset, 0};
}

// Both halves go through `parseNumber`, so they may mix decimal, hexadecimal and segment
// addresses. A missing colon leaves both empty and ends in the same message as a malformed number.
std::variant<Task, Failure> rdpTask(const std::string& text) {
    const std::size_t colon = text.find(':');
    const auto start = colon == std::string::npos ? std::nullopt : parseNumber(std::string_view(text).substr(0, colon));
    const auto end = colon == std::string::npos ? std::nullopt : parseNumber(std::string_view(text).substr(colon + 1));
    if (!start || !end) {
        return Failure{"bad RDP range " + text + " (want <start>:<end>)"};
    }
    const std::uint32_t first = physical(*start);
    const std::uint32_t last = physical(*end);
    // The end is exclusive, so it may equal the RAM size: 0x3FF000:0x400000 covers the last 4 KiB.
    // Equal start and end make an empty range, which is accepted.
    if (first > rdramSize || last > rdramSize) {
        return Failure{"RDP range " + text + " outside RAM"};
    }
    if (last < first) {
        return Failure{"RDP range " + text + " ends before it starts"};
    }
    return Task{false, first, last};
}

/// The Workload being recorded, or once a full sync submitted it and nothing was recorded
/// since, the submitted one.
Kiln::Workload& recordedWorkload(Kiln::State& state) {
    Kiln::Workload& current = state.currentWorkload();
    // With the submission counter still at 0 there is no finished workload to fall back on, so the
    // current one is returned even when it is empty.
    if (current.framebufferPairCount != 0 || state.submissionCounter == 0) return current;
    return state.workloadQueue->workloads[static_cast<std::size_t>(state.submittedWriteCursor)];
}

// What a session leaves behind, held by value because the State it came from is gone when `run`
// writes the files. Outputs that were not asked for stay null or empty. An empty `frame` or
// `presented` is also how a missing colour target is told to `run`, which turns it into a failure.
struct RunResult {
    std::string presetsError;  // what the presets document holds that the libraries refuse
    std::vector<std::string> refusals;  // lists refused for their call depth, which end alone
    json workload;
    json matching;
    json interpolation;
    std::string inspectorText;
    std::vector<std::uint8_t> frame;  // RGB rows
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    std::vector<std::uint8_t> presented;  // RGB rows
    std::uint32_t presentedWidth = 0;
    std::uint32_t presentedHeight = 0;
};

// What `runSession` should do and collect. The pointers borrow from the caller's options and
// presets document, which must outlive the call. The defaults record a workload and nothing else,
// which is what `runTasks` relies on when it passes an empty set.
struct SessionOptions {
    bool renderToRAM = false;
    bool wantFrame = false;
    bool wantPresent = false;
    bool wantMatching = false;
    bool wantWorkload = true;
    bool wantInspectorText = false;
    std::optional<std::uint32_t> interpolationRate;
    const std::vector<std::filesystem::path>* texturePacks = nullptr;
    bool unload = false;
    bool streamWait = false;
    const std::filesystem::path* textureDump = nullptr;
    const json* presets = nullptr;  // laid into the renderer tools' libraries first
    bool gameHooks = false;
};

/// The session's result, or why the texture packs could not be loaded or a list was abandoned.
std::variant<RunResult, Failure> runSession(std::vector<std::uint8_t>& ram, const std::vector<Task>& tasks,
                                            HarnessDevice* device, const SessionOptions& run) {
    const bool renderToRAM = run.renderToRAM;
    // The game's table runs over an 8 MiB image, as the renderer host's; the capture's RAM comes
    // back at its own size.
    struct RamSize {
        std::vector<std::uint8_t>& ram;
        std::size_t size;
        ~RamSize() { ram.resize(size); }
    };
    // Declared before the session so that it is destroyed after it: the session works on the
    // vector's memory, and the RAM shrinks back only once nothing uses it. It also runs on each
    // early return.
    std::optional<RamSize> restore;
    constexpr std::size_t gameImageSize = 0x800000;
    if (run.gameHooks && ram.size() < gameImageSize) {
        // The size has to be taken before the vector grows. The temporary's own destructor runs at
        // the end of this statement and resizes to the size the vector still has, which changes
        // nothing.
        restore.emplace(RamSize{ram, ram.size()});
        // Growing from 4 MiB to 8 MiB may move the storage, so the session must take its data
        // pointer after this line. The added upper half reads as zeros.
        ram.resize(gameImageSize, 0);
    }
    Kiln::InterpreterSession session(ram.data(), ram.size());
    std::unique_ptr<InterpolationRun> interpolation;
    // Created after the session and so destroyed before it, because its destructor still writes to
    // the session's queue.
    if (run.interpolationRate) interpolation = std::make_unique<InterpolationRun>(session.queue, *run.interpolationRate);
    Kiln::State& state = session.state;
    Kiln::Interpreter& interpreter = session.interpreter;
    RunResult result;
    // The tools as the game's renderer has them, with the document's presets in their libraries.
    Kiln::installRendererTools(state);
    // The presets are read into libraries that `installRendererTools` has just set up, so the
    // order matters. An error goes back inside the result, not as a Failure, because `run` adds
    // the file name to the message. No task has run at that point.
    if (run.presets != nullptr) {
        result.presetsError = Kiln::readPresetLibrariesJson(*run.presets, state);
        if (!result.presetsError.empty()) return result;
    }
    Kiln::EmulatorConfig emulator{};
    emulator.renderToRAM = renderToRAM ? 1 : 0;
    // The State keeps a pointer to this local, so it has to stay in scope for both runs of the
    // tasks.
    state.emulatorConfig = &emulator;
    if (device != nullptr) device->attach(state);
    if (run.textureDump != nullptr) state.setTextureDumpDirectory(*run.textureDump);

    // The game's record is built this way too, before its own handlers go over some slots.
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    state.rsp->setGBIConstants(record);
    // The interpreter is given the record's address. The same record serves each list of the
    // session that runs without the game's table.
    interpreter.setActiveGBI(&record);
    // With the game's table, a hook context over the session's State runs every list.
    struct HookCell {
        // Releases the hook context on every way out of the function. Being declared after the
        // session, it goes first, while the State the context was created over still exists.
        std::unique_ptr<zvk::graphics::HookContextCell> cell;
        ~HookCell() {
            if (cell != nullptr) zvk::graphics::destroy_game_hook_context(*cell);
        }
    } hooks;
    if (run.gameHooks) hooks.cell = zvk::graphics::create_game_hook_context(state, false, {{}, true});
    // Counts display lists run with the game's table. It is raised before use, so the first list
    // is frame 1, and it carries on through a second run of the tasks, so no number is used twice.
    std::uint64_t hookFrames = 0;

    if (device != nullptr && run.texturePacks != nullptr && !run.texturePacks->empty()) {
        std::string error;
        if (!device->loadTexturePacks(*run.texturePacks, error)) return Failure{error};
    }
    // A list past the State's recording bounds ends the run, as it ends the game's.
    std::optional<Failure> abandoned;
    // Runs the tasks in the order given, checking for a refusal after each. A fatal refusal sets
    // `abandoned` and leaves at once, without the closing flush, so the caller has to test
    // `abandoned` after every call. Other refusals are noted and the next task still runs.
    const auto runTasksOnce = [&] {
        for (const Task& task : tasks) {
            if (task.displayList && hooks.cell != nullptr) {
                // Each display list starts from a reset RSP, with the game's table as with the
                // plain one, so it cannot depend on matrices or modes an earlier list left there.
                state.rsp->reset();
                zvk::graphics::process_submitted_frame(*hooks.cell, {ram.data(), ram.size()}, ++hookFrames, {});
                zvk::graphics::install_game_hooks(*hooks.cell);
                zvk::graphics::process_display_list_task(*hooks.cell, task.start);
                if (std::optional<std::string> rejected = gameTableRefusal(task, *hooks.cell))
                    result.refusals.push_back(std::move(*rejected));
            } else if (task.displayList) {
                state.rsp->reset();
                record.resetCallback(state);
                interpreter.processDisplayLists(task.start, ram.data() + task.start);
            } else {
                // An RDP range goes straight to the RDP commands, so no RSP reset or table
                // callback comes first. The last pointer is one past the final byte.
                interpreter.processRDPLists(task.start, ram.data() + task.start, ram.data() + task.end);
            }
            if (std::optional<TaskRefusal> refusal = taskRefusal(task, state)) {
                if (refusal->fatal) {
                    abandoned = Failure{refusal->what};
                    return;
                }
                result.refusals.push_back(std::move(refusal->what));
            }
            // Submitted workloads are rendered after each task and not at the end, since they sit
            // in a ring whose entries later lists record over.
            if (interpolation != nullptr) interpolation->renderSubmitted();
        }
        // A list without a full sync leaves its last draw pending: it is closed as a full sync would.
        state.flushDrawCall();
    };
    runTasksOnce();
    if (abandoned) return *abandoned;
    // The outputs are of the last run only, the matching and the display frames too.
    std::uint64_t firstSubmission = 1;
    // The tasks run a second time when the first run was only preparation. With `unload`, the
    // first run draws with the texture packs and the second without them. With `streamWait`, the
    // first run causes the textures to be requested and the second draws with what the stream
    // workers delivered.
    if ((run.unload || run.streamWait) && device != nullptr) {
        if (run.unload) {
            device->unloadTexturePacks();
        } else {
            device->waitForStreaming();
        }
        // Marks where the second run's submissions begin: if the first run submitted 3 workloads
        // this is 4, and `matchingJson` then leaves out submissions 1 to 3 although they may still
        // be in the ring.
        firstSubmission = state.submissionCounter + 1;
        if (interpolation != nullptr) {
            // The old run has to be destroyed before the new one is built. A plain assignment
            // would construct the new one first, and the old one's destructor would then clear the
            // queue's presentation pointer and running flag that the new one had just set.
            interpolation.reset();
            interpolation = std::make_unique<InterpolationRun>(session.queue, *run.interpolationRate);
        }
        runTasksOnce();
        if (abandoned) return *abandoned;
    }
    const bool wantFrame = run.wantFrame;
    const bool wantPresent = run.wantPresent;
    if (run.wantWorkload) result.workload = workloadJson(state);
    if (run.wantInspectorText) result.inspectorText = inspectorText(state);
    if (run.wantMatching) result.matching = matchingJson(*state.workloadQueue, firstSubmission);
    if (interpolation != nullptr) result.interpolation = interpolation->toJson();
    // Reads the last submitted workload, not the one being recorded, so a list without a full sync
    // gives no frame. The submission counter guards against reading a ring entry that was never
    // filled.
    if (wantFrame && device != nullptr && state.submissionCounter != 0) {
        const Kiln::Workload& submitted =
            state.workloadQueue->workloads[static_cast<std::size_t>(state.submittedWriteCursor)];
        // Walks from the last pair to the first: a count of 3 visits 2, 1, 0, and the test before
        // the decrement keeps the unsigned index from wrapping when there are no pairs.
        for (std::uint32_t i = submitted.framebufferPairCount; i-- > 0;) {
            const Kiln::FramebufferPair& pair = submitted.framebufferPairs[i];
            const Kiln::Framebuffer* framebuffer = state.framebufferManager.find(pair.colorAddress);
            // Pairs whose colour address has no known framebuffer are passed over. The first pair
            // that has one decides the outcome, even when its read fails; the frame then stays
            // empty and `run` reports it.
            if (framebuffer == nullptr) continue;
            // The width comes from the pair and the height from the framebuffer, since `readColor`
            // needs to be told how many rows to return.
            if (device->readColor(state, pair, framebuffer->height, result.frame)) {
                result.frameWidth = pair.colorWidth;
                result.frameHeight = framebuffer->height;
            }
            break;
        }
    }
    if (wantPresent && device != nullptr &&
        !device->present(state, result.presented, result.presentedWidth, result.presentedHeight)) {
        // Rows left by a failed present are dropped, because `run` takes a non-empty buffer as
        // success.
        result.presented.clear();
    }
    return result;
}

// Writes a binary PPM. The rows must hold exactly width x height x 3 bytes to agree with the
// header; that is not checked here.
bool writePPM(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << zvk::diagnostics::ppm_header(width, height);
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    // Flushing first brings buffered write errors to light before the state is tested. A file that
    // could not be opened also ends here as false, since the writes before it do nothing on a
    // failed stream.
    return static_cast<bool>(out.flush());
}

/// Host-order words back into the console's byte order.
bool writeConsoleOrder(const std::filesystem::path& path, const std::vector<std::uint8_t>& ram) {
    // The swap is done on a copy, so the caller's RAM stays in host order.
    std::vector<std::uint8_t> bytes(ram);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        // Reverses the four bytes of a word: 11 22 33 44 becomes 44 33 22 11. It is the same swap
        // `readCapture` does and undoes it exactly. The loop's bound leaves a tail shorter than a
        // word as it is.
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Rectangles are written as arrays in the order left, top, right, bottom, in whatever units the
// record holds.
json rect(const Kiln::IntRect& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

// The braces become a JSON object because each element is a pair that begins with a string. An
// element of another shape would silently turn the whole record into an array.
json drawJson(const Kiln::DrawCallRecord& d) {
    return {
        {"drawIndex", d.drawIndex},
        {"minWorldIndex", d.minWorldIndex},
        {"maxWorldIndex", d.maxWorldIndex},
        {"triangleCount", d.triangleCount},
        {"quadWords", d.quadWords},
        {"keyWord", d.keyWord},
        {"stateWords", d.stateWords},
        {"rect", rect(d.rect)},
        {"rectValues", d.rectValues},
        {"rectOrigins", d.rectOrigins},
        {"scissor", rect(d.scissor)},
        {"scissorOrigins", d.scissorOrigins},
        {"combine", d.combine},
        {"otherMode", d.otherMode},
        {"primColor", d.primColor},
        {"primLOD", d.primLOD},
        {"primDepth", d.primDepth},
        {"envColor", d.envColor},
        {"fogColor", d.fogColor},
        {"blendColor", d.blendColor},
        {"keyCenter", d.keyCenter},
        {"keyScale", d.keyScale},
        {"convert", d.convert},
        {"hookValue", d.hookValue},
        {"hookIndex", d.hookIndex},
        {"extraParams", d.extraParams},
        {"fillColor", d.fillColor},
        {"firstTile", d.firstTile},
        {"tileCount", d.tileCount},
        {"firstLoadOperation", d.firstLoadOperation},
        {"loadOperationCount", d.loadOperationCount},
        {"rectFlag", d.rectFlag},
        {"scissorMode", d.scissorMode},
        {"textureOn", d.textureOn},
        {"textureTile", d.textureTile},
        {"textureLevels", d.textureLevels},
        {"noNearClipping", d.noNearClipping},
        {"geometryMode", d.geometryMode},
        {"cullBothMask", d.cullBothMask},
        {"smoothShadingBit", d.smoothShadingBit},
        {"vertexTestMode", d.vertexTestMode},
        {"vertexTestIndex", d.vertexTestIndex},
        {"extendedRDPFlags", d.extendedRDPFlags},
        {"dirtyFlags", d.dirtyFlags},
        {"material", Kiln::writeMaterialDescriptionJson(d.material)},
        {"interpolationEnabled", d.interpolationEnabled},
    };
}

json pairJson(const Kiln::FramebufferPair& pair) {
    json projections = json::array();
    // The count says how many entries are in use and the array's size keeps the index in bounds,
    // so the loop stops at the lower of the two. The draws inside each projection are limited in
    // the same way.
    for (std::uint32_t p = 0; p < pair.projectionCount && p < pair.projections.size(); p++) {
        const Kiln::Projection& projection = pair.projections[p];
        json draws = json::array();
        for (std::uint32_t d = 0; d < projection.drawCallCount && d < projection.drawCalls.size(); d++) {
            draws.push_back(drawJson(projection.drawCalls[d]));
        }
        projections.push_back({{"kind", projection.kind},
                               {"transformIndex", projection.transformIndex},
                               {"scissorUnion", rect(projection.scissorUnion)},
                               {"draws", std::move(draws)}});
    }
    return {{"colorAddress", pair.colorAddress},
            {"colorFormat", pair.colorFormat},
            {"colorSize", pair.colorSize},
            {"colorWidth", pair.colorWidth},
            {"depthAddress", pair.depthAddress},
            {"flags", pair.flags},
            {"endReason", pair.endReason},
            {"displayListAddress", pair.displayListAddress},
            {"drawCount", pair.drawCount},
            {"fillRectanglesOnly", pair.fillRectanglesOnly},
            {"depthRead", pair.depthRead},
            {"depthWrite", pair.depthWrite},
            {"scissorUnion", rect(pair.scissorUnion)},
            {"drawnRect", rect(pair.drawnRect)},
            {"depthWrittenRect", rect(pair.depthWrittenRect)},
            {"projections", std::move(projections)}};
}

// Gives only the sizes of the draw data's arrays. `workloadJson` writes the contents of a few of
// them beside this; for the others, such as the colours, a change of count shows in the document
// but a change of value does not.
json lengths(const Kiln::DrawData& d) {
    return {{"positions", d.positions.size()},
            {"velocities", d.velocities.size()},
            {"texcoords", d.texcoords.size()},
            {"extraPerVertex", d.extraPerVertex.size()},
            {"vertexScratch", d.vertexScratch.size()},
            {"colors", d.colors.size()},
            {"projectionIndices", d.projectionIndices.size()},
            {"worldIndices", d.worldIndices.size()},
            {"fogIndices", d.fogIndices.size()},
            {"lightIndices", d.lightIndices.size()},
            {"lightCounts", d.lightCounts.size()},
            {"lookAtIndices", d.lookAtIndices.size()},
            {"faceIndices", d.faceIndices.size()},
            {"screenOverrides", d.screenOverrides.size()},
            {"clipPositions", d.clipPositions.size()},
            {"screenPositions", d.screenPositions.size()},
            {"rdpPositions", d.rdpPositions.size()},
            {"rdpTexcoords", d.rdpTexcoords.size()},
            {"rdpColors", d.rdpColors.size()},
            {"viewMatrices", d.viewMatrices.size()},
            {"projectionMatrices", d.projectionMatrices.size()},
            {"viewProjectionMatrices", d.viewProjectionMatrices.size()},
            {"worldMatrices", d.worldMatrices.size()},
            {"tileRecords", d.tileRecords.size()},
            {"loadOperations", d.loadOperations.size()},
            {"textureRecords", d.textureRecords.size()},
            {"viewports", d.viewports.size()},
            {"clipRatios", d.clipRatios.size()},
            {"viewportOrigins", d.viewportOrigins.size()},
            {"fogRecords", d.fogRecords.size()},
            {"lightRecords", d.lightRecords.size()},
            {"lookAtRecords", d.lookAtRecords.size()},
            {"transformGroups", d.transformGroups.size()},
            {"worldGroupIndices", d.worldGroupIndices.size()},
            {"worldMatrixAddresses", d.worldMatrixAddresses.size()},
            {"worldMatrixPhysicalAddresses", d.worldMatrixPhysicalAddresses.size()},
            {"worldFirstVertices", d.worldFirstVertices.size()},
            {"projectionGroupIndices", d.projectionGroupIndices.size()}};
}

json loadJson(const Kiln::LoadOperation& load) {
    return {{"kind", load.kind},          {"tileIndex", load.tileIndex},
            {"uls", load.uls},            {"ult", load.ult},
            {"lrs", load.lrs},            {"lrt", load.lrt},
            {"tile", toJson(load.tile)},  {"textureImage", toJson(load.textureImage)}};
}

json tileRecordJson(const Kiln::TileRecord& t) {
    return {{"format", t.format}, {"size", t.size},       {"stride", t.stride},           {"tmemAddress", t.tmemAddress},
            {"palette", t.palette}, {"maskS", t.maskS},   {"maskT", t.maskT},             {"shiftScaleS", t.shiftScaleS},
            {"shiftScaleT", t.shiftScaleT}, {"uls", t.uls}, {"ult", t.ult},               {"lrs", t.lrs},
            {"lrt", t.lrt},       {"cms", t.cms},         {"cmt", t.cmt},                 {"samplerClass", t.samplerClass}};
}

json textureRecordJson(const Kiln::TextureRecord& t) {
    return {{"tile", toJson(t.tile)},
            {"hash", t.hash},
            {"width", t.width},
            {"height", t.height},
            {"rowTexels", t.rowTexels},
            {"tlutMode", t.tlutMode},
            {"texcoordBounds", rect(t.texcoordBounds)},
            {"sourceOverlap", t.sourceOverlap},
            {"fromFramebuffer", t.fromFramebuffer},
            {"sourceWidth", t.sourceWidth},
            {"sourceHeight", t.sourceHeight},
            {"needsReinterpretation", t.needsReinterpretation},
            {"sourceSize", t.sourceSize},
            {"sourceFormat", t.sourceFormat},
            {"exceedsTMEM", t.exceedsTMEM},
            {"inUse", t.inUse}};
}

template <typename Vector, typename Convert>
json arrayOf(const Vector& values, Convert convert) {
    // Starting from an explicit array makes empty input come out as [], where a default json value
    // would be written as null.
    json out = json::array();
    for (const auto& value : values) {
        out.push_back(convert(value));
    }
    return out;
}

}  // namespace

// Reads the arguments from left to right, then checks the combinations, and returns the first
// problem found. Giving an option twice keeps the last value, except that tasks and texture packs
// add up and are kept in the order given.
std::variant<Options, Failure> parseOptions(std::span<const std::string> args) {
    Options options;
    bool haveRdram = false;
    // The fields behind these options have usable defaults, so their values cannot show whether
    // the option was given. The flags remember it for the combination checks at the end.
    bool haveVI = false;
    bool haveAntialiasing = false;
    bool haveDebugger = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string& option = args[i];
        // Options without a value are dealt with first, because everything further down takes at
        // least one following argument.
        if (option == "--unload") {
            options.unload = true;
            continue;
        }
        if (option == "--stream-wait") {
            options.streamWait = true;
            continue;
        }
        if (option == "--application") {
            options.application = true;
            continue;
        }
        if (option == "--developer") {
            options.developer = true;
            continue;
        }
        if (option == "--game-hooks") {
            options.gameHooks = true;
            continue;
        }
        if (option == "--view-depth-buffer") {
            options.viewDepthBuffer = true;
            haveDebugger = true;
            continue;
        }
        // Unknown names are refused before a value is looked for, so a misspelt last argument is
        // reported as unknown. The final else of the chain below relies on this list: whatever
        // reaches it must be --display-list or --rdp. A new option therefore needs both a name
        // here and a branch there, or its value would be parsed as an RDP range.
        if (option != "--rdram" && option != "--display-list" && option != "--rdp" && option != "--workload" &&
            option != "--render-to-ram" && option != "--rdram-out" && option != "--frame" && option != "--present" &&
            option != "--match" && option != "--texture-pack" && option != "--vi" && option != "--antialiasing" &&
            option != "--interpolate" && option != "--target-rate" && option != "--presets" &&
            option != "--texture-dump" && option != "--screens" && option != "--inspector-text" &&
            option != "--view-framebuffer" && option != "--view-draw-call" && option != "--interpolation-weight") {
            return Failure{"unknown option " + option};
        }
        if (option == "--vi") {
            // Compares the arguments left after the option with the words wanted, so 14 left pass
            // and 13 fail. An option name among them is not noticed here but fails as a bad word.
            if (args.size() - i - 1 < options.vi.size()) {
                return Failure{"--vi needs 14 words"};
            }
            for (std::uint32_t& word : options.vi) {
                // Moves the outer index along with the words. It ends on the last word, and the
                // outer loop's own step goes on to the next option.
                const std::string& text = args[++i];
                const auto parsed = parseNumber(text);
                if (!parsed) {
                    return Failure{"bad --vi word " + text};
                }
                word = *parsed;
            }
            haveVI = true;
            continue;
        }
        if (i + 1 == args.size()) {
            return Failure{option + " needs a value"};
        }
        // The next argument is taken as the value whatever it looks like, including one that
        // begins with dashes.
        const std::string& value = args[++i];
        if (option == "--antialiasing") {
            // Exactly one digit is accepted, so "00" and "+1" are refused and the subtraction
            // below always gives 0 to 3.
            if (value.size() != 1 || value[0] < '0' || value[0] > '3') {
                return Failure{"bad --antialiasing value " + value + " (want 0 to 3)"};
            }
            options.antialiasing = static_cast<std::uint32_t>(value[0] - '0');
            haveAntialiasing = true;
        } else if (option == "--rdram") {
            options.rdram = value;
            haveRdram = true;
        } else if (option == "--workload") {
            options.workload = value;
        } else if (option == "--render-to-ram") {
            if (value != "0" && value != "1") {
                return Failure{"bad --render-to-ram value " + value + " (want 0 or 1)"};
            }
            options.renderToRAM = value == "1";
        } else if (option == "--rdram-out") {
            options.rdramOut = value;
        } else if (option == "--frame") {
            options.frame = value;
        } else if (option == "--present") {
            options.present = value;
        } else if (option == "--match") {
            options.match = value;
        } else if (option == "--presets") {
            options.presets = value;
        } else if (option == "--texture-pack") {
            options.texturePacks.push_back(value);
        } else if (option == "--texture-dump") {
            options.textureDump = value;
        } else if (option == "--screens") {
            options.screens = value;
        } else if (option == "--inspector-text") {
            options.inspectorText = value;
        } else if (option == "--view-framebuffer" || option == "--view-draw-call") {
            const std::optional<std::int32_t> view = parseView(value);
            if (!view) return Failure{"bad " + option + " value " + value + " (want -1 or more)"};
            (option == "--view-framebuffer" ? options.viewFramebuffer : options.viewDrawCall) = *view;
            // Set even for -1, so that naming one of the debugger's views asks for --developer
            // whatever its value.
            haveDebugger = true;
        } else if (option == "--interpolation-weight") {
            float weight = 0.0f;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), weight);
            // The negated comparison is deliberate: from_chars also reads "nan", for which every
            // ordering comparison is false, so testing for less than 0 would let it through.
            // Infinity is caught by the upper bound.
            if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(weight >= 0.0f) ||
                weight > 1.0f) {
                return Failure{"bad --interpolation-weight value " + value + " (want 0 to 1)"};
            }
            options.interpolationWeight = weight;
            haveDebugger = true;
        } else if (option == "--interpolate") {
            options.interpolate = value;
        } else if (option == "--target-rate") {
            // Goes through `parseNumber`, so 0x3C is accepted as 60. The rate takes effect only
            // together with --interpolate.
            const std::optional<std::uint32_t> rate = parseNumber(value);
            if (!rate || *rate == 0 || *rate > 1000) {
                return Failure{"bad --target-rate value " + value + " (want 1 to 1000)"};
            }
            options.targetRate = *rate;
        } else {
            auto task = option == "--display-list" ? displayListTask(value) : rdpTask(value);
            if (auto* failure = std::get_if<Failure>(&task)) {
                return *failure;
            }
            // The order of the options is the order in which `runSession` runs the tasks, and
            // display lists and RDP ranges may be mixed.
            options.tasks.push_back(std::get<Task>(task));
        }
    }
    if (!haveRdram) {
        return Failure{"--rdram <file> is required"};
    }
    if (options.tasks.empty()) {
        return Failure{"nothing to run: give --display-list <address> or --rdp <start>:<end>"};
    }
    if (options.application) {
        if (!haveVI) {
            return Failure{"--application needs --vi <14 words>"};
        }
        // Options that the application path has no use for are refused here instead of being
        // ignored. When several are given, the message names the first in this table's order, not
        // in the command line's.
        const std::pair<bool, const char*> renderOnly[] = {{options.renderToRAM, "--render-to-ram"},
                                                           {options.frame.has_value(), "--frame"},
                                                           {options.present.has_value(), "--present"},
                                                           {options.workload.has_value(), "--workload"},
                                                           {options.presets.has_value(), "--presets"},
                                                           {!options.texturePacks.empty(), "--texture-pack"},
                                                           {options.unload, "--unload"},
                                                           {options.textureDump.has_value(), "--texture-dump"},
                                                           {options.streamWait, "--stream-wait"},
                                                           {options.inspectorText.has_value(), "--inspector-text"}};
        for (const auto& [given, name] : renderOnly) {
            if (given) {
                return Failure{std::string(name) + " is not available with --application"};
            }
        }
        std::error_code ignored;
        if (options.screens && !options.developer) return Failure{"--screens needs --developer"};
        if (haveDebugger && !options.developer) return Failure{"the debugger's views need --developer"};
        // The error_code overload makes a path that does not exist or cannot be examined count as
        // "not a folder", where the other overload could throw.
        if (options.screens && !std::filesystem::is_directory(*options.screens, ignored))
            return Failure{"--screens " + options.screens->string() + " is not a folder"};
        return options;
    }
    // From here on the run is without a window, so the options that belong to the application are
    // refused in turn.
    if (options.developer || options.screens || haveDebugger) return Failure{"--developer needs --application"};
    if (haveVI || haveAntialiasing) {
        return Failure{std::string(haveVI ? "--vi" : "--antialiasing") + " needs --application"};
    }
    if (options.frame && !options.renderToRAM) {
        return Failure{"--frame needs --render-to-ram 1"};
    }
    if (options.unload && options.texturePacks.empty()) {
        return Failure{"--unload needs --texture-pack <path>"};
    }
    // Both options use the session's single second run, for opposite purposes, so only one of them
    // can be given.
    if (options.streamWait && (options.texturePacks.empty() || options.unload)) {
        return Failure{"--stream-wait needs --texture-pack <path> and no --unload"};
    }
    std::error_code ignored;
    if (options.textureDump && !std::filesystem::is_directory(*options.textureDump, ignored)) {
        return Failure{"--texture-dump " + options.textureDump->string() + " is not a folder"};
    }
    return options;
}

std::variant<std::vector<std::uint8_t>, Failure> readCapture(const std::filesystem::path& path) {
    std::error_code ignored;
    std::ifstream in(path, std::ios::binary);
    // On Linux a directory can be opened as a stream and fails only when read, so it is checked
    // for by name to give the plain message.
    if (!in || std::filesystem::is_directory(path, ignored)) {
        return Failure{"cannot read " + path.string()};
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(rdramSize);
    // One byte past the expected size is enough to know the file is too long.
    char buffer[65536];
    // The final short read sets the stream's fail state but still delivers its bytes, so the loop
    // goes by gcount. A 4 MiB file takes 64 full buffers and a 65th read that returns nothing;
    // with a longer file that 65th read adds bytes and the size test ends the loop without reading
    // the rest.
    while (bytes.size() <= rdramSize && in.read(buffer, sizeof(buffer)).gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    // Reaching the end of the file also puts the stream in a failed state, so only bad(), which
    // stands for a real read error, is tested.
    if (in.bad()) {
        return Failure{"cannot read " + path.string()};
    }
    if (bytes.size() != rdramSize) {
        return Failure{path.string() + " is not a 4 MiB RAM capture" +
                       (bytes.size() > rdramSize ? std::string(" (it is longer)")
                                                 : " (" + std::to_string(bytes.size()) + " bytes)")};
    }
    // The capture is in the console's byte order; the renderer holds host-order words.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // The size was just checked to be exactly 4 MiB, a multiple of four, so each index is in
        // range. The bytes 80 00 03 00 become 00 03 00 80, which a little-endian host reads as the
        // word 0x80000300.
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// Describes the workload being recorded or, if that is empty, the last submitted one, together
// with the State's framebuffers. Pending draws must be flushed first, as `runSession` does, or the
// last draw of a list without a full sync may be absent.
json workloadJson(Kiln::State& state) {
    Kiln::Workload& workload = recordedWorkload(state);
    const Kiln::DrawData& data = workload.drawData;
    json pairs = json::array();
    for (std::uint32_t p = 0; p < workload.framebufferPairCount && p < workload.framebufferPairs.size(); p++) {
        pairs.push_back(pairJson(workload.framebufferPairs[p]));
    }
    std::vector<const Kiln::Framebuffer*> framebuffers;
    for (const auto& [address, framebuffer] : state.framebufferManager.framebuffers) {
        framebuffers.push_back(&framebuffer);
    }
    // Sorted by address so that the document does not depend on the order in which the manager's
    // container is walked. The pointers are borrowed from that container, which must not change
    // before the array is built.
    std::sort(framebuffers.begin(), framebuffers.end(),
              [](const Kiln::Framebuffer* a, const Kiln::Framebuffer* b) { return a->address < b->address; });
    return {
        {"kind", "zvk-render-workload"},
        {"schema", 1},
        {"displayListCount", state.displayListCount},
        {"pairs", std::move(pairs)},
        {"drawDataLengths", lengths(data)},
        {"faceIndices", data.faceIndices},
        {"screenPositions", data.screenPositions},
        {"rdpPositions", data.rdpPositions},
        {"loads", arrayOf(data.loadOperations, loadJson)},
        {"tileRecords", arrayOf(data.tileRecords, tileRecordJson)},
        {"textureRecords", arrayOf(data.textureRecords, textureRecordJson)},
        {"framebuffers", arrayOf(framebuffers,
                                 [](const Kiln::Framebuffer* f) {
                                     return json{{"address", f->address},
                                                 {"addressEnd", f->addressEnd},
                                                 {"fmt", f->fmt},
                                                 {"siz", f->siz},
                                                 {"width", f->width},
                                                 {"height", f->height},
                                                 {"lastDrawUsage", f->lastDrawUsage},
                                                 {"gpuWrittenBytes", f->gpuWrittenBytes}};
                                 })},
    };
}

std::string inspectorText(Kiln::State& state) {
    Kiln::Workload& workload = recordedWorkload(state);
    // `runSession` has installed the tools already; this covers a caller that passes a State
    // without them.
    if (state.rendererTools == nullptr) Kiln::installRendererTools(state);
    Kiln::RendererInspector& debugger = state.rendererTools->inspector;
    // Sections left collapsed would not draw their lines, and the text is taken from what is
    // drawn. The flag stays set on the inspector afterwards.
    debugger.expandAll = true;
    // Tall enough that nothing the window lists falls outside it, and so out of the log.
    Kiln::HeadlessImGui context(4096.0f, 1.0e6f);
    // These two only fill the debugger window's parameters; nothing here reads them after the
    // frame.
    Kiln::DrawCallModRecord record{};
    bool created = false;
    return context.frame([&] {
        debugger.drawDebuggerWindow(state.viHistory.current().vi, workload, state.framebufferManager.tileCopies,
                                    state.textureCache, record, created);
    });
}

// Replays the transform matching over the submitted workloads in submission order, each against
// the one before, and writes the resulting records. Submissions numbered below `firstSubmission`
// are left out, so the first one kept is matched against nothing.
json matchingJson(Kiln::WorkloadQueue& queue, std::uint64_t firstSubmission) {
    // The ring entries submitted so far, oldest first; the one under the write cursor is being
    // recorded again.
    std::vector<std::uint32_t> submitted;
    for (std::uint32_t i = 0; i < queue.workloads.size(); ++i) {
        const std::uint64_t id = queue.workloads[i].submissionId;
        // An id of 0 marks an entry that was never submitted. The cursor is signed, so the index
        // is cast for the comparison.
        if (static_cast<std::int32_t>(i) != queue.writeCursor && id != 0 && id >= firstSubmission) {
            submitted.push_back(i);
        }
    }
    // Once the ring has wrapped, index order is no longer time order: with submission 5 in entry 0
    // and submission 2 in entry 1, entry 1 has to come first.
    std::sort(submitted.begin(), submitted.end(), [&queue](std::uint32_t a, std::uint32_t b) {
        return queue.workloads[a].submissionId < queue.workloads[b].submissionId;
    });
    const auto matches = [](const auto& records) {
        json out = json::array();
        // The previous index is written even for records that are not matched, so it means
        // something only when "matched" is true.
        for (const auto& r : records) out.push_back({{"matched", r.matched != 0}, {"previous", r.previousIndex}});
        return out;
    };
    const auto matchedOnly = [](const auto& records) {
        json out = json::array();
        for (const auto& r : records) out.push_back({{"matched", r.matched != 0}});
        return out;
    };
    std::array<Kiln::FrameState, 2> states;
    std::size_t current = 0;
    json workloads = json::array();
    for (const std::uint32_t index : submitted) {
        // Two frame states take turns as current and previous. The first workload goes into
        // states[1] and is matched against the still empty states[0]; the second goes into
        // states[0] and is matched against states[1], and so on. Preparing a state overwrites the
        // one from two workloads ago, which is no longer needed.
        current ^= 1;
        Kiln::FrameState& state = states[current];
        const std::uint32_t list[] = {index};
        Kiln::prepareFrameState(state, queue, list);
        const Kiln::TransformMatchFlags flags =
            Kiln::matchWorkloadTransforms(state, nullptr, queue, states[current ^ 1], nullptr);
        // The records are indexed by the workload's place in the ring, not by its place in the
        // sorted list.
        const Kiln::WorkloadInterpolation& r = state.interpolationRecords[index];
        // Cameras of the projections that are matched (kinds 1 and 2).
        const Kiln::Workload& w = queue.workloads[index];
        std::vector<bool> shown(r.projectionMatches.size(), false);
        for (std::uint32_t p = 0; p < w.framebufferPairCount; ++p) {
            const Kiln::FramebufferPair& pair = w.framebufferPairs[p];
            for (std::uint32_t k = 0; k < pair.projectionCount; ++k) {
                const Kiln::Projection& projection = pair.projections[k];
                // The index comes from recorded data, so it is checked against the number of
                // camera records before it is used.
                if ((projection.kind == 1 || projection.kind == 2) && projection.transformIndex < shown.size()) {
                    shown[projection.transformIndex] = true;
                }
            }
        }
        json cameras = matches(r.projectionMatches);
        // Both lists have one entry per projection match, so the index fits each. The cast turns
        // the proxy object that vector<bool> returns into a plain bool.
        for (std::size_t c = 0; c < cameras.size(); ++c) cameras[c]["shown"] = static_cast<bool>(shown[c]);
        workloads.push_back({{"workload", index},
                             {"submission", w.submissionId},
                             {"previousWorkload", r.enabled != 0 ? json(r.previousWorkload) : json(nullptr)},
                             {"projectionGroups",
                              {state.firstProjectionGroups.size(), state.secondProjectionGroups.size()}},
                             {"cameras", std::move(cameras)},
                             {"worlds", matches(r.worldMatches)},
                             {"tiles", matchedOnly(r.tileMatches)},
                             {"lookAts", matchedOnly(r.lookAtMatches)},
                             {"tileDeltas", flags.tileDeltas},
                             {"lookAtDeltas", flags.extendedDeltas}});
    }
    return {{"kind", "zvk-render-matching"}, {"schema", 1}, {"workloads", std::move(workloads)}};
}

namespace {

// One display frame as the render callback saw it. The defaults describe a frame shown whole from
// the workload's own target.
struct DisplayFrameRecord {
    float weight = 1.0f;
    float previousWeight = 0.0f;
    std::int32_t target = -1;  // the interpolation target used, -1 for the workload's own
};
// The render stand-in has no context of its own: the run in progress collects into this.
thread_local std::vector<DisplayFrameRecord>* t_displayFrames = nullptr;

void recordDisplayFrame(Kiln::WorkloadQueue&, const Kiln::PresentRecording& recording) {
    // Outside `renderSubmitted` there is no collector, and a call is then ignored. That also makes
    // it harmless for the queue to keep this callback after an InterpolationRun has ended.
    if (t_displayFrames == nullptr) return;
    // The override variant counts from 1, so variant 1 is written as target 0, and -1 remains free
    // to mean that no override was used.
    t_displayFrames->push_back({recording.weight, recording.secondWeight,
                                recording.overrideTarget != nullptr ? static_cast<std::int32_t>(recording.overrideVariant) - 1 : -1});
}

}  // namespace

// State kept between calls of `renderSubmitted`. The queue is held by reference and must outlive
// the run. The queue in turn points at `presentation`, whose address stays fixed because the Parts
// are on the heap.
struct InterpolationRun::Parts {
    Parts(Kiln::WorkloadQueue& q, std::uint32_t rate) : queue(q), presentation(rate), targetRate(rate) {}

    Kiln::WorkloadQueue& queue;
    Kiln::FixedRatePresentation presentation;
    std::uint32_t targetRate;
    // Raised before use, so the first history frame published is number 1001 and each workload
    // gets the next number.
    std::uint64_t gameFrame = 1000;
    std::vector<std::uint64_t> keys;  // the workloads history frames were published under
    json workloads = json::array();
};

InterpolationRun::InterpolationRun(Kiln::WorkloadQueue& queue, std::uint32_t targetRate)
    : m_parts(std::make_unique<Parts>(queue, targetRate)) {
    queue.presentation = &m_parts->presentation;
    queue.workloadRender = recordDisplayFrame;
    queue.running = true;  // no render thread: each submitted workload is rendered here
}

// Undoes what the constructor set on the queue; the presentation pointer has to be cleared before
// the Parts holding the object are freed. The history frames are erased because their keys are
// workload addresses: a later session whose workload lands at the same address would otherwise
// find an old frame.
InterpolationRun::~InterpolationRun() {
    Kiln::WorkloadQueue& queue = m_parts->queue;
    queue.running = false;
    queue.presentation = nullptr;
    for (const std::uint64_t key : m_parts->keys) zvk::presentation_history_registry().erase(key);
}

// Does the render thread's work on the calling thread: takes each submitted workload that has not
// been rendered yet, publishes a history frame for it, renders it, and notes the display frames
// that came out.
void InterpolationRun::renderSubmitted() {
    Parts& p = *m_parts;
    Kiln::WorkloadQueue& queue = p.queue;
    while (queue.threadCursor != queue.writeCursor) {
        const std::int32_t index = queue.threadCursor;
        // The cursor is moved on before rendering and returns to 0 after the last entry of the
        // ring. The loop ends when it meets the write cursor, whose entry is still being recorded.
        queue.threadCursor = (index + 1) % Kiln::WorkloadQueue::workloadCount;
        Kiln::Workload& workload = queue.workloads[static_cast<std::size_t>(index)];
        // What the frame matcher would publish: a whole game frame, the next one, its transforms
        // tracked from the frame before.
        auto history = std::make_shared<zvk::PresentationHistoryFrame>();
        history->frame = ++p.gameFrame;
        history->rate = 60;
        history->interval.framesElapsed = 1;
        history->interval.viRate = 30;
        history->scene = 1;
        for (const Kiln::Matrix& world : workload.drawData.worldMatrices) history->callEntries.push_back({world, 1});
        // A workload without world matrices still gets one entry, so the published history is
        // never empty.
        if (history->callEntries.empty()) history->callEntries.push_back({Kiln::Matrix{}, 1});
        // A capture has no VI fields to count: the game's own 60 Hz.
        if (workload.rate == 0) workload.rate = history->rate;
        // The key is the address of the ring entry, so a later workload in the same entry is
        // published under the same key. Publishing comes before the render call so that the
        // history is in place when the workload is rendered.
        const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&workload));
        zvk::presentation_history_registry().publish(key, std::shared_ptr(history));
        p.keys.push_back(key);

        std::vector<DisplayFrameRecord> frames;
        // The collector is thread-local and points at a vector on this stack. It works because
        // rendering calls back on this same thread, and it is cleared straight afterwards so that
        // no pointer to the dead vector remains.
        t_displayFrames = &frames;
        queue.renderWorkload(index);
        t_displayFrames = nullptr;
        Kiln::DisplaySlot slot;
        {
            // The slot is copied under the exchange's lock and read later without it.
            const std::lock_guard lock(p.presentation.exchange.slotMutex);
            slot = p.presentation.exchange.currentSlot();
        }
        json list = json::array();
        for (const DisplayFrameRecord& f : frames)
            list.push_back({{"weight", f.weight}, {"previousWeight", f.previousWeight}, {"target", f.target}});
        p.workloads.push_back({{"workload", index},
                               {"submission", workload.submissionId},
                               {"gameFrame", history->frame},
                               {"planned", slot.planned},
                               {"produced", slot.produced},
                               {"displayFrames", std::move(list)}});
    }
}

json InterpolationRun::toJson() const {
    return {{"kind", "zvk-render-interpolation"},
            {"schema", 1},
            {"targetRate", m_parts->targetRate},
            {"workloads", m_parts->workloads}};
}

// Puts the State's last refusal into words, or returns nothing when the task ran through. The
// address shown is the RAM offset the task holds, so a list given as 0x80001000 is named as
// 0x00001000.
std::optional<TaskRefusal> taskRefusal(const Task& task, const Kiln::State& state) {
    const Kiln::State::ListRefusal refusal = state.lastListRefusal();
    if (!refusal) return std::nullopt;
    return TaskRefusal{std::string(task.displayList ? "display list " : "RDP stream ") + hex(task.start) +
                           (refusal.fatal ? " abandoned: " : " refused: ") + refusal.reason,
                       refusal.fatal};
}

// A hook context that is no longer ready after a list is taken as a rejection, and the fault kept
// in its counters supplies the details. `runSession` treats it as a refusal that does not end the
// run.
std::optional<std::string> gameTableRefusal(const Task& task, const zvk::graphics::HookContextCell& hooks) {
    if (zvk::graphics::hook_context_ready(&hooks)) return std::nullopt;
    const zvk::graphics::HookFault& fault = hooks.context->counters.fault;
    char what[160];
    // The buffer has room for the text with its longest numbers, and snprintf would cut it short
    // rather than overrun. The temporary string from `hex` lives until the call returns.
    std::snprintf(what, sizeof what, "display list %s rejected by the game's command table at 0x%06X (%08X %08X, code %d)",
                  hex(task.start).c_str(), static_cast<unsigned>(fault.offset), fault.w0, fault.w1, fault.code);
    return std::string(what);
}

// Records the tasks without a device, on the plain table, and returns only the workload. There is
// no error value: an abandoned list makes std::get throw bad_variant_access.
json runTasks(std::vector<std::uint8_t>& ram, const std::vector<Task>& tasks) {
    return std::get<RunResult>(runSession(ram, tasks, nullptr, {})).workload;
}

// Returns 0 on success, 2 for a bad request, unreadable input or failed output, and 3 when there
// is no Vulkan device; the application path can return codes of its own. Messages go to `error`.
int run(std::span<const std::string> args, std::FILE* error) {
    const auto fail = [error](const Failure& failure) {
        std::fprintf(error, "render harness: %s\n", failure.what.c_str());
        return 2;
    };
    auto parsed = parseOptions(args);
    if (const auto* failure = std::get_if<Failure>(&parsed)) {
        return fail(*failure);
    }
    const Options& options = std::get<Options>(parsed);
    auto capture = readCapture(options.rdram);
    if (const auto* failure = std::get_if<Failure>(&capture)) {
        return fail(*failure);
    }
    // The tasks and the application work on this buffer in place, which is why --rdram-out can
    // write it once they are done.
    std::vector<std::uint8_t>& ram = std::get<std::vector<std::uint8_t>>(capture);
    if (options.application) {
        ApplicationReport report;
        if (const int result = runApplication(options, ram, report, error); result != 0) {
            return result;
        }
        if (options.rdramOut && !writeConsoleOrder(*options.rdramOut, ram)) {
            return fail({"cannot write " + options.rdramOut->string()});
        }
        std::printf("%s\n", reportJson(report).dump().c_str());
        return 0;
    }
    std::unique_ptr<HarnessDevice> device;
    // A device is made only when something has to be drawn or textures handled, so recording a
    // workload or matching transforms works on a machine without Vulkan. --frame is covered too,
    // since parsing demands --render-to-ram 1 with it.
    if (options.renderToRAM || options.present || !options.texturePacks.empty() || options.textureDump) {
        device = HarnessDevice::create();
        if (device == nullptr) {
            std::fprintf(error, "render harness: no Vulkan device\n");
            return 3;
        }
    }
    json presets;
    if (options.presets) {
        std::ifstream in(*options.presets, std::ios::binary);
        std::error_code ignored;
        if (!in || std::filesystem::is_directory(*options.presets, ignored)) {
            return fail({"cannot read " + options.presets->string()});
        }
        try {
            // Malformed JSON throws, and the parser's message, which says where it stopped, is
            // passed on with the file's name.
            presets = json::parse(in);
        } catch (const json::exception& e) {
            return fail({"bad presets file " + options.presets->string() + ": " + e.what()});
        }
    }
    SessionOptions run;
    run.presets = options.presets ? &presets : nullptr;
    run.renderToRAM = options.renderToRAM;
    run.wantFrame = options.frame.has_value();
    run.wantPresent = options.present.has_value();
    run.wantMatching = options.match.has_value();
    // The optional doubles as the switch: --target-rate without --interpolate leaves it empty and
    // no interpolation is run.
    if (options.interpolate) run.interpolationRate = options.targetRate;
    run.texturePacks = &options.texturePacks;
    run.unload = options.unload;
    run.streamWait = options.streamWait;
    run.textureDump = options.textureDump ? &*options.textureDump : nullptr;
    run.gameHooks = options.gameHooks;
    run.wantWorkload = options.workload.has_value();
    run.wantInspectorText = options.inspectorText.has_value();
    // A capture may ask for more than this machine has: that is the run's failure, not an abort.
    std::variant<RunResult, Failure> session;
    try {
        session = runSession(ram, options.tasks, device.get(), run);
    } catch (const std::bad_alloc&) {
        return fail({"out of memory running the tasks"});
    }
    if (const auto* failure = std::get_if<Failure>(&session)) {
        return fail(*failure);
    }
    const RunResult& result = std::get<RunResult>(session);
    // Refused lists are reported but do not change the exit code, because the other tasks still
    // ran and their outputs are still written.
    for (const std::string& refusal : result.refusals) std::fprintf(error, "render harness: %s\n", refusal.c_str());
    if (!result.presetsError.empty()) {
        return fail({"bad presets file " + options.presets->string() + ": " + result.presetsError});
    }
    if (options.interpolate && zvk::diagnostics::interpolation_trace_enabled())
        zvk::diagnostics::InterpolationTrace::instance().finish();
    const json& workload = result.workload;
    // The RAM is written before the checks on the other outputs, so it is there to look at even
    // when, say, no colour target was drawn. In general a failure further down leaves the files
    // written before it in place.
    if (options.rdramOut && !writeConsoleOrder(*options.rdramOut, ram)) {
        return fail({"cannot write " + options.rdramOut->string()});
    }
    if (options.frame) {
        if (result.frame.empty()) {
            return fail({"no colour target was drawn for --frame"});
        }
        if (!writePPM(*options.frame, result.frameWidth, result.frameHeight, result.frame)) {
            return fail({"cannot write " + options.frame->string()});
        }
    }
    if (options.present) {
        if (result.presented.empty()) {
            return fail({"no colour target was presented for --present"});
        }
        if (!writePPM(*options.present, result.presentedWidth, result.presentedHeight, result.presented)) {
            return fail({"cannot write " + options.present->string()});
        }
    }
    if (options.match) {
        // The first workload has no predecessor, so at least two are needed. After --unload or
        // --stream-wait only the second run's submissions count, so a single list does not become
        // two by being run twice. The lookup on a const document needs the key to exist, which
        // holds because matching is collected whenever --match was given.
        if (result.matching["workloads"].size() < 2) {
            return fail({"nothing to match: --match needs two display lists that end in a full sync"});
        }
        std::ofstream out(*options.match, std::ios::binary | std::ios::trunc);
        out << result.matching.dump(1, '\t') << '\n';
        if (!out.flush()) {
            return fail({"cannot write " + options.match->string()});
        }
    }
    if (options.interpolate) {
        std::ofstream out(*options.interpolate, std::ios::binary | std::ios::trunc);
        out << result.interpolation.dump(1, '\t') << '\n';
        if (!out.flush()) {
            return fail({"cannot write " + options.interpolate->string()});
        }
    }
    if (options.inspectorText) {
        std::ofstream out(*options.inspectorText, std::ios::binary | std::ios::trunc);
        out << result.inspectorText;
        if (!out.flush()) {
            return fail({"cannot write " + options.inspectorText->string()});
        }
    }
    if (options.workload) {
        std::ofstream out(*options.workload, std::ios::binary | std::ios::trunc);
        // Strings that are not valid UTF-8 get a replacement character; the default handler would
        // throw, and nothing here would catch it.
        out << workload.dump(1, '\t', false, json::error_handler_t::replace) << '\n';
        if (!out.flush()) {
            return fail({"cannot write " + options.workload->string()});
        }
    }
    return 0;
}

}  // namespace zvk::render_harness
