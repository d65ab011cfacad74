/*
 * Closes framebuffer pairs, carries framebuffer operations into them and limits what a display
 * list may nest or record. flushFramebufferOperations turns CPU writes found in RDRAM into pending
 * operations, which wait in the State until finishFramebufferPair moves them into the pair it
 * closes and tells the framebuffer manager what that pair wrote. Refusals are only noted here, and
 * the interpreter acts on them. The queue, worker, shader library and interpreter may be null, in
 * which case the methods here skip the work that needs them.
 */
#include "render/core/state.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "render/core/buffer_uploader.h"
#include "render/core/framebuffer_renderer.h"
#include "render/core/framebuffer_storage.h"
#include "render/core/full_sync.h"
#include "render/core/interpreter.h"
#include "render/core/rdp.h"
#include "render/core/render_worker.h"
#include "render/core/render_target.h"
#include "render/core/rsp.h"
#include "render/core/vertex_processing.h"

namespace Kiln {

// The RSP and RDP receive this State while it is still being built. Members declared after them,
// such as framebufferManager and drawCall, do not exist yet, so their constructors must not touch
// those.
State::State(std::uint8_t* rdramImage, std::size_t imageSize, std::uint32_t* interruptRegister,
             std::function<void()> checkInterruptsCallback)
    : rdram(rdramImage),
      rdramSize(imageSize),
      miInterruptRegister(interruptRegister),
      checkInterrupts(std::move(checkInterruptsCallback)),
      rsp(std::make_unique<RSP>(*this)),
      rdp(std::make_unique<RDP>(*this)) {
    drawCall.initialize();
    dirtyMask = 0;
    // With every bit set, the first refresh of the draw call fills in all its fields.
    dirtyMask = allDirtyBits;
    // pushDisplayListReturn refuses to go past this depth, so the stack does not reallocate while
    // lists run.
    m_displayListReturns.reserve(maxDisplayListDepth);
    switches = processFullSyncSwitches();
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the full definitions.
State::~State() = default;

namespace {

// The bit is set before the callback runs, so a callback that reads the register finds it. Either
// one may be absent without stopping the other.
void raiseInterrupt(std::uint32_t* miInterruptRegister, const std::function<void()>& checkInterrupts,
                    std::uint32_t bit) {
    if (miInterruptRegister != nullptr) {
        *miInterruptRegister |= bit;
    }
    if (checkInterrupts) {
        checkInterrupts();
    }
}

}  // namespace

void State::raiseDPInterrupt() { raiseInterrupt(miInterruptRegister, checkInterrupts, dpInterruptBit); }
void State::raiseSPInterrupt() { raiseInterrupt(miInterruptRegister, checkInterrupts, spInterruptBit); }

void State::finishFramebufferPair(std::uint32_t endReason) {
    if (workloadQueue == nullptr) {
        return;
    }
    Workload& workload = currentWorkload();
    // With 3 pairs and 2 finished the third is still open; at 3 finished a repeated call stops
    // here. A workload without pairs stops here too, before an index is taken.
    if (workload.finishedPairCount >= workload.framebufferPairCount) {
        return;  // already finished
    }
    const auto pairIndex = static_cast<std::size_t>(workload.currentPairIndex());
    FramebufferPair& pair = workload.framebufferPairs[pairIndex];
    pair.endReason = endReason;
    // Done before the drawn area is looked at, so a pair that drew nothing still carries its
    // operations.
    attachFramebufferOperations(pair);

    if (!pair.drawnRect.isNull()) {
        const FixedRect drawn(pair.drawnRect);
        const auto rows = static_cast<std::uint32_t>(std::max(drawn.bottom(true), 0));
        // Clamps to the range from 0 to the colour width: at width 320 a right edge of 350 gives
        // 320 and one of -4 gives 0. Clamping at 0 comes first, since a negative value cast to
        // unsigned would become huge.
        const auto rightEdge = [&](const IntRect& rect) {
            return std::min<std::uint32_t>(pair.colorWidth,
                                           static_cast<std::uint32_t>(std::max(FixedRect(rect).right(true), 0)));
        };
        // A pair of one row wrote its bytes only up to its drawn right edge.
        const std::uint32_t colorBytesWidth = rows <= 1 ? rightEdge(pair.drawnRect) : pair.colorWidth;
        Framebuffer& color = framebufferManager.get(pair.colorAddress, pair.colorSize, pair.colorWidth, rows);
        // The flags are copied into the pair before they are cleared, so the next pair using this
        // framebuffer reports only newer changes.
        pair.colorChanged = color.changeFlags() ? 1 : 0;
        color.clearChangeFlags();
        color.addDitherCounts(pair.ditherCounts);

        Framebuffer* depth = nullptr;
        std::uint32_t depthBytesWidth = 0;
        if (pair.depthRead != 0 || pair.depthWrite != 0) {
            if (!pair.depthWrittenRect.isEmpty()) {
                depthBytesWidth = rows <= 1 ? rightEdge(pair.depthWrittenRect) : pair.colorWidth;
            }
            depth = &framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, rows);
            pair.depthChanged = depth->changeFlags() ? 1 : 0;
            depth->clearChangeFlags();
            depth->usedAsDepth = 1;
            // The first pair of a workload has no predecessor to mark, so a clear recorded in an
            // earlier workload is not looked for.
            if (pairIndex > 0) {
                // A 16-bit fill drawn into what this pair uses as depth was a depth clear.
                FramebufferPair& previous = workload.framebufferPairs[pairIndex - 1];
                if (previous.fillRectanglesOnly != 0 && previous.colorAddress == pair.depthAddress &&
                    previous.colorSize == 2) {
                    previous.flags |= 1;
                }
            }
        }
        if (pair.colorChanged != 0 || pair.depthChanged != 0) {
            pair.framebuffersChanged = 1;
        }

        // Colour and depth share one stamp, so neither counts as newer than the other.
        const std::uint64_t stamp = framebufferManager.nextTimestamp();
        // The product is taken in 64 bits and capped: rows of 640 bytes over a height of 240 give
        // 153600. gpuWrittenBytes only grows here, while the CPU-changed count drops by the bytes
        // overwritten and stops at 0, so 1000 less 640 leaves 360. The end address is capped as
        // well, because wrapping would mark the wrong range stale.
        const auto recordWrite = [&](Framebuffer& framebuffer, std::uint32_t bytesWidth, std::uint8_t format) {
            const std::uint64_t bytes =
                std::min<std::uint64_t>(std::uint64_t{framebuffer.rowBytes(bytesWidth)} * framebuffer.height,
                                        std::numeric_limits<std::uint32_t>::max());
            framebuffer.gpuWrittenBytes = std::max(framebuffer.gpuWrittenBytes, static_cast<std::uint32_t>(bytes));
            framebuffer.cpuChangedBytes = static_cast<std::int32_t>(
                std::max<std::int64_t>(0, std::int64_t{framebuffer.cpuChangedBytes} - static_cast<std::int64_t>(bytes)));
            framebuffer.modifiedStamp = stamp;
            framebuffer.fmt = format;
            const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{framebuffer.address} + bytes,
                                                              std::numeric_limits<std::uint32_t>::max());
            framebufferManager.markOverlappingStale(framebuffer, framebuffer.address, static_cast<std::uint32_t>(end));
        };
        recordWrite(color, colorBytesWidth, pair.colorFormat);
        // A pair that only tested against depth, or wrote an empty area of it, leaves the depth
        // buffer's stamp and format as they were.
        if (pair.depthWrite != 0 && depth != nullptr && depthBytesWidth != 0) {
            recordWrite(*depth, depthBytesWidth, Framebuffer::depthFormat);
        }
        if (pair.framebuffersChanged != 0) {
            framebufferManager.clearTMEMRangeFlags();
        }
    }

