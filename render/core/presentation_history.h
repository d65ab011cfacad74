#pragma once
// The presentation-history records that the interpolation hooks publish per workload, and the
// renderer's lookup of them.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

/// What the renderer reads of a workload's history record.
struct PresentationHistoryFrame {
    std::uint64_t identifier = 0;  // the trace id
    std::uint32_t previousColorAddress = 0;
    std::uint32_t currentColorAddress = 0;
    std::uint8_t traceFlag = 0;
    std::array<std::uint8_t, 2> suppression{};
    std::vector<HistoryScissor> scissors;
    std::vector<HistoryWorldEntry> worldEntries;  // one per world matrix of the workload
};

/// The process-wide records, keyed by the address of the workload they were published under.
struct PresentationHistoryRegistry {
    std::mutex mutex;
    std::condition_variable condition;
    std::unordered_map<std::uint64_t, std::shared_ptr<PresentationHistoryFrame>, Kiln::FnvHash> frames;

    void publish(std::uint64_t key, std::shared_ptr<PresentationHistoryFrame> frame);
    /// Erasing the last record wakes the waiters.
    void erase(std::uint64_t key);
};

PresentationHistoryRegistry& presentation_history_registry();

/// The game frame number the game hook context publishes at the end of each game frame (0 until
/// it runs); the texture cache's trace events carry it.
inline std::atomic<std::uint64_t> hookFrameNumber{0};

}  // namespace zvk

namespace Kiln {

/// The record published under `key` (a Workload's address), shared so that it outlives its
/// removal from the registry; empty when none.
std::shared_ptr<zvk::PresentationHistoryFrame> findTraceRecord(std::uint64_t key);

}  // namespace Kiln
