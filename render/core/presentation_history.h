#pragma once
// The presentation-history records that the interpolation hooks publish per workload, and the
// renderer's lookup of them.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "render/core/hashing.h"
#include "render/core/matrix.h"

namespace zvk {

namespace diagnostics {
struct EnhancedShadowFrame;
}

struct HistoryWorldEntry {
    Kiln::Matrix previous{};
    std::uint8_t hasPrevious = 0;
    std::uint8_t hasEndpoints = 0;
    Kiln::Matrix post{};
    Kiln::Matrix endpointA{};  // the world matrix is post x the blend of the two endpoints
    Kiln::Matrix endpointB{};
    float bias = 0.0f;
};

/// A camera as the scene capture saw it: model, view and projection, row-major; their product is
/// a draw's camera matrix.
struct CameraRecord {
    std::array<Kiln::Matrix, 3> matrices{};
    friend bool operator==(const CameraRecord&, const CameraRecord&) = default;
};

/// A HUD list whose rectangle's bottom edge moved since the frame before: its framebuffer pair and
/// projection, the rectangle's left, top and right words, and its bottom then and now. Frames
/// between the two game frames clip the projection's draws at the blend of the two bottoms.
struct HudSlotChange {
    std::int32_t pairIndex = 0;
    std::int32_t projectionIndex = 0;
    std::array<std::int32_t, 3> values{};
    std::int32_t startBottom = 0;
    std::int32_t endBottom = 0;
};

/// One draw call's link to the previous game frame, read by presentation.
struct CallHistoryEntry {
    Kiln::Matrix previousTransform{};  // the call's transform in the previous frame
    std::uint8_t interpolate = 0;      // presentation interpolates the call only when set
    // With `interpolate`: model x ((1 - t) x previous + t x key), row by row.
    std::uint8_t blended = 0;
    Kiln::Matrix model{};
    Kiln::Matrix previous{};
    Kiln::Matrix key{};
    float scale = 1.0f;
};

/// Game frames between the two matched frames and the time they took: frames elapsed (0: no
/// continuity) over the VI rate, or guest COUNT ticks over ticks per second when the latter is set.
struct HistoryInterval {
    std::uint32_t framesElapsed = 0;
    std::uint32_t viRate = 0;
    std::uint32_t countDelta = 0;
    std::uint32_t ticksPerSecond = 0;
    friend bool operator==(const HistoryInterval&, const HistoryInterval&) = default;
};

/// What the shape history adds when it runs with diagnostics.
struct HistoryDiagnostics {
    std::vector<std::uint32_t> status;           // one status bit word per call
    std::vector<Kiln::Matrix> uniqueTransforms;  // per call: the unique previous signature's transform
    std::int64_t objects = 0;
    std::uint64_t consistentObjects = 0;
    std::uint64_t sameCameraObjects = 0;
    std::uint64_t changedProjectionObjects = 0;
    std::uint64_t unchangedProjectionObjects = 0;
    std::uint64_t newObjects = 0;
    float largestFocalChange = 0.0f;
    std::vector<std::pair<CameraRecord, CameraRecord>> cameraChanges;  // previous, current
};

/// The frame matcher's record of one workload: all zero in a fresh one but the rate, 60.
struct PresentationHistoryFrame {
    std::vector<HudSlotChange> hudSlotChanges;
    std::shared_ptr<diagnostics::EnhancedShadowFrame> shadowFrame;
    std::vector<CallHistoryEntry> callEntries;  // one per draw call (world matrix) of the workload
    std::uint64_t frame = 0;                    // the game frame's VI number, also the traces' id
    HistoryInterval interval;
    std::uint32_t rate = 60;  // the game's VI rate, 50 or 60
    std::uint8_t scene = 0;   // the workload renders a complete game frame
    std::uint8_t hold = 0;    // the frame is held for the game's frame blend, whose first half it is
    // In a frame-blend pass-through: the blend source's framebuffer address and the image drawn into.
    std::array<std::uint32_t, 2> blendWords{};
    std::uint64_t sequence = 0;      // the matcher run that produced the record
    std::uint64_t heldSequence = 0;  // in a pass-through after a held run: that run's sequence
    HistoryDiagnostics diagnostics;
    // Presentation reads these; nothing fills them yet.
    std::uint32_t previousColorAddress = 0;
    std::uint32_t currentColorAddress = 0;
    std::array<std::uint8_t, 2> suppression{};
    std::vector<HistoryWorldEntry> worldEntries;  // one per world matrix of the workload
};

/// The game frame and source interval whose display frames a display slot holds.
struct DisplaySlotTiming {
    std::uint64_t historyFrameId = 0;
    std::uint32_t a = 0;  // seconds per game frame a / b, or c / d when d is not 0
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t d = 0;

    friend bool operator==(const DisplaySlotTiming&, const DisplaySlotTiming&) = default;
};

/// The process-wide records: history frames keyed by the address of the workload they were
/// published under (the frame matcher writes them), display-slot timings keyed by the display
/// slot's address (the render thread writes them).
struct PresentationHistoryRegistry {
    std::mutex mutex;
    std::condition_variable condition;
    std::unordered_map<std::uint64_t, std::shared_ptr<PresentationHistoryFrame>, Kiln::FnvHash> frames;
    std::map<std::uint64_t, DisplaySlotTiming> displaySlotTimings;

    /// Stores the record under the key; an empty one erases the key (see erase). `frame` is left
    /// empty.
    void publish(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame>&& frame);
    /// Erasing the last record clears the display-slot timings and wakes the waiters.
    void erase(std::uint64_t key);
    void recordDisplaySlotTiming(std::uint64_t slotKey, const DisplaySlotTiming& timing);
    std::optional<DisplaySlotTiming> displaySlotTiming(std::uint64_t slotKey);
};

PresentationHistoryRegistry& presentation_history_registry();
/// The registry's publish: the frame matcher's once per run, the hook context's teardown with
/// empty records.
void publish_presentation_history(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame>&& frame);

/// The game frame number the game hook context publishes at the end of each game frame (0 until
/// it runs); the texture cache's trace events carry it.
inline std::atomic<std::uint64_t> hookFrameNumber{0};
/// The VI number of the newest game frame that drew a 16-bit framebuffer at least 320 pixels wide,
/// written at the game's end-of-frame hook (0 until it runs); the motion and display traces carry it.
inline std::atomic<std::uint64_t> newestGameFrameVi{0};

}  // namespace zvk

namespace Kiln {

/// The record published under `key` (a Workload's address), shared so that it outlives its
/// removal from the registry; empty when none.
std::shared_ptr<zvk::PresentationHistoryFrame> findTraceRecord(std::uint64_t key);

/// What the render thread rendered into one display frame, for the presenter that shows it.
struct InterpolatedFrameRecord {
    std::uint64_t historyFrameId = 0;
    std::uint32_t workloadRate = 0;
    std::uint32_t displayIndex = 0;
    std::uint32_t displayCount = 0;
    float weight = 1.0f;

    friend bool operator==(const InterpolatedFrameRecord&, const InterpolatedFrameRecord&) = default;
};

/// The process's records by (display slot address, target number): the interpolation target
/// used minus one, or -1 for the workload's own targets.
void recordInterpolatedFrame(std::uint64_t slotKey, std::int32_t target, const InterpolatedFrameRecord& record);
std::optional<InterpolatedFrameRecord> findInterpolatedFrame(std::uint64_t slotKey, std::int32_t target);

}  // namespace Kiln
