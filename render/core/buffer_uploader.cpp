#include "render/core/buffer_uploader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "render/core/render_worker.h"

namespace Kiln {
namespace {

bool switchIsOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

bool writeOnlyUploadMap() {
    static const bool on = switchIsOne("ZVK_DIAGNOSTIC_WRITE_ONLY_UPLOAD_MAP");
    return on;
}

bool hasCopy(const BufferUpload& upload) {
    return upload.source != nullptr && upload.range.uploaded < upload.range.count && upload.target != nullptr &&
           upload.target->defaultBuffer != nullptr && upload.target->uploadBuffer != nullptr;
}

void setThreadName() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "Kiln Buffer");
#endif
}

}  // namespace

std::uint64_t uploadTargetSize(std::uint64_t needed) {
    const std::uint64_t grown = 3 * needed < 512 ? 256 : (3 * needed) / 2;
    return (grown + 255) & ~std::uint64_t{255};
}

bool bufferReservationEnabled() { return switchIsOne("ZVK_DIAGNOSTIC_BUFFER_RESERVATION"); }

BufferUploader::BufferUploader(rhi::RenderDevice* device) : m_device(device) {
    m_running = true;
    m_thread = std::thread([this] { threadLoop(); });
}

BufferUploader::~BufferUploader() {
    {
        const std::lock_guard lock(m_submitMutex);
        m_running = false;
    }
    m_submitCondition.notify_all();
    m_thread.join();
}

void BufferUploader::submit(RenderWorker& worker, const std::vector<BufferUpload>& uploads) {
    {
        const std::lock_guard lock(m_submitMutex);
        if (&uploads != &m_uploads) m_uploads = uploads;
        prepareResources(worker.device != nullptr ? *worker.device : *m_device);
        m_pending = true;
    }
    m_submitCondition.notify_all();
}

void BufferUploader::wait() {
    std::unique_lock lock(m_doneMutex);
    m_doneCondition.wait(lock, [this] { return !m_pending; });
}

void BufferUploader::prepareResources(rhi::RenderDevice& device) {
    for (BufferUpload& upload : m_uploads) {
        UploadTarget* target = upload.target;
        if (target == nullptr) continue;
        const std::uint64_t needed = upload.range.count * upload.elementSize;
        const bool grow = upload.source != nullptr && upload.range.uploaded < upload.range.count && target->size < needed;
        if (target->defaultBuffer != nullptr && !grow) continue;

        target->views.clear();
        target->size = uploadTargetSize(needed);
        if (target->uploadBuffer == nullptr || target->uploadCapacity < target->size) {
            target->uploadCapacity = std::max(target->size, target->reserveMinimum);
            rhi::RenderBufferDesc desc;
            desc.size = target->uploadCapacity;
            desc.heapType = rhi::RenderHeapType::UPLOAD;
            target->uploadBuffer = device.createBuffer(desc);
        }
        rhi::RenderBufferDesc desc;
        desc.size = target->size;
        desc.heapType = rhi::RenderHeapType::DEFAULT;
        desc.flags = upload.bufferFlags;
        target->defaultBuffer = device.createBuffer(desc);
        target->views.reserve(upload.viewFormats.size());
        for (const rhi::RenderFormat format : upload.viewFormats) {
            target->views.push_back(target->defaultBuffer != nullptr
                                        ? target->defaultBuffer->createBufferFormattedView(format)
                                        : nullptr);
        }
        // New buffers hold nothing yet: the whole array goes up.
        upload.range.uploaded = 0;
    }
}

void BufferUploader::threadLoop() {
    setThreadName();
    while (m_running) {
        std::unique_lock submitLock(m_submitMutex);
        m_submitCondition.wait(submitLock, [this] { return m_pending || !m_running; });
        if (!m_running) break;
        for (const BufferUpload& upload : m_uploads) copyUpload(upload);
        {
            const std::lock_guard doneLock(m_doneMutex);
            m_pending = false;
        }
        m_doneCondition.notify_all();
    }
    // A batch submitted while stopping is never copied; release its waiters.
    {
        const std::lock_guard doneLock(m_doneMutex);
        m_pending = false;
    }
    m_doneCondition.notify_all();
}

void BufferUploader::copyUpload(const BufferUpload& upload) {
    if (!hasCopy(upload)) return;
    const std::uint64_t offset = upload.range.uploaded * upload.elementSize;
    const std::uint64_t length = (upload.range.count - upload.range.uploaded) * upload.elementSize;
    rhi::RenderBuffer& buffer = *upload.target->uploadBuffer;
    const rhi::RenderRange nothingRead{};
    auto* mapped = static_cast<std::uint8_t*>(buffer.map(0, writeOnlyUploadMap() ? &nothingRead : nullptr));
    if (mapped == nullptr) return;
    std::memcpy(mapped + offset, static_cast<const std::uint8_t*>(upload.source) + offset, length);
    const rhi::RenderRange written{offset, offset + length};
    buffer.unmap(0, &written);
}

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
    if (barriers.empty()) return;
    worker.commandList->barriers(stages, barriers.data(), static_cast<std::uint32_t>(barriers.size()), nullptr, 0);
}

void BufferUploader::copyBarriers(RenderWorker& worker) const {
    barriersTo(worker, rhi::RenderBarrierStage::COPY, rhi::RenderBufferAccess::WRITE);
}

void BufferUploader::recordCopies(RenderWorker& worker) const {
    for (const BufferCopy& copy : pendingCopies()) {
        worker.commandList->copyBufferRegion({copy.target->defaultBuffer.get(), copy.offset},
                                             {copy.target->uploadBuffer.get(), copy.offset}, copy.size);
    }
}

void BufferUploader::readBarriers(RenderWorker& worker) const {
    barriersTo(worker, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE |
                           rhi::RenderBarrierStage::COPY,
               rhi::RenderBufferAccess::READ);
}

}  // namespace Kiln
