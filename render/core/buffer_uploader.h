#pragma once
// Mirrors host arrays into GPU buffer pairs: an upload-heap buffer the CPU writes and a
// default-heap buffer shaders read. `submit` makes every pair large enough on the caller's thread
// (resources must exist before the caller records commands that use them) and hands the copying
// into the mapped upload buffers to the uploader's own thread; the caller waits for that before
// it records the GPU copies into its command list.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker;

/// Elements [uploaded, count) of a host array are not on the GPU yet.
struct StreamRange {
    std::uint64_t uploaded = 0;
    std::uint64_t count = 0;
};

/// One host array's GPU pair; all zero when fresh.
struct UploadTarget {
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;                     // UPLOAD heap
    std::unique_ptr<rhi::RenderBuffer> defaultBuffer;                    // DEFAULT heap
    std::vector<std::unique_ptr<rhi::RenderBufferFormattedView>> views;  // of defaultBuffer, by format
    std::uint64_t size = 0;                                              // bytes of defaultBuffer
    std::uint64_t reserveMinimum = 0;                                    // smallest upload buffer ever made; 0 none
    std::uint64_t uploadCapacity = 0;                                    // bytes of uploadBuffer
};

struct BufferUpload {
    const void* source = nullptr;  // the host array's first element; null: nothing to copy
    StreamRange range;             // the uploader sets uploaded to 0 when it rebuilds the pair
    std::uint64_t elementSize = 0;
    std::uint32_t bufferFlags = 0;  // rhi::RenderBufferFlag of defaultBuffer
    std::vector<rhi::RenderFormat> viewFormats;
    UploadTarget* target = nullptr;
};

/// A GPU copy the consumer records: bytes [offset, offset + size) of the pair.
struct BufferCopy {
    UploadTarget* target = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/// The size a pair is built with for `needed` bytes: half again, in whole multiples of 256.
std::uint64_t uploadTargetSize(std::uint64_t needed);

/// ZVK_DIAGNOSTIC_BUFFER_RESERVATION is exactly "1"; read at every call, so callers keep the answer.
bool bufferReservationEnabled();

/// ZVK_DIAGNOSTIC_BUFFER_UPLOAD_PROFILE exactly "1", read once per process.
bool bufferUploadProfileSwitch();

class BufferUploader {
public:
    /// Starts the copying thread; a thread that cannot start throws std::system_error. `profile`:
    /// time each step into the interpolation trace (while it is on), by default as the process's
    /// switch ZVK_DIAGNOSTIC_BUFFER_UPLOAD_PROFILE says.
    explicit BufferUploader(rhi::RenderDevice* device, bool profile = bufferUploadProfileSwitch());
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    /// Takes the batch, builds the pairs it outgrows with the worker's device and wakes the
    /// thread; returns at once. A batch submitted before the last one was copied waits for it.
    void submit(RenderWorker& worker, const std::vector<BufferUpload>& uploads);
    /// Returns when the submitted batch (if any) has been copied into the upload buffers.
    void wait();

    /// The copies of the last batch, in batch order: each upload with data and uploaded < count.
    /// Read after wait().
    std::vector<BufferCopy> pendingCopies() const;
    /// Recorded into the worker's open list after wait(): the targets to copy writes, the copies
    /// from the upload buffers, the targets to shader and copy reads.
    void copyBarriers(RenderWorker& worker) const;
    void recordCopies(RenderWorker& worker) const;
    void readBarriers(RenderWorker& worker) const;

private:
    void prepareResources(rhi::RenderDevice& device);
    void threadLoop();
    void copyUpload(const BufferUpload& upload) const;
    void barriersTo(RenderWorker& worker, std::uint32_t stages, std::uint32_t access) const;
    bool profiling() const;

    std::mutex m_submitMutex;
    std::condition_variable m_submitCondition;
    std::mutex m_doneMutex;
    std::condition_variable m_doneCondition;
    bool m_pending = false;  // written under both mutexes by the thread, under submit's by submit
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_busy{false};  // pending, for the spins before either side sleeps
    rhi::RenderDevice* m_device;
    const bool m_profile;
    std::vector<BufferUpload> m_uploads;
    std::thread m_thread;
};

}  // namespace Kiln
