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

struct HistoryScissor {
    std::int32_t pairIndex = 0;
    std::int32_t projectionIndex = 0;
    std::array<std::int32_t, 3> values{};
    std::int32_t startBottom = 0;
    std::int32_t endBottom = 0;
};

struct HistoryWorldEntry {
    Kiln::Matrix previous{};
    std::uint8_t hasPrevious = 0;
    std::uint8_t hasEndpoints = 0;
    Kiln::Matrix post{};
    Kiln::Matrix endpointA{};  // the world matrix is post x the blend of the two endpoints
    Kiln::Matrix endpointB{};
    float bias = 0.0f;
};

/// A transform of the game frame, and whether the frame matcher tracked it from the frame before.
struct HistoryTransform {
    Kiln::Matrix matrix{};
    std::uint8_t tracked = 0;
};

/// What the renderer reads of a workload's history record.
struct PresentationHistoryFrame {
    std::uint64_t identifier = 0;  // the game frame id, also the traces' id
    std::uint32_t videoRate = 0;   // 50 or 60 for the game's own fields
    // Seconds per game frame: intervalA / intervalB, or intervalC / intervalD when intervalD is
    // not 0.
    std::uint32_t intervalA = 0;
    std::uint32_t intervalB = 0;
    std::uint32_t intervalC = 0;
    std::uint32_t intervalD = 0;
    bool scene = false;       // the workload renders a complete game frame
    bool blurSource = false;  // the workload is the first half of a blurred frame
    std::uint32_t blurSourceAddress = 0;
    std::uint32_t blurCompanion = 0;
    std::array<std::uint64_t, 2> sequence{};
    std::vector<HistoryTransform> transforms;
    std::uint32_t previousColorAddress = 0;
    std::uint32_t currentColorAddress = 0;
    std::array<std::uint8_t, 2> suppression{};
    std::vector<HistoryScissor> scissors;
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

    void publish(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame> frame);
    /// Erasing the last record wakes the waiters.
    void erase(std::uint64_t key);
    void recordDisplaySlotTiming(std::uint64_t slotKey, const DisplaySlotTiming& timing);
    std::optional<DisplaySlotTiming> displaySlotTiming(std::uint64_t slotKey);
};

PresentationHistoryRegistry& presentation_history_registry();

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
