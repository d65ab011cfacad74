/*
 * Moves changed ranges of host arrays to GPU buffers in two stages. submit stores the batch,
 * creates or grows its buffers and wakes the thread, which copies into mapped upload memory; after
 * wait, the caller records copyBarriers, recordCopies and readBarriers in that order. The batch
 * stays in m_uploads after copying, because the recording methods derive their regions from it.
 * The submit mutex keeps a new batch from replacing one being copied, and the done mutex with
 * m_pending tells waiters when the copying is over.
 */
#include "render/core/buffer_uploader.h"

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "render/core/render_worker.h"
#include "render/core/thread_utilities.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

// Only the exact text 1 counts; an unset variable, an empty one or "true" gives false.
bool switchIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

bool writeOnlyUploadMap() {
    static const bool on = switchIsOne("ZVK_DIAGNOSTIC_WRITE_ONLY_UPLOAD_MAP");
    return on;
}

// Used by both the copying thread and pendingCopies, so the two select uploads by the same test.
bool hasCopy(const BufferUpload& upload) {
    return upload.source != nullptr && upload.range.uploaded < upload.range.count && upload.target != nullptr &&
           upload.target->defaultBuffer != nullptr && upload.target->uploadBuffer != nullptr;
}

// ZVK_DIAGNOSTIC_BUFFER_UPLOAD_PROFILE "1" (read once) while the interpolation trace is on.
bool profiling() {
    // The switch is fixed at the first call, but the trace state is asked every time, so profiling
    // can start and stop while the process runs.
    static const bool on = switchIsOne("ZVK_DIAGNOSTIC_BUFFER_UPLOAD_PROFILE");
    return on && zvk::diagnostics::interpolation_trace_enabled();
}

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The thread's CPU time stands in for its cycle count; false when unavailable.
bool threadCycles(std::uint64_t& cycles) {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return false;
    // Seconds and nanoseconds are joined into one nanosecond count: 2 s and 5 ns become
    // 2000000005.
    cycles = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    return true;
}

std::uint64_t identityOf(const void* object) { return reinterpret_cast<std::uintptr_t>(object); }

// One timed step of the uploader, written as one trace line when it closes.
class ProfileSpan {
public:
    // Whether to measure is decided once here, so a trace switched on midway cannot make the
    // destructor report a span that has no start time.
    ProfileSpan(const char* name, std::uint64_t identity, std::uint64_t count)
        : m_name(name), m_identity(identity), m_count(count), m_armed(profiling()) {
        if (!m_armed) return;
        m_start = steadyNanoseconds();
        m_cyclesValid = threadCycles(m_startCycles);
    }
    ~ProfileSpan() {
        if (!m_armed) return;
        const std::uint64_t elapsed = steadyNanoseconds() - m_start;
        std::uint64_t cycles = 0;
        std::uint64_t end = 0;
        // The count stays 0 if either clock reading failed or the end lies before the start, which
        // avoids a huge wrapped difference.
        if (m_cyclesValid && threadCycles(end) && end >= m_startCycles) cycles = end - m_startCycles;
        // The start is given in microseconds and the elapsed time in nanoseconds. The 64-bit
        // identity is split into its low and high halves to fit two 32-bit fields.
        zvk::diagnostics::write_interpolation_trace(m_name, m_start / 1000, static_cast<std::uint32_t>(m_identity),
                                                    static_cast<std::int32_t>(m_identity >> 32),
                                                    static_cast<std::uint32_t>(m_count), 0, 0.0f, elapsed, cycles);
    }
    ProfileSpan(const ProfileSpan&) = delete;
    ProfileSpan& operator=(const ProfileSpan&) = delete;

private:
    const char* m_name;
    std::uint64_t m_identity;
    std::uint64_t m_count;
    bool m_armed;
    std::uint64_t m_start = 0;
    std::uint64_t m_startCycles = 0;
    bool m_cyclesValid = false;
};

// Batches follow each other closely within a frame: a short spin before sleeping saves both
// sides a wake-up, which costs more than copying a small batch.
constexpr auto spinLimit = std::chrono::microseconds(50);

// Tests the condition at least once, and once more after the limit, so a change during the last
// pause is still noticed. A false result only means that the caller should go on to its blocking
// wait.
template <typename Ready>
bool spinUntil(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + spinLimit;
    do {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } while (std::chrono::steady_clock::now() < end);
    return ready();
}

}  // namespace

std::uint64_t uploadTargetSize(std::uint64_t needed) {
    // Small requests get a floor of 256, so even 0 bytes yields a usable size. For 1000 bytes,
    // half again is 1500, which the next line rounds up to 1536; for 100 bytes, 300 is below 512
    // and the result is 256.
    const std::uint64_t grown = 3 * needed < 512 ? 256 : (3 * needed) / 2;
    return (grown + 255) & ~std::uint64_t{255};
}

bool bufferReservationEnabled() { return switchIsOne("ZVK_DIAGNOSTIC_BUFFER_RESERVATION"); }

