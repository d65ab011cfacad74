/*
 * Builds the framebuffers that join a colour and a depth target, either in a caller-owned storage
 * or in a map keyed by a hash. Both paths store the key and targets first, then create the
 * framebuffers from those stored fields and note each target's generation.
 */
#include "render/core/framebuffer_storage.h"

#include <algorithm>
#include <cstring>

#include "render/core/render_target.h"

namespace Kiln {
namespace {

// Either target may be null; its attachment then stays out of the description and its generation
// is left alone.
void makeFramebuffers(FramebufferStorage& storage, rhi::RenderDevice& device) {
    const rhi::RenderTexture* colors[] = {storage.colorTarget ? storage.colorTarget->texture.get() : nullptr};
    rhi::RenderFramebufferDesc desc;
    if (storage.colorTarget != nullptr) {
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        storage.colorGeneration = storage.colorTarget->generation;
    }
    if (storage.depthTarget != nullptr) {
        desc.depthAttachment = storage.depthTarget->texture.get();
        storage.depthGeneration = storage.depthTarget->generation;
    }
    storage.framebuffer = device.createFramebuffer(desc);
    if (storage.depthTarget != nullptr) {
        // The description is reused, so the twin differs from the first framebuffer only in this
        // flag.
        desc.depthAttachmentReadOnly = true;
        storage.readOnlyDepthFramebuffer = device.createFramebuffer(desc);
    }
}

}  // namespace

void FramebufferStorage::make(FramebufferStorage& storage, rhi::RenderDevice& device,
                              const std::array<std::uint8_t, directKeySize>& key, RenderTarget* colorTarget,
                              RenderTarget* depthTarget) {
    // A direct key has 36 bytes and the field 40, so clearing first leaves the last four zero.
    storage.key = {};
    std::copy(key.begin(), key.end(), storage.key.begin());
    storage.colorTarget = colorTarget;
    storage.depthTarget = depthTarget;
    makeFramebuffers(storage, device);
}

FramebufferStorage& FramebufferStorageCache::get(const std::array<std::uint8_t, FramebufferStorage::cacheKeySize>& key,
                                                 RenderTarget* colorTarget, RenderTarget* depthTarget) {
    FramebufferStorage& storage = m_storages[xxh3Hash(key.data(), key.size())];
    // Both targets null marks an entry the lookup has just created; on a hit the targets passed in
    // are ignored.
    if (storage.colorTarget == nullptr && storage.depthTarget == nullptr) {
        storage.key = key;
        storage.colorTarget = colorTarget;
        storage.depthTarget = depthTarget;
        makeFramebuffers(storage, *m_device);
    }
    return storage;
}

void FramebufferStorageCache::forget(const RenderTarget* target) {
    std::erase_if(m_storages, [target](const auto& entry) {
        return entry.second.colorTarget == target || entry.second.depthTarget == target;
    });
}

}  // namespace Kiln