    pair.displayListAddress = displayListAddress;
    pair.displayListCount = displayListCount;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    // This increment is what makes a second call for the same pair return early.
    workload.finishedPairCount++;
}

// Appending keeps operations the pair already has ahead of the pending ones, and clearing the
// lists hands each entry to one pair only.
void State::attachFramebufferOperations(FramebufferPair& pair) {
    if (!pendingFramebufferOperations.empty()) {
        pair.operations.insert(pair.operations.end(), pendingFramebufferOperations.begin(),
                               pendingFramebufferOperations.end());
        pendingFramebufferOperations.clear();
    }
    if (!pendingChangedFramebuffers.empty()) {
        pair.changedFramebuffers.insert(pair.changedFramebuffers.end(), pendingChangedFramebuffers.begin(),
                                        pendingChangedFramebuffers.end());
        pendingChangedFramebuffers.clear();
    }
}

void State::flushFramebufferOperations() {
    if (framebufferChangesPending == 0) {
        return;
    }
    if (workloadQueue != nullptr) {
        Workload& workload = currentWorkload();
        framebufferManager.stageRAMContents(workload.ramStagingBuffer, rdram, rdramSize,
                                            static_cast<std::uint32_t>(workload.currentPairIndex()));
    }
    framebufferManager.collectChangedRAM(rdram, rdramSize, changedFramebufferList, true);
    if (!changedFramebufferList.empty() && renderWorker != nullptr && shaderLibrary != nullptr &&
        workloadQueue != nullptr) {
        const WorkerCommandScope scope(*renderWorker);
        // Both values must be taken before the upload appends to the list: retainCpuOverlay starts
        // at the first new operation and is told whether older ones were waiting.
        const bool hadPending = !pendingFramebufferOperations.empty();
        const std::size_t first = pendingFramebufferOperations.size();
        framebufferManager.uploadChangedFramebuffers(*renderWorker, changedFramebufferList,
                                                     currentWorkload().texturePool, rdram, rdramSize, true,
                                                     pendingFramebufferOperations, pendingChangedFramebuffers,
                                                     *shaderLibrary);
        // The copies into retained overlays join the upload's command list.
        retainCpuOverlay(first, hadPending);
    }
    // Dropped before discard can leave it pointing at erased records.
    changedFramebufferList.clear();
    framebufferManager.discard(pendingChangedFramebuffers);
    framebufferChangesPending = 0;
}

