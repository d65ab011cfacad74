#pragma once
// The framebuffer that binds a framebuffer pair's colour and depth targets together, with a
// read-only-depth twin, cached per target pair. A resized target's storages are forgotten, so no
// storage keeps a framebuffer of released textures.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "render/core/hashing.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class RenderTarget;

struct FramebufferStorage {
    static constexpr std::size_t directKeySize = 36;
    static constexpr std::size_t cacheKeySize = 40;

    std::array<std::uint8_t, cacheKeySize> key{};
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderFramebuffer> readOnlyDepthFramebuffer;  // only with a depth target
    std::uint64_t colorGeneration = 0;
    std::uint64_t depthGeneration = 0;

    /// Fills a caller-owned storage.
    static void make(FramebufferStorage& storage, rhi::RenderDevice& device,
                     const std::array<std::uint8_t, directKeySize>& key, RenderTarget* colorTarget,
                     RenderTarget* depthTarget);
};

class FramebufferStorageCache {
public:
    explicit FramebufferStorageCache(rhi::RenderDevice* device) : m_device(device) {}

    /// The key's storage, made with the two targets when new.
    FramebufferStorage& get(const std::array<std::uint8_t, FramebufferStorage::cacheKeySize>& key,
                            RenderTarget* colorTarget, RenderTarget* depthTarget);
    /// Removes every storage that uses the target as colour or depth.
    void forget(const RenderTarget* target);
    std::size_t size() const { return m_storages.size(); }
    void clear() { m_storages.clear(); }

private:
    rhi::RenderDevice* m_device;
    std::unordered_map<std::uint64_t, FramebufferStorage, FnvHash> m_storages;
};

}  // namespace Kiln
