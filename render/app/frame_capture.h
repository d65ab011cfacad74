#pragma once
// The presenter's diagnostic outputs, all off unless their variables are set: PPM copies of
// chosen displayed frames, a motion trace of luminance statistics per displayed frame and a
// display trace of the swap chain's statistics per present. Every file error is silent and a
// capture never holds up a present: what cannot be made or written is dropped.
//
// Only the presenter thread uses them; the settings, the capture counters and the motion trace
// are the process's, read or made on first use.

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "render/core/presentation_history.h"
#include "render/rhi/rhi.h"

namespace Kiln {

/// The variable's value; an unset variable reads as empty.
std::string readEnvironmentString(std::string_view name);

/// The eight variables, as the process reads them once.
struct CaptureSettings {
    std::string frameSequence;            // ZVK_KILN_FRAME_SEQUENCE: the PPM folder; empty: off
    std::uint64_t captureFrom = 0;        // ZVK_KILN_CAPTURE_FROM: the first present id
    std::uint64_t captureSceneFrom = 0;   // ZVK_KILN_CAPTURE_SCENE_FROM: the first history id
    std::string captureTrigger;           // ZVK_KILN_CAPTURE_TRIGGER: a path whose appearance triggers
    std::string motionTrace;              // ZVK_KILN_MOTION_TRACE
    std::uint64_t motionFromVi = 0;       // ZVK_KILN_MOTION_FROM_VI
    std::uint64_t motionToVi = 0;         // ZVK_KILN_MOTION_TO_VI
    std::string displayTrace;             // ZVK_KILN_DISPLAY_TRACE

    static CaptureSettings fromEnvironment();
};

/// The process's settings, read on first use.
const CaptureSettings& captureSettings();

/// What the captures so far decided.
struct CaptureState {
    static constexpr std::uint32_t maximumCaptures = 64;
    static constexpr std::uint32_t maximumFrameIndex = 16;  // frame indices below it are captured
    static constexpr std::uint32_t maximumSide = 8192;
    static constexpr std::uint32_t triggerPeriod = 16;  // calls between looks at the trigger path
    static constexpr std::uint32_t triggeredFrames = 6;  // distinct history ids after the trigger

    std::uint32_t captures = 0;
    bool triggered = false;
    std::uint64_t triggerHistoryId = 0;
    std::uint32_t distinctSinceTrigger = 0;
    std::uint64_t lastHistoryId = 0;
    std::uint64_t calls = 0;  // calls with a non-zero history id before the trigger
};

/// The process's capture state.
CaptureState& captureState();

struct CaptureDecision {
    bool capture = false;  // a PPM file
    bool motion = false;   // a motion-trace line
};

/// Whether a displayed frame is copied, and what for: counts the capture and advances the trigger.
/// `motionWanted` is whether the motion trace is open and covers the newest game frame's VI.
CaptureDecision decideCapture(const CaptureSettings& settings, CaptureState& state, bool motionWanted,
                              std::uint32_t width, std::uint32_t height, std::uint64_t presentId,
                              std::uint32_t frameIndex, std::uint64_t historyId);

/// Bytes per row of a copied image: whole multiples of 256.
constexpr std::uint32_t captureRowPitch(std::uint32_t width) { return (width * 4 + 255) & ~std::uint32_t{255}; }

/// A binary PPM of a B8G8R8A8 image with rows `rowPitch` bytes apart; false when it could not
/// be written.
bool writePPM(const std::string& path, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
              std::uint32_t rowPitch);

/// One copied displayed frame, owned by the present step until written.
struct FrameCapture {
    std::unique_ptr<rhi::RenderBuffer> readbackBuffer;
    std::string path;  // empty when only the motion trace wants the frame
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowPitch = 0;
    std::uint64_t vi = 0;  // the newest game frame's VI number
    std::uint64_t historyId = 0;
    std::uint64_t presentId = 0;
    std::uint32_t frameIndex = 0;
    std::uint32_t displayCount = 0;
    float weight = 1.0f;
    std::uint8_t motion = 0;

    /// Records a copy of `texture` (in the colour-write layout, left there) into `list` when the
    /// frame is wanted; none otherwise or when the readback buffer cannot be made.
    static std::unique_ptr<FrameCapture> capture(rhi::RenderDevice& device, rhi::RenderCommandList& list,
                                                 rhi::RenderTexture* texture, std::uint32_t width,
                                                 std::uint32_t height, std::uint64_t presentId,
                                                 std::uint32_t frameIndex, std::uint64_t historyId);
    /// Records the copy of `texture` into a new readback buffer; none when the buffer cannot be
    /// made. The texture goes back to the colour-write layout.
    static std::unique_ptr<FrameCapture> copy(rhi::RenderDevice& device, rhi::RenderCommandList& list,
                                              rhi::RenderTexture* texture, std::uint32_t width, std::uint32_t height);
    /// After the copy's fence: the motion line and the PPM file.
    static void write(FrameCapture& capture);
};

/// Luminance statistics of displayed frames, one CSV line each.
class MotionTrace {
public:
    static constexpr std::uint32_t rows = 32;
    static constexpr std::uint32_t columns = 64;
    static constexpr const char* header =
        "qpc_us,latest_vi,scene_vi,present_id,phase,sequence,alpha,mean_rgb,bright_fraction,white_fraction,"
        "mean_change\n";

    /// Opens `settings.motionTrace` (replacing it) when it is set and its VI range is not empty.
    explicit MotionTrace(const CaptureSettings& settings);
    /// The process's trace, made on first use.
    static MotionTrace& instance();

    bool isOpen() const { return m_file.is_open(); }
    /// Whether the trace is open and `vi` lies in its range.
    bool covers(std::uint64_t vi) const { return isOpen() && m_fromVi <= vi && vi <= m_toVi; }
    void record(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t rowPitch,
                std::uint64_t vi, std::uint64_t historyId, std::uint64_t presentId, std::uint32_t frameIndex,
                std::uint32_t displayCount, float weight);

private:
    std::ofstream m_file;
    std::array<std::uint8_t, rows * columns> m_previousSamples{};
    std::uint64_t m_fromVi = 0;
    std::uint64_t m_toVi = 0;
    std::uint8_t m_hasPrevious = 0;
};

/// The swap chain's statistics after each present, one CSV line each; under a swap chain that
/// keeps none only the header lines.
class DisplayTrace {
public:
    static constexpr const char* header =
        "qpc,vi,scene,phase,submitted,status,displayed,present_refresh,sync_refresh,sync_qpc\n";

    /// Nothing is opened before the first line.
    explicit DisplayTrace(std::string path) : m_path(std::move(path)) {}
    /// Through the calling thread's trace of `ZVK_KILN_DISPLAY_TRACE`.
    static void write(rhi::RenderSwapChain& swapChain, std::uint64_t vi, const InterpolatedFrameRecord& fr);
    void append(rhi::RenderSwapChain& swapChain, std::uint64_t vi, const InterpolatedFrameRecord& fr);

private:
    std::string m_path;
    std::ofstream m_file;
    bool m_started = false;
};

}  // namespace Kiln