BufferUploader::BufferUploader(rhi::RenderDevice* device) : m_device(device) {
    // Must be set before the thread starts, since threadLoop leaves its loop as soon as it sees
    // false.
    m_running = true;
    m_thread = std::thread([this] { threadLoop(); });
}

BufferUploader::~BufferUploader() {
    {
        // Taking the mutex stops the change from falling between the thread's test of its
        // condition and its sleep, where the notification would be lost and join would hang.
        const std::lock_guard lock(m_submitMutex);
        m_running = false;
    }
    m_submitCondition.notify_all();
    m_thread.join();
}

void BufferUploader::submit(RenderWorker& worker, const std::vector<BufferUpload>& uploads) {
    const ProfileSpan span("buffer-submit", identityOf(this), uploads.size());
    {
        // The thread holds this mutex while it copies, so this waits for a running copy to end
        // before the batch or its buffers are replaced.
        const std::lock_guard lock(m_submitMutex);
        // Copies the descriptions, not the host arrays: the source memory must stay valid and
        // unchanged until wait returns.
        if (&uploads != &m_uploads) m_uploads = uploads;
        // Runs before the batch is marked pending, so the thread finds finished buffers and ranges
        // already reset for rebuilt pairs.
        prepareResources(worker.device != nullptr ? *worker.device : *m_device);
        m_pending = true;
        m_busy.store(true, std::memory_order_release);
    }
    m_submitCondition.notify_all();
}

void BufferUploader::wait() {
    const ProfileSpan span("buffer-wait", identityOf(this), 0);
    // Only an attempt to avoid sleeping, so its result is ignored. The wait on m_pending below
    // decides, and returns at once when no batch is outstanding.
    spinUntil([this] { return !m_busy.load(std::memory_order_acquire); });
    std::unique_lock lock(m_doneMutex);
    m_doneCondition.wait(lock, [this] { return !m_pending; });
}

void BufferUploader::prepareResources(rhi::RenderDevice& device) {
    const ProfileSpan span("buffer-resources", identityOf(this), m_uploads.size());
    // Works on the stored batch by reference, so resetting uploaded for a rebuilt pair reaches the
    // thread and pendingCopies, but not the caller's separate vector.
    for (BufferUpload& upload : m_uploads) {
        UploadTarget* target = upload.target;
        if (target == nullptr) continue;
        const std::uint64_t needed = upload.range.count * upload.elementSize;
        // Growth is considered only when there are new elements to copy. A target without a
        // default buffer is still built below, even with no source, so that its buffer and views
        // exist for binding.
        const bool grow =
            upload.source != nullptr && upload.range.uploaded < upload.range.count && target->size < needed;
        if (target->defaultBuffer != nullptr && !grow) continue;

        if (profiling()) {
            zvk::diagnostics::write_interpolation_trace(
                "buffer-grow", identityOf(target), static_cast<std::uint32_t>(upload.elementSize),
                static_cast<std::int32_t>(upload.bufferFlags), static_cast<std::uint32_t>(target->size),
                static_cast<std::int32_t>(needed), 0.0f, upload.viewFormats.size(), 0);
        }
        // The views refer to the old default buffer, so they go before that buffer is replaced.
        target->views.clear();
        target->size = uploadTargetSize(needed);
        {
            const ProfileSpan create("buffer-upload-create", identityOf(target), target->size);
            // An upload buffer with enough capacity is kept when the default buffer grows. With
            // reserveMinimum 4096 and a size of 256, 4096 bytes are made at first, and later sizes
            // up to 4096 need only a new default buffer.
            if (target->uploadBuffer == nullptr || target->uploadCapacity < target->size) {
                target->uploadCapacity = std::max(target->size, target->reserveMinimum);
                rhi::RenderBufferDesc desc;
                desc.size = target->uploadCapacity;
                desc.heapType = rhi::RenderHeapType::UPLOAD;
                target->uploadBuffer = device.createBuffer(desc);
                if (profiling()) {
                    zvk::diagnostics::write_interpolation_trace(
                        "buffer-reserve", identityOf(target), 0, 0, static_cast<std::uint32_t>(target->size),
                        static_cast<std::int32_t>(target->reserveMinimum), 0.0f, target->uploadCapacity, 0);
                }
            }
        }
        {
            const ProfileSpan create("buffer-default-create", identityOf(target), target->size);
            rhi::RenderBufferDesc desc;
            desc.size = target->size;
            desc.heapType = rhi::RenderHeapType::DEFAULT;
            desc.flags = upload.bufferFlags;
            // The old contents are not carried over, which is why the whole array has to be
            // uploaded again afterwards.
            target->defaultBuffer = device.createBuffer(desc);
        }
        target->views.reserve(upload.viewFormats.size());
        // Adds one entry per requested format, null if the buffer could not be made, so positions
        // in views keep matching viewFormats.
        for (const rhi::RenderFormat format : upload.viewFormats) {
            target->views.push_back(
                target->defaultBuffer != nullptr ? target->defaultBuffer->createBufferFormattedView(format) : nullptr);
        }
        // New buffers hold nothing yet: the whole array goes up.
        upload.range.uploaded = 0;
    }
}