// With 64 returns stored, the next call is refused and its cursor is not kept. The refusal is not
// fatal, so it ends the list without failing the task.
bool State::pushDisplayListReturn(DisplayListCursor cursor) {
    if (m_displayListReturns.size() >= maxDisplayListDepth) {
        refuseDisplayList("calls nest deeper than 64 lists", false);
        return false;
    }
    m_displayListReturns.push_back(cursor);
    return true;
}

// A later refusal does not replace the first, even when the later one is fatal. Only the pointer
// to the reason is stored, so the text must outlive the list, as string literals do.
void State::refuseDisplayList(const char* reason, bool fatal) {
    m_displayListRefused = true;
    if (!m_listRefusal) m_listRefusal = {reason, fatal};
}

// Reaching a bound is allowed and passing it is not: 65536 draws pass, 65537 are refused. The sync
// count comes first because it needs no workload queue. Three indices make a triangle and the
// division rounds down, so the refusal starts at 786435 indices.
void State::checkRecordingBounds() {
    if (listFullSyncs > maxListFullSyncs) {
        refuseDisplayList("it runs more than 32 full syncs", true);
        return;
    }
    if (workloadQueue == nullptr) return;
    const Workload& workload = currentWorkload();
    const DrawData& data = workload.drawData;
    if (workload.drawCounter > maxWorkloadDraws) {
        refuseDisplayList("it records more than 65536 draws", true);
    } else if (workload.framebufferPairCount > maxWorkloadPairs) {
        refuseDisplayList("it records more than 4096 framebuffer pairs", true);
    } else if (data.positions.size() + data.rdpPositions.size() > maxWorkloadVertices) {
        refuseDisplayList("it records more than 262144 vertices", true);
    } else if (data.faceIndices.size() / 3 > maxWorkloadTriangles) {
        refuseDisplayList("it records more than 262144 triangles", true);
    }
}

DisplayListCursor State::popDisplayListReturn() {
    if (m_displayListReturns.empty()) {
        return nullptr;
    }
    const DisplayListCursor cursor = m_displayListReturns.back();
    m_displayListReturns.pop_back();
    return cursor;
}

// Keeps the oldest returns: 5 entries cut to depth 2 leave the first two. A stack already that
// shallow is left alone, since resizing it would add empty cursors.
void State::truncateDisplayListReturns(std::size_t depth) {
    if (m_displayListReturns.size() > depth) {
        m_displayListReturns.resize(depth);
    }
}

bool State::inRDRAM(const std::uint8_t* pointer, std::size_t size) const {
    // Compared as integers: a handler may have aimed the cursor anywhere.
    const auto begin = reinterpret_cast<std::uintptr_t>(rdram);
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    // The size is tested before it is subtracted, so the subtraction cannot wrap, and no end
    // address is formed that could overflow. In a 4096-byte image 8 bytes fit at offset 4088 but
    // not at 4089.
    return rdram != nullptr && address >= begin && size <= rdramSize && address - begin <= rdramSize - size;
}

// The inputs count quarters, so 10 becomes 2.5 and -6 becomes -1.5.
void State::setExtendedPair(std::int16_t x, std::int16_t y) {
    extendedPair = {static_cast<float>(x) / 4.0f, static_cast<float>(y) / 4.0f, 0.0f, 0.0f};
}

void State::setExtendedOpcode(std::uint32_t value) {
    if (interpreter != nullptr) {
        interpreter->setExtendedOpcode(value);
    }
}

void State::clearExtendedOpcode() {
    if (interpreter != nullptr) {
        interpreter->clearExtendedOpcode();
    }
}

}  // namespace Kiln
