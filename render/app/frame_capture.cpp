/*
 * Copies displayed frames back from the GPU and logs statistics about them when environment
 * variables ask for it. `capture` runs while the command list is recorded: `decideCapture` weighs
 * the settings against the process-wide counters, and `copy` records a texture-to-buffer copy.
 * Once the GPU has finished that list, `write` maps the buffer and gives the same pixels to the
 * motion trace and the PPM writer. The display trace runs apart from this path: it needs no pixels
 * and appends a line from the swap chain's own counters.
 */
#include "render/app/frame_capture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/timer.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace Kiln {

namespace {

// Unset or non-numeric text gives 0, and trailing text is ignored, so "12abc" reads as 12. A
// number too large for 64 bits becomes the largest value.
std::uint64_t readEnvironmentNumber(std::string_view name) {
    const std::string text = readEnvironmentString(name);
    return std::strtoull(text.c_str(), nullptr, 10);
}

// Anything at the path counts: a file, a folder, a link (even a dangling one).
bool somethingAt(const std::string& path) {
    std::error_code error;
    // Looks at the link itself, not its target, and reports failure through `error` without
    // throwing; a path that cannot be queried counts as absent.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found &&
           status.type() != std::filesystem::file_type::none;
}

}  // namespace

std::string readEnvironmentString(std::string_view name) {
    try {
        return zvk::platform::get_environment(std::string(name)).value_or(std::string());
    } catch (...) {
        // A lookup that throws reads the same as an unset variable.
        return {};
    }
}

CaptureSettings CaptureSettings::fromEnvironment() {
    CaptureSettings settings;
    settings.frameSequence = readEnvironmentString("ZVK_KILN_FRAME_SEQUENCE");
    settings.captureFrom = readEnvironmentNumber("ZVK_KILN_CAPTURE_FROM");
    settings.captureSceneFrom = readEnvironmentNumber("ZVK_KILN_CAPTURE_SCENE_FROM");
    settings.captureTrigger = readEnvironmentString("ZVK_KILN_CAPTURE_TRIGGER");
    settings.motionTrace = readEnvironmentString("ZVK_KILN_MOTION_TRACE");
    settings.motionFromVi = readEnvironmentNumber("ZVK_KILN_MOTION_FROM_VI");
    settings.motionToVi = readEnvironmentNumber("ZVK_KILN_MOTION_TO_VI");
    settings.displayTrace = readEnvironmentString("ZVK_KILN_DISPLAY_TRACE");
    return settings;
}

const CaptureSettings& captureSettings() {
    // Built at the first call, so later changes to the environment go unseen.
    static const CaptureSettings settings = CaptureSettings::fromEnvironment();
    return settings;
}

CaptureState& captureState() {
    // One state for the process: the capture count and a fired trigger outlast any single present,
    // and nothing here resets them.
    static CaptureState state;
    return state;
}