void BufferUploader::threadLoop() {
    setCurrentThreadName("Kiln Buffer");
    while (m_running) {
        // Spins without holding the mutex, so submit can take it meanwhile. The condition wait
        // that follows makes the actual decision.
        spinUntil([this] { return m_busy.load(std::memory_order_acquire) || !m_running; });
        // Stays locked until the end of this pass, so m_uploads and its targets cannot change
        // while they are being copied.
        std::unique_lock submitLock(m_submitMutex);
        m_submitCondition.wait(submitLock, [this] { return m_pending || !m_running; });
        if (!m_running) break;
        for (const BufferUpload& upload : m_uploads) copyUpload(upload);
        {
            // Clearing m_pending under the waiters' mutex keeps a waiter from missing the
            // notification between its test and its sleep.
            const std::lock_guard doneLock(m_doneMutex);
            m_pending = false;
            m_busy.store(false, std::memory_order_release);
        }
        m_doneCondition.notify_all();
    }
    // A batch submitted while stopping is never copied; release its waiters.
    {
        const std::lock_guard doneLock(m_doneMutex);
        m_pending = false;
        m_busy.store(false, std::memory_order_release);
    }
    m_doneCondition.notify_all();
}

void BufferUploader::copyUpload(const BufferUpload& upload) const {
    if (!hasCopy(upload)) return;
    // Offsets are in bytes and the same in the host array and the buffer. With 10 of 30 elements
    // uploaded and 16 bytes each, offset is 160 and length 320.
    const std::uint64_t offset = upload.range.uploaded * upload.elementSize;
    const std::uint64_t length = (upload.range.count - upload.range.uploaded) * upload.elementSize;
    rhi::RenderBuffer& buffer = *upload.target->uploadBuffer;
    const ProfileSpan span("buffer-copy", identityOf(this), length);
    std::uint8_t* mapped = nullptr;
    {
        const ProfileSpan map("buffer-map", identityOf(upload.target), length);
        const rhi::RenderRange nothingRead{};
        // With the diagnostic switch on, an empty range declares that the CPU will read nothing
        // from the mapping; otherwise no range is given.
        mapped = static_cast<std::uint8_t*>(buffer.map(0, writeOnlyUploadMap() ? &nothingRead : nullptr));
    }
    if (mapped == nullptr) return;
    {
        const ProfileSpan copy("buffer-memcpy", identityOf(upload.target), length);
        std::memcpy(mapped + offset, static_cast<const std::uint8_t*>(upload.source) + offset, length);
    }
    const ProfileSpan unmap("buffer-unmap", identityOf(upload.target), length);
    // Names just the bytes written, as begin and end rather than begin and length: 160 to 480 for
    // the example above.
    const rhi::RenderRange written{offset, offset + length};
    buffer.unmap(0, &written);
}

// Derives the regions from the stored ranges after prepareResources has adjusted them, so a
// rebuilt pair yields one copy from offset 0 covering the whole array.
std::vector<BufferCopy> BufferUploader::pendingCopies() const {
    std::vector<BufferCopy> copies;
    for (const BufferUpload& upload : m_uploads) {
        if (!hasCopy(upload)) continue;
        copies.push_back({upload.target, upload.range.uploaded * upload.elementSize,
                          (upload.range.count - upload.range.uploaded) * upload.elementSize});
    }
    return copies;
}

void BufferUploader::barriersTo(RenderWorker& worker, std::uint32_t stages, std::uint32_t access) const {
    std::vector<rhi::RenderBufferBarrier> barriers;
    for (const BufferCopy& copy : pendingCopies()) barriers.push_back({copy.target->defaultBuffer.get(), access});
    // A batch with nothing to copy records no barrier at all.
    if (barriers.empty()) return;
    worker.commandList->barriers(stages, barriers.data(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
}

// Goes first in the command list: the default buffers must be writable by copies before
// recordCopies touches them.
void BufferUploader::copyBarriers(RenderWorker& worker) const {
    barriersTo(worker, rhi::RenderBarrierStage::COPY, rhi::RenderBufferAccess::WRITE);
}

void BufferUploader::recordCopies(RenderWorker& worker) const {
    // The upload buffer mirrors the default buffer's layout, so one offset serves as both source
    // and destination.
    for (const BufferCopy& copy : pendingCopies()) {
        worker.commandList->copyBufferRegion({copy.target->defaultBuffer.get(), copy.offset},
                                             {copy.target->uploadBuffer.get(), copy.offset}, copy.size);
    }
}

// Has to follow recordCopies, so that later reads see the finished copies. The copy stage is
// included because these buffers may also be the source of further copies.
void BufferUploader::readBarriers(RenderWorker& worker) const {
    barriersTo(worker,
               rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE | rhi::RenderBarrierStage::COPY,
               rhi::RenderBufferAccess::READ);
}

}  // namespace Kiln