// Advances the trigger, chooses the one window that applies, then applies the limits. A fired
// trigger's window comes first, then the history-id window; the present-id window counts only when
// no trigger path is set. The trigger advances even on calls whose frame is not copied.
CaptureDecision decideCapture(const CaptureSettings& settings, CaptureState& state, bool motionWanted,
                              std::uint32_t width, std::uint32_t height, std::uint64_t presentId,
                              std::uint32_t frameIndex, std::uint64_t historyId) {
    const bool triggerSet = !settings.captureTrigger.empty();
    if (triggerSet && historyId != 0) {
        if (!state.triggered) {
            state.calls += 1;
            // Looks at the path on every 16th counted call only, which keeps file-system queries
            // off the other frames.
            if (state.calls % CaptureState::triggerPeriod == 0 && somethingAt(settings.captureTrigger)) {
                state.triggered = true;
                state.triggerHistoryId = historyId;
                state.lastHistoryId = historyId;
                // The frame that finds the path starts the count at 0 and is not itself wanted. If
                // its id is 200 and ids rise by one, 201 to 206 are.
                state.distinctSinceTrigger = 0;
            }
        } else if (historyId != state.lastHistoryId) {
            // Display frames that share a history id count once, so the window spans six game
            // frames however many times each is shown.
            state.distinctSinceTrigger += 1;
            state.lastHistoryId = historyId;
        }
    }
    bool wanted = false;
    if (state.triggered) {
        wanted = state.distinctSinceTrigger >= 1 && state.distinctSinceTrigger <= CaptureState::triggeredFrames;
    } else if (settings.captureSceneFrom != 0) {
        const std::uint64_t s = settings.captureSceneFrom;
        // The first comparison keeps the unsigned difference from wrapping. From 500, ids 500 to
        // 505 are wanted.
        wanted = historyId >= s && historyId - s < CaptureState::triggeredFrames;
    } else if (!triggerSet) {
        // A `captureFrom` left at 0 still selects present ids 0 to 3, so the folder alone is
        // enough to choose a window.
        const std::uint64_t p = settings.captureFrom;
        wanted = presentId >= p && presentId - p < 4;
    }
    CaptureDecision decision;
    decision.motion = motionWanted;
    decision.capture = !settings.frameSequence.empty() && wanted && state.captures < CaptureState::maximumCaptures &&
                       frameIndex < CaptureState::maximumFrameIndex;
    if (!decision.capture && !decision.motion) return {};
    // Applies to both uses and comes before the count goes up, so a refused size uses up none of
    // the allowed captures.
    if (width == 0 || height == 0 || width > CaptureState::maximumSide || height > CaptureState::maximumSide)
        return {};
    if (decision.capture) state.captures += 1;
    return decision;
}

bool writePPM(const std::string& path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
              std::uint32_t rowPitch) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << "P6\n" << width << ' ' << height << "\n255\n";
    std::vector<char> row(static_cast<std::size_t>(width) * 3);
    for (std::uint32_t y = 0; y < height; y++) {
        // Rows are found by `rowPitch`, so padding stays out of the file: 100 pixels fill 400
        // bytes of a 512-byte row.
        const std::uint8_t* source = pixels + static_cast<std::size_t>(y) * rowPitch;
        for (std::uint32_t x = 0; x < width; x++) {
            // The source holds blue first and PPM wants red first; the fourth byte is dropped.
            row[x * 3 + 0] = static_cast<char>(source[x * 4 + 2]);
            row[x * 3 + 1] = static_cast<char>(source[x * 4 + 1]);
            row[x * 3 + 2] = static_cast<char>(source[x * 4 + 0]);
        }
        file.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    // A failed write leaves the stream failed, so one test here covers the header and the rows
    // before it.
    return static_cast<bool>(file);
}

std::unique_ptr<FrameCapture> FrameCapture::capture(rhi::RenderDevice& device, rhi::RenderCommandList& list,
                                                    rhi::RenderTexture* texture, std::uint32_t width,
                                                    std::uint32_t height, std::uint64_t presentId,
                                                    std::uint32_t frameIndex, std::uint64_t historyId) {
    const CaptureSettings& settings = captureSettings();
    // Nothing set: the common case costs two loads.
    if (settings.frameSequence.empty() && settings.motionTrace.empty()) return nullptr;
    // Read once, so the range test and the `vi` stored in the record agree even if the value moves
    // on meanwhile.
    const std::uint64_t vi = zvk::newestGameFrameVi.load(std::memory_order_relaxed);
    const bool motionWanted = MotionTrace::instance().covers(vi);
    const CaptureDecision decision =
        decideCapture(settings, captureState(), motionWanted, width, height, presentId, frameIndex, historyId);
    if ((!decision.capture && !decision.motion) || texture == nullptr) return nullptr;

    std::unique_ptr<FrameCapture> record = copy(device, list, texture, width, height);
    if (record == nullptr) return nullptr;
    record->historyId = historyId;
    record->presentId = presentId;
    record->frameIndex = frameIndex;
    if (decision.motion) {
        // Taken now, because `write` runs later, when this thread's record may describe another
        // frame.
        const zvk::diagnostics::PresentationOutput& shown = *zvk::diagnostics::thread_frame_record();
        record->motion = 1;
        record->vi = vi;
        record->displayCount = shown.output_count;
        record->weight = shown.blend_factor;
    }
    // Present 1234, frame 2 becomes `1234-2.ppm`. The folder must already exist, as nothing here
    // creates it.
    if (decision.capture)
        record->path = settings.frameSequence + "/" + std::to_string(presentId) + "-" + std::to_string(frameIndex) +
                       ".ppm";
    return record;
}

std::unique_ptr<FrameCapture> FrameCapture::copy(rhi::RenderDevice& device, rhi::RenderCommandList& list,
                                                 rhi::RenderTexture* texture, std::uint32_t width,
                                                 std::uint32_t height) {
    auto record = std::make_unique<FrameCapture>();
    record->width = width;
    record->height = height;
    record->rowPitch = captureRowPitch(width);
    rhi::RenderBufferDesc desc;
    // The last row takes the full pitch too, and `write` maps this same number of bytes.
    desc.size = std::uint64_t{height} * record->rowPitch;
    desc.heapType = rhi::RenderHeapType::READBACK;
    record->readbackBuffer = device.createBuffer(desc);
    if (record->readbackBuffer == nullptr) return nullptr;

    // The copy needs the buffer writable and the texture in the copy-source layout, so both
    // transitions are recorded ahead of it.
    const rhi::RenderBufferBarrier toDestination{record->readbackBuffer.get(), rhi::RenderBufferAccess::WRITE};
    const rhi::RenderTextureBarrier toSource{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list.barriers(rhi::RenderBarrierStage::COPY, &toDestination, 1, &toSource, 1);
    rhi::RenderTextureCopyLocation destination;
    destination.buffer = record->readbackBuffer.get();
    destination.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    // The row length is given in pixels: a width of 100 has a 512-byte pitch, hence 128.
    destination.placedFootprint = {rhi::RenderFormat::B8G8R8A8_UNORM, width, height, 1, record->rowPitch / 4, 0};
    rhi::RenderTextureCopyLocation source;
    source.texture = texture;
    source.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    source.subresource = {0, 0};
    const rhi::RenderBox box{0, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
    list.copyTextureRegion(destination, source, 0, 0, 0, &box);
    const rhi::RenderTextureBarrier back{texture, rhi::RenderTextureLayout::COLOR_WRITE};
    list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &back, 1);
    return record;
}

void FrameCapture::write(FrameCapture& capture) {
    if (capture.readbackBuffer == nullptr) return;
    const rhi::RenderRange range{0, std::uint64_t{capture.height} * capture.rowPitch};
    const auto* pixels = static_cast<const std::uint8_t*>(capture.readbackBuffer->map(0, &range));
    if (pixels == nullptr) return;
    // Both uses read the one mapping, so the unmap has to follow the second.
    if (capture.motion != 0)
        MotionTrace::instance().record(pixels, capture.width, capture.height, capture.rowPitch, capture.vi,
                                       capture.historyId, capture.presentId, capture.frameIndex,
                                       capture.displayCount, capture.weight);
    if (!capture.path.empty()) writePPM(capture.path, pixels, capture.width, capture.height, capture.rowPitch);
    capture.readbackBuffer->unmap(0, nullptr);
}

MotionTrace::MotionTrace(const CaptureSettings& settings) {
    if (settings.motionTrace.empty()) return;
    m_fromVi = settings.motionFromVi;
    m_toVi = settings.motionToVi;
    // An end of 0 counts as an empty range, even with a start of 0. The file then stays closed,
    // which makes `covers` false for every VI.
    if (m_toVi == 0 || m_toVi < m_fromVi) return;
    m_file.open(settings.motionTrace, std::ios::trunc);
    if (m_file) m_file << header;
}

MotionTrace& MotionTrace::instance() {
    static MotionTrace trace(captureSettings());
    return trace;
}

// Reads a fixed grid of 32 by 64 points, so the cost and the number of samples do not depend on
// the image size.
void MotionTrace::record(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                         std::uint32_t rowPitch, std::uint64_t vi, std::uint64_t historyId, std::uint64_t presentId,
                         std::uint32_t frameIndex, std::uint32_t displayCount, float weight) {
    if (!m_file.is_open() || pixels == nullptr) return;
    std::uint64_t sum = 0, bright = 0, white = 0, change = 0;
    for (std::uint32_t r = 0; r < rows; r++) {
        // At 1280 x 720 the grid spans rows 150 to 569 and columns 262 to 1018. The factors reach
        // at most 253 of 320 and 509 of 640, so each point lies inside the image.
        const std::uint64_t y = std::uint64_t{height} * (6 * r + 67) / 320;
        for (std::uint32_t k = 0; k < columns; k++) {
            const std::uint64_t x = std::uint64_t{width} * (6 * k + 131) / 640;
            const std::uint8_t* pixel = pixels + y * rowPitch + x * 4;
            const auto sample = static_cast<std::uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
            sum += sample;
            if (sample > 110) bright += 1;
            if (sample > 220) white += 1;
            // Holds this grid point's sample from the last recorded frame and is overwritten
            // below, after the difference is taken.
            std::uint8_t& previous = m_previousSamples[r * columns + k];
            change += sample > previous ? sample - previous : previous - sample;
            previous = sample;
        }
    }
    constexpr double samples = rows * columns;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The first line reports a change of 0: the stored samples were still zeros, so the sum would
    // only measure the image's own brightness.
    m_file << micros << ',' << vi << ',' << historyId << ',' << presentId << ',' << frameIndex << ',' << displayCount
           << ',' << weight << ',' << static_cast<double>(sum) / samples << ',' << static_cast<double>(bright) / samples
           << ',' << static_cast<double>(white) / samples << ','
           << (m_hasPrevious != 0 ? static_cast<double>(change) / samples : 0.0) << '\n';
    // Flushed per line, so lines already logged survive a process that ends abruptly.
    m_file.flush();
    m_hasPrevious = 1;
}

void DisplayTrace::write(rhi::RenderSwapChain& swapChain, std::uint64_t vi, const InterpolatedFrameRecord& fr) {
    const std::string& path = captureSettings().displayTrace;
    if (path.empty()) return;
    // Each thread builds its own trace on its first call here and keeps the file open for later
    // ones.
    thread_local DisplayTrace trace(path);
    trace.append(swapChain, vi, fr);
}

void DisplayTrace::append(rhi::RenderSwapChain& swapChain, std::uint64_t vi, const InterpolatedFrameRecord& fr) {
    if (m_path.empty()) return;
    if (!m_started) {
        // Set before the open, so a file that cannot be opened is tried once and not again at each
        // present.
        m_started = true;
        m_file.open(m_path, std::ios::binary | std::ios::trunc);
        if (const std::int64_t frequency = zvk::platform::performance_frequency(); frequency != 0)
            m_file << "# qpc_hz=" << frequency << '\n';
        m_file << header;
        m_file.flush();
    }
    if (!m_file.is_open() || !m_file.good()) return;
    rhi::RenderPresentStatistics statistics;
    if (!swapChain.getPresentStatistics(statistics)) return;
    // Read after the statistics, so the time stamp is never earlier than the query it labels.
    const std::int64_t qpc = zvk::platform::performance_counter();
    m_file << qpc << ',' << vi << ',' << fr.historyFrameId << ',' << fr.displayIndex << ',' << statistics.submitted
           << ',' << statistics.status << ',' << statistics.presentCount << ',' << statistics.presentRefreshCount << ','
           << statistics.syncRefreshCount << ',' << statistics.syncCounter << '\n';
    m_file.flush();
}

}  // namespace Kiln
